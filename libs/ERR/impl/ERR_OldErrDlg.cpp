/*
 * Builds the plain text of an error and shows it in a modal dialog whose button copies the report
 * to the clipboard. The details come from a client error or from raw values, and a client error
 * brings either the finished log text or a WrittenLog_t whose outcome may still be open. While it
 * is open the copy button stays disabled; Set then posts a message to the window, whose handler
 * settles the details and lets the shared object go. A mutex guards the outcome, the note and the
 * window to tell, so Set may come from another thread.
 */
#include "ERR_OldErrDlg.h"

#include "AFX_Services.h"
#include "ERR_Environment.h"
#include "ERR_LogFile.h"
#include "GLO_StringConv.h"
#include "WIN_Error.h"
#include "WIN_Locale.h"
#include "WIN_ResString.h"

namespace err {

namespace {

constexpr std::uint32_t kEnglishUnitedStates = 1033;

// Puts a CR before each LF, as a multi-line edit control needs to break a line: "a\nb" becomes
// "a\r\nb". An LF that already follows a CR gets a second one, so the input should hold bare LFs.
std::wstring WithCrLf(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 16);
  for (const wchar_t c : text) {
    if (c == L'\n') out += L'\r';
    out += c;
  }
  return out;
}

}  // namespace

std::wstring RawErrorText(const std::string& sourceFile, std::uint16_t line, const std::wstring& message,
                          const std::string& subId, const ProgramAddress_t& programAddress, const Stack_t& stack) {
  const win::BuildInfo_t& build = GetEnvironment().GetBuildInfo();
  // Taken once, so that date and time belong to the same instant even around midnight.
  const glo::Time_t now;
  std::wstring text = L"\nApp: " + build.GetProductName();
  text += L"\nAt: " + FormatDate(kEnglishUnitedStates, now) + L" " + FormatTime(kEnglishUnitedStates, now) + L" (UTC)";
  text += L"\nOS: " + GetOperatingSystemText();
  text += L"\nProcessor: " + GetProcessorText() + L", RAM: " + std::to_wstring(GetRamSizeKB());
  // All four parts appear for every build type here, unlike in the client error's text, which
  // drops the last one in release builds.
  const win::FileVersion_t& v = build.GetVersion();
  text += L"\n" + GetSourceFileName(sourceFile) + L"-" + std::to_wstring(line) + L"-" + std::to_wstring(v.major) +
          L"." + std::to_wstring(v.minor) + L"." + std::to_wstring(v.build) + L"." + std::to_wstring(v.revision);
  text += L"\nLanguage ID: " + std::to_wstring(win::GetResourceLanguage());
  text += L"\nPart Number: " + build.GetPartNumber();
  text += L"\nBuild Type: " + build.GetBuildType();
  const glo::Optional_t<std::wstring> buildTime = build.GetBuildTimeText();
  if (buildTime.IsSet()) {
    text += L"\n" + buildTime.Get();
    // Asked for only when there is a build time, and appended without a separator: the text brings
    // its own parentheses, as in "14:22:09(jdoe)".
    const glo::Optional_t<std::wstring> builder = build.GetBuilderText();
    if (builder.IsSet()) text += builder.Get();
  }
  if (!message.empty()) text += L"\nExtra: " + message;
  if (!subId.empty()) text += L"\nSub ID: " + glo::NarrowToWide(subId, glo::GetWindows1252());
  if (programAddress.IsSet()) text += L"\nProgram Address: " + std::to_wstring(programAddress.Get());
  if (!stack.empty()) {
    text += L"\nStack Trace: ";
    for (const std::uint32_t address : stack) text += L"\n" + std::to_wstring(address);
  }
  return text;
}

OldErrDlg_t::OldErrDlg_t(const ClientError_t& error, const std::string& logText)
    : ui::Dialog_t(kOldErrDlgTemplate, ui::GetMainWindow()), m_logText(logText) {
  error.GetError();  // asserts that there is one
  m_details = error.ToText();
  Connect();
}

// The raw details are kept in reserve and replace the client error's text if the log turns out not
// to be written.
OldErrDlg_t::OldErrDlg_t(const ClientError_t& error, std::shared_ptr<WrittenLog_t> log, std::wstring rawDetails)
    : ui::Dialog_t(kOldErrDlgTemplate, ui::GetMainWindow()),
      m_written(std::move(log)),
      m_rawDetails(std::move(rawDetails)) {
  error.GetError();  // asserts that there is one
  m_details = error.ToText();
  Connect();
}

// A dialog closed before the outcome is known withdraws its window, so that a later Set posts
// nothing to it.
OldErrDlg_t::~OldErrDlg_t() {
  if (m_written) m_written->TellWhenSet({}, 0);
}

// Posts while holding the mutex, so once TellWhenSet({}, 0) has returned no further message can go
// out. With no message registered the outcome is only stored, to be found by Get.
void WrittenLog_t::Set(bool written, const std::wstring& note) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_written = written;
  m_note = note;
  if (m_message != 0) m_window.PostMessage(m_message);
}

std::optional<bool> WrittenLog_t::Get() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_written;
}

std::wstring WrittenLog_t::GetNote() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_note;
}

void WrittenLog_t::TellWhenSet(const ui::Window_t& window, unsigned message) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_window = window;
  m_message = message;
}

OldErrDlg_t::OldErrDlg_t(const std::string& sourceFile, std::uint16_t line, const std::wstring& message,
                         const std::string& subId, const ProgramAddress_t& programAddress, const Stack_t& stack)
    : ui::Dialog_t(kOldErrDlgTemplate, ui::GetMainWindow()),
      m_details(RawErrorText(sourceFile, line, message, subId, programAddress, stack)) {
  Connect();
}

void OldErrDlg_t::Connect() {
  OnCommandDo(kCopyLogButton, ui::BN_CLICKED, [this] { OnCopyLog(); });
  OnMessageDo(kLogWrittenMessage, [this](std::uintptr_t, std::intptr_t) {
    TakeWrittenLog();
    return std::intptr_t{0};
  });
  OnCommandDo(kDetailsEdit, ui::EN_SETFOCUS, [this] { OnDetailsFocus(); });
}

bool OldErrDlg_t::OnInitDialog() {
  ui::Dialog_t::OnInitDialog();
  const win::BuildInfo_t& build = GetEnvironment().GetBuildInfo();
  GetWindow().SetWindowText(build.GetProductName());
  const std::wstring request = build.IsReleaseBuild()
                                   ? win::ResString_t(5606, GLO_HERE).Get()
                                   : win::ResString_t(5611, GLO_HERE).Format(build.GetBetaEmail(), GLO_HERE);
  afx::InitControlMember(GetWindow(), kMessageText, m_messageCtrl);
  m_messageCtrl.SetWindowText(request);
  afx::InitControlMember(GetWindow(), kDetailsEdit, m_detailsCtrl);
  // The heading goes into the control only; m_details stays without it, and so does the text that
  // the copy button takes from there.
  m_detailsCtrl.SetWindowText(WithCrLf(win::ResString_t(5608, GLO_HERE).Get() + L"\n" + m_details));
  if (m_written) {
    // The copy button waits for the log, not the window.
    GetDlgItem(kCopyLogButton).EnableWindow(false);
    // Register first, then look: an outcome set earlier is found by the look, and one set later
    // posts the message. If both happen, the second call finds m_written empty and returns.
    m_written->TellWhenSet(GetWindow(), kLogWrittenMessage);
    TakeWrittenLog();
  }
  return true;
}

void OldErrDlg_t::TakeWrittenLog() {
  if (!m_written) return;
  const std::optional<bool> written = m_written->Get();
  if (!written) return;
  m_logWritten = *written;
  const std::wstring note = m_written->GetNote();
  if (!m_logWritten) {
    // No log: the report's own values, and why there is none.
    m_details = note.empty() ? m_rawDetails : L"\n" + note + L"\n" + m_rawDetails;
  } else if (!note.empty()) {
    // Written, yet something the log needs beside it could not be used.
    m_details = L"\n" + note + L"\n" + m_details;
  }
  // With a written log and no note the control already shows the right text.
  if (!m_logWritten || !note.empty()) {
    m_detailsCtrl.SetWindowText(WithCrLf(win::ResString_t(5608, GLO_HERE).Get() + L"\n" + m_details));
  }
  m_written->TellWhenSet({}, 0);
  m_written.reset();
  GetDlgItem(kCopyLogButton).EnableWindow(true);
}

void OldErrDlg_t::OnCopyLog() {
  if (m_written) return;  // the log is still being written
  // A clipboard that refuses the data leaves it where it was.
  try {
    std::string log = m_logText;
    if (m_logWritten) {
      // Read only now: a log of some hundred MiB is read only when copied.
      try {
        // On a win::Error_t the log stays as empty as this constructor left m_logText, and the
        // details are copied instead.
        log = ReadLogText();
      } catch (const win::Error_t&) {
      }
    }
    if (!log.empty()) {
      afx::GetClipboardService().SetText(log);
    } else {
      afx::GetClipboardService().SetUnicodeText(m_details);
    }
  } catch (...) {
  }
}

void OldErrDlg_t::OnDetailsFocus() {
  const ui::Window_t ok = GetDlgItem(ui::IDOK);
  if (ok) ok.SetFocus();
}

}  // namespace err
