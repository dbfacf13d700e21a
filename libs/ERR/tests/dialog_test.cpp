// The program's own error dialog: its texts by build type, its details
// from a client error or from raw values, the copy button, the focus rule,
// and a worker's report that ends in it.
#include "DIO_Thread.h"
#include "ERR_FatalDialog.h"
#include "ERR_FatalDialogRef.h"
#include "ScriptedServices.h"
#include "TUI_ProgressDlg.h"
#include "err_fixture.h"

#include <atomic>

namespace {

using errtest::ReportTest;

// Compared with bare LFs, because the dialog converts only its details to CR LF, not the request.
const wchar_t kReleaseRequest[] =
    L"There is a problem with this DAVIZA application.\n\nPlease press the button below to copy the log file to the "
    L"clipboard, then\npaste it into an e-mail. Send the e-mail to DAVIZA Technical Support at\n"
    L"support@daviza.com or call 1-800-555-0142 or 1-555-555-0187:\n\nYour help will be greatly appreciated.";
const wchar_t kBetaRequest[] =
    L"There is a problem with this DAVIZA application.\n\nPlease press the button below to copy the log file to the "
    L"clipboard, then paste it into an e-mail. Send it to DAVIZA's beta testing team at beta@daviza.com.  Please "
    L"provide as much detail as possible about how the problem can be reproduced.\n\nYour help will be greatly "
    L"appreciated.";

// Repeats the conversion the dialog applies to its details, which is local to its source file and
// cannot be called from here.
std::wstring CrLf(const std::wstring& text) {
  std::wstring out;
  for (const wchar_t c : text) {
    if (c == L'\n') out += L'\r';
    out += c;
  }
  return out;
}

TEST_F(ReportTest, FromAClientErrorTheLogIsCopiedAsItsBytes) {
  env.SetBuildType("Release");
  tst::RecordingClipboard_t clipboard;
  const err::ClientError_t error("libs/ERR/impl/ERR_LogFile.cpp", 87, L"caf\u00E9", "", {}, {});
  const std::string log = "<ErrorReport>caf\xC3\xA9</ErrorReport>";
  err::OldErrDlg_t dialog(error, log);
  // Must come before DoModal, which blocks: Arm posts a message that the modal loop delivers, and
  // the frame posts it again until the dialog is open with its copy button enabled. True makes it
  // press that button before OK.
  frame.Arm(true);
  dialog.DoModal();
  ASSERT_EQ(frame.shown.size(), 1u);
  EXPECT_EQ(frame.shown[0].caption, L"Zirareroz");
  EXPECT_EQ(frame.shown[0].request, kReleaseRequest);
  EXPECT_EQ(frame.shown[0].details, CrLf(L"Error Information:\n" + error.ToText()));
  EXPECT_EQ(clipboard.text, log);
  // The log must go out as bytes only; the Unicode text is for a dialog without one.
  EXPECT_TRUE(clipboard.unicodeText.empty());
}

// The log written or not, what the report found it could not use is told
// in the details: why there is no log, or what beside the log failed.
TEST_F(ReportTest, TheNoteOfTheWriteIsShownWhetherTheLogWasWrittenOrNot) {
  const err::ClientError_t error("libs/ERR/impl/ERR_LogFile.cpp", 87, L"m", "", {}, {});
  const std::wstring note = L"Errors are written to the error log without the file /r/.ErrorReport.xml.turns";
  const struct {
    const char* what;
    bool written;
    std::wstring note;
    std::wstring details;
  } cases[] = {
      {"written, nothing to tell", true, L"", error.ToText()},
      {"written, with a note", true, note, L"\n" + note + L"\n" + error.ToText()},
      {"not written", false, note, L"\n" + note + L"\nraw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto written = std::make_shared<err::WrittenLog_t>();
    // Set before the dialog exists, so no message is posted and the dialog has to find the outcome
    // by its own look when it opens. The outcome is only claimed; the test writes no log.
    written->Set(c.written, c.note);
    err::OldErrDlg_t dialog(error, written, L"raw");
    frame.Arm(true);
    dialog.DoModal();
    EXPECT_EQ(dialog.GetDetails(), c.details);
  }
}

TEST_F(ReportTest, FromRawValuesTheDetailsAreCopiedAsText) {
  env.SetBuildType("Beta");
  tst::RecordingClipboard_t clipboard;
  err::OldErrDlg_t dialog("src/x/Y.cpp", 3, L"m", "", {}, {});
  frame.Arm(true);
  dialog.DoModal();
  ASSERT_EQ(frame.shown.size(), 1u);
  EXPECT_EQ(frame.shown[0].request, kBetaRequest);
  EXPECT_EQ(clipboard.unicodeText, dialog.GetDetails());
  // The heading is shown in the control but does not belong to the copied text.
  EXPECT_EQ(clipboard.unicodeText.find(L"Error Information:"), std::wstring::npos);
  EXPECT_TRUE(clipboard.text.empty());
}

TEST_F(ReportTest, RawTextShowsWhatTheReportHolds) {
  const std::wstring head =
      L"\nApp: Zirareroz\nAt: 1/1/2009 12:00:00 AM (UTC)\nOS: Linux, Major Version: 6, Minor Version: 1 6.1.0-test"
      L"\nProcessor: x64, Processor Level: 6, Processors:4, Model: 158 Stepping: 10, RAM: 16318440"
      L"\nERR_OLDERRDLG.CPP-60-2.1.3.7\nLanguage ID: 1033\nPart Number: 006-A2173-00\nBuild Type: ";
  env.SetBuildType("Release");
  EXPECT_EQ(err::RawErrorText("libs/ERR/impl/ERR_OldErrDlg.cpp", 60, L"", "", {}, {}), head + L"Release");
  env.SetBuildType("Alpha");
  EXPECT_EQ(err::RawErrorText("libs/ERR/impl/ERR_OldErrDlg.cpp", 60, L"", "", {}, {}),
            head + L"Alpha\nSep 17 2009 14:22:09");
  env.SetBuildType("Internal");
  // Addresses are printed in decimal, so 4198400 stands for 0x401000, and each stack entry gets a
  // line of its own below the heading.
  EXPECT_EQ(err::RawErrorText("libs/ERR/impl/ERR_OldErrDlg.cpp", 60, L"Out of paper", "0x\xE9", 4198400u, {16, 32}),
            head + L"Internal\nSep 17 2009 14:22:09(jdoe)\nExtra: Out of paper\nSub ID: 0x\u00E9"
                   L"\nProgram Address: 4198400\nStack Trace: \n16\n32");
}

TEST_F(ReportTest, TheFocusStaysOffTheDetails) {
  // Starts false, so the test also fails if the inspection never runs.
  bool okFocused = false;
  err::OldErrDlg_t dialog("a.cpp", 1, L"", "", {}, {});
  frame.Arm(false, [&](ui::Dialog_t& d) {
    // The details get the focus, and the dialog hears of it.
    const ui::Window_t details = d.GetDlgItem(err::kDetailsEdit);
    details.SetFocus();
    // Sends the notification itself; SendMessage returns only after the handler has run, so the
    // focus can be checked on the next line.
    d.GetWindow().SendMessage(ui::WM_COMMAND, ui::MakeWParam(err::kDetailsEdit, ui::EN_SETFOCUS),
                              static_cast<std::intptr_t>(details.GetHandle()));
    okFocused = d.GetDlgItem(ui::IDOK).HasFocus() && !details.HasFocus();
  });
  dialog.DoModal();
  EXPECT_TRUE(okFocused);
}

// A progress dialog whose worker reports a failure through the proxy.
class Failing_t : public tui::ProgressDlg_t {
 public:
  Failing_t() : tui::ProgressDlg_t({}, 0, tui::kNormalProgress, tui::kProgressDialogTemplate, new err::FatalDialog_t) {}
  // Lets the thread go while this object is still whole, because Work writes to it through self.
  ~Failing_t() override { m_thread.reset(); }
  // Atomic because the worker sets it while the UI thread reads it.
  std::atomic<bool> reportReturned{false};

 protected:
  bool OnInitDialog() override {
    const bool result = tui::ProgressDlg_t::OnInitDialog();
    // Comes after the base class's OnInitDialog and needs the window to exist, since the worker's
    // calls are served through messages to it.
    m_thread = std::make_unique<dio::Thread_t>(&Work, GetWindow(), tui::kServeCallMessage, this, false);
    return result;
  }
  void StopJob() override { m_thread.reset(); }

 private:
  // Runs on the worker's thread and reaches both dialogs only through proxies. The fatal report
  // blocks it until the error dialog has been closed; only then does it close the progress dialog,
  // which ends DoModal.
  static unsigned Work(dio::ThreadContext_t* context) {
    dio::UIAccessPoint_t point = context->GetUIAccessPoint();
    auto* self = static_cast<Failing_t*>(context->GetArgument());
    dio::RemoteReference_t fatal(err::kFatalDialogId, point);
    dio::RemoteReference_t progress(tui::kProgressDialogId, point);
    try {
      throw glo::Exception_t("libs/GDX/GDX_Transfer.cpp", 212, std::wstring(L"Unit stopped answering"));
    } catch (const glo::Exception_t& e) {
      err::ProxyFatalDialog_t(fatal, e);
    }
    // Set before Close, so that the flag is sure to be true once DoModal has returned.
    self->reportReturned = true;
    tui::ProxyProgressDlg_t(progress).Close();
    return 0;
  }
  std::unique_ptr<dio::Thread_t> m_thread;
};

TEST_F(ReportTest, AWorkersFatalReportEndsInTheDialogOnTheUiThread) {
  Failing_t dialog;
  // Starts true, so the check below fails unless the inspection ran and found the worker still
  // waiting.
  bool returnedWhileShown = true;
  frame.Arm(false, [&](ui::Dialog_t&) { returnedWhileShown = dialog.reportReturned; });
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  ASSERT_EQ(frame.shown.size(), 1u);
  // The line breaks on both sides pin a whole line: the fixture's Internal build shows all four
  // version parts and puts the build time on the next line.
  EXPECT_NE(frame.shown[0].details.find(L"\r\nGDX_TRANSFER.CPP-212-2.1.3.7\r\n"), std::wstring::npos);
  EXPECT_NE(frame.shown[0].details.find(L"\r\nUnit stopped answering"), std::wstring::npos);
  EXPECT_FALSE(returnedWhileShown);  // the worker waited for the report
  EXPECT_TRUE(dialog.reportReturned);
  // The log has to be complete before it is read back.
  err::FinishLogWrites();
  const xml::WildcardPtr_t root = errtest::ReadLog(tst::ReadFile(LogPath()));
  const ae1::ErrorReport_t& report = root.As<ae1::ErrorReport_t>();
  // Exactly one, because SetUp removed the log of earlier tests.
  ASSERT_EQ(report.Error.size(), 1u);
  EXPECT_EQ(report.Error[0].Exception.SourceCodeLocation.SourceFileLine.Get(), 212);
}

}  // namespace
