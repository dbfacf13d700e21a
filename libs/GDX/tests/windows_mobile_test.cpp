// Windows Mobile handhelds on the simulated handheld: the transfer's
// sessions, waits and copies, the disk medium in place, the storage
// locations and the unit.
#include "DiskImageBytes.h"
#include "FIL_File.h"
#include "FakeClock.h"
#include "GDX_DavizaDeviceFile.h"
#include "GDX_Exception.h"
#include "GDX_WindowsMobileTransfer.h"
#include "PPD_Rapi.h"
#include "THR_Event.h"
#include "TempDir.h"
#include "WIN_File.h"
#include "WIN_Path.h"
#include "rapi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;

const std::wstring kGpx11 = L"http://www.topografix.com/GPX/1/1";

// Answers what the handheld code asks of a description file.
class WmDeviceFile_t : public gdx::DavizaDeviceFileIntf_t {
 public:
  glo::Optional_t<std::wstring> application;
  glo::Optional_t<std::wstring> displayName;
  std::vector<std::wstring> gpsIdentifiers{kGpx11};
  std::vector<std::wstring> gpsFiles{L"/Daviza/Temp.gpx"};
  std::vector<std::wstring> mapFiles;
  std::vector<std::wstring> poiFiles;
  // Mutable because the const getters below record the data type they were asked for.
  mutable std::wstring askedType;

  glo::Optional_t<std::wstring> GetApplicationPath() const override { return application; }
  const std::set<int>& GetCapabilities(const gdx::AcceptedIdentifiers_t&) override { return m_caps; }
  std::uint16_t GetSoftwareVersionOf(const std::wstring&) const override { return 0; }
  glo::Optional_t<std::wstring> GetDisplayName() const override { return displayName; }
  std::wstring GetUpdateFilePath(const std::wstring&, const std::wstring&, const std::wstring&) const override {
    return {};
  }
  // Ignores its filters and hands out mapFiles, which stays empty unless a test fills it.
  std::vector<std::wstring> GetFilesForTypes(const std::wstring& dataType, const std::vector<std::wstring>&,
                                             const std::wstring&, const std::wstring&, int) const override {
    askedType = dataType;
    return mapFiles;
  }
  // Only "CustomPOI" selects poiFiles; every other data type is answered with the GPS files.
  std::vector<std::wstring> GetFiles(const std::wstring& dataType, const std::wstring&, const std::wstring&,
                                     const std::wstring&, int) const override {
    askedType = dataType;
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
  std::vector<std::wstring> GetDataTypeFiles(const std::wstring&, int) const override { return gpsIdentifiers; }
  const xml::Document_t* GetDocument() const override { return nullptr; }

 private:
  std::set<int> m_caps{24};
};

// A simulated handheld with "Memory" under /Daviza and a card, connected
// for the test's life.
class Handheld : public ::testing::Test {
 protected:
  // The handheld's folder lies inside dir, so dir must stay declared before hh: it is then made
  // first and removed last. The connection is opened only after the simulated handheld has been
  // installed.
  Handheld() : hh(std::make_shared<rapi::SimulatedHandheld_t>(dir.Path() / "handhelds" / "Kelo 5")) {
    fs::create_directories(hh->GetFolder() / "Daviza");
    fs::create_directories(hh->GetFolder() / "SD Card");
    rapi::SetHandheldForTesting(hh);
    use.reset(new ppd::ConnectionPtr_t);
  }
  // Undoes the set-up in reverse: the connection is released while the handheld is still
  // installed, and only then is the handheld taken away.
  ~Handheld() override {
    use.reset();
    rapi::SetHandheldForTesting(nullptr);
  }

  fs::path OnHandheld(const std::string& path) const { return hh->GetFolder() / path; }
  // Creates missing parent folders and replaces an earlier file of that name, so a test can call
  // it again to change the contents.
  void Put(const std::string& path, const std::string& bytes) const {
    fs::create_directories(OnHandheld(path).parent_path());
    std::ofstream(OnHandheld(path), std::ios::binary) << bytes;
  }
  std::wstring Local(const std::string& name) const { return win::FromFileSystemPath((dir.Path() / name).string()); }

  tst::TempDir_t dir;
  std::shared_ptr<rapi::SimulatedHandheld_t> hh;
  std::unique_ptr<ppd::ConnectionPtr_t> use;
  // Starts unset. A test that sets it and then goes on to a call that should succeed has to Reset
  // it first.
  thr::Event_t cancel{true, false};
  thr::Progress_t progress{1u << 30};
};

}  // namespace

TEST_F(Handheld, SessionsStartTheApplicationWithItsCommandLines) {
  WmDeviceFile_t deviceFile;
  {
    // No Zel.exe exists yet. The session then starts nothing, and neither call throws.
    gdx::WMDTransfer_t none({}, L"Kelo 5");
    none.BeginSession(deviceFile, 0);
    none.EndSession();
    EXPECT_TRUE(hh->GetProcesses().empty());
  }
  Put("Storage/Daviza/Zel.exe", "");
  {
    // Only the copy under /Storage exists now, so it is the one started. Direction 0 gives the
    // import command line, and ending the session gives -exitgpx.
    gdx::WMDTransfer_t transfer({}, L"Kelo 5");
    transfer.BeginSession(deviceFile, 0);
    transfer.EndSession();
  }
  Put("Daviza/Zel.exe", "");
  {
    gdx::WMDTransfer_t transfer({}, L"Kelo 5");
    // Both copies exist from here on, and the one under /Daviza is preferred. Direction 1 gives
    // the export command line.
    transfer.BeginSession(deviceFile, 1);
    transfer.EndSession();
  }
  {
    // A path named by the description file is the only one tried.
    deviceFile.application = std::wstring(L"/Apps/Nav.exe");
    // /Apps/Nav.exe does not exist on the handheld. The path stays empty and nothing is started,
    // although both Zel.exe copies are still there.
    gdx::WMDTransfer_t transfer({}, L"Kelo 5");
    transfer.BeginSession(deviceFile, 0);
    transfer.EndSession();
    EXPECT_TRUE(transfer.GetApplicationPath().empty());
  }
  // The list gathers the processes of all four sessions. Two entries each for the second and third
  // leave none for the first and the last.
  EXPECT_EQ(hh->GetProcesses(),
            (std::vector<std::wstring>{L"/Storage/Daviza/Zel.exe\t-entergpximport", L"/Storage/Daviza/Zel.exe\t-exitgpx",
                                       L"/Daviza/Zel.exe\t-entergpxexport", L"/Daviza/Zel.exe\t-exitgpx"}));
  gdx::WMDTransfer_t transfer({}, L"Kelo 5");
  // Only directions 0 and 1 have a command line; 2 is stopped by an assertion.
  EXPECT_THROW(transfer.BeginSession(deviceFile, 2), glo::Assert_t);
  EXPECT_THROW(transfer.GetMapSetPath(deviceFile, {}, 0), glo::Assert_t);
  EXPECT_THROW(transfer.GetFullPath(L"/Daviza/../../etc/passwd"), gdx::InvalidDavizaDeviceFile_t);
  EXPECT_EQ(transfer.GetFullPath(L"/SD Card/Daviza/poi.vlx"), L"/SD Card/Daviza/poi.vlx");
}

TEST_F(Handheld, ExistsWaitsForTheExportWithoutSleeping) {
  tst::ScopedFakeClock_t clock;
  gdx::WMDTransfer_t transfer({}, L"Kelo 5");
  // Without waiting, the answer is given at once, and an empty file already counts as existing.
  // The waiting form below is stricter and wants contents.
  EXPECT_FALSE(transfer.Exists(L"/Daviza/Temp.gpx", cancel, false));
  Put("Daviza/Temp.gpx", "");
  EXPECT_TRUE(transfer.Exists(L"/Daviza/Temp.gpx", cancel, false));

  std::atomic<bool> found{false};
  std::thread waiter([&] { found = transfer.Exists(L"/Daviza/Temp.gpx", cancel, true); });
  // An empty file is still being written: the wait goes on.
  clock.AwaitWaiters(1);
  // AwaitWaiters must come before each Advance: it holds the test until the thread really waits on
  // the fake clock. Time moved earlier would not count for a wait that starts later.
  clock.Advance(500);
  // Seeing the thread wait again proves that it has looked at the empty file and gone on. Only
  // then does the check that found is still false mean anything.
  clock.AwaitWaiters(1);
  EXPECT_FALSE(found);
  // The contents must be there before the clock moves, since the next look follows that step of
  // 500 ms.
  Put("Daviza/Temp.gpx", "<gpx/>");
  clock.Advance(500);
  waiter.join();
  EXPECT_TRUE(found);

  // With the file gone, the second wait can end only through the cancel event.
  fs::remove(OnHandheld("Daviza/Temp.gpx"));
  std::atomic<bool> terminated{false};
  // The exception is caught inside the thread, because one that leaves a std::thread's function
  // ends the whole process.
  std::thread cancelled([&] {
    try {
      transfer.Exists(L"/Daviza/Temp.gpx", cancel, true);
    } catch (const glo::Terminate_t&) {
      terminated = true;
    }
  });
  clock.AwaitWaiters(1);
  // The clock is not advanced here, so the event itself has to wake the wait.
  cancel.Set();
  cancelled.join();
  EXPECT_TRUE(terminated);
}

TEST_F(Handheld, CopiesReplaceTheTargetOnlyWhenComplete) {
  gdx::WMDTransfer_t transfer({}, L"Kelo 5");
  // The argument is the path of the file to come. Only its folders are made, which leaves the name
  // poi.vlx free for the copy below.
  transfer.CreateFolder(L"/SD Card/Daviza/POI/poi.vlx");
  EXPECT_TRUE(fs::is_directory(OnHandheld("SD Card/Daviza/POI")));

  // Two full blocks and 5 bytes more, so the copy has to handle a short last block as well as
  // whole ones.
  const std::string bytes(2 * gdx::MSTORTransferIntf_t::kBlockSize + 5, 'p');
  std::ofstream(dir.Path() / "poi.vlx", std::ios::binary) << bytes;
  {
    win::File_t source(Local("poi.vlx"), win::GENERIC_READ, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, 0);
    transfer.PutFile(source, L"/SD Card/Daviza/POI/poi.vlx", progress, cancel);
  }
  EXPECT_EQ(tst::ReadFile(OnHandheld("SD Card/Daviza/POI/poi.vlx")), bytes);
  // Progress is counted in bytes, and the short block adds just its 5, not a full block.
  EXPECT_EQ(progress.GetPosition(), bytes.size());

  // A cancel leaves the old file and no partial one.
  Put("Daviza/Temp.gpx", "old");
  cancel.Set();
  {
    fil::File_t source(Local("poi.vlx"), fil::File_t::eRead);
    EXPECT_THROW(transfer.PutFile(source, L"/Daviza/Temp.gpx", progress, cancel), glo::Terminate_t);
  }
  EXPECT_EQ(tst::ReadFile(OnHandheld("Daviza/Temp.gpx")), "old");
  // Temp.gpx is the one entry expected in the folder; a leftover partial copy would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(OnHandheld("Daviza")), fs::directory_iterator()), 1);
  cancel.Reset();

  // Fetching: the phase total is the size plus 2; a missing file is 8435's.
  ioa::Progress_t phased(0, ioa::ePhaseStart);
  // The name differs from the stored Temp.gpx in case only, and the file is still found.
  transfer.GetFile(L"/Daviza/temp.GPX", Local("got.gpx"), phased, cancel);
  EXPECT_EQ(tst::ReadFile(dir.Path() / "got.gpx"), "old");
  EXPECT_EQ(phased.GetPhase(), ioa::ePhaseData);
  // "old" has 3 bytes, and 3 + 2 gives 5.
  EXPECT_EQ(phased.GetTotal(), 5u);
  gdx::MSTORProgress_t mstor(0, gdx::eMSTORPhaseStart);
  EXPECT_THROW(transfer.GetFile(L"/Daviza/none.gpx", Local("none.gpx"), mstor, cancel), gdx::MSTORFileNotFound_t);
  // A fetch that fails must not leave an empty local file behind.
  EXPECT_FALSE(fs::exists(dir.Path() / "none.gpx"));
  cancel.Set();
  EXPECT_THROW(transfer.GetFile(L"/Daviza/Temp.gpx", Local("got.gpx"), mstor, cancel), glo::Terminate_t);
  EXPECT_EQ(tst::ReadFile(dir.Path() / "got.gpx"), "old");
  // Both fetches that used this progress have failed, yet it has moved on from the start phase.
  EXPECT_EQ(mstor.GetPhase(), gdx::eMSTORPhaseUserData);
}

TEST_F(Handheld, FreeSpaceCountsTheFileToBeReplaced) {
  gdx::WMDTransfer_t transfer({}, L"Kelo 5");
  // Nothing has been set for the card yet, so the result is unset rather than zero.
  EXPECT_FALSE(transfer.GetFreeSpace(L"/SD Card/Daviza/poi.vlx").IsSet());
  hh->SetFreeSpace(L"/SD Card", 1000);
  hh->SetFreeSpace(L"Single", 7);
  Put("SD Card/Daviza/poi.vlx", std::string(24, 'x'));
  // The 24 bytes of the file that would be overwritten are added to the 1000 free ones: 1024. The
  // new name below has nothing to replace and gets the plain 1000.
  EXPECT_EQ(transfer.GetFreeSpace(L"/SD Card/Daviza/poi.vlx").Get(), 1024u);
  EXPECT_EQ(transfer.GetFreeSpace(L"/SD Card/Daviza/new.vlx").Get(), 1000u);
  // A name without any slash is used for the lookup as it stands.
  EXPECT_EQ(transfer.GetFreeSpace(L"Single").Get(), 7u);
}

TEST_F(Handheld, MapListAndTheDiskMediumInPlace) {
  fixture::image::Header h;
  // 3 * 2 * 4 gives 24, the same number as the partition's blocks; change these values together.
  h.spt = 3;
  h.heads = 2;
  h.cylinders = 4;
  fixture::image::PartitionContent c;
  c.partition.label = "MAPS";
  c.partition.blocks = 24;
  c.rootBlocks = 16;
  c.files.push_back({"KIRNAVEL", "MPS", fixture::image::Bytes(1000, 0x5A)});
  const auto image = fixture::image::BuildImage(h, {c});
  Put("SD Card/Daviza/supp.img", std::string(image.begin(), image.end()));
  // Only the case of the name changes. The lookup inside the image is exact, so this list is not
  // found, and the call returns without writing a file or throwing.
  c.files.front().name = "kirnavel";
  const auto lower = fixture::image::BuildImage(h, {c});
  Put("SD Card/Daviza/lower.img", std::string(lower.begin(), lower.end()));
  // 4096 equal bytes form no valid image, which has to be told apart from an image that is absent.
  Put("Daviza/broken.img", std::string(4096, '\x11'));

  const gdx::WindowsMobileLocation_t card(L"/SD Card/Daviza/supp.img", L"SD Card", {}, 0);
  gdx::WMDTransfer_t transfer(card, L"Kelo 5");
  // The description file names no maps here, so the path comes from the location given to the
  // transfer.
  EXPECT_EQ(transfer.GetMapSetPath(WmDeviceFile_t(), {L"IMG"}, 1), L"/SD Card/Daviza/supp.img");
  transfer.GetMapList(L"/SD Card/Daviza/supp.img", Local("list.mps"), cancel);
  EXPECT_EQ(tst::ReadFile(dir.Path() / "list.mps"), std::string(1000, '\x5A'));
  transfer.GetMapList(L"/SD Card/Daviza/lower.img", Local("lower.mps"), cancel);
  EXPECT_FALSE(fs::exists(dir.Path() / "lower.mps"));
  EXPECT_THROW(transfer.GetMapList(L"/Daviza/gone.img", Local("x.mps"), cancel), gdx::MSTORFileNotFound_t);
  EXPECT_THROW(transfer.GetMapList(L"/Daviza/broken.img", Local("x.mps"), cancel), gdx::MSTORBadStream_t);

  // Opening read-only needs an existing file, while the writable opening below creates the same
  // one.
  EXPECT_THROW(gdx::WindowsMobileMedia_t(L"/Daviza/new.img", true), ppd::FileNotFound_t);
  {
    const dsk::MediaPtr_t media = new gdx::WindowsMobileMedia_t(L"/Daviza/new.img", false);
    EXPECT_EQ(media->GetName(), L"/Daviza/new.img");
    media->Write("abcdef", 6);
    // After six bytes written, seeking to 4 leaves "ef": the first read returns 2 of the 8 bytes
    // asked for, and the next returns 0 at the end.
    media->Seek(4);
    char buffer[8] = {};
    EXPECT_EQ(media->Read(buffer, 8), 2u);
    EXPECT_EQ(media->Read(buffer, 8), 0u);
    EXPECT_EQ(media->GetSize(), 6u);
  }
  const dsk::MediaPtr_t readOnly = new gdx::WindowsMobileMedia_t(L"/Daviza/new.img", true);
  EXPECT_TRUE(readOnly->IsReadOnly());
  // The write is stopped by an assertion before it can alter the file, as the last check confirms.
  EXPECT_THROW(readOnly->Write("x", 1), glo::Assert_t);
  EXPECT_EQ(tst::ReadFile(OnHandheld("Daviza/new.img")), "abcdef");
}
