// Draw-type files: header, index keys, point, line and polygon records,
// label blocks; and the table-layout block of an MDR index.
#include "MDB_Typ.h"
#include "MdrTest.h"
#include "TempDir.h"
#include "TypFix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using mapfix::Bytes_t;
using mapfix::LeWriter_t;
using mapfix::TypFields_t;

namespace {

// Builds draw-type files in memory, writes them to a temporary folder and checks the fields the
// readers return. Join and Fields assemble raw records, Styles gathers them into one set of
// points, lines, polygons and extra entries, and TypTest::Open builds, saves and opens the result
// in m_typ, which the tests then query. Open has to come first, because the readers work on m_typ
// and Find searches the bytes it kept. The last two tests stand apart from the fixture: one reads
// the table-layout block of an MDR index, the other checks MDB_bit_width.
Bytes_t Join(std::initializer_list<Bytes_t> parts) {
  Bytes_t out;
  for (const Bytes_t& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each pair is a value and its width in bytes, so {{0x0D, 1}, {4, 1}, {2, 1}, {0x1003, 2}} gives
// five bytes.
Bytes_t Fields(std::initializer_list<std::pair<std::uint64_t, std::uint32_t>> fields) { return mapfix::MdrRecord(fields); }

// Language 4 comes last, so reading it means stepping over the two labels before it.
const Bytes_t kLabels = mapfix::TypLabelBlock({{1, "Ruxo"}, {2, "Pelt"}, {4, "Vamoli"}});

TypFields_t Styles() {
  TypFields_t f;
  // Point 0x2F/1: a 4 x 2 image with 3 colours and a transparent one, a
  // label and a text style with both colours.
  f.points.push_back({0x5E1, Join({Fields({{0x0D, 1}, {4, 1}, {2, 1}, {0x1003, 2}}), Bytes_t(9, 0xC0), Bytes_t(4, 0xB0),
                                   kLabels, Fields({{0x1A, 1}, {0x112233, 3}, {0x445566, 3}})})});
  // Point 0x100/3: a true-colour day image, night colours with a bitmap,
  // then a style byte that only lands right when both images are skipped.
  f.points.push_back({0x2003, Join({Fields({{0x0B, 1}, {3, 1}, {1, 1}, {0x3000, 2}}), Bytes_t(12, 0xD0),
                                    Fields({{0x2002, 2}}), Bytes_t(7, 0xD1), Bytes_t(1, 0xD2), Fields({{0x03, 1}})})});
  // Point 0x10: night colours only, no night bitmap; font style 4.
  f.points.push_back({0x200, Join({Fields({{0x0A, 1}, {2, 1}, {2, 1}, {0x0002, 2}}), Bytes_t(6 + 2, 0xA0),
                                   Fields({{0x0001, 2}}), Bytes_t(3, 0xA1), Fields({{0x04, 1}})})});
  // Point 0x11: a font style above 4 reads as 0.
  f.points.push_back({0x220, Fields({{0x08, 1}, {0x05, 1}})});
  // Point 0x12: a colour table that runs past the data block.
  f.points.push_back({0x240, Fields({{0x01, 1}, {8, 1}, {8, 1}, {0x0FFF, 2}})});

  // Line 0x40/0: two day and two night colours, widths, label, style.
  f.lines.push_back({0x2000, Join({Fields({{0x0501, 2}, {0x010101, 3}, {0x020202, 3}, {0x030303, 3}, {0x040404, 3}, {5, 1}, {1, 1}}),
                                   kLabels, Fields({{0x09, 1}, {0xABCDEF, 3}})})});
  // Line 0x05/2: one day colour, two pattern rows, the pattern bit.
  f.lines.push_back({0xA2, Fields({{0x0212, 2}, {0x0A0B0C, 3}, {0xF0F0F0F0u, 4}, {0x0F0F0F0F, 4}})});
  // Line 0x06: no border width when W & 2 and W & 4.
  f.lines.push_back({0xC0, Fields({{0x0006, 2}, {0x111111, 3}, {7, 1}})});

  // Polygon 0x80/0: four colours, a pattern and a label.
  Bytes_t pattern(128);
  // Each byte equals its own index, so a pattern read from a shifted position shows up at both
  // ends, 0 and 127.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i);
  f.polygons.push_back({0x2000, Join({Fields({{0x19, 1}, {0x100000, 3}, {0x200000, 3}, {0x300000, 3}, {0x400000, 3}}),
                                      pattern, kLabels})});
  // Polygon 3: one day colour, solid, a style with a day colour.
  f.polygons.push_back({0x60, Fields({{0x22, 1}, {0x123456, 3}, {0x0A, 1}, {0x654321, 3}})});

  // Extra keys are whole 24-bit numbers with no type and subtype split.
  f.extra.push_back({0x010203, Fields({{1, 1}})});
  f.extra.push_back({0x0A0000, Fields({{2, 1}})});
  f.pad = 3;
  return f;
}

class TypTest : public ::testing::Test {
 protected:
  // Keeps a copy of the built bytes so that Find can work out expected offsets independently of
  // the reader.
  int Open(const TypFields_t& f, const std::string& name = "STYLES.TYP") {
    const Bytes_t bytes = mapfix::BuildTyp(f);
    m_bytes = bytes;
    m_dir.Write(name, std::string(bytes.begin(), bytes.end()));
    m_location.folder = m_dir.Path().wstring();
    return MDB_open_typ(&m_typ, m_location, name.c_str());
  }
  // Also runs after a refused open, where the clear returns 1 and the result is dropped.
  ~TypTest() override { MDB_typ_clear(&m_typ); }
  // Where a byte sequence lies in the built file.
  std::int32_t Find(const Bytes_t& needle, std::size_t from = 0) const {
    // The from argument matters for kLabels, which occurs in a point, a line and a polygon record;
    // a search from the start would find whichever comes first. No match gives -1, the same value
    // the readers use for a part that is absent.
    const auto it = std::search(m_bytes.begin() + static_cast<std::ptrdiff_t>(from), m_bytes.end(), needle.begin(), needle.end());
    return it == m_bytes.end() ? -1 : static_cast<std::int32_t>(it - m_bytes.begin());
  }
  tst::TempDir_t m_dir;
  mdb::FileLocation_t m_location;
  MDB_typ_file_type m_typ;
  Bytes_t m_bytes;
};

TEST_F(TypTest, HeaderLengths) {
  struct Case_t {
    std::uint16_t length, version;
    int expected;
  };
  // 91 is the shortest header accepted and 90 is refused, while 200 shows that a longer one is
  // fine. The last row differs from the first only in its version.
  const Case_t cases[] = {{110, 1, 0}, {91, 1, 0}, {90, 1, 1}, {200, 1, 0}, {110, 2, 1}};
  for (const Case_t& c : cases) {
    TypFields_t f = Styles();
    f.headerLength = c.length;
    f.version = c.version;
    EXPECT_EQ(Open(f), c.expected) << c.length;
    if (c.expected == 0) {
      EXPECT_EQ(m_typ.headerLength, c.length);
      EXPECT_EQ(m_typ.codePage, 1252);
      EXPECT_EQ(m_typ.familyId, 0x1234);
      EXPECT_EQ(m_typ.productId, 0x42);
      EXPECT_EQ(m_typ.points.count, 5u);
      EXPECT_EQ(m_typ.lines.count, 3u);
      EXPECT_EQ(m_typ.polygons.count, 2u);
      // A 91-byte header ends before the extra index.
      EXPECT_EQ(m_typ.extra.count, c.length > 101 ? 2u : 0u);
      EXPECT_EQ(m_typ.extraKeyBits, c.length > 101 ? 24 : 0);
    } else {
      EXPECT_FALSE(m_typ.file);
    }
  }
  EXPECT_EQ(MDB_open_typ(&m_typ, m_location, "ABSENT.TYP"), 1);
  EXPECT_EQ(MDB_typ_clear(&m_typ), 1);  // nothing open
}

TEST_F(TypTest, IndexKeys) {
  ASSERT_EQ(Open(Styles()), 0);
  struct Case_t {
    int kind;
    std::uint32_t type, subtype;
    bool found;
  };
  // Kind 4 looks in points, 2 in lines, 0 in polygons and 8 in the extra index. The extra key
  // 0x010203 is found even with subtype 9, so the subtype plays no part there.
  const Case_t cases[] = {{4, 0x2F, 1, true},   {4, 0x100, 3, true}, {4, 0x2F, 2, false}, {4, 0x10, 0, true},
                          {2, 0x40, 0, true},   {2, 0x05, 2, true},  {2, 0x06, 0, true},  {2, 0x41, 0, false},
                          {0, 0x80, 0, true},   {0, 0x03, 0, true},  {0, 0x04, 0, false}, {8, 0x0A0000, 0, true},
                          {8, 0x010203, 9, true}, {8, 0x010204, 0, false}};
  for (const Case_t& c : cases) {
    std::uint32_t offset = 0;
    // A missing key is not an error: the call still returns 0, and only the offset 0xFFFFFFFF
    // tells. An unknown kind, such as 5 below, returns 1.
    ASSERT_EQ(MDB_find_typ_record(&m_typ, c.kind, c.type, c.subtype, &offset), 0);
    EXPECT_EQ(offset != 0xFFFFFFFFu, c.found) << c.kind << " " << c.type << "/" << c.subtype;
  }
  std::uint32_t offset = 0;
  EXPECT_EQ(MDB_find_typ_record(&m_typ, 5, 1, 0, &offset), 1);
  ASSERT_EQ(MDB_find_typ_record(&m_typ, 8, 0x0A0000, 0, &offset), 0);
  EXPECT_EQ(offset, 4u);  // the second extra record, after one byte and three spare
}

TEST_F(TypTest, Points) {
  ASSERT_EQ(Open(Styles()), 0);
  MDB_typ_cpnt_info_type p;
  ASSERT_EQ(MDB_read_typ_point(&m_typ, 0x2F, 1, &p), 0);
  const std::int32_t record = Find(Fields({{0x0D, 1}, {4, 1}, {2, 1}, {0x1003, 2}}));
  EXPECT_EQ(p.dayData, record + 5);
  // The labels follow 5 header bytes, 9 colour bytes and 4 pixel bytes, so they start at record +
  // 18. The label is a position in the file, not within the record.
  EXPECT_EQ(p.label, Find(kLabels, static_cast<std::size_t>(record)));
  EXPECT_EQ(p.width, 4);
  EXPECT_EQ(p.height, 2);
  // Three stored colours and the transparent one make 4. The table holds just the three, 3 * 24
  // bits = 9 bytes, and at 4 bits per pixel two rows of 4 pixels take 2 bytes each.
  EXPECT_EQ(p.dayColours, 4u);
  EXPECT_EQ(p.dayBitsPerColour, 24);
  EXPECT_EQ(p.dayBitsPerPixel, 4);
  EXPECT_EQ(p.flags, 0x01 | (2 << 2));
  EXPECT_EQ(p.dayText, 0x112233u);
  EXPECT_EQ(p.nightText, 0x445566u);

  ASSERT_EQ(MDB_read_typ_point(&m_typ, 0x100, 3, &p), 0);
  EXPECT_EQ(p.dayBitsPerColour, 0);
  // With no colour table, 3 x 1 pixels at 32 bits fill the 12 day bytes. The night part is 2
  // colours at 28 bits, 56 bits or 7 bytes, then 3 pixels at 2 bits, rounded up to one byte.
  EXPECT_EQ(p.dayBitsPerPixel, 32);
  EXPECT_EQ(p.nightColours, 2u);
  EXPECT_EQ(p.nightBitsPerColour, 28);
  EXPECT_EQ(p.nightBitsPerPixel, 2);
  EXPECT_EQ(p.flags, 3 << 2);
  EXPECT_EQ(p.label, -1);
  EXPECT_EQ(p.dayText, MDB_TYP_NO_COLOUR);

  ASSERT_EQ(MDB_read_typ_point(&m_typ, 0x10, 0, &p), 0);
  EXPECT_EQ(p.nightColours, 1u);
  // The style byte follows the single 3-byte night colour directly, so 4 is read only if the
  // reader does not expect a second bitmap.
  EXPECT_EQ(p.flags, 4 << 2);

  ASSERT_EQ(MDB_read_typ_point(&m_typ, 0x11, 0, &p), 0);
  EXPECT_EQ(p.flags, 0);
  EXPECT_EQ(p.dayData, -1);

  EXPECT_EQ(MDB_read_typ_point(&m_typ, 0x12, 0, &p), 1);  // its image runs past the block
  // Unlike MDB_find_typ_record, the record readers report a missing key through their result, 3,
  // which keeps it apart from the 1 of a damaged record.
  EXPECT_EQ(MDB_read_typ_point(&m_typ, 0x13, 0, &p), 3);
}

TEST_F(TypTest, Lines) {
  ASSERT_EQ(Open(Styles()), 0);
  MDB_typ_cline_type l;
  ASSERT_EQ(MDB_read_typ_line(&m_typ, 0x40, 0, &l), 0);
  EXPECT_EQ(l.day[0], 0x010101u);
  EXPECT_EQ(l.day[1], 0x020202u);
  EXPECT_EQ(l.night[0], 0x030303u);
  EXPECT_EQ(l.night[1], 0x040404u);
  EXPECT_EQ(l.lineWidth, 5);
  EXPECT_EQ(l.borderWidth, 1);
  EXPECT_EQ(l.patternRows, 0);
  EXPECT_EQ(l.flags, 1 << 1);
  EXPECT_EQ(l.dayText, 0xABCDEFu);
  EXPECT_GT(l.label, 0);
  char text[16];
  // The label position goes straight into the label reader, which proves it points at the block's
  // start and not merely somewhere inside the record.
  ASSERT_EQ(MDB_read_typ_label(&m_typ, l.label, 4, text, sizeof text), 0);
  EXPECT_STREQ(text, "Vamoli");

  ASSERT_EQ(MDB_read_typ_line(&m_typ, 0x05, 2, &l), 0);
  EXPECT_EQ(l.day[0], 0x0A0B0Cu);
  EXPECT_EQ(l.day[1], MDB_TYP_NO_COLOUR);
  // Without night colours of its own a line takes over the day ones, and the absent second colour
  // stays MDB_TYP_NO_COLOUR.
  EXPECT_EQ(l.night[0], 0x0A0B0Cu);
  EXPECT_EQ(l.night[1], MDB_TYP_NO_COLOUR);
  // The row count sits above the low three bits of the first byte: 0x12 >> 3 = 2, and each row is
  // one 32-bit value.
  EXPECT_EQ(l.patternRows, 2);
  EXPECT_EQ(l.pattern[0], 0xF0F0F0F0u);
  EXPECT_EQ(l.pattern[1], 0x0F0F0F0Fu);
  EXPECT_EQ(l.flags, 1);
  EXPECT_EQ(l.label, -1);

  ASSERT_EQ(MDB_read_typ_line(&m_typ, 0x06, 0, &l), 0);
  EXPECT_EQ(l.lineWidth, 7);
  EXPECT_EQ(l.borderWidth, 0);
  EXPECT_EQ(l.night[0], 0x111111u);
}

TEST_F(TypTest, Polygons) {
  ASSERT_EQ(Open(Styles()), 0);
  MDB_typ_carea_type a;
  ASSERT_EQ(MDB_read_typ_polygon(&m_typ, 0x80, 0, &a), 0);
  EXPECT_EQ(a.day[0], 0x100000u);
  EXPECT_EQ(a.day[1], 0x200000u);
  // The four colours are stored as the day pair followed by the night pair.
  EXPECT_EQ(a.night[0], 0x300000u);
  EXPECT_EQ(a.night[1], 0x400000u);
  EXPECT_EQ(a.flags, 2);
  EXPECT_EQ(a.pattern[0], 0);
  EXPECT_EQ(a.pattern[127], 127);
  char text[16];
  ASSERT_EQ(MDB_read_typ_label(&m_typ, a.label, 2, text, sizeof text), 0);
  EXPECT_STREQ(text, "Pelt");

  ASSERT_EQ(MDB_read_typ_polygon(&m_typ, 0x03, 0, &a), 0);
  EXPECT_EQ(a.day[0], 0x123456u);
  EXPECT_EQ(a.day[1], MDB_TYP_NO_COLOUR);
  EXPECT_EQ(a.night[0], 0x123456u);
  // The font style starts at bit 2, as for points, whereas the line flags hold it from bit 1.
  // Below it the solid record gives 1 and the patterned one above gives 2.
  EXPECT_EQ(a.flags, 1 | (2 << 2));
  EXPECT_EQ(a.dayText, 0x654321u);
  EXPECT_EQ(a.label, -1);
  EXPECT_EQ(MDB_read_typ_polygon(&m_typ, 0x81, 0, &a), 3);
}

TEST_F(TypTest, LabelChoice) {
  TypFields_t f;
  const std::vector<std::vector<std::pair<std::uint8_t, std::string>>> blocks = {
      {{1, "Ruxo"}, {2, "Pelt"}, {4, "Vamoli"}}, {{1, "A"}, {0, "Zero"}, {3, "C"}}, {}};
  Bytes_t all;
  std::vector<std::int32_t> at;
  for (const auto& b : blocks) {
    at.push_back(static_cast<std::int32_t>(all.size()));
    const Bytes_t block = mapfix::TypLabelBlock(b);
    all.insert(all.end(), block.begin(), block.end());
  }
  // All blocks go into one extra record, so its data begins at extraDataOffset and each block lies
  // at that base plus its entry in at.
  f.extra.push_back({1, all});
  ASSERT_EQ(Open(f), 0);
  const std::int32_t base = static_cast<std::int32_t>(m_typ.extraDataOffset);
  struct Case_t {
    std::size_t block;
    std::uint8_t language;
    std::uint32_t capacity;
    int rc;
    const char* text;
  };
  // An exact language wins; otherwise language 0 is taken even when it is not first, as "Zero"
  // shows, and a block without it falls back to "Ruxo". The capacity includes the terminator, so 3
  // leaves room for "Ze" and 1 for an empty string. A block with no labels gives 3 and empty text.
  const Case_t cases[] = {{0, 2, 16, 0, "Pelt"}, {0, 9, 16, 0, "Ruxo"}, {0, 4, 16, 0, "Vamoli"}, {1, 3, 16, 0, "C"},
                          {1, 7, 16, 0, "Zero"}, {1, 7, 3, 0, "Ze"},    {0, 4, 1, 0, ""},         {2, 1, 16, 3, ""}};
  for (const Case_t& c : cases) {
    char text[16];
    // The filler ensures that an expected empty string can only come from a terminator the reader
    // wrote.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(MDB_read_typ_label(&m_typ, base + at[c.block], c.language, text, c.capacity), c.rc);
    EXPECT_STREQ(text, c.text) << c.block << " " << int{c.language};
  }
  char text[4];
  // Records without a label carry -1, and passing that on gives the same 3 as an empty block.
  EXPECT_EQ(MDB_read_typ_label(&m_typ, -1, 1, text, sizeof text), 3);
}

TEST(MdrTableLayoutTest, ReadsUpToSixRecords) {
  auto record = [](std::uint32_t value, std::uint32_t size, std::uint32_t items, const std::uint32_t w[6], bool a, bool b) {
    // Five 6-bit widths and two flags fill the 32 bits, with w[0] at bit 18 below w[1] at bit 24.
    // The sixth width has a byte of its own, whose top two bits are set here so that the reader
    // must mask them off.
    const std::uint32_t packed = (w[0] << 18) | (w[1] << 24) | (w[2] << 12) | (w[3] << 6) | w[4] | (a ? 1u << 30 : 0) |
                                 (b ? 1u << 31 : 0);
    return mapfix::MdrRecord({{value, 4}, {size, 4}, {items, 4}, {packed, 4}, {w[5] | 0xC0, 1}, {0, 7}});
  };
  const std::uint32_t w1[6] = {1, 2, 3, 4, 5, 6};
  // The 63s fill their six bits, so a wrong shift or mask would spill into a neighbouring 0.
  const std::uint32_t w2[6] = {63, 0, 17, 0, 33, 63};
  mapfix::MdrFields_t f;
  f.sections[41].recordSize = 24;
  f.sections[41].data = Join({record(7, 0x40000000, 3, w1, true, false), record(8, 100, 0, w2, false, true)});
  mdbtest::OpenMdr_t m;
  ASSERT_EQ(m.Open(f), 0);
  MDB_mdr_table_layouts_type out;
  ASSERT_EQ(MDB_read_mdr_table_layouts(m.get(), &out), 0);
  EXPECT_EQ(out.mdr, m.get());
  ASSERT_EQ(out.count, 2u);
  EXPECT_EQ(out.entries[0].value, 7u);
  // 0x40000000 * 8 is 2^33 and would wrap to 0 in 32 bits, so the product needs 64; divided by 3
  // it is 0xAAAAAAAA, which fits again.
  EXPECT_EQ(out.entries[0].bitsPerItem, static_cast<std::uint32_t>(0x40000000ull * 8 / 3));
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(out.entries[0].widths[k], w1[k]) << k;
    EXPECT_EQ(out.entries[1].widths[k], w2[k]) << k;
  }
  EXPECT_TRUE(out.entries[0].flags[0]);
  EXPECT_FALSE(out.entries[0].flags[1]);
  EXPECT_TRUE(out.entries[1].flags[1]);
  // An item count of 0 gives 0 instead of a division by zero.
  EXPECT_EQ(out.entries[1].bitsPerItem, 0u);

  mapfix::MdrFields_t seven;
  seven.sections[41].recordSize = 24;
  seven.sections[41].data.assign(24 * 7, 0);
  mdbtest::OpenMdr_t n;
  ASSERT_EQ(n.Open(seven), 0);
  // Seven records are refused outright rather than cut to six. An index without the section gives
  // 3, so callers can tell absence from failure.
  EXPECT_EQ(MDB_read_mdr_table_layouts(n.get(), &out), 1);
  mdbtest::OpenMdr_t e;
  ASSERT_EQ(e.Open(mapfix::MdrFields_t{}), 0);
  EXPECT_EQ(MDB_read_mdr_table_layouts(e.get(), &out), 3);
  EXPECT_EQ(MDB_read_mdr_table_layouts(nullptr, &out), 1);
}

TEST(BitWidthTest, Values) {
  // Zero still counts as one bit, and the width grows at each power of two: 255 needs 8 bits, 256
  // needs 9.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {255, 8}, {256, 9}, {0xFFFFFFFFu, 32}};
  for (const auto& [v, bits] : cases) EXPECT_EQ(MDB_bit_width(v), bits) << v;
}

}  // namespace
