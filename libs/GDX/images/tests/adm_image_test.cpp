// User data in disk images: which partition takes the lists, which lists
// are written and read, the image file sized to its lists, and the messages
// for a full drive, a damaged list and a newer list version.
#include "ADM_FileWriter.h"
#include "ADM_MemoryFile.h"
#include "AdmListBytes.h"
#include "DSK_Directory.h"
#include "DSK_Exception.h"
#include "DSK_File.h"
#include "DSK_FileBuffer.h"
#include "DiskImageBytes.h"
#include "FIL_FileError.h"
#include "FileSizeLimit.h"
#include "FileSyncRecorder.h"
#include "FolderFiles.h"
#include "GDX_AdmImage.h"
#include "GDX_Exception.h"
#include "PartialCopyNames.h"
#include "TempDir.h"
#include "WIN_BuildInfo.h"
#include "WIN_Error.h"
#include "syserr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stands in for the user's message box. It keeps each message in the order it came, so a test can
// check that exactly one message was shown, or none, as well as its words.
class RecordingBox_t : public tui::MessageBoxIntf_t {
 public:
  // Type and help id are kept with the text because the tests also check how a message is shown,
  // not just what it says.
  struct Shown_t {
    std::wstring text;
    std::uint32_t type;
    std::uint32_t helpId;
  };
  int Ask(const std::wstring& text, std::uint32_t type, std::uint32_t helpId) override {
    shown.push_back({text, type, helpId});
    // 1 is the answer of the OK button, so code that asks a question carries on without a user.
    return 1;
  }
  void Show(const std::wstring& text, std::uint32_t type, std::uint32_t helpId) override {
    shown.push_back({text, type, helpId});
  }
  std::vector<Shown_t> shown;
};

// Adds one letter per phase to a single string, so one comparison checks both which phases ran and
// their order. An empty string proves that no phase was begun.
class Phases_t : public gdx::AdmImagePhaseChangeIntf_t {
 public:
  void WaypointsPhase() override { seen += 'W'; }
  void ProximityWaypointsPhase() override { seen += 'P'; }
  void RoutesPhase() override { seen += 'R'; }
  void TracksPhase() override { seen += 'T'; }
  std::string seen;
};

// The kinds that lead to all four lists: kind 1 brings both the waypoint and the proximity list, 3
// the routes and 4 the tracks. That is why three kinds give four phases and four files.
const gdx::DataKindSet_t kAll{1, 3, 4};

gdb::Waypoint_t At(std::int32_t lat, std::int32_t lon) {
  gdb::Waypoint_t w;
  w.SetPosition(geo::Position_t(lat, lon));
  return w;
}

// A database with something in every list.
void Fill(gdb::Database_t& db, bool proximity = true) {
  // With proximity the database ends up with three waypoints, without it two. Tests that count
  // waypoints after reading rely on these numbers.
  db.InsertWaypoint(gdb::WaypointId_t(L"Alpha"), At(100, 200));
  if (proximity) {
    // Not on the route: route points carry no distance, so a route point
    // whose stored waypoint has one is stored again under a new name.
    gdb::Waypoint_t c = At(500, 600);
    // The distance is what gives the proximity list something to hold. A database filled without
    // it is written with no proximity phase at all.
    c.SetProximityDistance(40.0);
    db.InsertWaypoint(gdb::WaypointId_t(L"Charlie"), c);
  }
  db.InsertWaypoint(gdb::WaypointId_t(L"Bravo"), At(300, 400));
  gdb::Route_t route;
  // The route names its points by waypoint id, so Alpha and Bravo are both stored before the route
  // is built.
  route.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(L"Alpha"), gdb::Path_t()), gdb::Path_t());
  route.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(L"Bravo"), gdb::Path_t()), gdb::Path_t());
  gdb::RouteId_t key(L"Loop", false);
  db.InsertRoute(key, route);
  gdb::Track_t track;
  for (int i = 0; i < 5; ++i) track.AddPoint(gdb::Trackpoint_t(geo::Position_t(i, i)));
  db.InsertTrack(gdb::TrackId_t(L"Stroll"), track);
  db.CompleteTransaction();
}

// Checks that b holds the items of a. The counts are compared first: with equal counts, finding
// every key of a in b means that b has nothing extra. A failed ASSERT leaves this helper only, and
// the calling test runs on.
void ExpectSameItems(const gdb::Database_t& a, const gdb::Database_t& b) {
  ASSERT_EQ(a.GetWaypoints().size(), b.GetWaypoints().size());
  for (const auto& [key, record] : a.GetWaypoints()) {
    const auto found = b.FindWaypoint(key);
    ASSERT_NE(found, b.GetWaypoints().end());
    EXPECT_EQ(found->second, record);
  }
  ASSERT_EQ(a.GetRoutes().size(), b.GetRoutes().size());
  for (const auto& [key, route] : a.GetRoutes()) EXPECT_EQ(b.FindRoute(key)->second, route);
  ASSERT_EQ(a.GetTracks().size(), b.GetTracks().size());
  for (const auto& [key, track] : a.GetTracks()) {
    const gdb::Track_t& other = b.FindTrack(key)->second;
    // Tracks are compared by their points alone, in order. Passing both ends of both ranges makes
    // a track of another length unequal instead of reading past its end.
    EXPECT_TRUE(std::equal(track.BeginPoints(), track.EndPoints(), other.BeginPoints(), other.EndPoints()));
  }
}

// Without bytes this is a blank medium, on which a test makes a new disk by giving a geometry;
// with bytes the disk is opened from the image in them. Tests keep the pointer when they want to
// open a second disk on the same medium or take its bytes.
glo::SmartPtr_t<dsk::MemoryMedia_t> Media(Bytes bytes = {}) { return new dsk::MemoryMedia_t(std::move(bytes)); }

// Lists the files in the order of the directory's entries, not the order of writing: the lists are
// written W, P, R, T, while the tests expect PRX, RTE, TRK, WPT.
std::vector<std::wstring> Names(dsk::Directory_t& root) {
  std::vector<std::wstring> names;
  for (const auto& [name, entry] : root.GetImpl().GetEntries()) {
    // The directory can hold an entry with an empty name. It is left out, so that the expected
    // lists contain just real files.
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// A card image of one partition over the whole image holding a map set in
// 2 blocks behind a 16-block directory; blocks past 18 free when
// cylinders > 3.
Bytes MapSetImage(std::uint16_t cylinders, const std::string& mapFile = "KIRNAVEL") {
  fixture::image::Header h;
  h.spt = 3;
  h.heads = 2;
  h.cylinders = cylinders;
  fixture::image::PartitionContent c;
  c.partition.label = "MAPS";
  // The partition covers every sector of the image: 96 cylinders give 3 * 2 * 96 = 576 blocks, and
  // 3 cylinders give 18, which the directory and the map set use up. The count is cut to 16 bits,
  // so cylinders must stay at or below 10922.
  c.partition.blocks = static_cast<std::uint16_t>(3 * 2 * cylinders);
  c.rootBlocks = 16;
  // 1000 bytes need two blocks of 512. With the 16 directory blocks that makes the 18 used blocks
  // the tests count on.
  c.files.push_back({mapFile, "MPS", Bytes(1000, 0x5A)});
  return fixture::image::BuildImage(h, {c});
}

// An image of one user-data partition holding these files, made through
// the image library.
Bytes UserImage(const std::map<std::wstring, Bytes>& files) {
  // The disk lives in an inner scope and is flushed at its end, so the bytes returned below are
  // those of the finished image.
  auto media = Media();
  {
    dsk::DiskPtr_t disk = new dsk::Disk_t(dsk::MediaPtr_t(media.Get()), 32, dsk::Geometry_t(256 * 1024));
    dsk::PrivPartition_t* p = disk->AddPartition(L"USERDATA", dsk::PartitionSize_t(disk->GetFreeSectors()), true);
    // The new partition needs its format before files can be made in its root directory.
    p->FormatDefault();
    for (const auto& [name, bytes] : files) {
      dsk::File_t file(name, p->GetRootDirectory(), dsk::File_t::eWrite, disk);
      file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
      file.Close();
    }
    disk->Flush();
  }
  return media->GetBytes();
}

// Puts bytes in a real file, since ReadAdmFile takes a path and not a disk. Binary mode keeps
// bytes that look like line ends unchanged.
void WriteHostFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs one of the writer's list methods, chosen by the member pointer, into memory. The result is
// the content of one USERDATA file, which a test can damage before UserImage packs it into an
// image.
Bytes List(void (adm::FileWriter_t::*write)(fil::FileIntf_t&, thr::Progress_t&), const gdb::Database_t& db) {
  glo::SmartPtr_t<adm::MemoryFile_t> file = new adm::MemoryFile_t();
  thr::Progress_t progress(0);
  adm::FileWriter_t writer(db);
  (writer.*write)(*file, progress);
  return file->GetBytes();
}

// The disk starts with a geometry but no partition. No free sectors afterwards means that the new
// partition took the whole disk, and the round trip shows that each list can be read back.
TEST(AdmImage, ImageWithoutPartitionGetsOneUserDataPartitionOverAll) {
  gdb::Database_t db(L"WPT", 30);
  Fill(db);
  auto media = Media();
  dsk::DiskPtr_t disk = new dsk::Disk_t(dsk::MediaPtr_t(media.Get()), 32, dsk::Geometry_t(512 * 1024));
  thr::Progress_t progress(0);
  Phases_t phases;
  gdx::WriteAdmImage(progress, phases, db, kAll, disk);
  EXPECT_EQ(phases.seen, "WPRT");
  ASSERT_EQ(disk->GetPartitionCount(), 1u);
  EXPECT_EQ(disk->GetPartition(0)->GetLabel(), L"USERDATA");
  EXPECT_EQ(disk->GetFreeSectors(), 0u);
  EXPECT_EQ(Names(disk->GetPartition(0)->GetRootDirectory()),
            (std::vector<std::wstring>{L"USERDATA.PRX", L"USERDATA.RTE", L"USERDATA.TRK", L"USERDATA.WPT"}));

  gdb::Database_t back(L"WPT", 30);
  Phases_t readPhases;
  gdx::ReadAdmImage(progress, readPhases, disk, kAll, back);
  // Reading takes the proximity list before the waypoints, unlike writing, which begins with the
  // waypoints. The test of damaged lists depends on this order.
  EXPECT_EQ(readPhases.seen, "PWRT");
  ExpectSameItems(db, back);
}

// Kinds 0 and 2 are asked for along with 1 and must add neither a phase nor a file. The database
// has no proximity distance, so kind 1 leads to the waypoint phase alone.
TEST(AdmImage, OnlyTheAskedKindsAreWrittenAndRead) {
  gdb::Database_t db(L"WPT", 30);
  Fill(db, false);
  auto media = Media();
  dsk::DiskPtr_t disk = new dsk::Disk_t(dsk::MediaPtr_t(media.Get()), 32, dsk::Geometry_t(512 * 1024));
  thr::Progress_t progress(0);
  Phases_t phases;
  // Maps and proximity waypoints are not kinds of their own here.
  gdx::WriteAdmImage(progress, phases, db, gdx::DataKindSet_t{0, 1, 2}, disk);
  EXPECT_EQ(phases.seen, "W");
  EXPECT_EQ(Names(disk->GetPartition(0)->GetRootDirectory()), (std::vector<std::wstring>{L"USERDATA.WPT"}));
  gdb::Database_t back(L"WPT", 30);
  Phases_t readPhases;
  gdx::ReadAdmImage(progress, readPhases, disk, gdx::DataKindSet_t{3}, back);  // no route list: nothing, no error
  // The phase is announced even though the image has no route list. It is the missing file, not a
  // skipped phase, that leaves the database empty.
  EXPECT_EQ(readPhases.seen, "R");
  EXPECT_TRUE(back.GetRoutes().empty());
  // The image does hold a waypoint list, but kind 1 was not asked for, so it stays unread.
  EXPECT_TRUE(back.GetWaypoints().empty());
}

TEST(AdmImage, MapCardGivesUpItsFreeBlocksToANewUserDataPartition) {
  gdb::Database_t db(L"WPT", 30);
  Fill(db);
  auto media = Media(MapSetImage(96));  // 576 sectors, 18 of them used by the map partition
  {
    dsk::DiskPtr_t disk = new dsk::Disk_t(dsk::MediaPtr_t(media.Get()), 32);
    thr::Progress_t progress(0);
    Phases_t phases;
    gdx::WriteAdmImage(progress, phases, db, kAll, disk);
    ASSERT_EQ(disk->GetPartitionCount(), 2u);
    // The map partition shrinks from 576 blocks to the 16 of its directory and the 2 of its map
    // set. The new partition starts right behind it, at sector 18, and takes the other 558.
    EXPECT_EQ(disk->GetPartition(0)->GetBlockCount(), 18u);
    EXPECT_EQ(disk->GetPartition(1)->GetLabel(), L"USERDATA");
    EXPECT_EQ(disk->GetPartition(1)->GetFirstSector(), 18u);
    EXPECT_EQ(disk->GetPartition(1)->GetBlockCount(), 576u - 18u);
    // The second disk below is opened on the same medium, so what the first one still holds must
    // be written out before that.
    disk->Flush();
  }
  // A fresh disk reads the partitions and directories from the medium again, which proves that the
  // changes reached it and did not just live in the first disk object.
  dsk::DiskPtr_t disk = new dsk::Disk_t(dsk::MediaPtr_t(media.Get()), 8);
  EXPECT_EQ(Names(disk->GetPartition(0)->GetRootDirectory()), (std::vector<std::wstring>{L"KIRNAVEL.MPS"}));
  gdb::Database_t back(L"WPT", 30);
  thr::Progress_t progress(0);
  Phases_t phases;
  gdx::ReadAdmImage(progress, phases, disk, kAll, back);
  ExpectSameItems(db, back);
  // A second write reuses partition 1.
  gdb::Database_t other(L"WPT", 30);
  other.InsertWaypoint(gdb::WaypointId_t(L"Solo"), At(1, 1));
  gdx::WriteAdmImage(progress, phases, other, gdx::DataKindSet_t{1}, disk);
  EXPECT_EQ(disk->GetPartitionCount(), 2u);
  // The proximity, route and track files of the first write are gone: a write replaces the whole
  // set of lists, even when it is asked for fewer kinds.
  EXPECT_EQ(Names(disk->GetPartition(1)->GetRootDirectory()), (std::vector<std::wstring>{L"USERDATA.WPT"}));
}

TEST(AdmImage, MapCardWithoutFreeBlocksIsFull) {
  gdb::Database_t db(L"WPT", 30);
  Fill(db);
  // 3 cylinders give 18 sectors, and the map set with its directory uses all 18. Nothing is left
  // for a second partition.
  dsk::DiskPtr_t disk = new dsk::Disk_t(dsk::MediaPtr_t(Media(MapSetImage(3)).Get()), 32);
  thr::Progress_t progress(0);
  Phases_t phases;
  EXPECT_THROW(gdx::WriteAdmImage(progress, phases, db, kAll, disk), dsk::DiskFull_t);
}

// A card with only a map set is not an error for the reader. It finds no user data, begins no
// phase and leaves the database empty.
TEST(AdmImage, MapCardAloneHoldsNoUserData) {
  auto media = Media(MapSetImage(96));
  dsk::DiskPtr_t disk = new dsk::Disk_t(dsk::MediaPtr_t(media.Get()), 8);
  gdb::Database_t back(L"WPT", 30);
  thr::Progress_t progress(0);
  Phases_t phases;
  gdx::ReadAdmImage(progress, phases, disk, kAll, back);
  EXPECT_EQ(phases.seen, "");
  EXPECT_TRUE(back.IsEmpty());
}

TEST(AdmImage, OnePartitionWithoutMapSetIsFormattedAndReused) {
  // The map-set name compares with case: "kirnavel.mps" is not one.
  gdb::Database_t first(L"WPT", 30);
  Fill(first);
  auto media = Media(MapSetImage(96, "kirnavel"));
  dsk::DiskPtr_t disk = new dsk::Disk_t(dsk::MediaPtr_t(media.Get()), 32);
  thr::Progress_t progress(0);
  Phases_t phases;
  gdx::WriteAdmImage(progress, phases, first, kAll, disk);
  EXPECT_EQ(disk->GetPartitionCount(), 1u);
  // The only partition was taken over for user data, so the file that was in it is no longer
  // listed. The map card above keeps its map file, because there the name was recognised.
  EXPECT_EQ(Names(disk->GetPartition(0)->GetRootDirectory()),
            (std::vector<std::wstring>{L"USERDATA.PRX", L"USERDATA.RTE", L"USERDATA.TRK", L"USERDATA.WPT"}));
  gdb::Database_t second(L"WPT", 30);
  second.InsertWaypoint(gdb::WaypointId_t(L"Solo"), At(1, 1));
  gdx::WriteAdmImage(progress, phases, second, gdx::DataKindSet_t{1}, disk);
  EXPECT_EQ(Names(disk->GetPartition(0)->GetRootDirectory()), (std::vector<std::wstring>{L"USERDATA.WPT"}));
}

// The filled database and 400 waypoints more.
gdb::Database_t FilledWith400Points() {
  // Ends with 403 waypoints, one route and one track. That is enough for the lists to fill many
  // blocks, so the size of the image depends on its content.
  gdb::Database_t db(L"WPT", 30);
  Fill(db);
  for (int i = 0; i < 400; ++i) {
    db.InsertWaypoint(gdb::WaypointId_t(L"Point " + std::to_wstring(i)), At(i * 1000, -i * 1000));
  }
  return db;
}

TEST(AdmImage, ImageFileRoundTripIsSizedToItsLists) {
  const gdb::Database_t db = FilledWith400Points();
  tst::TempDir_t dir;
  const thr::Event_t terminate(true, false);
  for (const glo::Optional_t<std::uint64_t>& free :
       {glo::Optional_t<std::uint64_t>(), glo::Optional_t<std::uint64_t>(std::uint64_t{6} << 30)}) {
    // The first round gives no free space at all, the second 6 GiB, a number of bytes too large
    // for 32 bits. Both write to the same path, so the second round also replaces an existing
    // image.
    RecordingBox_t box;
    const std::wstring path = dir.WPath("userdata.adm");
    gdx::WriteAdmFile(box, terminate, db, kAll, L"E:", free, path);
    EXPECT_TRUE(box.shown.empty());
    const auto size = std::filesystem::file_size(path);
    // 400 waypoints of about 30 bytes and a little else: far below a card.
    EXPECT_LT(size, 200u * 1024);
    // The image is a whole number of 512-byte sectors.
    EXPECT_EQ(size % 512, 0u);

    gdb::Database_t back(L"WPT", 30);
    thr::Progress_t progress(0);
    gdx::ReadAdmFile(box, progress, terminate, path, kAll, back);
    EXPECT_TRUE(box.shown.empty());
    EXPECT_EQ(progress.GetPosition(), 0u);  // the caller's total is 0: increments stop there
    ExpectSameItems(db, back);
  }
}

// A user-data image that cannot be written whole (a full disk, here a limit
// of the file's size) leaves the older file at its path as it was, or no
// file, and nothing beside it. (It was opened emptied and left cut short.)
TEST(AdmImage, AnImageThatCannotBeWrittenWholeLeavesTheOlderOneOrNone) {
  const gdb::Database_t db = FilledWith400Points();
  tst::TempDir_t dir;
  const thr::Event_t terminate(true, false);
  RecordingBox_t box;
  const std::wstring path = dir.WPath("out/userdata.adm");
  std::filesystem::create_directories(dir.Path("out"));
  // A first write without a limit gives the full size of the image, from which the limits below
  // are taken.
  gdx::WriteAdmFile(box, terminate, db, kAll, L"E:", {}, path);
  const auto size = static_cast<rlim_t>(std::filesystem::file_size(path));
  using Files_t = std::map<std::string, std::string>;
  const auto held = [&] { return tst::FolderFiles(dir.Path("out")); };
  // The older file is 512 bytes longer than the image and filled with one letter, so it can't be
  // mistaken for a new image, whole or cut short.
  const std::string older(static_cast<std::size_t>(size) + 512, 'o');
  for (const bool olderThere : {true, false}) {
    // The limits stop the write almost at once, halfway through, and with just the last byte
    // missing.
    for (const rlim_t limit : {rlim_t{1}, size / 2, size - 1}) {
      SCOPED_TRACE(std::to_string(limit) + (olderThere ? " over an older file" : ""));
      std::filesystem::remove(path);
      // The older file is written before the limit is set, as it is itself larger than each of the
      // limits.
      if (olderThere) dir.Write("out/userdata.adm", older);
      {
        // The limit holds only inside this block. The folder is compared after it has been lifted.
        const tst::FileSizeLimit_t full(limit);
        // Told by the file's own name, not the name it is written under.
        try {
          // The failure may come as either of two file errors, and both must carry the path the
          // caller gave. The general handler stands last, so it takes only what the other two
          // leave, and fails the test.
          gdx::WriteAdmFile(box, terminate, db, kAll, L"E:", {}, path);
          ADD_FAILURE() << "written";
        } catch (const glo::FileError_t& e) {
          EXPECT_EQ(e.GetPath(), path);
        } catch (const win::FileError_t& e) {
          EXPECT_EQ(e.GetPath(), path);
        } catch (const glo::Exception_t& e) {
          ADD_FAILURE() << "told without the file: " << e.GetMessage();
        }
      }
      const Files_t want = olderThere ? Files_t{{"userdata.adm", tst::Held(older)}} : Files_t{};
      // The whole folder is compared, not just the image, so a partial copy left behind would also
      // show up.
      EXPECT_EQ(held(), want);
    }
  }
  // After all the failures an ordinary write still succeeds, with the same size as before and one
  // file in the folder.
  gdx::WriteAdmFile(box, terminate, db, kAll, L"E:", {}, path);
  EXPECT_EQ(std::filesystem::file_size(path), size);
  EXPECT_EQ(held().size(), 1u);
  EXPECT_TRUE(box.shown.empty());
}

// A user-data image is on the medium before it takes the older one's place:
// its file is synced while the older file still lies at the name and the
// new one is whole beside it, and a sync that fails leaves the older file
// as it was, told with its name and the reason. (It was renamed over the
// older one with only the folder synced after the rename.)
TEST(AdmImage, AnImageIsOnTheMediumBeforeItReplacesTheOlderOne) {
  const gdb::Database_t db = FilledWith400Points();
  tst::TempDir_t dir;
  const thr::Event_t terminate(true, false);
  RecordingBox_t box;
  const std::wstring path = dir.WPath("out/userdata.adm");
  std::filesystem::create_directories(dir.Path("out"));
  const std::string older(512, 'o');
  dir.Write("out/userdata.adm", older);
  {
    // The recorder notes, at the moment of each sync, the file being synced, its size and what
    // lies at the target path. These three together show the order of the steps.
    tst::FileSyncRecorder_t syncs(dir.Path("out/userdata.adm"));
    gdx::WriteAdmFile(box, terminate, db, kAll, L"E:", {}, path);
    ASSERT_EQ(syncs.seen.size(), 1u);
    EXPECT_TRUE(tst::IsPartialCopyName(std::filesystem::path(syncs.seen[0].file).filename().string(),
                                       "userdata.adm"))
        << syncs.seen[0].file;
    // The size at the sync equals that of the final file, so nothing was added to the image after
    // it was synced.
    EXPECT_EQ(syncs.seen[0].size, std::filesystem::file_size(path));
    EXPECT_EQ(syncs.seen[0].target, older);
  }
  for (const bool olderThere : {true, false}) {
    SCOPED_TRACE(olderThere ? "over an older file" : "no older file");
    std::filesystem::remove(path);
    if (olderThere) dir.Write("out/userdata.adm", older);
    const auto before = tst::FolderFiles(dir.Path("out"));
    // With an error number the recorder makes the sync fail, here with EIO.
    tst::FileSyncRecorder_t syncs(dir.Path("out/userdata.adm"), EIO);
    try {
      gdx::WriteAdmFile(box, terminate, db, kAll, L"E:", {}, path);
      ADD_FAILURE() << "written";
    } catch (const win::FileError_t& e) {
      EXPECT_EQ(e.GetPath(), path);
      // The caller gets the system error code that belongs to EIO, not the errno value itself.
      EXPECT_EQ(e.GetCode(), syserr::FromErrno(EIO));
    }
    EXPECT_EQ(syncs.seen.size(), 1u);
    // The folder is just as it was: the older file is untouched, or still absent, and the partial
    // copy has been removed.
    EXPECT_EQ(tst::FolderFiles(dir.Path("out")), before);
  }
  EXPECT_TRUE(box.shown.empty());
}

TEST(AdmImage, ImageSizesHoldTheirFilesAcrossTheDirectoryLimits) {
  // Sizes around the points where one more directory record or block is
  // needed: the image must take them, and a write must fit.
  for (std::uint64_t size : {0ull, 1ull, 511ull, 512ull, 513ull, 240ull * 512, 240ull * 512 + 1, 1000000ull}) {
    SCOPED_TRACE(size);
    // Four files of equal size stand for the four lists an image can hold.
    const std::vector<std::uint64_t> sizes(4, size);
    // The geometry comes from the file sizes alone. The writes below then prove that the directory
    // also fits: 240 * 512 bytes fill 240 blocks, and one byte more needs a 241st in each file.
    const dsk::Geometry_t geometry = gdx::AdmImageGeometryFor(sizes);
    auto media = Media();
    dsk::DiskPtr_t disk = new dsk::Disk_t(dsk::MediaPtr_t(media.Get()), 32, geometry);
    dsk::PrivPartition_t* p = disk->AddPartition(L"USERDATA", dsk::PartitionSize_t(disk->GetFreeSectors()), true);
    p->FormatDefault();
    const Bytes bytes(size, 0x11);
    for (const wchar_t* name : {L"A.WPT", L"B.WPT", L"C.WPT", L"D.WPT"}) {
      dsk::File_t file(name, p->GetRootDirectory(), dsk::File_t::eWrite, disk);
      file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
      file.Close();
    }
    // Not far above what the files need.
    EXPECT_LT(geometry.GetCapacity() * 512, 4 * size + 4 * 512 + 128 * 1024 + size / 2);
  }
}

TEST(AdmImage, TooLittleFreeSpaceShowsNotEnoughSpaceAndLeaves) {
  gdb::Database_t db(L"WPT", 30);
  Fill(db);
  tst::TempDir_t dir;
  const thr::Event_t terminate(true, false);
  for (std::uint64_t free : {0ull, 511ull, 20000ull}) {
    // The amounts are no space, one byte less than a sector, and 20000 bytes, about 39 sectors,
    // which is still too little even for this small database.
    SCOPED_TRACE(free);
    RecordingBox_t box;
    const std::wstring path = dir.WPath("full.adm");
    // The user has been told by the message, so the call ends the thread's work with ExitThread_t
    // instead of passing on a disk error.
    EXPECT_THROW(gdx::WriteAdmFile(box, terminate, db, kAll, L"E:", free, path), glo::ExitThread_t);
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text,
              L"There is not enough free disk space on E:.\nPlease free up some space and try again.");
    EXPECT_EQ(box.shown[0].type, 0x30u);
    EXPECT_EQ(box.shown[0].helpId, 0u);
    EXPECT_FALSE(std::filesystem::exists(path));  // nothing formatted
  }
}

TEST(AdmImage, DamagedListShowsAProblemAndUndoesOnlyThatList) {
  // The database behind the proximity list has a single waypoint, Near. Any other name found after
  // reading would have come from the damaged list.
  gdb::Database_t source(L"WPT", 30);
  gdb::Waypoint_t near = At(5, 5);
  near.SetProximityDistance(10.0);
  source.InsertWaypoint(gdb::WaypointId_t(L"Near"), near);
  gdb::Database_t others(L"WPT", 30);
  others.InsertWaypoint(gdb::WaypointId_t(L"Aa"), At(1, 1));
  others.InsertWaypoint(gdb::WaypointId_t(L"Bb"), At(2, 2));
  Bytes waypoints = List(&adm::FileWriter_t::WriteWaypoints, others);
  // The second record's latitude beyond the pole (records of 26 bytes at 77).
  waypoints[77 + 26 + 4] = 0x7F;
  // The checksum is worked out again over all but the last 10 bytes and stored in the last 4,
  // lowest byte first. Without this the list would be refused for its checksum and the latitude
  // would not be tested.
  const std::uint32_t sum = fixture::adm::Sum(waypoints, waypoints.size() - 10);
  for (int i = 0; i < 4; ++i) waypoints[waypoints.size() - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sum >> (8 * i));
  Bytes routes = List(&adm::FileWriter_t::WriteRoutes, others);
  // One flipped bit is enough here, and the checksum is left alone on purpose, as its mismatch is
  // what this case tests.
  routes[20] ^= 1;  // checksum no longer matches

  tst::TempDir_t dir;
  const thr::Event_t terminate(true, false);
  const struct {
    const char* what;
    std::map<std::wstring, Bytes> files;
    gdx::DataKindSet_t kinds;
  } cases[] = {
      {"latitude out of range", {{L"USERDATA.PRX", List(&adm::FileWriter_t::WriteProximityWaypoints, source)},
                                 {L"USERDATA.WPT", waypoints}}, {1}},
      {"checksum", {{L"USERDATA.PRX", List(&adm::FileWriter_t::WriteProximityWaypoints, source)},
                    {L"USERDATA.RTE", routes}}, {1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir.Path("damaged.adm");
    WriteHostFile(path, UserImage(c.files));
    RecordingBox_t box;
    gdb::Database_t back(L"WPT", 30);
    // A total of 10 gives the position room to move, unlike the total of 0 used in other tests. It
    // must end at 1 in both cases.
    thr::Progress_t progress(10);
    gdx::ReadAdmFile(box, progress, terminate, path.wstring(), c.kinds, back);
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, L"There was a problem reading from the card.  Please try re-writing it.");
    EXPECT_EQ(box.shown[0].type, 0x30u);
    ASSERT_EQ(back.GetWaypoints().size(), 1u);  // the proximity list, read first, stays
    EXPECT_EQ(back.GetWaypoints().begin()->first.GetName(), L"Near");
    EXPECT_EQ(progress.GetPosition(), 1u);
  }
}

TEST(AdmImage, NewerListVersionNamesTheProduct) {
  gdb::Database_t source(L"WPT", 30);
  Fill(source);
  Bytes tracks = List(&adm::FileWriter_t::WriteTracks, source);
  // The checksum is not worked out again, yet the message is the one about the version and not the
  // one about a reading problem. The version therefore has to be judged before the checksum.
  tracks[11] = 250;  // version 250
  tst::TempDir_t dir;
  const auto path = dir.Path("newer.adm");
  WriteHostFile(path, UserImage({{L"USERDATA.WPT", List(&adm::FileWriter_t::WriteWaypoints, source)},
                                 {L"USERDATA.TRK", tracks}}));
  RecordingBox_t box;
  gdb::Database_t back(L"WPT", 30);
  thr::Progress_t progress(10);
  gdx::ReadAdmFile(box, progress, thr::Event_t(true, false), path.wstring(), kAll, back);
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0].text, L"Some or all of the data on this card cannot be read by this version of " +
                                   win::BuildInfo_t::Instance().GetProductName() + L".");
  // Alpha, Bravo and Charlie: the waypoint list also holds the waypoint with a proximity distance,
  // so all three arrive without a proximity file. The refused track list does not undo them.
  EXPECT_EQ(back.GetWaypoints().size(), 3u);  // the user waypoints of the list read before
  EXPECT_TRUE(back.GetTracks().empty());
}

TEST(AdmImage, DamagedImageShowsAProblemAndMissingFilePassesOn) {
  tst::TempDir_t dir;
  const auto path = dir.Path("junk.adm");
  // 4096 equal bytes do not form an image. The reader answers with a message and returns, whereas
  // the missing file below is thrown to the caller.
  WriteHostFile(path, Bytes(4096, 0x33));
  RecordingBox_t box;
  gdb::Database_t back(L"WPT", 30);
  thr::Progress_t progress(0);
  const thr::Event_t terminate(true, false);
  gdx::ReadAdmFile(box, progress, terminate, path.wstring(), kAll, back);
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0].text, L"There was a problem reading from the card.  Please try re-writing it.");
  EXPECT_THROW(gdx::ReadAdmFile(box, progress, terminate, dir.WPath("none.adm"), kAll, back), fil::FileNotFound_t);
  // Set last, because the event stays set and stops every later read. The same file that gave a
  // message above now ends in Terminate_t.
  terminate.Set();
  EXPECT_THROW(gdx::ReadAdmFile(box, progress, terminate, path.wstring(), kAll, back), glo::Terminate_t);
}

TEST(AdmImage, ImageOfMorePartitionsIsRefusedForWritingAndYieldsNothing) {
  auto media = Media();
  dsk::DiskPtr_t disk = new dsk::Disk_t(dsk::MediaPtr_t(media.Get()), 32, dsk::Geometry_t(300 * 1024));
  for (const wchar_t* label : {L"ONE", L"TWO", L"USERDATA"}) {
    // Three partitions, the last labelled USERDATA. The label alone must not be enough for the
    // image to be used.
    disk->AddPartition(label, dsk::PartitionSize_t(std::uint64_t{150}), true)->FormatDefault();
  }
  gdb::Database_t db(L"WPT", 30);
  Fill(db);
  thr::Progress_t progress(0);
  Phases_t phases;
  EXPECT_THROW(gdx::WriteAdmImage(progress, phases, db, kAll, disk), gdx::Exception_t);
  gdb::Database_t back(L"WPT", 30);
  gdx::ReadAdmImage(progress, phases, disk, kAll, back);
  // The same phase recorder served the write and the read, so the empty string also shows that the
  // write was refused before its first phase.
  EXPECT_EQ(phases.seen, "");
  EXPECT_TRUE(back.IsEmpty());
}

TEST(AdmImage, ListThatCannotBeWrittenPassesOnWithoutAMessage) {
  gdb::Database_t db(L"WPT", 30);
  gdb::Track_t track;
  // 65536 points are one more than a 16-bit count can express, the largest being 65535.
  for (int i = 0; i < 65536; ++i) track.AddPoint(gdb::Trackpoint_t(geo::Position_t(0, i)));
  db.InsertTrack(gdb::TrackId_t(L"Endless"), track);
  tst::TempDir_t dir;
  RecordingBox_t box;
  // The error goes to the caller as it is, and the box stays empty: messages are for trouble with
  // the card, not for data that a list can't hold.
  EXPECT_THROW(gdx::WriteAdmFile(box, thr::Event_t(true, false), db, kAll, L"E:", {}, dir.WPath("t.adm")),
               glo::OutOfRange_t);
  EXPECT_TRUE(box.shown.empty());
  // Nor does a file that cannot be made.
  gdb::Database_t small(L"WPT", 30);
  Fill(small);
  // The folder "none" was not made in the temporary folder, so the image file can't be created
  // there.
  EXPECT_THROW(gdx::WriteAdmFile(box, thr::Event_t(true, false), small, kAll, L"E:", {}, dir.WPath("none/t.adm")),
               fil::FileNotFound_t);
  EXPECT_TRUE(box.shown.empty());
}

}  // namespace
