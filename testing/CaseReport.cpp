// One line an event, each written whole with one write(2), so that what a
// process wrote before it ended is there to read: "B" as the run begins,
// "L <case>" for each case the filter gives, "D <case>" for each given but
// disabled, then "R <case>" as a case begins and "P", "S" or "F <case>" as
// it passes, is skipped or fails, and "E" once every case had its turn.
// "M <case>\t<message>" says why a case skipped; "C <case>" tells that the
// report's descriptor was found closed or taken over after that case (one
// that closes every descriptor it does not know of); "G <case>\t<how>" that
// the report's name no longer named it after that case ("deleted" or
// "replaced"). Child roles (testing/ChildRole.h): "W <role>\t<parent>" for
// each role whose parent was given, "O <words>" for a role declared wrongly
// or not at all. A process of the test program that a case starts (a
// child) writes only "K R <case>" as a case begins and "K P|S|F <case>" as
// it ends.
#include "CaseReport.h"

#include "ChildRole.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tst {
namespace {

// Where a child writes: "<device>:<inode>:<path>", so that it writes only
// into the file the program reports to, never one put in its place.
constexpr char kChildVariable[] = "ZR_CHILD_CASE_REPORT";

struct Declared_t {
  std::string role;
  std::string parent;
};

std::vector<Declared_t>& Declared() {
  static std::vector<Declared_t> declared;
  return declared;
}

std::string Name(const testing::TestInfo& info) { return std::string(info.test_suite_name()) + "." + info.name(); }

bool IsChildRole(const std::string& name) {
  const std::size_t dot = name.find('.');
  return dot != std::string::npos && name.compare(dot + 1, 9, "ChildRole") == 0;
}

const char* Mark(const testing::TestResult& result) {
  return result.Failed() ? "F " : result.Skipped() ? "S " : "P ";
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// What the declarations say of this run's cases: the roles whose parent
// was given, and what is wrong with those of a role or parent given.
std::string ChildRoleLines(const testing::UnitTest& unit) {
  std::set<std::string> all;
  std::set<std::string> given;
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo& info = *suite.GetTestInfo(t);
      all.insert(Name(info));
      if (info.should_run()) given.insert(Name(info));
    }
  }
  std::map<std::string, std::string> parentOf;
  for (const Declared_t& d : Declared()) parentOf.emplace(d.role, d.parent);
  std::string lines;
  for (const std::string& role : given) {
    if (!IsChildRole(role)) continue;
    const auto it = parentOf.find(role);
    if (it == parentOf.end()) {
      lines += "O " + role + " is named a child role, but no case is declared to run it (ZR_CHILD_ROLE)\n";
    } else if (all.count(it->second) == 0 || IsChildRole(it->second)) {
      lines += "O " + role + " is declared a child role of " + it->second + ", which is no case of this program\n";
    }
  }
  for (const Declared_t& d : Declared()) {
    if (given.count(d.parent) == 0) continue;
    if (all.count(d.role) == 0) {
      lines += "O " + d.parent + " is declared to run the child role " + d.role + ", which is no case of this program\n";
    } else if (!IsChildRole(d.role)) {
      lines += "O " + d.role + " is declared a child role of " + d.parent + ", but its name does not begin with ChildRole\n";
    } else {
      lines += "W " + d.role + "\t" + d.parent + "\n";
    }
  }
  return lines;
}

// The listener of the program the entry runs.
class CaseReport_t : public testing::EmptyTestEventListener {
 public:
  CaseReport_t(int fd, std::string path) : m_fd(fd), m_path(std::move(path)), m_pid(::getpid()) {
    ::fstat(m_fd, &m_file);
  }

 private:
  void OnTestIterationStart(const testing::UnitTest& unit, int) override {
    std::string lines = "B\n";
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
      const testing::TestSuite& suite = *unit.GetTestSuite(s);
      for (int t = 0; t < suite.total_test_count(); ++t) {
        const testing::TestInfo& info = *suite.GetTestInfo(t);
        if (info.should_run()) {
          lines += "L " + Name(info) + "\n";
        } else if (info.is_reportable()) {
          lines += "D " + Name(info) + "\n";
        }
      }
    }
    Write(lines + ChildRoleLines(unit));
  }
  void OnTestStart(const testing::TestInfo& info) override {
    m_last = Name(info);
    Write("R " + Name(info) + "\n");
  }
  void OnTestEnd(const testing::TestInfo& info) override {
    const testing::TestResult& result = *info.result();
    std::string lines = Mark(result) + Name(info) + "\n";
    if (!result.Failed() && result.Skipped()) {
      std::string why;
      for (int i = 0; i < result.total_part_count(); ++i) {
        const testing::TestPartResult& part = result.GetTestPartResult(i);
        if (!part.skipped()) continue;
        if (!why.empty()) why += "; ";
        why += part.message();
      }
      for (char& c : why) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
      }
      if (!why.empty()) lines += "M " + Name(info) + "\t" + why + "\n";
    }
    // The runner reads the report through a descriptor of its own, so a
    // case that deleted or replaced it loses nothing; told once, as the
    // case did what it should not.
    if (!m_pathTold) {
      struct stat now{};
      const char* how = ::stat(m_path.c_str(), &now) != 0 ? "deleted" : !SameFile(now, m_file) ? "replaced" : nullptr;
      if (how != nullptr) {
        lines += "G " + Name(info) + "\t" + how + "\n";
        m_pathTold = true;
      }
    }
    Write(lines);
  }
  void OnTestProgramEnd(const testing::UnitTest&) override { Write("E\n"); }

  // A child forked from this process (a death test's, or one whose road
  // returns into the program) runs no case of this entry: it writes nothing.
  void Write(std::string lines) {
    if (::getpid() != m_pid) return;
    // A case that closed every descriptor it did not know of, and opened
    // its own files in their place, would have its file written to.
    struct stat now{};
    if (::fstat(m_fd, &now) != 0 || !SameFile(now, m_file)) {
      const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0 || ::fstat(fd, &now) != 0 || !SameFile(now, m_file)) {
        if (fd >= 0) ::close(fd);
        return;  // the runner finds the cases missing
      }
      m_fd = fd;  // the old number is the case's now, if anything
      lines = "C " + (m_last.empty() ? std::string("the program") : m_last) + "\n" + lines;
    }
    const ssize_t written = ::write(m_fd, lines.data(), lines.size());
    static_cast<void>(written);  // nothing to tell it to: the runner finds the case missing
  }

  int m_fd;
  std::string m_path;
  struct stat m_file{};
  std::string m_last;  // the case that began last
  bool m_pathTold = false;
  pid_t m_pid;
};

// The listener of a child: which cases it ran and how they ended, for the
// runner to see which roles a parent had run (begun is run, for a parent
// may end its child on purpose). It holds no descriptor between its lines,
// so that nothing the case counts or closes is its.
class ChildReport_t : public testing::EmptyTestEventListener {
 public:
  ChildReport_t(dev_t device, ino_t inode, std::string path)
      : m_device(device), m_inode(inode), m_path(std::move(path)), m_pid(::getpid()) {}

 private:
  void OnTestStart(const testing::TestInfo& info) override { Write("K R " + Name(info) + "\n"); }
  void OnTestEnd(const testing::TestInfo& info) override {
    Write(std::string("K ") + Mark(*info.result()) + Name(info) + "\n");
  }

  void Write(const std::string& line) {
    if (::getpid() != m_pid) return;
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode) {
      const ssize_t written = ::write(fd, line.data(), line.size());
      static_cast<void>(written);  // the parent's entry finds the role not run
    }
    ::close(fd);
  }

  dev_t m_device;
  ino_t m_inode;
  std::string m_path;
  pid_t m_pid;
};

void AddChildReport() {
  const char* value = std::getenv(kChildVariable);
  if (value == nullptr) return;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  int at = 0;
  if (std::sscanf(value, "%llu:%llu:%n", &device, &inode, &at) != 2 || at == 0 || value[at] != '/') return;
  testing::UnitTest::GetInstance()->listeners().Append(
      new ChildReport_t(static_cast<dev_t>(device), static_cast<ino_t>(inode), value + at));
}

}  // namespace

ChildRoleOf_t::ChildRoleOf_t(const char* role, const char* parent) { Declared().push_back({role, parent}); }

void ReportCases() {
  const char* path = std::getenv("ZR_CASE_REPORT");
  if (path == nullptr || *path == '\0') {
    AddChildReport();
    return;
  }
  const std::string kept = path;
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  ::unsetenv("ZR_CASE_REPORT");
  if (fd < 0) return;  // the runner finds no case reported and says so
  struct stat st{};
  if (::fstat(fd, &st) == 0) {
    ::setenv(kChildVariable,
             (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + kept).c_str(), 1);
  }
  // Ahead of the printer: once "[ RUN      ]" shows a case, the runner knows
  // it began.
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
  listeners.Append(new CaseReport_t(fd, kept));
  if (printer != nullptr) listeners.Append(printer);
}

}  // namespace tst
