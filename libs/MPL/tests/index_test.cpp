// The family map index read from hand-written "Midx" files.
#include "MPL_MapIndex.h"
#include "TDB_Exception.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Bytes = std::string;

// The tests write small index files byte by byte, low byte first, register them as families and
// read them back through GetMapIndex. That function hands out one shared index whose contents
// change with the family asked for, and it keeps them while the same family is asked again. Tests
// that reuse an id therefore ask for family 0 in between, which empties the index and forces a new
// read.
void Put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}

// Header, then `count` entries (map id 100+i, key 0x50000+i, leaf i) of
// entrySize bytes each (filler 0xEE past the first 12), then tail bytes.
Bytes Midx(std::uint32_t declared, std::uint32_t count, std::uint32_t entrySize = 12, std::size_t tail = 0,
           const char* magic = "Midx") {
  Bytes b(magic, 4);
  // The length is given because the second byte is zero, where a plain C string would end. The
  // header comes to 4 + 2 + 4 + 4 = 14 bytes.
  b += std::string("\x01\x00", 2);
  Put32(b, entrySize);
  Put32(b, declared);
  for (std::uint32_t i = 0; i < count; ++i) {
    Put32(b, 100 + i);
    Put32(b, 0x50000 + i);
    Put32(b, i);
    // The test guards an unsigned subtraction: for entrySize 8, 8 - 12 would wrap to a huge filler
    // length.
    b.append(entrySize > 12 ? entrySize - 12 : 0, '\xEE');
  }
  b.append(tail, '\x07');
  return b;
}

struct Families_t {
  tst::TempDir_t dir;
  tdb::Families_t table;
  // A null idx registers the family with a path to a file that is not there. An id already in the
  // table keeps its first entry, so use a new id or rewrite the file through dir.
  void Add(std::uint16_t id, const Bytes* idx) {
    const std::string name = "f" + std::to_string(id) + ".idx";
    if (idx) dir.Write(name, *idx);
    table.emplace(id, tdb::Family_t(id, L"Family " + std::to_wstring(id), 1, dir.WPath("m"), dir.WPath(name)));
  }
};

TEST(MapIndex, EntriesRunToTheEndOfTheFileStepByTheEntrySize) {
  struct Case {
    const char* what;
    Bytes file;
    std::size_t entries;
  } cases[] = {
      {"count says 5, file holds 7", Midx(5, 7), 7},
      {"6 trailing bytes dropped", Midx(7, 7, 12, 6), 7},
      {"count larger than the file", Midx(0xFFFFFFFF, 2), 2},
      {"16-byte entries", Midx(3, 3, 16), 3},
      {"16-byte entries, short last", Midx(3, 3, 16, 12), 4},
      {"no entries", Midx(0, 0), 0},
  };
  // A new id for each case, or the index held from the case before would be returned.
  std::uint16_t id = 10;
  for (const Case& c : cases) {
    Families_t f;
    f.Add(id, &c.file);
    const mpl::MapIndex_t& index = mpl::GetMapIndex(id, f.table);
    ASSERT_EQ(index.GetEntries().size(), c.entries) << c.what;
    EXPECT_EQ(index.HasEntries(), c.entries != 0) << c.what;
    if (c.entries >= 3) {
      // The third entry shows the step: in 16-byte entries, a step of 12 would land on filler. A
      // short last entry counts once its first 12 bytes are there, so 3 * 16 + 12 bytes give 4
      // entries.
      const auto& e = index.GetEntries()[2];
      EXPECT_EQ(e.mapId, 102u) << c.what;
      EXPECT_EQ(e.productKey, 0x50002u) << c.what;
      EXPECT_EQ(e.leaf, 2u) << c.what;
    }
    ++id;
  }
}

TEST(MapIndex, BadHeadersStopAtAnAssertion) {
  // In turn: entries too small for their three 4-byte fields, a magic in the wrong case, and a
  // file that ends inside the magic.
  for (const Bytes& file : {Midx(1, 1, 8), Midx(1, 1, 12, 0, "MIDX"), Bytes("Mid")}) {
    Families_t f;
    f.Add(40, &file);
    EXPECT_THROW(mpl::GetMapIndex(40, f.table), glo::Assert_t);
    mpl::GetMapIndex(0, f.table);
  }
}

TEST(MapIndex, LookupsByMapIdAndByProductLeaf) {
  Families_t f;
  const Bytes file = Midx(4, 4);
  f.Add(50, &file);
  const mpl::MapIndex_t& index = mpl::GetMapIndex(50, f.table);
  EXPECT_EQ(index.LowerBound(102)->leaf, 2u);
  EXPECT_EQ(index.LowerBound(0)->mapId, 100u);
  EXPECT_EQ(index.LowerBound(200), index.GetEntries().end());
  EXPECT_EQ(index.Find(index.GetEntries().begin(), 0x50003, 3)->mapId, 103u);
  // Find only looks forward from the given position: key 0x50001 belongs to map 101, which lies
  // before the start at 102.
  EXPECT_EQ(index.Find(index.LowerBound(102), 0x50001, 1), index.GetEntries().end());
}

TEST(MapIndex, OneFamilyIsHeldAndAFailedReadIsTriedAgain) {
  Families_t f;
  Bytes file = Midx(2, 2);
  f.Add(5, &file);
  const mpl::MapIndex_t& first = mpl::GetMapIndex(5, f.table);
  EXPECT_EQ(first.GetEntries().size(), 2u);
  f.dir.Write("f5.idx", Midx(3, 3));
  EXPECT_EQ(mpl::GetMapIndex(5, f.table).GetEntries().size(), 2u);  // held, not read again
  EXPECT_FALSE(mpl::GetMapIndex(0, f.table).HasEntries());
  // The address stays the same, so a reference taken earlier shows whatever was read last.
  EXPECT_EQ(&mpl::GetMapIndex(5, f.table), &first);
  EXPECT_EQ(first.GetEntries().size(), 3u);  // read again after family 0

  try {
    mpl::GetMapIndex(99, f.table);
    FAIL();
  } catch (const tdb::Exception_t& e) {
    EXPECT_EQ(e.GetMessage(), L"Looking for Family ID: 99");
  }
  f.dir.Write("f5.idx", Midx(1, 1));
  // The failed lookup of family 99 also let go of family 5, so the rewritten file with its single
  // entry is read.
  EXPECT_EQ(mpl::GetMapIndex(5, f.table).GetEntries().size(), 1u);

  // A missing file fails every time until it is there, never an empty index.
  f.Add(6, nullptr);
  // The second attempt matters: had the first left family 6 marked as held, it would return an
  // index instead of throwing.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      mpl::GetMapIndex(6, f.table);
      FAIL();
    } catch (const tdb::BadProductInstallation_t& e) {
      EXPECT_EQ(e.GetMessage(), L"Couldn't open index file: " + f.dir.WPath("f6.idx") + L"\n");
      EXPECT_EQ(e.GetProduct(), L"Family 6");
    }
  }
  f.dir.Write("f6.idx", Midx(2, 2));
  EXPECT_EQ(mpl::GetMapIndex(6, f.table).GetEntries().size(), 2u);

  // A family without an index file has an empty one.
  f.table.emplace(7, tdb::Family_t(7, L"Bare", 1));
  EXPECT_FALSE(mpl::GetMapIndex(7, f.table).HasEntries());
}

TEST(MapIndex, DamagedFilesNeverReadOutsideTheFile) {
  // The fixed seed gives the same damage on each run, so a failing round can be repeated.
  std::mt19937 random(47);
  const Bytes good = Midx(4, 4, 16, 5);
  for (int round = 0; round < 300; ++round) {
    Bytes file = good;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i) file[random() % file.size()] = static_cast<char>(random());
    // Every third round also cuts the file to a random length, from 0 to one byte less than
    // before.
    if (round % 3 == 0) file.resize(random() % file.size());
    Families_t f;
    f.Add(60, &file);
    try {
      const mpl::MapIndex_t& index = mpl::GetMapIndex(60, f.table);
      // An entry takes at least 12 bytes, so more entries than this would have come from beyond
      // the end of the file.
      EXPECT_LE(index.GetEntries().size(), file.size() / 12);
    } catch (const glo::Assert_t&) {
    }
    mpl::GetMapIndex(0, f.table);
  }
}

}  // namespace
