// The description file on made-up drives and the plain tag search.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "UnitFiles.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using namespace setup;

namespace {

TEST(SetupTags, FindTagText) {
  const std::wstring text =
      L"<Device><Id attr=\"1\">7</Id><Name>Kestrel</Name><Id> 3810551 </Id><Name>late</Name></Device>";
  const struct {
    const wchar_t* tag;
    const wchar_t* value;
    int position;
  } cases[] = {
      {L"Name", L"Kestrel", 33},
      {L"<Name>", L"Kestrel", 33},
      {L"Name>", L"", 0},              // closed by "N/ame>", which is nowhere
      {L"Id", L" 3810551 ", 51},       // the tag with an attribute is passed over
      {L"<Id attr=\"1\">", L"", 0},  // its closing tag would be "</Id attr=...>"
      {L"Missing", L"", 0},
  };
  for (const auto& c : cases) {
    std::wstring value = L"stale";
    EXPECT_EQ(FindTagText(text, c.tag, value), c.position) << c.tag;
    EXPECT_EQ(value, c.value) << c.tag;
  }
  std::wstring value;
  EXPECT_EQ(FindTagText(L"<A><A>x</A></A>", L"A", value), 3);
  EXPECT_EQ(value, L"<A>x");
  EXPECT_EQ(FindTagText(L"<A>never closed", L"A", value), 0);
}

TEST(SetupTags, FindTagTextAfter) {
  const std::wstring text =
      L"<!-- PreProgrammedMaps --><DataType><Name>BaseMaps</Name><BaseName>base</BaseName></DataType>"
      L"<DataType><Name>PreProgrammedMaps</Name><BaseName>gmap</BaseName><FileExtension>IMG</FileExtension>"
      L"</DataType>";
  const struct {
    const wchar_t* anchor;
    const wchar_t* tag;
    bool found;
    const wchar_t* value;
  } cases[] = {
      {L"PreProgrammedMaps", L"BaseName", true, L"base"},  // the comment anchors first
      {L"<Name>PreProgrammedMaps</Name>", L"FileExtension", true, L"IMG"},
      {L"BaseMaps", L"BaseName", true, L"base"},
      {L"Name", L"", true, L"BaseMaps"},
      {L"Unknown", L"BaseName", false, L""},
      {L"IMG", L"BaseName", false, L""},  // nothing after it
      {L"FileExtension", L"", true, L"IMG"},
  };
  for (const auto& c : cases) {
    std::wstring value = L"stale";
    EXPECT_EQ(FindTagTextAfter(text, c.anchor, c.tag, value), c.found) << c.anchor;
    EXPECT_EQ(value, c.value) << c.anchor;
  }
  std::wstring value;
  EXPECT_FALSE(FindTagTextAfter(L"xA", L"A", L"B", value));  // the start lies past the end
}

TEST(SetupTags, UpdateFiles) {
  const std::wstring text =
      L"<UpdateFile><PartNumber>010-90001-00</PartNumber><FileName>kestrel.rgn</FileName></UpdateFile>"
      L"<UpdateFile><PartNumber>010-90002-00</PartNumber><FileName>None</FileName></UpdateFile>"
      L"<UpdateFile><PartNumber>010-90003-00</PartNumber><FileName>Tern.RGN</FileName></UpdateFile>";
  std::wstring out = L"stale";
  EXPECT_TRUE(FindUpdatePartNumber(text, L"tern.rgn", out));
  EXPECT_EQ(out, L"010-90003-00");
  EXPECT_TRUE(FindUpdatePartNumber(text, L"KESTREL.RGN", out));
  EXPECT_EQ(out, L"010-90001-00");
  for (const wchar_t* name : {L"", L"None", L"xNonex", L"heron.rgn"}) {
    EXPECT_FALSE(FindUpdatePartNumber(text, name, out)) << name;
    EXPECT_EQ(out, L"");
  }
  EXPECT_TRUE(FindUpdateFileName(L"010-90003-00", text, out));
  EXPECT_EQ(out, L"Tern.RGN");
  EXPECT_FALSE(FindUpdateFileName(L"None-1", text, out));
  EXPECT_FALSE(FindUpdateFileName(L"010-90009-00", text, out));

  std::vector<std::wstring> wide{L"Kestr\u00e9l", L""};
  std::vector<std::string> narrow{"old"};
  ToNarrowStrings(wide, narrow);
  EXPECT_TRUE(wide.empty());
  EXPECT_EQ(narrow, (std::vector<std::string>{"Kestr\xc3\xa9l", ""}));
  std::vector<std::wstring> back{L"old"};
  ToWideStrings(narrow, back);
  EXPECT_TRUE(narrow.empty());
  EXPECT_EQ(back, (std::vector<std::wstring>{L"Kestr\u00e9l", L""}));
}

// Two removable drives (E and F in mount order), a fixed disk and a disc.
class UnitDrives : public ::testing::Test {
 protected:
  tst::TempDir_t dir;
  std::vector<vol::Mount_t> mounts;
  DriveSource_t source;
  std::string fixed, e, f, disc;

  void SetUp() override {
    const std::string base = fs::canonical(dir.Path()).string();
    fixed = base + "/fixed", e = base + "/e", f = base + "/f", disc = base + "/disc";
    for (const std::string& d : {fixed, e, f, disc}) fs::create_directories(d);
    mounts = {{fixed, "/dev/sda2", "ext4", 8, 2},
              {e, "/dev/sdb1", "vfat", 8, 17},
              {f, "/dev/sdc1", "vfat", 8, 33},
              {disc, "/dev/sr0", "iso9660", 11, 0}};
    const fs::path sys = dir.Path("sys");
    for (const char* d : {"devices/ata/sda/sda2", "devices/usb/sdb/sdb1", "devices/usb/sdc/sdc1", "dev/block"})
      fs::create_directories(sys / d);
    dir.Write("sys/devices/ata/sda/removable", "0\n");
    dir.Write("sys/devices/usb/sdb/removable", "1\n");
    dir.Write("sys/devices/usb/sdc/removable", "1\n");
    fs::create_directory_symlink(sys / "devices/ata/sda/sda2", sys / "dev/block/8:2");
    fs::create_directory_symlink(sys / "devices/usb/sdb/sdb1", sys / "dev/block/8:17");
    fs::create_directory_symlink(sys / "devices/usb/sdc/sdc1", sys / "dev/block/8:33");
    source.mounts = [this] { return mounts; };
    source.sysRoot = sys.string();
    source.labelFolder = dir.Path("labels").string();
  }
  void Put(const std::string& root, const std::string& name, const std::string& text) {
    fs::create_directories(fs::path(root + "/" + name).parent_path());
    std::ofstream(root + "/" + name, std::ios::binary) << text;
  }
};

TEST_F(UnitDrives, DescriptionFileOnRemovableDrivesOnly) {
  const CDriveInfo drives(source);
  Put(fixed, "Daviza/DavizaDevice.xml", "<Id>1</Id>");
  Put(disc, "Daviza/DavizaDevice.xml", "<Id>1</Id>");
  std::string folder, path, root;
  EXPECT_FALSE(HasMassStorageDescription(drives));
  EXPECT_FALSE(GetMassStorageDescriptionPath(path, drives));
  EXPECT_EQ(path, "");
  EXPECT_EQ(CountDescriptionFileDrives(drives), 0);
  std::uint32_t id = 5;
  EXPECT_FALSE(GetMassStorageUnitId(id, drives));

  Put(f, "Daviza/DavizaDevice.xml", "<Device><Id> 3810551 </Id></Device>");
  Put(e, "Daviza/DavizaDevice.xml",
      "<Device><Id>\t-2</Id><DataType><Name>Maps</Name></DataType><DataType><Name>Voice</Name></DataType>"
      "<DataType><Name>asr</Name></DataType></Device>");
  EXPECT_TRUE(FindMassStorageDeviceFolder(folder, drives));
  EXPECT_EQ(folder, e + "/Daviza/");
  EXPECT_EQ(CountDescriptionFileDrives(drives), 2);
  EXPECT_TRUE(GetMassStorageDriveRoot(root, drives));
  EXPECT_EQ(root, e + "/");
  EXPECT_TRUE(GetMassStorageDescriptionPath(path, drives));
  EXPECT_EQ(path, e + "/Daviza/DavizaDevice.xml");
  EXPECT_TRUE(GetMassStorageUnitId(id, drives));
  EXPECT_EQ(id, 0xFFFFFFFEu);  // the low 32 bits of -2
  EXPECT_TRUE(HasAsrDataType(drives));

  fs::remove_all(e + "/Daviza");
  EXPECT_TRUE(GetMassStorageUnitId(id, drives));
  EXPECT_EQ(id, 3810551u);
  EXPECT_FALSE(HasAsrDataType(drives));
  Put(f, "Daviza/DavizaDevice.xml", "<Id>Kestrel</Id><DataType><Name>ASRX</Name></DataType>");
  EXPECT_TRUE(GetMassStorageUnitId(id, drives));
  EXPECT_EQ(id, 0u);
  EXPECT_FALSE(HasAsrDataType(drives));
  Put(f, "Daviza/DavizaDevice.xml", "<Device/>");
  EXPECT_FALSE(GetMassStorageUnitId(id, drives));
}

TEST_F(UnitDrives, PreprogrammedImageFolder) {
  const CDriveInfo drives(source);
  std::string folder = "none";
  Put(fixed, ".System/kvexprom.img", "x");
  EXPECT_FALSE(FindPreprogrammedImageFolder(folder, drives));
  Put(e, "System/kvexprom.img", "x");
  EXPECT_TRUE(FindPreprogrammedImageFolder(folder, drives));
  EXPECT_EQ(folder, e + "/System/");
  Put(f, "System/kvexprom.img", "x");  // a later drive replaces it
  EXPECT_TRUE(FindPreprogrammedImageFolder(folder, drives));
  EXPECT_EQ(folder, f + "/System/");
  Put(e, ".System/kvexprom.img", "x");  // wins at once
  EXPECT_TRUE(FindPreprogrammedImageFolder(folder, drives));
  EXPECT_EQ(folder, e + "/.System/");
}

TEST_F(UnitDrives, PcEditionFile) {
  const char* savedHome = std::getenv("HOME");
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  const std::string home = savedHome ? savedHome : "", config = savedConfig ? savedConfig : "";
  const std::string appData = dir.Path("appdata").string();
  ::setenv("XDG_CONFIG_HOME", appData.c_str(), 1);
  const std::string file = appData + "/DAVIZA/Devices/Daviza Desknav/DavizaDevice.xml";
  std::string path = "stale";
  std::uint32_t id = 9;
  EXPECT_FALSE(HasPcEditionDescription());
  EXPECT_FALSE(GetPcEditionDescriptionPath(path));
  EXPECT_EQ(path, "");
  const struct {
    const char* text;
    bool ok;
    std::uint32_t id;
  } cases[] = {{"<Id> 77 </Id>", true, 77},        {"<Id>4294967295</Id>", false, 0},
               {"<Id>99999999999</Id>", false, 0}, {"<Id>Kestrel</Id>", true, 0},
               {"<Id>4294967294</Id>", true, 4294967294u}};
  for (const auto& c : cases) {
    Put(appData, "DAVIZA/Devices/Daviza Desknav/DavizaDevice.xml", c.text);
    EXPECT_EQ(GetPcEditionUnitId(id), c.ok) << c.text;
    EXPECT_EQ(id, c.id) << c.text;
  }
  EXPECT_TRUE(GetPcEditionDescriptionPath(path));
  EXPECT_EQ(path, file);

  // Without any application-data folder the current folder's file is not read.
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  const fs::path before = fs::current_path();
  fs::current_path(dir.Path());
  Put(dir.Path().string(), "DavizaDevice.xml", "<Id>5</Id>");
  EXPECT_FALSE(GetPcEditionUnitId(id));
  EXPECT_FALSE(HasPcEditionDescription());
  fs::current_path(before);
  if (savedHome) ::setenv("HOME", home.c_str(), 1);
  if (savedConfig) ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
