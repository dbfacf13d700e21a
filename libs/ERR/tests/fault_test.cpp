// A processor fault on a thread with the translator ends in the error log.
#include "ERR_FaultReporter.h"
#include "WIN_StructuredException.h"
#include "GLO_StringConv.h"
#include "WIN_Error.h"
#include "err_fixture.h"

#include <csignal>
#include <cstdlib>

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

}  // namespace
