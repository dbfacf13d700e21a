// Phones on the folder-backed phone library: the file-level transfer with
// its paths, copies, busy and failed targets, progress phases, cancel and
// the map list beside the image; the phone unit, its worker-level user-data
// transfers and its finder.
#include "OkPresser.h"
#include "ADM_MemoryFile.h"
#include "AFX_MessageBox.h"
#include "AFX_Resources.h"
#include "DiskImageBytes.h"
#include "FakeClock.h"
#include "FIL_File.h"
#include "GDB_Database.h"
#include "GDB_Route.h"
#include "GDB_Track.h"
#include "GDB_Waypoint.h"
#include "GDX_DavizaDeviceFile.h"
#include "GDX_DeviceDialog.h"
#include "GDX_DeviceFinder.h"
#include "GDX_DevicePicker.h"
#include "GDX_DeviceProxy.h"
#include "GDX_DriveFinders.h"
#include "GDX_Exception.h"
#include "GDX_PhoneDevice.h"
#include "GDX_PhoneTransfer.h"
#include "GDX_PocketPD.h"
#include "GEO_Position.h"
#include "GPD_Document.h"
#include "IOU_FindDevices.h"
#include "MachineStoreWrites.h"
#include "PHN_PhoneApi.h"
#include "PHN_SimulatedLibrary.h"
#include "PtyUnit.h"
#include "QuietDialogs.h"
#include "SimCardProgrammer.h"
#include "SimPalm.h"
#include "SimUnit.h"
#include "SimUsbUnit.h"
#include "SPO_SerialSettings.h"
#include "TempDir.h"
#include "THR_Event.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "ui.h"
#include "UserDataFixture.h"
#include "vol.h"
#include "WIN_File.h"
#include "WIN_MakerKeys.h"
#include "WIN_Path.h"
#include "WIN_RegKey.h"
#include "WIN_ResString.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Answers only the map-set question of a description file.
class MapFilesOnly_t : public gdx::DavizaDeviceFileIntf_t {
 public:
  // What GetFilesForTypes hands back. A test fills it with several paths, or empties it to stand
  // for a device without a map set.
  std::vector<std::wstring> mapFiles;
  glo::Optional_t<std::wstring> GetApplicationPath() const override { return {}; }
  const std::set<int>& GetCapabilities(const gdx::AcceptedIdentifiers_t&) override { return m_none; }
  std::uint16_t GetSoftwareVersionOf(const std::wstring&) const override { return 0; }
  glo::Optional_t<std::wstring> GetDisplayName() const override { return {}; }
  std::wstring GetUpdateFilePath(const std::wstring&, const std::wstring&, const std::wstring&) const override {
    return {};
  }
  std::vector<std::wstring> GetFilesForTypes(const std::wstring& dataType, const std::vector<std::wstring>&,
                                             const std::wstring& folder, const std::wstring& baseName,
                                             int) const override {
    // The three values are joined into one string, so a mismatch shows them together. Identifiers
    // and direction are not checked.
    EXPECT_EQ(dataType + L"|" + folder + L"|" + baseName, L"SupplementalMaps|Daviza|Temp");
    return mapFiles;
  }
  std::vector<std::wstring> GetFiles(const std::wstring&, const std::wstring&, const std::wstring&,
                                     const std::wstring&, int) const override {
    return {};
  }
  glo::Optional_t<std::wstring> FindUpdateFileText(const std::wstring&, const std::wstring&) const override {
    return {};
  }
  std::wstring GetDescription() const override { return {}; }
  std::uint16_t GetSoftwareVersion() const override { return 0; }
  std::wstring GetPartNumber() const override { return {}; }
  ioa::ProductInventory_t GetProductInventory() const override { return {}; }
  std::uint32_t GetUnitId() const override { return 0; }
  std::vector<std::wstring> GetDataTypeFiles(const std::wstring&, int) const override { return {}; }
  const xml::Document_t* GetDocument() const override { return nullptr; }

 private:
  // GetCapabilities returns a reference, so the empty set has to live as long as the object.
  std::set<int> m_none;
};

// Builds a disk image with one partition holding one file, listName with the extension MPS. Only
// the name varies between the cases, so whether PutMapList sends anything depends on the name
// comparison alone.
std::string MapSetImage(const std::string& listName) {
  fixture::image::Header h;
  // The geometry and the partition belong together: 3 times 2 times 4 gives 24, the number of
  // blocks set for the partition. Change them together.
  h.spt = 3;
  h.heads = 2;
  h.cylinders = 4;
  fixture::image::PartitionContent c;
  c.partition.label = "MAPS";
  c.partition.blocks = 24;
  c.rootBlocks = 16;
  // The content is 700 bytes of 0x3C, which is the '<' that MapListLiesBesideTheImage expects 700
  // times in the file on the phone.
  c.files.push_back({listName, "MPS", fixture::image::Bytes(700, 0x3C)});
  const auto bytes = fixture::image::BuildImage(h, {c});
  return std::string(bytes.begin(), bytes.end());
}

class PhoneTransfer : public ::testing::Test {
 protected:
  // The folder N7 becomes the phone with that id, and N7.name beside it holds the phone's name.
  // The description file is a bare element, as these tests never parse it.
  PhoneTransfer() : library(phones.Path().wstring()) {
    phones.Write("N7/Daviza/DavizaDevice.xml", "<Device/>");
    phones.Write("N7.name", "Mira Tel 7\n");
    // Lengths such as the 17 and 23 bytes used below are no multiples of 5, so a copy that
    // mishandles a short last block would show in the content or the position.
    library.SetBlockSize(5);
  }

  // The order of these members matters: the library is built on the phones folder, the api on the
  // library and the transfer on the api. Destruction runs the other way, so nothing outlives what
  // it refers to.
  tst::TempDir_t phones;
  tst::TempDir_t pc;
  phn::SimulatedLibrary_t library;
  phn::PhoneApi_t api{library};
  gdx::PhoneTransfer_t transfer{L"N7", api};
  // The second argument is the starting state: false here, so nothing is cancelled. Tests that
  // want a cancel create an event with true.
  thr::Event_t idle{true, false};
};

TEST_F(PhoneTransfer, NamesAndPaths) {
  // Until GetPhones has listed the phones, the name in N7.name is not known and a default comes
  // back. The transfer asks the api each time, so the same object gives the new name afterwards.
  EXPECT_EQ(transfer.GetName(), L"Daviza Roamer");
  api.GetPhones();
  EXPECT_EQ(transfer.GetName(), L"Mira Tel 7");
  EXPECT_EQ(transfer.GetFullPath(L"/Daviza/GPX/user.gpx"), L"\\\\E:/Daviza/GPX/user.gpx");

  MapFilesOnly_t deviceFile;
  deviceFile.mapFiles = {L"/Daviza/maps.img", L"/Daviza/second.img"};
  // Two files are offered and the first wins. The identifier and direction passed here play no
  // part, since the stub ignores them.
  EXPECT_EQ(transfer.GetMapSetPath(deviceFile, {L"IMG"}, 0), L"\\\\E:/Daviza/maps.img");
  deviceFile.mapFiles.clear();
  // An empty answer must stop at the assertion in GetMapSetPath before front() is reached.
  EXPECT_THROW(transfer.GetMapSetPath(deviceFile, {L"IMG"}, 0), glo::Assert_t);
}

TEST_F(PhoneTransfer, SendsFilesIntoNewFolders) {
  const std::wstring target = transfer.GetFullPath(L"/Daviza/GPX/user.gpx");
  // The GPX folder does not exist yet either. That counts as a plain no, not as trouble with the
  // phone.
  EXPECT_FALSE(transfer.Exists(target, idle, true));
  // The path of the file is passed, not that of its folder. Were a folder made of the whole path,
  // the send below could not write a file there.
  transfer.CreateFolder(target);
  const auto local = pc.Write("send.gpx", "<gpx>points</gpx>");
  win::File_t open(local.wstring(), win::GENERIC_READ, win::OPEN_EXISTING);
  // The total equals the length of the text: 5 for the opening tag, 6 for the word and 6 for the
  // closing tag make 17, so the position must end exactly at the total.
  thr::Progress_t progress(17);
  transfer.PutOpenFile(open, target, progress, idle);
  EXPECT_EQ(tst::ReadFile(phones.Path("N7/Daviza/GPX/user.gpx")), "<gpx>points</gpx>");
  EXPECT_EQ(progress.GetPosition(), 17u);
  EXPECT_TRUE(transfer.Exists(target, idle, false));

  const auto other = pc.Write("other.gpx", "second");
  fil::File_t file(other.wstring(), fil::File_t::eRead);
  // The new content has 6 bytes against 17 before. Remains of the old text would show if the
  // target were overwritten in place and not replaced.
  transfer.PutFile(file, target, progress, idle);
  EXPECT_EQ(tst::ReadFile(phones.Path("N7/Daviza/GPX/user.gpx")), "second");
  // A source without a file of its own is written out first.
  adm::MemoryFile_t memory({'m', 'e', 'm'});
  // Moves the source away from its start. The whole "mem" must still arrive, which holds only
  // because PutFile rewinds before it copies.
  memory.Seek(2);
  transfer.PutFile(memory, target, progress, idle);
  EXPECT_EQ(tst::ReadFile(phones.Path("N7/Daviza/GPX/user.gpx")), "mem");

  // The phone's free bytes, without the file about to be replaced.
  library.SetFreeSpace(5000);
  // The target holds 3 bytes at this point and they are not added: the answer stays 5000. Adding
  // the replaced file is the business of GetMapCapacity, tested further down.
  EXPECT_EQ(*transfer.GetFreeSpace(target), 5000u);
  library.FailNext("GetMemoryValues", 0x80000009u);
  // The failed query comes back as an unset value and does not throw.
  EXPECT_FALSE(transfer.GetFreeSpace(target).IsSet());
}

TEST_F(PhoneTransfer, FailedSendsAreTroubleCommunicating) {
  const std::wstring target = transfer.GetFullPath(L"/Daviza/user.gpx");
  phones.Write("N7/Daviza/user.gpx", "old");
  const auto local = pc.Write("send.gpx", "new user data");
  win::File_t open(local.wstring(), win::GENERIC_READ, win::OPEN_EXISTING);
  thr::Progress_t progress(13);

  // Marks only this path as busy, so the steps that follow can use free.gpx to provoke other
  // failures.
  library.SetBusy(target);
  try {
    transfer.PutOpenFile(open, target, progress, idle);
    // Reached only when no exception came. The try block is written out, not left to EXPECT_THROW,
    // because the detail text is checked too.
    ADD_FAILURE() << "busy target sent";
  } catch (const gdx::MSTORTroubleCommunicating_t& e) {
    // This is the text Put chooses for a busy file, with the name of the program on the phone
    // filled in.
    EXPECT_EQ(e.GetDetail(), L"Please exit Daviza Roamer on your phone or device and try again.");
  }
  library.FailNext("CopyFile", 0x80000009u);
  try {
    transfer.PutOpenFile(open, transfer.GetFullPath(L"/Daviza/free.gpx"), progress, idle);
    ADD_FAILURE() << "failed copy reported as sent";
  } catch (const gdx::MSTORTroubleCommunicating_t& e) {
    // The library has no message for this error code, so the detail stays empty. Whoever shows it
    // has to cope with an empty text.
    EXPECT_TRUE(e.GetDetail().empty());
  }
  // A folder that cannot be made stops the send.
  library.FailNext("CreateFolder", 0x80000009u);
  EXPECT_THROW(transfer.CreateFolder(transfer.GetFullPath(L"/New/user.gpx")), gdx::MSTORTroubleCommunicating_t);
  // For an id the library does not know, Exists throws. A false would be read as a phone that
  // merely lacks the file.
  EXPECT_THROW(gdx::PhoneTransfer_t(L"Gone", api).Exists(target, idle, false), gdx::MSTORTroubleCommunicating_t);

  // Signalled from the start, so the copy meets the cancel at once. The library's ExitThread_t
  // must arrive here as Terminate_t.
  const thr::Event_t cancel(true, true);
  EXPECT_THROW(transfer.PutOpenFile(open, transfer.GetFullPath(L"/Daviza/free.gpx"), progress, cancel),
               glo::Terminate_t);
  // After every failure above the old file is whole, no partial file is left under the free name,
  // and the library has no file system still open.
  EXPECT_EQ(tst::ReadFile(phones.Path("N7/Daviza/user.gpx")), "old");
  EXPECT_FALSE(fs::exists(phones.Path("N7/Daviza/free.gpx")));
  EXPECT_EQ(library.OpenFileSystems(), 0);
}

TEST_F(PhoneTransfer, ReceivesInTheirPhases) {
  phones.Write("N7/Daviza/user.gpx", std::string(23, 'g'));
  phones.Write("N7/Daviza/empty.gpx", "");
  gdx::MSTORProgress_t fileLevel(1, gdx::eMSTORPhaseStart);
  // The file-level progress type selects the user data phase, while the link-level one further
  // down selects the data phase. Both run through the same template.
  transfer.GetDataFile(transfer.GetFullPath(L"/Daviza/user.gpx"), pc.WPath("user.gpx"), fileLevel, idle);
  EXPECT_EQ(fileLevel.GetPhase(), gdx::eMSTORPhaseUserData);
  // The total is the size plus 2, here 23 + 2 = 25. The copy advances by the bytes alone, so the
  // position stops at 23.
  EXPECT_EQ(fileLevel.GetTotal(), 25u);
  EXPECT_EQ(fileLevel.GetPosition(), 23u);
  EXPECT_EQ(tst::ReadFile(pc.Path("user.gpx")), std::string(23, 'g'));

  ioa::Progress_t link(1, ioa::ePhaseStart);
  // An empty file is still a file: it must not be taken for a missing one, and its total is 0 + 2
  // = 2.
  transfer.GetFile(transfer.GetFullPath(L"/Daviza/empty.gpx"), pc.WPath("empty.gpx"), link, idle);
  EXPECT_EQ(link.GetPhase(), ioa::ePhaseData);
  EXPECT_EQ(link.GetTotal(), 2u);

  ioa::Progress_t missing(1, ioa::ePhaseStart);
  EXPECT_THROW(transfer.GetFile(transfer.GetFullPath(L"/Daviza/none.gpx"), pc.WPath("x"), missing, idle),
               gdx::MSTORFileNotFound_t);
  // The size query fails before SetPhase is called, so the progress must still be in the phase it
  // was created with.
  EXPECT_EQ(missing.GetPhase(), ioa::ePhaseStart);
  library.FailNext("CopyFile", 0x80000009u);
  EXPECT_THROW(transfer.GetFile(transfer.GetFullPath(L"/Daviza/user.gpx"), pc.WPath("x"), missing, idle),
               gdx::MSTORTroubleCommunicating_t);
  const thr::Event_t cancel(true, true);
  EXPECT_THROW(transfer.GetFile(transfer.GetFullPath(L"/Daviza/user.gpx"), pc.WPath("x"), missing, cancel),
               glo::Terminate_t);
  // Covers the three attempts above: a missing source, a failed copy and a cancel must not leave a
  // local file behind.
  EXPECT_FALSE(fs::exists(pc.Path("x")));
}

TEST_F(PhoneTransfer, MapListLiesBesideTheImage) {
  // Receiving: the list file beside the image on the phone, not inside it.
  phones.Write("N7/Maps/maps.img", MapSetImage("KIRNAVEL"));
  // The image on the phone does contain a list, yet the answer is file not found, because
  // receiving looks only at the folder.
  EXPECT_THROW(transfer.GetImageMapList(transfer.GetFullPath(L"/Maps/maps.img"), pc.WPath("list.mps"), idle),
               gdx::MSTORFileNotFound_t);
  phones.Write("N7/Maps/KIRNAVEL.MPS", "beside");
  transfer.GetImageMapList(transfer.GetFullPath(L"/Maps/maps.img"), pc.WPath("list.mps"), idle);
  EXPECT_EQ(tst::ReadFile(pc.Path("list.mps")), "beside");

  // Sending: the list out of the PC image goes beside the image on the phone.
  struct Case_t {
    // Names the case in the trace of a failed check.
    const char* name;
    std::string image;
    // Whether the library is told that the target is in use before the send.
    bool busy;
    // Whether the list must be on the phone afterwards. PutMapList reports nothing when it gives
    // up, so the file is the only evidence.
    bool sent;
  } cases[] = {
      {"with list", MapSetImage("KIRNAVEL"), false, true},
      {"other name", MapSetImage("KIRNAVE2"), false, false},
      {"damaged", std::string(4096, '\x11'), false, false},
      {"busy target", MapSetImage("KIRNAVEL"), true, false},
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case with an empty folder. The list sent by the first case would otherwise make
    // the later ones look sent.
    fs::remove_all(phones.Path("N7/Out"));
    fs::create_directories(phones.Path("N7/Out"));
    // Written with backslashes, because PutMapList normalizes the image path before it adds the
    // list's name.
    if (c.busy) library.SetBusy(L"\\\\E:\\Out\\KIRNAVEL.MPS");
    const auto local = pc.Write("maps.img", c.image);
    win::File_t image(local.wstring(), win::GENERIC_READ, win::OPEN_EXISTING);
    thr::Progress_t progress(1);
    // No case may throw, not even the damaged image or the busy target: the list is an extra and
    // must not turn a sent map set into a failure.
    EXPECT_NO_THROW(transfer.PutImageMapList(image, transfer.GetFullPath(L"/Out/maps.img"), progress, idle));
    EXPECT_EQ(tst::ReadFile(phones.Path("N7/Out/KIRNAVEL.MPS")), c.sent ? std::string(700, '\x3C') : "");
    // The content check alone cannot tell a missing file from an empty one, as both compare equal
    // to "". This one makes sure no empty list was left.
    EXPECT_EQ(fs::exists(phones.Path("N7/Out/KIRNAVEL.MPS")), c.sent);
  }
}

// ---------------------------------------------------------------------------
// The phone unit.

const char kGpx11[] = "http://www.topografix.com/GPX/1/1";

// A version 2 description file: user data as one file both ways (no
// "GPSData" at all for an empty identifier), the supplemental map set.
std::string PhoneDeviceFile(const std::string& displayName = "Trail Pal", const std::string& gpsIdentifier = kGpx11,
                            const std::string& extension = "gpx") {
  const std::string display = displayName.empty() ? "" : "<DisplayName>" + displayName + "</DisplayName>";
  // For an empty identifier the whole GPSData element is left out, not just its text.
  // ChoosesTheUserDataFormat uses this to get the message about a missing identifier.
  const std::string gps = gpsIdentifier.empty() ? "" : R"(
    <DataType><Name>GPSData</Name>
      <File><Specification><Identifier>)" + gpsIdentifier + R"(</Identifier></Specification>
        <Location><Path>/Daviza/GPX/</Path><BaseName>Current</BaseName><FileExtension>)" + extension +
                                                           R"(</FileExtension></Location>
        <TransferDirection>InputOutput</TransferDirection></File>
    </DataType>)";
  // The locations given here decide the paths used in the tests: /Daviza/GPX/, Current and gpx
  // make /Daviza/GPX/Current.gpx, and the map set becomes /Daviza/kvexsupp.img. Change them
  // together.
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<Device xmlns="http://www.daviza.com/xmlschemas/DavizaDevice/v2">
  <Model><PartNumber>TPL-00733-00</PartNumber><SoftwareVersion>120</SoftwareVersion>
    <Description>Trail Pal</Description></Model>
  <Id>5151</Id>
  )" + display + R"(
  <MassStorageMode>)" + gps + R"(
    <DataType><Name>SupplementalMaps</Name>
      <File><Specification><Identifier>IMG</Identifier></Specification>
        <Location><Path>/Daviza/</Path><BaseName>kvexsupp</BaseName><FileExtension>img</FileExtension></Location>
        <TransferDirection>InputOutput</TransferDirection></File>
    </DataType>
    <UpdateFile><PartNumber>TPL-00733-00</PartNumber><Version><Major>1</Major><Minor>20</Minor></Version></UpdateFile>
  </MassStorageMode>
</Device>
)";
}

using gdxtest::At;
using gdxtest::Counts;
using gdxtest::UserData;

using gdxtest::Recorder_t;

// Takes the expected text from the resources by its id, so the checks do not repeat the wording.
std::wstring Text(std::uint32_t id) { return win::ResString_t(id, GLO_HERE).Get(); }

// Every message box shown, answered with OK.
class Boxes_t : public afx::MessageBoxIntf_t {
 public:
  // Registers itself as the message box service for the whole process, so only one such object may
  // exist at a time. The destructor sets the service back to null, not to an earlier one.
  Boxes_t() { afx::SetMessageBoxService(this); }
  ~Boxes_t() override { afx::SetMessageBoxService(nullptr); }
  int Show(const std::wstring& text, unsigned) override {
    texts.push_back(text);
    // Answering at once keeps a test from waiting for a user.
    return afx::IDOK;
  }
  std::vector<std::wstring> texts;
};

using gdxtest::OkPresser_t;

class PhoneUnit : public ::testing::Test {
 protected:
  // Only the phone's name is written here. The description file comes from Unit(), since it
  // differs between tests.
  PhoneUnit() : library(phones.Path().wstring()) {
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
    phones.Write("N7.name", "Mira Tel 7\n");
  }

  // A phone carrying that description file, listed by the library.
  std::unique_ptr<gdx::PhoneDevice_t> Unit(const std::string& file = PhoneDeviceFile()) {
    // The description must be written before the device is constructed, which reads it, and
    // GetPhones makes the phone's name known. A second call replaces the file of the same phone
    // N7, so a test can try several descriptions in turn.
    phones.Write("N7/Daviza/DavizaDevice.xml", file);
    api.GetPhones();
    return std::make_unique<gdx::PhoneDevice_t>(L"N7", api);
  }

  tst::TempDir_t phones;
  phn::SimulatedLibrary_t library;
  phn::PhoneApi_t api{library};
  const thr::Event_t idle{true, false};
  Recorder_t recorder;
};

TEST_F(PhoneUnit, DescribesItselfFromItsDeviceFile) {
  std::unique_ptr<gdx::PhoneDevice_t> unit = Unit();
  // The display name from the description file comes first, then the phone's name from N7.name.
  EXPECT_EQ(unit->GetName(), L"Trail Pal - Mira Tel 7");
  EXPECT_EQ(unit->GetUnitId(), 5151u);
  EXPECT_FALSE(unit->GetCapabilities().empty());
  ioa::ProductInventory_t inventory;
  unit->GetProductInventory(inventory);

  // Each unit keeps its own name.
  phones.Write("N8/Daviza/DavizaDevice.xml", PhoneDeviceFile("Other Pal"));
  phones.Write("N8.name", "");
  api.GetPhones();
  const gdx::PhoneDevice_t other(L"N8", api);
  // Taken before the other unit is asked for its name. If the units shared one buffer for the
  // name, the check of first below would see "Other Pal".
  const std::wstring& first = unit->GetName();
  EXPECT_EQ(other.GetName(), L"Other Pal");  // no phone name: the display name alone
  EXPECT_EQ(first, L"Trail Pal - Mira Tel 7");

  // A phone whose description file cannot be read or is none is no unit.
  EXPECT_THROW(gdx::PhoneDevice_t(L"Gone", api), phn::Exception_t);
  phones.Write("N7/Daviza/DavizaDevice.xml", "<Device");
  EXPECT_THROW(gdx::PhoneDevice_t(L"N7", api), gdx::InvalidDavizaDeviceFile_t);
  EXPECT_EQ(library.OpenFileSystems(), 0);
}

TEST_F(PhoneUnit, ChoosesTheUserDataFormat) {
  struct Case_t {
    std::string identifier;
    // The expected format. With -1 the choice must throw, and the message must equal text exactly.
    int format;  // -1: refused with the text
    std::wstring text;
  } cases[] = {
      {kGpx11, gdx::eGpsDataGpx, L""},
      {"ADM 1.1 Default", gdx::eGpsDataAdm, L""},
      {"Plain Text 1", -1, L"Unknown identifer: Plain Text 1"},
      {"", -1, L"No identifier provided for GPS data transfer"},
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.identifier);
    // Called for the description file it writes, which the factory then reads from disk. The
    // choice itself is a static function that needs no unit.
    std::unique_ptr<gdx::PhoneDevice_t> unit = Unit(PhoneDeviceFile("Trail Pal", c.identifier));
    const std::unique_ptr<gdx::DavizaDeviceFileIntf_t> file =
        gdx::DavizaDeviceFileFactory_t().Create(phones.Path("N7/Daviza/DavizaDevice.xml").wstring());
    // The file is declared InputOutput, so sending and receiving must come to the same format or
    // the same refusal.
    for (int direction : {0, 1}) {
      if (c.format >= 0) {
        EXPECT_EQ(gdx::PhoneDevice_t::ChooseGpsDataFormat(*file, direction), c.format);
        // Goes on with the other direction; the part below is for refusals only.
        continue;
      }
      try {
        gdx::PhoneDevice_t::ChooseGpsDataFormat(*file, direction);
        ADD_FAILURE() << "format chosen";
      } catch (const glo::CommunicationsError_t& e) {
        EXPECT_EQ(e.GetMessage(), c.text);
      }
    }
  }
}

TEST_F(PhoneUnit, MapCapacityCountsTheMapSetItReplaces) {
  std::unique_ptr<gdx::PhoneDevice_t> unit = Unit();
  library.SetFreeSpace(5000);
  // No map set is on the phone yet, so the capacity is just the free space.
  EXPECT_EQ(unit->GetMapCapacity().Get(), 5000u);
  phones.Write("N7/Daviza/kvexsupp.img", std::string(300, 'm'));
  // The 300 bytes of the present map set become free when it is replaced, hence 5000 + 300 = 5300.
  EXPECT_EQ(unit->GetMapCapacity().Get(), 5300u);
  library.FailNext("GetMemoryValues", 0x80000009u);
  // Here an unknown free space is an error. The transfer's GetFreeSpace leaves it unset, but a
  // capacity cannot be worked out without it.
  EXPECT_THROW(unit->GetMapCapacity(), glo::CommunicationsError_t);
  EXPECT_EQ(library.OpenFileSystems(), 0);
}

TEST_F(PhoneUnit, WorkerLevelSendAndReceive) {
  std::unique_ptr<gdx::PhoneDevice_t> unit = Unit();
  // The numbers choose kinds of data. As the texts below show, 0 stands for maps and 2 for
  // proximity waypoints, while 1 and 4 together are waypoints and tracks.
  unit->Send(*UserData(), {1, 3, 4}, recorder, recorder, idle);
  gdb::Database_t sent(L"WPT", 10);
  // Reads the file straight from the phone's folder, so the send is checked without relying on
  // Receive.
  gpx::OpenGpxFile(phones.Path("N7/Daviza/GPX/Current.gpx").wstring())->ToDatabase(sent);
  EXPECT_EQ(Counts(sent), "4/1/1");
  std::unique_ptr<gdb::Database_t> back(unit->Receive({1, 3, 4}, recorder, recorder, idle));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Counts(*back), "4/1/1");
  EXPECT_TRUE(recorder.texts.empty());

  // Maps and proximity waypoints are not sent this way: nothing moves.
  fs::remove(phones.Path("N7/Daviza/GPX/Current.gpx"));
  unit->Send(*UserData(), {0, 2}, recorder, recorder, idle);
  EXPECT_FALSE(fs::exists(phones.Path("N7/Daviza/GPX/Current.gpx")));
  EXPECT_TRUE(recorder.texts.empty());
  // Nothing that was asked for can be received this way, so the worker ends through ExitThread_t
  // without a notice.
  EXPECT_THROW(unit->Receive({2}, recorder, recorder, idle), glo::ExitThread_t);
  EXPECT_TRUE(recorder.texts.empty());

  // The file was removed above, so this receive finds nothing and says so. The text names just the
  // kinds asked for.
  EXPECT_THROW(unit->Receive({1, 4}, recorder, recorder, idle), glo::ExitThread_t);
  EXPECT_THROW(unit->Receive({0}, recorder, recorder, idle), glo::ExitThread_t);
  // The recorder collects texts until it is cleared, so both receives are checked here in their
  // order.
  EXPECT_EQ(recorder.texts, (std::vector<std::wstring>{L"The selected device has no waypoints or tracks on it.",
                                                      L"The selected device has no maps on it."}));

  // More than the phone holds: told with the phone's name, nothing sent.
  recorder.texts.clear();
  // 10 bytes cannot hold even a file with waypoints alone, so the check for space must refuse
  // before anything is copied.
  library.SetFreeSpace(10);
  EXPECT_THROW(unit->Send(*UserData(), {1}, recorder, recorder, idle), glo::ExitThread_t);
  EXPECT_EQ(recorder.texts,
            std::vector<std::wstring>{L"There is not enough free disk space on Mira Tel 7.\nPlease free up some space and try again."});
  EXPECT_FALSE(fs::exists(phones.Path("N7/Daviza/GPX/Current.gpx")));
  EXPECT_EQ(library.OpenFileSystems(), 0);
}

TEST_F(PhoneUnit, UserDataAsAdmNeverLeavesAnEmptyFile) {
  std::unique_ptr<gdx::PhoneDevice_t> unit = Unit(PhoneDeviceFile("Trail Pal", "ADM 1.1 Default", "adm"));
  unit->Send(*UserData(), {1, 3, 4}, recorder, recorder, idle);
  EXPECT_TRUE(recorder.texts.empty());
  // A file that merely exists is not enough: the ADM data must have been written out completely
  // before the phone is given the file.
  EXPECT_GT(fs::file_size(phones.Path("N7/Daviza/GPX/Current.adm")), 0u);
  std::unique_ptr<gdb::Database_t> back(unit->Receive({1, 3, 4}, recorder, recorder, idle));
  ASSERT_NE(back, nullptr);
  // The same counts as for GPX, so the user data survives the way there and back in this format as
  // well.
  EXPECT_EQ(Counts(*back), "4/1/1");
}

// In the file-level dialog the user data lands where the description file
// names it and comes back whole; a busy target ends it incomplete, told.
TEST_F(PhoneUnit, UserDataInTheDialog) {
  std::unique_ptr<gdx::PhoneDevice_t> unit = Unit();
  const Boxes_t boxes;
  {
    // Lives only as long as the two successful transfers. The failing one below runs without it.
    const OkPresser_t presser;
    unit->SendWithDialog(*UserData(), {1, 3, 4});
    gdb::Database_t sent(L"WPT", 10);
    gpx::OpenGpxFile(phones.Path("N7/Daviza/GPX/Current.gpx").wstring())->ToDatabase(sent);
    EXPECT_EQ(Counts(sent), "4/1/1");
    // Receives the file just sent, so the counts must match those read directly from the phone's
    // folder.
    const gdb::Database_t& back = unit->ReceiveWithDialog({1, 3, 4});
    EXPECT_EQ(Counts(back), "4/1/1");
  }
  EXPECT_TRUE(boxes.texts.empty());
  // Spelled with forward slashes as GetFullPath builds it, while the map list test uses
  // backslashes.
  library.SetBusy(L"\\\\E:/Daviza/GPX/Current.gpx");
  EXPECT_THROW(unit->SendWithDialog(*UserData(), {1}), gdx::IncompleteTransfer_t);
  // One box with two texts joined: the general notice 8436, then the detail 8444 that Put chose
  // for the busy file.
  EXPECT_EQ(boxes.texts, std::vector<std::wstring>{Text(8436) + Text(8444)});
  EXPECT_EQ(library.OpenFileSystems(), 0);
}

TEST_F(PhoneUnit, FailuresAreToldAndNeverSuccess) {
  std::unique_ptr<gdx::PhoneDevice_t> unit = Unit();
  phones.Write("N7/Daviza/GPX/Current.gpx", "old");
  // A cancel ends both quietly.
  const thr::Event_t cancel(true, true);
  // A cancel is not reported as an error: Send returns normally, and Receive returns null, which a
  // caller has to check.
  EXPECT_NO_THROW(unit->Send(*UserData(), {1}, recorder, recorder, cancel));
  EXPECT_EQ(unit->Receive({1}, recorder, recorder, cancel), nullptr);
  EXPECT_TRUE(recorder.texts.empty());
  // The cancelled send must not have touched the file on the phone.
  EXPECT_EQ(tst::ReadFile(phones.Path("N7/Daviza/GPX/Current.gpx")), "old");

  const std::wstring problem = Text(8436);
  struct Case_t {
    const char* what;
    // Run inside the loop just before the send, because a failure ordered with FailNext hits the
    // next matching call.
    std::function<void()> arrange;
    std::wstring text;
  } cases[] = {
      {"busy", [&] { library.SetBusy(L"\\\\E:/Daviza/GPX/Current.gpx"); }, problem + Text(8444)},
      {"failed copy", [&] { library.FailNext("CopyFile", 0x80000009u); }, problem},
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the texts and the count of closings, so each case is judged by itself.
    recorder = Recorder_t();
    c.arrange();
    EXPECT_THROW(unit->Send(*UserData(), {1}, recorder, recorder, idle), glo::ExitThread_t);
    EXPECT_EQ(recorder.texts, std::vector<std::wstring>{c.text});
    // The progress display must be closed once: not left open after a failure and not closed
    // twice.
    EXPECT_EQ(recorder.closed, 1);
    EXPECT_EQ(tst::ReadFile(phones.Path("N7/Daviza/GPX/Current.gpx")), "old");
  }
  // A folder that cannot be made stops the send with the same notice.
  fs::remove_all(phones.Path("N7/Daviza/GPX"));
  recorder = Recorder_t();
  library.FailNext("CreateFolder", 0x80000009u);
  EXPECT_THROW(unit->Send(*UserData(), {1}, recorder, recorder, idle), glo::ExitThread_t);
  ASSERT_EQ(recorder.texts.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this asks whether the text
  // begins with the notice. A detail may follow it.
  EXPECT_EQ(recorder.texts[0].rfind(problem, 0), 0u);
  EXPECT_FALSE(fs::exists(phones.Path("N7/Daviza/GPX/Current.gpx")));

  EXPECT_EQ(library.OpenFileSystems(), 0);
}

// The finder lists the phones that carry a readable description file, only
// while the simulation is on. With every simulation on at once (a USB unit,
// a Palm and a Windows Mobile handheld or a Pocket PC, a card programmer, a drive with a
// description file and a plain card, the status file's unit, a phone and a
// unit on a serial port), the picker lists each of them, in the search
// order. The program asks for the maker's key and builds the phone library
// once a run: here both are asked afresh, for this test's key and folder.
TEST(PhoneFinder, PickerListsEverySimulatedKindTogether) {
  ui::Application_t::Ensure(L"Zirareroz");
  afx::InstallResourceLoader();
  tst::ScopedFakeClock_t clock;
  tst::SimPalm_t palm;
  palm.AddUser(7, "Bob");
  {
    // The keys are written while MachineStoreWrites_t is in scope and must exist before
    // ForgetMakerKeys, after which the program looks for them again.
    const tst::MachineStoreWrites_t asRoot;
    const win::RegKey_t maker(win::GetLocalMachineKey(), L"Software\\Daviza", win::RegKey_t::KeyCreator_t());
    const win::RegKey_t zelpad(maker, L"Zelpad", win::RegKey_t::KeyCreator_t());
  }
  win::detail::ForgetMakerKeys();
  // The phone library may have been built by an earlier test for another folder. Forgetting it
  // makes the finder build one for the folder prepared here.
  phn::detail::ForgetPhoneApi();
  const fs::path simRoot = palm.Root().parent_path();
  const fs::path phonesRoot = simRoot / "phones";
  fs::create_directories(phonesRoot / "N7" / "Daviza");
  { std::ofstream(phonesRoot / "N7" / "Daviza" / "DavizaDevice.xml") << PhoneDeviceFile(); }
  { std::ofstream(phonesRoot / "N7.name") << "Mira Tel 7"; }
  // N8 has the folder but no description file, and N9 has one that is not well-formed. Neither may
  // appear in a list or stop the search.
  fs::create_directories(phonesRoot / "N8" / "Daviza");
  { std::ofstream(phonesRoot / "N8" / "Daviza" / "other.txt") << "no description"; }
  fs::create_directories(phonesRoot / "N9" / "Daviza");
  { std::ofstream(phonesRoot / "N9" / "Daviza" / "DavizaDevice.xml") << "<Device"; }
  // The program itself supplies this path, so the file lies outside the temporary folders and has
  // to be removed by hand below.
  const fs::path status = win::FileSystemPath(gdx::GetQuarnInfoPath());
  { std::ofstream(status) << tst::PdaStatusXml("<Application Id=\"900\"/>", 5, ""); }
  gdx::SetDeviceProxyFactory(gdx::CreateDeviceProxy);

  // Description files of units that take a POI file.
  const auto poiDeviceFile = [](const std::string& name) {
    // Inserts the CustomPOI entry right after the opening MassStorageMode tag, so it becomes the
    // first data type. The tag is part of the fixed text of PhoneDeviceFile, so find always
    // succeeds.
    std::string file = PhoneDeviceFile(name);
    const std::string at = "<MassStorageMode>";
    file.insert(file.find(at) + at.size(), R"(
    <DataType><Name>CustomPOI</Name>
      <File><Specification><Identifier>VLX0.0</Identifier></Specification>
        <Location><Path>/Daviza/POI/</Path><BaseName>poi</BaseName><FileExtension>vlx</FileExtension></Location>
        <TransferDirection>InputToUnit</TransferDirection></File>
    </DataType>)");
    return file;
  };
  // A Windows Mobile handheld with its navigation application.
  fs::create_directories(simRoot / "handhelds" / "Kelo 5" / "Daviza");
  { std::ofstream(simRoot / "handhelds" / "Kelo 5" / "Daviza" / "Zel.exe"); }
  {
    std::ofstream(simRoot / "handhelds" / "Kelo 5" / "Daviza" / "DavizaDevice.XML")
        << poiDeviceFile("Kelo 5 Pocket");
  }
  // A GPS unit on USB.
  tst::SimFixture_t usbFixture;
  usbFixture.protocols = {{'A', 10}, {'A', 100}, {'D', 108}, {'A', 917}, {'D', 917}};
  usbFixture.description = "Quellmark Rover 7 Software";
  tst::SimCore_t usbCore(usbFixture);
  tst::SimUsbUnit_t usb(usbCore);
  const win::RegKey_t devicesKey(win::GetCurrentUserKey(), iou::kDevicesKey, win::RegKey_t::KeyCreator_t());
  // Lists the id under which the simulated USB unit is to be found. The value is emptied again
  // after the searches.
  devicesKey.SetValue(iou::kUsbDeviceIdsValue, L"d1a5:0c07");
  // A card programmer.
  tst::SimCardProgrammer_t programmer;
  programmer.AddProgrammer(L"\\\\.\\trvx1200-0");
  // A drive with a description file, and a plain card.
  const tst::TempDir_t drives;
  // The drive has a description file and is listed by its display name. The card has only a volume
  // label and is listed by that with its path.
  drives.Write("unit/Daviza/DavizaDevice.xml", poiDeviceFile("Tervane Hike 2"));
  fs::create_directories(drives.Path("card"));
  vol::SetFolderDrives({{drives.Path("unit").string(), "HIKE", true, true, {}, 0},
                        {drives.Path("card").string(), "TRAILCARD", true, true, {}, 0}});
  // A GPS unit on a serial port.
  tst::SimFixture_t serialFixture;
  serialFixture.protocols = {{'A', 10}, {'A', 100}, {'D', 108}, {'A', 917}, {'D', 917}};
  serialFixture.productId = 0x0B22;
  serialFixture.description = "Brackenridge Nav 2 Software";
  tst::SimCore_t serialCore(serialFixture);
  tst::PtyUnit_t pty(serialCore);
  // One instance serves the whole program, so the port and the switch for serial units are set
  // back below.
  spo::SerialSettings_t& serial = spo::SerialSettings_t::Instance();
  serial.GetDoSerial().Set(true);
  serial.GetDoAutoSerial().Set(false);
  serial.GetSerialPort().Set(pty.GetPortName());

  std::vector<gdx::Device_t*> devices;
  gdx::FindDevices(*gdx::CreateFinders(true), devices, true, true);
  std::vector<std::wstring> all;
  // The names are copied out before the devices are deleted; the vector holds plain pointers that
  // the caller must delete. It is cleared because the later searches use it again.
  for (gdx::Device_t* d : devices) all.push_back(d->GetName());
  for (gdx::Device_t* d : devices) delete d;
  devices.clear();
  std::vector<std::wstring> names;
  {
    ui::Dialog_t host(9401);
    ASSERT_TRUE(host.Create({}));
    // Asks for units that take custom POI files. The phone's description has no such entry, so the
    // phone is missing from names although the full search finds it.
    gdx::DeviceDialog_t picker(gdx::CapCustomPoi);
    ASSERT_TRUE(picker.Create(1021, host));
    // The picker waits before its first search. The fake clock jumps over that delay and the timer
    // message is sent by hand, so the test does not really wait.
    clock.Advance(gdx::DevicePicker_t::kFirstSearchDelay);
    picker.GetWindow().SendMessage(ui::WM_TIMER, 1);
    const ui::Window_t list = picker.GetDlgItem(8414);
    // Read while the windows still exist; the block ends right after and takes the picker and its
    // host with it.
    for (int i = 0; i < list.GetCount(); ++i) names.push_back(list.GetLBText(i));
  }
  ui::PumpMessages();
  // One handheld is connected at a time: a Pocket PC, with no description
  // file but the navigation application, takes the Windows Mobile one's place.
  fs::remove_all(simRoot / "handhelds");
  // The folder and the .zel file of the same name together make up the simulated Pocket PC.
  fs::create_directories(simRoot / "handhelds" / "Kelo Pocket 2" / "Storage");
  {
    std::ofstream(simRoot / "handhelds" / "Kelo Pocket 2.zel")
        << "version 110\nunit 7 310 4711 Kelo Pocket 2\nprotocol A100 D108 A917 D917\n"
           "location 2 0 500000 Card|\\Card\\POI\n";
  }
  gdx::FindDevices(*gdx::CreateFinders(true), devices, true, true);
  std::vector<std::wstring> withPocketPc;
  for (gdx::Device_t* d : devices) withPocketPc.push_back(d->GetName());
  // Index 2 is the handheld's place in the search order. The size is checked first, and the result
  // is kept as a bool because the devices are deleted before the checks.
  const bool pocketPc = devices.size() > 2 && dynamic_cast<gdx::PocketPD_t*>(devices[2]) != nullptr;
  for (gdx::Device_t* d : devices) delete d;
  devices.clear();
  // Shared settings, drives and the status file are put back before the names are compared, so a
  // mismatch does not leave them set for other tests.
  serial.GetDoSerial().Set(false);
  serial.GetSerialPort().Set(L"");
  devicesKey.SetValue(iou::kUsbDeviceIdsValue, L"");
  vol::SetFolderDrives({});
  fs::remove(status);
  // Turns a temporary folder's path into the spelling the program shows for it, since the card's
  // name contains its path.
  const auto root = [&](const char* name) { return win::FromFileSystemPath(drives.Path(name).string()); };
  const std::wstring card = L"TRAILCARD (" + root("card") + L"/)";
  const std::wstring serialUnit = L"Brackenridge Nav 2 (" + pty.GetPortName() + L")";
  // The order is part of the check: it is the order in which the finders search. The phones N8 and
  // N9 must not be listed.
  EXPECT_EQ(all, (std::vector<std::wstring>{
                     L"Quellmark Rover 7 (Unit ID 3141592)",
                     L"Zelpad (Bob)",
                     L"Kelo 5 Pocket",
                     L"USB Data Card Programmer",
                     L"Tervane Hike 2",
                     card,
                     L"Zelpad Trail",
                     L"Trail Pal - Mira Tel 7",
                     serialUnit,
                 }));
  // Everything else must stay in its place: swapping the handheld changes just the entry at index
  // 2.
  std::vector<std::wstring> expected = all;
  expected[2] = L"Kelo Pocket 2";
  EXPECT_EQ(withPocketPc, expected);
  EXPECT_TRUE(pocketPc);
  // The POI wizard's picker offers those that take a POI file.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Quellmark Rover 7 (Unit ID 3141592)", L"Kelo 5 Pocket",
                                              L"Tervane Hike 2", card, serialUnit}));


  // Copied into a string, because the pointer getenv returns may no longer be valid once the
  // variable is removed.
  const std::string folder = std::getenv("DAVIZA_SIMULATED_DEVICES");
  ::unsetenv("DAVIZA_SIMULATED_DEVICES");
  // The phones' folders are still there; only the variable is gone. That alone must keep the
  // finder from listing any.
  gdx::PhoneDeviceFinder_t().Find(devices);
  EXPECT_TRUE(devices.empty());
  ::setenv("DAVIZA_SIMULATED_DEVICES", folder.c_str(), 1);
  gdx::PhoneDeviceFinder_t().Find(devices);
  // One device out of three phone folders. The assertion stops the test here, as devices[0] is
  // read next.
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]->GetName(), L"Trail Pal - Mira Tel 7");
  for (gdx::Device_t* d : devices) delete d;

  // Phones come after the status file, before the serial ports.
  const gdx::FindersPtr_t finders = gdx::CreateFinders(true);
  const auto& list = finders->GetFinders();
  std::size_t at = 0;
  while (at < list.size() && dynamic_cast<gdx::QuarnProxyDeviceFinder_t*>(list[at]) == nullptr) ++at;
  // If the status file's finder were missing, the loop would end with at equal to the size and
  // this would fail. It also makes sure there is an entry behind it to look at.
  ASSERT_LT(at + 1, list.size());
  EXPECT_NE(dynamic_cast<gdx::PhoneDeviceFinder_t*>(list[at + 1]), nullptr);
}

}  // namespace
