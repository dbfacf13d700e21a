// The removable-media unit on a test folder that stands for a card: paths
// and map capacity, user data sent and received back in the real dialog on
// the offscreen desktop, the newer-file choice, the free-space refusal, a
// card pulled or full mid-copy and a failed flush, the map-set image with
// its questions, and copies that never leave a partial file.
#include "AFX_Resources.h"
#include "DIO_AccessPoint.h"
#include "DIO_Thread.h"
#include "DiskImageBytes.h"
#include "FakeClock.h"
#include "GDB_Database.h"
#include "GDB_Route.h"
#include "GDB_Track.h"
#include "GDB_Waypoint.h"
#include "GDX_GpsXferThread.h"
#include "GDX_RemovableMedia.h"
#include "GDX_RemovableMediaXferDialog.h"
#include "GDX_RemovableMediaXferThread.h"
#include "GEO_Position.h"
#include "GLO_Exception.h"
#include "HeldSync.h"
#include "OpenFileName.h"
#include "PartialCopyNames.h"
#include "QuietDialogs.h"
#include "ScriptedMessageBox.h"
#include "THR_Event.h"
#include "TUI_ProgressDlg.h"
#include "TempDir.h"
#include "UserDataFixture.h"
#include "WIN_Error.h"
#include "WIN_File.h"
#include "WriteStages.h"
#include "syserr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A card whose free space, flush and writes the test decides. A write into
// a file whose name holds failIn takes failAfter bytes, then fails with
// failErrno, as a card pulled or full part way does.
class TestDrive_t : public gdx::RemovableDrive_t {
 public:
  using RemovableDrive_t::RemovableDrive_t;
  std::uint64_t free = 100000000;
  bool gone = false;
  int flushErrno = 0;
  std::string failIn;
  std::size_t failAfter = 0;
  int failErrno = 0;

  std::uint64_t GetFreeSpace() override {
    if (gone) throw win::Error_t(GLO_HERE, syserr::kNotReady);
    return free;
  }
  void Flush() override {
    if (flushErrno == 0) return;
    syserr::SetLastErrorFromErrno(flushErrno);
    throw win::Error_t(GLO_HERE);
  }
  long Write(int fd, const void* bytes, std::size_t count) override {
    if (failErrno != 0 && tst::NameOfOpenFile(fd).find(failIn) != std::string::npos) {
      if (m_written >= failAfter) {
        errno = failErrno;
        return -1;
      }
      count = std::min(count, failAfter - m_written);
      m_written += count;
    }
    return static_cast<long>(::write(fd, bytes, count));
  }

 private:
  std::size_t m_written = 0;
};

// What the dialog showed; when it ends, it presses its own button.
struct Seen_t {
  std::wstring initialTitle, topLine, title, second;
  bool finished = false;
  bool cancelAtOnce = false;  // the user presses Abort as soon as it shows
};

class TestDialog_t : public gdx::RemovableMediaXferDialog_t {
 public:
  TestDialog_t(std::shared_ptr<gdb::Database_t> database, std::int32_t direction, const gdx::DataKindSet_t& kinds,
               std::shared_ptr<gdx::RemovableDrive_t> drive, Seen_t& seen)
      : RemovableMediaXferDialog_t(std::move(database), direction, kinds, std::move(drive)), m_seen(seen) {}

 protected:
  bool OnInitDialog() override {
    const bool result = RemovableMediaXferDialog_t::OnInitDialog();
    m_seen.initialTitle = GetWindow().GetWindowText();
    m_seen.topLine = GetDlgItem(tui::kFirstLineId).GetWindowText();
    if (m_seen.cancelAtOnce) GetWindow().PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDCANCEL, 0), 0);
    return result;
  }
  void Finished() override {
    RemovableMediaXferDialog_t::Finished();
    m_seen.finished = true;
    m_seen.title = GetWindow().GetWindowText();
    m_seen.second = GetDlgItem(tui::kSecondLineId).GetWindowText();
    GetWindow().PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDCANCEL, 0), 0);
  }

 private:
  Seen_t& m_seen;
};

// The unit, running the recording dialog in place of its own.
class TestUnit_t : public gdx::RemovableMedia_t {
 public:
  explicit TestUnit_t(std::shared_ptr<TestDrive_t> drive)
      : RemovableMedia_t(drive, L"Velmora Card (F:)"), m_drive(std::move(drive)) {}
  Seen_t seen;
  bool cancelAtOnce = false;

 protected:
  void RunXferDialog(std::int32_t direction, const gdx::DataKindSet_t& kinds,
                     std::shared_ptr<gdb::Database_t> database) override {
    seen = Seen_t();
    seen.cancelAtOnce = cancelAtOnce;
    TestDialog_t dialog(std::move(database), direction, kinds, m_drive, seen);
    if (dialog.DoModal() != ui::IDOK) throw gdx::IncompleteTransfer_t(GLO_HERE);
  }

 private:
  std::shared_ptr<TestDrive_t> m_drive;
};

using gdxtest::At;

gdb::Database_t UserData() {
  gdb::Database_t db(L"WPT", 10);
  for (const auto& [name, lat] : {std::pair{L"ALPHA", 47.5}, {L"BRAVO", 47.75}, {L"CAIRN", 48.0}}) {
    gdb::Waypoint_t w;
    w.SetPosition(At(lat, 8.25));
    db.InsertWaypoint(gdb::WaypointId_t(name), w);
  }
  gdb::Route_t route;
  for (const wchar_t* name : {L"ALPHA", L"CAIRN", L"BRAVO"}) {
    route.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(name), gdb::Path_t()), gdb::Path_t());
  }
  gdb::RouteId_t loop(L"LOOP", false);
  db.InsertRoute(loop, route);
  gdb::Track_t track;
  for (int i = 0; i < 5; ++i) track.AddPoint(gdb::Trackpoint_t(At(46.0 + i * 0.01, 7.0 - i * 0.02)));
  db.InsertTrack(gdb::TrackId_t(L"Ridge"), track);
  return db;
}

// The names in a folder, temporary siblings included.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::wstring W(const fs::path& p) { return p.wstring(); }

class RemovableMedia : public testing::Test {
 protected:
  void SetUp() override {
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
  }
  std::vector<std::wstring> Boxes() const {
    std::vector<std::wstring> texts;
    for (const auto& b : boxes.Shown()) texts.push_back(b.text);
    return texts;
  }

  tst::TempDir_t card;
  std::shared_ptr<TestDrive_t> drive = std::make_shared<TestDrive_t>(W(card.Path()) + L"/");
  TestUnit_t unit{drive};
  tst::ScriptedMessageBox_t boxes;
};

const std::wstring kCardGone =
    L"There was a problem communicating with the data card.\n\nEnsure that the removable drive is plugged in and "
    L"that\na card is correctly inserted.";
const std::wstring kCardTrouble = L"There was a problem communicating with the data card.\n\n";

TEST_F(RemovableMedia, PathsCapabilitiesAndMapCapacity) {
  const std::wstring root = W(card.Path());
  EXPECT_EQ(unit.GetDriveLetter(), root);
  EXPECT_EQ(unit.GetName(), L"Velmora Card (F:)");
  EXPECT_EQ(unit.GetCapabilities(), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 23, 24}));
  EXPECT_EQ(gdx::MakeAdmUserDataPath(root), root + L"/daviza/userdata/userdata.adm");
  EXPECT_EQ(gdx::MakeGpxUserDataPath(root), root + L"/daviza/GPX/userdata.gpx");
  EXPECT_EQ(gdx::SupplementalMapPath(root), root + L"/daviza/kvexsupp.img");

  // No image yet: the free space alone.
  drive->free = 10u << 20;
  EXPECT_EQ(unit.GetMapCapacity().Get(), 10u << 20);
  // A 40 MB image counts as room, since a send replaces it. An existing
  // folder of another case is the one used.
  fs::create_directories(card.Path("DAVIZA"));
  {
    std::ofstream image(card.Path("DAVIZA/kvexsupp.img"), std::ios::binary);
    image.seekp((40 << 20) - 1);
    image.put('\0');
  }
  EXPECT_EQ(gdx::SupplementalMapPath(root), root + L"/DAVIZA/kvexsupp.img");
  EXPECT_EQ(unit.GetMapCapacity().Get(), 50u << 20);
  // A card that is no longer there.
  drive->gone = true;
  EXPECT_THROW(unit.GetMapCapacity(), glo::CommunicationsError_t);
}

TEST_F(RemovableMedia, UserDataSentToAFreshCardAndReceivedBack) {
  // All a send killed midway left: the part of its copy.
  card.Write("daviza/GPX/" + tst::PartialCopyName("userdata.gpx", "qw3rt9xx"), "part of a copy");
  unit.SendWithDialog(UserData(), {1, 3, 4});
  EXPECT_EQ(unit.seen.initialTitle, L"Sending To...");
  EXPECT_EQ(unit.seen.topLine, L"Storage Card Reader");
  EXPECT_EQ(unit.seen.title, L"Transfer Complete");
  EXPECT_EQ(unit.seen.second, L"The data was successfully sent.");
  EXPECT_TRUE(Boxes().empty());
  // Both formats, in the folders the send made; nothing else is left.
  EXPECT_GT(fs::file_size(card.Path("daviza/userdata/userdata.adm")), 0u);
  EXPECT_GT(fs::file_size(card.Path("daviza/GPX/userdata.gpx")), 0u);
  EXPECT_EQ(Names(card.Path("daviza")), (std::vector<std::string>{"GPX", "userdata"}));
  EXPECT_EQ(Names(card.Path("daviza/GPX")), std::vector<std::string>{"userdata.gpx"});

  gdb::Database_t& back = unit.ReceiveWithDialog({1, 3, 4});
  EXPECT_EQ(unit.seen.initialTitle, L"Receiving From...");
  EXPECT_EQ(unit.seen.topLine, L"Storage Card Reader");
  EXPECT_EQ(unit.seen.second, L"The data was successfully received.");
  EXPECT_EQ(back.GetWaypoints().size(), 3u);
  EXPECT_EQ(back.GetRoutes().size(), 1u);
  EXPECT_EQ(back.GetTracks().size(), 1u);

  // Only the asked kinds come back: tracks alone.
  gdb::Database_t& tracks = unit.ReceiveWithDialog({4});
  EXPECT_TRUE(tracks.GetWaypoints().empty());
  EXPECT_TRUE(tracks.GetRoutes().empty());
  EXPECT_EQ(tracks.GetTracks().size(), 1u);
}

TEST_F(RemovableMedia, ReceiveReadsTheNewerFileAndGpxOnATie) {
  unit.SendWithDialog(UserData(), {1, 3, 4});
  const fs::path adm = card.Path("daviza/userdata/userdata.adm");
  const fs::path gpx = card.Path("daviza/GPX/userdata.gpx");
  const auto now = fs::last_write_time(adm);
  struct Case_t {
    const char* name;
    const char* broken;  // the file made unreadable: the other one must be read
    int gpxAge;          // seconds the GPX file is older than the ADM file
  };
  const Case_t cases[] = {{"GPX older", "gpx", 1}, {"same second", "adm", 0}, {"ADM older", "adm", -1}};
  for (const Case_t& c : cases) {
    unit.SendWithDialog(UserData(), {1, 3, 4});
    std::ofstream(std::string(c.broken) == "gpx" ? gpx : adm, std::ios::trunc) << "not user data";
    fs::last_write_time(adm, now);
    fs::last_write_time(gpx, now - std::chrono::seconds(c.gpxAge));
    gdb::Database_t& back = unit.ReceiveWithDialog({1});
    EXPECT_EQ(back.GetWaypoints().size(), 3u) << c.name;
    EXPECT_TRUE(unit.seen.finished) << c.name;
  }
}

TEST_F(RemovableMedia, NothingOnTheCardNamesTheAskedKinds) {
  struct Case_t {
    gdx::DataKindSet_t kinds;
    std::wstring text;
  };
  const Case_t cases[] = {
      {{1, 3}, L"The selected device has no waypoints or routes on it."},
      {{0, 1, 2, 3, 4}, L"The selected device has no maps, waypoints, routes, or tracks on it."},
      {{0}, L"The selected device has no maps on it."},
      // Proximity waypoints alone have no word: nothing is told.
      {{2}, L""},
  };
  // An image without a map list, and one whose map list is damaged.
  fixture::image::Header h;
  h.spt = 3;
  h.cylinders = 4;
  fixture::image::PartitionContent c;
  c.partition.blocks = 24;
  c.rootBlocks = 16;
  c.files.push_back({"OTHER", "MPS", fixture::image::Bytes(1000, 0x5A)});
  const auto noList = fixture::image::BuildImage(h, {c});
  c.files[0].name = "KIRNAVEL";
  const auto damaged = fixture::image::BuildImage(h, {c});
  for (const auto* image : {&noList, &damaged}) {
    card.Write("daviza/kvexsupp.img", std::string(image->begin(), image->end()));
    for (const Case_t& k : cases) {
      const std::size_t before = boxes.Shown().size();
      EXPECT_THROW(unit.ReceiveWithDialog(k.kinds), gdx::IncompleteTransfer_t);
      ASSERT_EQ(boxes.Shown().size(), before + (k.text.empty() ? 0 : 1));
      if (!k.text.empty()) {
        EXPECT_EQ(boxes.Shown().back().text, k.text);
      }
      EXPECT_FALSE(unit.seen.finished);
    }
  }
}

TEST_F(RemovableMedia, UserDataThatDoesNotFitIsRefusedBeforeAnythingIsWritten) {
  card.Write("daviza/userdata/userdata.adm", "old adm");
  card.Write("daviza/GPX/userdata.gpx", "old gpx");
  drive->free = 10;
  EXPECT_THROW(unit.SendWithDialog(UserData(), {1, 3, 4}), gdx::IncompleteTransfer_t);
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text, L"There is not enough free disk space on " + W(card.Path()) +
                                       L".\nPlease free up some space and try again.");
  EXPECT_EQ(tst::ReadFile(card.Path("daviza/userdata/userdata.adm")), "old adm");
  EXPECT_EQ(tst::ReadFile(card.Path("daviza/GPX/userdata.gpx")), "old gpx");
}

TEST_F(RemovableMedia, CardPulledFullOrUnflushedEndsTheSendAndKeepsTheOldFile) {
  struct Case_t {
    const char* name;
    int writeErrno;  // during the GPX copy, after 100 bytes
    int flushErrno;
    std::wstring box;  // how the message starts
    std::string gpxAfter;
  };
  const Case_t cases[] = {
      {"no medium", ENOMEDIUM, 0, kCardGone, "old gpx"},
      {"I/O error", EIO, 0, kCardGone, "old gpx"},
      {"card full", ENOSPC, 0, kCardTrouble + L"There is not enough space on the disk.", "old gpx"},
      // The files are in place, but perhaps not on the card.
      {"flush", 0, EROFS, kCardTrouble, ""},
  };
  for (const Case_t& c : cases) {
    card.Write("daviza/GPX/userdata.gpx", "old gpx");
    auto faulty = std::make_shared<TestDrive_t>(W(card.Path()));
    faulty->failIn = "userdata.gpx";
    faulty->failAfter = 100;
    faulty->failErrno = c.writeErrno;
    faulty->flushErrno = c.flushErrno;
    TestUnit_t cardUnit(faulty);
    const std::size_t before = boxes.Shown().size();
    EXPECT_THROW(cardUnit.SendWithDialog(UserData(), {1, 3, 4}), gdx::IncompleteTransfer_t) << c.name;
    ASSERT_EQ(boxes.Shown().size(), before + 1) << c.name;
    EXPECT_EQ(boxes.Shown().back().text.substr(0, c.box.size()), c.box) << c.name;
    EXPECT_EQ(boxes.Shown().back().type & 0xF0u, 0x30u) << c.name;
    if (!c.gpxAfter.empty()) {
      EXPECT_EQ(tst::ReadFile(card.Path("daviza/GPX/userdata.gpx")), c.gpxAfter) << c.name;
    }
    EXPECT_EQ(Names(card.Path("daviza/GPX")), std::vector<std::string>{"userdata.gpx"}) << c.name;
    EXPECT_FALSE(cardUnit.seen.finished) << c.name;
  }
}

// Stands in for the map-set image builder: an image of 2.5 blocks.
struct Builder_t {
  Builder_t() {
    gdx::SetMapImageBuilder([this](const gdx::MapImageRequest_t& r) {
      // A builder stops, as the real one does, once the user has aborted.
      if (untilAbort && r.terminate.Wait(20000)) throw glo::Terminate_t(GLO_HERE);
      r.beforeIndexFiles();
      r.beforeTrafficFiles();
      r.beforeImage();
      capacity = r.capacity.Get();
      description = r.productDescription;
      std::ofstream(fs::path(r.path), std::ios::binary)
          .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
      ++calls;
      if (whileBuilding) whileBuilding();
    });
  }
  ~Builder_t() { gdx::SetMapImageBuilder(nullptr); }
  std::vector<std::uint8_t> image = [] {
    std::vector<std::uint8_t> b(5 << 19);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
  }();
  std::uint64_t capacity = 0;
  std::wstring description;
  int calls = 0;
  bool untilAbort = false;
  std::function<void()> whileBuilding;
};

gdb::Database_t TwoMaps() {
  gdb::Database_t db(L"WPT", 10);
  db.InsertMap(gdb::Map_t(1, L"Vessa Hills", 77));
  db.InsertMap(gdb::Map_t(2, L"Orrin Coast", 77));
  return db;
}

TEST_F(RemovableMedia, MapSetReplacesTheImageAfterTheQuestionsOfAPreprogrammedOne) {
  const std::wstring question = L"You are about to erase map data that was\npre-programmed by Daviza.";
  const std::wstring caution = L"CAUTION: The pre-programmed map data\nwill be PERMANENTLY lost.";
  fixture::image::Header h;
  h.spt = 3;
  h.cylinders = 4;
  h.flags = 0;  // pre-programmed
  fixture::image::PartitionContent c;
  c.partition.blocks = 24;
  c.rootBlocks = 16;
  const auto preprogrammed = fixture::image::BuildImage(h, {c});
  const std::string old(preprogrammed.begin(), preprogrammed.end());
  struct Case_t {
    const char* name;
    std::string image;
    std::vector<int> answers;
    std::vector<std::wstring> asked;  // how the questions start
    bool replaced;
  };
  const Case_t cases[] = {
      {"no to the first", old, {afx::IDNO}, {question}, false},
      {"no to the second", old, {afx::IDYES, afx::IDNO}, {question, caution}, false},
      {"yes to both", old, {afx::IDYES, afx::IDYES}, {question, caution}, true},
      {"no disk image", "not an image", {}, {}, true},
  };
  for (const Case_t& k : cases) {
    Builder_t builder;
    card.Write("daviza/kvexsupp.img", k.image);
    drive->free = 1000;
    for (int a : k.answers) boxes.Answer(a);
    const std::size_t before = boxes.Shown().size();
    if (k.replaced) {
      unit.SendWithDialog(TwoMaps(), {0});
      EXPECT_EQ(unit.seen.second, L"The data was successfully sent.") << k.name;
      const std::string written = tst::ReadFile(card.Path("daviza/kvexsupp.img"));
      EXPECT_TRUE(written == std::string(builder.image.begin(), builder.image.end())) << k.name;
      // The old image's size counts as room; the builder names the drive.
      EXPECT_EQ(builder.capacity, 1000 + k.image.size()) << k.name;
      EXPECT_EQ(builder.description, W(card.Path())) << k.name;
    } else {
      EXPECT_THROW(unit.SendWithDialog(TwoMaps(), {0}), gdx::IncompleteTransfer_t) << k.name;
      EXPECT_EQ(tst::ReadFile(card.Path("daviza/kvexsupp.img")), k.image) << k.name;
      EXPECT_EQ(builder.calls, 0) << k.name;
    }
    ASSERT_EQ(boxes.Shown().size(), before + k.asked.size()) << k.name;
    for (std::size_t i = 0; i < k.asked.size(); ++i) {
      const auto& shown = boxes.Shown()[before + i];
      EXPECT_EQ(shown.text.substr(0, k.asked[i].size()), k.asked[i]) << k.name;
      EXPECT_EQ(shown.type & 0xFFFu, 0x134u) << k.name;
    }
    EXPECT_EQ(Names(card.Path("daviza")), std::vector<std::string>{"kvexsupp.img"}) << k.name;
  }
}

// The card is pulled while the image is built: its mount path goes with it,
// and the send must not make the path again on the computer's disk.
TEST_F(RemovableMedia, CardPulledDuringTheBuildIsNotMadeAgain) {
  tst::TempDir_t holder;
  fs::create_directories(holder.Path("card"));
  TestUnit_t pulled(std::make_shared<TestDrive_t>(W(holder.Path("card"))));
  Builder_t builder;
  builder.whileBuilding = [&] { fs::remove_all(holder.Path("card")); };
  EXPECT_THROW(pulled.SendWithDialog(TwoMaps(), {0}), gdx::IncompleteTransfer_t);
  EXPECT_EQ(builder.calls, 1);
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{kCardGone});
  EXPECT_FALSE(pulled.seen.finished);
  EXPECT_TRUE(fs::is_empty(holder.Path()));
}

TEST_F(RemovableMedia, AbortEndsTheTransferAndKeepsWhatWasOnTheCard) {
  Builder_t builder;
  builder.untilAbort = true;
  card.Write("daviza/kvexsupp.img", "old image");
  card.Write("daviza/userdata/userdata.adm", "old adm");
  unit.cancelAtOnce = true;
  EXPECT_THROW(unit.SendWithDialog(UserData(), {0, 1, 3, 4}), gdx::IncompleteTransfer_t);
  EXPECT_FALSE(unit.seen.finished);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(tst::ReadFile(card.Path("daviza/userdata/userdata.adm")), "old adm");
  EXPECT_EQ(tst::ReadFile(card.Path("daviza/kvexsupp.img")), "old image");
  EXPECT_EQ(Names(card.Path("daviza")), (std::vector<std::string>{"kvexsupp.img", "userdata"}));
  EXPECT_EQ(Names(card.Path("daviza/userdata")), std::vector<std::string>{"userdata.adm"});
}

// Cancel while the send hangs in the new file's last sync (the slow step
// on a card, where users press it) gives the window back at the stop
// limit, and the writer, let go, never puts its file in place once the
// sync comes back, nor writes the next file: the user was told the send
// was cancelled.
TEST_F(RemovableMedia, ACancelDuringTheLastSyncKeepsTheOldFilesThoughTheWriterIsLetGo) {
  card.Write("daviza/userdata/userdata.adm", "old adm");
  card.Write("daviza/GPX/userdata.gpx", "old gpx");
  tst::ScopedFakeClock_t clock;
  const thr::Event_t letGo(true, false);
  {
    gdxtest::HeldSync_t held(card.Path(), letGo);
    {
      tst::ClockPump_t pump(clock, clock.TickMilliseconds() + 60000);
      EXPECT_THROW(unit.SendWithDialog(UserData(), {1, 3, 4}), gdx::IncompleteTransfer_t);
    }
    ASSERT_GE(held.heldAt, 0);
    EXPECT_LE(clock.TickMilliseconds() - held.heldAt, 3000) << "the window waited for a sync that hangs";
    EXPECT_FALSE(dio::AwaitUnitWorkers(0)) << "the writer was not let go";
    letGo.Set();
    EXPECT_TRUE(dio::AwaitUnitWorkers(thr::INFINITE));
  }
  EXPECT_FALSE(unit.seen.finished);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(tst::ReadFile(card.Path("daviza/userdata/userdata.adm")), "old adm");
  EXPECT_EQ(tst::ReadFile(card.Path("daviza/GPX/userdata.gpx")), "old gpx");
  EXPECT_EQ(Names(card.Path("daviza/userdata")), std::vector<std::string>{"userdata.adm"});
  EXPECT_EQ(Names(card.Path("daviza/GPX")), std::vector<std::string>{"userdata.gpx"});
}

TEST(RemovableMediaCopy, CancelOrFailureKeepsTheOldFileAndLeavesNoPartOfTheNew) {
  tst::TempDir_t dir;
  std::string big(5 << 19, 'n');
  dir.Write("pc/new.img", big);
  struct Case_t {
    const char* name;
    int failErrno;  // 0: the first write cancels instead
    std::uint32_t code;
  };
  const Case_t cases[] = {{"cancel", 0, 0},
                          {"no medium", ENOMEDIUM, syserr::kNotReady},
                          {"gone", ENOENT, syserr::kFileNotFound},
                          {"full", ENOSPC, syserr::kDiskFull}};
  for (const Case_t& c : cases) {
    dir.Write("card/daviza/kvexsupp.img", "old image");
    thr::Event_t terminate(true, false);
    // Cancels on its first write, or fails after a block and a half.
    class Drive_t : public TestDrive_t {
     public:
      Drive_t(const std::wstring& root, thr::Event_t& cancel) : TestDrive_t(root), m_cancel(cancel) {}
      long Write(int fd, const void* bytes, std::size_t count) override {
        if (failErrno == 0) m_cancel.Set();
        return TestDrive_t::Write(fd, bytes, count);
      }

     private:
      thr::Event_t& m_cancel;
    } drive(W(dir.Path("card")), terminate);
    drive.failIn = "kvexsupp.img";
    drive.failAfter = 3 << 19;
    drive.failErrno = c.failErrno;
    win::File_t source(W(dir.Path("pc/new.img")), win::GENERIC_READ, win::OPEN_EXISTING);
    thr::Progress_t progress(0xFFFFFFFF);
    try {
      gdx::CopyToRemovableMedia(drive, source, W(dir.Path("card/daviza/kvexsupp.img")), progress, terminate);
      ADD_FAILURE() << c.name << ": the copy completed";
    } catch (const glo::Terminate_t&) {
      EXPECT_EQ(c.failErrno, 0) << c.name;
      // Stopped at the next block.
      EXPECT_EQ(progress.GetPosition(), 1u << 20) << c.name;
    } catch (const gdx::RemovableMediaDeviceError_t& e) {
      EXPECT_EQ(e.GetCode(), c.code) << c.name;
    }
    EXPECT_EQ(tst::ReadFile(dir.Path("card/daviza/kvexsupp.img")), "old image") << c.name;
    EXPECT_EQ(Names(dir.Path("card/daviza")), std::vector<std::string>{"kvexsupp.img"}) << c.name;
  }
  // A complete copy replaces the file.
  TestDrive_t drive(W(dir.Path("card")));
  thr::Event_t terminate(true, false);
  win::File_t source(W(dir.Path("pc/new.img")), win::GENERIC_READ, win::OPEN_EXISTING);
  thr::Progress_t progress(0xFFFFFFFF);
  gdx::CopyToRemovableMedia(drive, source, W(dir.Path("card/daviza/kvexsupp.img")), progress, terminate);
  EXPECT_TRUE(tst::ReadFile(dir.Path("card/daviza/kvexsupp.img")) == big);
  EXPECT_EQ(progress.GetPosition(), big.size());
}

// A copy onto the card and one back onto this computer, each stage of its
// write beside the target failing in turn: a device error, the older file
// byte for byte (the whole new one where only the folder's sync after the
// rename failed), and nothing left beside it.
TEST(RemovableMediaCopy, ACopyFailingAtAnyStageLeavesTheOlderFile) {
  tst::TempDir_t dir;
  const std::string bytes((1 << 20) + 5, 'c');
  dir.Write("pc/new.img", bytes);
  dir.Write("card/daviza/new.img", bytes);
  const struct {
    const char* name;
    std::string target;
    std::function<void(const std::wstring& target, thr::Progress_t& progress, const thr::Event_t& terminate)> copy;
  } directions[] = {
      {"onto the card", "card/daviza/kvexsupp.img",
       [&](const std::wstring& target, thr::Progress_t& progress, const thr::Event_t& terminate) {
         TestDrive_t drive(W(dir.Path("card")));
         win::File_t source(W(dir.Path("pc/new.img")), win::GENERIC_READ, win::OPEN_EXISTING);
         gdx::CopyToRemovableMedia(drive, source, target, progress, terminate);
       }},
      {"back from it", "pc/userdata.img",
       [&](const std::wstring& target, thr::Progress_t&, const thr::Event_t& terminate) {
         gdx::RemovableMediaProgress_t progress(0, gdx::eMSTORPhaseStart);
         gdx::CopyFromRemovableMedia(W(dir.Path("card/daviza/new.img")), target, progress, terminate);
       }},
  };
  for (const auto& direction : directions) {
    for (const auto& row : tst::kWriteStages) {
      SCOPED_TRACE(std::string(direction.name) + ", failing at " + row.name);
      dir.Write(direction.target, "older");
      thr::Event_t terminate(true, false);
      thr::Progress_t progress(0xFFFFFFFF);
      const fs::path target = dir.Path(direction.target);
      const tst::WriteStages_t stages(target.parent_path(), row.stage);
      EXPECT_THROW(direction.copy(W(target), progress, terminate), gdx::RemovableMediaDeviceError_t);
      EXPECT_TRUE(stages.Reached());
      EXPECT_TRUE(tst::ReadFile(target) == (stages.Renamed() ? bytes : "older"));
      EXPECT_TRUE(tst::CopiesBeside(target).empty());
    }
  }
}

// The phase line (5883) and the percentage line (5881) by phase.
using RecordingDialog_t = gdxtest::PhaseLines_t;

TEST(RemovableMediaProgress, PhaseTextsAndThePatienceOfTheFlush) {
  const std::pair<gdx::MSTORPhase_t, std::wstring> phases[] = {
      {gdx::eMSTORPhaseStart, L"Initializing..."},
      {gdx::eMSTORPhaseBuildMapSet, L"Building map set..."},
      {gdx::eMSTORPhaseBuildIndexFiles, L"Building index files..."},
      {gdx::eMSTORPhaseBuildTrafficFiles, L"Building traffic files..."},
      {gdx::eMSTORPhaseMapSet, L"Transferring map set..."},
      {gdx::eMSTORPhaseUserData, L"Transferring user data..."},
      {gdx::eMSTORPhaseFinalizing, L"Finalizing transfer..."},
  };
  afx::InstallResourceLoader();
  thr::Event_t terminate(true, false);
  dio::UIAccessPoint_t point(ui::Window_t(), tui::kServeCallMessage, terminate);
  gdx::RemovableMediaProgress_t progress(0, gdx::eMSTORPhaseStart);
  RecordingDialog_t dialog;
  gdx::RemovableMediaProgressThread_t thread(point, progress, dialog, 0);
  for (const auto& [phase, text] : phases) {
    progress.SetPhase(phase, 100);
    progress.Advance(50);
    thread.ShowPhase();
    thread.ShowPercent();
    EXPECT_EQ(dialog.lines[tui::kSecondLineId], text);
    EXPECT_EQ(dialog.lines[tui::kThirdLineId],
              phase == gdx::eMSTORPhaseFinalizing ? L"(this may take a few minutes)" : L"50% complete");
  }
  // Done draws no phase text; the done step tells the result and takes the
  // bar away.
  dialog.lines.clear();
  progress.SetPhase(gdx::eMSTORPhaseDone, 0);
  thread.ShowPhase();
  EXPECT_TRUE(dialog.lines.empty());
  thread.Run();
  EXPECT_EQ(dialog.title, L"Transfer Complete");
  EXPECT_EQ(dialog.lines[tui::kSecondLineId], L"The data was successfully sent.");
  EXPECT_TRUE(dialog.finished);
  EXPECT_TRUE(dialog.barHiddenWhenDone);
}

}  // namespace
