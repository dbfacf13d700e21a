// Map directories of families over hand-built MDR and sort files in folders.
#include "MPL_Exception.h"
#include "MPL_Locale.h"
#include "MPL_MapDirectory.h"
#include "MPL_MapsDatabaseImage.h"
#include "MdrFix.h"
#include "SrtFix.h"
#include "TDB_Exception.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Each test writes hand-built MDR and SRT bytes into a temporary folder and checks what a
// MapDirectory_t makes of them. The first tests construct directories straight from a folder
// database, while the last goes through GetMapDirectory, which keeps opened directories beyond the
// call. Family ids used there must therefore not be given other folders later in the same run.
std::string Text(const mapfix::Bytes_t& b) { return std::string(b.begin(), b.end()); }

// Section 16: three 2-byte records.
mapfix::MdrFields_t Mdr(std::uint16_t sort1 = 0, std::uint16_t sort2 = 0) {
  mapfix::MdrFields_t f;
  f.sort1 = sort1;
  f.sort2 = sort2;
  f.sections[16].recordSize = 2;
  f.sections[16].data = {1, 2, 3, 4, 5, 6};
  return f;
}

// Both entries carry code page 1250 and differ in sortId, so the code page a test sees does not
// depend on which entry is chosen.
std::string Srt() {
  mapfix::SrtFields_t srt;
  srt.first.resize(2);
  srt.first[0].codePage = 1250;
  srt.first[0].sortId = 3;
  srt.first[1].codePage = 1250;
  srt.first[1].sortId = 9;
  return Text(mapfix::BuildSrt(srt));
}

// A folder database that lists its sort files in reverse, as a directory
// in no particular order may.
class ReversedSortList_t : public mpl::MapsDatabaseBundle_t {
 public:
  using MapsDatabaseBundle_t::MapsDatabaseBundle_t;
  // Must return this type: a copy made by the base Clone would be a plain bundle and lose the
  // reversed order.
  MapsDatabaseImpl_t* Clone() const override { return new ReversedSortList_t(*this); }
  std::vector<std::wstring>& GetSrtFiles(std::vector<std::wstring>& names) override {
    MapsDatabaseBundle_t::GetSrtFiles(names);
    std::reverse(names.begin(), names.end());
    return names;
  }
};

TEST(MapDirectory, OpensTheIndexWithItsSortFileAndSection16) {
  const tst::TempDir_t dir;
  dir.Write("idx/ORDER.MDR", Text(mapfix::BuildMdr(Mdr(1250, 0x8004))));
  dir.Write("idx/ORDER.SRT", Srt());
  // By name, ORDER.SRT lies between two files that are no sort files, so taking simply the first
  // or last one listed fails in either direction.
  dir.Write("idx/AAA.SRT", "not this one");
  dir.Write("idx/ZZZ.SRT", "nor this one");
  mpl::MapDirectory_t directory(9, mpl::MapsDatabase_t(ReversedSortList_t(dir.WPath("idx"))), L"ORDER");
  EXPECT_TRUE(directory.IsOpen());
  EXPECT_TRUE(directory.sort.file);
  EXPECT_STREQ(directory.secondName, "ORDER");
  EXPECT_EQ(directory.sort.codePage, 1250);
  EXPECT_EQ(directory.GetLanguage()->GetId(), mpl::LanguageOfCodePage(1250));
  // The size counts bytes, not records: three records of 2 bytes give 6, and index 5 is the last
  // byte.
  ASSERT_EQ(directory.mdr16Size, 6u);
  EXPECT_EQ(directory.mdr16[5], 6);
  EXPECT_EQ(directory.location.value, 9);

  directory.Reset();
  EXPECT_FALSE(directory.IsOpen());
  EXPECT_FALSE(directory.sort.file);
  EXPECT_EQ(directory.mdr16, nullptr);
}

TEST(MapDirectory, WithoutASortFileCodePageZeroBecomes1252) {
  const tst::TempDir_t dir;
  dir.Write("idx/FAM.MDR", Text(mapfix::BuildMdr(Mdr())));
  // A valid sort file under another base name. Were it picked up, the code page would be 1250
  // instead of 1252.
  dir.Write("idx/OTHER.SRT", Srt());
  mpl::MapDirectory_t directory(9, mpl::MapsDatabase_t(mpl::MapsDatabaseBundle_t(dir.WPath("idx"))), L"FAM");
  EXPECT_FALSE(directory.sort.file);
  EXPECT_EQ(directory.secondName[0], '\0');
  EXPECT_EQ(directory.sort.codePage, 1252);
  EXPECT_EQ(directory.GetLanguage()->GetId(), mpl::LanguageOfCodePage(1252));

  dir.Write("idx/BAD.MDR", "DAVIZA XXX");
  EXPECT_THROW(mpl::MapDirectory_t(9, mpl::MapsDatabase_t(mpl::MapsDatabaseBundle_t(dir.WPath("idx"))), L"BAD"),
               mpl::MdbException_t);
}

TEST(MapDirectory, CodePageLanguages) {
  struct Case {
    std::uint32_t codePage;
    std::uint16_t language;
  } cases[] = {{932, 1041}, {936, 2052}, {949, 1042}, {950, 1028}, {1251, 1049},
               {1253, 1032}, {1254, 1055}, {0, 1024}, {65001, 1024}};
  // The last two rows, 0 and 65001, check the fallback to 1024. The streamed code page tells which
  // row failed.
  for (const Case& c : cases) EXPECT_EQ(mpl::LanguageOfCodePage(c.codePage), c.language) << c.codePage;
}

TEST(MapDirectory, OneDirectoryPerFamilyForTheRun) {
  const tst::TempDir_t dir;
  tdb::Families_t families;
  families.emplace(21, tdb::Family_t(21, L"Bare", 1));
  // x.idx is never written, so opening family 22 below depends on its folder alone.
  families.emplace(22, tdb::Family_t(22, L"Indexed", 1, dir.WPath("idx22"), dir.WPath("x.idx")));

  mpl::MapDirectory_t& none = mpl::GetMapDirectory(0, tdb::Families_t());
  EXPECT_FALSE(none.IsOpen());
  EXPECT_EQ(&mpl::GetMapDirectory(0, tdb::Families_t()), &none);
  EXPECT_FALSE(mpl::GetMapDirectory(21, families).IsOpen());
  EXPECT_THROW(mpl::GetMapDirectory(23, families), tdb::Exception_t);

  // The folder has no index yet: reported, and not remembered.
  dir.Write("idx22/readme.txt", "x");
  try {
    mpl::GetMapDirectory(22, families);
    FAIL();
  } catch (const mpl::MapException_t& e) {
    EXPECT_EQ(e.GetMessage(), L"No map directory files found.\nFamily: 22\nMdr file name: " + dir.WPath("idx22") + L"\n");
  }
  dir.Write("idx22/00000022.MDR", Text(mapfix::BuildMdr(Mdr())));
  mpl::MapDirectory_t& opened = mpl::GetMapDirectory(22, families);
  EXPECT_TRUE(opened.IsOpen());
  EXPECT_STREQ(opened.name, "00000022");
  // The empty table proves that the opened directory is remembered: an unknown family throws, as
  // 23 did above.
  EXPECT_EQ(&mpl::GetMapDirectory(22, tdb::Families_t()), &opened);
  // The family is the upper 16 bits of the map id: 0x00160005 >> 16 is 0x16, which is 22.
  EXPECT_EQ(&mpl::GetMapDirectoryOfMap(0x00160005), &opened);
}

}  // namespace
