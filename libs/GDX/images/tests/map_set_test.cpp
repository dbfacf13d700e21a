// Map-set images over a hand-built kit of installed families and products:
// the per-family index, traffic and type files.
#include "GDB_Database.h"
#include "BIN_stringstream.h"
#include "DSK_Directory.h"
#include "DSK_File.h"
#include "DSK_FileBuffer.h"
#include "DSK_Partition.h"
#include "FileSizeLimit.h"
#include "FileSyncRecorder.h"
#include "FolderFiles.h"
#include "GDX_GpsXferThread.h"
#include "GDX_MapImage.h"
#include "IOA_Phase.h"
#include "GDX_MapSetBuilders.h"
#include "MPL_Exception.h"
#include "MPL_FileMedia.h"
#include "MPL_Map.h"
#include "MPL_OpenMapsDatabase.h"
#include "MapFix.h"
#include "MapSetKit.h"
#include "TDB_RegionDir.h"
#include "TUI_MessageBox.h"
#include "WIN_Folders.h"
#include "GLO_Exception.h"
#include "MPL_MapIndex.h"
#include "MdrFix.h"
#include "PartialCopyNames.h"
#include "SrtFix.h"
#include "TDB_Product.h"
#include "TDB_ProductDir.h"
#include "THR_Progress.h"
#include "TempDir.h"
#include "TrfFix.h"
#include "TrimTest.h"
#include "WIN_Error.h"
#include "WIN_Locale.h"
#include "syserr.h"
#include "GLO_Char.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

namespace {

namespace fs = std::filesystem;

using namespace mapkit;


std::vector<std::string> Names(const std::vector<std::wstring>& paths) {
  std::vector<std::string> names;
  for (const std::wstring& p : paths) names.push_back(fs::path(p).filename().string());
  return names;
}

class MapSetTest : public ::testing::Test {
 protected:
  gdb::Database_t Set(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& maps) {
    gdb::Database_t db(L"WPT", 10);
    for (const auto& [key, number] : maps) db.InsertMap(gdb::Map_t(number, L"Map " + std::to_wstring(number), key));
    return db;
  }

  Kit_t kit;
  thr::Event_t cancel{true, false};
  thr::Progress_t progress{0};
};

TEST_F(MapSetTest, MapsAreGroupedByFamilyAsTheirIndexIds) {
  const gdb::Database_t set = Set({{kKey, 5}, {kKey, 6}, {kKey, 77}, {kOtherKey, 5}, {kBareKey, 5}, {0x00000003, 1}});
  const gdx::MapsByFamily_t groups(set, cancel);
  using Groups_t = std::map<std::uint16_t, std::vector<std::uint32_t>>;
  const Groups_t want = {{kFamily, {0x1001, 0x1002, 0x1003}}, {kBareFamily, {0x2001}}};
  EXPECT_EQ(static_cast<const Groups_t&>(groups), want);
  // Family 0 is grouped (it has no index, so no ids) but is no family of the set.
  const gdx::FamilySet_t families(set, cancel);
  EXPECT_EQ(static_cast<const std::set<std::uint16_t>&>(families), (std::set<std::uint16_t>{kFamily, kBareFamily}));

  cancel.Set();
  EXPECT_THROW(gdx::MapsByFamily_t(set, cancel), glo::ExitThread_t);
  EXPECT_THROW(gdx::FamilySet_t(set, cancel), glo::ExitThread_t);
  EXPECT_THROW(gdx::TypeBuilder_t(cancel, set), glo::ExitThread_t);
}

TEST_F(MapSetTest, BuildersMakeTheFamilyFilesInAPrivateFolderAndDeleteThem) {
  const gdb::Database_t set = Set({{kKey, 5}, {kKey, 77}, {kBareKey, 5}});
  std::wstring folderPath;
  std::vector<std::wstring> built;
  {
    const gdx::BuildFolder_t folder;
    folderPath = folder.GetPath();
    EXPECT_EQ(fs::status(fs::path(folderPath)).permissions() & fs::perms::all, fs::perms::owner_all);
    const gdx::IndexBuilder_t index(progress, cancel, set, folder.GetPath());
    EXPECT_EQ(Names(index.GetPaths()), (std::vector<std::string>{"00000123.MDR", "00000123.SRT"}));
    EXPECT_EQ(progress.GetTotal(), 100u);
    EXPECT_EQ(progress.GetPosition(), 100u);
    // The trimmed index holds the one kept map, and reads back.
    mdrtest::Opened_t trimmed(mdrtest::ReadFile(fs::path(index.GetPaths()[0]).string()));
    ASSERT_EQ(trimmed.rc, 0);
    EXPECT_EQ(tst::ReadFile(fs::path(index.GetPaths()[1])), Srt());

    const gdx::TrafficBuilder_t traffic(progress, cancel, set, folder.GetPath());
    EXPECT_EQ(Names(traffic.GetPaths()), (std::vector<std::string>{"00000123.TRF"}));
    const gdx::TypeBuilder_t types(cancel, set);
    ASSERT_EQ(types.GetPaths().size(), 1u);
    EXPECT_EQ(types.GetPaths()[0], kit.dir.WPath("Types/fam.typ"));

    built = index.GetPaths();
    built.push_back(traffic.GetPaths()[0]);
    for (const std::wstring& p : built) EXPECT_EQ(fs::path(p).parent_path(), fs::path(folderPath).parent_path());
  }
  for (const std::wstring& p : built) EXPECT_FALSE(fs::exists(fs::path(p))) << fs::path(p);
  EXPECT_FALSE(fs::exists(fs::path(folderPath)));
  // Two builds never share a folder.
  const gdx::BuildFolder_t a, b;
  EXPECT_NE(a.GetPath(), b.GetPath());
}

TEST_F(MapSetTest, FamiliesWithoutMatchesOrTrafficOrSortTableGetFewerFiles) {
  fs::remove(kit.dir.Path("idx/FAMX.SRT"));
  const gdx::BuildFolder_t folder;
  {
    // Map 6 has no traffic: no .TRF; no sort table: the .MDR alone.
    const gdb::Database_t set = Set({{kKey, 6}});
    const gdx::IndexBuilder_t index(progress, cancel, set, folder.GetPath());
    EXPECT_EQ(Names(index.GetPaths()), (std::vector<std::string>{"00000123.MDR"}));
    const gdx::TrafficBuilder_t traffic(progress, cancel, set, folder.GetPath());
    EXPECT_TRUE(traffic.GetPaths().empty());
  }
  {
    // No chosen map is in the index.
    const gdb::Database_t set = Set({{kKey, 99}});
    EXPECT_TRUE(gdx::IndexBuilder_t(progress, cancel, set, folder.GetPath()).GetPaths().empty());
    EXPECT_TRUE(gdx::TrafficBuilder_t(progress, cancel, set, folder.GetPath()).GetPaths().empty());
  }
}

TEST_F(MapSetTest, BuilderFailures) {
  const gdx::BuildFolder_t folder;
  const gdb::Database_t set = Set({{kKey, 5}});
  // Cancel during trimming: the progress sets the event.
  {
    struct Cancelling_t : thr::Progress_t {
      Cancelling_t(const thr::Event_t& e) : thr::Progress_t(0), event(e) {}
      void Changed() override { event.Set(); }
      thr::Event_t event;
    } cancelling(cancel);
    EXPECT_THROW(gdx::IndexBuilder_t(cancelling, cancel, set, folder.GetPath()), glo::Terminate_t);
    cancel.Reset();
    EXPECT_THROW(gdx::TrafficBuilder_t(cancelling, cancel, set, folder.GetPath()), glo::Terminate_t);
    cancel.Reset();
  }
  // An index the trimmer refuses: its error comes as glo::Exception_t, and
  // the listed file is gone.
  kit.dir.Write("idx/FAMX.MDR", Mdr({0x1002}));
  try {
    gdx::IndexBuilder_t index(progress, cancel, set, folder.GetPath());
    ADD_FAILURE() << "no error";
  } catch (const glo::Exception_t& e) {
    EXPECT_NE(std::string(e.GetSourceFile()).find("MDR"), std::string::npos) << e.GetSourceFile();
  }
  EXPECT_TRUE(fs::is_empty(fs::path(folder.GetPath())));
  // A bundle whose index folder lacks its index file: the size estimate and
  // the build say so in words.
  fs::remove(kit.dir.Path("idx/FAMX.MDR"));
  const std::wstring missing = L"No map directory files found.\nFamily: " + std::to_wstring(kFamily) +
                               L"\nMdr file name: " + kit.dir.WPath("idx") + L"/\n";
  const std::function<void()> steps[] = {
      [&] { gdx::ComputeMapImageSize(set, kit.dir.WPath("list.doc"), false); },
      [&] { gdx::IndexBuilder_t index(progress, cancel, set, folder.GetPath()); }};
  for (const auto& step : steps) {
    try {
      step();
      ADD_FAILURE() << "no error";
    } catch (const mpl::MapException_t& e) {
      EXPECT_EQ(e.GetMessage(), missing);
    }
  }
  EXPECT_TRUE(fs::is_empty(fs::path(folder.GetPath())));
  // A family that is not installed.
  kit.families.erase(kFamily);
  EXPECT_THROW(gdx::TypeBuilder_t(cancel, set), glo::Assert_t);
}


class MapImageTest : public MapSetTest {
 protected:
  MapImageTest() {
    set.SetVolume(gdb::Volume_t{L"Trip West", false});
    set.InsertMap(gdb::Map_t(5, L"Crane Hill", kKey, L"Harrow Topo"));
    set.InsertMap(gdb::Map_t(6, L"Stone Ridge", kKey, L"Harrow Topo"));
  }

  // Runs the creation; the messages shown, empty when it succeeded.
  std::vector<std::wstring> Create(glo::Optional_t<std::uint64_t> capacity, bool includeElevation = false,
                                   bool fillFreeSpace = false) {
    Messages_t messages;
    try {
      gdx::CreateMapImage(messages, progress, cancel, phases, image, set, L"Unit Q", capacity, includeElevation,
                          fillFreeSpace);
    } catch (const glo::ExitThread_t&) {
      EXPECT_FALSE(messages.shown.empty());
    }
    for (std::uint32_t type : messages.types) EXPECT_EQ(type, 0x30u);
    return messages.shown;
  }

  std::uint64_t BaseSize() {
    const std::wstring list = kit.dir.WPath("list.doc");
    return gdx::ComputeMapImageBaseSize(set, list, false);
  }
  std::uint64_t FullSize() { return gdx::ComputeMapImageSize(set, kit.dir.WPath("list.doc"), false); }

  gdb::Database_t set{L"WPT", 10};
  Phases_t phases;
  std::wstring image = kit.dir.WPath("out/set.img");
};

TEST_F(MapImageTest, TheImageHoldsTheMapsTheFamilyFilesAndTheMapList) {
  fs::create_directories(kit.dir.Path("out"));
  // A longer file of that name loses its tail.
  kit.dir.Write("out/set.img", std::string(8 << 20, 'x'));
  const std::set<std::string> tempBefore = TempFolderEntries();
  ASSERT_EQ(Create(std::uint64_t{64} << 20), std::vector<std::wstring>{});
  EXPECT_EQ(phases.seen, "ITM");
  EXPECT_EQ(progress.GetTotal(), 2u + 4);
  EXPECT_EQ(progress.GetPosition(), 2u + 4);
  EXPECT_EQ(TempFolderEntries(), tempBefore);
  EXPECT_LT(fs::file_size(kit.dir.Path("out/set.img")), std::uintmax_t{1} << 20);

  const dsk::MediaPtr_t media(new mpl::FileMedia_t(image, true, std::wstring(), cancel));
  const dsk::DiskPtr_t disk(new dsk::Disk_t(media, 64));
  ASSERT_EQ(disk->GetPartitionCount(), 1u);
  EXPECT_EQ(disk->GetPartition(0)->GetLabel(), L"Trip West");
  dsk::Directory_t& root = disk->GetPartition(0)->GetRootDirectory();
  std::set<std::wstring> names;
  for (auto it = root.Begin(); it != root.End(); ++it) names.insert((*it).GetEntry().GetName());
  names.erase(L"");  // the root's own entry
  // No elevation; routing data goes in.
  EXPECT_EQ(names, (std::set<std::wstring>{L"00000010.TRE", L"00000010.RGN", L"00000010.LBL", L"00000010.NOD",
                                           L"00000020.TRE", L"00000020.RGN", L"00000020.LBL", L"00000123.MDR",
                                           L"00000123.SRT", L"00000123.TRF", L"FAM.TYP", L"KIRNAVEL.MPS"}));
  dsk::File_t list(L"KIRNAVEL.MPS", root, dsk::File_t::eRead, disk);
  dsk::CopyHostFileOut(list, kit.dir.WPath("back.mps"));
  const std::string want = Records({
      Rec_t{'L', {}}.U32(kKey).U32(5).Str("Harrow Topo").Str("Crane Hill").Str("").U32(0x1001).U32(0),
      Rec_t{'L', {}}.U32(kKey).U32(6).Str("Harrow Topo").Str("Stone Ridge").Str("").U32(0x1002).U32(0),
      // Map 0x1003 of the family's index is another product's, so the set
      // does not read as complete.
      Rec_t{'P', {}}.U32(kKey).U16(7).U32(0),
      Rec_t{'V', {}}.Str("Trip West").U8(0),
      Rec_t{'F', {}}.U32(kKey).Str("Harrowfield"),
  });
  EXPECT_EQ(tst::ReadFile(kit.dir.Path("back.mps")), want);
  dsk::File_t typ(L"FAM.TYP", root, dsk::File_t::eRead, disk);
  EXPECT_EQ(typ.GetSize(), 9u);
  // The reader opens the maps inside the image.
  mpl::MapsDatabase_t db = mpl::OpenImageDatabase(image, std::wstring(), glo::AutoPtr_t<dsk::MediaPrompterIntf_t>(), cancel);
  EXPECT_EQ(mpl::Map_t(kKey, db, L"00000020", L"").GetId(), 0x1002u);
}

// The files of a map set that fill up (a full disk, here a limit of the
// files' size) are told with the system's reason, each where it fails:
// the map list, the first file written, and the image, whose last blocks
// and checksum sector go out once all is copied in. (The list was written
// unchecked, and the image's last flush was the disk's destructor's, which
// says nothing: an image cut short passed for a built one.) Every trimmed
// index that cannot be made is the trimmer's to tell, as its own tests show;
// here it does so through the build.
TEST_F(MapImageTest, FilesThatCannotBeWrittenWholeAreToldWithTheirReason) {
  fs::create_directories(kit.dir.Path("out"));
  ASSERT_EQ(Create(std::uint64_t{64} << 20), std::vector<std::wstring>{});
  const auto size = static_cast<rlim_t>(fs::file_size(kit.dir.Path("out/set.img")));
  const std::uint32_t tooLarge = syserr::FromErrno(EFBIG);
  // What the image's folder holds: after a failure, the older image alone
  // (a unit reads it from its card), or nothing; never a part of the new
  // one, at its name or beside it. (The image was opened emptied: it ended
  // cut short at its name, the older one lost.)
  const auto outFolder = [&] { return tst::FolderFiles(kit.dir.Path("out")); };
  // An older image of other bytes, longer than what the limits let through.
  const std::string older(static_cast<std::size_t>(size) + 4096, 'o');
  kit.dir.Write("out/set.img", older);
  const std::map<std::string, std::string> olderHeld = {{"set.img", tst::Held(older)}};
  {
    const tst::FileSizeLimit_t full(1);
    try {
      Create(std::uint64_t{64} << 20);
      ADD_FAILURE() << "built";
    } catch (const win::FileError_t& e) {
      EXPECT_EQ(e.GetCode(), tooLarge);
      EXPECT_NE(e.GetPath().find(L"Zirareroz"), std::wstring::npos) << e.GetPath();
    }
  }
  EXPECT_EQ(outFolder(), olderHeld);
  // The image's own failure is told with the image's name (the one it is
  // built for, not the copy it is written under) beside the reason. (It
  // was told with the reason alone.)
  const auto namesTheImage = [&](const win::Error_t& e) {
    const auto* file = dynamic_cast<const win::FileError_t*>(&e);
    ASSERT_NE(file, nullptr) << e.GetMessage();
    EXPECT_EQ(file->GetPath(), image);
    EXPECT_NE(e.GetMessage().find(L"Path: " + image), std::wstring::npos) << e.GetMessage();
  };
  {
    const tst::FileSizeLimit_t full(size - 1);
    try {
      Create(std::uint64_t{64} << 20);
      ADD_FAILURE() << "built";
    } catch (const win::Error_t& e) {
      EXPECT_EQ(e.GetCode(), tooLarge);
      namesTheImage(e);
    }
  }
  EXPECT_EQ(outFolder(), olderHeld);
  // No older image: none is left.
  for (const rlim_t limit : {rlim_t{1}, size / 2, size - 1}) {
    SCOPED_TRACE(limit);
    fs::remove(kit.dir.Path("out/set.img"));
    {
      const tst::FileSizeLimit_t full(limit);
      try {
        Create(std::uint64_t{64} << 20);
        ADD_FAILURE() << "built";
      } catch (const win::Error_t& e) {
        EXPECT_EQ(e.GetCode(), tooLarge);
        if (limit != 1) namesTheImage(e);
      }
    }
    EXPECT_EQ(outFolder(), (std::map<std::string, std::string>{}));
  }
  // Built whole, the image takes the older one's place.
  kit.dir.Write("out/set.img", older);
  EXPECT_EQ(Create(std::uint64_t{64} << 20), std::vector<std::wstring>{});
  EXPECT_EQ(fs::file_size(kit.dir.Path("out/set.img")), size);
  EXPECT_EQ(outFolder().size(), 1u);
}

// A new image is on the medium before it takes the older one's place: its
// file is synced while the older image still lies at the name and the new
// one is whole beside it, and a sync that fails leaves the older image as
// it was, told with the image's name and the reason. (The image was renamed
// over the older one with only the folder synced after the rename: a card
// pulled after "done" could lose both.)
TEST_F(MapImageTest, TheImageIsOnTheMediumBeforeItReplacesTheOlderOne) {
  fs::create_directories(kit.dir.Path("out"));
  const std::string older(4096, 'o');
  kit.dir.Write("out/set.img", older);
  {
    tst::FileSyncRecorder_t syncs(kit.dir.Path("out/set.img"));
    ASSERT_EQ(Create(std::uint64_t{64} << 20), std::vector<std::wstring>{});
    const auto built = fs::file_size(kit.dir.Path("out/set.img"));
    ASSERT_EQ(syncs.seen.size(), 1u);
    EXPECT_TRUE(tst::IsPartialCopyName(fs::path(syncs.seen[0].file).filename().string(), "set.img"))
        << syncs.seen[0].file;
    EXPECT_EQ(syncs.seen[0].size, built);
    EXPECT_EQ(syncs.seen[0].target, older);
  }
  const std::map<std::string, std::string> builtHeld = tst::FolderFiles(kit.dir.Path("out"));
  ASSERT_EQ(builtHeld.size(), 1u);
  for (const bool olderThere : {true, false}) {
    SCOPED_TRACE(olderThere ? "over an older image" : "no older image");
    if (olderThere) {
      kit.dir.Write("out/set.img", older);
    } else {
      fs::remove(kit.dir.Path("out/set.img"));
    }
    const std::map<std::string, std::string> before = tst::FolderFiles(kit.dir.Path("out"));
    tst::FileSyncRecorder_t syncs(kit.dir.Path("out/set.img"), EIO);
    try {
      Create(std::uint64_t{64} << 20);
      ADD_FAILURE() << "built";
    } catch (const win::FileError_t& e) {
      EXPECT_EQ(e.GetPath(), image);
      EXPECT_EQ(e.GetCode(), syserr::FromErrno(EIO));
    }
    EXPECT_EQ(syncs.seen.size(), 1u);
    EXPECT_EQ(tst::FolderFiles(kit.dir.Path("out")), before);
  }
}

TEST_F(MapImageTest, SizeChecksTellTheUserAndBuildNothing) {
  const std::uint64_t base = BaseSize();
  const std::uint64_t size = FullSize();
  ASSERT_LE(base, size);
  const std::set<std::string> tempBefore = TempFolderEntries();
  {
    const auto shown = Create(base - 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], gdx::FormatMapSetTooLarge(size, base - 1));
    EXPECT_NE(shown[0].find(L"The map set is approximately"), std::wstring::npos);
  }
  kit.freeBytes = size - 1;
  {
    const auto shown = Create(base);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind(L"There is not enough free disk space on ", 0), 0u) << shown[0];
  }
  EXPECT_EQ(phases.seen, "");
  EXPECT_FALSE(fs::exists(fs::path(image)));
  EXPECT_EQ(TempFolderEntries(), tempBefore);
  // Exactly the base size against the capacity, exactly the size against the
  // free space: both checks pass. The trimmed files then overflow a disk of
  // the base size, which is told the same way.
  kit.freeBytes = size;
  fs::create_directories(kit.dir.Path("out"));
  EXPECT_EQ(Create(base), std::vector<std::wstring>{gdx::FormatMapSetTooLarge(size, base)});
  EXPECT_EQ(phases.seen, "ITM");
  EXPECT_EQ(Create(std::uint64_t{64} << 20), std::vector<std::wstring>{});
}

TEST_F(MapImageTest, SetsBeyond4GBAndFullImagesAreTold) {
  fs::create_directories(kit.dir.Path("out"));
  // The region directory claims far more than an image holds.
  kit.AddProduct(kKey, L"Harrow Topo", L"Harrowfield", "p1/",
                 {{5, {{"00000010.TRE", 0xFFFFF000u}, {"00000010.RGN", 0xFFFFF000u}}}, {6, {{"00000020.TRE", 1}}}});
  {
    const auto shown = Create({});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind(L"The map set is larger than 4 GB.", 0), 0u) << shown[0];
  }
  EXPECT_EQ(phases.seen, "");
  // It claims 1 byte per file: the checks pass, the partition then fills up.
  kit.AddProduct(kKey, L"Harrow Topo", L"Harrowfield", "p1/",
                 {{5, {{"00000010.TRE", 1}}}, {6, {{"00000020.TRE", 1}}}});
  kit.dir.Write("p1/00000005/00000010.NOD", Padded(mapfix::BuildNod(mapfix::NodFields_t()), 400000));
  {
    const auto shown = Create({});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], L"There is not enough free disk space on Unit Q.\nPlease free up some space and try again.");
  }
  {
    const auto shown = Create(std::uint64_t{64} << 20);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind(L"The map set is approximately", 0), 0u) << shown[0];
  }
}

// The size list and the image follow the routing setting, the product's
// no-routing flag and the elevation choice alike.
TEST_F(MapImageTest, RoutingAndElevationSubfilesFollowTheChoices) {
  fs::create_directories(kit.dir.Path("out"));
  struct Case_t {
    bool routeCalcData, noRouting, includeElevation, nod, dem;
  } cases[] = {{true, false, false, true, false},
               {false, false, false, false, false},
               {true, true, true, false, true},
               {true, false, true, true, true}};
  const std::uint64_t nodSize = fs::file_size(kit.dir.Path("p1/00000005/00000010.NOD"));
  const std::uint64_t demSize = fs::file_size(kit.dir.Path("p1/00000005/00000010.DEM"));
  for (const Case_t& c : cases) {
    kit.routeCalcData = c.routeCalcData;
    kit.products.at(kKey).noRouting = c.noRouting;
    gdx::FileSizes_t sizes;
    gdx::ListMapSetFileSizes(sizes, set, kit.dir.WPath("list.doc"), c.includeElevation);
    // 3 + 3 map subfiles, the list and the type file, and the optional two.
    EXPECT_EQ(sizes.size(), 8u + c.nod + c.dem) << c.routeCalcData << c.noRouting << c.includeElevation;
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), nodSize), c.nod ? 1 : 0);
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), demSize), c.dem ? 1 : 0);
    ASSERT_EQ(Create(std::uint64_t{64} << 20, c.includeElevation), std::vector<std::wstring>{});
    const dsk::MediaPtr_t media(new mpl::FileMedia_t(image, true, std::wstring(), cancel));
    const dsk::DiskPtr_t disk(new dsk::Disk_t(media, 64));
    dsk::Directory_t& root = disk->GetPartition(0)->GetRootDirectory();
    EXPECT_EQ(root.IsFile(L"00000010.NOD"), c.nod);
    EXPECT_EQ(root.IsFile(L"00000010.DEM"), c.dem);
  }
}

TEST_F(MapImageTest, TheSizingListAndTheCompleteFlag) {
  // Sizing copy: entries unchanged, an empty id list as {0}; 'P' with zeros.
  gdx::FileSizes_t sizes;
  gdx::ListMapSetFileSizes(sizes, set, kit.dir.WPath("list.doc"), false);
  const std::string want = Records({
      Rec_t{'L', {}}.U32(kKey).U32(5).Str("Harrow Topo").Str("Crane Hill").Str("").U32(0).U32(0),
      Rec_t{'L', {}}.U32(kKey).U32(6).Str("Harrow Topo").Str("Stone Ridge").Str("").U32(0).U32(0),
      Rec_t{'P', {}}.U32(kKey).U16(0).U32(0),
      Rec_t{'V', {}}.Str("Trip West").U8(0),
      Rec_t{'F', {}}.U32(kKey).Str("Harrowfield"),
  });
  EXPECT_EQ(tst::ReadFile(kit.dir.Path("list.doc")), want);
  EXPECT_EQ(sizes[sizes.size() - 2], want.size());

  // Every leaf map of the index is in the set (leaf 0 entries pass over).
  kit.dir.Write("fam.idx", Midx({{0x1001, kKey, 5}, {0x1004, kKey, 0}, {0x1002, kKey, 6}}));
  mpl::GetMapIndex(0, tdb::Families_t());
  fs::create_directories(kit.dir.Path("out"));
  ASSERT_EQ(Create(std::uint64_t{64} << 20), std::vector<std::wstring>{});
  const dsk::MediaPtr_t media(new mpl::FileMedia_t(image, true, std::wstring(), cancel));
  const dsk::DiskPtr_t disk(new dsk::Disk_t(media, 64));
  dsk::File_t list(L"KIRNAVEL.MPS", disk->GetPartition(0)->GetRootDirectory(), dsk::File_t::eRead, disk);
  dsk::CopyHostFileOut(list, kit.dir.WPath("back.mps"));
  EXPECT_NE(tst::ReadFile(kit.dir.Path("back.mps")).find(Records({Rec_t{'P', {}}.U32(kKey).U16(7).U32(1)})),
            std::string::npos);
}

TEST_F(MapImageTest, CancelAndMissingProductsEndTheBuild) {
  fs::create_directories(kit.dir.Path("out"));
  const dsk::MediaPtr_t media(new mpl::FileMedia_t(image, false, std::wstring(), cancel));
  const dsk::DiskPtr_t disk(new dsk::Disk_t(media, 32, dsk::Geometry_t(std::uint64_t{64} << 20)));
  Messages_t messages;
  cancel.Set();
  EXPECT_THROW(gdx::BuildMapImage(disk, cancel, messages, set, {}, {}, {}, kit.dir.WPath("list.doc"), progress,
                                  false, false),
               glo::Terminate_t);
  cancel.Reset();
  // A product that is not installed is passed on.
  kit.products.erase(kKey);
  EXPECT_THROW(Create(std::uint64_t{64} << 20), tdb::ProductDir_t::ProductNotFound_t);
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(MapImageTest, AMissingMapFileIsToldAsABrokenInstallation) {
  fs::create_directories(kit.dir.Path("out"));
  // Listed in the leaf, gone when it is read.
  fs::create_symlink(kit.dir.Path("p1/00000006/GONE.LBL"), kit.dir.Path("p1/00000006/00000020.NET"));
  const auto shown = Create(std::uint64_t{64} << 20);
  EXPECT_EQ(shown, std::vector<std::wstring>{L"There is a problem with your \nHarrow Topo installation.\n\nPlease "
                                             L"re-install the product and try again."});
}

// Product 0x00020001 without routing data lists one size less when routing
// is skipped and exactly five sizes were counted.
TEST_F(MapImageTest, TheRoutingProductsFifthSizeIsDroppedWithoutRouting) {
  constexpr std::uint32_t kRoutingKey = 0x00020001;
  kit.families.emplace(2, tdb::Family_t(2, L"Duncairn", 1));
  struct Case_t {
    bool routeCalcData;
    std::vector<std::pair<std::string, std::uint32_t>> subfiles;
    std::size_t counted;
  } cases[] = {
      {false, {{"A.TRE", 11}, {"A.RGN", 12}, {"A.LBL", 13}, {"A.NET", 14}, {"A.SRT", 15}}, 4},
      {true, {{"A.TRE", 11}, {"A.RGN", 12}, {"A.LBL", 13}, {"A.NET", 14}, {"A.SRT", 15}}, 5},
      {false, {{"A.TRE", 11}, {"A.RGN", 12}, {"A.LBL", 13}, {"A.NET", 14}, {"A.NOD", 15}, {"A.SRT", 16}}, 5},
      {false, {{"A.TRE", 11}, {"A.RGN", 12}, {"A.LBL", 13}, {"A.NET", 14}}, 4},
  };
  for (const Case_t& c : cases) {
    kit.routeCalcData = c.routeCalcData;
    kit.AddProduct(kRoutingKey, L"Duncairn Roads", L"Duncairn", "p2/", {{7, c.subfiles}});
    gdb::Database_t roads(L"WPT", 10);
    roads.InsertMap(gdb::Map_t(7, L"Ring", kRoutingKey, L"Duncairn Roads"));
    gdx::FileSizes_t sizes;
    gdx::ListMapSetFileSizes(sizes, roads, kit.dir.WPath("list.doc"), false);
    EXPECT_EQ(sizes.size(), c.counted + 1) << c.subfiles.size();  // and the list
  }
}

TEST_F(MapImageTest, FillingFreeSpaceGivesThePartitionTheWholeDisk) {
  fs::create_directories(kit.dir.Path("out"));
  const std::uint64_t capacity = std::uint64_t{64} << 20;
  ASSERT_EQ(Create(capacity, false, true), std::vector<std::wstring>{});
  const dsk::MediaPtr_t media(new mpl::FileMedia_t(image, true, std::wstring(), cancel));
  const dsk::DiskPtr_t disk(new dsk::Disk_t(media, 64));
  EXPECT_EQ(disk->GetFreeSectors(), 0u);
  const std::uint64_t bytes = disk->GetPartition(0)->GetFreeBytes() + disk->GetPartition(0)->GetUsedBytes();
  EXPECT_GT(bytes, capacity / 2);
  EXPECT_LE(bytes, capacity);
  EXPECT_TRUE(disk->GetPartition(0)->GetRootDirectory().IsFile(L"KIRNAVEL.MPS"));
  // Without filling, the partition is sized to its contents.
  ASSERT_EQ(Create(capacity), std::vector<std::wstring>{});
  const dsk::MediaPtr_t again(new mpl::FileMedia_t(image, true, std::wstring(), cancel));
  const dsk::DiskPtr_t sized(new dsk::Disk_t(again, 64));
  EXPECT_LT(sized->GetPartition(0)->GetFreeBytes() + sized->GetPartition(0)->GetUsedBytes(), std::uint64_t{1} << 20);
}

TEST_F(MapImageTest, TheTransfersReachTheCreationThroughTheInstalledBuilder) {
  fs::create_directories(kit.dir.Path("out"));
  gdx::SetMapImageBuilder(gdx::CreateMapImageFor);
  Messages_t messages;
  ioa::Progress_t phased(0, ioa::ePhaseBuildMapSet);
  std::string seen;
  const gdx::MapImageRequest_t request{&messages, &phased, cancel, [&] { seen += "I"; }, [&] { seen += "T"; },
                                       [&] { seen += "M"; }, &set, L"Unit Q", std::uint64_t{64} << 20, true, false,
                                       image};
  gdx::GetMapImageBuilder()(request);
  gdx::SetMapImageBuilder(nullptr);
  EXPECT_EQ(seen, "ITM");
  EXPECT_TRUE(messages.shown.empty());
  const dsk::MediaPtr_t media(new mpl::FileMedia_t(image, true, std::wstring(), cancel));
  const dsk::DiskPtr_t disk(new dsk::Disk_t(media, 64));
  // The transfers' flag for elevation data was set.
  EXPECT_TRUE(disk->GetPartition(0)->GetRootDirectory().IsFile(L"00000010.DEM"));
}

TEST(MapSetTexts, TooLargeUnitsFollowTheCapacity) {
  struct Case_t {
    std::uint64_t size, capacity;
    const wchar_t* sizeText;
    const wchar_t* capText;
  } cases[] = {
      {1500 * 1024, 900 * 1024, L"1500 KB", L"900 KB"},
      {1500 * 1024, 999 * 1024 + 511, L"1500 KB", L"999 KB"},
      {2 * 1048576, 1000 * 1024, L"2.00 MB", L"0.98 MB"},
      {20 * 1048576 + 104858, 10000 * 1024, L"20.1 MB", L"9.8 MB"},
  };
  for (const Case_t& c : cases) {
    EXPECT_EQ(gdx::FormatMapSetTooLarge(c.size, c.capacity),
              std::wstring(L"The map set is approximately ") + c.sizeText + L", but only " + c.capText +
                  L" is available in the destination.\nPlease select fewer maps and try again.")
        << c.sizeText;
  }
}

TEST(MapSetTexts, TheDiskPrompterPutsTheDriveInAndAsksOkOrCancel) {
  Messages_t messages;
  gdx::DiskPrompter_t prompter(messages);
  EXPECT_EQ(prompter.Prompt(L"Insert into %s now, %s.", L"/media/disc"), 1);
  EXPECT_EQ(prompter.Prompt(L"No drive here.", L"/media/disc"), 1);
  EXPECT_EQ(messages.shown, (std::vector<std::wstring>{L"Insert into /media/disc now, %s.", L"No drive here."}));
  EXPECT_EQ(messages.types, (std::vector<std::uint32_t>{0x31, 0x31}));
}

}  // namespace
