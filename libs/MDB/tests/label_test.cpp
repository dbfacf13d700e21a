// Label decoding in every encoding, tokens, escape sequences, second labels,
// and the formatting flags. Fixtures are written byte by byte from the
// label layouts; prefix-coded text uses the independent table builder.
#include "MDB_Label.h"
#include "MdbTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

using mapfix::Bytes_t;

namespace {

// An LBL file whose label area starts at 16 and a RGN file holding the
// prefix-code table area. Header fields are set directly on the work area.
class LabelMap_t {
 public:
  LabelMap_t() { m_lbl.assign(17, 0); }  // one byte so that no label sits at offset 0
  ~LabelMap_t() { MDB_reset_work_area(&map); }
  LabelMap_t(const LabelMap_t&) = delete;
  LabelMap_t& operator=(const LabelMap_t&) = delete;

  std::uint32_t Add(const Bytes_t& bytes) {
    const auto at = static_cast<std::uint32_t>(m_lbl.size() - kArea);
    m_lbl.insert(m_lbl.end(), bytes.begin(), bytes.end());
    return at;
  }
  std::uint32_t Add(const std::string& text) { return Add(Bytes_t(text.begin(), text.end())); }
  // Bytes after the label area (token dictionary, second-label table).
  std::uint32_t AddTable(const Bytes_t& bytes) {
    m_tables.push_back(bytes);
    return static_cast<std::uint32_t>(m_tables.size() - 1);
  }
  void SetTables(const std::vector<Bytes_t>& codeTables) { m_codeTables = codeTables; }

  MDB_work_area_tag_type* Finish(std::uint8_t encoding, std::uint32_t block, std::uint16_t codePage = 1252) {
    MDB_lbl_header_type& h = map.lblHeader;
    h.labelOffset = kArea;
    h.labelSize = static_cast<std::uint32_t>(m_lbl.size() - kArea);
    h.labelEncoding = encoding;
    h.codePage = codePage;
    Bytes_t all = m_lbl;
    for (std::size_t i = 0; i < m_tables.size(); ++i) {
      tableAt.push_back(static_cast<std::uint32_t>(all.size()));
      all.insert(all.end(), m_tables[i].begin(), m_tables[i].end());
    }
    lblBytes = all;
    map.lbl = mdbtest::Mem(all, block);
    if (!m_codeTables.empty()) {
      mapfix::RgnFields_t f;
      f.tableEntries = m_codeTables;
      mapfix::RgnLayout_t layout;
      const Bytes_t rgn = mapfix::BuildRgn(f, 0, &layout);
      map.rgnHeader.tableAreaOffset = layout.tableAreaOffset;
      map.rgnHeader.tableAreaSize = layout.tailOffset - layout.tableAreaOffset;
      map.rgn = mdbtest::Mem(rgn, block);
    }
    return &map;
  }
  static constexpr std::uint32_t kArea = 16;
  MDB_work_area_tag_type map;
  std::vector<std::uint32_t> tableAt;
  Bytes_t lblBytes;

 private:
  Bytes_t m_lbl;
  std::vector<Bytes_t> m_tables;
  std::vector<Bytes_t> m_codeTables;
};

// 6-bit codes, most significant bits first; the rest of the last byte is
// filled with ones so that it reads as an end code.
Bytes_t Pack6(const std::vector<std::uint32_t>& codes) {
  mapfix::MsbBitWriter_t w;
  for (const std::uint32_t c : codes) w.Put(c, 6);
  const std::uint32_t spare = (8 - w.BitCount() % 8) % 8;
  if (spare) w.Put((1u << spare) - 1, spare);
  return w.Bytes();
}

// A complete prefix code over the given bytes with lengths 1, 2, 3, ...
// so that codes of many lengths meet view and byte ends.
mapfix::HuffmanTable_t TextTable(const std::string& alphabet) {
  mapfix::HuffmanFields_t f;
  const auto n = static_cast<std::uint32_t>(alphabet.size());
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t len = i + 1 < n ? i + 1 : n - 1;
    f.symbols.push_back({static_cast<std::uint8_t>(alphabet[i]), len});
  }
  return mapfix::BuildHuffmanTable(f);
}

Bytes_t Encode(const mapfix::HuffmanTable_t& t, const std::string& text) {
  mapfix::MsbBitWriter_t w;
  for (const char c : text) {
    const mapfix::HuffmanCode_t code = t.CodeOf(static_cast<std::uint8_t>(c));
    EXPECT_GT(code.length, 0u) << "symbol not in the table: " << int(static_cast<std::uint8_t>(c));
    w.Put(code.code, code.length);
  }
  return w.Bytes();
}

std::string Decode(MDB_work_area_tag_type* map, std::uint32_t ref, std::uint32_t flags, int* rc,
                   std::uint32_t* end = nullptr, std::uint32_t size = 64) {
  std::vector<char> out(size, 'Z');
  *rc = MDB_decode_label(map, ref, out.data(), size, flags, end);
  return std::string(out.data());
}

class LabelTest : public ::testing::TestWithParam<std::uint32_t> {};

}  // namespace

TEST(SixBitChar, BasicSet) {
  const std::vector<std::pair<std::uint32_t, char>> cases{
      {0, ' '}, {1, 'A'}, {26, 'Z'}, {29, '\x1D'}, {31, '\x1F'}, {32, '0'}, {41, '9'}, {42, '\x01'}, {47, '\x06'}};
  for (const auto& [code, want] : cases) {
    char c = 'x';
    EXPECT_EQ(MDB_6bit_char(code, &c), 0);
    EXPECT_EQ(c, want) << code;
  }
  char c = 0;
  EXPECT_EQ(MDB_6bit_char(64, &c), 1);
}

TEST_P(LabelTest, SixBitCodesCarriedEndAndSets) {
  LabelMap_t m;
  const std::uint32_t abcc = m.Add(Bytes_t{0x04, 0x20, 0xC3, 0xFF});
  const std::uint32_t ab = m.Add(Bytes_t{0x04, 0x2F, 0xFF});
  // lower "a", symbol ".", digit, lower 0x1B, symbol 0xB0, lower "{", symbol ":", shield 2
  const std::uint32_t mixed = m.Add(Pack6({27, 1, 28, 14, 33, 27, 43, 28, 32, 27, 27, 28, 26, 43, 63}));
  MDB_work_area_tag_type* map = m.Finish(6, GetParam());
  const std::uint32_t base = LabelMap_t::kArea;
  int rc = -1;
  std::uint32_t end = 0;
  EXPECT_EQ(Decode(map, abcc, MDB_LABEL_WHOLE, &rc, &end), "ABCC");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(end, base + abcc + 4);  // five codes read, the end code included
  EXPECT_EQ(Decode(map, ab, MDB_LABEL_WHOLE, &rc, &end), "AB");
  EXPECT_EQ(end, base + ab + 2);  // the third code's carried bits are both 1
  EXPECT_EQ(Decode(map, mixed, MDB_LABEL_WHOLE, &rc, &end), std::string("a.1\x1B\xB0{:\x02"));
  EXPECT_EQ(rc, 0);
  // The end code's leading ones are already carried, so 14 codes count.
  EXPECT_EQ(end, base + mixed + (14 * 6 + 7) / 8);
  // Only one byte of room: the label ends at once.
  char one[1] = {'Z'};
  EXPECT_EQ(MDB_decode_label(map, abcc, one, 1, MDB_LABEL_WHOLE, nullptr), 0);
  EXPECT_EQ(one[0], '\0');
}

TEST_P(LabelTest, SevenAndEightBitText) {
  for (const std::uint8_t encoding : {7, 8, 9}) {
    LabelMap_t m;
    const std::uint32_t a = m.Add(encoding == 7 ? Bytes_t{'H', 'I', 0x09, 'X' | 0x80, 'Q'} : Bytes_t{'H', 'I', 0x09, 'X', 0, 'Q'});
    MDB_work_area_tag_type* map = m.Finish(encoding, GetParam());
    int rc = -1;
    std::uint32_t end = 0;
    const std::string text = Decode(map, a, MDB_LABEL_WHOLE, &rc, &end);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(text, encoding == 8 ? "" : "HI X") << int(encoding);
    if (encoding != 8) {
      EXPECT_EQ(end, LabelMap_t::kArea + a + (encoding == 7 ? 4 : 5));
    }
  }
}

TEST_P(LabelTest, EscapeSequencesAreRemovedAndClaimBytes) {
  LabelMap_t m;
  const std::uint32_t two = m.Add(Bytes_t{'A', 'B', 0x07, 0x41, 'C', 0});
  const std::uint32_t three = m.Add(Bytes_t{'A', 0x07, 0x05, 0x02, 'B', 0x07, 0x81, 0});
  const std::uint32_t tooMany = m.Add(Bytes_t{'A', 0x07, 0x41, 0x07, 0x41, 0x07, 0x41, 'B', 0});
  MDB_work_area_tag_type* map = m.Finish(9, GetParam());
  const std::uint32_t base = LabelMap_t::kArea;
  int rc = -1;
  std::uint32_t end = 0;
  EXPECT_EQ(Decode(map, two, 0, &rc, &end), "ABC");
  EXPECT_EQ(end, base + two + 6 + 1);
  EXPECT_EQ(Decode(map, three, 0, &rc, &end), "AB");
  EXPECT_EQ(end, base + three + 8 + 2 + 2);
  end = 77;
  EXPECT_EQ(Decode(map, tooMany, 0, &rc, &end), "");
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(end, 77u);
}

TEST_P(LabelTest, ReferencesOutsideTheTextAndFullOutput) {
  LabelMap_t m;
  const std::uint32_t a = m.Add(std::string("ABCDEF") + '\0');
  MDB_work_area_tag_type* map = m.Finish(9, GetParam());
  int rc = -1;
  std::uint32_t end = 55;
  EXPECT_EQ(Decode(map, 0, 0, &rc, &end), "");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(end, 55u);  // no label: the end stays
  EXPECT_EQ(Decode(map, 0xFFFFFFFFu, 0, &rc), "");
  EXPECT_EQ(rc, 3);
  EXPECT_EQ(Decode(map, map->lblHeader.labelSize, 0, &rc), "");
  EXPECT_EQ(rc, 3);
  EXPECT_EQ(Decode(map, a, 0, &rc, nullptr, 4), "ABC");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Decode(map, a, 0, &rc, nullptr, 7), "ABCDEF");
  // The shift scales the reference.
  map->lblHeader.labelShift = 1;
  EXPECT_EQ(Decode(map, (a + 1) / 2, 0, &rc), std::string("ABCDEF").substr(a % 2 ? 1 : 0));
}

TEST_P(LabelTest, DoubleByteCharactersHideEscapes) {
  for (const std::uint16_t cp : {932, 1252}) {
    LabelMap_t m;
    const std::uint32_t a = m.Add(Bytes_t{0x82, 0x07, 0x41, 0});
    MDB_work_area_tag_type* map = m.Finish(10, GetParam(), cp);
    int rc = -1;
    std::uint32_t end = 0;
    const std::string text = Decode(map, a, 0, &rc, &end);
    EXPECT_EQ(rc, 0);
    if (cp == 932) {
      EXPECT_EQ(text, std::string("\x82\x07" "A"));
      EXPECT_EQ(end, LabelMap_t::kArea + a + 4);
    } else {
      EXPECT_EQ(text, "\x82");
      EXPECT_EQ(end, LabelMap_t::kArea + a + 4 + 1);
    }
  }
}

namespace {

const std::string kAlphabet = std::string("ABCDEITY \x1F\x07\x41\x80\x81\x82") + '\0';

// Token dictionary of record size 3 over bytes 0..0x81: 0x80 is "CITY" with a
// space asked for, 0x81 "DE" without. 0x82 lies past its end.
struct TokenMap_t {
  explicit TokenMap_t(std::uint8_t encoding, std::uint32_t block, std::uint16_t recordSize = 3,
                      std::uint16_t cp = 1252) {
    table = TextTable(kAlphabet);
    const std::uint32_t city = m.Add(Encode(table, std::string("CITY") + '\0'));
    const std::uint32_t de = m.Add(Encode(table, std::string("DE") + '\0'));
    plain = m.Add(Encode(table, std::string("AB\x80" "D\x81\x82") + '\0'));
    marker = m.Add(Encode(table, std::string("\x80\x1F" "E B\x80 ") + '\0'));
    escaped = m.Add(Encode(table, std::string("A\x07\x41" "B") + '\0'));
    Bytes_t dict(0x82 * 3, 0);
    dict[0x80 * 3] = static_cast<std::uint8_t>(city);
    dict[0x80 * 3 + 1] = static_cast<std::uint8_t>(city >> 8);
    dict[0x80 * 3 + 2] = static_cast<std::uint8_t>((city >> 16) | 0x80);
    dict[0x81 * 3] = static_cast<std::uint8_t>(de);
    m.AddTable(dict);
    m.SetTables({table.Body()});
    map = m.Finish(encoding, block, cp);
    map->lblHeader.nineTables[6].offset = m.tableAt[0];
    map->lblHeader.nineTables[6].size = static_cast<std::uint32_t>(dict.size());
    map->lblHeader.nineTables[6].recordSize = recordSize;
  }
  LabelMap_t m;
  mapfix::HuffmanTable_t table;
  std::uint32_t plain = 0, marker = 0, escaped = 0;
  MDB_work_area_tag_type* map = nullptr;
};

}  // namespace

TEST_P(LabelTest, PrefixCodedTextWithTokens) {
  TokenMap_t t(11, GetParam());
  int rc = -1;
  std::uint32_t end = 0;
  // The token asks for a space before itself and before the next byte.
  EXPECT_EQ(Decode(t.map, t.plain, MDB_LABEL_WHOLE, &rc, &end), std::string("AB CITY DDE\x82"));
  EXPECT_EQ(rc, 0);
  const std::uint32_t bits = t.table.CodeOf('A').length + t.table.CodeOf('B').length + t.table.CodeOf(0x80).length +
                             t.table.CodeOf('D').length + t.table.CodeOf(0x81).length + t.table.CodeOf(0x82).length +
                             t.table.CodeOf(0).length;
  EXPECT_EQ(end, LabelMap_t::kArea + t.plain + (bits + 7) / 8);
  // No space at the start, none before 0x1F, none after a space.
  EXPECT_EQ(Decode(t.map, t.marker, MDB_LABEL_WHOLE, &rc), std::string("CITY\x1F" "E B CITY "));
  // Tokens are expanded once the dictionary is read; a second decode reuses it.
  EXPECT_EQ(Decode(t.map, t.plain, 0, &rc), std::string("AB CITY DDE\x82"));
  EXPECT_EQ(Decode(t.map, t.escaped, 0, &rc, &end), "AB");
  const std::uint32_t ebits = t.table.CodeOf('A').length + t.table.CodeOf(7).length + t.table.CodeOf(0x41).length +
                              t.table.CodeOf('B').length + t.table.CodeOf(0).length;
  EXPECT_EQ(end, LabelMap_t::kArea + t.escaped + (ebits + 7) / 8 + 1);
  // Expansion stops at the output's end.
  EXPECT_EQ(Decode(t.map, t.plain, MDB_LABEL_WHOLE, &rc, nullptr, 6), "AB CI");
  EXPECT_EQ(rc, 0);
}

TEST_P(LabelTest, TokenRecordSizeAndDoubleByteChecks) {
  {
    TokenMap_t t(11, GetParam(), 0);
    int rc = -1;
    EXPECT_EQ(Decode(t.map, t.plain, 0, &rc), "");
    EXPECT_EQ(rc, 1);
  }
  {
    TokenMap_t t(11, GetParam(), 5);
    int rc = -1;
    Decode(t.map, t.plain, 0, &rc);
    EXPECT_EQ(rc, 2);
  }
  {
    // In code page 932 the text's last byte 0x82 is a lead byte with nothing
    // after it; the same text passes in encoding 11 above.
    TokenMap_t t(12, GetParam(), 3, 932);
    int rc = -1;
    EXPECT_EQ(Decode(t.map, t.plain, 0, &rc), "");
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(Decode(t.map, t.escaped, 0, &rc), "AB");
    EXPECT_EQ(rc, 0);
  }
}

TEST_P(LabelTest, SecondLabelsFromTheirTable) {
  LabelMap_t m;
  const std::uint32_t oak = m.Add(std::string("OAK") + '\0');
  // The label, then length 3, a leading byte of code 0x25, indexes 1 and 2.
  Bytes_t label{'M', 'A', 'I', 'N', 0};
  const Bytes_t len = mapfix::EncodeVarint(3);
  label.insert(label.end(), len.begin(), len.end());
  for (const std::uint8_t b : {std::uint8_t{0x25 << 1}, std::uint8_t{1}, std::uint8_t{2}}) label.push_back(b);
  label.push_back('!');
  const std::uint32_t main = m.Add(label);
  // Index 3 is past the table.
  Bytes_t bad{'X', 0};
  bad.insert(bad.end(), len.begin(), len.end());
  for (const std::uint8_t b : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{3}}) bad.push_back(b);
  const std::uint32_t badRef = m.Add(bad);
  Bytes_t entries{'N', 0, 0};
  entries.push_back(static_cast<std::uint8_t>(oak));
  entries.push_back(static_cast<std::uint8_t>(oak >> 8));
  entries.push_back(static_cast<std::uint8_t>(((oak >> 16) & 0x3F) | 0xC0));
  m.AddTable(entries);
  MDB_work_area_tag_type* map = m.Finish(9, GetParam());
  MDB_table_type& table = map->lblHeader.nineTables[5];
  table.offset = m.tableAt[0];
  table.size = 6;
  table.recordSize = 3;
  table.flags = 1 | (1 << 2);
  int rc = -1;
  std::uint32_t end = 0;
  const std::string second = Decode(map, main, MDB_LABEL_SECOND | MDB_LABEL_SHORT, &rc, &end);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(second, std::string("\x15") + "N OAK");  // (2 x 8 + 5), then the entries
  EXPECT_EQ(end, LabelMap_t::kArea + main + 5 + 1 + 3);
  EXPECT_EQ(Decode(map, main, 0, &rc), "MAIN");
  Decode(map, badRef, MDB_LABEL_SECOND, &rc);
  EXPECT_EQ(rc, 1);
  // A map without second labels gives an empty text.
  table.flags = 0;
  EXPECT_EQ(Decode(map, main, MDB_LABEL_SECOND, &rc), "");
  EXPECT_EQ(rc, 0);
}

INSTANTIATE_TEST_SUITE_P(Views, LabelTest, ::testing::ValuesIn(mdbtest::ViewSizes()));

TEST(LabelFormat, FlagTable) {
  struct Case_t {
    std::uint32_t flags;
    std::string in, want;
    std::uint32_t size = 64;
  };
  const std::vector<Case_t> cases{
      {0x800006, "\x01" "5\x1DLONG NAME", "5"},
      {0x840004, "MAIN\x1FOLD", " OLD"},
      {0x840004, "MAIN\x1COLD", "OLD"},
      {0x840004, "MAIN", ""},
      {0x820004, "\x02" "95", "US \x1B" "95"},
      {0x20004, "\x01", "I\x1B"},
      {0x20004, "\x03" "7", "H\x1B", 3},            // the prefix fills the room
      {0x20004, "\x02\x1E" "95", "US \x1E" "95"},    // already marked
      {0x80, "NAME", ""},
      {0x10, "NAME", "NAME"},
      {0x10, "A\x1D" "B", "B"},
      {0x0, "A\x1D" "B", "A"},
      {0x1, "A\x1D" "B\x1E", "A\x1D" "B\x1E"},
      {0x100, "1\x1E" "2\x1F", "1\x1E" "2\x1F"},
      {0x2000, "\x02" "1\x1C", "\x02" "1\x1C"},
      {0x0, "\x1B" "DR\x1C MAIN\x1E" "ST\x1F" "X", "DR MAIN ST X"},
      {0x2, "THE \x1EMAIN\x1F ST", "MAIN"},
      {0x2, "\x03" "A\x1B" "B\x1C" "C", "\x03" "B"},  // the shield stays in front
      {0x2, "OLD\x1CNEW", "OLD"},
      {0x2, "PLAIN", "PLAIN"},
      {0x4, "\x03" "7", "HWY 7"},
      {0x4, "\x01" "80", "I-80"},
      {0x4, "\x05" "7", " 7"},
      {0x80004, "\x05" "7", "HWY 7"},
      {0x6, "\x02" "9\x1B" "X", "X"},                // marked text: the space stays a space
      {0x0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRS", 20},
  };
  for (const Case_t& c : cases) {
    std::vector<char> buffer(c.size + 8, 'Z');
    const std::size_t n = std::min(c.in.size(), std::size_t{c.size - 1});
    std::copy(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(n), buffer.begin());
    buffer[n] = '\0';
    MDB_format_label(nullptr, buffer.data(), c.size, c.flags);
    EXPECT_EQ(std::string(buffer.data()), c.want) << std::hex << c.flags << " " << c.in;
    EXPECT_EQ(buffer[c.size], 'Z');  // nothing written past the room
  }
}

// Random edits of the label bytes, the tables and the header fields never
// crash, hang or read outside a buffer.
TEST(LabelMutation, DecodersSurviveDamage) {
  std::mt19937 rng(45);
  for (int round = 0; round < 400; ++round) {
    const std::uint8_t encoding = static_cast<std::uint8_t>(6 + round % 7);
    TokenMap_t t(encoding, 3 + round % 5);
    MDB_work_area_tag_type* map = t.map;
    Bytes_t bytes = t.m.lblBytes;
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < edits; ++i) bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
    if (rng() % 6 == 0) bytes.resize(rng() % bytes.size());
    map->lbl = mdbtest::Mem(bytes, 3 + round % 5);
    MDB_lbl_header_type& h = map->lblHeader;
    if (rng() % 4 == 0) h.nineTables[6].recordSize = static_cast<std::uint16_t>(rng() % 6);
    if (rng() % 4 == 0) h.nineTables[6].size = rng() % 2000;
    MDB_table_type& second = h.nineTables[5];
    second.offset = t.m.tableAt[0];
    second.size = rng() % 400;
    second.recordSize = static_cast<std::uint16_t>(rng() % 5);
    second.flags = static_cast<std::uint32_t>(rng());
    if (rng() % 8 == 0) h.labelShift = static_cast<std::uint8_t>(rng() % 40);
    if (rng() % 8 == 0) h.codePage = 932;
    for (std::uint32_t ref = 0; ref < h.labelSize + 2; ref += 1 + rng() % 3) {
      for (const std::uint32_t flags : {0x0u, 0x800006u, 0x200000u, 0x840004u}) {
        char out[40];
        std::uint32_t end = 0;
        const std::uint32_t size = 1 + rng() % 40;
        const int rc = MDB_decode_label(map, ref | (rng() % 16 == 0 ? 0x80000000u : 0), out, size, flags, &end);
        EXPECT_LE(rc, 3);
        EXPECT_LT(std::string(out).size(), std::size_t{size});
      }
    }
  }
}

namespace {

// Text cut to fit a UTF-16 buffer never ends on half of a surrogate pair.
TEST(LabelUtf16, CutKeepsPairsWhole) {
  struct Case_t {
    const char* text;
    std::uint32_t size;
    std::u16string expected;
  };
  const Case_t cases[] = {
      {"A\xF0\x9F\x98\x80", 8, u"A\U0001F600"},  // room for 3 units: the pair fits
      {"A\xF0\x9F\x98\x80", 6, u"A"},            // room for 2: the pair goes whole
      {"AB", 4, u"A"},
  };
  for (const Case_t& c : cases) {
    alignas(char16_t) char buffer[16] = {};
    std::memcpy(buffer, c.text, std::strlen(c.text));
    ASSERT_EQ(MDB_label_to_utf16(buffer, c.size, 65001), 0) << c.text;
    std::u16string got(reinterpret_cast<const char16_t*>(buffer));
    EXPECT_EQ(got, c.expected) << c.text << " in " << c.size;
    for (std::uint32_t i = 2 * static_cast<std::uint32_t>(got.size()); i < c.size; ++i) EXPECT_EQ(buffer[i], 0);
  }
}

}  // namespace
