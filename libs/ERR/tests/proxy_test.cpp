// Fatal-error reports from workers: the six values survive the trip through
// the argument stack, and the UI side refuses calls it cannot read.
#include "DIO_Exception.h"
#include "ERR_FatalDialogRef.h"
#include "recording_report.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using errtest::RecordingReport_t;

// Members are built in the order declared, and each link needs the one before: ref wraps report,
// direct wraps local, and remote is handed direct. Moving remote above direct would hand it an
// object not yet constructed.
class Proxy : public testing::Test {
 protected:
  // A call on remote goes through direct to local on the calling thread, which finds ref under the
  // registered id. So report already holds the values when the call returns, and the tests need no
  // waiting.
  Proxy() : ref(report), remote(err::kFatalDialogId, direct) { local.Register(err::kFatalDialogId, ref); }
  RecordingReport_t report;
  err::FatalDialogRef_t ref;
  dio::LocalAccessPoint_t local;
  errtest::Direct_t direct{local};
  dio::RemoteReference_t remote;
};

class Traced_t : public glo::Exception_t {
 public:
  Traced_t() : glo::Exception_t("libs/X/deep.cpp", 77, std::wstring(L"went wrong"), "42") { CaptureStackTrace(); }
};

TEST_F(Proxy, EveryFormReportsItsValuesOnTheUiSide) {
  const Traced_t traced;
  win::StructuredExceptionInfo_t info;
  info.code = win::EXCEPTION_INT_DIVIDE_BY_ZERO;
  info.programAddress = 0x1234;
  const win::StructuredException_t fault(info, nullptr, nullptr);

  // This form is given no site; the file and line expected below are the exception's own, while
  // the other three forms pass theirs.
  err::ProxyFatalDialog_t(remote, traced);
  err::ProxyFatalDialog_t(remote, "site.cpp", 10, fault);
  err::ProxyFatalDialog_t(remote, "site.cpp", 11, std::runtime_error("caf\xE9"));
  err::ProxyFatalDialog_t(remote, "site.cpp", 12, std::wstring(L"Unknown error."));

  // Stops the test here on a wrong count, since the indexing below would run past the vector.
  ASSERT_EQ(report.reports.size(), 4u);
  const errtest::Values_t& a = report.reports[0];
  EXPECT_EQ(a.file, "libs/X/deep.cpp");
  EXPECT_EQ(a.line, 77);
  EXPECT_EQ(a.message, L"went wrong");
  EXPECT_EQ(a.subId, "42");
  EXPECT_FALSE(a.address.IsSet());
  EXPECT_FALSE(a.stack.empty());
  EXPECT_EQ(a.stack, traced.GetStackTrace());

  const errtest::Values_t& b = report.reports[1];
  EXPECT_EQ(b.file, "site.cpp");
  EXPECT_EQ(b.line, 10);
  EXPECT_EQ(b.message, fault.GetMessage());
  // The sub-id is the address in hexadecimal, padded to eight digits: 0x1234 gives "0x00001234".
  EXPECT_EQ(b.subId, "0x00001234");
  ASSERT_TRUE(b.address.IsSet());
  EXPECT_EQ(b.address.Get(), 0x1234u);

  const errtest::Values_t& c = report.reports[2];
  EXPECT_EQ(c.line, 11);
  // The single byte E9 of the narrow text must arrive as the one character U+00E9.
  EXPECT_EQ(c.message, L"caf\u00E9");
  EXPECT_TRUE(c.subId.empty());
  EXPECT_TRUE(c.stack.empty());

  EXPECT_EQ(report.reports[3].message, L"Unknown error.");
}

TEST_F(Proxy, TheUiSideRefusesOtherSelectorsAndLeftOverBytes) {
  dio::Stack_t unknown;
  unknown.Push32(1);
  // The id is pushed last, on top of the selector.
  unknown.PushId(err::kFatalDialogId);
  EXPECT_THROW(local.Call(unknown), dio::Exception_t);

  dio::Stack_t extra;
  extra.Push32(99);  // a stray value below the six
  extra.PushString("f.cpp");
  extra.Push16(1);
  extra.PushWString(L"m");
  extra.PushString("");
  extra.PushOptional({});
  extra.PushVector({});
  extra.Push32(0);
  extra.PushId(err::kFatalDialogId);
  EXPECT_THROW(local.Call(extra), dio::Exception_t);
  // Throwing is not enough: neither refused call may have reached the report first.
  EXPECT_TRUE(report.reports.empty());
}

TEST(ReportException, EachKindOfErrorGivesItsValues) {
  RecordingReport_t report;
  const auto report1 = [&](std::exception_ptr e) { err::ReportException(report, e, "catch.cpp", 5); };
  report1(std::make_exception_ptr(glo::Exception_t("thrower.cpp", 9, std::wstring(L"own"))));
  report1(std::make_exception_ptr(std::logic_error("std")));
  report1(std::make_exception_ptr(17));
  ASSERT_EQ(report.reports.size(), 3u);
  EXPECT_EQ(report.reports[0].file, "thrower.cpp");
  EXPECT_EQ(report.reports[0].line, 9);
  EXPECT_EQ(report.reports[1].file, "catch.cpp");
  EXPECT_EQ(report.reports[1].message, L"std");
  EXPECT_EQ(report.reports[2].message, L"Unknown error.");
  EXPECT_EQ(report.reports[2].line, 5);
}

}  // namespace
