// One line an event, each written whole with one write(2), so that what a
// process wrote before it ended is there to read: "B" as the run begins,
// "L <case>" for each case the filter gives, "D <case>" for each given but
// disabled, then "R <case>" as a case begins and "P", "S" or "F <case>" as
// it passes, is skipped or fails, and "E" once every case had its turn.
#include "CaseReport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tst {
namespace {

class CaseReport_t : public testing::EmptyTestEventListener {
 public:
  explicit CaseReport_t(int fd) : m_fd(fd), m_pid(::getpid()) {}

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
    Write(lines);
  }
  void OnTestStart(const testing::TestInfo& info) override { Write("R " + Name(info) + "\n"); }
  void OnTestEnd(const testing::TestInfo& info) override {
    const testing::TestResult& result = *info.result();
    const char* mark = result.Failed() ? "F " : result.Skipped() ? "S " : "P ";
    Write(mark + Name(info) + "\n");
  }
  void OnTestProgramEnd(const testing::UnitTest&) override { Write("E\n"); }

  static std::string Name(const testing::TestInfo& info) {
    return std::string(info.test_suite_name()) + "." + info.name();
  }
  // A child forked from this process (a death test's, or one whose road
  // returns into the program) runs no case of this entry: it writes nothing.
  void Write(const std::string& lines) {
    if (::getpid() != m_pid) return;
    const ssize_t written = ::write(m_fd, lines.data(), lines.size());
    static_cast<void>(written);  // nothing to tell it to: the runner finds the case missing
  }

  int m_fd;
  pid_t m_pid;
};

}  // namespace

void ReportCases() {
  const char* path = std::getenv("ZR_CASE_REPORT");
  if (path == nullptr || *path == '\0') return;
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  ::unsetenv("ZR_CASE_REPORT");
  if (fd < 0) return;  // the runner finds no case reported and says so
  // Ahead of the printer: once "[ RUN      ]" shows a case, the runner knows
  // it began.
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
  listeners.Append(new CaseReport_t(fd));
  if (printer != nullptr) listeners.Append(printer);
}

}  // namespace tst
