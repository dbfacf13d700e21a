// The log under load: threads and processes reporting at once lose
// nothing, and reports killed while writing leave no copy.

#include "logfile_support.h"

namespace {

// Runs on one processor of those it may use while it lives; so do the
// threads and processes it starts meanwhile.
class OneCore_t {
 public:
  explicit OneCore_t(bool active) : m_active(active) {
    if (!m_active) return;
    EXPECT_EQ(::sched_getaffinity(0, sizeof m_all, &m_all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &m_all)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    EXPECT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  }
  ~OneCore_t() {
    if (m_active) ::sched_setaffinity(0, sizeof m_all, &m_all);
  }
  OneCore_t(const OneCore_t&) = delete;
  OneCore_t& operator=(const OneCore_t&) = delete;

 private:
  bool m_active;
  cpu_set_t m_all{};
};

// A fresh log, or one just short of the size read as a tree today, in the
// form this program writes; what comes before its end is kept as written.
struct Prepared_t {
  std::string start;
  std::size_t kept = 0;
};

Prepared_t PrepareLog(std::size_t bytes) {
  const OwnForm_t form = OwnForm();
  if (bytes == 0) return {form.start, 0};
  const std::string log = form.Log(bytes - form.error.size());
  { std::ofstream(fs::path(err::GetLogFilePath()), std::ios::binary) << log; }
  return {form.start, log.size() - form.end.size()};
}

constexpr std::size_t kNearTreeBound = (std::size_t{159} << 20) / 10;

// Threads reporting again and again at once: each waits its turn, and the
// log holds every error of each exactly once, each thread's in its order,
// on a fresh log and on one whose report takes long, also on one core.
TEST_F(ReportTest, TwoThreadsReportingAtOnceLoseNothing) {
  const struct {
    const char* what;
    int each;
    std::size_t logBytes;
    bool oneCore;
  } cases[] = {
      {"a fresh log", 25, 0, false},
      {"a log of 15.9 MiB", 3, kNearTreeBound, false},
      {"a log of 15.9 MiB, one core", 3, kNearTreeBound, true},
  };
  const tst::ClockPump_t pump(clock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Prepared_t log = PrepareLog(c.logBytes);
    {
      const OneCore_t core(c.oneCore);
      std::vector<std::thread> threads;
      for (const char* file : {"first.cpp", "second.cpp"}) {
        threads.emplace_back([file, each = c.each] {
          for (int i = 0; i < each; ++i) {
            err::NonFatalError_t(glo::Exception_t(file, static_cast<std::uint16_t>(i), std::wstring(L"at once")));
          }
        });
      }
      for (std::thread& t : threads) t.join();
    }
    EXPECT_EQ(ErrorsAdded(log.start, log.kept), EachOnce({L"FIRST.CPP", L"SECOND.CPP"}, c.each));
  }
}

// Processes reporting again and again at once: the log holds every error
// of each exactly once, in its order, on a fresh log and on one whose
// report takes long, also on one core; eight processes whose one report
// each reads the whole log, all at once, too.
TEST_F(ReportTest, ProcessesReportingAtOnceLoseNothing) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  const struct {
    const char* what;
    int processes;
    int each;
    std::size_t logBytes;
    bool oneCore;
  } cases[] = {
      {"eight on a fresh log", 8, 25, 0, false},
      {"two on a log of 15.9 MiB", 2, 3, kNearTreeBound, false},
      {"two on a log of 15.9 MiB, one core", 2, 3, kNearTreeBound, true},
      // Each reads the whole log first: one report each, as processes at their start.
      {"eight with one report each on a log of 15.9 MiB", 8, 1, kNearTreeBound, false},
      {"eight with one report each on a log of 15.9 MiB, one core", 8, 1, kNearTreeBound, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Prepared_t log = PrepareLog(c.logBytes);
    std::vector<std::wstring> names;
    std::vector<pid_t> probes;
    {
      const OneCore_t core(c.oneCore);
      for (int i = 0; i < c.processes; ++i) {
        const std::string name = "probe" + std::to_string(i) + ".cpp";
        names.push_back(L"PROBE" + std::to_wstring(i) + L".CPP");
        probes.push_back(StartProbe({catalogue, name, std::to_string(c.each)}));
      }
    }
    for (const pid_t pid : probes) EXPECT_EQ(ExitOf(pid), 0);
    EXPECT_EQ(ErrorsAdded(log.start, log.kept), EachOnce(names, c.each));
  }
}

// Reports of processes killed at points of their writes (past a file size
// they may not write beyond) leave no copy of the log once the next report
// is made, and the log as it was.
TEST_F(ReportTest, ReportsKilledWhileWritingLeaveNoCopy) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  const OwnForm_t form = OwnForm();
  const std::string old = form.Log(std::size_t{1} << 20);
  { std::ofstream(LogPath(), std::ios::binary) << old; }
  for (const std::size_t limit :
       {std::size_t{1}, std::size_t{4096}, old.size() / 2, old.size() - 100, old.size() + 100}) {
    SCOPED_TRACE(limit);
    // With the wait a report has: nothing else holds the log.
    const pid_t pid = StartProbe({catalogue, "killed.cpp", "1", "0", "fsize=" + std::to_string(limit)});
    EXPECT_EQ(ExitOf(pid), 128 + SIGXFSZ);
    EXPECT_EQ(tst::ReadFile(LogPath()), old);
  }
  EXPECT_GT(FilesBesideTheLog(), 1u);
  ReportNonFatal(glo::Exception_t("a.cpp", 1, std::wstring(L"next")));
  EXPECT_EQ(FilesBesideTheLog(), 1u);
  EXPECT_EQ(ErrorsAdded(form.start, old.size() - form.end.size()),
            (std::map<std::wstring, std::vector<std::uint16_t>>{{L"A.CPP", {1}}}));
}

}  // namespace
