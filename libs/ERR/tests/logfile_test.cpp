// The error log: a thrown error appended to each kind of log a user may
// have, what the file must be before it is touched, one holder at a time
// and the wait for it, a failed write that leaves the old log whole, and one
// log that keeps every error, whatever its size and its texts.
#include "ERR_FatalDialog.h"
#include "ERR_LogFile.h"
#include "FileSizeLimit.h"
#include "GLO_StringConv.h"
#include "HeapPeak.h"
#include "WIN_Error.h"
#include "XML_Bounds.h"
#include "err_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using errtest::ReportTest;

std::string Fixture(const std::string& name) { return tst::ReadFile(fs::path(ERR_FIXTURES) / name); }

std::vector<std::wstring> FileNames(const ae1::ErrorReport_t& report) {
  std::vector<std::wstring> names;
  for (const ae1::Error_t& e : report.Error) names.push_back(e.Exception.SourceCodeLocation.SourceFileName.Get());
  return names;
}

// The files in the log's folder.
std::size_t FilesBesideTheLog() {
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fs::path(err::GetLogFilePath()).parent_path())) {
    ++files;
  }
  return files;
}

void ThrowAndReport() {
  try {
    throw glo::Exception_t("libs/XYZ/XYZ_Thrower.cpp", 42, std::wstring(L"Something went wrong"), "9");
  } catch (const glo::Exception_t& e) {
    err::FatalDialog_t report(e);
  }
}

TEST_F(ReportTest, AThrownErrorIsAppendedToEveryKindOfLog) {
  const std::vector<std::wstring> old{L"POI_CSVREADER.CPP", L"GDX_DEVICE.CPP", L"ERR_LOGFILE.CPP"};
  const struct {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    std::vector<std::wstring> before;
  } cases[] = {
      {"no log", [](const fs::path&) {}, {}},
      {"three errors", [](const fs::path& p) { std::ofstream(p) << Fixture("three_errors.xml"); },
       old},
      {"zero bytes", [](const fs::path& p) { std::ofstream{p}; }, {}},
      {"another root", [](const fs::path& p) { std::ofstream(p) << Fixture("error_response.xml"); }, {}},
      {"truncated", [](const fs::path& p) { std::ofstream(p) << Fixture("truncated.xml"); }, {}},
      // What no log of ours holds: a foreign document, not one the log stops at.
      {"a document type declaration",
       [](const fs::path& p) {
         std::string declared = Fixture("three_errors.xml");
         declared.insert(declared.find("<ErrorReport"), "<!DOCTYPE ErrorReport []>\n");
         std::ofstream(p) << declared;
       },
       {}},
      {"nested deeper than any log",
       [](const fs::path& p) {
         std::string deep;
         for (int i = 0; i < 1100; ++i) deep += "<a>";
         for (int i = 0; i < 1100; ++i) deep += "</a>";
         std::ofstream(p) << deep;
       },
       {}},
      {"read-only",
       [](const fs::path& p) {
         std::ofstream(p) << Fixture("three_errors.xml");
         fs::permissions(p, fs::perms::owner_read | fs::perms::group_read);
       },
       old},
      {"write-only",
       [](const fs::path& p) {
         std::ofstream(p) << Fixture("three_errors.xml");
         fs::permissions(p, fs::perms::owner_write);
       },
       old},
      {"mode 000",
       [](const fs::path& p) {
         std::ofstream(p) << Fixture("three_errors.xml");
         fs::permissions(p, fs::perms::none);
       },
       old},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(LogPath(), ec);
    c.prepare(LogPath());
    frame.shown.clear();
    frame.Arm();
    ThrowAndReport();
    frame.Disarm();

    const std::string bytes = tst::ReadFile(LogPath());
    const xml::WildcardPtr_t root = errtest::ReadLog(bytes);
    ASSERT_TRUE(root.Is<ae1::ErrorReport_t>()) << c.what;
    const ae1::ErrorReport_t& report = root.As<ae1::ErrorReport_t>();
    std::vector<std::wstring> expected = c.before;
    expected.push_back(L"XYZ_THROWER.CPP");
    EXPECT_EQ(FileNames(report), expected) << c.what;
    const ae1::Error_t& added = report.Error.back();
    EXPECT_EQ(added.Exception.SourceCodeLocation.SourceFileLine.Get(), 42) << c.what;
    EXPECT_EQ(added.Exception.Extra->Text, std::vector<std::wstring>{L"Something went wrong"}) << c.what;
    EXPECT_EQ(added.Exception.SubId->Get(), L"9") << c.what;
    EXPECT_FALSE(added.Exception.ProgramAddress.IsSet()) << c.what;
    // Private, whatever the file it replaced allowed.
    EXPECT_EQ(fs::status(LogPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << c.what;
    const int lint = errtest::Xmllint(LogPath());
    if (lint >= 0) {
      EXPECT_EQ(lint, 0) << c.what;
    }

    // No error-reporting program here: the program's own dialog showed the entry.
    ASSERT_EQ(frame.shown.size(), 1u) << c.what;
    EXPECT_NE(frame.shown[0].details.find(L"\r\nXYZ_THROWER.CPP-42-2.1.3.7\r\n"), std::wstring::npos) << c.what;
  }
}

TEST_F(ReportTest, EntriesTheProgramNeverWritesAreKept) {
  {
    std::ofstream(LogPath()) << Fixture("three_errors.xml");
  }
  {
    err::LogFile_t log;
    log.Append(err::ClientError_t("a.cpp", 1, L"", "", {}, {}));
  }
  const xml::WildcardPtr_t root = errtest::ReadLog(tst::ReadFile(LogPath()));
  const ae1::ErrorReport_t& report = root.As<ae1::ErrorReport_t>();
  ASSERT_EQ(report.Error.size(), 4u);
  const ae1::Error_t& second = report.Error[1];
  EXPECT_EQ(second.UserEmail->Get(), L"user@example.com");
  ASSERT_FALSE(second.Exception.Extra->Text.empty());  // the writer may indent around the element
  EXPECT_EQ(second.Exception.Extra->Text[0].rfind(L"Lost link", 0), 0u);
  EXPECT_EQ(second.Exception.Extra->Elements.size(), 1u);
  EXPECT_NE(tst::ReadFile(LogPath()).find("kept as written</"), std::string::npos);
  EXPECT_EQ(report.Error[2].UserDescription->Get(), L"Nonfatal error log");
}

TEST_F(ReportTest, AnEmptyLogLeftUntouchedIsDeleted) {
  { std::ofstream{LogPath()}; }
  {
    err::LogFile_t log;
    EXPECT_FALSE(log.HasDocument());
    EXPECT_EQ(log.GetText(), "");
  }
  EXPECT_FALSE(fs::exists(LogPath()));
}

// A log the program must not touch is left as it is: a link (to another
// file). The report still tells the user, from its own values, and its
// error waits for the next log object that has a log.
TEST_F(ReportTest, ALogThatMustNotBeTouchedIsLeftAsItIs) {
  const tst::TempDir_t elsewhere;
  const fs::path target = elsewhere.Write("precious.txt", "not a log");
  const struct {
    const char* what;
    std::function<void()> prepare;
    std::function<void()> untouched;
  } cases[] = {
      {"a link", [&] { fs::create_symlink(target, LogPath()); },
       [&] {
         EXPECT_EQ(tst::ReadFile(target), "not a log");
         EXPECT_TRUE(fs::is_symlink(LogPath()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(LogPath());
    c.prepare();
    EXPECT_THROW(err::LogFile_t(), win::FileError_t);
    frame.shown.clear();
    frame.Arm();
    ThrowAndReport();
    frame.Disarm();
    ASSERT_EQ(frame.shown.size(), 1u);
    EXPECT_NE(frame.shown[0].details.find(L"\r\nBuild Type: Internal"), std::wstring::npos);
    c.untouched();
    EXPECT_EQ(FilesBesideTheLog(), 1u);
  }
  fs::remove(LogPath());
  err::LogFile_t log;
  log.Append(err::ClientError_t("a.cpp", 1, L"", "", {}, {}));
  EXPECT_EQ(FileNames(*log.GetDocument()), (std::vector<std::wstring>{L"XYZ_THROWER.CPP", L"A.CPP"}));
}

// The wait for a log another holds, shortened or watched, for one test.
class LogWait_t {
 public:
  LogWait_t(std::chrono::milliseconds most, std::function<void()> onWait) {
    err::SetLogWaitForTests(most, std::move(onWait));
  }
  ~LogWait_t() { err::SetLogWaitForTests(std::chrono::milliseconds(0), {}); }
  LogWait_t(const LogWait_t&) = delete;
  LogWait_t& operator=(const LogWait_t&) = delete;
};

TEST_F(ReportTest, OnlyOneLogObjectAtATime) {
  {
    err::LogFile_t first;
    const LogWait_t wait(std::chrono::milliseconds(50), {});
    try {
      err::LogFile_t second;
      FAIL();
    } catch (const win::FileError_t& e) {
      EXPECT_EQ(e.GetCode(), 32u);  // sharing violation
    }
    // Held past the wait: a non-fatal report then records nothing yet and shows nothing.
    err::NonFatalError_t(glo::Exception_t("n.cpp", 3, std::wstring(L"waits")));
    first.Append(err::ClientError_t("a.cpp", 1, L"", "", {}, {}));
    EXPECT_EQ(first.GetDocument()->Error.size(), 1u);
  }
  err::LogFile_t next;
  EXPECT_EQ(next.GetDocument()->Error.size(), 1u);
  next.Append(err::ClientError_t("b.cpp", 2, L"", "", {}, {}));
  EXPECT_EQ(FileNames(*next.GetDocument()), (std::vector<std::wstring>{L"A.CPP", L"N.CPP", L"B.CPP"}));
}

TEST_F(ReportTest, NonFatalErrorsAreLoggedAsSuch) {
  err::NonFatalError_t(glo::Exception_t("libs/GDX/GDX_Finder.cpp", 8, std::wstring(L"card missing")));
  const xml::WildcardPtr_t root = errtest::ReadLog(tst::ReadFile(LogPath()));
  const ae1::ErrorReport_t& report = root.As<ae1::ErrorReport_t>();
  ASSERT_EQ(report.Error.size(), 1u);
  EXPECT_EQ(report.Error[0].UserDescription->Get(), L"Nonfatal error log");
  EXPECT_TRUE(frame.shown.empty());
}

TEST_F(ReportTest, ADamagedLogOfAnotherUserIsNotReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const std::string damaged = Fixture("truncated.xml");
  { std::ofstream(LogPath()) << damaged; }
  ASSERT_EQ(::chown(LogPath().c_str(), 65534, 65534), 0);
  EXPECT_THROW(err::LogFile_t(), win::FileError_t);
  EXPECT_EQ(tst::ReadFile(LogPath()), damaged);
}

TEST_F(ReportTest, AFailedWriteLeavesTheOldLogWhole) {
  const std::string old = Fixture("three_errors.xml");
  { std::ofstream(LogPath()) << old; }
  err::LogFile_t log;
  // Files may not grow beyond 1000 bytes for a moment: the new log cannot be written.
  {
    const tst::FileSizeLimit_t limit(1000);
    EXPECT_THROW(log.Append(err::ClientError_t("a.cpp", 1, L"", "", {}, {})), win::FileError_t);
  }
  EXPECT_EQ(tst::ReadFile(LogPath()), old);
  EXPECT_EQ(FilesBesideTheLog(), 1u);  // no temporary file left behind
}

// A log of many errors, past the most bytes of a document from outside read
// as a tree: the errors of three_errors.xml again and again.
std::string LogPastTheTreeBound() {
  const std::string three = Fixture("three_errors.xml");
  const std::size_t first = three.find("  <Error>");
  const std::size_t end = three.rfind("</Error>") + std::string("</Error>\n").size();
  std::string errors;
  while (first + errors.size() + (three.size() - end) <= xml::kMaxTreeDocumentBytes) {
    errors += three.substr(first, end - first);
  }
  return three.substr(0, first) + errors + three.substr(end);
}

// The log is the program's own file: a log larger than a document from
// outside may be, or with a text longer than one may hold, is read whole,
// and the error goes into it with every error it held.
TEST_F(ReportTest, ALogPastTheBoundsOfOutsideDocumentsIsReadWhole) {
  std::string longMessage = Fixture("three_errors.xml");
  longMessage.replace(longMessage.find("Bad line"), 8, std::string(xml::kMaxTextCharacters + 1, 'x'));
  const struct {
    const char* what;
    std::string log;
  } cases[] = {
      {"larger than a tree from outside", LogPastTheTreeBound()},
      {"a message longer than a text from outside", longMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(LogPath()) << c.log; }
    std::vector<std::wstring> expected = FileNames(errtest::ReadLog(c.log).As<ae1::ErrorReport_t>());
    {
      err::LogFile_t log;
      ASSERT_TRUE(log.HasDocument());
      log.Append(err::ClientError_t("a.cpp", 1, L"after", "", {}, {}));
    }
    expected.push_back(L"A.CPP");
    EXPECT_EQ(FileNames(errtest::ReadLog(tst::ReadFile(LogPath())).As<ae1::ErrorReport_t>()), expected);
    EXPECT_EQ(FilesBesideTheLog(), 1u);
  }
}

// The lines of the errors a log file holds, in order.
std::vector<std::uint16_t> LinesIn(const fs::path& file) {
  const xml::WildcardPtr_t root = errtest::ReadLog(tst::ReadFile(file));
  std::vector<std::uint16_t> lines;
  for (const ae1::Error_t& e : root.As<ae1::ErrorReport_t>().Error) {
    lines.push_back(e.Exception.SourceCodeLocation.SourceFileLine.Get());
  }
  return lines;
}

// Reports one after another, each longer than a text from outside may be:
// the log grows past what a tree from outside may hold, and stays one log
// with every error in order.
TEST_F(ReportTest, ALogOfManyReportsKeepsEveryErrorInOneFile) {
  const std::wstring filler(xml::kMaxTextCharacters + 1, L'x');
  constexpr int kReports = 5;
  for (int i = 0; i < kReports; ++i) {
    err::LogFile_t log;
    log.Append(err::ClientError_t("a.cpp", static_cast<std::uint16_t>(i), filler, "", {}, {}));
  }
  EXPECT_GT(fs::file_size(LogPath()), xml::kMaxTreeDocumentBytes);
  std::vector<std::uint16_t> expected(kReports);
  std::iota(expected.begin(), expected.end(), std::uint16_t{0});
  EXPECT_EQ(LinesIn(LogPath()), expected);
  EXPECT_EQ(FilesBesideTheLog(), 1u);
}

// A log larger than a report reads as a tree (16 MiB) is appended to as it
// stands, in one log: what it held stays byte for byte (a comment between
// its errors too, which a read as a tree drops), the new error goes in
// before its end, and the text the error dialog copies is the whole log.
// The report holds little more than that text, not a tree of 11 times it.
TEST_F(ReportTest, ALogTooLargeToReadAsATreeIsAppendedToAsItStands) {
  {
    err::LogFile_t log;
    log.Append(err::ClientError_t("a.cpp", 1, L"first", "", {}, {}));
  }
  const std::string one = tst::ReadFile(LogPath());
  const std::string end = "\n\n</ErrorReport>\n";
  ASSERT_TRUE(one.ends_with(end));
  const std::size_t first = one.find("\n\n  <Error>");
  ASSERT_NE(first, std::string::npos);
  const std::string error = one.substr(first, one.size() - end.size() - first);
  std::string large = one.substr(0, first) + "\n<!-- kept as it stands -->";
  while (large.size() <= (std::size_t{16} << 20)) large += error;
  large += end;
  { std::ofstream(LogPath(), std::ios::binary) << large; }

  std::string text;
  {
    const tst::HeapPeak_t peak;
    {
      err::LogFile_t log;
      log.Append(err::ClientError_t("b.cpp", 2, L"second", "", {}, {}));
      text = log.GetText();
    }
    if (tst::HeapPeak_t::IsAvailable()) {
      EXPECT_LT(peak.Get(), 2 * large.size());
    }
  }
  const std::string written = tst::ReadFile(LogPath());
  EXPECT_EQ(text, written);
  const std::string kept = large.substr(0, large.size() - end.size());
  ASSERT_EQ(written.compare(0, kept.size(), kept), 0);
  // The rest is the new error and the log's end, in the form of a log.
  const std::string added = one.substr(0, first) + written.substr(kept.size());
  const xml::WildcardPtr_t root = errtest::ReadLog(added);
  ASSERT_TRUE(root.Is<ae1::ErrorReport_t>());
  EXPECT_EQ(FileNames(root.As<ae1::ErrorReport_t>()), std::vector<std::wstring>{L"B.CPP"});
  EXPECT_EQ(FilesBesideTheLog(), 1u);
}

// A text that XML cannot hold keeps no error out of the log: each such
// character of the entry is kept as U+FFFD, and the errors before stay.
TEST_F(ReportTest, AnErrorWhoseTextXmlCannotHoldIsLogged) {
  const struct {
    const char* what;
    const char* sourceFile;
    std::wstring message;
    std::string subId;
    std::wstring fileName, extra, sub;
  } cases[] = {
      {"an escape", "a.cpp", L"\x1b[1mMap\x1b[0m", "", L"A.CPP", L"\xFFFD[1mMap\xFFFD[0m", L""},
      {"a vertical tab", "a.cpp", L"one\vtwo", "", L"A.CPP", L"one\xFFFDtwo", L""},
      {"U+0001", "a.cpp", L"\x01", "", L"A.CPP", L"\xFFFD", L""},
      {"U+FFFF", "a.cpp", L"end\xFFFF", "", L"A.CPP", L"end\xFFFD", L""},
      {"in the sub-id", "a.cpp", L"m", "\x1b" "7", L"A.CPP", L"m", L"\xFFFD" L"7"},
      {"in the file name", "dir/we\x0bird.cpp", L"m", "", L"WE\xFFFDIRD.CPP", L"m", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(LogPath()) << Fixture("three_errors.xml"); }
    err::NonFatalError_t(glo::Exception_t(c.sourceFile, 5, c.message, c.subId));
    const xml::WildcardPtr_t root = errtest::ReadLog(tst::ReadFile(LogPath()));
    const ae1::ErrorReport_t& report = root.As<ae1::ErrorReport_t>();
    EXPECT_EQ(report.Error.size(), 4u);
    if (report.Error.size() != 4u) continue;
    const ae1::Exception_t& e = report.Error.back().Exception;
    EXPECT_EQ(e.SourceCodeLocation.SourceFileName.Get(), c.fileName);
    EXPECT_EQ(e.Extra->Text, std::vector<std::wstring>{c.extra});
    EXPECT_EQ(e.SubId.IsSet() ? e.SubId->Get() : L"", c.sub);
  }
}

// A log another report holds is waited for: the report is made once the
// other lets go, whether it is a log object of this process or another
// open of the file (as another process holds it). A log held past the wait
// is left as it was, its mode too, or as every log is (0600); the error
// goes with the next report.
TEST_F(ReportTest, AReportWaitsForALogHeldByAnother) {
  const struct {
    const char* what;
    bool ofThisProcess;
    bool letsGo;
  } cases[] = {
      {"another open lets go", false, true},
      {"a log object of this process lets go", true, true},
      {"another open holds it past the wait", false, false},
  };
  const std::string three = Fixture("three_errors.xml");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(LogPath()) << three; }
    std::optional<err::LogFile_t> object;
    win::Handle_t open;
    if (c.ofThisProcess) {
      object.emplace();
    } else {
      open = ::open(LogPath().c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_EQ(::flock(open.Get(), LOCK_EX), 0);
    }
    // Its owner may not even read it meanwhile.
    fs::permissions(LogPath(), fs::perms::none);
    int waits = 0;
    {
      const LogWait_t wait(std::chrono::milliseconds(c.letsGo ? 0 : 100), [&] {
        ++waits;
        if (!c.letsGo) return;
        object.reset();
        open.Close();
      });
      err::NonFatalError_t(glo::Exception_t("n.cpp", 3, std::wstring(L"waited")));
    }
    EXPECT_EQ(waits, 1);
    object.reset();
    open.Close();
    EXPECT_EQ(fs::status(LogPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string bytes = tst::ReadFile(LogPath());
    if (c.letsGo) {
      EXPECT_EQ(LinesIn(LogPath()), (std::vector<std::uint16_t>{120, 33, 7, 3}));
    } else {
      EXPECT_EQ(bytes, three);
      err::NonFatalError_t(glo::Exception_t("m.cpp", 4, std::wstring(L"next")));
      EXPECT_EQ(LinesIn(LogPath()), (std::vector<std::uint16_t>{120, 33, 7, 3, 4}));
    }
  }
}

// Two threads reporting again and again at once: each waits its turn, and
// the log holds every error of both, each thread's in its order.
TEST_F(ReportTest, TwoThreadsReportingAtOnceLoseNothing) {
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (const char* file : {"first.cpp", "second.cpp"}) {
    threads.emplace_back([file] {
      for (int i = 0; i < kEach; ++i) {
        err::NonFatalError_t(glo::Exception_t(file, static_cast<std::uint16_t>(i), std::wstring(L"at once")));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const xml::WildcardPtr_t root = errtest::ReadLog(tst::ReadFile(LogPath()));
  std::map<std::wstring, std::vector<std::uint16_t>> lines;
  for (const ae1::Error_t& e : root.As<ae1::ErrorReport_t>().Error) {
    const ae1::SourceCodeLocation_t& at = e.Exception.SourceCodeLocation;
    lines[at.SourceFileName.Get()].push_back(at.SourceFileLine.Get());
  }
  std::vector<std::uint16_t> each(kEach);
  std::iota(each.begin(), each.end(), std::uint16_t{0});
  const std::map<std::wstring, std::vector<std::uint16_t>> expected{{L"FIRST.CPP", each}, {L"SECOND.CPP", each}};
  EXPECT_EQ(lines, expected);
}

// An error its log object could not write (the disk full for a moment), or
// that got no log object (the log held by another past the wait), goes
// into the log with the next report, before the next error.
TEST_F(ReportTest, AnErrorThatCouldNotBeWrittenGoesWithTheNextReport) {
  const std::string old = Fixture("three_errors.xml");
  { std::ofstream(LogPath()) << old; }
  {
    const tst::FileSizeLimit_t limit(1000);
    err::NonFatalError_t(glo::Exception_t("a.cpp", 1, std::wstring(L"not written")));
  }
  EXPECT_EQ(tst::ReadFile(LogPath()), old);
  EXPECT_EQ(FilesBesideTheLog(), 1u);
  err::NonFatalError_t(glo::Exception_t("b.cpp", 2, std::wstring(L"next")));
  EXPECT_EQ(LinesIn(LogPath()), (std::vector<std::uint16_t>{120, 33, 7, 1, 2}));
  {
    const err::LogFile_t held;
    const LogWait_t wait(std::chrono::milliseconds(20), {});
    err::NonFatalError_t(glo::Exception_t("c.cpp", 3, std::wstring(L"the log held")));
  }
  err::NonFatalError_t(glo::Exception_t("d.cpp", 4, std::wstring(L"next")));
  EXPECT_EQ(LinesIn(LogPath()), (std::vector<std::uint16_t>{120, 33, 7, 1, 2, 3, 4}));
}

TEST(Schema, TheNamespaceOfTheCodeIsTheSchemas) {
  std::string_view xsd;
  ASSERT_TRUE(rsc::FindResource(win::GetModuleInstance(), "XSD", "5603", xsd));
  const std::string target = "targetNamespace=\"" + glo::WideToNarrow(ae1::GetNamespace(), glo::CodePage_t(65001)) + "\"";
  EXPECT_NE(xsd.find(target), std::string_view::npos);
}

}  // namespace
