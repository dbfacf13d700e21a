// Sort tables: loading descriptions, comparing at each level, contractions,
// expansions, double-byte and UTF-8 text, counting and folding.
#include "MDB_Sort.h"
#include "MdbTest.h"
#include "SrtFix.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

using mapfix::SrtChar_t;
using mapfix::SrtDescription_t;
using mapfix::SrtFields_t;
using mapfix::SrtWeights_t;

namespace {

// Builds a character with a single sort element. Weights left out stay 0, and a weight of 0 makes
// the character count for nothing at that level, which is how the hyphen below disappears from the
// first two levels.
SrtChar_t One(std::uint32_t w0, std::uint32_t w1 = 0, std::uint32_t w2 = 0, std::uint32_t w3 = 0, std::uint32_t w4 = 0) {
  SrtChar_t c;
  c.elements = {SrtWeights_t{w0, w1, w2, w3, w4}};
  return c;
}

// Three levels: letters by their upper-case form first, then accents, then
// case; the hyphen only counts at the case level; 0xAA is a twin of 'a'.
SrtDescription_t Latin(std::uint32_t extraFlags = 0) {
  SrtDescription_t d;
  // The low three bits of the flags hold the index of the last level, so 2 gives three levels.
  d.flags = 0x100 | 2 | extraFlags;
  d.elementSize = 3;
  for (int b = 1; b < 256; ++b) {
    const auto u = static_cast<std::uint8_t>(b);
    // 'a' gets (1, 1, 2) and 'A' gets (1, 1, 1), so upper case comes first once case counts. Codes
    // that are not ASCII letters weigh at least 65 at level 0, clear of the letters' 1 to 26. The
    // limit of 128 keeps the table the same if the locale calls higher codes letters.
    if (std::isalpha(b) && b < 128) d.chars[u] = One(static_cast<std::uint32_t>(std::toupper(b) - 'A' + 1), 1, std::isupper(b) ? 1 : 2);
    else d.chars[u] = One(static_cast<std::uint32_t>(b + 64), 1, 1);
  }
  // The special cases have to follow the loop, which fills the codes 1 to 255 and would overwrite
  // them.
  d.chars['-'] = One(0, 0, 3);
  d.chars[0xE9] = One('E' - 'A' + 1, 2, 2);  // e acute
  d.chars[0xAA] = d.chars['a'];
  d.chars[30] = d.chars['b'];
  return d;
}

// Holds a sort context over an SRT image built in memory. The constructor only attaches the file,
// so a test can call the header reader directly or go through Load, which must succeed before
// Compare uses the table's weights.
class SortTable_t {
 public:
  explicit SortTable_t(const SrtFields_t& fields, std::uint32_t block = 4096) {
    m_context.file = mdbtest::Mem(mapfix::BuildSrt(fields), block);
  }
  int Load(std::uint32_t codePage, std::uint32_t sortId) { return MDB_load_sort_table(&m_context, codePage, sortId); }
  // The library reports "less" as the unsigned value 255, turned into -1 here so that cases can
  // state -1, 0 or 1. The default n of 100 is longer than the texts used here, so it cuts nothing
  // off.
  int Compare(const std::string& a, const std::string& b, std::uint32_t level, std::uint32_t n = 100) const {
    const std::uint8_t r = MDB_compare_strings(&m_context, a.c_str(), b.c_str(), n, level);
    return r == 255 ? -1 : r;
  }
  MDB_sort_context_type m_context;
};

// Loads a table holding just this one description. The check is an EXPECT because a fatal ASSERT
// cannot be used in a function that returns a value; a failed load is reported and the test goes
// on.
SortTable_t Loaded(const SrtDescription_t& d, std::uint32_t block = 4096) {
  SrtFields_t f;
  f.first = {d};
  SortTable_t t(f, block);
  EXPECT_EQ(t.Load(d.codePage, d.sortId), 0);
  return t;
}

TEST(SortTableTest, HeaderAndDescriptorChecks) {
  struct Case_t {
    std::uint16_t headerLength, version;
    bool secondTable;
    std::uint32_t descriptor;
    int expected;
  };
  // Result 1 stands for a file that is refused as a whole (wrong version, header too short), 3 for
  // a descriptor or table that is not there. With two descriptors in the first table and one in
  // the second, index 2 and index 1 are the first ones out of range.
  const Case_t cases[] = {
      {37, 1, false, 0, 0}, {50, 1, false, 0, 0}, {37, 1, true, 0, 0},
      {29, 1, true, 0, 3},  // the second table's fields lie beyond the header
      {37, 1, false, 2, 3}, {37, 1, true, 1, 3}, {37, 2, false, 0, 1}, {12, 1, false, 0, 1},
  };
  for (const Case_t& c : cases) {
    SrtFields_t f;
    f.headerLength = c.headerLength;
    f.version = c.version;
    f.first = {Latin(), Latin()};
    f.first[1].sortId = 7;
    f.second = {Latin()};
    for (std::uint32_t block : mdbtest::ViewSizes()) {
      SortTable_t t(f, block);
      EXPECT_EQ(MDB_read_srt_header(&t.m_context, c.descriptor, c.secondTable), c.expected)
          << c.headerLength << " " << c.descriptor;
      if (c.expected == 0) {
        // The first word tells which descriptor was read. Numbering runs on through both tables,
        // so entry 0 of the second table carries 0x11110002.
        EXPECT_EQ(t.m_context.word0, 0x11110000u + c.descriptor + (c.secondTable ? 2 : 0));
        EXPECT_EQ(t.m_context.sortId, c.descriptor == 1 ? 7 : 1);
        EXPECT_EQ(t.m_context.textCodePage, 1252);  // 0 in the file
      }
    }
  }
  MDB_sort_context_type closed;
  EXPECT_EQ(MDB_read_srt_header(&closed, 0, false), 1);

  SrtFields_t bad;
  bad.first = {Latin()};
  mapfix::Bytes_t bytes = mapfix::BuildSrt(bad);
  // One changed byte in an otherwise valid image must be enough to have the file refused.
  bytes[9] = 'X';
  MDB_sort_context_type wrong;
  wrong.file = mdbtest::Mem(bytes, 4096);
  EXPECT_EQ(MDB_read_srt_header(&wrong, 0, false), 1);
}

TEST(SortTableTest, LoadTakesTheFirstDescriptionServingTheSortId) {
  SrtFields_t f;
  f.first = {Latin(), Latin(), Latin()};
  f.first[0].sortId = 1;
  f.first[1].sortId = 5;
  f.first[2].codePage = 932;
  f.second = {Latin()};
  f.second[0].codePage = 1250;
  struct Case_t {
    std::uint32_t codePage, sortId;
    int expected;
    std::uint32_t word0;
  };
  // A description serves a request when its code page is equal and its own sort id is at least the
  // one asked for. For 1252 the stored ids are 1 and 5: asking for 2 passes over the first and
  // takes the second, asking for 6 finds none and gives 3. Code page 1250 is only in the second
  // table, so the search has to go on there.
  const Case_t cases[] = {{1252, 0, 0, 0x11110000}, {1252, 1, 0, 0x11110000}, {1252, 2, 0, 0x11110001},
                          {1252, 5, 0, 0x11110001}, {1252, 6, 3, 0},          {932, 1, 0, 0x11110002},
                          {1250, 1, 0, 0x11110003}, {437, 0, 3, 0}};
  for (const Case_t& c : cases) {
    // A fresh context for each case, so that word0 cannot be left over from an earlier load.
    SortTable_t t(f);
    EXPECT_EQ(t.Load(c.codePage, c.sortId), c.expected) << c.codePage << "/" << c.sortId;
    if (c.expected == 0) {
      EXPECT_EQ(t.m_context.word0, c.word0);
    }
  }
}

TEST(SortTableTest, ComparesLevelByLevel) {
  struct Case_t {
    const char* a;
    const char* b;
    std::uint32_t level, n;
    int expected;
  };
  // The level is the last one compared, and a later level matters only when the earlier ones tie.
  // "co-op" against "coop" ties until level 2, where the hyphen's 3 meets the second 'o' with 2,
  // giving 1. With n = 3, "app" against "apr" compares 16 with 18 and gives -1. Bytes break a tie
  // only when the level asked for lies beyond the table's last, here 3 or more.
  const Case_t cases[] = {
      {"apple", "Apple", 0, 100, 0},   {"apple", "Apple", 1, 100, 0},  {"apple", "Apple", 2, 100, 1},
      {"Zebra", "apple", 0, 100, 1},   // bytes would put 'Z' first
      {"co-op", "coop", 0, 100, 0},    {"co-op", "coop", 1, 100, 0},   {"co-op", "coop", 2, 100, 1},
      {"resume", "r\xE9sum\xE9", 0, 100, 0}, {"resume", "r\xE9sum\xE9", 1, 100, -1},
      {"app", "apple", 0, 100, -1},    {"apple", "app", 0, 100, 1},    {"", "", 2, 100, 0},
      {"apple", "apricot", 0, 2, 0},   {"apple", "apricot", 0, 3, -1},
      {"a", "\xAA", 2, 100, 0},        {"a", "\xAA", 5, 100, -1},      // equal at every level: bytes decide
      {"a", "\xAA", 3, 100, -1},
  };
  // The block size changes only how the file is read, so the answers must be the same for each
  // size.
  for (std::uint32_t block : mdbtest::ViewSizes()) {
    const SortTable_t t = Loaded(Latin(), block);
    for (const Case_t& c : cases)
      EXPECT_EQ(t.Compare(c.a, c.b, c.level, c.n), c.expected) << c.a << " / " << c.b << " level " << c.level;
  }
}

TEST(SortTableTest, BackwardLevelComparesFromTheEnd) {
  const SortTable_t forward = Loaded(Latin());
  const SortTable_t backward = Loaded(Latin(1u << 4));  // level 1 backwards
  // The accent weights are 1 2 1 1 1 1 against 1 1 1 1 1 2. Read forwards, the second pair decides
  // with 2 over 1; read backwards, the last pair decides with 1 under 2. Level 0 ignores accents
  // and so ties in either direction.
  EXPECT_EQ(forward.Compare("r\xE9sume", "resum\xE9", 1), 1);
  EXPECT_EQ(backward.Compare("r\xE9sume", "resum\xE9", 1), -1);
  EXPECT_EQ(backward.Compare("r\xE9sume", "resum\xE9", 0), 0);
  // Only the first n characters take part, read from their end.
  EXPECT_EQ(backward.Compare("r\xE9sume", "resum\xE9", 1, 2), 1);
}

TEST(SortTableTest, WideWeightLayout) {
  SrtDescription_t d;
  d.flags = 0x4000 | 4;  // five levels of 16, 10, 6, 16 and 16 bits
  // The five fields take 16 + 10 + 6 + 16 + 16 = 64 bits, which fill the 8 bytes exactly. The
  // weights 0x3FF, 0x3F and 0xFFFF set each bit of their fields, so a shift or mask that is off by
  // one bit changes a neighbour and shows up in the comparisons.
  d.elementSize = 8;
  d.chars['x'] = One(0x1234, 0x3FF, 0x3F, 0xFFFF, 0x1234);
  d.chars['y'] = One(0x1234, 0x3FF, 0x3F, 0xFFFF, 0x1235);
  d.chars['z'] = One(0x1234, 0x3FE, 0x3F, 0xFFFF, 0x1234);
  const SortTable_t t = Loaded(d);
  EXPECT_EQ(t.Compare("x", "y", 3), 0);
  EXPECT_EQ(t.Compare("x", "y", 4), -1);
  EXPECT_EQ(t.Compare("x", "z", 0), 0);
  EXPECT_EQ(t.Compare("x", "z", 1), 1);
}

// The weight layouts hold five levels: a description that asks for more is
// refused, where its weights would be read past the layout.
TEST(SortTableTest, MoreLevelsThanTheLayoutHoldsAreRefused) {
  struct Case_t {
    std::uint32_t flags;
    int expected;
  };
  // Only the low three bits count as the last level: 4 means five levels and passes, 5 to 7 are
  // refused with 1, whatever the other flags say.
  const Case_t cases[] = {{4, 0}, {0x4000 | 4, 0}, {5, 1}, {7, 1}, {0x4000 | 5, 1}, {0x4000 | 7, 1}, {0x100 | 6, 1}};
  for (const Case_t& c : cases) {
    SrtDescription_t d;
    d.flags = c.flags;
    d.elementSize = 8;
    d.chars['x'] = One(1, 2, 3, 4, 5);
    // Differs from 'x' at level 4 alone, so levels 0 to 3 must tie and level 4 must give -1.
    // Higher levels keep that answer, because level 4 has already decided.
    d.chars['y'] = One(1, 2, 3, 4, 6);
    SrtFields_t f;
    f.first = {d};
    SortTable_t t(f);
    EXPECT_EQ(t.Load(d.codePage, d.sortId), c.expected) << std::hex << c.flags;
    // A second context shows that the header reader refuses the description by itself, without
    // help from the loader.
    SortTable_t header(f);
    EXPECT_EQ(MDB_read_srt_header(&header.m_context, 0, false), c.expected) << std::hex << c.flags;
    if (c.expected != 0) continue;
    // Every level the table has, and those beyond it, compare without reading outside the element.
    for (std::uint32_t level = 0; level < 8; ++level)
      EXPECT_EQ(t.Compare("x", "y", level), level < 4 ? 0 : -1) << std::hex << c.flags << " level " << level;
  }
}

// Letters weigh 4 apart; "ch" and "ck" sit between 'c' and 'd'; 0xE6
// expands to 'a' 'e'.
SrtDescription_t WithContractions() {
  SrtDescription_t d;
  d.flags = 0;  // one level
  d.elementSize = 2;
  d.expansionSize = 1;
  // This gives 'c' 12 and 'd' 16, leaving room for the contractions at 14 and 15.
  for (int b = 'a'; b <= 'z'; ++b) d.chars[static_cast<std::uint8_t>(b)] = One(static_cast<std::uint32_t>((b - 'a') * 4 + 4));
  SrtChar_t ae;
  // The two elements repeat the weights of 'a' (4) and 'e' (20), so the single byte ties with the
  // text "ae".
  ae.elements = {SrtWeights_t{4, 0, 0, 0, 0}, SrtWeights_t{20, 0, 0, 0, 0}};
  d.chars[0xE6] = ae;
  d.contractions = {{"ch", {SrtWeights_t{14, 0, 0, 0, 0}}}, {"ck", {SrtWeights_t{15, 0, 0, 0, 0}}}};
  return d;
}

TEST(SortTableTest, ContractionsAndExpansions) {
  for (std::uint32_t block : mdbtest::ViewSizes()) {
    const SortTable_t t = Loaded(WithContractions(), block);
    // "ch" is taken as one character of weight 14, above the 12 of 'c'; read letter by letter, 'h'
    // against 'z' would have given -1.
    EXPECT_EQ(t.Compare("chz", "cz", 0), 1);
    EXPECT_EQ(t.Compare("cha", "d", 0), -1);
    EXPECT_EQ(t.Compare("ck", "ch", 0), 1);
    EXPECT_EQ(t.Compare("c", "ch", 0), -1);
    EXPECT_EQ(t.Compare("\xE6", "ae", 0), 0);
    // The literal is split because 'b' is a hex digit and would otherwise join the escape. The
    // expansion gives 4, 20 and then 'b', and 20 is below the 24 of 'f'.
    EXPECT_EQ(t.Compare("\xE6" "b", "af", 0), -1);
    std::uint32_t elements = 0;
    // Characters and elements are counted apart: "ch" is one character with one element, 0xE6 one
    // with two, 'x' one with one, making 3 and 4.
    EXPECT_EQ(MDB_count_chars(&t.m_context, "ch\xE6x", &elements), 3u);
    EXPECT_EQ(elements, 4u);
    EXPECT_STREQ(MDB_skip_chars(&t.m_context, "chab", 1), "ab");
    // Two characters, "ch" and 'a', take three bytes. Skipping more characters than the text has
    // stops at the terminator.
    EXPECT_EQ(MDB_prefix_bytes(&t.m_context, "chab", 2), 3u);
    EXPECT_STREQ(MDB_skip_chars(&t.m_context, "ch", 5), "");
  }
}

TEST(SortTableTest, DoubleByteText) {
  struct Case_t {
    std::uint16_t codePage;
    const char* text;
    std::uint32_t chars;
  };
  // The text code page decides which bytes open a pair: 0xA1 does in 936 but stands alone in 932,
  // and 0xFE does in 949 but not in 932. A lead byte right before the terminator counts as one
  // character, so the scan does not step over the end.
  const Case_t cases[] = {{932, "\x82\xA0" "A", 2}, {932, "\xA1\xA2", 2}, {936, "\xA1\xA2", 1},
                          {949, "\xFE\x41", 1},     {932, "\xFE\x41", 2}, {932, "\x82", 1}};
  for (const Case_t& c : cases) {
    SrtDescription_t d = Latin();
    d.flags |= 1u << 10;
    d.textCodePage = c.codePage;
    const SortTable_t t = Loaded(d);
    EXPECT_EQ(MDB_count_chars(&t.m_context, c.text, nullptr), c.chars) << c.codePage << " " << c.text;
  }
  SrtDescription_t d = Latin();
  d.flags |= 1u << 10;
  d.textCodePage = 932;
  const SortTable_t t = Loaded(d);
  EXPECT_EQ(t.Compare("\x82\xA0", "\x82\xA1", 0), -1);
  EXPECT_EQ(t.Compare("\x82\xA1", "\x82\xA0", 2), 1);
  // The trail byte 'A' is no letter of its own.
  EXPECT_EQ(t.Compare("\x82" "A", "\x82" "a", 0), -1);
  EXPECT_STREQ(MDB_skip_chars(&t.m_context, "\x82\xA0z", 1), "z");
}

TEST(SortTableTest, DoubleByteSubTables) {
  SrtDescription_t d = Latin();
  d.flags |= 2u << 10;
  d.textCodePage = 936;
  // For a lead byte marked with a sub-table, the first weight is no weight but the index of a
  // descriptor in the second table. Index 1 is used, with a filler at 0, so that ignoring the
  // index would pick the wrong table.
  SrtChar_t lead = One(1);  // second-table descriptor 1
  lead.subTable = true;
  d.chars[0x81] = lead;
  SrtDescription_t unused = Latin();
  SrtDescription_t sub;
  sub.flags = 0x100;
  sub.elementSize = 2;
  // Weights fall as the trail byte rises: 0x40 gets 0x2C0 and 0x41 gets 0x2BF.
  for (int b = 0x40; b < 0xFF; ++b) sub.chars[static_cast<std::uint8_t>(b)] = One(static_cast<std::uint32_t>(0x300 - b));
  SrtFields_t f;
  f.first = {d};
  f.second = {unused, sub};
  for (std::uint32_t block : mdbtest::ViewSizes()) {
    SortTable_t t(f, block);
    ASSERT_EQ(t.Load(1252, 1), 0);
    EXPECT_EQ(t.Compare("\x81\x40", "\x81\x41", 0), 1);  // the sub-table reverses the order
    EXPECT_EQ(t.Compare("\x82\x40", "\x82\x41", 0), -1);  // no sub-table: the two bytes weigh
    EXPECT_EQ(MDB_count_chars(&t.m_context, "\x81\x40\x82\x41x", nullptr), 3u);
  }
}

TEST(SortTableTest, Utf8WithPages) {
  SrtDescription_t d;
  // Bits 10 and 11 choose how text is read: 1 and 2 are the double-byte forms used above, 3 is
  // UTF-8.
  d.flags = 0x100 | 1 | (3u << 10);
  d.elementSize = 3;
  d.chars['a'] = One(1, 1);
  d.chars['b'] = One(2, 1);
  d.chars['e'] = One(5, 1);
  d.chars['x'] = One(24, 1);
  d.chars[0xE9] = One(5, 2);  // U+00E9
  // A page is the code point divided by 256. Page 0 comes from the plain character table, and only
  // page 1 has records here, so U+0101 is found while U+0400, on page 4, is not.
  d.firstPage = 1;
  d.lastPage = 1;
  d.pageChars[0x101] = One(1, 2);  // U+0101
  for (std::uint32_t block : mdbtest::ViewSizes()) {
    const SortTable_t t = Loaded(d, block);
    EXPECT_EQ(t.Compare("\xC4\x81", "a", 0), 0);
    EXPECT_EQ(t.Compare("\xC4\x81", "a", 1), 1);
    EXPECT_EQ(t.Compare("\xC3\xA9", "e", 0), 0);
    EXPECT_EQ(t.Compare("\xC3\xA9", "b", 0), 1);
    // U+0400 lies on a page without records: the level ends there.
    EXPECT_EQ(t.Compare("x\xD0\x80" "b", "x\xD0\x80" "a", 0), 0);
    EXPECT_EQ(MDB_count_chars(&t.m_context, "a\xC4\x81\xC3\xA9", nullptr), 3u);
    EXPECT_EQ(MDB_prefix_bytes(&t.m_context, "\xC4\x81" "b", 1), 2u);
  }
}

TEST(SortTableTest, DecodeUtf8) {
  struct Case_t {
    const char* text;
    int rc;
    std::uint32_t codePoint, length;
  };
  // Bytes that do not form a whole sequence give 1: a lead byte without its continuation, a text
  // that ends too early, a continuation byte on its own, and 0xFF. For a valid one, E2 82 AC gives
  // 0x2000 + 0x80 + 0x2C = 0x20AC.
  const Case_t cases[] = {{"A", 0, 65, 1},          {"\xC3\xA9", 0, 233, 2},       {"\xC3\x41", 1, 0, 0},
                          {"\xE2\x82\xAC", 0, 0x20AC, 3}, {"\xF0\x9F\x98\x80", 0, 0x1F600, 4},
                          {"\xE2\x82", 1, 0, 0},    {"\x80", 1, 0, 0},             {"\xFF", 1, 0, 0}};
  for (const Case_t& c : cases) {
    std::uint32_t cp = 0, length = 0;
    EXPECT_EQ(MDB_decode_utf8(c.text, &cp, &length), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(cp, c.codePoint);
      EXPECT_EQ(length, c.length);
    }
  }
}

TEST(SortTableTest, FoldChar) {
  const SortTable_t t = Loaded(Latin());
  // Folding finds a character with the same first-level weight, so case and accents both drop out:
  // 'a' and 0xE9 become 'A' and 'E'.
  EXPECT_EQ(MDB_fold_char(&t.m_context, 'a'), 'A');
  EXPECT_EQ(MDB_fold_char(&t.m_context, 'b'), 'B');  // code 30 weighs the same but is skipped
  EXPECT_EQ(MDB_fold_char(&t.m_context, 0xE9), 'E');
  EXPECT_EQ(MDB_fold_char(&t.m_context, 'Z'), 'Z');
  EXPECT_EQ(MDB_fold_char(&t.m_context, 20), 20);
  MDB_sort_context_type none;
  EXPECT_EQ(MDB_fold_char(&none, 'a'), 'a');
  const SortTable_t expanding = Loaded(WithContractions());
  // A character that expands to several elements has no single counterpart and comes back
  // unchanged, as does any code when no table is loaded.
  EXPECT_EQ(MDB_fold_char(&expanding.m_context, 0xE6), 0xE6);
}

TEST(SortTableTest, WithoutATableBytesDecide) {
  MDB_sort_context_type none;
  // Called directly, so "less" shows as the raw 255: 'Z' is 0x5A and 'a' 0x61. A null context is
  // accepted too and compares bytes in the same way.
  EXPECT_EQ(MDB_compare_strings(&none, "Zebra", "apple", 100, 0), 255);
  EXPECT_EQ(MDB_compare_strings(&none, "abcX", "abcY", 3, 0), 0);
  EXPECT_EQ(MDB_compare_strings(nullptr, "b", "a", 3, 0), 1);
  std::uint32_t elements = 0;
  EXPECT_EQ(MDB_count_chars(&none, "\x82\xA0", &elements), 2u);
  EXPECT_EQ(elements, 2u);
  // A loaded single-byte table without contractions counts bytes as well.
  const SortTable_t t = Loaded(Latin());
  EXPECT_EQ(MDB_count_chars(&t.m_context, "chx", nullptr), 3u);
}

}  // namespace
