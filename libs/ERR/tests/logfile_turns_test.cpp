// The log's turns: a log another holds is waited for, given up on within
// a wait, and written at a process's end; the turns file in any state, and
// errors kept beside a held log.

#include "SystemFolders.h"
#include "logfile_support.h"

namespace {

// A log another report holds is waited for: the report is made once the
// other lets go, whether it is a log object of this process or another
// open of the file (as another process holds it), also where the thread
// that waits for it looks again only past the end of the wait (a busy
// machine). A log held past the wait is left as it was, its mode too, or
// as every log is (0600); the error goes with the next report.
TEST_F(ReportTest, AReportWaitsForALogHeldByAnother) {
  const struct {
    const char* what;
    bool ofThisProcess;
    bool letsGo;
    bool late;  // lets go only as the wait ends
  } cases[] = {
      {"another open lets go", false, true, false},
      {"a log object of this process lets go", true, true, false},
      {"another open lets go as the wait ends", false, true, true},
      {"another open holds it past the wait", false, false, false},
  };
  const std::string three = Fixture("three_errors.xml");
  const tst::ClockPump_t pump(clock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(LogPath()) << three; }
    std::optional<err::LogFile_t> object;
    win::Handle_t open;
    if (c.ofThisProcess) {
      object.emplace();
    } else {
      open = ::open(LogPath().c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_EQ(::flock(open.Get(), LOCK_EX), 0);
    }
    // Its owner may not even read it meanwhile.
    fs::permissions(LogPath(), fs::perms::none);
    int waits = 0;
    {
      // A wait shorter than a look: the first look comes past its end.
      const LogWait_t wait(std::chrono::milliseconds(c.late ? 1 : c.letsGo ? 0 : 100), [&] {
        ++waits;
        if (!c.letsGo) return;
        object.reset();
        open.Close();
      });
      ReportNonFatal(glo::Exception_t("n.cpp", 3, std::wstring(L"waited")));
    }
    EXPECT_EQ(waits, 1);
    object.reset();
    open.Close();
    EXPECT_EQ(fs::status(LogPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string bytes = tst::ReadFile(LogPath());
    if (c.letsGo) {
      EXPECT_EQ(LinesIn(LogPath()), (std::vector<std::uint16_t>{120, 33, 7, 3}));
    } else {
      EXPECT_EQ(bytes, three);
      ReportNonFatal(glo::Exception_t("m.cpp", 4, std::wstring(L"next")));
      EXPECT_EQ(LinesIn(LogPath()), (std::vector<std::uint16_t>{120, 33, 7, 3, 4}));
    }
  }
}

// A process that has the turns file open, holds the log's lock when asked,
// puts a number in the progress word (its own, or another's) and then
// runs without writing, until it is let go.
class Spinner_t {
 public:
  Spinner_t(const fs::path& turns, const fs::path& log, bool holdsLog, pid_t word = 0) {
    int go[2];
    int ready[2];
    EXPECT_EQ(::pipe2(go, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const std::string turnsPath = turns.string();
    const std::string logPath = log.string();
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(go[1]);
      ::close(ready[0]);
      const int t = ::open(turnsPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      const int l = holdsLog ? ::open(logPath.c_str(), O_RDWR | O_CLOEXEC) : -2;
      if (t < 0 || l == -1 || (holdsLog && ::flock(l, LOCK_EX) != 0)) ::_exit(3);
      const std::uint64_t value = (std::uint64_t{static_cast<std::uint32_t>(word != 0 ? word : ::getpid())} << 32) | 1;
      if (holdsLog && ::pwrite(t, &value, sizeof value, 8) != sizeof value) ::_exit(3);
      if (::fcntl(go[0], F_SETFL, O_NONBLOCK) != 0 || ::write(ready[1], "r", 1) != 1) ::_exit(3);
      char c = 0;
      while (::read(go[0], &c, 1) < 0) {  // until let go, always ready to run
        ::sched_yield();
      }
      ::_exit(0);
    }
    ::close(go[0]);
    ::close(ready[1]);
    m_go = win::Handle_t(go[1]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
  }
  ~Spinner_t() {
    if (m_pid > 0) LetGo();
  }
  Spinner_t(const Spinner_t&) = delete;
  Spinner_t& operator=(const Spinner_t&) = delete;
  pid_t Pid() const { return m_pid; }
  int LetGo() {
    m_go.Close();
    return ExitOf(std::exchange(m_pid, 0));
  }

 private:
  pid_t m_pid = 0;
  win::Handle_t m_go;
};

// The lines of a probe's output that begin with a word, as numbers.
std::vector<long long> Told(const std::string& said, const std::string& word) {
  std::vector<long long> values;
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(word + " ")) values.push_back(std::stoll(line.substr(word.size() + 1)));
  }
  return values;
}

// The program's own wait for a log that makes no progress, a shorter one,
// and a look more.
constexpr long long kStallMs = 3000;
constexpr long long kWaitMs = 300;
constexpr long long kLookMs = 3;

// A log held by a process that runs but writes nothing, the turns file open
// in it, is given up on within one wait, whether the progress word names
// that process or another that runs with the turns file open (its number
// reused); the program ends within one wait of its window closing, and its
// error, kept beside the log, goes in with the next report. Time is the
// probe's own clock, which moves only while it waits.
TEST_F(ReportTest, AHolderThatRunsWithoutProgressIsGivenUpOnWithinAWait) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  const fs::path turns = LogPath().parent_path() / ".ErrorReport.xml.turns";
  for (const bool reused : {false, true}) {
    SCOPED_TRACE(reused ? "a number reused by another" : "the holder's number");
    { std::ofstream(LogPath()) << Fixture("three_errors.xml"); }
    std::optional<Spinner_t> other;
    if (reused) other.emplace(turns, LogPath(), false);
    Spinner_t holder(turns, LogPath(), true, reused ? other->Pid() : 0);
    const auto [status, said] = ProbeIn({}, {catalogue, "held.cpp", "1", std::to_string(kWaitMs), "clocked"});
    EXPECT_EQ(status, 0);
    const std::vector<long long> report = Told(said, "report");
    ASSERT_EQ(report.size(), 1u) << said;
    EXPECT_GE(report[0], kWaitMs);
    EXPECT_LE(report[0], kWaitMs + kLookMs);
    const std::vector<long long> end = Told(said, "end");
    ASSERT_EQ(end.size(), 1u) << said;
    EXPECT_LE(end[0], kWaitMs + kLookMs);
    EXPECT_EQ(holder.LetGo(), 0);
    if (other) {
      EXPECT_EQ(other->LetGo(), 0);
    }
    ReportNonFatal(glo::Exception_t("n.cpp", 4, std::wstring(L"next")));
    EXPECT_EQ(LinesIn(LogPath()), (std::vector<std::uint16_t>{120, 33, 7, 0, 4}));
    EXPECT_EQ(FilesBesideTheLog(), 1u);
  }
}

// Twenty reports made as the window makes them, while another holds the
// log for good, are written by one thread, in their order; the program's
// end waits for the log one wait in all, and the errors, kept beside it,
// go in with the next report.
TEST_F(ReportTest, TheWindowsReportsHaveOneWriterAndTheEndOneWait) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  { std::ofstream(LogPath()) << Fixture("three_errors.xml"); }
  win::Handle_t held(::open(LogPath().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
  const auto [status, said] = ProbeIn({}, {catalogue, "window.cpp", "20", "0", "window"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Told(said, "threads"), std::vector<long long>{1}) << said;
  const std::vector<long long> end = Told(said, "end");
  ASSERT_EQ(end.size(), 1u) << said;
  EXPECT_LE(end[0], kStallMs + kLookMs);
  held.Close();
  ReportNonFatal(glo::Exception_t("n.cpp", 40, std::wstring(L"next")));
  std::vector<std::uint16_t> lines{120, 33, 7};
  for (std::uint16_t i = 0; i < 20; ++i) lines.push_back(i);
  lines.push_back(40);
  EXPECT_EQ(LinesIn(LogPath()), lines);
  EXPECT_EQ(FilesBesideTheLog(), 1u);
}

std::size_t ThreadsOfProcess(const std::string& process = "self") {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/" + process + "/task"), fs::directory_iterator()));
}

// A log held for good costs one waiting thread, however many reports give
// up on it; the reports' errors all reach it once it is let go.
TEST_F(ReportTest, ReportsGivingUpOnAHeldLogLeaveOneWaitBehind) {
  const std::string three = Fixture("three_errors.xml");
  { std::ofstream(LogPath()) << three; }
  win::Handle_t open(::open(LogPath().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(open.Get(), LOCK_EX), 0);
  const tst::ClockPump_t pump(clock);
  const std::size_t before = ThreadsOfProcess();
  {
    const LogWait_t wait(std::chrono::milliseconds(20), {});
    for (int i = 0; i < 6; ++i) ReportNonFatal(glo::Exception_t("n.cpp", 10 + i, std::wstring(L"held")));
  }
  EXPECT_LE(ThreadsOfProcess(), before + 1);
  EXPECT_EQ(tst::ReadFile(LogPath()), three);
  open.Close();
  ReportNonFatal(glo::Exception_t("m.cpp", 4, std::wstring(L"next")));
  EXPECT_EQ(LinesIn(LogPath()), (std::vector<std::uint16_t>{120, 33, 7, 10, 11, 12, 13, 14, 15, 4}));
}

// A process whose last report found the log held past the wait writes
// that error at its end, once the log is free.
TEST_F(ReportTest, AnErrorWaitingWhenTheProcessEndsIsWritten) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  const OwnForm_t form = OwnForm();
  win::Handle_t held(::open(LogPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
  TalkingProbe_t probe({catalogue, "held.cpp", "2", "100", "hold"});
  EXPECT_TRUE(probe.Reported());
  EXPECT_EQ(fs::file_size(LogPath()), 0u);
  held.Close();
  EXPECT_TRUE(probe.Go());
  EXPECT_EQ(probe.Exit(), 0);
  EXPECT_EQ(ErrorsAdded(form.start, 0), EachOnce({L"HELD.CPP"}, 2));
}

// A process whose log another holds for good gives up on it within a few
// seconds, at its report and once at its end, whatever the log's size; the
// log stays as it was, and the error, kept beside it, goes in with the next
// report once the log is let go.
TEST_F(ReportTest, AProcessWhoseLogIsHeldForGoodEndsWithinSeconds) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  const OwnForm_t form = OwnForm();
  for (const std::size_t bytes : {std::size_t{4} << 10, std::size_t{101} << 20}) {
    SCOPED_TRACE(bytes);
    // Written a piece at a time: the large one is only for the probe to meet.
    {
      std::ofstream out(LogPath(), std::ios::binary);
      out << form.start;
      for (std::size_t at = form.start.size(); at + form.end.size() <= bytes; at += form.error.size()) out << form.error;
      out << form.end;
    }
    const std::string old = bytes < (1 << 20) ? tst::ReadFile(LogPath()) : std::string();
    const auto size = fs::file_size(LogPath());
    const auto modified = fs::last_write_time(LogPath());
    win::Handle_t held(::open(LogPath().c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
    // Its waits for the log take no processor time, its work little: it is
    // bounded by the processor time it spent, the wall clock bounding only
    // a wait that blocked, since a loaded machine stretches the seconds of
    // a process that waits to run. Its waits, the program's own, go by its
    // clock, which moves only while it waits.
    const double start = tst::CpuTimer_t::WallSeconds();
    rusage used{};
    const auto [status, said] = ProbeIn({}, {catalogue, "held.cpp", "1", "0", "clocked"}, &used);
    EXPECT_EQ(status, 0);
    const std::vector<long long> report = Told(said, "report");
    ASSERT_EQ(report.size(), 1u) << said;
    EXPECT_LE(report[0], kStallMs + kLookMs);
    const std::vector<long long> end = Told(said, "end");
    ASSERT_EQ(end.size(), 1u) << said;
    EXPECT_LE(end[0], kStallMs + kLookMs);
    const double cpu = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                       static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
    EXPECT_TRUE((tst::Spent_t{cpu, tst::CpuTimer_t::WallSeconds() - start}.Within(3.0)));
    EXPECT_EQ(fs::file_size(LogPath()), size);
    EXPECT_EQ(fs::last_write_time(LogPath()), modified);
    if (!old.empty()) {
      EXPECT_EQ(tst::ReadFile(LogPath()), old);
    }
  }
  const std::string small = form.Log(4 << 10);
  { std::ofstream(LogPath(), std::ios::binary) << small; }
  ReportNonFatal(glo::Exception_t("a.cpp", 1, std::wstring(L"next")));
  EXPECT_EQ(ErrorsAdded(form.start, small.size() - form.end.size()),
            (std::map<std::wstring, std::vector<std::uint16_t>>{{L"HELD.CPP", {0, 0}}, {L"A.CPP", {1}}}));
  EXPECT_EQ(FilesBesideTheLog(), 1u);
}

// A process whose errors wait for its end ends normally when the log is
// held at that end again, after a report of its own gave up on the log
// before its first wait and that wait was over: the errors, held past the
// wait, stay out of the log, kept beside it for the next report.
TEST_F(ReportTest, AProcessEndsNormallyWithTheLogHeldAgainAtItsEnd) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  fs::create_directory(LogPath());
  TalkingProbe_t probe({catalogue, "held.cpp", "2", "50", "steps"});
  // The first error found a folder in the log's place.
  ASSERT_TRUE(probe.Reported());
  fs::remove(LogPath());
  win::Handle_t held(::open(LogPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
  ASSERT_TRUE(probe.Go());
  // The second gave up on the held log; its wait ends once the log is let go.
  ASSERT_TRUE(probe.Reported());
  held.Close();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ThreadsOfProcess(std::to_string(probe.Pid())) > 1) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the wait for the log never ended";
    ::sched_yield();
  }
  held = win::Handle_t(::open(LogPath().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
  ASSERT_TRUE(probe.Go());
  EXPECT_EQ(probe.Exit(), 0);
  EXPECT_EQ(fs::file_size(LogPath()), 0u);
  held.Close();
  ReportNonFatal(glo::Exception_t("m.cpp", 4, std::wstring(L"next")));
  EXPECT_EQ(LinesIn(LogPath()), (std::vector<std::uint16_t>{0, 1, 4}));
  EXPECT_EQ(FilesBesideTheLog(), 1u);
}

// The turns file beside the log holds no error: one whose ticket word no
// count reaches (its top bit set, garbage) starts again, and the reports
// take their turns by it again; one on which no lock can be taken (EINVAL,
// ENOLCK: a file system without these locks) leaves the log served by its
// own lock; one that cannot be used (a link, a second name of another file,
// a folder, a fifo, another user's, read-only) is replaced, the file it
// named left as it was. Every error of each process is written, and where
// the file cannot be replaced, the first report says which file and why.
TEST_F(ReportTest, ATurnsFileInAnyStateKeepsEveryError) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  const tst::TempDir_t elsewhere;
  const fs::path target = elsewhere.Write("precious.txt", "not a turns file");
  const auto words = [](const std::string& first) { return first + std::string(8, '\0'); };
  const bool root = ::geteuid() == 0;
  const struct {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    int lockError;
    bool replaced;
  } cases[] = {
      {"a ticket word with its top bit set",
       [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << words(std::string(7, '\0') + "\x80"); }, 0, true},
      {"a ticket word just past any count",
       [&](const fs::path& p) {
         std::ofstream(p, std::ios::binary) << words(std::string(5, '\0') + "\x01" + std::string(2, '\0'));
       },
       0, true},
      {"64 bytes of garbage",
       [&](const fs::path& p) {
         std::ofstream(p, std::ios::binary) << words("\xf9\xff\xff\xff\xff\xff\xff\x7f") +
                                                   "\x5e\x13\xa7\x90\x2c\xd8\x41\xbb\x07\xfe\x6d\x32\xc9\x85\x1a\xe4"
                                                   "\x77\x0b\xd2\x4f\x98\x36\xac\x61\xf0\x29\xb5\x8e\x43\x1c\xea\x57"
                                                   "\x62\x9d\x14\xc3\x7a\xe8\x05\xbf\x3e\xd1\x8a\x46";
       },
       0, true},
      {"no lock to be had: EINVAL", [](const fs::path&) {}, EINVAL, true},
      {"no lock to be had: ENOLCK", [](const fs::path&) {}, ENOLCK, true},
      {"a link to a file elsewhere", [&](const fs::path& p) { fs::create_symlink(target, p); }, 0, true},
      {"a second name of a file elsewhere", [&](const fs::path& p) { fs::create_hard_link(target, p); }, 0, true},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, 0, true},
      {"a fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 0, true},
      {"another user's",
       [&](const fs::path& p) {
         std::ofstream(p, std::ios::binary) << words(std::string(8, '\0'));
         if (root) {
           ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         }
       },
       0, true},
      {"read-only",
       [&](const fs::path& p) {
         std::ofstream(p, std::ios::binary) << words(std::string(8, '\0'));
         fs::permissions(p, fs::perms::owner_read);
       },
       0, true},
      {"a folder that is not empty",
       [](const fs::path& p) {
         fs::create_directory(p);
         std::ofstream(p / "kept.txt") << "kept";
       },
       0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const tst::TempDir_t runtime;
    fs::permissions(runtime.Path(), fs::perms::owner_all);
    const fs::path folder = runtime.Path() / "Daviza Error Reporting";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const fs::path turns = folder / ".ErrorReport.xml.turns";
    c.prepare(turns);
    if (c.lockError != 0) ::setenv("ERR_PROBE_TURNS_LOCK_ERROR", std::to_string(c.lockError).c_str(), 1);
    const auto [status, said] = ProbeIn(runtime.Path(), {catalogue, "turns.cpp", "2", "0", "user-note"});
    ::unsetenv("ERR_PROBE_TURNS_LOCK_ERROR");
    EXPECT_EQ(status, 0);
    std::vector<std::uint16_t> lines;
    try {
      lines = LinesIn(folder / "ErrorReport.xml");
    } catch (...) {
      // No log, or not one: the errors were lost.
    }
    EXPECT_EQ(lines, (std::vector<std::uint16_t>{0, 1}));
    if (c.replaced) {
      EXPECT_EQ(said, "\n\n");
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(turns)));
      if (c.lockError == 0) {
        // Both reports drew their tickets from it, one after the other.
        std::uint64_t next = 0;
        EXPECT_EQ(tst::ReadFile(turns).copy(reinterpret_cast<char*>(&next), sizeof next), sizeof next);
        EXPECT_EQ(next, 2u);
      }
    } else {
      const std::string told = "Errors are written to the error log without the file " + turns.string() +
                               ", where reports take their turns, since it cannot be used: ";
      EXPECT_TRUE(said.starts_with(told)) << said;
      EXPECT_GT(said.size(), told.size() + 3) << "no reason given";
      EXPECT_TRUE(said.ends_with(".\n\n")) << said;
      EXPECT_EQ(tst::ReadFile(turns / "kept.txt"), "kept");
    }
    EXPECT_EQ(tst::ReadFile(target), "not a turns file");
  }
}

// Errors a process keeps beside a log held for good are written as a copy
// that is synced, renamed to the kept name and its folder synced; a write
// of them failing at any stage leaves no half-written file, and where only
// the folder's sync failed, the kept file is whole and goes in with the
// next report. (The kept file's folder was never synced.)
TEST_F(ReportTest, ErrorsKeptBesideTheLogAreSyncedWithTheirFolder) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  const OwnForm_t form = OwnForm();
  const std::string older = form.Log(4 << 10);
  { std::ofstream(LogPath(), std::ios::binary) << older; }
  win::Handle_t held(::open(LogPath().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
  {
    const tst::ScopedEnv_t syncs("ERR_PROBE_KEPT", "syncs");
    const auto [status, told] = ProbeIn(runtime, {catalogue, "held.cpp", "1", "50"});
    EXPECT_EQ(status, 0);
    std::vector<std::string> lines;
    std::istringstream in(told);
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line.starts_with("synced ..ErrorReport.xml.kept-") ? "synced a kept copy" : line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"synced a kept copy", "folder " + LogPath().parent_path().string()}));
  }
  EXPECT_EQ(FilesBesideTheLog(), 2u);
  std::size_t keptOnce = 1;
  for (const auto& row : tst::kWriteStages) {
    SCOPED_TRACE(row.name);
    const tst::ScopedEnv_t failing("ERR_PROBE_KEPT", std::to_string(&row - tst::kWriteStages).c_str());
    EXPECT_EQ(ProbeIn(runtime, {catalogue, "held.cpp", "1", "50"}).first, 0);
    if (row.stage == tst::WriteStage_t::kFolderSync) ++keptOnce;
    EXPECT_EQ(FilesBesideTheLog(), 1 + keptOnce);
  }
  EXPECT_EQ(tst::ReadFile(LogPath()), older);
  held.Close();
  ReportNonFatal(glo::Exception_t("b.cpp", 2, std::wstring(L"next")));
  EXPECT_EQ(ErrorsAdded(form.start, older.size() - form.end.size()),
            (std::map<std::wstring, std::vector<std::uint16_t>>{{L"HELD.CPP", {0, 0}}, {L"B.CPP", {2}}}));
  EXPECT_EQ(FilesBesideTheLog(), 1u);
}

// A probe given a runtime folder that is not the user's alone (open to
// others) writes its errors into the user's temporary folder instead: for
// a test's probe, the one the test main made inside the test's own folder,
// never the user's own /tmp/zirareroz-<uid>.
TEST_F(ReportTest, AProbeWithoutAPrivateRuntimeFolderWritesInsideTheTestsOwn) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  const tst::TempDir_t open;
  fs::permissions(open.Path(), fs::perms::all);
  const fs::path tmp = tst::NamedSystemFolders().tmp;
  ASSERT_EQ(tmp.string().rfind(tst::ProcessTempRoot().string() + "/", 0), 0u) << tmp;
  const fs::path usual = tmp / ("zirareroz-" + std::to_string(::getuid()));
  EXPECT_EQ(ProbeIn(open.Path(), {catalogue, "fallback.cpp", "2", "0"}).first, 0);
  EXPECT_FALSE(fs::exists(open.Path() / "Daviza Error Reporting"));
  const fs::path log = usual / "Daviza Error Reporting" / "ErrorReport.xml";
  ASSERT_TRUE(fs::exists(log)) << "no log in " << usual << ": the probe wrote elsewhere";
  EXPECT_EQ(LinesIn(log), (std::vector<std::uint16_t>{0, 1}));
  fs::remove_all(usual);
}

// A file of errors kept beside the log is locked before any other report
// can see it: a report that takes the log and sweeps beside it between the
// keeping file's making and its lock leaves it, and its errors go in with
// the next report. (Made unlocked under its name, it was taken by such a
// sweep and its errors lost.)
TEST_F(ReportTest, AKeptFileIsLockedBeforeAnotherReportCanSweepIt) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  const OwnForm_t form = OwnForm();
  const std::string older = form.Log(4 << 10);
  { std::ofstream(LogPath(), std::ios::binary) << older; }
  win::Handle_t held(::open(LogPath().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
  std::optional<TalkingProbe_t> probe;
  {
    const tst::ScopedEnv_t talk("ERR_PROBE_KEPT", "talk");
    probe.emplace(std::vector<std::string>{catalogue, "held.cpp", "1", "50"});
  }
  // The probe gave up on the log and is making the file of its error.
  ASSERT_TRUE(probe->Reported());
  held.Close();
  ReportNonFatal(glo::Exception_t("a.cpp", 1, std::wstring(L"sweeping")));
  held = win::Handle_t(::open(LogPath().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
  ASSERT_TRUE(probe->Go());
  EXPECT_EQ(probe->Exit(), 0);
  EXPECT_EQ(FilesBesideTheLog(), 2u);
  held.Close();
  ReportNonFatal(glo::Exception_t("b.cpp", 2, std::wstring(L"next")));
  EXPECT_EQ(ErrorsAdded(form.start, older.size() - form.end.size()),
            (std::map<std::wstring, std::vector<std::uint16_t>>{{L"A.CPP", {1}}, {L"HELD.CPP", {0}}, {L"B.CPP", {2}}}));
  EXPECT_EQ(FilesBesideTheLog(), 1u);
}

}  // namespace
