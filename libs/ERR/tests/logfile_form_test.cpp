// The log's forms: a log as this program, an editor or another program
// saved it, in another encoding, changed since it was written, damaged,
// and texts XML cannot hold.

#include "logfile_support.h"

namespace {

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

}  // namespace
