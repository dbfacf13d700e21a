// A processor fault on a thread with the translator ends in the error log,
// also while a log object is open, on the faulting thread or another.
#include "ERR_FaultReporter.h"
#include "ERR_LogFileTesting.h"
#include "WIN_StructuredException.h"
#include "GLO_StringConv.h"
#include "WIN_Error.h"
#include "err_fixture.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

__attribute__((no_sanitize("undefined"), noinline)) int Divide(int a, int b) {
  volatile int x = a, y = b;
  return x / y;
}

TEST(FaultDeathTest, AFaultIsLoggedBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from its start, with folders of its own;
  // it is to write this process's log, whose folder it inherits here.
  setenv("ERR_TEST_LOG_FOLDER", std::getenv("XDG_RUNTIME_DIR"), 0);
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(std::getenv("ERR_TEST_LOG_FOLDER")) / "Daviza Error Reporting" /
                              "ErrorReport.xml",
                          ec);
  EXPECT_EXIT(
      {
        setenv("XDG_RUNTIME_DIR", std::getenv("ERR_TEST_LOG_FOLDER"), 1);
        win::InstallStructuredExceptionTranslator();
        if (!err::InstallFaultReporter()) std::exit(3);
        Divide(1, 0);
      },
      testing::KilledBySignal(SIGFPE), "Integer divide by zero");

  const std::filesystem::path log(err::GetLogFilePath());

  const xml::WildcardPtr_t root = errtest::ReadLog(tst::ReadFile(log));
  ASSERT_TRUE(root.Is<ae1::ErrorReport_t>());
  const ae1::ErrorReport_t& report = root.As<ae1::ErrorReport_t>();
  ASSERT_EQ(report.Error.size(), 1u);
  const ae1::Exception_t& e = report.Error[0].Exception;
  EXPECT_EQ(e.SourceCodeLocation.SourceFileName.Get(), L"ERR_FAULTREPORTER.CPP");
  ASSERT_TRUE(e.ProgramAddress.IsSet());
  char sub[16];
  std::snprintf(sub, sizeof sub, "0x%08X", e.ProgramAddress->Get());
  EXPECT_EQ(e.SubId->Get(), std::wstring(sub, sub + 10));
  ASSERT_TRUE(e.Extra.IsSet());
  EXPECT_EQ(e.Extra->Text[0].rfind(L"Integer divide by zero at program address 0x", 0), 0u);
  EXPECT_TRUE(e.StackTrace.IsSet());
  const int lint = errtest::Xmllint(log);
  if (lint >= 0) {
      EXPECT_EQ(lint, 0);
    }
}

// The faulting thread holds the log: it never lets go of it, and the fault
// is written all the same, without waiting for it.
void FaultHoldingTheLog() {
  const err::LogFile_t log;
  Divide(1, 0);
}

// The log the faulting thread holds was written to, and so is held through
// the file it put in the log's place.
void FaultHoldingAWrittenLog() {
  err::LogFile_t log;
  log.Append(err::ClientError_t("libs/QUV/QUV_Holder.cpp", 7, L"Held", "", {}, {}));
  Divide(1, 0);
}

// Another thread holds the log: the fault waits its turn, and that
// thread's error, written while the fault waits, is kept before it.
void FaultWhileAnotherThreadHoldsTheLog() {
  static std::mutex mutex;
  static std::condition_variable changed;
  static bool held = false;
  static bool waiting = false;
  err::SetLogWaitForTests(std::chrono::minutes(1), [] {
    const std::lock_guard<std::mutex> lock(mutex);
    waiting = true;
    changed.notify_all();
  });
  std::thread([] {
    err::LogFile_t log;
    std::unique_lock<std::mutex> lock(mutex);
    held = true;
    changed.notify_all();
    changed.wait(lock, [] { return waiting; });
    log.Append(err::ClientError_t("libs/QUV/QUV_Holder.cpp", 7, L"Held", "", {}, {}));
  }).detach();
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [] { return held; });
  }
  Divide(1, 0);
}

// Another report holds the first ticket and keeps moving the progress
// word, as one judging a large log on a loaded machine does: the fault's
// report goes ahead of it, its process ending soon.
void FaultBehindAReportInProgress() {
  static std::atomic<bool> drawn{false};
  std::thread([] {
    const std::filesystem::path turns =
        std::filesystem::path(err::GetLogFilePath()).parent_path() / ".ErrorReport.xml.turns";
    const int fd = ::open(turns.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const auto lock = [fd](short type, off_t start, off_t length) {
      struct flock range {};
      range.l_type = type;
      range.l_whence = SEEK_SET;
      range.l_start = start;
      range.l_len = length;
      return ::fcntl(fd, F_OFD_SETLKW, &range) == 0;
    };
    std::uint64_t next = 0;
    if (!lock(F_WRLCK, 0, 8)) std::_Exit(5);
    if (::pread(fd, &next, sizeof next, 0) != static_cast<ssize_t>(sizeof next)) next = 0;
    const std::uint64_t after = next + 1;
    if (!lock(F_WRLCK, static_cast<off_t>(16 + next), 1) || ::pwrite(fd, &after, sizeof after, 0) != sizeof after ||
        !lock(F_UNLCK, 0, 8)) {
      std::_Exit(5);
    }
    drawn = true;
    for (std::uint64_t step = 1;; ++step) {
      if (::pwrite(fd, &step, sizeof step, 8) != sizeof step) std::_Exit(5);
      ::sched_yield();
    }
  }).detach();
  while (!drawn) ::sched_yield();
  Divide(1, 0);
}

struct Holder_t {
  const char* name;
  void (*fault)();
  std::vector<std::wstring> before;  // the errors in the log before the fault's
};

void PrintTo(const Holder_t& holder, std::ostream* out) { *out << holder.name; }

class FaultWithTheLogHeldDeathTest : public testing::TestWithParam<Holder_t> {};

TEST_P(FaultWithTheLogHeldDeathTest, IsLoggedAfterTheErrorsBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("ERR_TEST_LOG_FOLDER", std::getenv("XDG_RUNTIME_DIR"), 0);
  const std::filesystem::path folder =
      std::filesystem::path(std::getenv("ERR_TEST_LOG_FOLDER")) / "Daviza Error Reporting";
  std::error_code ec;
  std::filesystem::remove(folder / "ErrorReport.xml", ec);
  EXPECT_EXIT(
      {
        setenv("XDG_RUNTIME_DIR", std::getenv("ERR_TEST_LOG_FOLDER"), 1);
        win::InstallStructuredExceptionTranslator();
        if (!err::InstallFaultReporter()) std::exit(3);
        // Longer than the faulting thread waits for its report: a report that
        // waits for a log nobody gives back never ends in the log.
        if (GetParam().fault != &FaultWhileAnotherThreadHoldsTheLog) {
          err::SetLogWaitForTests(std::chrono::minutes(1), {});
        }
        GetParam().fault();
        std::_Exit(4);  // no fault
      },
      testing::KilledBySignal(SIGFPE), "Integer divide by zero");

  const std::filesystem::path log(err::GetLogFilePath());
  ASSERT_TRUE(std::filesystem::exists(log));
  const xml::WildcardPtr_t root = errtest::ReadLog(tst::ReadFile(log));
  ASSERT_TRUE(root.Is<ae1::ErrorReport_t>());
  std::vector<std::wstring> expected = GetParam().before;
  expected.push_back(L"ERR_FAULTREPORTER.CPP");
  EXPECT_EQ(errtest::FileNames(root.As<ae1::ErrorReport_t>()), expected);
  // No copy of the log is left beside it.
  EXPECT_EQ(errtest::FilesBesideTheLog(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, FaultWithTheLogHeldDeathTest,
    testing::Values(Holder_t{"FaultingThreadHoldsIt", &FaultHoldingTheLog, {}},
                    Holder_t{"FaultingThreadWroteToIt", &FaultHoldingAWrittenLog, {L"QUV_HOLDER.CPP"}},
                    Holder_t{"AnotherThreadHoldsIt", &FaultWhileAnotherThreadHoldsTheLog, {L"QUV_HOLDER.CPP"}},
                    Holder_t{"AnotherReportHoldsTheFirstTicket", &FaultBehindAReportInProgress, {}}),
    [](const testing::TestParamInfo<Holder_t>& info) { return std::string(info.param.name); });

// A fault whose report cannot reach the log before its process ends (the
// log held by another for good) is kept beside the log, and goes in with
// the next report of any process, before that one's error.
TEST(FaultDeathTest, AFaultKeptFromTheLogGoesInWithTheNextReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("ERR_TEST_LOG_FOLDER", std::getenv("XDG_RUNTIME_DIR"), 0);
  const std::filesystem::path folder =
      std::filesystem::path(std::getenv("ERR_TEST_LOG_FOLDER")) / "Daviza Error Reporting";
  std::error_code ec;
  std::filesystem::remove(folder / "ErrorReport.xml", ec);
  EXPECT_EXIT(
      {
        setenv("XDG_RUNTIME_DIR", std::getenv("ERR_TEST_LOG_FOLDER"), 1);
        win::InstallStructuredExceptionTranslator();
        if (!err::InstallFaultReporter()) std::exit(3);
        err::SetLogWaitForTests(std::chrono::milliseconds(50), {});
        const int held = ::open(std::filesystem::path(err::GetLogFilePath()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (held < 0 || ::flock(held, LOCK_EX) != 0) std::exit(3);
        Divide(1, 0);
        std::_Exit(4);  // no fault
      },
      testing::KilledBySignal(SIGFPE), "Integer divide by zero");

  const std::filesystem::path log(err::GetLogFilePath());
  EXPECT_EQ(std::filesystem::file_size(log), 0u);
  EXPECT_EQ(errtest::FilesBesideTheLog(), 2u);
  const errtest::TestEnvironment_t env;
  {
    err::LogFile_t next;
    next.Append(err::ClientError_t("a.cpp", 1, L"next", "", {}, {}));
  }
  const xml::WildcardPtr_t root = errtest::ReadLog(tst::ReadFile(log));
  ASSERT_TRUE(root.Is<ae1::ErrorReport_t>());
  EXPECT_EQ(errtest::FileNames(root.As<ae1::ErrorReport_t>()),
            (std::vector<std::wstring>{L"ERR_FAULTREPORTER.CPP", L"A.CPP"}));
  EXPECT_EQ(errtest::FilesBesideTheLog(), 1u);
}

}  // namespace
