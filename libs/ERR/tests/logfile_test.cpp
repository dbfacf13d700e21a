// The error log: a thrown error appended to each kind of log a user may
// have, what the file must be before it is touched, one holder at a time
// and the wait for it, a failed write that leaves the old log whole, and one
// log that keeps every error, whatever its size and its texts.
#include "CpuTime.h"
#include "ERR_FatalDialog.h"
#include "ERR_LogFile.h"
#include "ERR_LogFileTesting.h"
#include "FileSizeLimit.h"
#include "GLO_StringConv.h"
#include "HeapPeak.h"
#include "PartialCopyNames.h"
#include "ScopedEnv.h"
#include "ScriptedServices.h"
#include "SystemFolders.h"
#include "WIN_SiblingTempFileTesting.h"
#include "WIN_Error.h"
#include "WriteStages.h"
#include "XML_Bounds.h"
#include "err_fixture.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using errtest::ReportTest;

std::string Fixture(const std::string& name) { return tst::ReadFile(fs::path(ERR_FIXTURES) / name); }

using errtest::FileNames;
using errtest::FilesBesideTheLog;

std::vector<std::uint16_t> LinesIn(const fs::path& file);
std::string ProbeCatalogue(const tst::TempDir_t& dir);
pid_t StartProbe(std::vector<std::string> args, posix_spawn_file_actions_t* actions = nullptr);
int ExitOf(pid_t pid);
std::pair<int, std::string> ProbeIn(const fs::path& runtime, std::vector<std::string> args, rusage* used = nullptr);

// The report shown and closed, and its log written.
void ThrowAndReport() {
  try {
    throw glo::Exception_t("libs/XYZ/XYZ_Thrower.cpp", 42, std::wstring(L"Something went wrong"), "9");
  } catch (const glo::Exception_t& e) {
    err::FatalDialog_t report(e);
  }
  err::FinishLogWrites();
}

// A non-fatal report from the window's thread, and its log written: the
// report itself returns before that.
void ReportNonFatal(const glo::Exception_t& error) {
  err::NonFatalError_t report(error);
  err::FinishLogWrites();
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

// The report shows at once, whatever its log costs: while another holds
// the log, the dialog is up, its copy button waiting for the log; once the
// log is let go, the error goes in and the button copies the log.
TEST_F(ReportTest, TheReportShowsBeforeItsLogIsWritten) {
  tst::RecordingClipboard_t clipboard;
  { std::ofstream(LogPath()) << Fixture("three_errors.xml"); }
  win::Handle_t held(::open(LogPath().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
  bool shownWhileHeld = false;
  bool copyWaited = false;
  frame.Arm(true, {}, [&](ui::Dialog_t& d) {
    if (held.IsValid()) {
      shownWhileHeld = true;
      copyWaited = !d.GetDlgItem(err::kCopyLogButton).IsWindowEnabled();
      held.Close();
    }
    clock.Advance(1);
  });
  ThrowAndReport();
  EXPECT_TRUE(shownWhileHeld);
  EXPECT_TRUE(copyWaited);
  ASSERT_EQ(frame.shown.size(), 1u);
  EXPECT_NE(frame.shown[0].details.find(L"\r\nXYZ_THROWER.CPP-42-2.1.3.7\r\n"), std::wstring::npos);
  EXPECT_EQ(LinesIn(LogPath()), (std::vector<std::uint16_t>{120, 33, 7, 42}));
  EXPECT_EQ(clipboard.text, tst::ReadFile(LogPath()));
}

// A fatal report reads no more of the log than a non-fatal one: the error
// dialog's copy button reads the log when it is pressed, as it then stands.
TEST_F(ReportTest, AFatalReportReadsTheLogOnlyToCopyIt) {
  tst::RecordingClipboard_t clipboard;
  const std::optional<errtest::OwnForm_t> form = errtest::MakeOwnForm();
  ASSERT_TRUE(form.has_value());
  const std::size_t bytes = std::size_t{8} << 20;
  { std::ofstream(LogPath(), std::ios::binary) << form->Log(bytes); }
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copied" : "not copied");
    std::int64_t peak = 0;
    {
      const tst::HeapPeak_t heap;
      frame.Arm(copy);
      ThrowAndReport();
      frame.Disarm();
      peak = heap.Get();
    }
    if (tst::HeapPeak_t::IsAvailable()) {
      // The dialog and the report's own needs take some MiB.
      if (copy) {
        EXPECT_GT(peak, static_cast<std::int64_t>(bytes));
      } else {
        EXPECT_LT(peak, static_cast<std::int64_t>(bytes / 2));
      }
    }
  }
  EXPECT_EQ(clipboard.text, tst::ReadFile(LogPath()));
  EXPECT_EQ(frame.shown.size(), 2u);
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
// file), a damaged one that is a second name of another file. The report
// still tells the user, from its own values, and its error waits for the
// next log object that has a log.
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
      {"a second name of a damaged file", [&] { fs::create_hard_link(target, LogPath()); },
       [&] {
         EXPECT_EQ(tst::ReadFile(target), "not a log");
         EXPECT_EQ(fs::hard_link_count(target), 2u);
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
  std::vector<std::wstring> expected(std::size(cases), L"XYZ_THROWER.CPP");
  expected.push_back(L"A.CPP");
  EXPECT_EQ(FileNames(*log.GetDocument()), expected);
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
  const tst::ClockPump_t pump(clock);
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
    ReportNonFatal(glo::Exception_t("n.cpp", 3, std::wstring(L"waits")));
    first.Append(err::ClientError_t("a.cpp", 1, L"", "", {}, {}));
    EXPECT_EQ(first.GetDocument()->Error.size(), 1u);
  }
  {
    err::LogFile_t next;
    EXPECT_EQ(FileNames(errtest::ReadLog(next.GetText()).As<ae1::ErrorReport_t>()),
              (std::vector<std::wstring>{L"A.CPP"}));
    next.Append(err::ClientError_t("b.cpp", 2, L"", "", {}, {}));
  }
  EXPECT_EQ(FileNames(errtest::ReadLog(tst::ReadFile(LogPath())).As<ae1::ErrorReport_t>()),
            (std::vector<std::wstring>{L"A.CPP", L"N.CPP", L"B.CPP"}));
}

TEST_F(ReportTest, NonFatalErrorsAreLoggedAsSuch) {
  ReportNonFatal(glo::Exception_t("libs/GDX/GDX_Finder.cpp", 8, std::wstring(L"card missing")));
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

using errtest::OwnForm_t;
using errtest::WithCrLf;

OwnForm_t OwnForm() {
  const std::optional<errtest::OwnForm_t> form = errtest::MakeOwnForm();
  EXPECT_TRUE(form.has_value()) << "a first report's log is not in the program's form";
  return form.value_or(OwnForm_t{});
}

// The log with the first of some bytes after its middle replaced.
std::string InTheMiddle(const std::string& log, const std::string& from, const std::string& to) {
  const std::size_t at = log.find(from, log.size() / 2);
  EXPECT_NE(at, std::string::npos);
  std::string changed = log;
  changed.replace(at, from.size(), to);
  return changed;
}

// The log with another XML declaration in the place of its own.
std::string Declared(const std::string& log, const std::string& declaration) {
  const std::size_t end = log.find("?>");
  EXPECT_NE(end, std::string::npos);
  std::string declared = log;
  declared.replace(0, end + 2, declaration);
  if (declaration.empty()) declared.erase(0, declared.find('<'));
  return declared;
}

// The log as an XML tool saves it that names its root with a prefix: the
// root alone, its errors kept in the default namespace, or, as a re-save by
// Python's xml.etree does, every element, without a declaration.
std::string Prefixed(const std::string& log, const std::string& prefix, bool everyElement) {
  std::string saved;
  for (std::size_t at = 0; at < log.size(); ++at) {
    saved += log[at];
    if (log[at] != '<') continue;
    const bool end = at + 1 < log.size() && log[at + 1] == '/';
    const std::size_t name = at + 1 + (end ? 1 : 0);
    if (name >= log.size() || !std::isalpha(static_cast<unsigned char>(log[name]))) continue;
    if (!everyElement && log.compare(name, 12, "ErrorReport ") != 0 && log.compare(name, 12, "ErrorReport>") != 0) continue;
    if (end) saved += '/';
    saved += prefix + ":";
    at = name - 1;
  }
  const std::size_t root = saved.find(" xmlns=", saved.find(":ErrorReport"));
  const std::string declared = saved.substr(root, saved.find('"', saved.find('"', root) + 1) + 1 - root);
  saved.insert(root + 6, ":" + prefix);
  if (!everyElement) saved.insert(root, declared);
  if (everyElement) saved.erase(0, saved.find("?>") + 3);
  return saved;
}

// A log in the form this program writes is appended to as it stands,
// whatever its size and however an editor or another program last saved it
// (other line ends, a byte-order mark, another declaration or none, more
// white space, comments before or after the root, a processing instruction
// after it, a root named with a prefix): what it held stays byte for byte
// (a comment between its errors too, which a read as a tree drops), the new
// error goes in after its last error, what follows that error stays, the
// root's end tag as the log names it too, and the text the error dialog
// copies is the whole log; another process appends to it as it then stands. A log damaged anywhere (a tag renamed,
// NUL bytes a crash left, a bare "&", its end cut off) is replaced by one
// holding the new error. The report holds little more than that text, not
// a tree of 11 times it.
TEST_F(ReportTest, ALogInTheProgramsFormIsAppendedToAsItStands) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  const OwnForm_t form = OwnForm();
  const std::string own = form.Log(std::size_t{2} << 20, "\n<!-- kept as it stands -->");
  const std::string longComment = "<!--" + std::string(70 << 10, 'c') + "-->\n";
  const struct {
    const char* what;
    std::string log;
    std::string tail;  // after the root's end; empty: the log is replaced
    bool thenAnother = false;  // another process appends to it next
  } cases[] = {
      {"as this program writes it", own, "\n", true},
      {"CRLF line ends", WithCrLf(own), "\r\n", true},
      {"a byte-order mark", "\xEF\xBB\xBF" + own, "\n"},
      {"one more newline", own + "\n", "\n\n"},
      {"a comment after the root", own + "<!-- saved by hand -->\n", "\n<!-- saved by hand -->\n"},
      {"all of them", "\xEF\xBB\xBF" + WithCrLf(own) + "\r\n<!-- a -->  <!---->\r\n",
       "\r\n\r\n<!-- a -->  <!---->\r\n"},
      {"a comment of 70 kB after the root", own + longComment, "\n" + longComment},
      {"a processing instruction after the root", own + "<?editor saved=\"yes\"?>\n",
       "\n<?editor saved=\"yes\"?>\n"},
      {"texts beyond ASCII", InTheMiddle(own, "first", "f\xC3\xAFrst \xE2\x82\xAC \xF0\x9F\x97\xBA"), "\n"},
      {"a small one", form.Log(4 << 10, "\n<!-- kept as it stands -->"), "\n"},
      // Saved by other programs: the log is sound and in UTF-8, whatever its spelling.
      {"a declaration in single quotes", Declared(own, "<?xml version='1.0' encoding='UTF-8' standalone='no' ?>"),
       "\n"},
      {"the declaration xmllint --format writes",
       Declared(own, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>"), "\n"},
      {"no declaration", Declared(own, ""), "\n"},
      {"a document type declaration that declares nothing",
       [&] {
         std::string typed = own;
         typed.insert(typed.find("<ErrorReport"), "<!DOCTYPE ErrorReport>\n");
         return typed;
       }(),
       "\n", true},
      {"a comment before the root",
       [&] {
         std::string commented = own;
         commented.insert(commented.find("<ErrorReport"), "<!-- saved by another program -->\n");
         return commented;
       }(),
       "\n"},
      {"4.4 kB of white space before the end tag",
       [&] {
         std::string spaced = own;
         std::string space;
         while (space.size() < 4400) space += "    \n";
         spaced.insert(spaced.rfind("</ErrorReport>"), space);
         return spaced;
       }(),
       "\n", true},
      {"larger than a report reads as a tree", form.Log(std::size_t{17} << 20), "\n"},
      // Its root's end tag is the log's own, named as it names it.
      {"a root with a prefix", Prefixed(own, "e", false), "\n", true},
      {"every element with a prefix, as xml.etree saves it", Prefixed(own, "ns0", true), "\n", true},
      {"a start tag renamed", InTheMiddle(own, "<Error>", "<Errox>"), ""},
      // Well formed, but not a log.
      {"an error renamed, start and end",
       [&] {
         std::string renamed = InTheMiddle(own, "<Error>", "<Fault>");
         renamed.replace(renamed.find("</Error>", renamed.find("<Fault>")), 8, "</Fault>");
         return renamed;
       }(),
       ""},
      {"600 NUL bytes in an error", InTheMiddle(own, "first", "fi" + std::string(600, '\0') + "rst"), ""},
      {"a bare ampersand in a text", InTheMiddle(own, "first", "fi & rst"), ""},
      {"no root end tag", own.substr(0, own.size() - form.end.size()), ""},
      {"cut in an error", own.substr(0, own.size() / 2), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(LogPath(), std::ios::binary) << c.log; }
    std::string copied;
    {
      const tst::HeapPeak_t peak;
      {
        err::LogFile_t log;
        log.Append(err::ClientError_t("b.cpp", 2, L"second", "", {}, {}));
        if (tst::HeapPeak_t::IsAvailable()) {
          EXPECT_LT(peak.Get(), std::size_t{1} << 20);
        }
        copied = log.GetText();
      }
      if (tst::HeapPeak_t::IsAvailable()) {
        EXPECT_LT(peak.Get(), 2 * c.log.size() + (std::size_t{1} << 20));
      }
    }
    const std::string written = tst::ReadFile(LogPath());
    EXPECT_EQ(copied, written);
    const int lint = errtest::Xmllint(LogPath());
    if (lint >= 0) {
      EXPECT_EQ(lint, 0);
    }
    EXPECT_EQ(FilesBesideTheLog(), 1u);
    if (c.tail.empty()) {
      const xml::WildcardPtr_t root = errtest::ReadLog(written);
      ASSERT_TRUE(root.Is<ae1::ErrorReport_t>());
      EXPECT_EQ(FileNames(root.As<ae1::ErrorReport_t>()), std::vector<std::wstring>{L"B.CPP"});
      continue;
    }
    // After the last error: white space, the root's end tag and what follows it.
    const std::size_t kept = c.log.rfind("Error>") + std::string("Error>").size();
    ASSERT_EQ(written.compare(0, kept, c.log, 0, kept), 0);
    ASSERT_TRUE(written.ends_with("ErrorReport>" + c.tail));
    EXPECT_TRUE(written.ends_with(c.log.substr(kept)));
    // The rest is the new error and the log's end, in the form of a log
    // (one with a prefix: xmllint judged it).
    const bool prefixed = c.log.find("<ErrorReport") == std::string::npos;
    const auto namesAfter = [&](const std::string& log) {
      if (prefixed) {
        std::vector<std::wstring> names;
        const std::string rest = log.substr(kept);
        for (std::size_t at = 0; (at = rest.find("<SourceFileName>", at)) != std::string::npos; ++at) {
          const std::size_t name = at + std::string("<SourceFileName>").size();
          names.push_back(glo::NarrowToWide(rest.substr(name, rest.find('<', name) - name), glo::CodePage_t(65001)));
        }
        return names;
      }
      const xml::WildcardPtr_t root = errtest::ReadLog(form.start + log.substr(kept));
      EXPECT_TRUE(root.Is<ae1::ErrorReport_t>());
      return root.Is<ae1::ErrorReport_t>() ? FileNames(root.As<ae1::ErrorReport_t>()) : std::vector<std::wstring>{};
    };
    EXPECT_EQ(namesAfter(written), std::vector<std::wstring>{L"B.CPP"});
    if (!c.thenAnother) continue;
    // Another process appends to it as it now stands.
    EXPECT_EQ(ExitOf(StartProbe({catalogue, "next.cpp", "1"})), 0);
    const std::string again = tst::ReadFile(LogPath());
    if (lint >= 0) {
      EXPECT_EQ(errtest::Xmllint(LogPath()), 0);
    }
    const std::size_t keptAgain = written.rfind("Error>") + std::string("Error>").size();
    ASSERT_EQ(again.compare(0, keptAgain, written, 0, keptAgain), 0);
    EXPECT_TRUE(again.ends_with(c.log.substr(kept)));
    EXPECT_EQ(namesAfter(again), (std::vector<std::wstring>{L"B.CPP", L"NEXT.CPP"}));
  }
}

// A log in another encoding is read as its declaration says and written
// anew in UTF-8, a piece at a time, with every error it held and what
// precedes its root: the new error's bytes are never put into it as they
// stand.
TEST_F(ReportTest, ALogInAnotherEncodingIsWrittenAnewWithEveryError) {
  std::string latin = Fixture("three_errors.xml");
  latin.replace(latin.find("UTF-8"), 5, "ISO-8859-1");
  latin.replace(latin.find("Bad line"), 8, "Bad l\xEEne");
  std::string utf16 = "\xFF\xFE";
  for (const char c : Fixture("three_errors.xml")) {  // ASCII: one unit a byte
    utf16 += c;
    utf16 += '\0';
  }
  utf16.replace(utf16.find(std::string("U\0T\0F\0-\08\0", 10)), 10, std::string("U\0T\0F\0-\0" "1\0" "6\0", 12));
  // Past what the report may hold: errors again and again.
  std::string large = latin;
  const std::size_t first = large.find("  <Error>");
  const std::string errors = large.substr(first, large.rfind("</Error>") + 9 - first);
  while (large.size() < (std::size_t{2} << 20)) large.insert(first, errors);
  const struct {
    const char* what;
    std::string log;
    std::size_t errorsBefore;
  } cases[] = {
      {"ISO-8859-1", latin, 3},
      {"UTF-16 with a byte-order mark", utf16, 3},
      {"ISO-8859-1 of 2 MiB", large, 3 * ((large.size() - latin.size()) / errors.size() + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(LogPath(), std::ios::binary) << c.log; }
    {
      const tst::HeapPeak_t peak;
      ReportNonFatal(glo::Exception_t("a.cpp", 1, std::wstring(L"caf\u00E9")));
      if (tst::HeapPeak_t::IsAvailable()) {
        EXPECT_LT(peak.Get(), std::size_t{1} << 20);
      }
    }
    const std::string written = tst::ReadFile(LogPath());
    EXPECT_TRUE(written.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<!-- Three errors"));
    const xml::WildcardPtr_t root = errtest::ReadLog(written);
    ASSERT_TRUE(root.Is<ae1::ErrorReport_t>());
    const ae1::ErrorReport_t& report = root.As<ae1::ErrorReport_t>();
    ASSERT_EQ(report.Error.size(), c.errorsBefore + 1);
    EXPECT_EQ(FileNames(report).back(), L"A.CPP");
    EXPECT_EQ(report.Error.back().Exception.Extra->Text, std::vector<std::wstring>{L"caf\u00E9"});
    const std::wstring bad = c.log == utf16 ? L"Bad line" : L"Bad l\u00EEne";
    EXPECT_EQ(report.Error[c.errorsBefore - 3].Exception.Extra->Text, std::vector<std::wstring>{bad});
  }
}

// A log this process wrote is read again where it changed since: where
// another report only added errors, what was added is judged; changed
// anywhere else, the log is judged whole. A sound one is appended to, a
// damaged one replaced.
TEST_F(ReportTest, ALogChangedSinceThisProcessWroteItIsJudgedAgain) {
  const OwnForm_t form = OwnForm();
  // An error another report adds as this program writes it.
  const auto added = [&](const std::string& log, const std::string& text) {
    std::string error = form.error;
    error.replace(error.find("FILLER.CPP"), 10, "OTHER.CPP");
    error.replace(error.find("first"), 5, text);
    return log.substr(0, log.size() - form.end.size()) + error + form.end;
  };
  const struct {
    const char* what;
    std::function<std::string(const std::string&)> change;
    std::vector<std::wstring> last;  // the log's last errors after the next report; all when it was replaced
    bool replaced;
  } cases[] = {
      {"another report added an error", [&](const std::string& log) { return added(log, "other"); },
       {L"A.CPP", L"OTHER.CPP", L"B.CPP"}, false},
      {"another added a damaged error", [&](const std::string& log) { return added(log, "oth & er"); },
       {L"B.CPP"}, true},
      {"a comment added after the root", [](const std::string& log) { return log + "<!-- later -->\n"; },
       {L"A.CPP", L"B.CPP"}, false},
      {"an error before changed, one added",
       [&](const std::string& log) { return InTheMiddle(added(log, "other"), "first", "fixed"); },
       {L"A.CPP", L"OTHER.CPP", L"B.CPP"}, false},
      {"a tag renamed before, the size kept", [](const std::string& log) { return InTheMiddle(log, "<Error>", "<Errox>"); },
       {L"B.CPP"}, true},
      {"a tag renamed before, one added",
       [&](const std::string& log) { return InTheMiddle(added(log, "other"), "<Error>", "<Errox>"); }, {L"B.CPP"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(LogPath(), std::ios::binary) << form.Log(64 << 10); }
    ReportNonFatal(glo::Exception_t("a.cpp", 1, std::wstring(L"this process")));
    // Saved as editors save, into a new file put in the log's place.
    const fs::path edited = LogPath().string() + "-edited";
    { std::ofstream(edited, std::ios::binary) << c.change(tst::ReadFile(LogPath())); }
    fs::rename(edited, LogPath());
    ReportNonFatal(glo::Exception_t("b.cpp", 2, std::wstring(L"next")));
    const xml::WildcardPtr_t root = errtest::ReadLog(tst::ReadFile(LogPath()));
    ASSERT_TRUE(root.Is<ae1::ErrorReport_t>());
    const std::vector<std::wstring> names = FileNames(root.As<ae1::ErrorReport_t>());
    if (c.replaced) {
      EXPECT_EQ(names, c.last);
    } else {
      ASSERT_GT(names.size(), c.last.size());
      EXPECT_EQ(std::vector<std::wstring>(names.end() - static_cast<std::ptrdiff_t>(c.last.size()), names.end()), c.last);
      EXPECT_EQ(names.front(), L"FILLER.CPP");
    }
  }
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
    ReportNonFatal(glo::Exception_t(c.sourceFile, 5, c.message, c.subId));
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
// open of the file (as another process holds it), also where the thread
// that waits for it looks again only past the end of the wait (a busy
// machine). A log held past the wait is left as it was, its mode too, or
// as every log is (0600); the error goes with the next report.
TEST_F(ReportTest, AReportWaitsForALogHeldByAnother) {
  const struct {
    const char* what;
    bool ofThisProcess;
    bool letsGo;
    bool late;  // lets go only as the wait ends
  } cases[] = {
      {"another open lets go", false, true, false},
      {"a log object of this process lets go", true, true, false},
      {"another open lets go as the wait ends", false, true, true},
      {"another open holds it past the wait", false, false, false},
  };
  const std::string three = Fixture("three_errors.xml");
  const tst::ClockPump_t pump(clock);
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
      // A wait shorter than a look: the first look comes past its end.
      const LogWait_t wait(std::chrono::milliseconds(c.late ? 1 : c.letsGo ? 0 : 100), [&] {
        ++waits;
        if (!c.letsGo) return;
        object.reset();
        open.Close();
      });
      ReportNonFatal(glo::Exception_t("n.cpp", 3, std::wstring(L"waited")));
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
      ReportNonFatal(glo::Exception_t("m.cpp", 4, std::wstring(L"next")));
      EXPECT_EQ(LinesIn(LogPath()), (std::vector<std::uint16_t>{120, 33, 7, 3, 4}));
    }
  }
}

// A process that has the turns file open, holds the log's lock when asked,
// puts a number in the progress word (its own, or another's) and then
// runs without writing, until it is let go.
class Spinner_t {
 public:
  Spinner_t(const fs::path& turns, const fs::path& log, bool holdsLog, pid_t word = 0) {
    int go[2];
    int ready[2];
    EXPECT_EQ(::pipe2(go, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const std::string turnsPath = turns.string();
    const std::string logPath = log.string();
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(go[1]);
      ::close(ready[0]);
      const int t = ::open(turnsPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      const int l = holdsLog ? ::open(logPath.c_str(), O_RDWR | O_CLOEXEC) : -2;
      if (t < 0 || l == -1 || (holdsLog && ::flock(l, LOCK_EX) != 0)) ::_exit(3);
      const std::uint64_t value = (std::uint64_t{static_cast<std::uint32_t>(word != 0 ? word : ::getpid())} << 32) | 1;
      if (holdsLog && ::pwrite(t, &value, sizeof value, 8) != sizeof value) ::_exit(3);
      if (::fcntl(go[0], F_SETFL, O_NONBLOCK) != 0 || ::write(ready[1], "r", 1) != 1) ::_exit(3);
      char c = 0;
      while (::read(go[0], &c, 1) < 0) {  // until let go, always ready to run
        ::sched_yield();
      }
      ::_exit(0);
    }
    ::close(go[0]);
    ::close(ready[1]);
    m_go = win::Handle_t(go[1]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
  }
  ~Spinner_t() {
    if (m_pid > 0) LetGo();
  }
  Spinner_t(const Spinner_t&) = delete;
  Spinner_t& operator=(const Spinner_t&) = delete;
  pid_t Pid() const { return m_pid; }
  int LetGo() {
    m_go.Close();
    return ExitOf(std::exchange(m_pid, 0));
  }

 private:
  pid_t m_pid = 0;
  win::Handle_t m_go;
};

// The lines of a probe's output that begin with a word, as numbers.
std::vector<long long> Told(const std::string& said, const std::string& word) {
  std::vector<long long> values;
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(word + " ")) values.push_back(std::stoll(line.substr(word.size() + 1)));
  }
  return values;
}

// The program's own wait for a log that makes no progress, a shorter one,
// and a look more.
constexpr long long kStallMs = 3000;
constexpr long long kWaitMs = 300;
constexpr long long kLookMs = 3;

// A log held by a process that runs but writes nothing, the turns file open
// in it, is given up on within one wait, whether the progress word names
// that process or another that runs with the turns file open (its number
// reused); the program ends within one wait of its window closing, and its
// error, kept beside the log, goes in with the next report. Time is the
// probe's own clock, which moves only while it waits.
TEST_F(ReportTest, AHolderThatRunsWithoutProgressIsGivenUpOnWithinAWait) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  const fs::path turns = LogPath().parent_path() / ".ErrorReport.xml.turns";
  for (const bool reused : {false, true}) {
    SCOPED_TRACE(reused ? "a number reused by another" : "the holder's number");
    { std::ofstream(LogPath()) << Fixture("three_errors.xml"); }
    std::optional<Spinner_t> other;
    if (reused) other.emplace(turns, LogPath(), false);
    Spinner_t holder(turns, LogPath(), true, reused ? other->Pid() : 0);
    const auto [status, said] = ProbeIn({}, {catalogue, "held.cpp", "1", std::to_string(kWaitMs), "clocked"});
    EXPECT_EQ(status, 0);
    const std::vector<long long> report = Told(said, "report");
    ASSERT_EQ(report.size(), 1u) << said;
    EXPECT_GE(report[0], kWaitMs);
    EXPECT_LE(report[0], kWaitMs + kLookMs);
    const std::vector<long long> end = Told(said, "end");
    ASSERT_EQ(end.size(), 1u) << said;
    EXPECT_LE(end[0], kWaitMs + kLookMs);
    EXPECT_EQ(holder.LetGo(), 0);
    if (other) {
      EXPECT_EQ(other->LetGo(), 0);
    }
    ReportNonFatal(glo::Exception_t("n.cpp", 4, std::wstring(L"next")));
    EXPECT_EQ(LinesIn(LogPath()), (std::vector<std::uint16_t>{120, 33, 7, 0, 4}));
    EXPECT_EQ(FilesBesideTheLog(), 1u);
  }
}

// Twenty reports made as the window makes them, while another holds the
// log for good, are written by one thread, in their order; the program's
// end waits for the log one wait in all, and the errors, kept beside it,
// go in with the next report.
TEST_F(ReportTest, TheWindowsReportsHaveOneWriterAndTheEndOneWait) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  { std::ofstream(LogPath()) << Fixture("three_errors.xml"); }
  win::Handle_t held(::open(LogPath().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
  const auto [status, said] = ProbeIn({}, {catalogue, "window.cpp", "20", "0", "window"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Told(said, "threads"), std::vector<long long>{1}) << said;
  const std::vector<long long> end = Told(said, "end");
  ASSERT_EQ(end.size(), 1u) << said;
  EXPECT_LE(end[0], kStallMs + kLookMs);
  held.Close();
  ReportNonFatal(glo::Exception_t("n.cpp", 40, std::wstring(L"next")));
  std::vector<std::uint16_t> lines{120, 33, 7};
  for (std::uint16_t i = 0; i < 20; ++i) lines.push_back(i);
  lines.push_back(40);
  EXPECT_EQ(LinesIn(LogPath()), lines);
  EXPECT_EQ(FilesBesideTheLog(), 1u);
}

std::size_t ThreadsOfProcess(const std::string& process = "self") {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/" + process + "/task"), fs::directory_iterator()));
}

// A log held for good costs one waiting thread, however many reports give
// up on it; the reports' errors all reach it once it is let go.
TEST_F(ReportTest, ReportsGivingUpOnAHeldLogLeaveOneWaitBehind) {
  const std::string three = Fixture("three_errors.xml");
  { std::ofstream(LogPath()) << three; }
  win::Handle_t open(::open(LogPath().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(open.Get(), LOCK_EX), 0);
  const tst::ClockPump_t pump(clock);
  const std::size_t before = ThreadsOfProcess();
  {
    const LogWait_t wait(std::chrono::milliseconds(20), {});
    for (int i = 0; i < 6; ++i) ReportNonFatal(glo::Exception_t("n.cpp", 10 + i, std::wstring(L"held")));
  }
  EXPECT_LE(ThreadsOfProcess(), before + 1);
  EXPECT_EQ(tst::ReadFile(LogPath()), three);
  open.Close();
  ReportNonFatal(glo::Exception_t("m.cpp", 4, std::wstring(L"next")));
  EXPECT_EQ(LinesIn(LogPath()), (std::vector<std::uint16_t>{120, 33, 7, 10, 11, 12, 13, 14, 15, 4}));
}

// Runs on one processor of those it may use while it lives; so do the
// threads and processes it starts meanwhile.
class OneCore_t {
 public:
  explicit OneCore_t(bool active) : m_active(active) {
    if (!m_active) return;
    EXPECT_EQ(::sched_getaffinity(0, sizeof m_all, &m_all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &m_all)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    EXPECT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  }
  ~OneCore_t() {
    if (m_active) ::sched_setaffinity(0, sizeof m_all, &m_all);
  }
  OneCore_t(const OneCore_t&) = delete;
  OneCore_t& operator=(const OneCore_t&) = delete;

 private:
  bool m_active;
  cpu_set_t m_all{};
};

// The errors of each source file that a log holds after what it held
// before (its first bytes, kept), each file's in order.
std::map<std::wstring, std::vector<std::uint16_t>> ErrorsAdded(const std::string& start, std::size_t kept) {
  const std::string written = tst::ReadFile(err::GetLogFilePath());
  const xml::WildcardPtr_t root = errtest::ReadLog(kept == 0 ? written : start + written.substr(kept));
  std::map<std::wstring, std::vector<std::uint16_t>> lines;
  if (!root.Is<ae1::ErrorReport_t>()) {
    ADD_FAILURE() << "not a log";
    return lines;
  }
  for (const ae1::Error_t& e : root.As<ae1::ErrorReport_t>().Error) {
    const ae1::SourceCodeLocation_t& at = e.Exception.SourceCodeLocation;
    lines[at.SourceFileName.Get()].push_back(at.SourceFileLine.Get());
  }
  return lines;
}

// What reporters at once must leave: each one's errors, 0 to each - 1.
std::map<std::wstring, std::vector<std::uint16_t>> EachOnce(const std::vector<std::wstring>& names, int each) {
  std::vector<std::uint16_t> lines(static_cast<std::size_t>(each));
  std::iota(lines.begin(), lines.end(), std::uint16_t{0});
  std::map<std::wstring, std::vector<std::uint16_t>> expected;
  for (const std::wstring& name : names) expected[name] = lines;
  return expected;
}

// A fresh log, or one just short of the size read as a tree today, in the
// form this program writes; what comes before its end is kept as written.
struct Prepared_t {
  std::string start;
  std::size_t kept = 0;
};

Prepared_t PrepareLog(std::size_t bytes) {
  const OwnForm_t form = OwnForm();
  if (bytes == 0) return {form.start, 0};
  const std::string log = form.Log(bytes - form.error.size());
  { std::ofstream(fs::path(err::GetLogFilePath()), std::ios::binary) << log; }
  return {form.start, log.size() - form.end.size()};
}

constexpr std::size_t kNearTreeBound = (std::size_t{159} << 20) / 10;

// Threads reporting again and again at once: each waits its turn, and the
// log holds every error of each exactly once, each thread's in its order,
// on a fresh log and on one whose report takes long, also on one core.
TEST_F(ReportTest, TwoThreadsReportingAtOnceLoseNothing) {
  const struct {
    const char* what;
    int each;
    std::size_t logBytes;
    bool oneCore;
  } cases[] = {
      {"a fresh log", 25, 0, false},
      {"a log of 15.9 MiB", 3, kNearTreeBound, false},
      {"a log of 15.9 MiB, one core", 3, kNearTreeBound, true},
  };
  const tst::ClockPump_t pump(clock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Prepared_t log = PrepareLog(c.logBytes);
    {
      const OneCore_t core(c.oneCore);
      std::vector<std::thread> threads;
      for (const char* file : {"first.cpp", "second.cpp"}) {
        threads.emplace_back([file, each = c.each] {
          for (int i = 0; i < each; ++i) {
            err::NonFatalError_t(glo::Exception_t(file, static_cast<std::uint16_t>(i), std::wstring(L"at once")));
          }
        });
      }
      for (std::thread& t : threads) t.join();
    }
    EXPECT_EQ(ErrorsAdded(log.start, log.kept), EachOnce({L"FIRST.CPP", L"SECOND.CPP"}, c.each));
  }
}

// The path of a build information file the probe reads.
std::string ProbeCatalogue(const tst::TempDir_t& dir) {
  errtest::MakeBuildInfo(dir, "Internal");
  return (dir.Path() / "version-Internal-006-A2173-00.cat").string();
}

pid_t StartProbe(std::vector<std::string> args, posix_spawn_file_actions_t* actions) {
  args.insert(args.begin(), ERR_REPORT_PROBE);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, ERR_REPORT_PROBE, actions, nullptr, argv.data(), environ), 0);
  return pid;
}

int ExitOf(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Processes reporting again and again at once: the log holds every error
// of each exactly once, in its order, on a fresh log and on one whose
// report takes long, also on one core; eight processes whose one report
// each reads the whole log, all at once, too.
TEST_F(ReportTest, ProcessesReportingAtOnceLoseNothing) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  const struct {
    const char* what;
    int processes;
    int each;
    std::size_t logBytes;
    bool oneCore;
  } cases[] = {
      {"eight on a fresh log", 8, 25, 0, false},
      {"two on a log of 15.9 MiB", 2, 3, kNearTreeBound, false},
      {"two on a log of 15.9 MiB, one core", 2, 3, kNearTreeBound, true},
      // Each reads the whole log first: one report each, as processes at their start.
      {"eight with one report each on a log of 15.9 MiB", 8, 1, kNearTreeBound, false},
      {"eight with one report each on a log of 15.9 MiB, one core", 8, 1, kNearTreeBound, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Prepared_t log = PrepareLog(c.logBytes);
    std::vector<std::wstring> names;
    std::vector<pid_t> probes;
    {
      const OneCore_t core(c.oneCore);
      for (int i = 0; i < c.processes; ++i) {
        const std::string name = "probe" + std::to_string(i) + ".cpp";
        names.push_back(L"PROBE" + std::to_wstring(i) + L".CPP");
        probes.push_back(StartProbe({catalogue, name, std::to_string(c.each)}));
      }
    }
    for (const pid_t pid : probes) EXPECT_EQ(ExitOf(pid), 0);
    EXPECT_EQ(ErrorsAdded(log.start, log.kept), EachOnce(names, c.each));
  }
}

// A probe that tells on its output when it has reported, and goes on once
// it is let go through its input.
class TalkingProbe_t {
 public:
  explicit TalkingProbe_t(std::vector<std::string> args) {
    int out[2];
    int in[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    m_pid = StartProbe(std::move(args), &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    m_out = win::Handle_t(out[0]);
    m_in = win::Handle_t(in[1]);
  }
  ~TalkingProbe_t() {
    if (m_pid > 0) Exit();
  }
  TalkingProbe_t(const TalkingProbe_t&) = delete;
  TalkingProbe_t& operator=(const TalkingProbe_t&) = delete;

  bool Reported() {
    char line[9] = {};
    return ::read(m_out.Get(), line, sizeof line) == static_cast<ssize_t>(sizeof line);
  }
  bool Go() { return ::write(m_in.Get(), "g", 1) == 1; }
  pid_t Pid() const { return m_pid; }
  // Its input and output closed, how it ended.
  int Exit() {
    m_in.Close();
    m_out.Close();
    const int status = ExitOf(m_pid);
    m_pid = 0;
    return status;
  }

 private:
  pid_t m_pid = 0;
  win::Handle_t m_out;
  win::Handle_t m_in;
};

// A process whose last report found the log held past the wait writes
// that error at its end, once the log is free.
TEST_F(ReportTest, AnErrorWaitingWhenTheProcessEndsIsWritten) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  const OwnForm_t form = OwnForm();
  win::Handle_t held(::open(LogPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
  TalkingProbe_t probe({catalogue, "held.cpp", "2", "100", "hold"});
  EXPECT_TRUE(probe.Reported());
  EXPECT_EQ(fs::file_size(LogPath()), 0u);
  held.Close();
  EXPECT_TRUE(probe.Go());
  EXPECT_EQ(probe.Exit(), 0);
  EXPECT_EQ(ErrorsAdded(form.start, 0), EachOnce({L"HELD.CPP"}, 2));
}

// A process whose log another holds for good gives up on it within a few
// seconds, at its report and once at its end, whatever the log's size; the
// log stays as it was, and the error, kept beside it, goes in with the next
// report once the log is let go.
TEST_F(ReportTest, AProcessWhoseLogIsHeldForGoodEndsWithinSeconds) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  const OwnForm_t form = OwnForm();
  for (const std::size_t bytes : {std::size_t{4} << 10, std::size_t{101} << 20}) {
    SCOPED_TRACE(bytes);
    // Written a piece at a time: the large one is only for the probe to meet.
    {
      std::ofstream out(LogPath(), std::ios::binary);
      out << form.start;
      for (std::size_t at = form.start.size(); at + form.end.size() <= bytes; at += form.error.size()) out << form.error;
      out << form.end;
    }
    const std::string old = bytes < (1 << 20) ? tst::ReadFile(LogPath()) : std::string();
    const auto size = fs::file_size(LogPath());
    const auto modified = fs::last_write_time(LogPath());
    win::Handle_t held(::open(LogPath().c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
    // Its waits for the log take no processor time, its work little: it is
    // bounded by the processor time it spent, the wall clock bounding only
    // a wait that blocked, since a loaded machine stretches the seconds of
    // a process that waits to run. Its waits, the program's own, go by its
    // clock, which moves only while it waits.
    const double start = tst::CpuTimer_t::WallSeconds();
    rusage used{};
    const auto [status, said] = ProbeIn({}, {catalogue, "held.cpp", "1", "0", "clocked"}, &used);
    EXPECT_EQ(status, 0);
    const std::vector<long long> report = Told(said, "report");
    ASSERT_EQ(report.size(), 1u) << said;
    EXPECT_LE(report[0], kStallMs + kLookMs);
    const std::vector<long long> end = Told(said, "end");
    ASSERT_EQ(end.size(), 1u) << said;
    EXPECT_LE(end[0], kStallMs + kLookMs);
    const double cpu = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                       static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
    EXPECT_TRUE((tst::Spent_t{cpu, tst::CpuTimer_t::WallSeconds() - start}.Within(3.0)));
    EXPECT_EQ(fs::file_size(LogPath()), size);
    EXPECT_EQ(fs::last_write_time(LogPath()), modified);
    if (!old.empty()) {
      EXPECT_EQ(tst::ReadFile(LogPath()), old);
    }
  }
  const std::string small = form.Log(4 << 10);
  { std::ofstream(LogPath(), std::ios::binary) << small; }
  ReportNonFatal(glo::Exception_t("a.cpp", 1, std::wstring(L"next")));
  EXPECT_EQ(ErrorsAdded(form.start, small.size() - form.end.size()),
            (std::map<std::wstring, std::vector<std::uint16_t>>{{L"HELD.CPP", {0, 0}}, {L"A.CPP", {1}}}));
  EXPECT_EQ(FilesBesideTheLog(), 1u);
}

// A process whose errors wait for its end ends normally when the log is
// held at that end again, after a report of its own gave up on the log
// before its first wait and that wait was over: the errors, held past the
// wait, stay out of the log, kept beside it for the next report.
TEST_F(ReportTest, AProcessEndsNormallyWithTheLogHeldAgainAtItsEnd) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  fs::create_directory(LogPath());
  TalkingProbe_t probe({catalogue, "held.cpp", "2", "50", "steps"});
  // The first error found a folder in the log's place.
  ASSERT_TRUE(probe.Reported());
  fs::remove(LogPath());
  win::Handle_t held(::open(LogPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
  ASSERT_TRUE(probe.Go());
  // The second gave up on the held log; its wait ends once the log is let go.
  ASSERT_TRUE(probe.Reported());
  held.Close();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ThreadsOfProcess(std::to_string(probe.Pid())) > 1) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the wait for the log never ended";
    ::sched_yield();
  }
  held = win::Handle_t(::open(LogPath().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
  ASSERT_TRUE(probe.Go());
  EXPECT_EQ(probe.Exit(), 0);
  EXPECT_EQ(fs::file_size(LogPath()), 0u);
  held.Close();
  ReportNonFatal(glo::Exception_t("m.cpp", 4, std::wstring(L"next")));
  EXPECT_EQ(LinesIn(LogPath()), (std::vector<std::uint16_t>{0, 1, 4}));
  EXPECT_EQ(FilesBesideTheLog(), 1u);
}

// A probe run with its temporary folder in the given one (none: this
// process's): how it ended, and what it wrote; used, where given, hears
// what it spent.
std::pair<int, std::string> ProbeIn(const fs::path& runtime, std::vector<std::string> args, rusage* used) {
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (runtime.empty() || !std::string_view(*e).starts_with("XDG_RUNTIME_DIR=")) env.emplace_back(*e);
  }
  if (!runtime.empty()) env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  args.insert(args.begin(), ERR_REPORT_PROBE);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, ERR_REPORT_PROBE, &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string written;
  char buffer[512];
  for (ssize_t n = 0; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    written.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (!used) return {ExitOf(pid), written};
  int status = 0;
  if (::wait4(pid, &status, 0, used) != pid) return {-1, written};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), written};
}

// The log's folder, made by another of the maker's programs or by hand, is
// used when it is the user's and no one else can write it (mkdir's 0755
// too); else the log is not written, and the first report says so in
// words that tell what to do, the next one no more.
TEST_F(ReportTest, AFolderOfTheUsersThatNoOneElseCanWriteTakesTheLog) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  const struct {
    const char* what;
    fs::perms mode;
    bool written;
  } cases[] = {
      {"0700", fs::perms::owner_all, true},
      {"0755, as mkdir makes it", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec,
       true},
      {"0775: its group can write", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read, false},
      {"0757: anyone can write", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_all, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const tst::TempDir_t runtime;
    fs::permissions(runtime.Path(), fs::perms::owner_all);
    const fs::path folder = runtime.Path() / "Daviza Error Reporting";
    fs::create_directory(folder);
    fs::permissions(folder, c.mode);
    const auto [status, said] = ProbeIn(runtime.Path(), {catalogue, "shared.cpp", "2", "0", "note"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fs::exists(folder / "ErrorReport.xml"), c.written);
    if (c.written) {
      EXPECT_EQ(LinesIn(folder / "ErrorReport.xml"), (std::vector<std::uint16_t>{0, 1}));
      EXPECT_EQ(said, "\n\n");
    } else {
      // Why, in words that say what to do about it.
      EXPECT_EQ(said, "This error could not be written to the error log " + (folder / "ErrorReport.xml").string() +
                          ": Other users can write to its folder " + folder.string() +
                          ". The error log is kept only in a folder that no one else can write: take their right "
                          "to write to it away, for instance with chmod go-w.\n\n");
    }
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, c.mode);
  }
}

// The turns file beside the log holds no error: one whose ticket word no
// count reaches (its top bit set, garbage) starts again, and the reports
// take their turns by it again; one on which no lock can be taken (EINVAL,
// ENOLCK: a file system without these locks) leaves the log served by its
// own lock; one that cannot be used (a link, a second name of another file,
// a folder, a fifo, another user's, read-only) is replaced, the file it
// named left as it was. Every error of each process is written, and where
// the file cannot be replaced, the first report says which file and why.
TEST_F(ReportTest, ATurnsFileInAnyStateKeepsEveryError) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  const tst::TempDir_t elsewhere;
  const fs::path target = elsewhere.Write("precious.txt", "not a turns file");
  const auto words = [](const std::string& first) { return first + std::string(8, '\0'); };
  const bool root = ::geteuid() == 0;
  const struct {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    int lockError;
    bool replaced;
  } cases[] = {
      {"a ticket word with its top bit set",
       [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << words(std::string(7, '\0') + "\x80"); }, 0, true},
      {"a ticket word just past any count",
       [&](const fs::path& p) {
         std::ofstream(p, std::ios::binary) << words(std::string(5, '\0') + "\x01" + std::string(2, '\0'));
       },
       0, true},
      {"64 bytes of garbage",
       [&](const fs::path& p) {
         std::ofstream(p, std::ios::binary) << words("\xf9\xff\xff\xff\xff\xff\xff\x7f") +
                                                   "\x5e\x13\xa7\x90\x2c\xd8\x41\xbb\x07\xfe\x6d\x32\xc9\x85\x1a\xe4"
                                                   "\x77\x0b\xd2\x4f\x98\x36\xac\x61\xf0\x29\xb5\x8e\x43\x1c\xea\x57"
                                                   "\x62\x9d\x14\xc3\x7a\xe8\x05\xbf\x3e\xd1\x8a\x46";
       },
       0, true},
      {"no lock to be had: EINVAL", [](const fs::path&) {}, EINVAL, true},
      {"no lock to be had: ENOLCK", [](const fs::path&) {}, ENOLCK, true},
      {"a link to a file elsewhere", [&](const fs::path& p) { fs::create_symlink(target, p); }, 0, true},
      {"a second name of a file elsewhere", [&](const fs::path& p) { fs::create_hard_link(target, p); }, 0, true},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, 0, true},
      {"a fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 0, true},
      {"another user's",
       [&](const fs::path& p) {
         std::ofstream(p, std::ios::binary) << words(std::string(8, '\0'));
         if (root) {
           ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         }
       },
       0, true},
      {"read-only",
       [&](const fs::path& p) {
         std::ofstream(p, std::ios::binary) << words(std::string(8, '\0'));
         fs::permissions(p, fs::perms::owner_read);
       },
       0, true},
      {"a folder that is not empty",
       [](const fs::path& p) {
         fs::create_directory(p);
         std::ofstream(p / "kept.txt") << "kept";
       },
       0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const tst::TempDir_t runtime;
    fs::permissions(runtime.Path(), fs::perms::owner_all);
    const fs::path folder = runtime.Path() / "Daviza Error Reporting";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const fs::path turns = folder / ".ErrorReport.xml.turns";
    c.prepare(turns);
    if (c.lockError != 0) ::setenv("ERR_PROBE_TURNS_LOCK_ERROR", std::to_string(c.lockError).c_str(), 1);
    const auto [status, said] = ProbeIn(runtime.Path(), {catalogue, "turns.cpp", "2", "0", "user-note"});
    ::unsetenv("ERR_PROBE_TURNS_LOCK_ERROR");
    EXPECT_EQ(status, 0);
    std::vector<std::uint16_t> lines;
    try {
      lines = LinesIn(folder / "ErrorReport.xml");
    } catch (...) {
      // No log, or not one: the errors were lost.
    }
    EXPECT_EQ(lines, (std::vector<std::uint16_t>{0, 1}));
    if (c.replaced) {
      EXPECT_EQ(said, "\n\n");
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(turns)));
      if (c.lockError == 0) {
        // Both reports drew their tickets from it, one after the other.
        std::uint64_t next = 0;
        EXPECT_EQ(tst::ReadFile(turns).copy(reinterpret_cast<char*>(&next), sizeof next), sizeof next);
        EXPECT_EQ(next, 2u);
      }
    } else {
      const std::string told = "Errors are written to the error log without the file " + turns.string() +
                               ", where reports take their turns, since it cannot be used: ";
      EXPECT_TRUE(said.starts_with(told)) << said;
      EXPECT_GT(said.size(), told.size() + 3) << "no reason given";
      EXPECT_TRUE(said.ends_with(".\n\n")) << said;
      EXPECT_EQ(tst::ReadFile(turns / "kept.txt"), "kept");
    }
    EXPECT_EQ(tst::ReadFile(target), "not a turns file");
  }
}

// A change another program makes to the log right after a report put it in
// place (here while the folder is synced) is seen by the next report: a log
// damaged in place is replaced, one whose error was taken out in place is
// appended to as it then stands.
TEST_F(ReportTest, AChangeMadeRightAfterAReportIsSeenByTheNext) {
  const OwnForm_t form = OwnForm();
  const struct {
    const char* what;
    std::function<std::string(const std::string&)> change;
    bool replaced;
  } cases[] = {
      {"600 NUL bytes written in place",
       [](const std::string& log) {
         std::string damaged = log;
         damaged.replace(log.size() / 2, 600, std::string(600, '\0'));
         return damaged;
       },
       true},
      {"an error taken out in place",
       [&](const std::string& log) {
         std::string shorter = log;
         shorter.erase(shorter.find(form.error), form.error.size());
         return shorter;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(LogPath(), std::ios::binary) << form.Log(64 << 10); }
    std::string changed;
    bool once = false;
    win::SetFolderSyncForTests([&](const std::string&) {
      if (!once) {
        once = true;
        changed = c.change(tst::ReadFile(LogPath()));
        std::ofstream(LogPath(), std::ios::binary) << changed;  // the same file, rewritten
      }
      return 0;
    });
    ReportNonFatal(glo::Exception_t("a.cpp", 1, std::wstring(L"this process")));
    win::SetFolderSyncForTests(nullptr);
    ASSERT_TRUE(once);
    ReportNonFatal(glo::Exception_t("b.cpp", 2, std::wstring(L"next")));
    const std::string written = tst::ReadFile(LogPath());
    const xml::WildcardPtr_t root = errtest::ReadLog(written);
    ASSERT_TRUE(root.Is<ae1::ErrorReport_t>());
    std::vector<std::wstring> expected{L"B.CPP"};
    if (!c.replaced) {
      expected = FileNames(errtest::ReadLog(changed).As<ae1::ErrorReport_t>());
      expected.push_back(L"B.CPP");
      EXPECT_EQ(written.compare(0, changed.size() - form.end.size(), changed, 0, changed.size() - form.end.size()), 0);
    }
    EXPECT_EQ(FileNames(root.As<ae1::ErrorReport_t>()), expected);
  }
}

// At the process's end, the errors still waiting go into a log that
// another program left in another form, which is read as a tree then,
// though the process read its first such log only after an error began to
// wait.
TEST_F(ReportTest, AtItsEndAProcessWritesIntoALogOfAnotherForm) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  const std::string three = Fixture("three_errors.xml");
  fs::create_directory(LogPath());
  TalkingProbe_t probe({catalogue, "held.cpp", "3", "50", "steps"});
  // The first error found a folder in the log's place.
  ASSERT_TRUE(probe.Reported());
  fs::remove(LogPath());
  { std::ofstream(LogPath()) << three; }
  ASSERT_TRUE(probe.Go());
  // The second went in with the first, into the log read as a tree.
  ASSERT_TRUE(probe.Reported());
  EXPECT_EQ(LinesIn(LogPath()), (std::vector<std::uint16_t>{120, 33, 7, 0, 1}));
  { std::ofstream(LogPath()) << three; }
  win::Handle_t held(::open(LogPath().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
  ASSERT_TRUE(probe.Go());
  // The third found the log held past the wait.
  ASSERT_TRUE(probe.Reported());
  held.Close();
  ASSERT_TRUE(probe.Go());
  EXPECT_EQ(probe.Exit(), 0);
  EXPECT_EQ(LinesIn(LogPath()), (std::vector<std::uint16_t>{120, 33, 7, 2}));
}

// An error its log object could not write (the disk full for a moment), or
// that got no log object (the log held by another past the wait), goes
// into the log with the next report, before the next error.
TEST_F(ReportTest, AnErrorThatCouldNotBeWrittenGoesWithTheNextReport) {
  const std::string old = Fixture("three_errors.xml");
  { std::ofstream(LogPath()) << old; }
  {
    const tst::FileSizeLimit_t limit(1000);
    ReportNonFatal(glo::Exception_t("a.cpp", 1, std::wstring(L"not written")));
  }
  EXPECT_EQ(tst::ReadFile(LogPath()), old);
  EXPECT_EQ(FilesBesideTheLog(), 1u);
  ReportNonFatal(glo::Exception_t("b.cpp", 2, std::wstring(L"next")));
  EXPECT_EQ(LinesIn(LogPath()), (std::vector<std::uint16_t>{120, 33, 7, 1, 2}));
  {
    const tst::ClockPump_t pump(clock);
    const err::LogFile_t held;
    const LogWait_t wait(std::chrono::milliseconds(20), {});
    ReportNonFatal(glo::Exception_t("c.cpp", 3, std::wstring(L"the log held")));
  }
  ReportNonFatal(glo::Exception_t("d.cpp", 4, std::wstring(L"next")));
  EXPECT_EQ(LinesIn(LogPath()), (std::vector<std::uint16_t>{120, 33, 7, 1, 2, 3, 4}));
}

// Errors that wait for a log to be had (here a folder in its place) are
// kept up to a bound; the count of those dropped beyond it goes into the log
// with the next error.
TEST_F(ReportTest, ErrorsWaitingForTheLogAreBounded) {
  fs::create_directory(LogPath());
  constexpr int kReports = 105;
  for (int i = 0; i < kReports; ++i) {
    ReportNonFatal(glo::Exception_t("a.cpp", static_cast<std::uint16_t>(i), std::wstring(L"no log")));
  }
  fs::remove(LogPath());
  ReportNonFatal(glo::Exception_t("b.cpp", 7, std::wstring(L"next")));
  const xml::WildcardPtr_t root = errtest::ReadLog(tst::ReadFile(LogPath()));
  const ae1::ErrorReport_t& report = root.As<ae1::ErrorReport_t>();
  ASSERT_EQ(report.Error.size(), 102u);
  for (std::size_t i = 0; i < 100; ++i) {
    EXPECT_EQ(report.Error[i].Exception.SourceCodeLocation.SourceFileLine.Get(), i);
  }
  EXPECT_EQ(report.Error[100].Exception.SourceCodeLocation.SourceFileName.Get(), L"ERR_LOGFILE.CPP");
  EXPECT_EQ(report.Error[100].Exception.Extra->Text,
            std::vector<std::wstring>{L"5 errors of this program could not be written to this log: too many were "
                                      L"waiting for it."});
  EXPECT_EQ(report.Error[101].Exception.SourceCodeLocation.SourceFileName.Get(), L"B.CPP");
}

// Copies of the log that a report ended while writing left beside it (no
// lock on them), and so copies of errors a process was keeping beside it,
// are removed by the next report; a copy whose writer is at work (locked)
// and every other name stay: the copies a user or a helpdesk
// kept, and copies of the shape of earlier versions, which a user's file
// may have.
TEST_F(ReportTest, CopiesLeftByAnEndedReportAreRemoved) {
  const fs::path folder = LogPath().parent_path();
  const struct {
    std::string name;
    bool locked;
    bool stays;
  } cases[] = {
      {tst::PartialCopyName("ErrorReport.xml", "a8zq0t00"), false, false},
      {tst::PartialCopyName("ErrorReport.xml", "zzzzzzzz"), false, false},
      {tst::PartialCopyName("ErrorReport.xml", "b2kp9w00"), true, true},
      {tst::PartialCopyName("Other.xml", "a8zq0t00"), false, true},
      // Of errors a process that ended was keeping beside the log.
      {tst::PartialCopyName(".ErrorReport.xml.kept-Ab12Cd", "a8zq0t00"), false, false},
      {tst::PartialCopyName(".ErrorReport.xml.kept-Ab12Cd", "b2kp9w00"), true, true},
      {"ErrorReport.xml.backup", false, true},
      {"ErrorReport.xml.before", false, true},
      {"ErrorReport.xml.sorted", false, true},
      {"ErrorReport.xml.copy01", false, true},
      {"ErrorReport.xml.a8Zq0T", false, true},
      {"ErrorReport.xml.XXXXXX", false, true},
      {"ErrorReport.xml.a8Zq0", false, true},
      {"ErrorReport.xml.a8Zq0T1", false, true},
      {"ErrorReport.xml.a8-q0T", false, true},
      {"ErrorReport.xmlXa8Zq0T", false, true},
      {"Other.xml.a8Zq0T", false, true},
  };
  std::vector<win::Handle_t> writers;
  for (const auto& c : cases) {
    { std::ofstream(folder / c.name) << "<?xml version=\"1.0\"?>\n<ErrorReport"; }
    if (c.locked) {
      writers.emplace_back(::open((folder / c.name).c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(writers.back().Get(), LOCK_EX | LOCK_NB), 0);
    }
  }
  ReportNonFatal(glo::Exception_t("a.cpp", 1, std::wstring(L"next")));
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(folder / c.name), c.stays) << c.name;
    fs::remove(folder / c.name);
  }
  EXPECT_EQ(LinesIn(LogPath()), std::vector<std::uint16_t>{1});
}

// A report whose write of the log fails at any stage leaves the older log
// byte for byte and no copy beside it; its error waits and goes in with
// the next report. Where only the folder's sync after the rename failed,
// the log is written all the same, and its error goes in once.
TEST_F(ReportTest, ALogWriteFailingAtAnyStageLeavesTheOlderLog) {
  const OwnForm_t form = OwnForm();
  const std::string older = form.Log(4 << 10);
  for (const auto& row : tst::kWriteStages) {
    SCOPED_TRACE(row.name);
    { std::ofstream(LogPath(), std::ios::binary | std::ios::trunc) << older; }
    bool renamed = false;
    {
      const tst::WriteStages_t stages(LogPath().parent_path(), row.stage);
      ReportNonFatal(glo::Exception_t("a.cpp", 1, std::wstring(L"failing")));
      EXPECT_TRUE(stages.Reached());
      renamed = stages.Renamed();
    }
    if (!renamed) {
      EXPECT_EQ(tst::ReadFile(LogPath()), older);
    }
    EXPECT_TRUE(tst::CopiesBeside(LogPath()).empty());
    ReportNonFatal(glo::Exception_t("b.cpp", 2, std::wstring(L"next")));
    EXPECT_EQ(ErrorsAdded(form.start, older.size() - form.end.size()),
              (std::map<std::wstring, std::vector<std::uint16_t>>{{L"A.CPP", {1}}, {L"B.CPP", {2}}}));
    EXPECT_EQ(FilesBesideTheLog(), 1u);
  }
}

// Errors a process keeps beside a log held for good are written as a copy
// that is synced, renamed to the kept name and its folder synced; a write
// of them failing at any stage leaves no half-written file, and where only
// the folder's sync failed, the kept file is whole and goes in with the
// next report. (The kept file's folder was never synced.)
TEST_F(ReportTest, ErrorsKeptBesideTheLogAreSyncedWithTheirFolder) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  const OwnForm_t form = OwnForm();
  const std::string older = form.Log(4 << 10);
  { std::ofstream(LogPath(), std::ios::binary) << older; }
  win::Handle_t held(::open(LogPath().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
  {
    const tst::ScopedEnv_t syncs("ERR_PROBE_KEPT", "syncs");
    const auto [status, told] = ProbeIn(runtime, {catalogue, "held.cpp", "1", "50"});
    EXPECT_EQ(status, 0);
    std::vector<std::string> lines;
    std::istringstream in(told);
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line.starts_with("synced ..ErrorReport.xml.kept-") ? "synced a kept copy" : line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"synced a kept copy", "folder " + LogPath().parent_path().string()}));
  }
  EXPECT_EQ(FilesBesideTheLog(), 2u);
  std::size_t keptOnce = 1;
  for (const auto& row : tst::kWriteStages) {
    SCOPED_TRACE(row.name);
    const tst::ScopedEnv_t failing("ERR_PROBE_KEPT", std::to_string(&row - tst::kWriteStages).c_str());
    EXPECT_EQ(ProbeIn(runtime, {catalogue, "held.cpp", "1", "50"}).first, 0);
    if (row.stage == tst::WriteStage_t::kFolderSync) ++keptOnce;
    EXPECT_EQ(FilesBesideTheLog(), 1 + keptOnce);
  }
  EXPECT_EQ(tst::ReadFile(LogPath()), older);
  held.Close();
  ReportNonFatal(glo::Exception_t("b.cpp", 2, std::wstring(L"next")));
  EXPECT_EQ(ErrorsAdded(form.start, older.size() - form.end.size()),
            (std::map<std::wstring, std::vector<std::uint16_t>>{{L"HELD.CPP", {0, 0}}, {L"B.CPP", {2}}}));
  EXPECT_EQ(FilesBesideTheLog(), 1u);
}

// A probe given a runtime folder that is not the user's alone (open to
// others) writes its errors into the user's temporary folder instead: for
// a test's probe, the one the test main made inside the test's own folder,
// never the user's own /tmp/zirareroz-<uid>.
TEST_F(ReportTest, AProbeWithoutAPrivateRuntimeFolderWritesInsideTheTestsOwn) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  const tst::TempDir_t open;
  fs::permissions(open.Path(), fs::perms::all);
  const fs::path tmp = tst::NamedSystemFolders().tmp;
  ASSERT_EQ(tmp.string().rfind(tst::ProcessTempRoot().string() + "/", 0), 0u) << tmp;
  const fs::path usual = tmp / ("zirareroz-" + std::to_string(::getuid()));
  EXPECT_EQ(ProbeIn(open.Path(), {catalogue, "fallback.cpp", "2", "0"}).first, 0);
  EXPECT_FALSE(fs::exists(open.Path() / "Daviza Error Reporting"));
  const fs::path log = usual / "Daviza Error Reporting" / "ErrorReport.xml";
  ASSERT_TRUE(fs::exists(log)) << "no log in " << usual << ": the probe wrote elsewhere";
  EXPECT_EQ(LinesIn(log), (std::vector<std::uint16_t>{0, 1}));
  fs::remove_all(usual);
}

// A file of errors kept beside the log is locked before any other report
// can see it: a report that takes the log and sweeps beside it between the
// keeping file's making and its lock leaves it, and its errors go in with
// the next report. (Made unlocked under its name, it was taken by such a
// sweep and its errors lost.)
TEST_F(ReportTest, AKeptFileIsLockedBeforeAnotherReportCanSweepIt) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  const OwnForm_t form = OwnForm();
  const std::string older = form.Log(4 << 10);
  { std::ofstream(LogPath(), std::ios::binary) << older; }
  win::Handle_t held(::open(LogPath().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
  std::optional<TalkingProbe_t> probe;
  {
    const tst::ScopedEnv_t talk("ERR_PROBE_KEPT", "talk");
    probe.emplace(std::vector<std::string>{catalogue, "held.cpp", "1", "50"});
  }
  // The probe gave up on the log and is making the file of its error.
  ASSERT_TRUE(probe->Reported());
  held.Close();
  ReportNonFatal(glo::Exception_t("a.cpp", 1, std::wstring(L"sweeping")));
  held = win::Handle_t(::open(LogPath().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
  ASSERT_TRUE(probe->Go());
  EXPECT_EQ(probe->Exit(), 0);
  EXPECT_EQ(FilesBesideTheLog(), 2u);
  held.Close();
  ReportNonFatal(glo::Exception_t("b.cpp", 2, std::wstring(L"next")));
  EXPECT_EQ(ErrorsAdded(form.start, older.size() - form.end.size()),
            (std::map<std::wstring, std::vector<std::uint16_t>>{{L"A.CPP", {1}}, {L"HELD.CPP", {0}}, {L"B.CPP", {2}}}));
  EXPECT_EQ(FilesBesideTheLog(), 1u);
}

// Reports of processes killed at points of their writes (past a file size
// they may not write beyond) leave no copy of the log once the next report
// is made, and the log as it was.
TEST_F(ReportTest, ReportsKilledWhileWritingLeaveNoCopy) {
  const tst::TempDir_t dir;
  const std::string catalogue = ProbeCatalogue(dir);
  const OwnForm_t form = OwnForm();
  const std::string old = form.Log(std::size_t{1} << 20);
  { std::ofstream(LogPath(), std::ios::binary) << old; }
  for (const std::size_t limit :
       {std::size_t{1}, std::size_t{4096}, old.size() / 2, old.size() - 100, old.size() + 100}) {
    SCOPED_TRACE(limit);
    // With the wait a report has: nothing else holds the log.
    const pid_t pid = StartProbe({catalogue, "killed.cpp", "1", "0", "fsize=" + std::to_string(limit)});
    EXPECT_EQ(ExitOf(pid), 128 + SIGXFSZ);
    EXPECT_EQ(tst::ReadFile(LogPath()), old);
  }
  EXPECT_GT(FilesBesideTheLog(), 1u);
  ReportNonFatal(glo::Exception_t("a.cpp", 1, std::wstring(L"next")));
  EXPECT_EQ(FilesBesideTheLog(), 1u);
  EXPECT_EQ(ErrorsAdded(form.start, old.size() - form.end.size()),
            (std::map<std::wstring, std::vector<std::uint16_t>>{{L"A.CPP", {1}}}));
}

// Reports from the window's thread return before their log is written,
// each on a thread of its own: they still go into the log in the order
// they were made, whatever the log's size makes each of them wait.
TEST_F(ReportTest, ReportsFromTheWindowsThreadKeepTheirOrder) {
  const OwnForm_t form = OwnForm();
  const std::string old = form.Log(1 << 20);
  { std::ofstream(LogPath(), std::ios::binary) << old; }
  constexpr int kReports = 12;
  for (int i = 0; i < kReports; ++i) {
    err::NonFatalError_t(glo::Exception_t("window.cpp", static_cast<std::uint16_t>(i), std::wstring(L"in turn")));
  }
  err::FinishLogWrites();
  EXPECT_EQ(ErrorsAdded(form.start, old.size() - form.end.size()), EachOnce({L"WINDOW.CPP"}, kReports));
}

TEST(Schema, TheNamespaceOfTheCodeIsTheSchemas) {
  std::string_view xsd;
  ASSERT_TRUE(rsc::FindResource(win::GetModuleInstance(), "XSD", "5603", xsd));
  const std::string target = "targetNamespace=\"" + glo::WideToNarrow(ae1::GetNamespace(), glo::CodePage_t(65001)) + "\"";
  EXPECT_NE(xsd.find(target), std::string_view::npos);
}

}  // namespace
