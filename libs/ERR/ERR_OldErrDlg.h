// The error dialog of the program itself, shown when the error-reporting
// program cannot be used or anything in the normal report failed: a request
// to the user, the error details, a button that copies the error log (or,
// without one, the details) to the clipboard, and OK.
#pragma once

#include "AFX_Controls.h"
#include "ERR_ClientError.h"
#include "ERR_FatalDialogIntf.h"
#include "ui.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace err {

constexpr std::uint32_t kOldErrDlgTemplate = 5609;
enum : int { kCopyLogButton = 5604, kDetailsEdit = 5605, kMessageText = 5610 };

// Whether a report written off the window's thread reached the log: false
// when the error went to wait for a later report. The dialog that shows
// the report meanwhile hears of it.
class WrittenLog_t {
 public:
  // From the writing thread; note: what tells why the log could not be written.
  void Set(bool written, const std::wstring& note = {});
  std::optional<bool> Get() const;
  std::wstring GetNote() const;
  // The window told once the text is set (none: nothing is told).
  void TellWhenSet(const ui::Window_t& window, unsigned message);

 private:
  mutable std::mutex m_mutex;
  std::optional<bool> m_written;
  std::wstring m_note;
  ui::Window_t m_window;
  unsigned m_message = 0;
};

class OldErrDlg_t : public ui::Dialog_t {
 public:
  // The normal case: the client error (which must hold an error) and the
  // log document's bytes.
  OldErrDlg_t(const ClientError_t& error, const std::string& logText);
  // The client error, shown at once, and the log being written meanwhile:
  // once it is written, the copy button copies the log as it then stands.
  // Where it could not be, the dialog shows the report's own values
  // (rawDetails) and why, as the one below.
  OldErrDlg_t(const ClientError_t& error, std::shared_ptr<WrittenLog_t> log, std::wstring rawDetails);
  // A log written after the dialog is gone tells no window.
  ~OldErrDlg_t() override;
  // When everything else failed: the report's own values; no log.
  OldErrDlg_t(const std::string& sourceFile, std::uint16_t line, const std::wstring& message,
              const std::string& subId, const ProgramAddress_t& programAddress, const Stack_t& stack);

  // Line feeds only, without the "Error Information:" header.
  const std::wstring& GetDetails() const { return m_details; }
  const std::string& GetLogText() const { return m_logText; }
  // The message the dialog hears when the log is written.
  static constexpr unsigned kLogWrittenMessage = ui::WM_APP + 41;

 protected:
  bool OnInitDialog() override;
  void OnCopyLog();
  // The details can be scrolled, but the focus stays on OK.
  void OnDetailsFocus();

 private:
  void Connect();
  // Takes the log's text once it is written, and lets it be copied.
  void TakeWrittenLog();

  afx::Ctrl_t m_messageCtrl;
  afx::Ctrl_t m_detailsCtrl;
  std::wstring m_details;
  std::string m_logText;
  bool m_logWritten = false;  // the log to copy is read when copied
  std::shared_ptr<WrittenLog_t> m_written;  // null once taken, or with none
  std::wstring m_rawDetails;
};

// The details of a report built from its own values (the time now, in UTC,
// in English (United States) formats).
std::wstring RawErrorText(const std::string& sourceFile, std::uint16_t line, const std::wstring& message,
                          const std::string& subId, const ProgramAddress_t& programAddress, const Stack_t& stack);

}  // namespace err
