// Phones on the folder-backed phone library: the file-level transfer with
// its paths, copies, busy and failed targets, progress phases, cancel and
// the map list beside the image.
#include "ADM_MemoryFile.h"
#include "DiskImageBytes.h"
#include "FIL_File.h"
#include "GDX_DavizaDeviceFile.h"
#include "GDX_PhoneTransfer.h"
#include "PHN_PhoneApi.h"
#include "PHN_SimulatedLibrary.h"
#include "THR_Event.h"
#include "TempDir.h"
#include "WIN_File.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Answers only the map-set question of a description file.
class MapFilesOnly_t : public gdx::DavizaDeviceFileIntf_t {
 public:
  // The answer GetFilesForTypes gives. A test fills or clears it before asking for the map set
  // path.
  std::vector<std::wstring> mapFiles;
  glo::Optional_t<std::wstring> GetApplicationPath() const override { return {}; }
  // Returns a reference, so the empty set has to be a member that lives as long as this object.
  const std::set<int>& GetCapabilities(const gdx::AcceptedIdentifiers_t&) override { return m_none; }
  std::uint16_t GetSoftwareVersionOf(const std::wstring&) const override { return 0; }
  glo::Optional_t<std::wstring> GetDisplayName() const override { return {}; }
  std::wstring GetUpdateFilePath(const std::wstring&, const std::wstring&, const std::wstring&) const override {
    return {};
  }
  // The three joined arguments are checked in one comparison, and a mismatch is recorded without
  // stopping the call. The extensions and the last number are accepted as they come.
  std::vector<std::wstring> GetFilesForTypes(const std::wstring& dataType, const std::vector<std::wstring>&,
                                             const std::wstring& folder, const std::wstring& baseName,
                                             int) const override {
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
  std::set<int> m_none;
};

// Builds a disk image whose single partition holds one file, the list, with 700 bytes of 0x3C. The
// geometry gives 3 * 2 * 4 = 24 sectors, the same number as the partition's blocks, so the two
// have to change together.
std::string MapSetImage(const std::string& listName) {
  fixture::image::Header h;
  h.spt = 3;
  h.heads = 2;
  h.cylinders = 4;
  fixture::image::PartitionContent c;
  c.partition.label = "MAPS";
  c.partition.blocks = 24;
  c.rootBlocks = 16;
  c.files.push_back({listName, "MPS", fixture::image::Bytes(700, 0x3C)});
  const auto bytes = fixture::image::BuildImage(h, {c});
  return std::string(bytes.begin(), bytes.end());
}

// Each test gets its own phone N7, a folder below phones, and its own PC folder. Tests reach the
// phone through transfer, and set up faults or look at results through library and the folders
// themselves.
class PhoneTransfer : public ::testing::Test {
 protected:
  PhoneTransfer() : library(phones.Path().wstring()) {
    // The members are already built when this body runs, so transfer was made before the phone's
    // folder and name file existed.
    phones.Write("N7/Daviza/DavizaDevice.xml", "<Device/>");
    phones.Write("N7.name", "Mira Tel 7\n");
    // So small that even the short test files span several blocks: 17 bytes need four of them.
    library.SetBlockSize(5);
  }

  // The order of these members matters, as they are built from top to bottom: library needs the
  // path of phones, api needs library and transfer needs api.
  tst::TempDir_t phones;
  tst::TempDir_t pc;
  phn::SimulatedLibrary_t library;
  phn::PhoneApi_t api{library};
  gdx::PhoneTransfer_t transfer{L"N7", api};
  // Stands in wherever a call takes a cancel event but should run to its end. The second argument
  // is the starting state; tests that cancel pass true there.
  thr::Event_t idle{true, false};
};

TEST_F(PhoneTransfer, NamesAndPaths) {
  // The name from N7.name, without its line end, is known only after GetPhones has run. Before
  // that a general name is used.
  EXPECT_EQ(transfer.GetName(), L"Daviza Roamer");
  api.GetPhones();
  EXPECT_EQ(transfer.GetName(), L"Mira Tel 7");
  EXPECT_EQ(transfer.GetFullPath(L"/Daviza/GPX/user.gpx"), L"\\\\E:/Daviza/GPX/user.gpx");

  MapFilesOnly_t deviceFile;
  deviceFile.mapFiles = {L"/Daviza/maps.img", L"/Daviza/second.img"};
  // With several map files the first one wins. An empty answer is an assertion, not an empty path.
  EXPECT_EQ(transfer.GetMapSetPath(deviceFile, {L"IMG"}, 0), L"\\\\E:/Daviza/maps.img");
  deviceFile.mapFiles.clear();
  EXPECT_THROW(transfer.GetMapSetPath(deviceFile, {L"IMG"}, 0), glo::Assert_t);
}

TEST_F(PhoneTransfer, SendsFilesIntoNewFolders) {
  const std::wstring target = transfer.GetFullPath(L"/Daviza/GPX/user.gpx");
  EXPECT_FALSE(transfer.Exists(target, idle, true));
  // Takes the path of the file and makes the folder above it, so the target itself can be passed.
  transfer.CreateFolder(target);
  const auto local = pc.Write("send.gpx", "<gpx>points</gpx>");
  win::File_t open(local.wstring(), win::GENERIC_READ, win::OPEN_EXISTING);
  // The text to send is 17 bytes long, so a finished send has to leave the position at 17.
  thr::Progress_t progress(17);
  transfer.PutOpenFile(open, target, progress, idle);
  EXPECT_EQ(tst::ReadFile(phones.Path("N7/Daviza/GPX/user.gpx")), "<gpx>points</gpx>");
  EXPECT_EQ(progress.GetPosition(), 17u);
  EXPECT_TRUE(transfer.Exists(target, idle, false));

  const auto other = pc.Write("other.gpx", "second");
  fil::File_t file(other.wstring(), fil::File_t::eRead);
  // Six bytes replace seventeen. The exact comparison shows that no tail of the longer file is
  // left.
  transfer.PutFile(file, target, progress, idle);
  EXPECT_EQ(tst::ReadFile(phones.Path("N7/Daviza/GPX/user.gpx")), "second");
  // A source without a file of its own is written out first.
  adm::MemoryFile_t memory({'m', 'e', 'm'});
  // Moves the source away from its start, to show that the whole content is sent and not just the
  // rest after the current position.
  memory.Seek(2);
  transfer.PutFile(memory, target, progress, idle);
  EXPECT_EQ(tst::ReadFile(phones.Path("N7/Daviza/GPX/user.gpx")), "mem");

  // The phone's free bytes, without the file about to be replaced.
  library.SetFreeSpace(5000);
  EXPECT_EQ(*transfer.GetFreeSpace(target), 5000u);
  // A failed query gives an unset value instead of an exception, so callers have to check before
  // they use it.
  library.FailNext("GetMemoryValues", 0x80000009u);
  EXPECT_FALSE(transfer.GetFreeSpace(target).IsSet());
}

TEST_F(PhoneTransfer, FailedSendsAreTroubleCommunicating) {
  const std::wstring target = transfer.GetFullPath(L"/Daviza/user.gpx");
  // Old content under the busy target, so the end of the test can tell that the failed send left
  // it alone.
  phones.Write("N7/Daviza/user.gpx", "old");
  const auto local = pc.Write("send.gpx", "new user data");
  win::File_t open(local.wstring(), win::GENERIC_READ, win::OPEN_EXISTING);
  thr::Progress_t progress(13);

  library.SetBusy(target);
  try {
    transfer.PutOpenFile(open, target, progress, idle);
    ADD_FAILURE() << "busy target sent";
  } catch (const gdx::MSTORTroubleCommunicating_t& e) {
    // The text names the general Daviza Roamer because GetPhones was not called in this test.
    EXPECT_EQ(e.GetDetail(), L"Please exit Daviza Roamer on your phone or device and try again.");
  }
  // Goes to another file, as user.gpx is still marked busy. A plain copy failure carries no detail
  // text; the advice to exit belongs to the busy case.
  library.FailNext("CopyFile", 0x80000009u);
  try {
    transfer.PutOpenFile(open, transfer.GetFullPath(L"/Daviza/free.gpx"), progress, idle);
    ADD_FAILURE() << "failed copy reported as sent";
  } catch (const gdx::MSTORTroubleCommunicating_t& e) {
    EXPECT_TRUE(e.GetDetail().empty());
  }
  // A folder that cannot be made stops the send.
  library.FailNext("CreateFolder", 0x80000009u);
  EXPECT_THROW(transfer.CreateFolder(transfer.GetFullPath(L"/New/user.gpx")), gdx::MSTORTroubleCommunicating_t);
  // An unknown phone is an error, so Exists answers false only when the phone could be asked.
  EXPECT_THROW(gdx::PhoneTransfer_t(L"Gone", api).Exists(target, idle, false), gdx::MSTORTroubleCommunicating_t);

  // Set from the start, so the send ends with Terminate_t, a different type from the communication
  // errors above.
  const thr::Event_t cancel(true, true);
  EXPECT_THROW(transfer.PutOpenFile(open, transfer.GetFullPath(L"/Daviza/free.gpx"), progress, cancel),
               glo::Terminate_t);
  EXPECT_EQ(tst::ReadFile(phones.Path("N7/Daviza/user.gpx")), "old");
  // Covers both the failed copy and the cancelled one, which used this same target.
  EXPECT_FALSE(fs::exists(phones.Path("N7/Daviza/free.gpx")));
  // Every way out above was an exception, and each must still have closed the file system it
  // opened.
  EXPECT_EQ(library.OpenFileSystems(), 0);
}

TEST_F(PhoneTransfer, ReceivesInTheirPhases) {
  phones.Write("N7/Daviza/user.gpx", std::string(23, 'g'));
  phones.Write("N7/Daviza/empty.gpx", "");
  gdx::MSTORProgress_t fileLevel(1, gdx::eMSTORPhaseStart);
  transfer.GetDataFile(transfer.GetFullPath(L"/Daviza/user.gpx"), pc.WPath("user.gpx"), fileLevel, idle);
  EXPECT_EQ(fileLevel.GetPhase(), gdx::eMSTORPhaseUserData);
  // The total is the file size plus two: 23 + 2 = 25 here and 0 + 2 = 2 for the empty file below.
  // The position stops at 23, so the bar is not full when the data is in.
  EXPECT_EQ(fileLevel.GetTotal(), 25u);
  EXPECT_EQ(fileLevel.GetPosition(), 23u);
  EXPECT_EQ(tst::ReadFile(pc.Path("user.gpx")), std::string(23, 'g'));

  ioa::Progress_t link(1, ioa::ePhaseStart);
  transfer.GetFile(transfer.GetFullPath(L"/Daviza/empty.gpx"), pc.WPath("empty.gpx"), link, idle);
  EXPECT_EQ(link.GetPhase(), ioa::ePhaseData);
  EXPECT_EQ(link.GetTotal(), 2u);

  ioa::Progress_t missing(1, ioa::ePhaseStart);
  EXPECT_THROW(transfer.GetFile(transfer.GetFullPath(L"/Daviza/none.gpx"), pc.WPath("x"), missing, idle),
               gdx::MSTORFileNotFound_t);
  // A missing file is noticed before the progress is touched, so the phase stays at the start.
  EXPECT_EQ(missing.GetPhase(), ioa::ePhaseStart);
  library.FailNext("CopyFile", 0x80000009u);
  EXPECT_THROW(transfer.GetFile(transfer.GetFullPath(L"/Daviza/user.gpx"), pc.WPath("x"), missing, idle),
               gdx::MSTORTroubleCommunicating_t);
  const thr::Event_t cancel(true, true);
  EXPECT_THROW(transfer.GetFile(transfer.GetFullPath(L"/Daviza/user.gpx"), pc.WPath("x"), missing, cancel),
               glo::Terminate_t);
  // The missing, the failed and the cancelled receive all aimed at this file, and none may leave a
  // piece of it behind.
  EXPECT_FALSE(fs::exists(pc.Path("x")));
}

TEST_F(PhoneTransfer, MapListLiesBesideTheImage) {
  // Receiving: the list file beside the image on the phone, not inside it.
  phones.Write("N7/Maps/maps.img", MapSetImage("KIRNAVEL"));
  EXPECT_THROW(transfer.GetImageMapList(transfer.GetFullPath(L"/Maps/maps.img"), pc.WPath("list.mps"), idle),
               gdx::MSTORFileNotFound_t);
  // The image supplies only the name KIRNAVEL. This text differs from the 700 bytes inside the
  // image, so the result shows which of the two was fetched.
  phones.Write("N7/Maps/KIRNAVEL.MPS", "beside");
  transfer.GetImageMapList(transfer.GetFullPath(L"/Maps/maps.img"), pc.WPath("list.mps"), idle);
  EXPECT_EQ(tst::ReadFile(pc.Path("list.mps")), "beside");

  // Sending: the list out of the PC image goes beside the image on the phone.
  struct Case_t {
    const char* name;
    std::string image;
    bool busy;
    bool sent;
  } cases[] = {
      {"with list", MapSetImage("KIRNAVEL"), false, true},
      {"other name", MapSetImage("KIRNAVE2"), false, false},
      {"damaged", std::string(4096, '\x11'), false, false},
      {"busy target", MapSetImage("KIRNAVEL"), true, false},
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, or the list sent by the first one would still be found in the later
    // ones.
    fs::remove_all(phones.Path("N7/Out"));
    fs::create_directories(phones.Path("N7/Out"));
    if (c.busy) library.SetBusy(L"\\\\E:\\Out\\KIRNAVEL.MPS");
    const auto local = pc.Write("maps.img", c.image);
    win::File_t image(local.wstring(), win::GENERIC_READ, win::OPEN_EXISTING);
    thr::Progress_t progress(1);
    // Unlike PutOpenFile, this does not throw on a busy target, nor on a damaged image or one
    // without the expected list: the list is simply not sent.
    EXPECT_NO_THROW(transfer.PutImageMapList(image, transfer.GetFullPath(L"/Out/maps.img"), progress, idle));
    EXPECT_EQ(tst::ReadFile(phones.Path("N7/Out/KIRNAVEL.MPS")), c.sent ? std::string(700, '\x3C') : "");
    // Needed beside the comparison of contents, where a missing file and an empty one both read as
    // an empty string.
    EXPECT_EQ(fs::exists(phones.Path("N7/Out/KIRNAVEL.MPS")), c.sent);
  }
}

}  // namespace
