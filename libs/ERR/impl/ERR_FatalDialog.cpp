#include "ERR_FatalDialog.h"

#include "AFX_MessageBox.h"
#include "ERR_ClientError.h"
#include "ERR_Environment.h"
#include "ERR_LogFile.h"
#include "ERR_OldErrDlg.h"
#include "ERR_Pellwick.h"
#include "GLO_StringConv.h"
#include "WIN_Error.h"
#include "WIN_ResString.h"

#include <chrono>
#include <memory>
#include <thread>

namespace err {

FatalDialog_t::FatalDialog_t(const glo::Exception_t& error) {
  Report(error.GetSourceFile(), error.GetLine(), error.GetMessage(), error.GetSubId(), {}, error.GetStackTrace());
}

FatalDialog_t::FatalDialog_t(const char* sourceFile, std::uint16_t line, const win::StructuredException_t& error) {
  Report(sourceFile, line, error.GetMessage(), error.GetSubId(), error.GetProgramAddress(), error.GetStackTrace());
}

FatalDialog_t::FatalDialog_t(const char* sourceFile, std::uint16_t line, const std::exception& error) {
  Report(sourceFile, line, glo::NarrowToWide(std::string(error.what()), glo::GetWindows1252()), {}, {}, {});
}

void FatalDialog_t::Report(const std::string& sourceFile, std::uint16_t line, const std::wstring& message,
                           const std::string& subId, const ProgramAddress_t& programAddress, const Stack_t& stack) {
  try {
    const auto error = std::make_shared<const ClientError_t>(sourceFile, line, message, subId, programAddress, stack);
    // The log is written off the window's thread: the report shows at once.
    const auto written = std::make_shared<WrittenLog_t>();
    // The note may say why the log could not be written, or what beside
    // it could not be used while it was.
    LogOffThread(error, [written](bool done) { written->Set(done, TakeLogFailureNote()); });
    if (PellwickSupported()) {
      // The reporting program reads the log: it starts once the log is
      // written, while the window goes on serving its messages.
      while (!written->Get()) {
        ui::PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (*written->Get()) {
        LaunchPellwick(kPellwickAfterFatalError, GetEnvironment().GetBuildInfo().GetProductName());
        return;
      }
    }
    // Also where the log could not be written: the dialog then shows the
    // report's own values, and why.
    OldErrDlg_t dialog(*error, written, RawErrorText(sourceFile, line, message, subId, programAddress, stack));
    dialog.DoModal();
    return;
  } catch (const PellwickLaunchFailureException_t&) {
    try {
      const std::wstring product = GetEnvironment().GetBuildInfo().GetProductName();
      afx::MessageBox(win::ResString_t(5602, GLO_HERE).Format(product, GLO_HERE), afx::MB_OK);
    } catch (...) {
    }
  } catch (...) {
  }
  // Whatever failed above, the user still learns of the error.
  try {
    OldErrDlg_t dialog(sourceFile, line, message, subId, programAddress, stack);
    dialog.DoModal();
  } catch (...) {
  }
}

NonFatalError_t::NonFatalError_t(const glo::Exception_t& error) {
  Report(error.GetSourceFile(), error.GetLine(), error.GetMessage(), error.GetSubId(), {}, error.GetStackTrace());
}

namespace {

// The report shows nothing of its own: where the log could not be written,
// or what it needs beside it could not be used, the note that says so is
// shown on the UI thread, over whatever window the user is at, once the
// framework serves it. Without a framework it stays for whoever asks.
void TellLogFailure() {
  try {
    ui::PostToUiThread([] {
      const std::wstring note = TakeLogFailureNote();
      if (!note.empty()) afx::MessageBox(note, afx::MB_OK | afx::MB_ICONWARNING);
    });
  } catch (...) {
    // Not even that could be queued: the note stays for a later report.
  }
}

}  // namespace

void NonFatalError_t::Report(const std::string& sourceFile, std::uint16_t line, const std::wstring& message,
                             const std::string& subId, const ProgramAddress_t& programAddress, const Stack_t& stack) {
  try {
    auto error = std::make_shared<ClientError_t>(sourceFile, line, message, subId, programAddress, stack);
    error->SetUserDescription(std::wstring(L"Nonfatal error log"));
    if (ui::IsRunningUiThread()) {
      // The window's thread never waits for the log: a large log, or one
      // another holds, would stop it for seconds.
      LogOffThread(std::move(error), [](bool) { TellLogFailure(); });
      return;
    }
    try {
      OpenLogFor(*error)->Append(*error);
    } catch (...) {
    }
    TellLogFailure();
  } catch (...) {
  }
}

}  // namespace err
