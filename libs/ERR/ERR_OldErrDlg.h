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
#include <string>

namespace err {

constexpr std::uint32_t kOldErrDlgTemplate = 5609;
enum : int { kCopyLogButton = 5604, kDetailsEdit = 5605, kMessageText = 5610 };

class OldErrDlg_t : public ui::Dialog_t {
 public:
  // The normal case: the client error (which must hold an error) and the
  // log document's bytes.
  OldErrDlg_t(const ClientError_t& error, const std::string& logText);
  // When everything else failed: the report's own values; no log.
  OldErrDlg_t(const std::string& sourceFile, std::uint16_t line, const std::wstring& message,
              const std::string& subId, const ProgramAddress_t& programAddress, const Stack_t& stack);

  // Line feeds only, without the "Error Information:" header.
  const std::wstring& GetDetails() const { return m_details; }
  const std::string& GetLogText() const { return m_logText; }

 protected:
  bool OnInitDialog() override;
  void OnCopyLog();
  // The details can be scrolled, but the focus stays on OK.
  void OnDetailsFocus();

 private:
  void Connect();

  afx::Ctrl_t m_messageCtrl;
  afx::Ctrl_t m_detailsCtrl;
  std::wstring m_details;
  std::string m_logText;
};

// The details of a report built from its own values (the time now, in UTC,
// in English (United States) formats).
std::wstring RawErrorText(const std::string& sourceFile, std::uint16_t line, const std::wstring& message,
                          const std::string& subId, const ProgramAddress_t& programAddress, const Stack_t& stack);

}  // namespace err
