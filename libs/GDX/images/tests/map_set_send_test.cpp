// Map sets sent by the transfers with the real image builder over the map
// kit: the image each simulated unit ends up with is read back through the
// disk layer and the map reader, and the builder's refusals reach the user
// through the transfer without harming what the unit held.
#include "MapSetKit.h"

#include "AFX_MessageBox.h"
#include "AFX_Resources.h"
#include "DSK_Directory.h"
#include "DSK_File.h"
#include "DSK_FileBuffer.h"
#include "DSK_Partition.h"
#include "GDB_Database.h"
#include "GDX_DavizaDeviceFile.h"
#include "GDX_DavizaMassStorage.h"
#include "GDX_DeviceSettings.h"
#include "GDX_GpsXferDialog.h"
#include "GDX_UsbGps.h"
#include "GDX_WindowsMobile.h"
#include "PPD_Rapi.h"
#include "QuietDialogs.h"
#include "rapi.h"
#include "GDX_GpsXferThread.h"
#include "GDX_Capabilities.h"
#include "GDX_PalmXferDialog.h"
#include "GDX_PalmXferThread.h"
#include "GDX_PhoneDevice.h"
#include "GDX_RemovableMedia.h"
#include "MPL_FileMedia.h"
#include "TUI_ProgressDlgIntf.h"
#include "MPL_Map.h"
#include "MPL_OpenMapsDatabase.h"
#include "OkPresser.h"
#include "OpenFileName.h"
#include "PHN_PhoneApi.h"
#include "PHN_SimulatedLibrary.h"
#include "ScriptedMessageBox.h"
#include "SimPalm.h"
#include "SimUnit.h"
#include "SimUsbUnit.h"
#include "TempDir.h"
#include "THR_Event.h"
#include "ui.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace mapkit;

// The kit, able to run out of memory at its n-th product look-up.
class Sources_t : public Kit_t {
 public:
  const tdb::Product_t& GetProduct(std::uint32_t key) override {
    if (++lookups == failAt) throw std::bad_alloc();
    return Kit_t::GetProduct(key);
  }
  int lookups = 0;
  int failAt = -1;
};

// The two maps of the kit's product, in a volume of their own.
std::shared_ptr<gdb::Database_t> TwoMaps() {
  auto set = std::make_shared<gdb::Database_t>(L"WPT", 10);
  set->SetVolume(gdb::Volume_t{L"Trip West", false});
  set->InsertMap(gdb::Map_t(5, L"Crane Hill", kKey, L"Harrow Topo"));
  set->InsertMap(gdb::Map_t(6, L"Stone Ridge", kKey, L"Harrow Topo"));
  return set;
}

// The map list of that set, as the image must hold it.
std::string WantedMapList() {
  return Records({
      Rec_t{'L', {}}.U32(kKey).U32(5).Str("Harrow Topo").Str("Crane Hill").Str("").U32(0x1001).U32(0),
      Rec_t{'L', {}}.U32(kKey).U32(6).Str("Harrow Topo").Str("Stone Ridge").Str("").U32(0x1002).U32(0),
      Rec_t{'P', {}}.U32(kKey).U16(7).U32(0),
      Rec_t{'V', {}}.Str("Trip West").U8(0),
      Rec_t{'F', {}}.U32(kKey).Str("Harrowfield"),
  });
}

// Reads an image a unit received: its maps' files as the product holds
// them (elevation and routing data included, as every transfer asks), the
// family's files and the map list; the reader finds both maps in it.
// Returns the map list.
std::string ExpectMapSet(const fs::path& image, Kit_t& kit) {
  const thr::Event_t cancel(true, false);
  std::map<std::wstring, std::string> files;
  {
    const dsk::MediaPtr_t media(new mpl::FileMedia_t(image.wstring(), true, std::wstring(), cancel));
    const dsk::DiskPtr_t disk(new dsk::Disk_t(media, 64));
    EXPECT_EQ(disk->GetPartitionCount(), 1u);
    EXPECT_EQ(disk->GetPartition(0)->GetLabel(), L"Trip West");
    dsk::Directory_t& root = disk->GetPartition(0)->GetRootDirectory();
    std::vector<std::wstring> names;
    for (auto it = root.Begin(); it != root.End(); ++it) names.push_back((*it).GetEntry().GetName());
    for (const std::wstring& name : names) {
      if (name.empty()) continue;  // the root's own entry
      dsk::File_t file(name, root, dsk::File_t::eRead, disk);
      dsk::CopyHostFileOut(file, kit.dir.WPath("back.bin"));
      files[name] = tst::ReadFile(kit.dir.Path("back.bin"));
    }
  }
  std::map<std::wstring, std::string> want;
  for (const char* ext : {"TRE", "RGN", "LBL", "NOD", "DEM"})
    want[L"00000010." + fs::path(ext).wstring()] =
        tst::ReadFile(kit.dir.Path(std::string("p1/00000005/00000010.") + ext));
  for (const char* ext : {"TRE", "RGN", "LBL"})
    want[L"00000020." + fs::path(ext).wstring()] =
        tst::ReadFile(kit.dir.Path(std::string("p1/00000006/00000020.") + ext));
  want[L"FAM.TYP"] = "type file";
  want[L"KIRNAVEL.MPS"] = WantedMapList();
  // The trimmed family files are the builder's own; that they are there is
  // what counts here.
  for (const wchar_t* name : {L"00000123.MDR", L"00000123.SRT", L"00000123.TRF"}) {
    EXPECT_FALSE(files[name].empty()) << fs::path(name);
    want[name] = files[name];
  }
  std::vector<std::wstring> names, wantedNames;
  for (const auto& [name, bytes] : files) names.push_back(name);
  for (const auto& [name, bytes] : want) wantedNames.push_back(name);
  EXPECT_EQ(names, wantedNames);
  for (const auto& [name, bytes] : want) EXPECT_TRUE(files[name] == bytes) << fs::path(name);
  mpl::MapsDatabase_t db =
      mpl::OpenImageDatabase(image.wstring(), std::wstring(), glo::AutoPtr_t<dsk::MediaPrompterIntf_t>(), cancel);
  EXPECT_EQ(mpl::Map_t(kKey, db, L"00000010", L"").GetId(), 0x1001u);
  EXPECT_EQ(mpl::Map_t(kKey, db, L"00000020", L"").GetId(), 0x1002u);
  return files[L"KIRNAVEL.MPS"];
}

// The names in a folder, temporary siblings included.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class MapSetSend : public testing::Test {
 protected:
  void SetUp() override {
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
    gdx::SetMapImageBuilder(gdx::CreateMapImageFor);
    gdx::SetMapImageSizer(gdx::ComputeMapImageSizeFor);
  }
  void TearDown() override {
    gdx::DeviceSettings_t::Instance().GetTurnOff().Set(true);
    gdx::SetMapImageBuilder(nullptr);
    gdx::SetMapImageSizer(nullptr);
  }

  Sources_t kit;
  tst::ScriptedMessageBox_t boxes;
};

// ---- removable media ----

// A card whose free space the test sets; a write into a file whose name
// holds failIn takes failAfter bytes, then fails with failErrno.
class Card_t : public gdx::RemovableDrive_t {
 public:
  using RemovableDrive_t::RemovableDrive_t;
  std::uint64_t GetFreeSpace() override { return free; }
  void Flush() override {}
  long Write(int fd, const void* bytes, std::size_t count) override {
    if (failErrno != 0 && tst::NameOfOpenFile(fd).find(failIn) != std::string::npos) {
      if (written >= failAfter) {
        errno = failErrno;
        return -1;
      }
      count = std::min(count, failAfter - written);
      written += count;
    }
    return static_cast<long>(::write(fd, bytes, count));
  }
  std::uint64_t free = 100000000;
  std::string failIn;
  std::size_t failAfter = 0, written = 0;
  int failErrno = 0;
};

TEST_F(MapSetSend, RemovableMediaGetsTheImageOrKeepsTheOldOne) {
  const std::string old = "the card's old map set";
  struct Case_t {
    const char* name;
    std::function<void(Card_t&)> setup;
    std::wstring box;  // how the one message starts; none when sent
  };
  // The product look-ups of a whole send; the last comes while the image
  // is filled.
  int lookups = 0;
  const std::vector<Case_t> cases = {
      {"sent", [](Card_t&) {}, L""},
      {"card pulled mid-write",
       [](Card_t& card) {
         card.failIn = "kvexsupp";
         card.failAfter = 4096;
         card.failErrno = ENOENT;
       },
       L"There was a problem communicating with the data card."},
      // The old image counts as room, so 100 bytes more are still too few.
      {"card full", [](Card_t& card) { card.free = 100; }, L"The map set is approximately "},
      {"PC disk full", [this](Card_t&) { kit.freeBytes = 100; }, L"There is not enough free disk space on /"},
      {"4 GB",
       [this](Card_t&) {
         kit.AddProduct(kKey, L"Harrow Topo", L"Harrowfield", "p1/",
                        {{5, {{"00000010.TRE", 0xC0000000u}}}, {6, {{"00000020.TRE", 0x60000000u}}}});
       },
       L"The map set is larger than 4 GB.  Zirareroz only supports sending map sets less than 4 GB in size."},
      {"out of memory", [&](Card_t&) { kit.failAt = lookups; },
       L"There is not enough memory available on your PC. Please try selecting fewer maps"},
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const tst::TempDir_t folder;
    folder.Write("daviza/kvexsupp.img", old);
    const auto card = std::make_shared<Card_t>(folder.Path().wstring() + L"/");
    gdx::RemovableMedia_t unit(card, L"Velmora Card (F:)");
    const std::map<std::uint32_t, tdb::Product_t> products = kit.products;
    kit.freeBytes = 1ull << 40;
    kit.lookups = 0;
    kit.failAt = -1;
    c.setup(*card);
    const std::set<std::string> tempBefore = TempFolderEntries();
    const std::size_t before = boxes.Shown().size();
    const gdxtest::OkPresser_t presser;
    if (c.box.empty()) {
      unit.SendWithDialog(*TwoMaps(), {0});
      ExpectMapSet(folder.Path("daviza/kvexsupp.img"), kit);
      lookups = kit.lookups;
      ASSERT_GT(lookups, 0);
    } else {
      EXPECT_THROW(unit.SendWithDialog(*TwoMaps(), {0}), gdx::IncompleteTransfer_t);
      ASSERT_EQ(boxes.Shown().size(), before + 1);
      EXPECT_EQ(boxes.Shown().back().text.substr(0, c.box.size()), c.box);
      EXPECT_EQ(boxes.Shown().back().type & 0xF0u, 0x30u);
      EXPECT_EQ(tst::ReadFile(folder.Path("daviza/kvexsupp.img")), old);
    }
    EXPECT_EQ(boxes.Shown().size(), before + (c.box.empty() ? 0 : 1));
    // No temporary is left, on the card or on the PC.
    EXPECT_EQ(Names(folder.Path("daviza")), std::vector<std::string>{"kvexsupp.img"});
    EXPECT_EQ(TempFolderEntries(), tempBefore);
    kit.products = products;
  }
}

// ---- file-level units: a mass-storage drive and a phone ----

const char kMapsOnly[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Device xmlns="http://www.daviza.com/xmlschemas/DavizaDevice/v2">
  <Model><PartNumber>TRV-00512-00</PartNumber><SoftwareVersion>310</SoftwareVersion>
    <Description>Tervane Hike</Description></Model>
  <Id>4242</Id>
  <DisplayName>Tervane Hike 2</DisplayName>
  <MassStorageMode>
    <DataType><Name>SupplementalMaps</Name>
      <File><Specification><Identifier>IMG</Identifier></Specification>
        <Location><Path>/Daviza/</Path><BaseName>kvexsupp</BaseName><FileExtension>img</FileExtension></Location>
        <TransferDirection>InputOutput</TransferDirection></File>
    </DataType>
    <UpdateFile><PartNumber>TRV-00512-00</PartNumber><Version><Major>3</Major><Minor>10</Minor></Version></UpdateFile>
  </MassStorageMode>
</Device>
)";

// Both units read the maps back out of the image's map list.
void ExpectMapsBack(const gdb::Database_t& back) {
  std::vector<std::wstring> names;
  for (const gdb::Map_t& map : back.GetMaps()) names.push_back(map.GetName());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Crane Hill", L"Stone Ridge"}));
}

TEST_F(MapSetSend, MassStorageDriveGetsTheImageAndReadsItsListBack) {
  const tst::TempDir_t drive;
  drive.Write("Daviza/DavizaDevice.xml", kMapsOnly);
  gdx::DavizaMassStorage_t unit(drive.Path().wstring(), L"fallback", drive.WPath("Daviza/DavizaDevice.xml"),
                                gdx::DavizaDeviceFileFactory_t());
  const gdxtest::OkPresser_t presser;
  unit.SendWithDialog(*TwoMaps(), {0});
  EXPECT_TRUE(boxes.Shown().empty());
  ExpectMapSet(drive.Path("Daviza/kvexsupp.img"), kit);
  ExpectMapsBack(unit.ReceiveWithDialog({0}));
}

TEST_F(MapSetSend, PhoneGetsTheImageWithItsMapListBesideIt) {
  const tst::TempDir_t phones;
  phones.Write("N7.name", "Mira Tel 7\n");
  phones.Write("N7/Daviza/DavizaDevice.xml", kMapsOnly);
  phn::SimulatedLibrary_t library(phones.Path().wstring());
  phn::PhoneApi_t api(library);
  api.GetPhones();
  gdx::PhoneDevice_t unit(L"N7", api);
  const gdxtest::OkPresser_t presser;
  unit.SendWithDialog(*TwoMaps(), {0});
  EXPECT_TRUE(boxes.Shown().empty());
  const std::string list = ExpectMapSet(phones.Path("N7/Daviza/kvexsupp.img"), kit);
  EXPECT_EQ(tst::ReadFile(phones.Path("N7/Daviza/KIRNAVEL.MPS")), list);
  ExpectMapsBack(unit.ReceiveWithDialog({0}));

  // A phone that cannot tell its free space gives the builder no capacity
  // to hold the set against, rather than an endless one.
  std::vector<bool> capacityGiven;
  gdx::SetMapImageBuilder([&capacityGiven](const gdx::MapImageRequest_t& request) {
    capacityGiven.push_back(request.capacity.IsSet());
    gdx::CreateMapImageFor(request);
  });
  library.FailNext("GetMemoryValues", 0x80000009u);
  unit.SendWithDialog(*TwoMaps(), {0});
  EXPECT_TRUE(boxes.Shown().empty());
  EXPECT_EQ(capacityGiven, std::vector<bool>{false});
  EXPECT_EQ(tst::ReadFile(phones.Path("N7/Daviza/KIRNAVEL.MPS")), list);
}

// A Windows Mobile handheld that keeps its map set on its storage card.
TEST_F(MapSetSend, WindowsMobileHandheldGetsTheImageInItsChosenLocation) {
  const tst::TempDir_t folder;
  const auto hh = std::make_shared<rapi::SimulatedHandheld_t>(folder.Path() / "Kelo 5");
  rapi::SetHandheldForTesting(hh);
  {
    const ppd::ConnectionPtr_t connection;
    fs::create_directories(folder.Path("Kelo 5/SD Card"));
    folder.Write("Kelo 5/Daviza/Zel.exe", "");
    folder.Write("Kelo 5/Daviza/DavizaDevice.XML", R"(<?xml version="1.0" encoding="UTF-8"?>
<Device xmlns="http://www.daviza.com/xmlschemas/DavizaDevice/v2">
  <Model><PartNumber>KEL-00500-01</PartNumber><SoftwareVersion>310</SoftwareVersion>
    <Description>Kelo 5</Description></Model>
  <Id>4242</Id>
  <MassStorageMode>
    <DataType><Name>SupplementalMaps</Name>
      <File><Specification><Identifier>IMG</Identifier></Specification>
        <Location><Path>/SD Card/Daviza/</Path><BaseName>kvexsupp</BaseName><FileExtension>img</FileExtension></Location>
        <TransferDirection>InputOutput</TransferDirection></File>
    </DataType>
    <UpdateFile><PartNumber>KEL-00500-01</PartNumber><Version><Major>3</Major><Minor>10</Minor></Version></UpdateFile>
  </MassStorageMode>
</Device>
)");
    hh->SetFreeSpace(L"/SD Card", 50000000);
    gdx::DeviceSettings_t::Instance().GetWindowsMobileLocation().Set(L"SD Card");
    gdx::WindowsMobileDevice_t unit(L"/Daviza/DavizaDevice.XML", gdx::DavizaDeviceFileFactory_t());
    ui::Dialog_t host(9401);
    ASSERT_TRUE(host.Create({}));
    ASSERT_NE(unit.CreateSettingsWindow({0}, host), nullptr);
    unit.UpdateSettingsWindow(gdx::DataKindSet_t{gdx::KindMapSet}, host);
    {
      const gdxtest::OkPresser_t presser;
      unit.SendWithDialog(*TwoMaps(), gdx::DataKindSet_t{gdx::KindMapSet});
      EXPECT_TRUE(boxes.Shown().empty());
      ExpectMapSet(folder.Path("Kelo 5/SD Card/Daviza/kvexsupp.img"), kit);
      ExpectMapsBack(unit.ReceiveWithDialog(gdx::DataKindSet_t{gdx::KindMapSet}));
    }
    gdx::DeviceSettings_t::Instance().GetWindowsMobileLocation().Set(L"");
  }
  rapi::SetHandheldForTesting(nullptr);
}

// ---- a handheld organiser's card, and a GPS unit on USB ----

class PalmDialog_t : public gdx::PalmXferDialog_t {
 public:
  using gdx::PalmXferDialog_t::PalmXferDialog_t;
  void Finished() override {
    gdx::PalmXferDialog_t::Finished();
    finished = true;
  }
  // Cancel was disabled while the set was handed over: OK works once it is back.
  void EnableCancel() override {
    gdx::PalmXferDialog_t::EnableCancel();
    if (finished) GetWindow().PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDCANCEL, 0), 0);
  }
  bool finished = false;
};

TEST_F(MapSetSend, PalmCardVolumeQueuesTheImage) {
  tst::SimPalm_t palm;
  palm.AddUser(7, "Bob");
  palm.SetVolumes("Bob", "5\tsdig\tCard A\n");
  const std::wstring image = kit.dir.WPath("tmp-image");
  kit.dir.Write("tmp-image", "x");
  PalmDialog_t dialog(image, TwoMaps(), gdx::DataKindSet_t{0}, L"Bob", L"Card A");
  EXPECT_EQ(dialog.DoModal(), ui::IDOK);
  EXPECT_TRUE(boxes.Shown().empty());
  ExpectMapSet(palm.CardQueue("Bob", 5) / "KVEXSUPP.IMG", kit);
}

class UsbDialog_t : public gdx::UsbGpsXferDialog_t {
 public:
  using gdx::UsbGpsXferDialog_t::UsbGpsXferDialog_t;
  void Finished() override {
    gdx::UsbGpsXferDialog_t::Finished();
    GetWindow().PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDCANCEL, 0), 0);
  }
};

TEST_F(MapSetSend, GpsUnitOnUsbGetsTheImageInItsMapRegion) {
  gdx::DeviceSettings_t::Instance().GetTurnOff().Set(false);
  tst::SimFixture_t f;
  f.description = "Kestrelbrook Trail 3";
  // The unit lists the map builder's protocol 914, so elevation data goes in.
  f.protocols = {{'A', 10}, {'A', 900}, {'A', 914}};
  f.records = {{3, {}}, {4, {}}, {6, {}}, {7, {}}, {121, {}}};
  // Region 46, room for 2 maps in 4 MiB, ready.
  f.regionInfo = {46, 0, 2, 0, 0, 0, 0x40, 0, 0};
  tst::SimCore_t core(f);
  tst::SimUsbUnit_t usb(core);
  UsbDialog_t dialog(0, kit.dir.WPath("image.img"), TwoMaps(), {0}, usb.GetPath());
  EXPECT_EQ(dialog.DoModal(), ui::IDOK);
  EXPECT_TRUE(boxes.Shown().empty());
  const std::vector<std::uint8_t> region = core.Region(46);
  kit.dir.Write("region.img", std::string(region.begin(), region.end()));
  ExpectMapSet(kit.dir.Path("region.img"), kit);
}

using gdxtest::Recorder_t;

// The unit's own send (no dialog of its own) builds the image and writes it
// into the map region, or tells why not and writes nothing.
TEST_F(MapSetSend, GpsUnitLevelSendWritesTheImageIntoTheRegionItFits) {
  struct Case_t {
    const char* name;
    std::uint8_t maxMaps;
    std::uint32_t size;  // of the region
    std::wstring box;    // how the one message starts; none when sent
  };
  const Case_t cases[] = {
      {"sent", 2, 4u << 20, L""},
      {"too many maps", 1, 4u << 20, L"The map set contains 1 too many items to fit in the GPS."},
      {"region too small", 2, 4096, L"The map set is approximately "},
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.name);
    tst::SimFixture_t f;
    f.protocols = {{'L', 1}, {'A', 10}, {'A', 900}, {'A', 914}};
    f.regionInfo = {46, 0, c.maxMaps, 0};
    for (int i = 0; i < 4; ++i) f.regionInfo.push_back(static_cast<std::uint8_t>(c.size >> (8 * i)));
    f.regionInfo.push_back(0);  // ready
    tst::SimCore_t core(f);
    tst::SimUsbUnit_t usb(core);
    gdx::UsbGps_t unit(usb.GetPath(), gdx::CapabilitiesFinderList_t::Instance());
    Recorder_t recorder;
    const std::set<std::string> tempBefore = TempFolderEntries();
    if (c.box.empty()) {
      unit.Send(*TwoMaps(), {0}, recorder, recorder, thr::Event_t(true, false));
      EXPECT_TRUE(recorder.texts.empty());
      const std::vector<std::uint8_t> region = core.Region(46);
      kit.dir.Write("region.img", std::string(region.begin(), region.end()));
      ExpectMapSet(kit.dir.Path("region.img"), kit);
    } else {
      EXPECT_THROW(unit.Send(*TwoMaps(), {0}, recorder, recorder, thr::Event_t(true, false)), glo::ExitThread_t);
      ASSERT_EQ(recorder.texts.size(), 1u);
      EXPECT_EQ(recorder.texts[0].substr(0, c.box.size()), c.box);
      EXPECT_TRUE(core.Region(46).empty());
    }
    EXPECT_EQ(TempFolderEntries(), tempBefore);
  }
}

}  // namespace
