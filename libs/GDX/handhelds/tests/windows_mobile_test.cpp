// Windows Mobile handhelds on the simulated handheld: the transfer's
// sessions, waits and copies, the disk medium in place, the storage
// locations and the unit.
#include "DiskImageBytes.h"
#include "FIL_File.h"
#include "FakeClock.h"
#include "GDX_DavizaDeviceFile.h"
#include "GDX_Exception.h"
#include "GDX_WindowsMobile.h"
#include "GDX_WindowsMobileTransfer.h"
#include "AFX_Resources.h"
#include "GDB_Database.h"
#include "GDX_DeviceSettings.h"
#include "GdxFileTest.h"
#include "PPD_SettingsDialog.h"
#include "QuietDialogs.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "PPD_Rapi.h"
#include "THR_Event.h"
#include "TempDir.h"
#include "WIN_File.h"
#include "WIN_Path.h"
#include "rapi.h"
#include "OkPresser.h"
#include "PartialCopyNames.h"
#include "WriteStages.h"
#include "ScriptedMessageBox.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <set>

#include <atomic>
#include <fstream>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Offered by the fake by default; the format test also uses it with an "x" appended, to show that
// a mere prefix match is not accepted.
const std::wstring kGpx11 = L"http://www.topografix.com/GPX/1/1";

// Answers what the handheld code asks of a description file.
class WmDeviceFile_t : public gdx::DavizaDeviceFileIntf_t {
 public:
  // While unset, the transfer looks for Zel.exe in its own places; once set, it tries this path
  // alone.
  glo::Optional_t<std::wstring> application;
  glo::Optional_t<std::wstring> displayName;
  std::vector<std::wstring> gpsIdentifiers{kGpx11};
  std::vector<std::wstring> gpsFiles{L"/Daviza/Temp.gpx"};
  std::vector<std::wstring> mapFiles;
  std::vector<std::wstring> poiFiles;
  // Mutable because the const getters below record the type they were last asked for.
  mutable std::wstring askedType;
  // Makes GetFiles throw before it returns a list, so a test can see how a unit passes on an error
  // from its description file.
  bool failFiles = false;

  glo::Optional_t<std::wstring> GetApplicationPath() const override { return application; }
  const std::set<int>& GetCapabilities(const gdx::AcceptedIdentifiers_t&) override { return m_caps; }
  std::uint16_t GetSoftwareVersionOf(const std::wstring&) const override { return 0; }
  glo::Optional_t<std::wstring> GetDisplayName() const override { return displayName; }
  std::wstring GetUpdateFilePath(const std::wstring&, const std::wstring&, const std::wstring&) const override {
    return {};
  }
  // Gives the same list whatever types are asked for. It is empty by default, so a map path can
  // then come only from the transfer's storage location.
  std::vector<std::wstring> GetFilesForTypes(const std::wstring& dataType, const std::vector<std::wstring>&,
                                             const std::wstring&, const std::wstring&, int) const override {
    askedType = dataType;
    return mapFiles;
  }
  std::vector<std::wstring> GetFiles(const std::wstring& dataType, const std::wstring&, const std::wstring&,
                                     const std::wstring&, int) const override {
    askedType = dataType;
    if (failFiles) throw glo::FileError_t(GLO_HERE, L"/local/disk");
    // Only "CustomPOI" gets the POI list; any other type, known or not, falls through to the GPS
    // files.
    return dataType == L"CustomPOI" ? poiFiles : gpsFiles;
  }
  glo::Optional_t<std::wstring> FindUpdateFileText(const std::wstring&, const std::wstring&) const override {
    return {};
  }
  std::wstring GetDescription() const override { return {}; }
  std::uint16_t GetSoftwareVersion() const override { return 0; }
  std::wstring GetPartNumber() const override { return {}; }
  ioa::ProductInventory_t GetProductInventory() const override { return {}; }
  std::uint32_t GetUnitId() const override { return 0x1234; }
  // Ignores the type and the direction. This is how the identifiers set by the format test reach
  // GetGpsDataFormat.
  std::vector<std::wstring> GetDataTypeFiles(const std::wstring&, int) const override { return gpsIdentifiers; }
  const xml::Document_t* GetDocument() const override { return nullptr; }

 private:
  // Kept as a member because GetCapabilities returns a reference, which must outlive the call.
  std::set<int> m_caps{24};
};

// A simulated handheld with "Memory" under /Daviza and a card, connected
// for the test's life.
class Handheld : public ::testing::Test {
 protected:
  // The handheld's folder lies inside the temporary folder, so dir must stay declared before hh:
  // members are initialised in the order of declaration, not in the order written here.
  Handheld() : hh(std::make_shared<rapi::SimulatedHandheld_t>(dir.Path() / "handhelds" / "Kelo 5")) {
    fs::create_directories(hh->GetFolder() / "Daviza");
    fs::create_directories(hh->GetFolder() / "SD Card");
    rapi::SetHandheldForTesting(hh);
    // Taken only after the simulated handheld is installed, so that the connection has it to
    // connect to.
    use.reset(new ppd::ConnectionPtr_t);
  }
  ~Handheld() override {
    // The reverse of the constructor: the connection is given up while the handheld is still
    // installed. Resetting an already empty pointer does nothing, so a test may drop the
    // connection itself.
    use.reset();
    rapi::SetHandheldForTesting(nullptr);
  }

  fs::path OnHandheld(const std::string& path) const { return hh->GetFolder() / path; }
  // Makes missing folders and overwrites an existing file, so tests use it both to create and to
  // replace. The stream is a temporary, closed at the end of the statement, so the bytes are in
  // the file when Put returns.
  void Put(const std::string& path, const std::string& bytes) const {
    fs::create_directories(OnHandheld(path).parent_path());
    std::ofstream(OnHandheld(path), std::ios::binary) << bytes;
  }
  // A path on the computer's side, next to the handheld's folder and not in it, in the wide form
  // the program's file classes take.
  std::wstring Local(const std::string& name) const { return win::FromFileSystemPath((dir.Path() / name).string()); }

  tst::TempDir_t dir;
  std::shared_ptr<rapi::SimulatedHandheld_t> hh;
  std::unique_ptr<ppd::ConnectionPtr_t> use;
  // Starts unset; a test calls Set to cancel. It is shared by all transfers of a test, so after a
  // Set it has to be replaced before a later transfer can succeed.
  thr::Event_t cancel{true, false};
  // The total is far above what the tests copy; the copy test reads the position as a count of
  // bytes.
  thr::Progress_t progress{1u << 30};
};

}  // namespace

TEST_F(Handheld, SessionsStartTheApplicationWithItsCommandLines) {
  WmDeviceFile_t deviceFile;
  {
    // With no application on the handheld, a session still begins and ends without an error; it
    // just starts no process.
    gdx::WMDTransfer_t none({}, L"Kelo 5");
    none.BeginSession(deviceFile, 0);
    none.EndSession();
    EXPECT_TRUE(hh->GetProcesses().empty());
  }
  // The only copy so far, so the search has to reach /Storage to find it.
  Put("Storage/Daviza/Zel.exe", "");
  {
    gdx::WMDTransfer_t transfer({}, L"Kelo 5");
    transfer.BeginSession(deviceFile, 0);
    transfer.EndSession();
  }
  // Now both copies exist. The third and fourth processes below show that /Daviza is preferred to
  // /Storage.
  Put("Daviza/Zel.exe", "");
  {
    gdx::WMDTransfer_t transfer({}, L"Kelo 5");
    // Mode 0 above starts the application for import, mode 1 for export; both end with the same
    // -exitgpx.
    transfer.BeginSession(deviceFile, 1);
    transfer.EndSession();
  }
  {
    // A path named by the description file is the only one tried.
    deviceFile.application = std::wstring(L"/Apps/Nav.exe");
    // /Apps/Nav.exe is not on the handheld. Although both Zel.exe files are, the transfer does not
    // fall back to them, so this session adds nothing to the process list.
    gdx::WMDTransfer_t transfer({}, L"Kelo 5");
    transfer.BeginSession(deviceFile, 0);
    transfer.EndSession();
    EXPECT_TRUE(transfer.GetApplicationPath().empty());
  }
  // Two sessions that found an application, with one start and one end each, make four entries.
  // The handheld records each as path, tab, command line.
  EXPECT_EQ(hh->GetProcesses(),
            (std::vector<std::wstring>{L"/Storage/Daviza/Zel.exe\t-entergpximport", L"/Storage/Daviza/Zel.exe\t-exitgpx",
                                       L"/Daviza/Zel.exe\t-entergpxexport", L"/Daviza/Zel.exe\t-exitgpx"}));
  gdx::WMDTransfer_t transfer({}, L"Kelo 5");
  // Only 0 and 1 are modes; another value is an error of the caller and asserts.
  EXPECT_THROW(transfer.BeginSession(deviceFile, 2), glo::Assert_t);
  // This transfer was made without a location and the fake lists no map files, so there is no path
  // to give.
  EXPECT_THROW(transfer.GetMapSetPath(deviceFile, {}, 0), glo::Assert_t);
  // A path that climbs with ".." is rejected as a fault of the description file; an ordinary
  // rooted path comes back unchanged.
  EXPECT_THROW(transfer.GetFullPath(L"/Daviza/../../etc/passwd"), gdx::InvalidDavizaDeviceFile_t);
  EXPECT_EQ(transfer.GetFullPath(L"/SD Card/Daviza/poi.vlx"), L"/SD Card/Daviza/poi.vlx");
}

TEST_F(Handheld, ExistsWaitsForTheExportWithoutSleeping) {
  // Must stand before the waiting threads start, so that their pauses run on the fake clock and
  // the test decides when each one ends.
  tst::ScopedFakeClock_t clock;
  gdx::WMDTransfer_t transfer({}, L"Kelo 5");
  EXPECT_FALSE(transfer.Exists(L"/Daviza/Temp.gpx", cancel, false));
  Put("Daviza/Temp.gpx", "");
  // Without waiting, an empty file counts as existing. With the last argument true, as below, the
  // same empty file is not enough.
  EXPECT_TRUE(transfer.Exists(L"/Daviza/Temp.gpx", cancel, false));

  // Atomic because the waiting thread writes it while the test's thread reads it.
  std::atomic<bool> found{false};
  // Read before the thread starts; otherwise its first pause could already be in the count and
  // pause(1) would wait for the second.
  const std::uint64_t before = clock.WaitsBegun();
  std::thread waiter([&] { found = transfer.Exists(L"/Daviza/Temp.gpx", cancel, true); });
  // The n-th pause of the poll has begun.
  const auto pause = [&](std::uint64_t n) {
    while (clock.WaitsBegun() < before + n || clock.Waiters() == 0) std::this_thread::yield();
  };
  // An empty file is still being written: the wait goes on.
  pause(1);
  clock.Advance(500);
  // A second pause can begin only after the poll has looked at the empty file again and gone on.
  // Without this step the check below could pass simply because the poll had not yet woken.
  pause(2);
  EXPECT_FALSE(found);
  // Written while the poll is paused, so it cannot meet a half-written file; the next look comes
  // when the clock moves.
  Put("Daviza/Temp.gpx", "<gpx/>");
  clock.Advance(500);
  waiter.join();
  EXPECT_TRUE(found);

  // With the file gone, the next wait can end only through the cancel.
  fs::remove(OnHandheld("Daviza/Temp.gpx"));
  std::atomic<bool> terminated{false};
  std::thread cancelled([&] {
    try {
      // The exception has to be caught inside the thread: one that leaves a thread's function ends
      // the whole process.
      transfer.Exists(L"/Daviza/Temp.gpx", cancel, true);
    } catch (const glo::Terminate_t&) {
      terminated = true;
    }
  });
  // Makes sure the cancel arrives during a pause and not before the call. The clock is not moved
  // afterwards, so the cancel itself must wake the poll.
  clock.AwaitWaiters(1);
  cancel.Set();
  cancelled.join();
  EXPECT_TRUE(terminated);
}

TEST_F(Handheld, CopiesReplaceTheTargetOnlyWhenComplete) {
  gdx::WMDTransfer_t transfer({}, L"Kelo 5");
  // The argument is the path of the file to come; what must exist afterwards is the folder above
  // it.
  transfer.CreateFolder(L"/SD Card/Daviza/POI/poi.vlx");
  EXPECT_TRUE(fs::is_directory(OnHandheld("SD Card/Daviza/POI")));

  // Two whole blocks and a tail of 5 bytes, so the copy has to handle both full blocks and a short
  // last one.
  const std::string bytes(2 * gdx::MSTORTransferIntf_t::kBlockSize + 5, 'p');
  std::ofstream(dir.Path() / "poi.vlx", std::ios::binary) << bytes;
  {
    // PutFile takes two kinds of source. This is the first; the cancelled copy below uses the
    // other, fil::File_t.
    win::File_t source(Local("poi.vlx"), win::GENERIC_READ, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, 0);
    transfer.PutFile(source, L"/SD Card/Daviza/POI/poi.vlx", progress, cancel);
  }
  EXPECT_EQ(tst::ReadFile(OnHandheld("SD Card/Daviza/POI/poi.vlx")), bytes);
  EXPECT_EQ(progress.GetPosition(), bytes.size());

  // A cancel leaves the old file and no partial one.
  Put("Daviza/Temp.gpx", "old");
  // Set before the copy starts, so the copy must notice it without ever replacing the target.
  cancel.Set();
  {
    fil::File_t source(Local("poi.vlx"), fil::File_t::eRead);
    EXPECT_THROW(transfer.PutFile(source, L"/Daviza/Temp.gpx", progress, cancel), glo::Terminate_t);
  }
  EXPECT_EQ(tst::ReadFile(OnHandheld("Daviza/Temp.gpx")), "old");
  // Counts the entries of the folder: one means that only Temp.gpx is there.
  EXPECT_EQ(std::distance(fs::directory_iterator(OnHandheld("Daviza")), fs::directory_iterator()), 1);
  // A cancelled job stays cancelled (its writers never commit after it): the
  // fetches below are a new job with a cancel of their own.
  cancel = thr::Event_t(true, false);

  // Fetching: the phase total is the size plus 2; a missing file is 8435's.
  ioa::Progress_t phased(0, ioa::ePhaseStart);
  // The name is given in other letter case than the file was stored with; the handheld finds it
  // all the same.
  transfer.GetFile(L"/Daviza/temp.GPX", Local("got.gpx"), phased, cancel);
  EXPECT_EQ(tst::ReadFile(dir.Path() / "got.gpx"), "old");
  EXPECT_EQ(phased.GetPhase(), ioa::ePhaseData);
  // "old" is 3 bytes, and 3 + 2 = 5.
  EXPECT_EQ(phased.GetTotal(), 5u);
  gdx::MSTORProgress_t mstor(0, gdx::eMSTORPhaseStart);
  EXPECT_THROW(transfer.GetFile(L"/Daviza/none.gpx", Local("none.gpx"), mstor, cancel), gdx::MSTORFileNotFound_t);
  // Not even an empty file may appear on the computer when the source is missing.
  EXPECT_FALSE(fs::exists(dir.Path() / "none.gpx"));
  cancel.Set();
  EXPECT_THROW(transfer.GetFile(L"/Daviza/Temp.gpx", Local("got.gpx"), mstor, cancel), glo::Terminate_t);
  // Still the result of the earlier fetch: the cancelled one was aimed at the same file and did
  // not touch it.
  EXPECT_EQ(tst::ReadFile(dir.Path() / "got.gpx"), "old");
  // The progress has been through the missing file and the cancelled fetch. It has left its start
  // phase, although neither delivered a file.
  EXPECT_EQ(mstor.GetPhase(), gdx::eMSTORPhaseUserData);
}

// A fetch killed midway leaves its partial copy beside the computer's file;
// the next fetch to that file takes each copy of the program's mark that
// no writer holds, and keeps a live writer's copy, the shape copies had
// before (".<name>.<six letters>", which a user's file may have) and other
// names. (A copy was left for good.)
TEST_F(Handheld, AFetchTakesTheCopiesKilledFetchesLeft) {
  gdx::WMDTransfer_t transfer({}, L"Kelo 5");
  Put("Daviza/Temp.gpx", "fetched");
  // The name a partial copy of got.gpx has, with the given random part.
  const auto copyOf = [](const char* random) { return tst::PartialCopyName("got.gpx", random); };
  // Three names that must survive: one of the earlier shape, one that merely looks similar, and a
  // proper partial copy that belongs to another target, other.gpx.
  const std::set<std::string> kept = {".got.gpx.Ab3dE9", ".got.gpx.backup.tmp",
                                      tst::PartialCopyName("other.gpx", "0a1b2c3d")};
  fs::create_directories(dir.Path() / "in");
  // Nobody holds a lock on these two, so they count as left behind.
  for (const char* random : {"0a1b2c3d", "zz00yy11"}) std::ofstream(dir.Path() / "in" / copyOf(random)) << "left";
  for (const std::string& name : kept) std::ofstream(dir.Path() / "in" / name) << "the user's";
  const std::string live = copyOf("11111111");
  std::ofstream(dir.Path() / "in" / live) << "live";
  // Plays a writer that is still at work. A flock lock belongs to the open file, not to the
  // process, so the fetch sees it as held although it runs in this same process.
  const int held = ::open((dir.Path() / "in" / live).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // A set, because a folder is listed in no particular order.
  const auto names = [&] {
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(dir.Path() / "in")) found.insert(e.path().filename().string());
    return found;
  };
  ioa::Progress_t phased(0, ioa::ePhaseStart);
  transfer.GetFile(L"/Daviza/Temp.gpx", Local("in/got.gpx"), phased, cancel);
  std::set<std::string> want = kept;
  // Five names in all: the three kept ones, the fetched file and the locked copy. The two unlocked
  // copies are gone.
  want.insert({"got.gpx", live});
  EXPECT_EQ(names(), want);
  EXPECT_EQ(tst::ReadFile(dir.Path() / "in/got.gpx"), "fetched");
  EXPECT_EQ(tst::ReadFile(dir.Path() / "in" / live), "live");
  ::close(held);
  // Closing the descriptor released the lock, so the same copy now counts as abandoned and this
  // fetch removes it.
  transfer.GetFile(L"/Daviza/Temp.gpx", Local("in/got.gpx"), phased, cancel);
  want.erase(live);
  EXPECT_EQ(names(), want);
}

// A fetch onto this computer, each stage of its write beside the file
// failing in turn: the failure is told, the older file stands byte for
// byte (the whole new one where only the folder's sync after the rename
// failed), and nothing is left beside it.
TEST_F(Handheld, AFetchFailingAtAnyStageLeavesTheOlderFile) {
  gdx::WMDTransfer_t transfer({}, L"Kelo 5");
  // One block and 3 bytes more, so the content does not fit in a single block.
  const std::string bytes(gdx::MSTORTransferIntf_t::kBlockSize + 3, 'f');
  Put("Daviza/Temp.gpx", bytes);
  fs::create_directories(dir.Path() / "in");
  for (const auto& row : tst::kWriteStages) {
    SCOPED_TRACE(row.name);
    // Written anew in each round, as a round that fails after the rename leaves the new content
    // here.
    std::ofstream(dir.Path() / "in/got.gpx", std::ios::binary | std::ios::trunc) << "older";
    ioa::Progress_t phased(0, ioa::ePhaseStart);
    // Set up only after the older file is written, so the failure hits the fetch and not the
    // preparation; it lasts to the end of the round.
    const tst::WriteStages_t stages(dir.Path() / "in", row.stage);
    EXPECT_THROW(transfer.GetFile(L"/Daviza/Temp.gpx", Local("in/got.gpx"), phased, cancel), gdx::MSTORException_t);
    // Without this check, an exception thrown for some other reason would pass as the intended
    // failure.
    EXPECT_TRUE(stages.Reached());
    EXPECT_EQ(tst::ReadFile(dir.Path() / "in/got.gpx"), stages.Renamed() ? bytes : "older");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path() / "in"), fs::directory_iterator()), 1);
  }
}

TEST_F(Handheld, FreeSpaceCountsTheFileToBeReplaced) {
  gdx::WMDTransfer_t transfer({}, L"Kelo 5");
  // No free space has been set yet: the answer is unset, not zero.
  EXPECT_FALSE(transfer.GetFreeSpace(L"/SD Card/Daviza/poi.vlx").IsSet());
  hh->SetFreeSpace(L"/SD Card", 1000);
  // A path with no folder in it, looked up as it stands.
  hh->SetFreeSpace(L"Single", 7);
  Put("SD Card/Daviza/poi.vlx", std::string(24, 'x'));
  // 1000 bytes free and the 24 of the file that will be overwritten make 1024. The file on the
  // next line does not exist yet, so it adds nothing.
  EXPECT_EQ(transfer.GetFreeSpace(L"/SD Card/Daviza/poi.vlx").Get(), 1024u);
  EXPECT_EQ(transfer.GetFreeSpace(L"/SD Card/Daviza/new.vlx").Get(), 1000u);
  EXPECT_EQ(transfer.GetFreeSpace(L"Single").Get(), 7u);
}

TEST_F(Handheld, MapListAndTheDiskMediumInPlace) {
  fixture::image::Header h;
  // 3 x 2 x 4 = 24, the same number as the partition's blocks below.
  h.spt = 3;
  h.heads = 2;
  h.cylinders = 4;
  fixture::image::PartitionContent c;
  c.partition.label = "MAPS";
  c.partition.blocks = 24;
  c.rootBlocks = 16;
  // The fill byte 0x5A makes the extracted list recognisable further down.
  c.files.push_back({"KIRNAVEL", "MPS", fixture::image::Bytes(1000, 0x5A)});
  const auto image = fixture::image::BuildImage(h, {c});
  Put("SD Card/Daviza/supp.img", std::string(image.begin(), image.end()));
  // The same image again, differing only in the letter case of the file's name.
  c.files.front().name = "kirnavel";
  const auto lower = fixture::image::BuildImage(h, {c});
  Put("SD Card/Daviza/lower.img", std::string(lower.begin(), lower.end()));
  // The same byte throughout: the file exists but holds no readable image.
  Put("Daviza/broken.img", std::string(4096, '\x11'));

  const gdx::WindowsMobileLocation_t card(L"/SD Card/Daviza/supp.img", L"SD Card", {}, 0);
  gdx::WMDTransfer_t transfer(card, L"Kelo 5");
  // The fake's own list of map files is empty, so this path comes from the location the transfer
  // was made with.
  EXPECT_EQ(transfer.GetMapSetPath(WmDeviceFile_t(), {L"IMG"}, 1), L"/SD Card/Daviza/supp.img");
  transfer.GetMapList(L"/SD Card/Daviza/supp.img", Local("list.mps"), cancel);
  EXPECT_EQ(tst::ReadFile(dir.Path() / "list.mps"), std::string(1000, '\x5A'));
  transfer.GetMapList(L"/SD Card/Daviza/lower.img", Local("lower.mps"), cancel);
  // The lower-case name is not taken for the map list. That is no error: the call returns and
  // simply writes no file.
  EXPECT_FALSE(fs::exists(dir.Path() / "lower.mps"));
  // A missing image and an unreadable one are told apart by the type of exception.
  EXPECT_THROW(transfer.GetMapList(L"/Daviza/gone.img", Local("x.mps"), cancel), gdx::MSTORFileNotFound_t);
  EXPECT_THROW(transfer.GetMapList(L"/Daviza/broken.img", Local("x.mps"), cancel), gdx::MSTORBadStream_t);

  // Opening for reading only needs an existing file; opening for writing, as below, creates it.
  EXPECT_THROW(gdx::WindowsMobileMedia_t(L"/Daviza/new.img", true), ppd::FileNotFound_t);
  {
    const dsk::MediaPtr_t media = new gdx::WindowsMobileMedia_t(L"/Daviza/new.img", false);
    EXPECT_EQ(media->GetName(), L"/Daviza/new.img");
    media->Write("abcdef", 6);
    media->Seek(4);
    char buffer[8] = {};
    // 6 bytes written and a seek to 4 leave 2, though 8 were asked for. The next read is at the
    // end and returns 0, without an error.
    EXPECT_EQ(media->Read(buffer, 8), 2u);
    EXPECT_EQ(media->Read(buffer, 8), 0u);
    EXPECT_EQ(media->GetSize(), 6u);
  }
  const dsk::MediaPtr_t readOnly = new gdx::WindowsMobileMedia_t(L"/Daviza/new.img", true);
  EXPECT_TRUE(readOnly->IsReadOnly());
  // Writing to a read-only medium asserts instead of failing as a file error, and the content
  // checked next is unchanged.
  EXPECT_THROW(readOnly->Write("x", 1), glo::Assert_t);
  EXPECT_EQ(tst::ReadFile(OnHandheld("Daviza/new.img")), "abcdef");
}

TEST_F(Handheld, ShortWritesFailWithoutHarm) {
  gdx::WMDTransfer_t transfer({}, L"Kelo 5");
  Put("Daviza/Temp.gpx", "old");
  std::ofstream(dir.Path() / "new.gpx", std::ios::binary) << std::string(100, 'n');
  // Ten of the 100 bytes can be written, so the copy breaks off in the middle.
  hh->SetWriteBudget(10);
  {
    fil::File_t source(Local("new.gpx"), fil::File_t::eRead);
    EXPECT_THROW(transfer.PutFile(source, L"/Daviza/Temp.gpx", progress, cancel), gdx::MSTORException_t);
  }
  EXPECT_EQ(tst::ReadFile(OnHandheld("Daviza/Temp.gpx")), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(OnHandheld("Daviza")), fs::directory_iterator()), 1);
  hh->SetWriteBudget(2);
  const dsk::MediaPtr_t media = new gdx::WindowsMobileMedia_t(L"/Daviza/disk.img", false);
  // The medium writes straight to its file and reports a file error of its own kind, not the
  // transfer's exception. Two of the six bytes fit the budget.
  EXPECT_THROW(media->Write("abcdef", 6), ppd::FileError_t);
}

namespace {

// Message boxes and progress of a worker, recorded.
class Boxes_t : public tui::MessageBoxIntf_t {
 public:
  // Questions and plain messages go into the same list, so its size counts both; each question is
  // answered with 1.
  int Ask(const std::wstring& text, std::uint32_t, std::uint32_t) override {
    texts.push_back(text);
    return 1;
  }
  void Show(const std::wstring& text, std::uint32_t, std::uint32_t) override { texts.push_back(text); }
  std::vector<std::wstring> texts;
};

class Progress_t : public gdxtest::QuietProgress_t {
 public:
  void Finished() override { ++finished; }
  void Close() override { ++closed; }
  int finished = 0;
  int closed = 0;
};

// The handheld with its description file, the application and the page
// that holds the chooser.
class HandheldUnit : public Handheld {
 protected:
  void SetUp() override {
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
    // The settings are shared by the whole process, so a location stored by an earlier test would
    // otherwise be selected here.
    gdx::DeviceSettings_t::Instance().GetWindowsMobileLocation().Set(L"");
    Put("Daviza/DavizaDevice.XML", gdxtest::Fixture("handheld.xml"));
    Put("Daviza/Zel.exe", "");
    // A fatal failure in SetUp keeps the test's body from running, so no test goes on without the
    // window its chooser needs.
    ASSERT_TRUE(host.Create({}));
  }
  std::unique_ptr<gdx::WindowsMobileDevice_t> MakeUnit() {
    // Uses the real factory, so the tests read handheld.xml itself and not the fake description
    // file.
    return std::make_unique<gdx::WindowsMobileDevice_t>(L"/Daviza/DavizaDevice.XML",
                                                        gdx::DavizaDeviceFileFactory_t());
  }

  ui::Dialog_t host{9401};
  Boxes_t boxes;
  Progress_t dialog;
};

}  // namespace

TEST_F(HandheldUnit, FinderMakesTheUnitFromItsDescriptionFile) {
  // The search asks for handhelds after the units on USB.
  const gdx::FindersPtr_t finders = gdx::CreateFinders(true);
  // Stays 0 if the finder is not in the list, so the check below fails for a missing finder as
  // well as for one in first place.
  std::size_t at = 0;
  for (std::size_t i = 0; i < finders->GetFinders().size(); ++i)
    if (dynamic_cast<const gdx::WindowsMobileDeviceFinder_t*>(finders->GetFinders()[i]) != nullptr) at = i;
  EXPECT_GE(at, 1u);

  std::vector<gdx::Device_t*> found;
  gdx::WindowsMobileDeviceFinder_t().Find(found);
  ASSERT_EQ(found.size(), 1u);
  // Find hands out raw pointers that the caller has to delete.
  std::unique_ptr<gdx::Device_t> unit(found.front());
  EXPECT_EQ(unit->GetName(), L"Kelo 5 (Unit ID 4242)");
  EXPECT_EQ(unit->GetUnitId(), 4242u);
  EXPECT_EQ(gdxtest::Text(unit->GetCapabilities()), L"{2,3,4,6,7,8,9,23,24,26,27}");
  EXPECT_TRUE(unit->SupportsCapabilities({2, 24}));
  // More than a subset check: 2, 3 and 4 are all in the set above, yet together they are not
  // supported, and neither is an empty set.
  EXPECT_FALSE(unit->SupportsCapabilities({2, 3, 4}));
  EXPECT_FALSE(unit->SupportsCapabilities({}));

  // An oversized or invalid description file, or none at all: nothing.
  found.clear();
  // One byte over the limit.
  Put("Daviza/DavizaDevice.XML", std::string(gdx::kMaxDeviceFileSize + 1, ' '));
  gdx::WindowsMobileDeviceFinder_t().Find(found);
  Put("Daviza/DavizaDevice.XML", "<Device/>");
  gdx::WindowsMobileDeviceFinder_t().Find(found);
  fs::remove(OnHandheld("Daviza/DavizaDevice.XML"));
  gdx::WindowsMobileDeviceFinder_t().Find(found);
  // Given up before the handheld is taken away, in the same order as in the fixture's destructor.
  use.reset();
  rapi::SetHandheldForTesting(nullptr);
  gdx::WindowsMobileDeviceFinder_t().Find(found);
  EXPECT_TRUE(found.empty());
}

TEST_F(HandheldUnit, ChooserListsMemoryAndTheCard) {
  hh->SetFreeSpace(L"/SD Card", 5000000);
  Put("SD Card/Daviza/POI/poi.vlx", std::string(2048, 'v'));
  const auto unit = MakeUnit();
  // Until a chooser has been made, the unit knows neither locations nor a capacity.
  EXPECT_TRUE(unit->HasNoStorageLocations());
  EXPECT_FALSE(unit->GetMapCapacity().IsSet());
  // Names the location that is to be selected once the list is filled.
  gdx::DeviceSettings_t::Instance().GetWindowsMobileLocation().Set(L"SD Card");
  ui::Dialog_t* panel = unit->CreateSettingsWindow({24}, host);
  ASSERT_NE(panel, nullptr);
  // The chooser is made once: a second call returns the same window, even for other capabilities.
  EXPECT_EQ(panel, unit->CreateSettingsWindow({5}, host));
  const gdx::WindowsMobileLocationList_t& list = *unit->GetLocationList();
  ASSERT_EQ(list.GetLocations().size(), 2u);
  EXPECT_EQ(list.GetLocations()[0].GetName(), L"Memory");
  EXPECT_EQ(list.GetLocations()[1].GetName(), L"SD Card");
  EXPECT_EQ(list.GetLocations()[1].GetUsedSpace(), 2048u);
  EXPECT_EQ(list.GetDialog().GetSizeHeading(), L"Free Space");

  // The list is filled for a transfer with maps and emptied for others.
  EXPECT_FALSE(list.GetSelected().IsSet());
  unit->UpdateSettingsWindow(gdx::DataKindSet_t{gdx::KindMapSet}, host);
  const ui::Window_t rows = panel->GetDlgItem(ppd::SettingsDialog_t::kList);
  EXPECT_TRUE(rows.IsWindowEnabled());
  // No free space was set for /Daviza, so the row shows the name alone. The card's row has a size:
  // 5,000,000 / 1,048,576 = 4.768, shown as 4.77 MB.
  EXPECT_EQ(rows.GetLBText(0), L"Memory");
  EXPECT_EQ(rows.GetLBText(1), L"SD Card  4.77 MB");
  EXPECT_EQ(list.GetSelected()->GetPath(), L"/SD Card/Daviza/POI/poi.vlx");
  // 5,000,000 bytes free and the 2048 of the poi.vlx to be replaced.
  EXPECT_EQ(unit->GetMapCapacity().Get(), 5002048u);
  unit->UpdateSettingsWindow(gdx::DataKindSet_t{gdx::KindWaypoints}, host);
  EXPECT_FALSE(rows.IsWindowEnabled());
  EXPECT_FALSE(list.GetSelected().IsSet());
}

// The chooser's locations are looked up ahead, off the window's thread, as
// the device search does: the chooser made afterwards asks the handheld
// nothing, and shows what was found then.
TEST_F(HandheldUnit, APreparedChooserAsksTheHandheldNothingMore) {
  hh->SetFreeSpace(L"/SD Card", 5000000);
  Put("SD Card/Daviza/POI/poi.vlx", std::string(2048, 'v'));
  const auto unit = MakeUnit();
  // Joined at once, so the look-up is complete before the card is removed.
  std::thread([&] { unit->PrepareSettingsWindow({24}); }).join();
  // The card taken out: a look now would no longer find it.
  fs::remove_all(OnHandheld("SD Card"));
  ASSERT_NE(unit->CreateSettingsWindow({24}, host), nullptr);
  const gdx::WindowsMobileLocationList_t& list = *unit->GetLocationList();
  ASSERT_EQ(list.GetLocations().size(), 2u);
  EXPECT_EQ(list.GetLocations()[1].GetName(), L"SD Card");
  // The file has been deleted by now, so the size can only come from the earlier look.
  EXPECT_EQ(list.GetLocations()[1].GetUsedSpace(), 2048u);

  // Prepared for other capabilities, the chooser looks for its own.
  const auto maps = MakeUnit();
  // The card is still out at this point, so this look cannot find it.
  maps->PrepareSettingsWindow({5});
  // Puts the card's folder back with an empty file. Two locations and a used space of 0 therefore
  // show a fresh look, not the one prepared for {5}.
  Put("SD Card/Daviza/POI/poi.vlx", "");
  ASSERT_NE(maps->CreateSettingsWindow({24}, host), nullptr);
  ASSERT_EQ(maps->GetLocationList()->GetLocations().size(), 2u);
  EXPECT_EQ(maps->GetLocationList()->GetLocations()[1].GetUsedSpace(), 0u);
}

TEST_F(HandheldUnit, StorageHandheldAndSizes) {
  Put("Storage/Daviza/DavizaDevice.XML", gdxtest::Fixture("handheld.xml"));
  fs::create_directories(OnHandheld("Card"));
  // Six candidates, of which three become locations. The missing folder, the empty path and the
  // one with ".." are dropped without an error.
  const std::vector<std::wstring> candidates{L"/Storage/Daviza/poi.vlx", L"/card/poi.vlx", L"/Gone/poi.vlx", L"",
                                             L"/card/../../poi.vlx",
                                             L"/daviza/poi.vlx"};
  // Both lists get the same candidates; only the place of the description file differs.
  gdx::WindowsMobileLocationList_t storage(host, L"/Storage/Daviza/DavizaDevice.XML", candidates, false, L"");
  gdx::WindowsMobileLocationList_t plain(host, L"/Daviza/DavizaDevice.XML", candidates, false, L"");
  std::wstring names;
  for (const auto& l : storage.GetLocations()) names += l.GetName() + L";";
  names += L"|";
  for (const auto& l : plain.GetLocations()) names += l.GetName() + L";";
  // When the description file lies under /Storage, that folder is called Memory; otherwise it
  // keeps its own name. "card" is spelled as in the candidate, not as the folder "Card" on the
  // handheld.
  EXPECT_EQ(names, L"Memory;card;Memory;|Storage;card;Memory;");
  EXPECT_EQ(plain.GetDialog().GetSizeHeading(), L"Used Space");

  EXPECT_EQ(ppd::FormatSize(511), L"0 KB");
  EXPECT_EQ(ppd::FormatSize(999 * 1024), L"999 KB");
  // From 1000 KB on the size is given in MB: 1000 / 1024 = 0.977, shown as 0.98. The next one,
  // 10000 / 1024 = 9.77, gets a single decimal.
  EXPECT_EQ(ppd::FormatSize(1000 * 1024), L"0.98 MB");
  EXPECT_EQ(ppd::FormatSize(10000ull * 1024), L"9.8 MB");
}

TEST_F(HandheldUnit, SendWritesTheGpxInImportMode) {
  const auto unit = MakeUnit();
  gdb::Database_t data(L"WPT", 10);
  // Neither answer of the hook, so a hook that never saw -exitgpx would show up as well.
  std::wstring seenFile = L"?";
  hh->SetProcessHook([&](const std::wstring&, const std::wstring& line) {
    // Looks at the moment the application is told to leave import mode: the GPX file must already
    // be in place by then.
    if (line == L"-exitgpx") seenFile = fs::exists(OnHandheld("Daviza/GPX/Current.gpx")) ? L"yes" : L"no";
  });
  unit->Send(data, gdx::DataKindSet_t{gdx::KindWaypoints, gdx::KindRoutes}, dialog, boxes, cancel);
  EXPECT_EQ(hh->GetProcesses(),
            (std::vector<std::wstring>{L"/Daviza/Zel.exe\t-entergpximport", L"/Daviza/Zel.exe\t-exitgpx"}));
  EXPECT_EQ(seenFile, L"yes");
  EXPECT_NE(tst::ReadFile(OnHandheld("Daviza/GPX/Current.gpx")).find("<gpx"), std::string::npos);
  EXPECT_TRUE(boxes.texts.empty());

  // Too little room: message 5747, the worker ends, nothing is replaced.
  Put("Daviza/GPX/Current.gpx", "");
  // The file to be replaced is empty and adds nothing, so 10 bytes are all there is, less than
  // even a small GPX file needs.
  hh->SetFreeSpace(L"/Daviza", 10);
  EXPECT_THROW(unit->Send(data, gdx::DataKindSet_t{gdx::KindTracks}, dialog, boxes, cancel), glo::ExitThread_t);
  ASSERT_EQ(boxes.texts.size(), 1u);
  // Found at position 0, so the message begins with this sentence; what follows it is not checked.
  EXPECT_EQ(boxes.texts[0].find(L"There is not enough free disk space on Kelo 5 (Unit ID 4242)."), 0u);
  // The same dialog served the send that succeeded above, so that one did not close it.
  EXPECT_EQ(dialog.closed, 1);
  EXPECT_EQ(tst::ReadFile(OnHandheld("Daviza/GPX/Current.gpx")), "");
}

// Through the file-level dialog: user data goes in import mode; maps with no
// location to take them stop at 8409 before anything moves.
TEST_F(HandheldUnit, DialogTransfersAndMapsWithoutALocation) {
  const auto unit = MakeUnit();
  gdb::Database_t data(L"WPT", 10);
  {
    // Confined to this block, so it is gone before the scripted message box takes over below.
    const gdxtest::OkPresser_t presser;
    unit->SendWithDialog(data, gdx::DataKindSet_t{gdx::KindWaypoints});
  }
  EXPECT_EQ(hh->GetProcesses(),
            (std::vector<std::wstring>{L"/Daviza/Zel.exe\t-entergpximport", L"/Daviza/Zel.exe\t-exitgpx"}));
  EXPECT_NE(tst::ReadFile(OnHandheld("Daviza/GPX/Current.gpx")).find("<gpx"), std::string::npos);

  tst::ScriptedMessageBox_t shown;
  ASSERT_NE(unit->CreateSettingsWindow({24}, host), nullptr);
  unit->UpdateSettingsWindow(gdx::DataKindSet_t{gdx::KindWaypoints}, host);  // the list stays empty
  EXPECT_THROW(unit->SendWithDialog(data, gdx::DataKindSet_t{gdx::KindMapSet}), gdx::IncompleteTransfer_t);
  ASSERT_EQ(shown.Shown().size(), 1u);
  EXPECT_EQ(shown.Shown()[0].text, L"Your Kelo 5 (Unit ID 4242) has no map storage locations.");
  // Still the two processes of the first send: the refused one never began a session.
  EXPECT_EQ(hh->GetProcesses().size(), 2u);
  EXPECT_EQ(gdx::DeviceSettings_t::Instance().GetWindowsMobileLocation().Get(), L"");
}

TEST_F(HandheldUnit, ReceiveWaitsForTheExportAndReportsFailures) {
  tst::ScopedFakeClock_t clock;
  const auto unit = MakeUnit();
  // An empty file counts as still being written, so Receive has to wait for the content.
  Put("Daviza/GPX/Current.gpx", "");
  std::unique_ptr<gdb::Database_t> received;
  // Receive blocks while it waits, so it runs on a thread of its own and the test moves the clock.
  std::thread worker([&] {
    received.reset(unit->Receive(gdx::DataKindSet_t{gdx::KindWaypoints}, dialog, boxes, cancel));
  });
  // Once the worker is waiting, it has already started the application, so the process list can be
  // read.
  clock.AwaitWaiters(1);
  EXPECT_EQ(hh->GetProcesses().front(), L"/Daviza/Zel.exe\t-entergpxexport");
  Put("Daviza/GPX/Current.gpx",
      "<?xml version=\"1.0\"?><gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"t\">"
      "<wpt lat=\"1\" lon=\"2\"><name>ONE</name></wpt></gpx>");
  // Ends the pause only after the content is in place, so the next look finds a complete file.
  clock.Advance(500);
  worker.join();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->GetWaypoints().size(), 1u);
  EXPECT_EQ(hh->GetProcesses().back(), L"/Daviza/Zel.exe\t-exitgpx");

  // Nothing of the kinds asked for: 5763 with both words, quietly.
  EXPECT_THROW(unit->Receive(gdx::DataKindSet_t{gdx::KindRoutes, gdx::KindTracks}, dialog, boxes, cancel),
               glo::ExitThread_t);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], L"The selected device has no routes or tracks on it.");
  // Proximity waypoints alone have no word: nothing is told.
  EXPECT_THROW(unit->Receive(gdx::DataKindSet_t{gdx::KindProximityWaypoints}, dialog, boxes, cancel),
               glo::ExitThread_t);
  EXPECT_EQ(boxes.texts.size(), 1u);
  // A damaged export is a message, not a success; a cancel while waiting
  // ends quietly.
  Put("Daviza/GPX/Current.gpx", "not xml");
  EXPECT_THROW(unit->Receive(gdx::DataKindSet_t{gdx::KindWaypoints}, dialog, boxes, cancel), glo::ExitThread_t);
  EXPECT_EQ(boxes.texts.back(), L"There was a problem communicating with the Daviza device.\n\n");
  cancel.Set();
  // Without the file Receive would wait; the cancel ends it, and the number of messages stays at
  // two.
  fs::remove(OnHandheld("Daviza/GPX/Current.gpx"));
  EXPECT_THROW(unit->Receive(gdx::DataKindSet_t{gdx::KindWaypoints}, dialog, boxes, cancel), glo::ExitThread_t);
  EXPECT_EQ(boxes.texts.size(), 2u);
}

TEST_F(Handheld, UnitWithoutDisplayNameIsAWindowsMobileDevice) {
  // The fake description file has no display name.
  class Factory_t : public gdx::DavizaDeviceFileFactoryIntf_t {
   public:
    // Ignores the path, so the content of the file on the handheld plays no part in this test.
    std::unique_ptr<gdx::DavizaDeviceFileIntf_t> Create(const std::wstring&) const override {
      auto file = std::make_unique<WmDeviceFile_t>();
      file->failFiles = true;
      return file;
    }
  };
  // The file must exist even though the fake never reads it: the unit's constructor throws for a
  // missing one, as checked below.
  Put("Daviza/DavizaDevice.XML", "<Device/>");
  gdx::WindowsMobileDevice_t unit(L"/Daviza/DavizaDevice.XML", Factory_t());
  EXPECT_EQ(unit.GetName(), L"Windows Mobile Device");
  EXPECT_THROW(gdx::WindowsMobileDevice_t(L"/Daviza/none.XML", Factory_t()), ppd::FileNotFound_t);

  // An error the user cannot act on reaches the caller (and the fatal
  // report) instead of ending as a success.
  struct Quiet_t : tui::MessageBoxIntf_t {
    int Ask(const std::wstring&, std::uint32_t, std::uint32_t) override { return 1; }
    // A message here would mean that the error was shown to the user and swallowed, so it fails
    // the test.
    void Show(const std::wstring&, std::uint32_t, std::uint32_t) override { ADD_FAILURE(); }
  } quiet;
  gdxtest::QuietProgress_t dialog;
  const gdb::Database_t none(L"WPT", 10);
  // The error comes from GetFiles through failFiles and arrives with its own type, not as the
  // ExitThread_t that follows a message.
  EXPECT_THROW(unit.Send(none, gdx::DataKindSet_t{gdx::KindWaypoints}, dialog, quiet, cancel), glo::FileError_t);
  // The delete matters only if Receive returns after all: the database would belong to the caller.
  EXPECT_THROW(delete unit.Receive(gdx::DataKindSet_t{gdx::KindTracks}, dialog, quiet, cancel), glo::FileError_t);
}

TEST(WindowsMobileFormat, GpxWinsAndUnknownIdentifiersFail) {
  WmDeviceFile_t file;
  // The GPX identifier wins from second place too, so the order in the list does not decide.
  file.gpsIdentifiers = {L"ADM 1.1 Default", kGpx11};
  EXPECT_EQ(gdx::WindowsMobileDevice_t::GetGpsDataFormat(file, 0), 0);
  file.gpsIdentifiers = {L"ADM 1.1 Default"};
  EXPECT_EQ(gdx::WindowsMobileDevice_t::GetGpsDataFormat(file, 1), 1);
  file.gpsIdentifiers = {};
  // Captures file by reference, so each call sees the identifiers set just before it. "no error"
  // matches neither expected text, so a missing exception fails the test.
  const auto message = [&] {
    try {
      gdx::WindowsMobileDevice_t::GetGpsDataFormat(file, 0);
    } catch (const glo::CommunicationsError_t& e) {
      return e.GetMessage();
    }
    return std::wstring(L"no error");
  };
  EXPECT_EQ(message(), L"No identifier provided for GPS data transfer");
  // Neither is known, and the message names the first one.
  file.gpsIdentifiers = {L"urn:other", kGpx11 + L"x"};
  EXPECT_EQ(message(), L"Unknown identifer: urn:other");
}
