// The wizard stopped while it works: a large build, the save to a folder,
// and a send to each kind of unit that stops answering.

#include "UserWalk.h"

namespace {

// Where the build is when the wizard is stopped, and how the user stops it.
enum class StopPoint_t { kReading, kConverting };
struct Stop_t {
  const char* name;
  StopPoint_t point;
  StopBy_t by;
};

void PrintTo(const Stop_t& stop, std::ostream* out) { *out << stop.name; }

// The processor clock of the build's thread, whose reading the test awaits:
// after Next on the settings page the input folder's look is the first
// thread the framework starts beside the UI thread, the build the second.
std::atomic<clockid_t> g_buildClock{0};
std::atomic<bool> g_buildClockKnown{false};
std::atomic<int> g_threadsStarted{0};
ui::ThreadStartHook_t g_buildProgramHook = nullptr;
// Run on the build's thread as it starts.
std::function<void()> g_buildStarted;

// The build thread's processor seconds, once it has started; what it spent
// once it has ended.
tst::Work_t BuildWork() {
  auto last = std::make_shared<double>(0.0);
  return {[last] {
            timespec t{};
            if (g_buildClockKnown && clock_gettime(g_buildClock, &t) == 0) {
              *last = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
            }
            return *last;
          },
          tst::kMovingCpuSeconds};
}

void BuildClockHook() {
  if (g_buildProgramHook != nullptr) g_buildProgramHook();
  if (++g_threadsStarted != 2) return;
  clockid_t clock{};
  if (pthread_getcpuclockid(pthread_self(), &clock) == 0) {
    g_buildClock = clock;
    g_buildClockKnown = true;
  }
  if (g_buildStarted) g_buildStarted();
}

// A folder of point files large enough that reading and writing it take a
// while, with sounds the stand-in converter never finishes converting: on
// its own the build would run for seconds. Each converter says it has
// started through a pipe the test reads.
class LargeBuildTest : public UserWalkTest, public testing::WithParamInterface<Stop_t> {
 protected:
  void LargeFolder() {
    for (int file = 0; file < 4; ++file) {
      std::string csv;
      csv.reserve(40000 * 32);
      for (int i = 0; i < 40000; ++i) {
        csv += std::to_string(5 + (i % 200) * 0.01) + "," + std::to_string(45 + (i / 200) * 0.01) + ",Stop " +
               std::to_string(i) + "\n";
      }
      m_large.Write("Trail " + std::to_string(file) + ".csv", csv);
      m_large.Write("Trail " + std::to_string(file) + ".wav", "RIFF");
    }
    ASSERT_EQ(mkfifo(m_tools.Path("started").c_str(), 0600), 0);
    // Opened before any converter runs, so that none waits for a reader.
    m_started = open(m_tools.Path("started").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(m_started, 0);
    // It waits 30 s in a process of one, with no child a kill would leave
    // behind, and says so when it ends by itself: a stop that waited it out
    // is told from one that killed it.
    ASSERT_EQ(mkfifo(m_tools.Path("never").c_str(), 0600), 0);
    m_tools.Write("sox", "#!/bin/bash\necho $$ >> \"" + m_tools.Path("pids").string() + "\"\necho $$ > \"" +
                             m_tools.Path("started").string() + "\"\nexec 3<> \"" + m_tools.Path("never").string() +
                             "\"\nread -t 30 -u 3\necho $$ >> \"" + m_tools.Path("ended").string() + "\"\n");
    std::filesystem::permissions(m_tools.Path("sox"), std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    m_oldPath = path ? path : "";
    setenv("PATH", (m_tools.Path().string() + ":" + m_oldPath).c_str(), 1);
  }
  void SetUp() override {
    UserWalkTest::SetUp();
    g_buildClockKnown = false;
    g_buildProgramHook = ui::GetThreadStartHook();
    ui::SetThreadStartHook(&BuildClockHook);
  }
  void TearDown() override {
    ui::SetThreadStartHook(g_buildProgramHook);
    g_buildStarted = nullptr;
    if (m_started >= 0) close(m_started);
    UserWalkTest::TearDown();
  }
  // Whether a converter has started, waiting for that at most `ms`.
  bool ConverterStarted(int ms = 0) const {
    pollfd ready{m_started, POLLIN, 0};
    return poll(&ready, 1, ms) == 1 && (ready.revents & POLLIN) != 0;
  }
  std::vector<pid_t> Converters(const char* list = "pids") const {
    std::vector<pid_t> started;
    std::ifstream pids(m_tools.Path(list));
    for (pid_t pid; pids >> pid;) started.push_back(pid);
    return started;
  }
  tst::TempDir_t m_large;
  int m_started = -1;
};

// Stopped while the files are read, or while sounds are converted, by
// Cancel or by the window's close: the wizard is over at once, and nothing
// of the build stays.
TEST_P(LargeBuildTest, StoppingEndsTheBuildAtOnceLeavingNothing) {
  const Stop_t stop = GetParam();
  // The clock stands still until the stop, so no converter runs out of its
  // time however long the reading takes, and from then on moves only while
  // every thread waits: a stop that waited for a converter's 5 s shows them
  // on it, however busy the machine. Those 5 s are passed only once nothing
  // else ended the wait for a blocked wait's span: a stop that waits for a
  // busy display server rests too, and must not be taken for one that waits
  // for the converter.
  tst::ScopedFakeClock_t clock;
  std::optional<tst::ClockPump_t> pump;
  std::int64_t stopped = 0;
  ASSERT_NO_FATAL_FAILURE(LargeFolder());
  Open();
  ToGlobalSettings(m_out.Path().wstring());
  Type(1029, m_large.Path().wstring());
  bool converting = false;
  int tries = 0;
  m_frame.OnMessageDo(ui::WM_APP + 40, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
    if (ui::GetWaitCursorDepth() == 0 && ++tries < 1000) {  // not building yet
      m_frame.GetWindow().PostMessage(ui::WM_APP + 40);
      return 0;
    }
    // The reading comes first: the converters start once every file is read,
    // after as long as the reading takes on this machine.
    converting = stop.point == StopPoint_t::kConverting
                     ? tst::AwaitWhileWorking([this](int ms) { return ConverterStarted(ms); }, BuildWork())
                     : ConverterStarted();
    stopped = clock.TickMilliseconds();
    pump.emplace(clock, stopped + 5000);
    Stop(stop.by);
    return 0;
  });
  // The stop is asked for once the build's thread runs, not during the
  // look at the input folder before it.
  g_buildStarted = [this] { m_frame.GetWindow().PostMessage(ui::WM_APP + 40); };
  g_threadsStarted = 0;
  Click(Button(ui::ID_WIZNEXT));
  const std::int64_t took = clock.TickMilliseconds() - stopped;
  pump.reset();
  RestorePath();
  // Stopped where the case says: no converter yet while reading, at least
  // one running while converting.
  EXPECT_EQ(converting, stop.point == StopPoint_t::kConverting);
  if (stop.point == StopPoint_t::kConverting) {
    EXPECT_FALSE(Converters().empty());
  }
  // A stop that waited would take the 5 s a converter is given before it is
  // killed (a read not stopped goes on into converting).
  EXPECT_LT(took, 5000) << "the stop waited for a converter's time";
  EXPECT_TRUE(m_frame.HasEnded());
  EXPECT_EQ(m_frame.GetEndResult(), ui::IDCANCEL);
  EXPECT_NE(Page(), kw::kFinishPage);
  EXPECT_TRUE(m_boxes.Shown().empty());
  // No file of the build stays: no POI file, no converted sound, and the
  // built file holds nothing a later send could deliver.
  EXPECT_FALSE(std::filesystem::exists(m_out.Path("Poi.vlx")));
  EXPECT_EQ(BuiltFiles(), std::vector<std::string>{});
  for (const auto& e : std::filesystem::directory_iterator(win::GetProductTempFolder())) {
    EXPECT_NE(e.path().extension(), ".wav") << e.path();
  }
  // Every converter started was killed and reaped: none runs on, none is a
  // zombie, and none ended by itself, which a stop that waits it out would
  // show only in the wall clock.
  for (const pid_t pid : Converters()) {
    EXPECT_EQ(kill(pid, 0), -1) << pid;
    EXPECT_EQ(errno, ESRCH) << pid;
  }
  EXPECT_EQ(Converters("ended"), std::vector<pid_t>{}) << "converters the stop waited out rather than killed";
}

INSTANTIATE_TEST_SUITE_P(StopPoints, LargeBuildTest,
                         testing::Values(Stop_t{"CancelWhileReading", StopPoint_t::kReading, StopBy_t::kCancel},
                                         Stop_t{"CloseWhileReading", StopPoint_t::kReading, StopBy_t::kWindowClose},
                                         Stop_t{"CancelWhileConverting", StopPoint_t::kConverting, StopBy_t::kCancel},
                                         Stop_t{"CloseWhileConverting", StopPoint_t::kConverting,
                                                StopBy_t::kWindowClose}),
                         [](const testing::TestParamInfo<Stop_t>& info) { return std::string(info.param.name); });

// The threads the framework starts for work beside the UI thread are
// counted; the one given number runs `at` before its work.
std::atomic<int> g_workThreads{0};
int g_atThread = 0;
std::function<void()> g_at;
ui::ThreadStartHook_t g_programHook = nullptr;

void CountingHook() {
  if (g_programHook != nullptr) g_programHook();
  if (++g_workThreads == g_atThread && g_at) g_at();
}

class SaveStopTest : public UserWalkTest, public testing::WithParamInterface<StopBy_t> {
 protected:
  void SetUp() override {
    UserWalkTest::SetUp();
    g_programHook = ui::GetThreadStartHook();
    ui::SetThreadStartHook(&CountingHook);
  }
  void TearDown() override {
    ui::SetThreadStartHook(g_programHook);
    g_at = nullptr;
    UserWalkTest::TearDown();
  }
};

// Cancel (or the window's close) as the save of the POI file begins: the
// wizard ends as cancelled and the file that was there stays, never replaced
// behind a wizard that says it was cancelled.
TEST_P(SaveStopTest, StopAsTheSaveBeginsKeepsTheOldFile) {
  m_out.Write("Poi.vlx", "the POIs of last year");
  Open();
  ToGlobalSettings(m_out.Path().wstring());
  Type(1029, m_data.Path().wstring());
  // The input folder's look is the first thread, the build the second, the
  // save the third: the user stops the wizard once the save's thread runs,
  // before it copies.
  thr::Event_t stopped(true, false);
  m_frame.OnMessageDo(ui::WM_APP + 41, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
    Stop(GetParam());
    stopped.Set();
    return 0;
  });
  g_workThreads = 0;
  g_atThread = 3;
  g_at = [&] {
    m_frame.GetWindow().PostMessage(ui::WM_APP + 41);
    stopped.Wait(30000);
  };
  Click(Button(ui::ID_WIZNEXT));
  EXPECT_EQ(g_workThreads, 3);
  EXPECT_TRUE(stopped.Wait(0));
  EXPECT_TRUE(m_frame.HasEnded());
  EXPECT_EQ(m_frame.GetEndResult(), ui::IDCANCEL);
  EXPECT_NE(Page(), kw::kFinishPage);
  EXPECT_TRUE(m_boxes.Shown().empty());
  EXPECT_EQ(tst::ReadFile(m_out.Path("Poi.vlx")), "the POIs of last year");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_out.Path()), {}), 1);  // no copy left
  EXPECT_EQ(BuiltFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Stops, SaveStopTest, testing::Values(StopBy_t::kCancel, StopBy_t::kWindowClose),
                         StopParamName);

}  // namespace

namespace {

// A file a writer opens to write and that never takes all it is given, as
// a unit that stops answering: a pipe whose reader takes nothing until the
// test lets it go (or ten minutes of the clock pass, so that a wait for it
// fails rather than hangs). Once the writer has it open, `held` runs; let
// go, the reader takes everything, which `Taken` gives.
class HeldFifo_t {
 public:
  HeldFifo_t(const std::filesystem::path& path, std::function<void()> held, const thr::Event_t& letGo)
      : m_path(path) {
    std::filesystem::create_directories(path.parent_path());
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    m_thread = std::thread([this, held = std::move(held), letGo] {
      const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
      if (m_closing) {
        if (fd >= 0) ::close(fd);
        return;
      }
      held();
      letGo.Wait(600000);
      char block[65536];
      for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) m_taken.append(block, static_cast<std::size_t>(n));
      ::close(fd);
    });
  }
  // Only once the writer has let go of it.
  ~HeldFifo_t() {
    // A reader still waiting for a writer that never came is let in.
    m_closing = true;
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    m_thread.join();
  }
  HeldFifo_t(const HeldFifo_t&) = delete;
  HeldFifo_t& operator=(const HeldFifo_t&) = delete;

  const std::string& Taken() {
    m_closing = true;
    m_thread.join();
    m_thread = std::thread([] {});
    return m_taken;
  }

 private:
  std::filesystem::path m_path;
  std::atomic<bool> m_closing{false};
  std::string m_taken;
  std::thread m_thread;
};

// A POI file larger than a pipe takes at once.
std::string ManyPoints() {
  std::string csv;
  for (int i = 0; i < 6000; ++i) {
    csv += std::to_string(7 + (i % 100) * 0.001) + "," + std::to_string(46 + (i / 100) * 0.001) + ",Stop " +
           std::to_string(i) + "\n";
  }
  return csv;
}

// Sends through the wizard to a unit whose write is held, and stops the
// wizard there.
class SendStopTest : public HeldWorkTest {
 protected:
  void SetUp() override {
    HeldWorkTest::SetUp();
    spo::SerialSettings_t::Instance().GetDoSerial().Set(false);
    g_programHook = ui::GetThreadStartHook();
    ui::SetThreadStartHook(&CountingHook);
    g_workThreads = 0;
  }
  void TearDown() override {
    EndHolds();
    win::SetFileSyncForTests(nullptr);
    win::SetFolderSyncForTests(nullptr);
    ui::SetThreadStartHook(g_programHook);
    g_at = nullptr;
    vol::SetFolderDrives({});
    unsetenv("DAVIZA_SIMULATED_DEVICES");
    HeldWorkTest::TearDown();
  }

  // Holds the last sync of a new file below the folder: a card that stops
  // answering there.
  void HoldSyncsBelow(const std::filesystem::path& folder) {
    const std::string below = folder.string() + "/";
    win::SetFileSyncForTests([this, below](int, const std::string& file) {
      if (file.rfind(below, 0) == 0) Hold();
      return 0;
    });
  }

  // Express to the remembered unit, whose data folder is m_data; the
  // wizard is stopped by `by` once the write is held. What the clock ran
  // from the hold to the window's return.
  std::int64_t SendAndStop(StopBy_t by) {
    gdx::Device_t* selected = nullptr;
    ToUnitPage(selected);
    if (selected == nullptr) return -1;
    Click(Button(ui::ID_WIZNEXT));
    for (int step = 0; step < 4 && Page() != kw::kGlobalSettingsPage; ++step) Click(Button(ui::ID_WIZNEXT));
    EXPECT_EQ(Page(), kw::kGlobalSettingsPage);
    Type(1029, m_data.Path().wstring());
    return NextAndStop(by);
  }
  // The wizard ended as cancelled, nothing told.
  void ExpectCancelled() {
    EXPECT_TRUE(m_frame.HasEnded());
    EXPECT_EQ(m_frame.GetEndResult(), ui::IDCANCEL);
    EXPECT_NE(Page(), kw::kFinishPage);
    EXPECT_TRUE(m_boxes.Shown().empty());
  }
};

const char kLastYear[] = "the POIs of last year";

// A unit's file, or what stands there in its place when it is none (the
// pipe that held a write, moved over it).
std::string Contents(const std::filesystem::path& path) {
  const std::filesystem::file_status status = std::filesystem::symlink_status(path);
  if (status.type() == std::filesystem::file_type::not_found) return "<none>";
  if (!std::filesystem::is_regular_file(status)) return "<not a file>";
  return tst::ReadFile(path);
}

// The folders of a card the wizard writes "daviza/poi/poi.vlx" on.
std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class CardStopTest : public SendStopTest, public testing::WithParamInterface<StopBy_t> {};

// A card whose last sync of the new file hangs, stopped by Cancel or by the
// window's close: the window answers meanwhile (the stop is a message it
// serves), gives itself back at the stop limit with the writer let go, and
// the wizard ends as cancelled with the old file as it was, before and
// after the writer comes back. The writer is one of its unit's: a program
// ending then waits for it no longer than its stop limit.
TEST_P(CardStopTest, ACardThatHoldsItsLastSyncGivesTheWindowBackAndKeepsTheOldFile) {
  tst::TempDir_t card;
  card.Write("daviza/poi/poi.vlx", kLastYear);
  vol::SetFolderDrives({{card.Path().string(), "CARD", true, true, {}, 0}});
  HoldSyncsBelow(card.Path());
  const std::int64_t took = SendAndStop(GetParam());
  EXPECT_GE(took, 0);
  EXPECT_LE(took, 3000) << "the window waited for the card";
  ExpectCancelled();
  EXPECT_EQ(Contents(card.Path("daviza/poi/poi.vlx")), kLastYear);
  EXPECT_FALSE(dio::AwaitUnitWorkers(0)) << "the writer was not let go";
  LetGo();
  EXPECT_EQ(Contents(card.Path("daviza/poi/poi.vlx")), kLastYear) << "the writer let go replaced the file";
  EXPECT_EQ(NamesIn(card.Path("daviza/poi")), std::vector<std::string>{"poi.vlx"});
  EXPECT_EQ(BuiltFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Stops, CardStopTest, testing::Values(StopBy_t::kCancel, StopBy_t::kWindowClose),
                         StopParamName);

// "Remove all" writes the card beside the window as a send does: a card
// that hangs in the last sync of the file without points gives the window
// back at the stop limit on Cancel, the wizard ends as cancelled, and the
// card keeps its POIs, before and after the writer comes back.
TEST_F(SendStopTest, RemoveAllOnACardThatHoldsItsLastSyncKeepsThePois) {
  tst::TempDir_t card;
  card.Write("daviza/poi/poi.vlx", kLastYear);
  vol::SetFolderDrives({{card.Path().string(), "CARD", true, true, {}, 0}});
  HoldSyncsBelow(card.Path());
  gdx::Device_t* selected = nullptr;
  ASSERT_NO_FATAL_FAILURE(ToUnitPage(selected));
  Click(Button(ui::ID_WIZNEXT));
  ASSERT_EQ(Page(), kw::kOverridePage);
  Click(Item(1044));
  m_clock.emplace();
  std::int64_t stopped = -1;
  m_frame.OnMessageDo(kHeldMessage, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
    stopped = m_clock->TickMilliseconds();
    Stop(StopBy_t::kCancel);
    return 0;
  });
  // The clock moves from the hold on (m_pump).
  Click(Button(ui::ID_WIZNEXT));  // the question is answered Yes
  m_pump.Stop();
  ASSERT_GE(m_heldAt, 0) << "the removal never wrote the card";
  ASSERT_GE(stopped, 0) << "the stop was never served";
  // From the hold: a window that waited for the card itself would serve the
  // stop only once the card was back, and look quick from there.
  EXPECT_LE(m_clock->TickMilliseconds() - m_heldAt, 3000) << "the window waited for the card";
  EXPECT_TRUE(m_frame.HasEnded());
  EXPECT_EQ(m_frame.GetEndResult(), ui::IDCANCEL);
  ASSERT_EQ(m_boxes.Shown().size(), 1u);
  EXPECT_EQ(m_boxes.Shown()[0].text, Text(2051));
  EXPECT_EQ(Contents(card.Path("daviza/poi/poi.vlx")), kLastYear);
  EXPECT_FALSE(dio::AwaitUnitWorkers(0)) << "the writer was not let go";
  LetGo();
  EXPECT_EQ(Contents(card.Path("daviza/poi/poi.vlx")), kLastYear) << "the writer let go removed the POIs";
  EXPECT_EQ(NamesIn(card.Path("daviza/poi")), std::vector<std::string>{"poi.vlx"});
}

// A Cancel that comes once the new file has taken the old one's place (the
// card hangs in the sync of its folder, after the rename) is told as the
// send that it was: the finish page reports the points installed.
TEST_F(SendStopTest, ACancelAfterTheRenameIsToldAsASendThatFinished) {
  tst::TempDir_t card;
  card.Write("daviza/poi/poi.vlx", kLastYear);
  vol::SetFolderDrives({{card.Path().string(), "CARD", true, true, {}, 0}});
  const std::string below = card.Path().string();
  win::SetFolderSyncForTests([this, below](const std::string& folder) {
    if (folder.rfind(below, 0) == 0) Hold();
    return 0;
  });
  const std::int64_t took = SendAndStop(StopBy_t::kCancel);
  EXPECT_LE(took, 3000);
  EXPECT_FALSE(m_frame.HasEnded());
  EXPECT_EQ(Page(), kw::kFinishPage);
  EXPECT_EQ(Item(1041).GetWindowText(), win::ResString_t(2037, GLO_HERE).Format(L"3", GLO_HERE));
  EXPECT_NE(Contents(card.Path("daviza/poi/poi.vlx")), kLastYear);
  LetGo();
  Enter();
}

// While the writer let go still has the card, the next send to it (in a
// wizard of its own) waits for it without writing, and its own Cancel
// gives the window back at once: the card keeps its old file.
TEST_F(SendStopTest, TheNextSendToACardHeldByALetGoWriterWaitsWithItsOwnCancel) {
  tst::TempDir_t card;
  card.Write("daviza/poi/poi.vlx", kLastYear);
  vol::SetFolderDrives({{card.Path().string(), "CARD", true, true, {}, 0}});
  std::atomic<int> syncs{0};
  const std::string below = card.Path().string() + "/";
  win::SetFileSyncForTests([this, below, &syncs](int, const std::string& file) {
    if (file.rfind(below, 0) != 0) return 0;
    ++syncs;
    Hold();
    return 0;
  });
  ASSERT_LE(SendAndStop(StopBy_t::kCancel), 3000);
  ExpectCancelled();
  ASSERT_FALSE(dio::AwaitUnitWorkers(0));

  kw::WizardFrame_t next;
  ASSERT_TRUE(next.Create({}));
  ui::PumpMessages();
  kw::WizardSheet_t& sheet = next.GetSheet();
  const auto page = [&] { return static_cast<int>(sheet.GetActivePage()->GetTemplateId()); };
  const auto click = [&](int id) {
    ui::SendClick(sheet.GetDlgItem(id));
    ui::PumpMessages();
  };
  click(ui::ID_WIZNEXT);
  ui::SendClick(sheet.GetActivePage()->GetDlgItem(2045));
  click(ui::ID_WIZNEXT);
  ASSERT_EQ(page(), kw::kUnitSelectionPage);
  auto* units = dynamic_cast<kw::UnitSelectionPage_t*>(sheet.GetActivePage());
  ASSERT_NE(units, nullptr);
  // The search is due a moment after the page shows, on the clock; the
  // writer let go holds on past the pump's ceiling.
  for (int i = 0; i < 500 && units->GetPicker().GetSelectedDevice() == nullptr; ++i) {
    {
      tst::ClockPump_t pump(*m_clock, m_clock->TickMilliseconds() + 10000);
      thr::Event_t(true, false).Wait(10);
    }
    ui::PumpMessages();
  }
  ASSERT_NE(units->GetPicker().GetSelectedDevice(), nullptr);
  click(ui::ID_WIZNEXT);
  for (int step = 0; step < 4 && page() != kw::kGlobalSettingsPage; ++step) click(ui::ID_WIZNEXT);
  ASSERT_EQ(page(), kw::kGlobalSettingsPage);
  sheet.GetActivePage()->GetDlgItem(1029).SetWindowText(m_data.Path().wstring());
  ui::PumpMessages();
  // The input folder's look is the first thread beside the window, the
  // build the second, the send's wait the third: the user cancels once it
  // runs.
  std::int64_t stopped = -1;
  next.OnMessageDo(ui::WM_APP + 43, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
    stopped = m_clock->TickMilliseconds();
    ui::SendClick(sheet.GetDlgItem(ui::IDCANCEL));
    return 0;
  });
  g_workThreads = 0;
  g_atThread = 3;
  g_at = [&] { next.GetWindow().PostMessage(ui::WM_APP + 43); };
  {
    tst::ClockPump_t pump(*m_clock, m_clock->TickMilliseconds() + 10000);
    click(ui::ID_WIZNEXT);
  }
  g_at = nullptr;
  ASSERT_GE(stopped, 0);
  EXPECT_LE(m_clock->TickMilliseconds() - stopped, 3000);
  EXPECT_TRUE(next.HasEnded());
  EXPECT_EQ(next.GetEndResult(), ui::IDCANCEL);
  EXPECT_EQ(syncs, 1) << "the next send wrote the card the writer let go still had";
  LetGo();
  EXPECT_EQ(syncs, 1);
  EXPECT_EQ(Contents(card.Path("daviza/poi/poi.vlx")), kLastYear);
  EXPECT_EQ(NamesIn(card.Path("daviza/poi")), std::vector<std::string>{"poi.vlx"});
}

// Every other road the wizard writes a unit on, held where that unit stops
// answering: the window comes back at the stop limit at the latest, the
// wizard ends as cancelled, and the unit keeps what it had, before and
// after the writer comes back.
TEST_F(SendStopTest, AMassStorageUnitThatHoldsItsLastSync) {
  tst::TempDir_t drive;
  drive.Write("Daviza/DavizaDevice.xml", kHikeDescription);
  drive.Write("Daviza/POI/custom.vlx", kLastYear);
  vol::SetFolderDrives({{drive.Path().string(), "HIKE", true, true, {}, 0}});
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"Tervane Hike 2");
  HoldSyncsBelow(drive.Path());
  EXPECT_LE(SendAndStop(StopBy_t::kCancel), 3000);
  ExpectCancelled();
  EXPECT_EQ(Contents(drive.Path("Daviza/POI/custom.vlx")), kLastYear);
  LetGo();
  EXPECT_EQ(Contents(drive.Path("Daviza/POI/custom.vlx")), kLastYear);
  EXPECT_EQ(NamesIn(drive.Path("Daviza/POI")), std::vector<std::string>{"custom.vlx"});
}

TEST_F(SendStopTest, AWindowsMobileHandheldWhoseCopyIsNeverTaken) {
  m_data.Write("Shops.csv", ManyPoints());
  tst::TempDir_t sim;
  const std::filesystem::path root = sim.Path() / "handhelds" / "Kelo 5";
  sim.Write("handhelds/Kelo 5/Daviza/Zel.exe", "");
  sim.Write("handhelds/Kelo 5/Daviza/DavizaDevice.XML", KeloDescription({"/SD Card/Daviza/POI/"}));
  sim.Write("handhelds/Kelo 5/SD Card/Daviza/POI/poi.vlx", kLastYear);
  setenv("DAVIZA_SIMULATED_DEVICES", sim.Path().c_str(), 1);
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"Kelo 5 (Unit ID 4242)");
  gdx::DeviceSettings_t::Instance().GetWindowsMobileLocation().Set(L"SD Card");
  {
    HeldFifo_t fifo(root / "SD Card/Daviza/POI/poi.vlx.zrpart", [this] { Held(); }, m_letGo);
    EXPECT_LE(SendAndStop(StopBy_t::kCancel), 3000);
    ExpectCancelled();
    EXPECT_EQ(Contents(root / "SD Card/Daviza/POI/poi.vlx"), kLastYear);
    LetGo();
  }
  EXPECT_EQ(Contents(root / "SD Card/Daviza/POI/poi.vlx"), kLastYear);
  EXPECT_EQ(NamesIn(root / "SD Card/Daviza/POI"), std::vector<std::string>{"poi.vlx"});
  gdx::DeviceSettings_t::Instance().GetWindowsMobileLocation().Set(L"");
}

TEST_F(SendStopTest, APalmHandheldWhoseQueuedFileIsNeverTaken) {
  m_data.Write("Shops.csv", ManyPoints());
  tst::TempDir_t sim;
  for (const char* library : {"CondMgr.dll", "UserData.dll", "InstAide.dll"}) sim.Write(std::string("palm/") + library, "");
  sim.Write("palm/users.txt", "7\tAnn Orrin\tAnnO\n");
  sim.Write("palm/conduits.txt", "ZPST\tPdaStatus\tPdaStatus.xml\n");
  sim.Write("palm/data/AnnO/PdaStatus/PdaStatus.xml", ReadmePdaStatus());
  sim.Write("palm/data/AnnO/Install/POI.VLX.PDB", kLastYear);
  setenv("DAVIZA_SIMULATED_DEVICES", sim.Path().c_str(), 1);
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"Zelpad (Ann Orrin)");
  const std::filesystem::path staged = win::FileSystemPath(win::OwnTempPath(win::own_temp::kPalmPoi));
  {
    HeldFifo_t fifo(staged, [this] { Held(); }, m_letGo);
    EXPECT_LE(SendAndStop(StopBy_t::kCancel), 3000);
    ExpectCancelled();
    LetGo();
  }
  EXPECT_EQ(Contents(sim.Path("palm/data/AnnO/Install/POI.VLX.PDB")), kLastYear);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(staged)));
}

// What the input builds, as the unit should get it.
std::string Built(const tst::TempDir_t& data, const tst::TempDir_t& out) {
  poi::VlxFile_t vlx;
  vlx.SetInputFolder(data.Path().wstring());
  vlx.Build();
  EXPECT_TRUE(vlx.SaveToFolder(out.WPath("poi.vlx")));
  return tst::ReadFile(out.Path("poi.vlx"));
}

// A Pocket PC that holds the application's first write of the file, once
// the stream has ended: the handheld holds no new file yet, so a Cancel
// then ends the wizard as cancelled, and the handheld keeps its older file
// until the new one is whole; let go, the new one lands whole.
TEST_F(SendStopTest, APocketPcHoldingItsFirstWriteIsCancelledWithItsOlderFileKept) {
  m_data.Write("Shops.csv", ManyPoints());
  tst::TempDir_t sim;
  sim.Write("handhelds/Kelo Pocket 2/Storage/readme.txt", "");
  sim.Write("handhelds/Kelo Pocket 2.zel",
            "version 110\nunit 7 310 4711 Kelo Pocket 2\nprotocol A100 D108 A917 D917\n"
            "location 1 0 9000000 Main Memory|\\Maps\nlocation 2 0 900000 Card|\\Card\\POI\n");
  const std::filesystem::path file = sim.Path() / "handhelds/Kelo Pocket 2/Card/POI/ZelWrite.bin";
  sim.Write("handhelds/Kelo Pocket 2/Card/POI/ZelWrite.bin", kLastYear);
  setenv("DAVIZA_SIMULATED_DEVICES", sim.Path().c_str(), 1);
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"Kelo Pocket 2");
  gdx::DeviceSettings_t::Instance().GetPpdLocation().Set(L"");
  std::string taken;
  {
    std::filesystem::path part = file;
    part += ".part";
    HeldFifo_t fifo(part, [this] { Held(); }, m_letGo);
    EXPECT_LE(SendAndStop(StopBy_t::kCancel), 3000);
    ExpectCancelled();
    EXPECT_EQ(Contents(file), kLastYear) << "the older file was emptied";
    LetGo();
    taken = fifo.Taken();
  }
  EXPECT_EQ(Unstamped(taken), Unstamped(Built(m_data, m_out)));
}

// A Palm handheld whose HotSync queue holds the first write of the queued
// file: a Cancel then ends the wizard as cancelled, and the queue keeps
// the file it held until the new one is whole.
TEST_F(SendStopTest, APalmQueueHoldingItsFirstWriteIsCancelledWithItsOlderFileKept) {
  m_data.Write("Shops.csv", ManyPoints());
  tst::TempDir_t sim;
  for (const char* library : {"CondMgr.dll", "UserData.dll", "InstAide.dll"}) {
    sim.Write(std::string("palm/") + library, "");
  }
  sim.Write("palm/users.txt", "7\tAnn Orrin\tAnnO\n");
  sim.Write("palm/conduits.txt", "ZPST\tPdaStatus\tPdaStatus.xml\n");
  sim.Write("palm/data/AnnO/PdaStatus/PdaStatus.xml", ReadmePdaStatus());
  sim.Write("palm/data/AnnO/Install/POI.VLX.PDB", kLastYear);
  const std::filesystem::path queued = sim.Path("palm/data/AnnO/Install/POI.VLX.PDB");
  setenv("DAVIZA_SIMULATED_DEVICES", sim.Path().c_str(), 1);
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"Zelpad (Ann Orrin)");
  std::string taken;
  {
    std::filesystem::path part = queued;
    part += ".part";
    HeldFifo_t fifo(part, [this] { Held(); }, m_letGo);
    EXPECT_LE(SendAndStop(StopBy_t::kCancel), 3000);
    ExpectCancelled();
    EXPECT_EQ(Contents(queued), kLastYear) << "the queued file was emptied";
    LetGo();
    taken = fifo.Taken();
  }
  // Let go, the queue took the whole stream database of the new file.
  EXPECT_EQ(taken.substr(0, 8), std::string("POI.VLX\0", 8));
  EXPECT_GT(taken.size(), Built(m_data, m_out).size());
}

// A Cancel while the card flushes its new file, the flush then failing:
// the writer has ended, and is judged by how it ended. The failure is told
// (the file may not be on the card) and the wizard ends as the user asked,
// never on the finish page.
TEST_F(SendStopTest, ACardFlushThatFailsAfterTheCancelIsToldAsAFailure) {
  m_data.Write("Shops.csv", ManyPoints());
  tst::TempDir_t card;
  card.Write("daviza/poi/poi.vlx", kLastYear);
  vol::SetFolderDrives({{card.Path().string(), "CARD", true, true, {}, 0}});
  const std::string below = card.Path().string();
  const thr::Event_t cancelled = Sheet().GetVlxFile().GetCancelEvent();
  // The sync of the card's folder, once the new file has taken the old
  // one's place: the user cancels, and the card's last flush fails.
  win::SetFolderSyncForTests([this, below, cancelled](const std::string& folder) {
    if (folder.rfind(below, 0) != 0 || m_held) return 0;
    Held();
    cancelled.Wait(600000);
    vol::SetFolderDrives({{below, "CARD", true, true, {}, EIO}});
    return 0;
  });
  EXPECT_LE(SendAndStop(StopBy_t::kCancel), 3000);
  EXPECT_NE(Page(), kw::kFinishPage) << "told as sent";
  EXPECT_TRUE(m_frame.HasEnded());
  EXPECT_EQ(m_frame.GetEndResult(), ui::IDCANCEL);
  ASSERT_EQ(m_boxes.Shown().size(), 1u) << "the failed flush was not told";
  EXPECT_EQ(m_boxes.Shown()[0].text.rfind(Text(11315), 0), 0u);
}

// A GPS unit that answers nothing once asked to erase its POI region: the
// link's wait ends with the Cancel, and no byte of the new file reaches the
// unit.
TEST_F(SendStopTest, AGpsUnitThatStopsAnswering) {
  tst::SimFixture_t fixture;
  fixture.description = "Brackenridge Nav 2 Software";
  fixture.protocols = {{'A', 10}, {'A', 100}, {'D', 108}, {'A', 917}, {'D', 917}};
  tst::SimCore_t core(fixture);
  core.SetAnswer(75, [this](const iol::Frame_t&) {
    Held();
    return std::vector<iol::Frame_t>{};
  });
  tst::PtyUnit_t pty(core);
  spo::SerialSettings_t& serial = spo::SerialSettings_t::Instance();
  serial.GetDoSerial().Set(true);
  serial.GetDoAutoSerial().Set(false);
  serial.GetSerialPort().Set(pty.GetPortName());
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"Brackenridge Nav 2 (" + pty.GetPortName() + L")");
  EXPECT_LE(SendAndStop(StopBy_t::kCancel), 3000);
  EXPECT_TRUE(m_frame.HasEnded());
  EXPECT_EQ(m_frame.GetEndResult(), ui::IDCANCEL);
  EXPECT_NE(Page(), kw::kFinishPage);
  // The erase is told once the unit's word that it took it came before the
  // Cancel; nothing else is.
  EXPECT_LE(m_boxes.Shown().size(), 1u);
  for (const auto& shown : m_boxes.Shown()) EXPECT_EQ(shown.text, Text(2071));
  EXPECT_TRUE(core.Region(46).empty());
  serial.GetDoSerial().Set(false);
  serial.GetSerialPort().Set(L"");
}

}  // namespace
