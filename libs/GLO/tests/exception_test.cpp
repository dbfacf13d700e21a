/*
 * Pins which handlers catch the exception classes, what position, message and sub-id they record,
 * what what() returns and what their construction writes to the error trace. The trace test
 * installs a writer that fills a global list, and removes it before checking the list. The Windows
 * error test checks that code, message and sub-id agree.
 */
#include "GLO_Exception.h"
#include "GLO_WinError.h"
#include "syserr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

// The inner catch answers for Handler; the outer one swallows whatever Handler does not match, so
// the caller gets false instead of an escaping exception. A thrower that throws nothing gives
// false too.
template <typename Handler>
bool CaughtBy(const std::function<void()>& thrower) {
  try {
    try {
      thrower();
    } catch (const Handler&) {
      return true;
    }
  } catch (...) {
  }
  return false;
}

TEST(Exception, CatchHierarchy) {
  struct Row {
    const char* name;
    std::function<void()> thrower;
    // Whether a handler for CommunicationsError_t, Exception_t or std::exception is expected to
    // catch the row.
    bool communications, exception, standard;
  };
  const Row rows[] = {
      {"Timeout", [] { throw glo::Timeout_t(GLO_HERE); }, true, true, true},
      {"Communications", [] { throw glo::CommunicationsError_t(GLO_HERE, L"link"); }, true, true, true},
      {"Assert", [] { throw glo::Assert_t(GLO_HERE); }, false, true, true},
      {"Terminate", [] { throw glo::Terminate_t(GLO_HERE); }, false, true, true},
      {"InvalidInput", [] { throw glo::InvalidInput_t(L"x", GLO_HERE); }, false, true, true},
      {"WindowsError", [] { throw win::Error_t(GLO_HERE, 5); }, false, true, true},
      {"ExitThread", [] { throw glo::ExitThread_t(); }, false, false, false},
      {"std", [] { throw std::runtime_error("x"); }, false, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CaughtBy<glo::CommunicationsError_t>(r.thrower), r.communications);
    EXPECT_EQ(CaughtBy<glo::Exception_t>(r.thrower), r.exception);
    EXPECT_EQ(CaughtBy<std::exception>(r.thrower), r.standard);
  }
  // Index 6 is the ExitThread row, which none of the three handlers above catches; a row inserted
  // before it shifts the index.
  EXPECT_TRUE(CaughtBy<glo::ExitThread_t>(rows[6].thrower));
}

TEST(Exception, RecordsSourceLineMessageAndSubId) {
  // The throw stands two lines below, so a line added in between breaks the comparison with
  // GetLine.
  const std::uint16_t line = __LINE__ + 2;
  try {
    throw glo::Exception_t(GLO_HERE, L"m\u00e9ssage", "sub");
  } catch (const glo::Exception_t& e) {
    EXPECT_STREQ(e.GetSourceFile(), __FILE__);
    EXPECT_EQ(e.GetLine(), line);
    EXPECT_EQ(e.GetMessage(), L"m\u00e9ssage");
    EXPECT_EQ(e.GetSubId(), "sub");
    EXPECT_TRUE(e.GetStackTrace().empty());
  }
  // 65535 is the largest line number that 16 bits hold.
  const glo::Exception_t full("f.cpp", 65535, L"", "");
  EXPECT_EQ(full.GetLine(), 65535);
  const glo::Exception_t narrow("f.cpp", 1, std::string("caf\xE9"), "");
  EXPECT_EQ(narrow.GetMessage(), L"caf\u00e9");
  glo::Exception_t appended("f.cpp", 1, L"a");
  appended.AppendMessage(L"b");
  EXPECT_EQ(appended.GetMessage(), L"ab");
}

TEST(Exception, AssertReturnsTrueOrThrowsWithStack) {
  EXPECT_TRUE(glo::Assert(true, "f.cpp", 12));
  try {
    glo::Assert(false, "f.cpp", 12);
    FAIL() << "no throw";
  } catch (const glo::Assert_t& e) {
    EXPECT_STREQ(e.GetSourceFile(), "f.cpp");
    EXPECT_EQ(e.GetLine(), 12);
    EXPECT_TRUE(e.GetMessage().empty());
    EXPECT_TRUE(e.GetSubId().empty());
    // An assertion carries a stack, unlike the plain exception in the test above, whose trace is
    // empty.
    EXPECT_FALSE(e.GetStackTrace().empty());
    EXPECT_LE(e.GetStackTrace().size(), 50u);
  }
}

TEST(Exception, WhatIsCodePage1252PerThread) {
  const glo::Exception_t a("f", 1, L"caf\u00e9 \u3042");
  const glo::Exception_t b("f", 1, L"second");
  EXPECT_STREQ(a.what(), "caf\xE9 ?");
  EXPECT_EQ(a.GetMessage(), L"caf\u00e9 \u3042");
  // The pointer is kept while b.what() runs on another thread; with one buffer for all threads it
  // would read "second" afterwards.
  const char* first = a.what();
  std::thread([&] { b.what(); }).join();  // another thread's call leaves ours alone
  EXPECT_STREQ(first, "caf\xE9 ?");
  EXPECT_STREQ(b.what(), "second");
}

struct TraceLine {
  std::string file;
  std::uint16_t line;
  std::string message;
};
std::vector<TraceLine> g_trace;
// Copies the message into a string, because a string_view does not own its characters.
void RecordTrace(const char* file, std::uint16_t line, std::string_view message) {
  g_trace.push_back({file, line, std::string(message)});
}

TEST(Exception, ConstructionWritesTraceLine) {
  g_trace.clear();
  glo::SetErrorTraceWriter(RecordTrace);
  { glo::Exception_t e("a.cpp", 7, L"\u00e9"); }
  { glo::Exception_t e("b.cpp", 8, std::string("\xE9"), ""); }
  { glo::ExitThread_t e; }
  glo::SetErrorTraceWriter(nullptr);
  { glo::Exception_t e("c.cpp", 9, L"off"); }
  // Two of the four objects leave a line: ExitThread_t writes none, and c.cpp is constructed after
  // the writer was removed.
  ASSERT_EQ(g_trace.size(), 2u);
  EXPECT_EQ(g_trace[0].file, "a.cpp");
  EXPECT_EQ(g_trace[0].line, 7);
  EXPECT_EQ(g_trace[0].message, "\xC3\xA9");  // wide messages in UTF-8
  EXPECT_EQ(g_trace[1].message, "\xE9");      // narrow ones as passed

  // A hold mutes the exceptions of its own thread only, not a line traced on purpose.
  g_trace.clear();
  glo::SetErrorTraceWriter(RecordTrace);
  {
    const glo::ErrorTraceHold_t hold;
    { glo::Exception_t e("held.cpp", 1, L"wide"); }
    { glo::Exception_t e("held.cpp", 2, std::string("narrow"), ""); }
    // Joined inside the block, so that this thread's hold is still active while the other thread
    // constructs, and its line is in the list before summary.cpp follows.
    std::thread([] { glo::Exception_t e("other.cpp", 3, L"other thread"); }).join();
    glo::TraceError("summary.cpp", 4, "one line for them all");
  }
  { glo::Exception_t e("after.cpp", 5, L"after"); }
  // Removed again so that exceptions of later tests do not reach g_trace.
  glo::SetErrorTraceWriter(nullptr);
  std::vector<std::string> files;
  for (const TraceLine& t : g_trace) files.push_back(t.file);
  EXPECT_EQ(files, (std::vector<std::string>{"other.cpp", "summary.cpp", "after.cpp"}));
}

TEST(WindowsError, MessageAndSubIdFromCode) {
  // The constructor without a code picks up this value.
  syserr::SetLastError(2);
  const win::Error_t fromLast(GLO_HERE);
  EXPECT_EQ(fromLast.GetCode(), 2u);
  EXPECT_EQ(fromLast.GetMessage(), L"Windows Error Code: 2\nThe system cannot find the file specified.\r\n");
  EXPECT_EQ(fromLast.GetSubId(), "2");
  EXPECT_EQ(fromLast.SystemMessage(), L"The system cannot find the file specified.\r\n");
  const win::Error_t given(GLO_HERE, 112);
  EXPECT_EQ(given.GetMessage(), L"Windows Error Code: 112\nThere is not enough space on the disk.\r\n");
  // 268435455 is 0x0FFFFFFF; no system text exists for it, so the message ends after the first
  // line.
  EXPECT_EQ(win::GetErrorText(0x0FFFFFFF), L"Windows Error Code: 268435455\n");
}

}  // namespace
