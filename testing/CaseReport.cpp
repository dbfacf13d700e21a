// One line an event, each written whole with one write(2), so that what a
// process wrote before it ended is there to read: "B" as the run begins,
// "L <case>" for each case the filter gives, "D <case>" for each given but
// disabled, then "R <case>" as a case begins and "P", "S" or "F <case>" as
// it passes, is skipped or fails, and "E" once every case had its turn.
// "M <case>\t<message>" says why a case skipped; "C <case>" tells that the
// report's descriptor was found closed or taken over after that case (one
// that closes every descriptor it does not know of).
#include "CaseReport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace tst {
namespace {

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
    Write(lines);
  }
  void OnTestStart(const testing::TestInfo& info) override {
    m_last = Name(info);
    Write("R " + Name(info) + "\n");
  }
  void OnTestEnd(const testing::TestInfo& info) override {
    const testing::TestResult& result = *info.result();
    const char* mark = result.Failed() ? "F " : result.Skipped() ? "S " : "P ";
    std::string lines = mark + Name(info) + "\n";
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
    Write(lines);
  }
  void OnTestProgramEnd(const testing::UnitTest&) override { Write("E\n"); }

  static std::string Name(const testing::TestInfo& info) {
    return std::string(info.test_suite_name()) + "." + info.name();
  }
  // A child forked from this process (a death test's, or one whose road
  // returns into the program) runs no case of this entry: it writes nothing.
  void Write(std::string lines) {
    if (::getpid() != m_pid) return;
    // A case that closed every descriptor it did not know of, and opened
    // its own files in their place, would have its file written to.
    struct stat now{};
    if (::fstat(m_fd, &now) != 0 || now.st_dev != m_file.st_dev || now.st_ino != m_file.st_ino) {
      const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0 || ::fstat(fd, &now) != 0 || now.st_dev != m_file.st_dev || now.st_ino != m_file.st_ino) {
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
  pid_t m_pid;
};

}  // namespace

void ReportCases() {
  const char* path = std::getenv("ZR_CASE_REPORT");
  if (path == nullptr || *path == '\0') return;
  const std::string kept = path;
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  ::unsetenv("ZR_CASE_REPORT");
  if (fd < 0) return;  // the runner finds no case reported and says so
  // Ahead of the printer: once "[ RUN      ]" shows a case, the runner knows
  // it began.
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
  listeners.Append(new CaseReport_t(fd, kept));
  if (printer != nullptr) listeners.Append(printer);
}

}  // namespace tst
