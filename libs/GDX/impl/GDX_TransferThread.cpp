// The shared parts of the device transfers' threads. Workers never touch a
// window: reports go to the dialog through the fatal-error reference, and
// only when that road itself has failed is the error logged on the worker.
#include "GDX_TransferThread.h"

#include "DIO_Exception.h"
#include "DIO_Reference.h"
#include "ERR_FatalDialog.h"
#include "ERR_FatalDialogRef.h"
#include "GLO_Exception.h"
#include "GLO_WinError.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "WIN_Error.h"
#include "WIN_ResString.h"
#include "WIN_StructuredException.h"

#include <exception>
#include <vector>

namespace gdx {

namespace {

// Reports through the dialog's fatal-error report and waits for it.
template <class... Args_t>
void Report(const dio::UIAccessPoint_t& accessPoint, const Args_t&... args) noexcept {
  // The callers are already handling an error and are noexcept, so an exception let out here would
  // end the program.
  try {
    dio::UIAccessPoint_t point(accessPoint);
    dio::RemoteReference_t reference(err::kFatalDialogId, point);
    err::ProxyFatalDialog_t report(reference, args...);
  } catch (...) {
  }
}

void Close(tui::ProgressDlgIntf_t& dialog) noexcept {
  try {
    dialog.Close();
  } catch (...) {
  }
}

// The way to the UI thread is gone, so no window can show it: logged here.
void LogOnWorker(const glo::Exception_t& error) noexcept {
  try {
    err::NonFatalError_t log(error);
  } catch (...) {
  }
}

}  // namespace

void ShowTransferPercent(tui::ProgressDlgIntf_t& dialog, double percent, bool longPhase, std::uint32_t& counter,
                         const std::function<std::wstring()>& remaining) {
  static const win::ResString_t kComplete(5888, GLO_HERE);
  static const win::ResString_t kRemaining(5889, GLO_HERE);
  // Rounds halves away from zero: 12.5 becomes 13.
  const int p = static_cast<int>(percent >= 0 ? percent + 0.5 : percent - 0.5);
  dialog.SetPos(p);
  std::wstring text;
  if (longPhase) {
    text = win::ResString_t(5730, GLO_HERE).Get();
  } else if (p < 1 || counter <= 5) {
    counter = p < 1 ? 0 : counter + 1;
    text = kComplete.Format(std::to_wstring(p), GLO_HERE);
  } else {
    text = kRemaining.Format({std::to_wstring(p), remaining()}, GLO_HERE);
  }
  dialog.SetItemText(tui::kThirdLineId, text);
}

void ShowTransferDone(tui::ProgressDlgIntf_t& dialog, std::int32_t direction) {
  std::uint32_t title = 5711;
  std::uint32_t text = 0;
  switch (direction) {
    case 0: text = 5712; break;
    case 1: text = 5713; break;
    case 2:
      title = 5758;
      text = 5759;
      break;
    // Thrown before the dialog is touched, so an unknown direction leaves its texts as they were.
    default: throw glo::Assert_t(GLO_HERE);
  }
  dialog.SetItemText(tui::kFirstLineId, L"");
  dialog.SetTitle(win::ResString_t(title, GLO_HERE).Get());
  dialog.SetItemText(tui::kSecondLineId, win::ResString_t(text, GLO_HERE).Get());
  dialog.SetItemText(tui::kThirdLineId, L"");
  dialog.Finished();
}

void TellNothingReceived(tui::MessageBoxIntf_t& messageBox, const DataKindSet_t& kinds) {
  std::vector<std::wstring> words;
  if (kinds.HasMaps()) words.push_back(win::ResString_t(5766, GLO_HERE).Get());
  if (kinds.HasWaypoints()) words.push_back(win::ResString_t(5767, GLO_HERE).Get());
  if (kinds.HasRoutes()) words.push_back(win::ResString_t(5768, GLO_HERE).Get());
  if (kinds.HasTracks()) words.push_back(win::ResString_t(5769, GLO_HERE).Get());
  if (!words.empty()) {
    // One string for each number of words: one to four kinds give 5762 to 5765, so waypoints and
    // tracks together use 5763. A fifth kind would need a string of its own.
    const std::uint32_t id = 5761 + static_cast<std::uint32_t>(words.size());
    messageBox.Ask(win::ResString_t(id, GLO_HERE).Format(words, GLO_HERE), kNoticeIcon, 0);
  }
  // Thrown even when no kind was asked for and no message shown. It ends the worker by way of
  // HandleWorkerFailure, which closes the dialog without a report.
  throw glo::ExitThread_t();
}

void ShowNotice(tui::MessageBoxIntf_t& messageBox, tui::ProgressDlgIntf_t& dialog, const std::wstring& text) {
  messageBox.Ask(text, kNoticeIcon, 0);
  // Closed only after Ask has returned.
  dialog.Close();
}

// Must be called from inside a catch block: it rethrows the current exception to sort it by type,
// and with none active the bare throw would end the program. A requested exit only closes the
// dialog, termination does nothing, and a failed road to the UI is logged on this thread. The rest
// goes to the kind handlers first.
void HandleWorkerFailure(const dio::UIAccessPoint_t& accessPoint, tui::ProgressDlgIntf_t& dialog,
                         const std::function<void()>& kindHandlers) noexcept {
  try {
    throw;
  } catch (const glo::ExitThread_t&) {
    Close(dialog);
  } catch (const glo::Terminate_t&) {
  } catch (const dio::Exception_t& e) {
    LogOnWorker(e);
  } catch (...) {
    try {
      // Without handlers, the rethrow lands in the catches below. With them, a normal return means
      // the error is dealt with, and the dialog is then theirs to close; they must rethrow what
      // they do not know.
      if (!kindHandlers) throw;
      kindHandlers();
      return;
    } catch (const glo::ExitThread_t&) {
      Close(dialog);
      return;
    } catch (const glo::Terminate_t&) {
      return;
    } catch (const win::RegException_t& e) {
      // Each catch passes its own static type, which picks the matching constructor of the report,
      // so these branches cannot be folded into one.
      Report(accessPoint, e);
    } catch (const win::Error_t& e) {
      Report(accessPoint, e);
    } catch (const win::StructuredException_t& e) {
      Report(accessPoint, GLO_HERE, e);
    } catch (const glo::Exception_t& e) {
      Report(accessPoint, e);
    } catch (const std::exception& e) {
      Report(accessPoint, GLO_HERE, e);
    } catch (...) {
      Report(accessPoint, GLO_HERE, std::wstring(L"Unknown error."));
    }
    Close(dialog);
  }
}

void RunProgressLoop(const dio::UIAccessPoint_t& accessPoint, const thr::Event_t& phaseChanged,
                     const std::function<bool()>& done, const std::function<void()>& showPhase,
                     const std::function<void()>& showPercent) {
  // The order matters: the index of the event that woke the wait is compared with 0 and 1 below.
  const std::vector<thr::Event_t> events{accessPoint.GetTerminateEvent(), phaseChanged};
  while (!done()) {
    // The timeout keeps the percentage moving while the phase stays the same. It also bounds how
    // late done() is asked again when no event comes.
    const std::size_t which = thr::WaitAny(events, 1000);
    if (which == 0) throw glo::Terminate_t(GLO_HERE);
    if (which == 1) {
      showPhase();
      showPercent();
    } else if (which == thr::kWaitTimedOut) {
      showPercent();
    } else {
      throw win::Error_t(GLO_HERE);
    }
  }
}

// Like HandleWorkerFailure, this needs an active exception. It is given no dialog and closes none;
// it only reports or logs.
void HandleProgressFailure(const dio::UIAccessPoint_t& accessPoint) noexcept {
  try {
    throw;
  } catch (const glo::Terminate_t&) {
  } catch (const dio::Exception_t& e) {
    LogOnWorker(e);
  } catch (const win::StructuredException_t& e) {
    Report(accessPoint, GLO_HERE, e);
  } catch (const glo::Exception_t& e) {
    Report(accessPoint, e);
  } catch (const std::exception& e) {
    Report(accessPoint, GLO_HERE, e);
  } catch (...) {
    Report(accessPoint, GLO_HERE, std::wstring(L"Unknown error."));
  }
}

}  // namespace gdx
