// Opening an MDR index: header lengths, derived widths, the sort table named
// by the second name, and section 16.
#include "MdrTest.h"
#include "SrtFix.h"

#include <gtest/gtest.h>

using mapfix::MdrFields_t;
using mapfix::MdrSection_t;

namespace {

// The bytes are all 0x5A because the tests look at counts and sizes, not at record contents.
// Widening recordSize to size_t first keeps the product from wrapping in 32 bits.
MdrSection_t Records(std::uint32_t recordSize, std::uint32_t count, std::uint32_t flags = 0) {
  MdrSection_t s;
  s.recordSize = recordSize;
  s.flags = flags;
  s.data.assign(std::size_t{recordSize} * count, 0x5A);
  return s;
}

// Every section present with a distinct count, so a block read from the
// wrong offset shows.
MdrFields_t Full() {
  MdrFields_t f;
  // Section k gets k two-byte records and the flags 0x100 * k, so section 7 reads as count 7 and
  // flags 0x700. The four numbers skipped have fields of their own and are filled in below.
  for (int k = 1; k <= 43; ++k) {
    if (k == 10 || k == 15 || k == 17 || k == 39) continue;
    f.sections[k] = Records(2, static_cast<std::uint32_t>(k), 0x100u * static_cast<std::uint32_t>(k));
  }
  f.sections[10].flags = 0xA10;
  f.sections[10].data = {1, 2, 3};
  f.sections[15].data = {'A', 0};
  f.sections[15].mode = 1;
  f.sections[17].flags = 0x1700;
  f.sections[30].words[0] = 0x3000;
  f.sections[31].words[1] = 0x3101;
  f.sections[39].data.assign(10, 0);
  f.sections[39].items = 3;
  f.sections[39].flags = 0x3900;
  f.word616 = 616;
  f.word620 = 620;
  f.word640 = 640;
  f.sort1 = 1250;
  f.sort2 = 0x8004;
  f.codePage = 932;
  return f;
}

TEST(MdrHeaderTest, BlocksReadAsTheLengthCoversThem) {
  struct Case_t {
    std::uint16_t length;
    std::uint32_t lastSection;  // highest section read
    bool codePage;
  };
  // Each pair of neighbouring lengths straddles a limit. At 28 bytes the code page is still
  // outside the header and at 29 it is in; section 1 appears at 43, section 2 at 57 and section 43
  // at 660. A length of 900 reads nothing beyond what 660 does.
  const Case_t cases[] = {{28, 0, false}, {29, 0, true}, {42, 0, true}, {43, 1, true}, {56, 1, true},
                          {57, 2, true},  {243, 15, true}, {645, 42, true}, {659, 42, true}, {660, 43, true},
                          {900, 43, true}};
  for (const Case_t& c : cases) {
    // The outcome has to be the same for each block size the file is viewed through.
    for (std::uint32_t block : mdbtest::ViewSizes()) {
      mdbtest::OpenMdr_t m(block);
      MdrFields_t f = Full();
      f.headerLength = c.length;
      ASSERT_EQ(m.Open(f), 0) << c.length;
      EXPECT_EQ(m->headerLength, c.length);
      // A field the header does not reach must read as zero, although Full() gave it a value.
      EXPECT_EQ(m->codePage, c.codePage ? 932 : 0);
      EXPECT_EQ(m->sort2, c.codePage ? 0x8004 : 0);
      for (std::uint32_t k = 1; k <= 43; ++k) {
        if (k == 10 || k == 15 || k == 17 || k == 39) continue;
        // A section past the length has count 0, not the k records the builder was given.
        const std::uint32_t expected = k <= c.lastSection ? k : 0;
        EXPECT_EQ(m->sections[k].count, expected) << "length " << c.length << " section " << k;
        if (k <= c.lastSection && k != 2 && k != 3 && k != 4 && k != 32 && k != 33) {
          EXPECT_EQ(m->sections[k].flags, 0x100u * k);
        }
      }
      if (c.lastSection == 43) {
        EXPECT_EQ(m->sections[2].flags, 0u);  // the short form stores no flags
        EXPECT_EQ(m->sections[10].flags, 0xA10u);
        // Section 10 holds only three bytes here, so neither number comes from its own data. The
        // count is that of section 11, and the record size is one byte more than twice that count
        // needs: 22 fits one byte, giving 2.
        EXPECT_EQ(m->sections[10].count, 11u);
        EXPECT_EQ(m->sections[10].recordSize, 2u);
        EXPECT_EQ(m->stringMode, 1);
        EXPECT_EQ(m->sections[15].size, 2u);
        EXPECT_EQ(m->sections[17].flags, 0x1700u);
        EXPECT_EQ(m->sections[30].words[0], 0x3000u);
        EXPECT_EQ(m->sections[31].words[1], 0x3101u);
        EXPECT_EQ(m->sections[39].flags, 0x3900u);
        EXPECT_EQ(m->itemCount39, 3u);
        // Ten bytes are 80 bits; shared among 3 items that is 26, with the remainder dropped.
        EXPECT_EQ(m->bitsPerItem39, 26u);
        EXPECT_EQ(m->word616, 616u);
        EXPECT_EQ(m->word620, 620u);
        EXPECT_EQ(m->word640, 640u);
        EXPECT_EQ(m->sections[43].recordSize, 2u);
      }
    }
  }
}

TEST(MdrHeaderTest, DerivedWidths) {
  struct Case_t {
    std::uint32_t maps, records11;
    std::uint32_t size15;
    std::uint32_t mapWidth, width10, stringWidth;
  };
  // The map width is the fewest bytes that hold the map count: 255 takes 1, 300 takes 2 and 70000
  // takes 3. Section 10 takes one byte more than twice the count of section 11 needs: 127 gives
  // 254 and width 2, 128 gives 256 and width 3, 0x10000 gives 0x20000 and width 4. String offsets
  // use at least 3 bytes and grow to 4 once the size of section 15 passes 0xFFFFFF.
  const Case_t cases[] = {{255, 127, 0xFFFFFF, 1, 2, 3}, {300, 128, 0x1000000, 2, 3, 4}, {1, 0, 0, 1, 2, 3},
                          {70000, 0x7FFF, 5, 3, 3, 3},  {1, 0x10000, 5, 1, 4, 3}};
  for (const Case_t& c : cases) {
    mdbtest::OpenMdr_t m;
    MdrFields_t f;
    f.sections[1] = Records(4, c.maps);
    f.sections[11] = Records(1, c.records11);
    // Only the size is set, with no bytes behind it, so the width must come from the header field
    // alone.
    f.sections[15].size = c.size15;
    ASSERT_EQ(m.Open(f), 0);
    EXPECT_EQ(m->mapIndexWidth, c.mapWidth) << c.maps;
    EXPECT_EQ(m->sections[10].recordSize, c.width10) << c.records11;
    EXPECT_EQ(m->sections[10].count, c.records11);
    EXPECT_EQ(m->stringOffsetWidth, c.stringWidth) << c.size15;
  }
}

TEST(MdrHeaderTest, CountsOfTheShortFormAndItemBits) {
  mdbtest::OpenMdr_t m;
  MdrFields_t f;
  f.sections[2].recordSize = 1;
  f.sections[2].size = 0x10005;  // the count keeps 16 bits
  f.sections[39].size = 0xFFFFFFF0u;
  f.sections[39].items = 7;
  f.sections[5].recordSize = 0;  // no count without a record size
  f.sections[5].data = {1, 2, 3};
  ASSERT_EQ(m.Open(f), 0);
  EXPECT_EQ(m->sections[2].count, 5u);
  // The quotient is 4908534034, which is more than 32 bits hold, so the stored value is its low
  // part, 613566738.
  EXPECT_EQ(m->bitsPerItem39, static_cast<std::uint32_t>(0xFFFFFFF0ull * 8 / 7));
  EXPECT_EQ(m->sections[5].count, 0u);
  // The size is kept even when no count can be worked out from it.
  EXPECT_EQ(m->sections[5].size, 3u);
}

TEST(MdrHeaderTest, NameFlagCleanup) {
  struct Case_t {
    std::uint32_t flags7, flags20, flags21, flags22, expected;
  };
  // Bit 0x4000 of section 7 is dropped as soon as section 20, 21 or 22 has one of the bits 0x08,
  // 0x10 or 0x20; the first three rows try one section each. The neighbouring bits 0x04, 0x40 and
  // 0x80 leave it alone, and bit 0 survives in both rows that set it.
  const Case_t cases[] = {{0x4000, 0, 0x08, 0, 0},         {0x4001, 0x20, 0, 0, 1},   {0x4000, 0, 0, 0x10, 0},
                          {0x4000, 0x40, 0x04, 0x80, 0x4000}, {0x0001, 0x38, 0, 0, 1}};
  for (const Case_t& c : cases) {
    mdbtest::OpenMdr_t m;
    MdrFields_t f;
    f.sections[7].flags = c.flags7;
    f.sections[20].flags = c.flags20;
    f.sections[21].flags = c.flags21;
    f.sections[22].flags = c.flags22;
    ASSERT_EQ(m.Open(f), 0);
    EXPECT_EQ(m->sections[7].flags, c.expected);
  }
}

TEST(MdrHeaderTest, RefusedFiles) {
  {
    mdbtest::OpenMdr_t m;
    EXPECT_EQ(MDB_open_mdr_file(m.get(), "NONE", nullptr, m.m_location), 1);
    // A refused open must leave no file behind in the structure.
    EXPECT_FALSE(m->file);
  }
  {
    mdbtest::OpenMdr_t m;
    MdrFields_t f;
    f.version = 2;
    EXPECT_EQ(m.Open(f), 1);
    EXPECT_FALSE(m->file);
  }
  {
    mdbtest::OpenMdr_t m;
    mapfix::Bytes_t bytes = mapfix::BuildMdr(MdrFields_t{});
    // One wrong byte at offset 11 is enough for a refusal, though the rest of the file is well
    // formed.
    bytes[11] = 'X';
    m.m_db.Add("BAD.MDR", bytes);
    EXPECT_EQ(MDB_open_mdr_file(m.get(), "BAD", nullptr, m.m_location), 1);
  }
  {
    // Twice section 11's count needs more than 4 bytes.
    mdbtest::OpenMdr_t m;
    MdrFields_t f;
    f.sections[11].recordSize = 1;
    // Twice 0x80000000 is 0x100000000, which takes five bytes.
    f.sections[11].size = 0x80000000u;
    EXPECT_EQ(m.Open(f), 1);
    EXPECT_FALSE(m->file);
  }
  {
    // A header length beyond the file.
    mdbtest::OpenMdr_t m;
    mapfix::Bytes_t bytes = mapfix::BuildMdr(MdrFields_t{});
    bytes.resize(300);
    m.m_db.Add("CUT.MDR", bytes);
    EXPECT_EQ(MDB_open_mdr_file(m.get(), "CUT", nullptr, m.m_location), 1);
  }
}

TEST(MdrHeaderTest, SortTableOfTheSecondName) {
  mapfix::SrtFields_t srt;
  srt.first.resize(2);
  srt.first[0].codePage = 1250;
  // Neither entry has the wanted id, 4. The open succeeds while the second entry has id 9 and
  // returns 3 once that is lowered to 2, so an exact match is not required but a higher id is.
  srt.first[0].sortId = 3;
  srt.first[1].codePage = 1250;
  srt.first[1].sortId = 9;
  MdrFields_t f;
  f.sort1 = 1250;
  f.sort2 = 0x8004;  // bit 15 is not part of the sort id
  {
    mdbtest::OpenMdr_t m;
    m.m_db.Add("ORDER.SRT", mapfix::BuildSrt(srt));
    ASSERT_EQ(m.Open(f, "ORDER"), 0);
    EXPECT_TRUE(m->sort.file);
    EXPECT_EQ(m->sort.word0, 0x11110001u);
    EXPECT_STREQ(m->secondName, "ORDER");
    // Closing the index also closes the sort table that the open brought in.
    MDB_close_mdr_file(m.get());
    EXPECT_FALSE(m->file);
    EXPECT_FALSE(m->sort.file);
  }
  {
    mdbtest::OpenMdr_t m;
    EXPECT_EQ(m.Open(f, "MISSING"), 1);
    // The index itself was fine, but it must not stay open when its sort table cannot be found.
    EXPECT_FALSE(m->file);
  }
  {
    mdbtest::OpenMdr_t m;
    srt.first[1].sortId = 2;
    m.m_db.Add("ORDER.SRT", mapfix::BuildSrt(srt));
    EXPECT_EQ(m.Open(f, "ORDER"), 3);
    EXPECT_FALSE(m->file);
    EXPECT_FALSE(m->sort.file);
  }
}

TEST(MdrHeaderTest, ReopeningStartsAfresh) {
  mdbtest::OpenMdr_t m;
  MdrFields_t a;
  a.sections[1] = Records(4, 3);
  m.m_db.Add("FIRSTNAMEO.MDR", mapfix::BuildMdr(a));  // the name keeps 10 characters
  ASSERT_EQ(MDB_open_mdr_file(m.get(), "FIRSTNAMEOFTWELVE", nullptr, m.m_location), 0);
  EXPECT_STREQ(m->name, "FIRSTNAMEO");
  MdrFields_t b;
  b.sections[5] = Records(4, 2);
  m.m_db.Add("SECOND.MDR", mapfix::BuildMdr(b));
  // The same structure is opened again with no close in between. Section 1 is empty in the second
  // file, so a count of 3 here would be left over from the first.
  ASSERT_EQ(MDB_open_mdr_file(m.get(), "SECOND", nullptr, m.m_location), 0);
  EXPECT_EQ(m->sections[1].count, 0u);
  EXPECT_EQ(m->sections[5].count, 2u);
}

TEST(MdrHeaderTest, LoadSection16) {
  MdrFields_t f;
  f.sections[16].recordSize = 2;
  f.sections[16].data = {1, 2, 3, 4, 5, 6, 7};  // three records and a spare byte
  std::uint8_t buffer[8] = {};
  {
    mdbtest::OpenMdr_t m;
    // The caller provides the buffer and sets it before the open, so opening must keep both fields
    // although it resets the sections.
    m->mdr16 = buffer;
    m->mdr16Size = 6;
    ASSERT_EQ(m.Open(f), 0);
    ASSERT_EQ(MDB_load_mdr16(m.get()), 0);
    // Seven bytes hold three whole records of two, so six bytes are copied. The zeros at the end
    // show that the spare byte 7 stayed out.
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 0, 0}));
  }
  {
    // A buffer smaller than the section is never written past.
    mdbtest::OpenMdr_t m;
    std::uint8_t small[4] = {};
    m->mdr16 = small;
    m->mdr16Size = 4;
    ASSERT_EQ(m.Open(f), 0);
    // The section needs 6 bytes and the buffer offers 4, so the load is refused, not shortened.
    EXPECT_EQ(MDB_load_mdr16(m.get()), 1);
  }
  {
    mdbtest::OpenMdr_t m;
    ASSERT_EQ(m.Open(MdrFields_t{}), 0);
    EXPECT_EQ(MDB_load_mdr16(m.get()), 0);  // empty: nothing to read, no buffer needed
  }
}

}  // namespace
