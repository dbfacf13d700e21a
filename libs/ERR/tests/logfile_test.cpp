// The error log: a thrown error appended to each kind of log a user may
// have, what the file must be before it is touched, one holder at a time,
// a failed write that leaves the old log whole, and the log's folder.

#include "logfile_support.h"

namespace {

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
