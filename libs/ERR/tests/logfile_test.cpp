// The error log: a thrown error appended to each kind of log a user may
// have, what the file must be before it is touched, exclusive use, and a
// failed write that leaves the old log whole.
#include "ERR_FatalDialog.h"
#include "ERR_LogFile.h"
#include "FileSizeLimit.h"
#include "GLO_StringConv.h"
#include "WIN_Error.h"
#include "XML_Bounds.h"
#include "err_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <numeric>

namespace {

namespace fs = std::filesystem;
using errtest::ReportTest;

std::string Fixture(const std::string& name) { return tst::ReadFile(fs::path(ERR_FIXTURES) / name); }

std::vector<std::wstring> FileNames(const ae1::ErrorReport_t& report) {
  std::vector<std::wstring> names;
  for (const ae1::Error_t& e : report.Error) names.push_back(e.Exception.SourceCodeLocation.SourceFileName.Get());
  return names;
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
      {"read-only",
       [](const fs::path& p) {
         std::ofstream(p) << Fixture("three_errors.xml");
         fs::permissions(p, fs::perms::owner_read | fs::perms::group_read);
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

TEST_F(ReportTest, TheLogIsNeverReachedThroughALink) {
  const tst::TempDir_t elsewhere;
  const fs::path target = elsewhere.Write("precious.txt", "not a log");
  fs::create_symlink(target, LogPath());
  EXPECT_THROW(err::LogFile_t(), win::FileError_t);

  // The report still tells the user, from its own values.
  frame.Arm();
  ThrowAndReport();
  frame.Disarm();
  ASSERT_EQ(frame.shown.size(), 1u);
  EXPECT_NE(frame.shown[0].details.find(L"\r\nBuild Type: Internal"), std::wstring::npos);
  EXPECT_EQ(tst::ReadFile(target), "not a log");
  EXPECT_TRUE(fs::is_symlink(LogPath()));
}

TEST_F(ReportTest, OnlyOneLogObjectAtATime) {
  err::LogFile_t first;
  try {
    err::LogFile_t second;
    FAIL();
  } catch (const win::FileError_t& e) {
    EXPECT_EQ(e.GetCode(), 32u);  // sharing violation
  }
  // A non-fatal report then records nothing and shows nothing.
  err::NonFatalError_t(glo::Exception_t("n.cpp", 3, std::wstring(L"lost")));
  first.Append(err::ClientError_t("a.cpp", 1, L"", "", {}, {}));
  EXPECT_EQ(first.GetDocument()->Error.size(), 1u);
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
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(LogPath().parent_path())) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left behind
}

// The logs kept beside the log, by name.
std::vector<fs::path> KeptLogs() {
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(fs::path(err::GetLogFilePath()).parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("ErrorReport-kept-", 0) == 0 && name.size() == 27 && name.ends_with(".xml")) {
      kept.push_back(entry.path());
    }
  }
  return kept;
}

// A log of many errors, past the most bytes of a document read as a tree
// by less than one copy of the three: the errors of three_errors.xml again
// and again.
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

// A log the program cannot read whole is no damaged log: none of its
// errors is lost, whichever bound of the read it crosses.
TEST_F(ReportTest, ALogRefusedByABoundOfTheReadIsKeptBesideANewLog) {
  std::string longMessage = Fixture("three_errors.xml");
  longMessage.replace(longMessage.find("Bad line"), 8, std::string(xml::kMaxTextCharacters + 1, 'x'));
  const struct {
    const char* what;
    std::string log;
  } cases[] = {
      {"past the tree bound", LogPastTheTreeBound()},
      {"a message longer than a text may be", longMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& kept : KeptLogs()) fs::remove(kept);
    { std::ofstream(LogPath()) << c.log; }
    {
      err::LogFile_t log;
      EXPECT_FALSE(log.HasDocument());
      log.Append(err::ClientError_t("a.cpp", 1, L"after", "", {}, {}));
    }
    const std::vector<fs::path> kept = KeptLogs();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(tst::ReadFile(kept[0]), c.log);
    const xml::WildcardPtr_t root = errtest::ReadLog(tst::ReadFile(LogPath()));
    EXPECT_EQ(FileNames(root.As<ae1::ErrorReport_t>()), std::vector<std::wstring>{L"A.CPP"});
    fs::remove(kept[0]);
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

// Reports without end: the log stays within half of what a tree is read
// with, so that the next report reads it, and no error is dropped: the
// logs kept beside it and the log hold every error once, in order.
TEST_F(ReportTest, ALogOfManyReportsStaysReadableAndKeepsEveryError) {
  const std::wstring filler(60000, L'x');
  const std::size_t most = xml::kMaxTreeDocumentBytes / 2;
  std::uintmax_t largest = 0;
  constexpr int kReports = 16;
  for (int i = 0; i < kReports; ++i) {
    {
      err::LogFile_t log;
      log.Append(err::ClientError_t("a.cpp", static_cast<std::uint16_t>(i), filler, "", {}, {}));
    }
    largest = std::max(largest, fs::file_size(LogPath()));
  }
  EXPECT_LE(largest, most);
  std::vector<std::vector<std::uint16_t>> logs;
  for (const fs::path& kept : KeptLogs()) {
    EXPECT_LE(fs::file_size(kept), most);
    logs.push_back(LinesIn(kept));
  }
  ASSERT_FALSE(logs.empty());
  std::sort(logs.begin(), logs.end());
  logs.push_back(LinesIn(LogPath()));
  std::vector<std::uint16_t> all;
  for (const auto& lines : logs) all.insert(all.end(), lines.begin(), lines.end());
  std::vector<std::uint16_t> expected(kReports);
  std::iota(expected.begin(), expected.end(), std::uint16_t{0});
  EXPECT_EQ(all, expected);
  for (const fs::path& kept : KeptLogs()) fs::remove(kept);
}

// One error larger than a log may hold is written all the same, in a log
// of its own; the next report, which cannot read it, keeps it.
TEST_F(ReportTest, AnErrorLargerThanTheLogMayHoldIsWrittenAndKept) {
  const std::wstring huge(xml::kMaxTreeDocumentBytes / 2, L'x');
  {
    err::LogFile_t log;
    log.Append(err::ClientError_t("a.cpp", 1, L"small", "", {}, {}));
    log.Append(err::ClientError_t("b.cpp", 2, huge, "", {}, {}));
    EXPECT_EQ(FileNames(*log.GetDocument()), std::vector<std::wstring>{L"B.CPP"});
  }
  ASSERT_EQ(KeptLogs().size(), 1u);
  const std::string small = tst::ReadFile(KeptLogs()[0]);
  const xml::WildcardPtr_t root = errtest::ReadLog(small);
  EXPECT_EQ(FileNames(root.As<ae1::ErrorReport_t>()), std::vector<std::wstring>{L"A.CPP"});
  const std::string written = tst::ReadFile(LogPath());
  EXPECT_NE(written.find(glo::WideToNarrow(huge, glo::CodePage_t(65001))), std::string::npos);
  {
    err::LogFile_t log;
    log.Append(err::ClientError_t("c.cpp", 3, L"", "", {}, {}));
  }
  std::vector<std::string> kept;
  for (const fs::path& file : KeptLogs()) kept.push_back(tst::ReadFile(file));
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> expected{small, written};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kept, expected);
  for (const fs::path& file : KeptLogs()) fs::remove(file);
}

TEST(Schema, TheNamespaceOfTheCodeIsTheSchemas) {
  std::string_view xsd;
  ASSERT_TRUE(rsc::FindResource(win::GetModuleInstance(), "XSD", "5603", xsd));
  const std::string target = "targetNamespace=\"" + glo::WideToNarrow(ae1::GetNamespace(), glo::CodePage_t(65001)) + "\"";
  EXPECT_NE(xsd.find(target), std::string_view::npos);
}

}  // namespace
