// Map files on a unit: the record file beside an image, an image's identity
// and the checksum companion dropped for a newer image.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "DiskImageBytes.h"
#include "FileSizeLimit.h"
#include "FolderFiles.h"
#include "MapFiles.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using namespace setup;

namespace {

// A file that cannot be opened gives an empty string here, not an error, so a missing record shows
// up as a failed comparison.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole of an existing file; the temporary stream closes at the end of the statement,
// so the bytes can be read back at once.
void Write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Builds a text field as the record holds it: the "%" that ends the field is added first, so it is
// scrambled along with the text.
std::string Scrambled(const std::string& text) {
  std::string s = text + "%";
  for (char& c : s) c = static_cast<char>(static_cast<std::uint8_t>(c) ^ kRecordScramble);
  return s;
}

// An image of one partition labelled `label`, version major.minor.
void WriteImage(const fs::path& p, const std::string& label, std::uint8_t major, std::uint8_t minor,
                std::uint8_t firstCharacterByte = 0x41) {
  using namespace fixture::image;
  Header h;
  // 4 sectors by 16 heads by 32 cylinders make 2048, the size the partition below is given.
  h.spt = 4;
  h.heads = 16;
  h.cylinders = 32;
  // 0x41 >> 2 is 16 and gives "0"; 0x45 >> 2 is 17 and gives "1".
  h.partNumber[8] = firstCharacterByte;  // the top six bits hold the first character
  PartitionContent content{{0, 0, 2048, label}, 12, {File{"ROADS", "IMG", Bytes(600, 0x3C), 0}}};
  Bytes image = BuildImage(h, {content});
  // The file ends after 16 sectors, 8192 bytes, far short of the 2048 sectors its geometry states.
  image.resize((12 + 2 + 2) * 512);
  // Set after the build, over whatever it put there. Major 3 and minor 5 read back as 3 * 100 + 5
  // = 305.
  image[8] = major;
  image[9] = minor;
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                            static_cast<std::streamsize>(image.size()));
}

TEST(MapFiles, RecordPathsAndTheRecordFile) {
  // The extension matches in either case and needs its dot; a name without it has no record path,
  // which comes back empty.
  for (const auto& [image, record] : std::vector<std::pair<std::string, std::string>>{
           {"map.img", "map.REC"}, {"/u/MAP.IMG", "/u/MAP.REC"}, {"map", ""}, {"a.bc", ""}, {"/u/mapimg", ""}})
    EXPECT_EQ(MapImageRecordPath(image), record) << image;

  tst::TempDir_t dir;
  const std::string image = dir.Path("map.img").string();
  // 0x87 scrambles to a blank: it must still come back.
  const std::string label = "Harbor \x87 Topo";
  ASSERT_TRUE(WriteMapImageRecord(image, "010-54321-07", label, 305));
  // The length is given because the literal would otherwise end at its first zero byte.
  std::string expected("\x01\x00\x00\x00", 4);
  // At most 29 characters of the image's path are kept; a shorter path goes in whole.
  expected += Scrambled(image.substr(0, 29)) + Scrambled("010-54321-07") + Scrambled(label);
  // 305 is 0x131, stored in four bytes with the lowest first: 31 01 00 00.
  expected += std::string("\x31\x01\x00\x00", 4);
  EXPECT_EQ(Read(dir.Path("map.REC")), expected);

  std::string part, readLabel;
  std::int32_t version = 0;
  ASSERT_TRUE(ReadMapImageRecord(image, part, readLabel, version));
  EXPECT_EQ(part, "010-54321-07");
  EXPECT_EQ(readLabel, label);
  EXPECT_EQ(version, 305);

  // Cut anywhere, the record reads as nothing.
  for (std::size_t cut : {std::size_t{2}, expected.size() / 2, expected.size() - 1}) {
    // The cuts fall inside the leading number, inside the scrambled text and just before the
    // version's last byte.
    Write(dir.Path("map.REC"), expected.substr(0, cut));
    EXPECT_FALSE(ReadMapImageRecord(image, part, readLabel, version)) << cut;
  }
  // The result tells whether there was a record to delete, so the second call fails.
  EXPECT_TRUE(DeleteMapImageRecord(image));
  EXPECT_FALSE(DeleteMapImageRecord(image));
  EXPECT_FALSE(ReadMapImageRecord(image, part, readLabel, version));

  EXPECT_FALSE(WriteMapImageRecord(dir.Path("noext").string(), "P", "L", 1));
  EXPECT_FALSE(WriteMapImageRecord(image, "P", "50% off", 1));  // "%" would end the field early
  EXPECT_FALSE(fs::exists(dir.Path("map.REC")));
  EXPECT_FALSE(WriteMapImageRecord(dir.Path("gone/map.img").string(), "P", "L", 1));
}

// A record that cannot be written whole (a full card, here a limit of the
// file's size) is refused and leaves the older record as it was, or none,
// and nothing beside it: it stands in for an image that cannot be read.
// (It was opened emptied and left cut short.)
TEST(MapFiles, ARecordThatCannotBeWrittenWholeLeavesTheOlderOneOrNone) {
  tst::TempDir_t dir;
  fs::create_directories(dir.Path("card"));
  const std::string image = dir.Path("card/map.img").string();
  const std::string label(150, 'L');
  ASSERT_TRUE(WriteMapImageRecord(image, "010-54321-07", label, 305));
  const auto size = static_cast<rlim_t>(fs::file_size(dir.Path("card/map.REC")));
  // The tail makes the older record differ from a fresh one and longer than every limit tried, so
  // it has to be written before the limit applies.
  const std::string older = Read(dir.Path("card/map.REC")) + std::string(64, 'o');
  using Files_t = std::map<std::string, std::string>;
  for (const bool olderThere : {true, false}) {
    for (const rlim_t limit : {rlim_t{1}, size / 2, size - 1}) {
      SCOPED_TRACE(std::to_string(limit) + (olderThere ? " over an older record" : ""));
      // Each round starts without a record; otherwise the rounds with none would find the one left
      // by the round before.
      fs::remove(dir.Path("card/map.REC"));
      if (olderThere) dir.Write("card/map.REC", older);
      {
        const tst::FileSizeLimit_t full(limit);
        EXPECT_FALSE(WriteMapImageRecord(image, "010-54321-07", label, 306));
      }
      // The whole folder is compared, so a leftover partial file fails the test too.
      const Files_t want = olderThere ? Files_t{{"map.REC", tst::Held(older)}} : Files_t{};
      EXPECT_EQ(tst::FolderFiles(dir.Path("card")), want);
    }
  }
  dir.Write("card/map.REC", older);
  ASSERT_TRUE(WriteMapImageRecord(image, "010-54321-07", label, 306));
  std::string part, readLabel;
  std::int32_t version = 0;
  ASSERT_TRUE(ReadMapImageRecord(image, part, readLabel, version));
  EXPECT_EQ(version, 306);
  EXPECT_EQ(tst::FolderFiles(dir.Path("card")).size(), 1u);
}

TEST(MapFiles, IdentityFromTheImageOrItsRecord) {
  tst::TempDir_t dir;
  const std::string image = dir.Path("map.img").string();
  WriteImage(image, "Kestrel Bay", 3, 5);
  std::string part, label;
  std::int32_t version = 0;
  // The outputs come in another order than in GetMapImageInfo, which takes the part number before
  // the label; both are strings, so swapping them there would still compile.
  ASSERT_TRUE(ReadMapImageInfo(image, label, version, part));
  EXPECT_EQ(label, "Kestrel Bay");
  EXPECT_EQ(version, 305);
  EXPECT_EQ(part, "000-00000-00");
  WriteImage(image, "Kestrel Bay", 3, 6);
  ASSERT_TRUE(GetMapImageInfo(image, part, label, version));
  EXPECT_EQ(version, 306);
  ASSERT_TRUE(fs::exists(dir.Path("map.REC")));  // refreshed from the image

  // With the image unreadable and the version zeroed below, 306 can only come from the record.
  Write(image, "not an image");
  EXPECT_FALSE(ReadMapImageInfo(image, label, version, part));
  version = 0;
  ASSERT_TRUE(GetMapImageInfo(image, part, label, version));
  EXPECT_EQ(version, 306);
  EXPECT_EQ(label, "Kestrel Bay");
  // With neither a readable image nor a record, there is no identity to give.
  fs::remove(dir.Path("map.REC"));
  EXPECT_FALSE(GetMapImageInfo(image, part, label, version));
}

TEST(MapFiles, NewerImageOfTheSameFamilyDropsTheChecksum) {
  struct Case_t {
    std::uint8_t newMinor;
    std::uint8_t newFirstCharacterByte;  // 0x45: "100-...", another family
    bool result;
  };
  // Against the unit's 305 these are 306, 305 and 304, then 306 with another part number: only a
  // higher version in the same family counts.
  for (const Case_t& c : {Case_t{6, 0x41, true}, Case_t{5, 0x41, false}, Case_t{4, 0x41, false},
                          Case_t{6, 0x45, false}}) {
    // A fresh folder for each case, since an accepted update deletes the checksum.
    tst::TempDir_t dir;
    fs::create_directories(dir.Path("Unit/Maps"));
    const fs::path unit = dir.Path("Unit/Maps/MAP.IMG");
    WriteImage(unit, "Unit map", 3, 5);
    // The lower-case name beside "MAP.IMG" checks that the companion is found whatever its case.
    Write(dir.Path("Unit/Maps/map.sum"), "sum");
    // The labels differ on purpose: the family does not depend on them.
    WriteImage(dir.Path("new.img"), "New map", 3, c.newMinor, c.newFirstCharacterByte);
    EXPECT_EQ(CheckMapImageUpdate(dir.Path("new.img").string(), unit.string()), c.result) << int(c.newMinor);
    EXPECT_EQ(fs::exists(dir.Path("Unit/Maps/map.sum")), !c.result);
    EXPECT_TRUE(fs::exists(unit));
  }
}

}  // namespace
