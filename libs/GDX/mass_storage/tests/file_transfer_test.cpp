// File-level transfers on a folder that stands for a drive: paths kept under
// the root, block copies that replace a file only when complete, free
// space, the finishing flush, the map list out of an image, and the PC
// application's sessions.
#include "DiskImageBytes.h"
#include "FIL_File.h"
#include "FakeClock.h"
#include "FileSizeLimit.h"
#include "GDX_DavizaDeviceFile.h"
#include "GDX_Exception.h"
#include "GDX_FileTransfer.h"
#include "GLO_WinError.h"
#include "PartialCopyNames.h"
#include "ProcessStart.h"
#include "THR_Event.h"
#include "Reaped.h"
#include "TempDir.h"
#include "WIN_Error.h"
#include "WIN_File.h"
#include "WIN_Path.h"
#include "WriteStages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Answers only what the transfers ask of a description file.
class FakeDeviceFile_t : public gdx::DavizaDeviceFileIntf_t {
 public:
  // Unset stands for a unit that names no application; the sessions then start nothing.
  glo::Optional_t<std::wstring> application;
  // Returned whatever identifiers are asked for, so the test decides what the description file
  // offers.
  std::vector<std::wstring> mapFiles;
  // Mutable because the overridden method is const and still has to record what it was asked.
  mutable std::vector<std::wstring> askedIdentifiers;
  // -1 is no direction the tests pass, so it shows that nothing was asked yet.
  mutable int askedDirection = -1;

  glo::Optional_t<std::wstring> GetApplicationPath() const override { return application; }
  const std::set<int>& GetCapabilities(const gdx::AcceptedIdentifiers_t&) override { return m_none; }
  std::uint16_t GetSoftwareVersionOf(const std::wstring&) const override { return 0; }
  glo::Optional_t<std::wstring> GetDisplayName() const override { return std::wstring(L"Tarvo 3"); }
  std::wstring GetUpdateFilePath(const std::wstring&, const std::wstring&, const std::wstring&) const override {
    return {};
  }
  std::vector<std::wstring> GetFilesForTypes(const std::wstring& dataType, const std::vector<std::wstring>& ids,
                                             const std::wstring& folder, const std::wstring& baseName,
                                             int direction) const override {
    // The transfer is expected to fill in these three arguments itself. A wrong one fails the test
    // that made the call.
    EXPECT_EQ(dataType, L"SupplementalMaps");
    EXPECT_EQ(folder, L"Daviza");
    EXPECT_EQ(baseName, L"Temp");
    askedIdentifiers = ids;
    askedDirection = direction;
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

// A drive whose free space and flush the test decides.
class TestDrive_t : public gdx::MSDTransfer_t {
 public:
  using MSDTransfer_t::MSDTransfer_t;
  // The space reported for the drive, before the transfer adds the size of a file it would
  // replace.
  std::uint64_t free = 10000000;
  std::uint32_t freeError = 0;  // a win::Error_t code to raise instead
  // Zero lets the flush succeed; any other value is raised as a win::Error_t.
  std::uint32_t flushError = 0;
  std::vector<std::wstring> flushed;

 protected:
  std::uint64_t DriveFreeSpace(const std::wstring&) override {
    // A set error takes the place of the free space, so both cases can be run on one object.
    if (freeError != 0) throw win::Error_t(GLO_HERE, freeError);
    return free;
  }
  void FlushVolume(const std::wstring& path) override {
    // Recorded before the throw, so a failed flush is listed too.
    flushed.push_back(path);
    if (flushError != 0) throw win::Error_t(GLO_HERE, flushError);
  }
};

// Sets the event once the progress has moved by at least the given count.
class CancellingProgress_t : public thr::Progress_t {
 public:
  // Keeps a copy of the event and sets that one. The transfer is given the test's event and still
  // stops, so copies must stand for the same event.
  CancellingProgress_t(const thr::Event_t& cancel, std::uint32_t after)
      : thr::Progress_t(0xFFFFFFFF), m_cancel(cancel), m_after(after) {}

 protected:
  // Runs inside the copy whenever the progress changes. With a count of 1, the first block already
  // passes the mark and sets the event.
  void Changed() override {
    if (GetPosition() >= m_after) m_cancel.Set();
  }

 private:
  thr::Event_t m_cancel;
  std::uint32_t m_after;
};

// Repeats after 251 bytes: with seed 'a', bytes 0 and 251 are both 'a' and the 251 values between
// repeats all differ. As long as the block size is no multiple of 251, a block lost, doubled or
// misplaced changes the result.
std::string Pattern(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + static_cast<char>(i % 251));
  return bytes;
}

// Sorted because directory_iterator promises no order. Names starting with a dot are listed as
// well, so a leftover part of a copy would show.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::wstring W(const fs::path& path) { return win::FromFileSystemPath(path.string()); }

// Every test gets its own pair of temporary folders, one standing for the unit's drive and one for
// the computer, and its own cancel event.
class FileTransfer : public testing::Test {
 protected:
  tst::TempDir_t drive;
  tst::TempDir_t pc;
  // Starts unset. A test that sets it must reset it before its next transfer, which would
  // otherwise end as cancelled.
  thr::Event_t cancel{true, false};
  // Resolved with canonical so that links in the temporary path do not spoil comparisons with full
  // paths. It is initialised from the drive folder and must stay declared after it.
  std::wstring root = W(fs::canonical(drive.Path()));
};

TEST_F(FileTransfer, FullPathsStayBelowTheDriveRoot) {
  // Gives the row that asks for "/DAVIZA/OLD.GPX" an existing file to match.
  drive.Write("Daviza/old.gpx", "x");
  const gdx::MSDTransfer_t transfer(root, L"Tarvo 3");
  // Covers empty, rooted, backslashed and relative paths. The path with two ".." starts one folder
  // deep and would end above the root, so it is refused, as is one with a control character.
  const struct {
    const wchar_t* path;
    const wchar_t* expected;  // appended to the root; null: refused
  } cases[] = {
      {L"", L"/"},
      {L"/Daviza/Temp.gpx", L"/Daviza/Temp.gpx"},
      {L"\\Daviza\\Temp.gpx", L"/Daviza/Temp.gpx"},
      {L"Daviza/POI/poi.vlx", L"/Daviza/POI/poi.vlx"},
      {L"/DAVIZA/OLD.GPX", L"/Daviza/old.gpx"},  // an existing file keeps its own case
      {L"/Daviza/../../elsewhere.gpx", nullptr},
      {L"/Daviza/a\x01.gpx", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
    if (c.expected == nullptr) {
      // Checked per row, so a path that is refused must fail with this type and not merely give
      // some other text.
      EXPECT_THROW(transfer.GetFullPath(c.path), gdx::InvalidDavizaDeviceFile_t);
    } else {
      EXPECT_EQ(transfer.GetFullPath(c.path), root + c.expected);
    }
  }
  EXPECT_EQ(transfer.GetName(), L"Tarvo 3");

  // The card is pulled: its paths are a storage failure, not a bad file.
  const gdx::MSDTransfer_t pulled(root + L"/Gone", L"Tarvo 3");
  // The path itself is fine, but the root folder does not exist. The different exception lets a
  // caller tell a missing drive from a bad description file.
  EXPECT_THROW(pulled.GetFullPath(L"/Daviza/Temp.gpx"), gdx::MSTORTroubleCommunicating_t);
}

TEST_F(FileTransfer, PutFileReplacesTheTargetWithTheWholeSource) {
  // Two whole blocks and 1234 bytes, so that the copy has to loop and then deal with a remainder.
  const std::string bytes = Pattern(2 * gdx::MSTORTransferIntf_t::kBlockSize + 1234, 'a');
  pc.Write("send.gpx", bytes);
  drive.Write("Daviza/Temp.gpx", "old contents");
  // A copy killed midway left its part; the user keeps files of his own,
  // one of the shape copies had before they bore a check.
  drive.Write("Daviza/" + tst::PartialCopyName("Temp.gpx", "ab12cd34"), "part of a copy");
  drive.Write("Daviza/Temp.gpx.backup", "the user's");
  drive.Write("Daviza/.Temp.gpx.backup.tmp", "the user's");
  gdx::MSDTransfer_t transfer(root, L"Tarvo 3");
  const std::wstring target = transfer.GetFullPath(L"/Daviza/Temp.gpx");

  {
    // The inner scope closes the source before the target is read back.
    fil::File_t source(pc.WPath("send.gpx"), fil::File_t::eRead);
    thr::Progress_t progress(0xFFFFFFFF);
    transfer.PutFile(source, target, progress, cancel);
    // The position counts the copied bytes exactly.
    EXPECT_EQ(progress.GetPosition(), bytes.size());
  }
  EXPECT_EQ(tst::ReadFile(drive.Path("Daviza/Temp.gpx")), bytes);

  // The same from an open PC file, and an empty source gives an empty file.
  pc.Write("empty.gpx", "");
  win::File_t empty(pc.WPath("empty.gpx"), win::GENERIC_READ, win::OPEN_EXISTING);
  // Starts with a total of 10 that has nothing to do with the file; the empty copy must still end
  // at position 0.
  thr::Progress_t progress(10);
  transfer.PutOpenFile(empty, target, progress, cancel);
  // The target held over two blocks a moment ago. A size of 0 shows that it was replaced and not
  // skipped because there was nothing to copy.
  EXPECT_EQ(fs::file_size(drive.Path("Daviza/Temp.gpx")), 0u);
  EXPECT_EQ(progress.GetPosition(), 0u);
  // No temporary file left, the killed copy's part gone with it.
  EXPECT_EQ(Names(drive.Path("Daviza")),
            (std::vector<std::string>{".Temp.gpx.backup.tmp", "Temp.gpx", "Temp.gpx.backup"}));
}

// Two ways to break off a copy midway, with the same demands after each: the old contents are
// intact and the folder holds that one file.
TEST_F(FileTransfer, CancelOrFullCardKeepsTheOldFileAndLeavesNothingBehind) {
  // Three blocks, so that a stop after the first one leaves work undone.
  const std::string bytes = Pattern(3 * gdx::MSTORTransferIntf_t::kBlockSize, 'k');
  pc.Write("kvexsupp.img", bytes);
  drive.Write("Daviza/kvexsupp.img", "the map set before");
  gdx::MSDTransfer_t transfer(root, L"Tarvo 3");
  const std::wstring target = transfer.GetFullPath(L"/Daviza/kvexsupp.img");

  {  // cancelled after the first block
    win::File_t source(pc.WPath("kvexsupp.img"), win::GENERIC_READ, win::OPEN_EXISTING);
    // Any progress at all sets the event, so the first finished block triggers the cancel.
    CancellingProgress_t progress(cancel, 1);
    EXPECT_THROW(transfer.PutFile(source, target, progress, cancel), glo::Terminate_t);
    // Exactly one block: the event set during the first is noticed before a second is counted.
    EXPECT_EQ(progress.GetPosition(), gdx::MSTORTransferIntf_t::kBlockSize);
  }
  EXPECT_EQ(tst::ReadFile(drive.Path("Daviza/kvexsupp.img")), "the map set before");
  EXPECT_EQ(Names(drive.Path("Daviza")), std::vector<std::string>{"kvexsupp.img"});
  // Still set from the first half. Left so, the second copy would stop as cancelled and not at the
  // size limit.
  cancel.Reset();

  {  // the medium takes only part of the file: a short write
    win::File_t source(pc.WPath("kvexsupp.img"), win::GENERIC_READ, win::OPEN_EXISTING);
    thr::Progress_t progress(0xFFFFFFFF);
    bool shortWrite = false;
    try {
      // Declared inside the try, so the limit ends with it, also when the copy throws, and does
      // not touch the checks after it. One block plus 4096 bytes is there to stop the three-block
      // copy once it is under way.
      const tst::FileSizeLimit_t limit(gdx::MSTORTransferIntf_t::kBlockSize + 4096);
      transfer.PutFile(source, target, progress, cancel);
    } catch (const gdx::MSTORTroubleCommunicating_t&) {
    } catch (const gdx::MSTORException_t&) {
      // A communication failure goes to the empty handler above and leaves the flag false, as does
      // a copy that succeeds. The check below passes only for another kind of MSTORException_t.
      shortWrite = true;
    }
    EXPECT_TRUE(shortWrite);
  }
  EXPECT_EQ(tst::ReadFile(drive.Path("Daviza/kvexsupp.img")), "the map set before");
  EXPECT_EQ(Names(drive.Path("Daviza")), std::vector<std::string>{"kvexsupp.img"});
}

// A copy onto the unit and one back onto this computer, each stage of its
// write beside the target failing in turn: the failure is told, the older
// file stands byte for byte (the whole new one where only the folder's sync
// after the rename failed), and nothing is left beside it.
TEST_F(FileTransfer, ACopyFailingAtAnyStageLeavesTheOlderFile) {
  const std::string bytes = Pattern(2 * gdx::MSTORTransferIntf_t::kBlockSize + 77, 's');
  pc.Write("send.gpx", bytes);
  // Source of the copy back from the unit. It holds the same bytes as send.gpx, so both directions
  // can be compared with one string.
  drive.Write("Daviza/Current.gpx", bytes);
  gdx::MSDTransfer_t transfer(root, L"Tarvo 3");
  // Each row pairs a target with the call that writes it, so the loop below treats both directions
  // alike.
  const struct {
    const char* name;
    fs::path target;
    std::function<void(const std::wstring& target)> copy;
  } directions[] = {
      {"onto the unit", drive.Path("Daviza/Temp.gpx"),
       [&](const std::wstring& target) {
         // Opened anew for each stage, so every attempt reads from the start of the file.
         win::File_t source(pc.WPath("send.gpx"), win::GENERIC_READ, win::OPEN_EXISTING);
         thr::Progress_t progress(0xFFFFFFFF);
         transfer.PutFile(source, target, progress, cancel);
       }},
      {"back from it", pc.Path("received.gpx"),
       [&](const std::wstring& target) {
         gdx::MSTORProgress_t progress(0, gdx::eMSTORPhaseStart);
         transfer.GetFile(transfer.GetFullPath(L"/Daviza/Current.gpx"), target, progress, cancel);
       }},
  };
  for (const auto& direction : directions) {
    // Puts the old contents back. Needed before every stage, because one that fails after the
    // rename leaves the new file in place.
    const auto older = [&] { std::ofstream(direction.target, std::ios::binary | std::ios::trunc) << "older"; };
    older();
    // Taken once the target exists, so its name belongs to the list that must come out unchanged.
    const std::vector<std::string> before = Names(direction.target.parent_path());
    for (const auto& row : tst::kWriteStages) {
      SCOPED_TRACE(std::string(direction.name) + ", failing at " + row.name);
      older();
      // Created after the old contents are written, so that the set-up does not run into the
      // failure meant for the copy.
      const tst::WriteStages_t stages(direction.target.parent_path(), row.stage);
      EXPECT_THROW(direction.copy(W(direction.target)), gdx::MSTORException_t);
      // Makes sure the copy got as far as the chosen stage. Otherwise an earlier, unrelated error
      // could satisfy the expectation above.
      EXPECT_TRUE(stages.Reached());
      // The rename is the turning point: before it the old file must be untouched, after it the
      // new one must be complete.
      EXPECT_EQ(tst::ReadFile(direction.target), stages.Renamed() ? bytes : "older");
      EXPECT_EQ(Names(direction.target.parent_path()), before);
    }
  }
}

// PutFile does not create folders. The caller has to call CreateFolder first, and gets an error
// with a detail text if it did not.
TEST_F(FileTransfer, MissingFoldersAreCreatedOrReported) {
  pc.Write("send.gpx", "<gpx/>");
  gdx::MSDTransfer_t transfer(root, L"Tarvo 3");
  const std::wstring target = transfer.GetFullPath(L"/Daviza/GPX/Deep/Current.gpx");
  win::File_t source(pc.WPath("send.gpx"), win::GENERIC_READ, win::OPEN_EXISTING);
  thr::Progress_t progress(100);
  try {
    transfer.PutFile(source, target, progress, cancel);
    // FAIL leaves the test at once. A copy that went through here would make the following steps
    // meaningless.
    FAIL() << "a file in a missing folder";
  } catch (const gdx::MSTORTroubleCommunicating_t& e) {
    EXPECT_FALSE(e.GetDetail().empty());
  }
  // Takes the path of the file and creates the folders above it: afterwards Deep is a folder and
  // Current.gpx still does not exist.
  transfer.CreateFolder(target);
  transfer.CreateFolder(target);  // existing folders are no error
  EXPECT_TRUE(fs::is_directory(drive.Path("Daviza/GPX/Deep")));
  EXPECT_FALSE(transfer.Exists(target, cancel, false));
  // Uses the source handle of the failed attempt again. The whole text must arrive, so that
  // attempt may not leave the source partly consumed.
  transfer.PutFile(source, target, progress, cancel);
  EXPECT_TRUE(transfer.Exists(target, cancel, false));
  EXPECT_EQ(tst::ReadFile(drive.Path("Daviza/GPX/Deep/Current.gpx")), "<gpx/>");
}

// The same download is driven with two progress types, and the phase it enters depends on the
// type: ePhaseData for the one, eMSTORPhaseUserData for the other.
TEST_F(FileTransfer, GetFileEntersItsPhaseWithTheSizePlusTwo) {
  const std::string bytes = Pattern(gdx::MSTORTransferIntf_t::kBlockSize + 77, 'g');
  drive.Write("Daviza/Current.gpx", bytes);
  drive.Write("Daviza/Empty.gpx", "");
  // An older file on the computer is replaced and not appended to.
  pc.Write("received.gpx", "stale");
  gdx::MSDTransfer_t transfer(root, L"Tarvo 3");

  ioa::Progress_t linkProgress(0, ioa::ePhaseStart);
  transfer.GetFile(transfer.GetFullPath(L"/Daviza/Current.gpx"), pc.WPath("received.gpx"), linkProgress, cancel);
  EXPECT_EQ(linkProgress.GetPhase(), ioa::ePhaseData);
  // The total is two more than the file size while the position ends at the size, so a finished
  // copy does not yet show as full.
  EXPECT_EQ(linkProgress.GetTotal(), bytes.size() + 2);
  EXPECT_EQ(linkProgress.GetPosition(), bytes.size());
  EXPECT_EQ(tst::ReadFile(pc.Path("received.gpx")), bytes);

  gdx::MSTORProgress_t fileProgress(0, gdx::eMSTORPhaseStart);
  transfer.GetDataFile(transfer.GetFullPath(L"/Daviza/Empty.gpx"), pc.WPath("received.gpx"), fileProgress, cancel);
  EXPECT_EQ(fileProgress.GetPhase(), gdx::eMSTORPhaseUserData);
  // For an empty file the two extra steps are all there is.
  EXPECT_EQ(fileProgress.GetTotal(), 2u);
  EXPECT_EQ(tst::ReadFile(pc.Path("received.gpx")), "");

  // A file that is not on the unit reaches the caller as the file error it is.
  EXPECT_THROW(transfer.GetFile(transfer.GetFullPath(L"/Daviza/None.gpx"), pc.WPath("x.gpx"), fileProgress, cancel),
               win::FileError_t);
}

// A file that will be replaced gives its space back, so its size is added to what the drive
// reports.
TEST_F(FileTransfer, FreeSpaceCountsTheFileItReplaces) {
  drive.Write("Maps/supp.img", std::string(5000000, 'm'));
  TestDrive_t transfer(root, L"Tarvo 3");
  const std::wstring existing = transfer.GetFullPath(L"/Maps/supp.img");
  const std::wstring fresh = transfer.GetFullPath(L"/Maps/new.img");
  // 10,000,000 free and 5,000,000 in the file to be replaced make 15,000,000. The new path below
  // gets the bare 10,000,000.
  EXPECT_EQ(*transfer.GetFreeSpace(existing), 15000000u);
  EXPECT_EQ(*transfer.GetFreeSpace(fresh), 10000000u);

  transfer.freeError = 2;  // nothing to ask: nothing summed
  // The result is set and is 0. The 5,000,000 bytes of the existing file are not added either.
  EXPECT_EQ(*transfer.GetFreeSpace(existing), 0u);
  // Unlike code 2, this one is passed on as trouble communicating, so a caller cannot mistake it
  // for a full drive.
  transfer.freeError = 21;
  EXPECT_THROW(transfer.GetFreeSpace(existing), gdx::MSTORTroubleCommunicating_t);
}

// Finish moves the progress to its last phase and then depends on the flush. A failing flush has
// to reach the caller as an exception.
TEST_F(FileTransfer, FinishFlushesTheDriveAndReportsAFailedFlush) {
  TestDrive_t transfer(root, L"Tarvo 3");
  // Begins with a total of 5 in another phase, so that the changes made by Finish can be seen.
  gdx::MSTORProgress_t progress(5, gdx::eMSTORPhaseUserData);
  transfer.Finish(progress, cancel);
  EXPECT_EQ(progress.GetPhase(), gdx::eMSTORPhaseFinalizing);
  EXPECT_EQ(progress.GetTotal(), 0u);
  // One flush, on the root with a slash after it.
  EXPECT_EQ(transfer.flushed, std::vector<std::wstring>{root + L"/"});

  transfer.flushError = 1117;  // an I/O error: the files may not be on the card
  EXPECT_THROW(transfer.Finish(progress, cancel), gdx::MSTORTroubleCommunicating_t);
}

TEST_F(FileTransfer, MapSetPathComesFromTheDescriptionFile) {
  FakeDeviceFile_t deviceFile;
  // Two candidates, of which the transfer takes the first and joins it to the root.
  deviceFile.mapFiles = {L"/Maps/supp.img", L"/Maps/other.img"};
  gdx::MSDTransfer_t transfer(root, L"Tarvo 3");
  EXPECT_EQ(transfer.GetMapSetPath(deviceFile, {L"IMG-Format2", L"IMG"}, 1), root + L"/Maps/supp.img");
  // The identifiers must be passed on unchanged and in order, because the description file tries
  // them in that order.
  EXPECT_EQ(deviceFile.askedIdentifiers, (std::vector<std::wstring>{L"IMG-Format2", L"IMG"}));
  EXPECT_EQ(deviceFile.askedDirection, 1);
  deviceFile.mapFiles.clear();
  // With no map file named there is no path to return. The result is an assertion, not an empty
  // path.
  EXPECT_THROW(transfer.GetMapSetPath(deviceFile, {L"IMG"}, 0), glo::Assert_t);
}

// Builds a small image with one partition and one file of 1000 equal bytes. The geometry gives 3 x
// 2 x 4 = 24, the same number as the partition's blocks, so change them together.
fixture::image::Bytes MapSetImage(const std::string& mapFile) {
  fixture::image::Header h;
  h.spt = 3;
  h.heads = 2;
  h.cylinders = 4;
  fixture::image::PartitionContent c;
  c.partition.label = "MAPS";
  c.partition.blocks = 24;
  c.rootBlocks = 16;
  c.files.push_back({mapFile, "MPS", fixture::image::Bytes(1000, 0x5A)});
  return fixture::image::BuildImage(h, {c});
}

TEST_F(FileTransfer, MapListComesOutOfTheImage) {
  const auto image = MapSetImage("KIRNAVEL");
  drive.Write("Daviza/kvexsupp.img", std::string(image.begin(), image.end()));
  // Differs from the first image in the last letter of the file name alone, which is enough for no
  // list to be found.
  const auto other = MapSetImage("KIRNAVE2");
  drive.Write("Daviza/other.img", std::string(other.begin(), other.end()));
  // Exists but is no image, to tell a damaged file from a missing one.
  drive.Write("Daviza/broken.img", std::string(4096, '\x11'));
  gdx::MSDTransfer_t transfer(root, L"Tarvo 3");

  transfer.GetImageMapList(transfer.GetFullPath(L"/Daviza/kvexsupp.img"), pc.WPath("list.mps"), cancel);
  // Exactly 1000 bytes: the list ends at the file's length and is not padded to a block.
  EXPECT_EQ(tst::ReadFile(pc.Path("list.mps")), std::string(1000, '\x5A'));

  // An image without the wanted file is no error. The call returns normally, and the check below
  // shows that no file was made on the computer.
  transfer.GetMapList(transfer.GetFullPath(L"/Daviza/other.img"), pc.WPath("none.mps"), cancel);
  EXPECT_FALSE(fs::exists(pc.Path("none.mps")));
  EXPECT_THROW(transfer.GetMapList(transfer.GetFullPath(L"/Daviza/gone.img"), pc.WPath("x.mps"), cancel),
               gdx::MSTORFileNotFound_t);
  EXPECT_THROW(transfer.GetMapList(transfer.GetFullPath(L"/Daviza/broken.img"), pc.WPath("x.mps"), cancel),
               gdx::MSTORBadStream_t);
}

// The PC application's transfer, with the program start recorded.
class RecordingApplication_t : public gdx::DNVDTransfer_t {
 public:
  // Runs the real session code and replaces just the step that starts a program.
  RecordingApplication_t() : DNVDTransfer_t(L"Quarn Desk") {}
  std::vector<std::wstring> started;
  // What Spawn reports back. False plays a program that could not be started.
  bool startable = true;

 protected:
  // Records the call before it returns, so failed starts are counted as well.
  bool Spawn(const std::wstring& program, const std::wstring& argument) override {
    started.push_back(program + L" " + argument);
    return startable;
  }
};

TEST_F(FileTransfer, ApplicationIsStartedAroundTheSession) {
  // A real file with execute permission, since BeginSession refuses a path that does not pass
  // IsTrustedProgram, even though nothing is started here.
  const fs::path program = pc.Write("bin/quarn-desk", "#!/bin/sh\n");
  fs::permissions(program, fs::perms(0755));
  const std::wstring app = W(program);
  FakeDeviceFile_t deviceFile;
  deviceFile.application = app;

  RecordingApplication_t send;
  // Direction 0 asks the application for an import and direction 1 for an export; the word at the
  // end of the session names no direction.
  send.BeginSession(deviceFile, 0);
  send.EndSession();
  EXPECT_EQ(send.started, (std::vector<std::wstring>{app + L" -entergpximport", app + L" -exitgpx"}));
  RecordingApplication_t receive;
  receive.BeginSession(deviceFile, 1);
  EXPECT_EQ(receive.started, std::vector<std::wstring>{app + L" -entergpxexport"});
  // 2 is not a direction, and it fails as an assertion and not as a start that went wrong.
  EXPECT_THROW(receive.BeginSession(deviceFile, 2), glo::Assert_t);

  RecordingApplication_t failing;
  failing.startable = false;
  EXPECT_THROW(failing.BeginSession(deviceFile, 0), gdx::MSTORException_t);
  failing.EndSession();  // swallowed
  // Two attempts, one from each call: EndSession tries even though the begin failed, and keeps its
  // own failure to itself.
  EXPECT_EQ(failing.started.size(), 2u);

  RecordingApplication_t none;
  // The description file is a temporary and gone after this statement, so EndSession cannot rely
  // on it.
  none.BeginSession(FakeDeviceFile_t(), 0);
  none.EndSession();
  EXPECT_TRUE(none.started.empty());
  // There is no drive root here: a path on the computer comes back as given, unless it contains
  // "..".
  EXPECT_EQ(none.GetFullPath(L"C:/Quarn/Export.gpx"), L"C:/Quarn/Export.gpx");
  EXPECT_THROW(none.GetFullPath(L"/home/u/Quarn/../../v/.profile"), gdx::InvalidDavizaDeviceFile_t);
}

// Asks IsTrustedProgram directly and then through BeginSession, so that the check and its use
// cannot drift apart.
TEST_F(FileTransfer, OnlyATrustedProgramIsStarted) {
  const fs::path good = pc.Write("bin/quarn-desk", "#!/bin/sh\n");
  fs::permissions(good, fs::perms(0755));
  const fs::path plain = pc.Write("bin/not-executable", "#!/bin/sh\n");
  fs::permissions(plain, fs::perms(0644));
  const fs::path shared = pc.Write("bin/group-writable", "#!/bin/sh\n");
  // Differs from the accepted file in the group's write permission alone.
  fs::permissions(shared, fs::perms(0775));
  fs::create_symlink(good, pc.Path("bin/link"));
  // The last row leads to the accepted file, yet is refused for the ".." in its path.
  const struct {
    std::wstring path;
    bool trusted;
  } cases[] = {
      {W(good), true},
      {W(pc.Path("bin/link")), true},  // a link to a trusted file
      {L"quarn-desk", false},          // relative: found through the search path
      {W(pc.Path("bin")), false},      // a folder
      {W(plain), false},
      {W(shared), false},
      {W(pc.Path("bin/missing")), false},
      {W(pc.Path("bin")) + L"/../bin/quarn-desk", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path));
    EXPECT_EQ(gdx::IsTrustedProgram(c.path), c.trusted);
    FakeDeviceFile_t deviceFile;
    deviceFile.application = c.path;
    RecordingApplication_t transfer;
    if (c.trusted) {
      transfer.BeginSession(deviceFile, 0);
      EXPECT_EQ(transfer.started.size(), 1u);
    } else {
      EXPECT_THROW(transfer.BeginSession(deviceFile, 0), gdx::MSTORException_t);
      // The refusal has to come before the start, so nothing may have been recorded.
      EXPECT_TRUE(transfer.started.empty());
    }
  }
}

// BeginSession must return without waiting for the program, which itself waits at the pipe until
// the test reads it. If it waited, this test would hang.
TEST_F(FileTransfer, ApplicationGetsItsWordAsOneArgumentWithoutAShell) {
  // The program reports its process and its arguments through a pipe, so
  // the test only blocks until it has run.
  const fs::path pipe = pc.Path("said");
  // Opening a pipe to read blocks until someone opens it to write, so no sleeping or polling is
  // needed.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // printf repeats its format for every argument, so the script writes its process id, the
  // argument count and each argument, all followed by a bar. The spaces in the path would split
  // the command if a shell took it apart. The pipe is found one folder above the script.
  const fs::path program =
      pc.Write("Quarn Desk/quarn desk", "#!/bin/sh\nprintf '%s|' \"$$\" \"$#\" \"$@\" > \"$(dirname \"$0\")/../said\"\n");
  fs::permissions(program, fs::perms(0755));
  FakeDeviceFile_t deviceFile;
  deviceFile.application = W(program);
  gdx::DNVDTransfer_t transfer(L"Quarn Desk");
  std::vector<pid_t> started;
  // Waits for one run of the program and splits its report: from "4711|1|-exitgpx|" it stores 4711
  // and returns "1|-exitgpx|".
  const auto said = [&] {
    const std::string text = tst::ReadFile(pipe);
    const std::size_t bar = text.find('|');
    started.push_back(static_cast<pid_t>(std::stoi(text.substr(0, bar))));
    return text.substr(bar + 1);
  };
  transfer.BeginSession(deviceFile, 1);
  // Read before the session ends, so the reports of the two starts cannot mix in the pipe.
  EXPECT_EQ(said(), "1|-entergpxexport|");
  transfer.EndSession();
  EXPECT_EQ(said(), "1|-exitgpx|");
  // Nobody waits for the application, yet neither start stays a zombie.
  for (const pid_t pid : started) EXPECT_TRUE(tst::AwaitReaped(pid)) << pid;
}

// The program raised its soft limit of open files at its start; the PC
// application gets the one the program was started with (a desktop's
// 1,024) and the signals as the program found them. In the test program
// started anew in that shape.
TEST_F(FileTransfer, ApplicationStartsAsTheProgramWasStarted) {
  tst::StartShape_t start;
  tst::StartAsFromADesktop(start);
  // The body runs in the test program started anew, so it sums up its failures and returns the
  // number.
  ZR_EXPECT_STARTED([this] {
    int failures = tst::AfterTheStart();
    // Supplies the line the script runs, and is then used to check what that line reported.
    const tst::StartTold_t told;
    const fs::path program = pc.Write("Quarn Desk/quarn desk", "#!/bin/sh\n" + told.Line());
    fs::permissions(program, fs::perms(0755));
    FakeDeviceFile_t deviceFile;
    deviceFile.application = W(program);
    gdx::DNVDTransfer_t transfer(L"Quarn Desk");
    transfer.BeginSession(deviceFile, 0);
    // Checked before EndSession starts the same script again, so each report belongs to one start.
    failures += tst::CheckToldStart(told, "the application at the session's start");
    transfer.EndSession();
    return failures + tst::CheckToldStart(told, "the application at the session's end");
  }());
}

// Blocks until the waiting thread has begun its n-th timed wait.
void AwaitDelay(tst::FakeClock_t& clock, std::uint64_t n) {
  while (clock.WaitsBegun() < n) std::this_thread::yield();
  // The count of begun waits is not enough. A thread must be waiting when the clock is moved, or
  // the step could pass it by.
  clock.AwaitWaiters(1);
}

// With waiting asked for, Exists polls until the file has contents. A fake clock steps through the
// polls, so the test takes no real time.
TEST_F(FileTransfer, ApplicationExportIsAwaitedUntilItHoldsBytes) {
  tst::ScopedFakeClock_t clock;
  RecordingApplication_t transfer;
  const std::wstring path = pc.WPath("Export.gpx");
  // -1 means no answer yet, so a call still waiting can be told from one that returned false.
  std::atomic<int> result{-1};
  // Needs a thread of its own because the call blocks while the test creates the file.
  std::thread waiter([&] { result = transfer.Exists(path, cancel, true) ? 1 : 0; });
  AwaitDelay(clock, 1);
  pc.Write("Export.gpx", "");
  // Ends the first wait. The file now exists but is empty, so a second wait must follow.
  clock.Advance(500);
  AwaitDelay(clock, 2);  // still empty: waits again
  EXPECT_EQ(result, -1);
  pc.Write("Export.gpx", "<gpx/>");
  clock.Advance(500);
  waiter.join();
  EXPECT_EQ(result, 1);
  // Without waiting, a missing file gives false at once, and the clock need not move.
  EXPECT_TRUE(transfer.Exists(pc.WPath("Other.gpx"), cancel, false) == false);

  std::atomic<bool> terminated{false};
  std::thread cancelled([&] {
    // Caught inside the thread, since an exception that leaves a thread's function ends the whole
    // program.
    try {
      transfer.Exists(pc.WPath("Never.gpx"), cancel, true);
    } catch (const glo::Terminate_t&) {
      terminated = true;
    }
  });
  // The third wait, because the clock goes on counting: the first two belonged to the thread
  // above.
  AwaitDelay(clock, 3);
  // The clock is not advanced here, so it is the event alone that must end the wait.
  cancel.Set();
  cancelled.join();
  EXPECT_TRUE(terminated);
}

}  // namespace
