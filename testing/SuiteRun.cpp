// Runs one CTest entry of GoogleTest cases and judges it by its cases, not by
// its exit code alone: a case that ends the process early (exit(0), or a
// child's road that returns into the program) would otherwise pass the entry
// with the cases after it never run. The entry passes only when every case
// the program was given ran and passed; it is shown as skipped (exit code
// 77, every entry's SKIP_RETURN_CODE) when none failed and some skipped,
// with what each skipped case said it lacks; it fails naming the cases that
// never ran, and a hang ends at the time limit naming the case it hung in.
// A child role (testing/ChildRole.h) must skip in the entry's own process,
// and its parent, where it passed, must have had it run in a process it
// started. No process the command started outlives the entry: orphans come
// to this process (a child subreaper) wherever they went (a new session or
// group included), and whatever is still running when the command ends is
// killed and named, failing the entry.
//
//   zr_suite_run [--cases <n>] [--limit <seconds>] -- <command> [<argument>...]
//
// --cases: the number of cases CTest registered for the entry. --limit: the
// time after which the command and everything it started are killed. The
// command may be a script that starts the test program: the program finds
// the file to report to in ZR_CASE_REPORT (testing/CaseReport.cpp).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  std::vector<std::string> taken;     // "<case>\t<how>": the report's name lost after the case
  // Child roles: each role whose parent was given, with that parent; what
  // the program found wrong in their declarations; and how the cases that
  // processes started by a case ended, by that case.
  std::vector<std::pair<std::string, std::string>> roles;
  std::vector<std::string> wrongRoles;
  std::map<std::string, std::map<std::string, char>> childRan;
  bool started = false;               // the program's run began
  bool finished = false;              // every case had its turn
};

bool IsChildRole(const std::string& name) {
  const std::size_t dot = name.find('.');
  return dot != std::string::npos && name.compare(dot + 1, 9, "ChildRole") == 0;
}

// Read through this process's own descriptor, so that a case that deleted
// or replaced the file under its name takes nothing from it.
Report_t Read(int fd) {
  Report_t report;
  std::set<std::string> given;
  std::string text;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  std::string running;  // the case at work as a line was written
  for (std::size_t from = 0; from < text.size();) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    from = end + 1;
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
        running = name;
        break;
      case 'P':
      case 'S':
      case 'F':
        report.ended[name] = line[0];
        if (name == running) running.clear();
        break;
      case 'M': {
        const std::size_t tab = name.find('\t');
        if (tab != std::string::npos) report.why[name.substr(0, tab)] = name.substr(tab + 1);
        break;
      }
      case 'C':
        report.closers.push_back(name);
        break;
      case 'G':
        report.taken.push_back(name);
        break;
      case 'W': {
        const std::size_t tab = name.find('\t');
        if (tab != std::string::npos) report.roles.emplace_back(name.substr(0, tab), name.substr(tab + 1));
        break;
      }
      case 'O':
        report.wrongRoles.push_back(name);
        break;
      case 'K':
        // "K <how> <case>", 'R' as it begins: a run that began counts
        // unless it skipped, and a skip does not hide another run's end.
        if (name.size() > 2 && name[1] == ' ' && !running.empty()) {
          char& how = report.childRan[running][name.substr(2)];
          const char now = name[0];
          if (now == 'P' || now == 'F' || how == '\0' || (now == 'R' && how == 'S') || (now == 'S' && how == 'R')) {
            how = now;
          }
        }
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

// The process now at that number and its parent, read from /proc; pid 0
// where there is none.
Process_t ProcessAt(pid_t pid) {
  Process_t p;
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return p;
  p.pid = pid;
  p.state = stat[close + 2];
  p.parent = static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
  return p;
}

// Handles (pidfds) on processes known to be this one's: a signal sent
// through one reaches that process or, once it has ended, no one, however
// soon its number is given to another's.
class Handles_t {
 public:
  ~Handles_t() {
    for (const auto& [pid, fd] : m_fds) ::close(fd);
  }

  // A handle on the process at that number, or -1 where it is not known to
  // be ours. The handle is taken first and the process's parent read after:
  // where that parent is this process, or one we hold a handle on that has
  // not ended, whatever the handle was taken on is that process of ours or
  // has ended since.
  int Take(pid_t pid) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return -1;
    const pid_t parent = ProcessAt(pid).parent;
    const auto up = m_fds.find(parent);
    if (parent == ::getpid() || (parent > 0 && up != m_fds.end() && !Ended(up->second))) {
      m_fds[pid] = fd;
      return fd;
    }
    ::close(fd);
    return -1;
  }

  static bool Ended(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
  }

 private:
  std::map<pid_t, int> m_fds;
};

double Seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// How long the processes left may show no progress once killed.
constexpr double kStuckSeconds = 10;

struct Left_t {
  std::vector<std::string> running;  // still running when found, now killed
  std::vector<std::string> stuck;    // that did not end when killed
};

// Kills every process left under this one and collects them; says which of
// them were still running (not already ending). A killed parent's children
// come to this process, the subreaper, and are killed in the next round.
// A killed process may take a while to end (tearing down a large memory);
// the loop ends, naming them, once none of them ended or spent processor
// time for kStuckSeconds (one held in a tracer's stop, or stuck in a
// device's wait).
Left_t EndDescendants() {
  constexpr long kLookMs = 50;
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  Left_t left;
  std::set<pid_t> told;
  std::size_t countBefore = 0;
  unsigned long long ticksBefore = 0;
  double moved = Seconds();
  for (bool first = true;; first = false) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    const std::vector<Process_t> found = Descendants(::getpid());
    if (found.empty()) return left;
    unsigned long long ticks = 0;
    for (const Process_t& p : found) ticks += p.ticks;
    if (first || found.size() < countBefore || ticks != ticksBefore) {
      moved = Seconds();
    } else if (Seconds() - moved >= kStuckSeconds) {
      for (const Process_t& p : found) {
        left.stuck.push_back(std::to_string(p.pid) + " " + CommandLine(p.pid) + " (state " + p.state + ")");
      }
      return left;
    }
    countBefore = found.size();
    ticksBefore = ticks;
    // Held for one look only: a thousand processes left (a fork loop's)
    // would take every descriptor a desktop allows. Those not taken now,
    // for want of one or of a parent known to be ours, are taken once their
    // parent is gone and they are this process's children.
    Handles_t handles;
    for (const Process_t& p : found) {
      const int handle = handles.Take(p.pid);
      if (handle < 0) continue;  // not known to be ours yet: the next look
      if (!Ending(p) && told.insert(p.pid).second) {
        const std::string name = std::to_string(p.pid) + " " + CommandLine(p.pid);
        // What was read is that process's, unless it ended meanwhile.
        if (!Handles_t::Ended(handle)) left.running.push_back(name);
      }
      ::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
    }
    const timespec slice{0, kLookMs * 1000000L};
    ::sigtimedwait(&child, nullptr, &slice);
  }
}

// A child role skips in the entry's own process (a real check named so
// by mistake, or one that forgot its skip, would run nowhere else), and
// its parent, where it passed, had it run in a process it started: a role
// its parent no longer runs, or runs where it skips, checks nothing.
bool JudgeChildRoles(const Report_t& report) {
  bool sound = true;
  for (const std::string& name : report.given) {
    const auto it = report.ended.find(name);
    if (!IsChildRole(name) || it == report.ended.end() || it->second == 'S') continue;
    std::printf("zr_suite_run: %s is a child role, yet it %s as a case of the entry: a child role skips "
                "where its parent did not start it\n",
                name.c_str(), it->second == 'P' ? "passed" : "failed");
    sound = false;
  }
  for (const std::string& words : report.wrongRoles) {
    std::printf("zr_suite_run: %s\n", words.c_str());
    sound = false;
  }
  for (const auto& [role, parent] : report.roles) {
    const auto ended = report.ended.find(parent);
    if (ended == report.ended.end() || ended->second != 'P') continue;
    char how = '\0';
    if (const auto ran = report.childRan.find(parent); ran != report.childRan.end()) {
      if (const auto it = ran->second.find(role); it != ran->second.end()) how = it->second;
    }
    if (how == 'P' || how == 'F' || how == 'R') continue;
    if (how == 'S') {
      std::printf("zr_suite_run: %s passed, but its child role %s skipped in the process it started\n",
                  parent.c_str(), role.c_str());
    } else {
      std::printf("zr_suite_run: %s passed without running its child role %s in a process of its own\n",
                  parent.c_str(), role.c_str());
    }
    sound = false;
  }
  return sound;
}

// Removes the report by its name only while the name is still the
// runner's file: one a case put in its place is not the runner's to delete.
void RemoveOwn(const std::string& path, int fd) {
  struct stat named{};
  struct stat held{};
  if (::stat(path.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
      named.st_ino == held.st_ino) {
    ::unlink(path.c_str());
  }
  ::close(fd);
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
  // Kept open to the end: what the program wrote is read through it even
  // where a case deleted the file or put another in its place.
  const int reportFd = ::mkostemp(path.data(), O_CLOEXEC);
  if (reportFd < 0) {
    std::fprintf(stderr, "zr_suite_run: cannot make %s: %s\n", path.c_str(), std::strerror(errno));
    return 2;
  }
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
    RemoveOwn(path, reportFd);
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
  const Left_t left = EndDescendants();

  const Report_t report = Read(reportFd);
  RemoveOwn(path, reportFd);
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
  if (!left.running.empty()) {
    std::printf("zr_suite_run: the entry left processes running, now killed (%zu):\n", left.running.size());
    for (const std::string& p : left.running) std::printf("  %s\n", p.c_str());
    failed = true;
  }
  if (!left.stuck.empty()) {
    std::printf("zr_suite_run: processes of the entry did not end when killed, none of them ending or working "
                "for %.0f s (%zu):\n", kStuckSeconds, left.stuck.size());
    for (const std::string& p : left.stuck) std::printf("  %s\n", p.c_str());
    failed = true;
  }
  // The report went on in a descriptor of its own: told, as the case may
  // have meant to close only its own.
  for (const std::string& name : report.closers) {
    std::printf("zr_suite_run: %s closed the descriptor of the case report\n", name.c_str());
  }
  // Read all the same, through the runner's own descriptor; a case removes
  // only what it made.
  for (const std::string& line : report.taken) {
    const std::size_t tab = line.find('\t');
    std::printf("zr_suite_run: the case report %s was %s in %s, a file the case did not make\n", path.c_str(),
                line.substr(tab + 1).c_str(), line.substr(0, tab).c_str());
    failed = true;
  }
  failed = !JudgeChildRoles(report) || failed;
  if (failed) return 1;

  std::vector<std::string> skipped;
  for (const std::string& name : Ended(report, 'S')) {
    if (!IsChildRole(name)) skipped.push_back(name);
  }
  skipped.insert(skipped.end(), report.disabled.begin(), report.disabled.end());
  if (!skipped.empty()) {
    List("skipped", skipped, static_cast<std::size_t>(told), report.why);
    return kSkipped;
  }
  return 0;
}
