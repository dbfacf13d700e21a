// Runs one CTest entry of GoogleTest cases and judges it by its cases, not by
// its exit code alone: a case that ends the process early (exit(0), or a
// child's road that returns into the program) would otherwise pass the entry
// with the cases after it never run. The entry passes only when every case
// the program was given ran and passed; it is shown as skipped (exit code
// 77, every entry's SKIP_RETURN_CODE) when none failed and some skipped; it
// fails naming the cases that never ran, and a hang ends at the time limit
// naming the case it hung in.
//
//   zr_suite_run [--cases <n>] [--limit <seconds>] -- <command> [<argument>...]
//
// --cases: the number of cases CTest registered for the entry. --limit: the
// time after which the command and everything it started are killed. The
// command may be a script that starts the test program: the program finds
// the file to report to in ZR_CASE_REPORT (testing/CaseReport.cpp).
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kSkipped = 77;

struct Report_t {
  std::vector<std::string> given;     // in the order the program runs them
  std::vector<std::string> disabled;  // given by the filter, not run by the program
  std::vector<std::string> begun;
  std::map<std::string, char> ended;  // 'P'assed, 'S'kipped, 'F'ailed
  bool started = false;               // the program's run began
  bool finished = false;              // every case had its turn
};

Report_t Read(const std::string& path) {
  Report_t report;
  std::set<std::string> given;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "B") {
      report.started = true;
      continue;
    }
    if (line == "E") {
      report.finished = true;
      continue;
    }
    if (line.size() < 3 || line[1] != ' ') continue;
    const std::string name = line.substr(2);
    switch (line[0]) {
      case 'L':
        if (given.insert(name).second) report.given.push_back(name);
        break;
      case 'D':
        report.disabled.push_back(name);
        break;
      case 'R':
        report.begun.push_back(name);
        break;
      case 'P':
      case 'S':
      case 'F':
        report.ended[name] = line[0];
        break;
      default:
        break;
    }
  }
  return report;
}

// The case that had begun and not ended when the process ended.
std::string Running(const Report_t& report) {
  for (auto it = report.begun.rbegin(); it != report.begun.rend(); ++it) {
    if (report.ended.count(*it) == 0) return *it;
  }
  return "";
}

std::vector<std::string> Ended(const Report_t& report, char how) {
  std::vector<std::string> names;
  for (const std::string& name : report.given) {
    const auto it = report.ended.find(name);
    if (it != report.ended.end() && it->second == how) names.push_back(name);
  }
  return names;
}

void List(const char* what, const std::vector<std::string>& names, std::size_t of) {
  if (names.empty()) return;
  std::printf("zr_suite_run: %s (%zu of %zu):\n", what, names.size(), of);
  for (const std::string& name : names) std::printf("  %s\n", name.c_str());
}

int Usage() {
  std::fprintf(stderr, "usage: zr_suite_run [--cases <n>] [--limit <seconds>] -- <command> [<argument>...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long cases = -1;
  unsigned limit = 0;
  int first = 1;
  for (; first < argc; ++first) {
    const std::string arg = argv[first];
    if (arg == "--") {
      ++first;
      break;
    }
    if (first + 1 >= argc) return Usage();
    if (arg == "--cases") {
      cases = std::strtol(argv[++first], nullptr, 10);
    } else if (arg == "--limit") {
      limit = static_cast<unsigned>(std::strtoul(argv[++first], nullptr, 10));
    } else {
      return Usage();
    }
  }
  if (first >= argc) return Usage();

  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zr-cases-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) {
    std::fprintf(stderr, "zr_suite_run: cannot make %s: %s\n", path.c_str(), std::strerror(errno));
    return 2;
  }
  ::close(fd);
  ::setenv("ZR_CASE_REPORT", path.c_str(), 1);

  // The signals are taken one by one below, so that none is lost between a
  // check and the wait; the child gets the mask this process was given.
  sigset_t taken;
  sigset_t given;
  sigemptyset(&taken);
  for (const int s : {SIGCHLD, SIGALRM, SIGTERM, SIGINT, SIGHUP}) sigaddset(&taken, s);
  sigprocmask(SIG_BLOCK, &taken, &given);

  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) {
    std::fprintf(stderr, "zr_suite_run: cannot start %s: %s\n", argv[first], std::strerror(errno));
    ::unlink(path.c_str());
    return 2;
  }
  if (child == 0) {
    // A group of its own, so that the limit ends whatever the test started.
    ::setpgid(0, 0);
    sigprocmask(SIG_SETMASK, &given, nullptr);
    ::execvp(argv[first], argv + first);
    std::fprintf(stderr, "zr_suite_run: cannot start %s: %s\n", argv[first], std::strerror(errno));
    ::_exit(127);
  }
  ::setpgid(child, child);  // whichever of the two runs first
  if (limit > 0) ::alarm(limit);

  int status = 0;
  bool timedOut = false;
  int stoppedBy = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) {
      std::fprintf(stderr, "zr_suite_run: cannot wait for %s: %s\n", argv[first], std::strerror(errno));
      status = -1;
      break;
    }
    siginfo_t info;
    const int signal = ::sigwaitinfo(&taken, &info);
    if (signal == SIGALRM) {
      timedOut = true;
      ::kill(-child, SIGKILL);
    } else if (signal == SIGTERM || signal == SIGINT || signal == SIGHUP) {
      // The child's group is out of the terminal's reach: the stop is passed on.
      stoppedBy = signal;
      ::kill(-child, signal);
    }
  }

  const Report_t report = Read(path);
  ::unlink(path.c_str());
  const std::string running = Running(report);
  const std::string in = running.empty() ? std::string() : " in " + running;
  std::vector<std::string> notRun;
  for (const std::string& name : report.given) {
    if (report.ended.count(name) == 0 && name != running) notRun.push_back(name);
  }

  bool failed = true;
  if (timedOut) {
    std::printf("zr_suite_run: the time limit of %u s ended the entry%s\n", limit, in.c_str());
  } else if (stoppedBy != 0) {
    std::printf("zr_suite_run: stopped by signal %d%s\n", stoppedBy, in.c_str());
  } else if (status == -1) {
    // said above
  } else if (WIFSIGNALED(status)) {
    std::printf("zr_suite_run: the program ended on signal %d%s\n", WTERMSIG(status), in.c_str());
  } else if (WEXITSTATUS(status) != 0) {
    // A failed case has said so itself; an end in the middle of one has not.
    if (!running.empty()) {
      std::printf("zr_suite_run: the program ended with exit code %d%s\n", WEXITSTATUS(status), in.c_str());
    }
  } else if (!report.started) {
    std::printf("zr_suite_run: the program ended (exit code 0) without telling its cases: "
                "it never started, or does not run under a test main of testing/\n");
  } else if (!running.empty() || !notRun.empty() || !report.finished) {
    std::printf("zr_suite_run: the program ended (exit code 0) before every case had its turn%s\n",
                running.empty() ? "" : (" (it ended" + in + ")").c_str());
  } else if (report.given.empty()) {
    std::printf("zr_suite_run: no case matches the entry's filter\n");
  } else if (!Ended(report, 'F').empty()) {
    List("failed", Ended(report, 'F'), report.given.size());
  } else {
    failed = false;
  }
  const long told = static_cast<long>(report.given.size() + report.disabled.size());
  if (report.started && cases >= 0 && told != cases) {
    std::printf("zr_suite_run: the program gives %ld cases for this entry, CTest has %ld registered\n", told, cases);
    failed = true;
  }
  List("did not run", notRun, report.given.size());
  if (failed) return 1;

  std::vector<std::string> skipped = Ended(report, 'S');
  skipped.insert(skipped.end(), report.disabled.begin(), report.disabled.end());
  if (!skipped.empty()) {
    List("skipped", skipped, static_cast<std::size_t>(told));
    return kSkipped;
  }
  return 0;
}
