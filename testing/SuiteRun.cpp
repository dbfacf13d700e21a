// Runs one CTest entry of GoogleTest cases and judges it by its cases, not by
// its exit code alone: a case that ends the process early (exit(0), or a
// child's road that returns into the program) would otherwise pass the entry
// with the cases after it never run. The entry passes only when every case
// the program was given ran and passed; it is shown as skipped (exit code
// 77, every entry's SKIP_RETURN_CODE) when none failed and some skipped,
// with what each skipped case said it lacks; it fails naming the cases that never ran, and a hang ends at the time limit
// naming the case it hung in. No process the command started outlives the
// entry: orphans come to this process (a child subreaper) wherever they went
// (a new session or group included), and whatever is still running when the
// command ends is killed and named, failing the entry.
//
//   zr_suite_run [--cases <n>] [--limit <seconds>] -- <command> [<argument>...]
//
// --cases: the number of cases CTest registered for the entry. --limit: the
// time after which the command and everything it started are killed. The
// command may be a script that starts the test program: the program finds
// the file to report to in ZR_CASE_REPORT (testing/CaseReport.cpp).
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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
  std::map<std::string, std::string> why;  // what a skipped case said
  std::vector<std::string> closers;   // cases that closed the report's descriptor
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
      case 'M': {
        const std::size_t tab = name.find('\t');
        if (tab != std::string::npos) report.why[name.substr(0, tab)] = name.substr(tab + 1);
        break;
      }
      case 'C':
        report.closers.push_back(name);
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

void List(const char* what, const std::vector<std::string>& names, std::size_t of,
          const std::map<std::string, std::string>& why = {}) {
  if (names.empty()) return;
  std::printf("zr_suite_run: %s (%zu of %zu):\n", what, names.size(), of);
  for (const std::string& name : names) {
    const auto it = why.find(name);
    std::printf("  %s%s%s\n", name.c_str(), it == why.end() ? "" : ": ", it == why.end() ? "" : it->second.c_str());
  }
}

// What a file holds, or as much as could be read: a process's file under
// /proc fails to read (ESRCH) once the process is gone.
std::string ReadAll(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

struct Process_t {
  pid_t pid = 0;
  pid_t parent = 0;
  char state = '?';
  unsigned long long ticks = 0;  // processor time spent
};

// Every process of the machine this one can see, with its parent.
std::vector<Process_t> Processes() {
  std::vector<Process_t> all;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return all;
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string stat = ReadAll(std::string("/proc/") + e->d_name + "/stat");
    // "pid (name) state ppid ...": the name may hold anything.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    Process_t p;
    p.pid = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
    p.state = stat[close + 2];
    char* field = nullptr;
    p.parent = static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, &field, 10));
    // utime and stime are the 14th and 15th fields, the 11th and 12th after ppid.
    for (int n = 5; n <= 15 && field != nullptr && *field != '\0'; ++n) {
      const unsigned long long value = std::strtoull(field, &field, 10);
      if (n >= 14) p.ticks += value;
    }
    all.push_back(p);
  }
  ::closedir(proc);
  return all;
}

// Those under `root`, parents before their children.
std::vector<Process_t> Descendants(pid_t root) {
  const std::vector<Process_t> all = Processes();
  std::vector<Process_t> found;
  std::vector<pid_t> parents{root};
  for (std::size_t i = 0; i < parents.size(); ++i) {
    for (const Process_t& p : all) {
      if (p.parent == parents[i]) {
        found.push_back(p);
        parents.push_back(p.pid);
      }
    }
  }
  return found;
}

// A process that is ending already: a zombie, or one a SIGKILL is on its way to.
bool Ending(const Process_t& p) {
  if (p.state == 'Z' || p.state == 'X' || p.state == 'x') return true;
  const std::string status = ReadAll("/proc/" + std::to_string(p.pid) + "/status");
  for (const char* field : {"\nSigPnd:", "\nShdPnd:"}) {
    const std::size_t at = status.find(field);
    if (at == std::string::npos) continue;
    const unsigned long long pending = std::strtoull(status.c_str() + at + std::strlen(field), nullptr, 16);
    if ((pending & (1ULL << (SIGKILL - 1))) != 0) return true;
  }
  return false;
}

std::string CommandLine(pid_t pid) {
  std::string line = ReadAll("/proc/" + std::to_string(pid) + "/cmdline");
  while (!line.empty() && line.back() == '\0') line.pop_back();
  for (char& c : line) {
    if (c == '\0' || c == '\n') c = ' ';
  }
  if (line.empty()) line = "[" + ReadAll("/proc/" + std::to_string(pid) + "/comm") + "]";
  if (line.size() > 200) line = line.substr(0, 200) + "...";
  return line;
}

// Gives what the command left the time it takes to end by itself (a
// program it started just before its end, that is on its way out): for as
// long as one of them ends, runs or spends processor time between two
// looks, and no longer than kGraceSeconds. One that sleeps or waits shows
// no progress and is judged at the second look.
void AwaitEndingByThemselves() {
  constexpr long kLookMs = 50;
  constexpr long kGraceSeconds = 10;
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  std::size_t countBefore = 0;
  unsigned long long ticksBefore = 0;
  for (long look = 0; look <= kGraceSeconds * 1000 / kLookMs; ++look) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::size_t count = 0;
    unsigned long long ticks = 0;
    bool running = false;
    for (const Process_t& p : Descendants(::getpid())) {
      if (Ending(p)) continue;
      ++count;
      ticks += p.ticks;
      running = running || p.state == 'R' || p.state == 'D';
    }
    if (count == 0) return;
    if (look > 0 && !running && count >= countBefore && ticks == ticksBefore) return;
    countBefore = count;
    ticksBefore = ticks;
    const timespec slice{0, kLookMs * 1000000L};
    ::sigtimedwait(&child, nullptr, &slice);
  }
}

// Kills every process left under this one and collects them; says which of
// them were still running (not already ending). A killed parent's children
// come to this process, the subreaper, and are killed in the next round.
std::vector<std::string> EndDescendants() {
  std::vector<std::string> running;
  std::set<pid_t> told;
  for (;;) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    const std::vector<Process_t> left = Descendants(::getpid());
    if (left.empty()) return running;
    for (const Process_t& p : left) {
      if (!Ending(p) && told.insert(p.pid).second) {
        running.push_back(std::to_string(p.pid) + " " + CommandLine(p.pid));
      }
      ::kill(p.pid, SIGKILL);
    }
    // Until one of them is gone; a child that is not ours yet is one whose
    // parent is about to end.
    if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) ::sched_yield();
  }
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

  // Whatever the command leaves behind, however far from it, is this
  // process's to end.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::fprintf(stderr, "zr_suite_run: cannot collect what the command leaves: %s\n", std::strerror(errno));
    return 2;
  }

  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zr-cases-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) {
    std::fprintf(stderr, "zr_suite_run: cannot make %s: %s\n", path.c_str(), std::strerror(errno));
    return 2;
  }
  ::close(fd);
  // The program opens it again should a case close its descriptor, from
  // whatever folder the case left it in.
  if (path[0] != '/') {
    char* absolute = ::realpath(path.c_str(), nullptr);
    if (absolute != nullptr) {
      path = absolute;
      std::free(absolute);
    }
  }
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
  for (bool ended = false; !ended;) {
    // Orphans of the command come here too as they end.
    pid_t done = 0;
    int any = 0;
    while ((done = ::waitpid(-1, &any, WNOHANG)) > 0) {
      if (done == child) {
        status = any;
        ended = true;
      }
    }
    if (ended) break;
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

  // Before the report is read: nothing left can write to it any more.
  AwaitEndingByThemselves();
  const std::vector<std::string> leftRunning = EndDescendants();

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
  if (!leftRunning.empty()) {
    std::printf("zr_suite_run: the entry left processes running, now killed (%zu):\n", leftRunning.size());
    for (const std::string& p : leftRunning) std::printf("  %s\n", p.c_str());
    failed = true;
  }
  // The report went on in a descriptor of its own: told, as the case may
  // have meant to close only its own.
  for (const std::string& name : report.closers) {
    std::printf("zr_suite_run: %s closed the descriptor of the case report\n", name.c_str());
  }
  if (failed) return 1;

  std::vector<std::string> skipped = Ended(report, 'S');
  skipped.insert(skipped.end(), report.disabled.begin(), report.disabled.end());
  if (!skipped.empty()) {
    List("skipped", skipped, static_cast<std::size_t>(told), report.why);
    return kSkipped;
  }
  return 0;
}
