// The end of an unexpected failure on the UI thread: the report is logged,
// then the error-reporting program is started or, when it cannot be used,
// the program's own error dialog is shown. Non-fatal errors are only logged
// (and a log that cannot be written told).
#pragma once

#include "ERR_FatalDialogIntf.h"
#include "WIN_StructuredException.h"

#include <exception>

namespace err {

class FatalDialog_t : public FatalDialogIntf_t {
 public:
  // Reports nothing: the target of worker reports.
  FatalDialog_t() = default;
  // Each of these reports at once.
  explicit FatalDialog_t(const glo::Exception_t& error);
  FatalDialog_t(const char* sourceFile, std::uint16_t line, const win::StructuredException_t& error);
  FatalDialog_t(const char* sourceFile, std::uint16_t line, const std::exception& error);

  // UI thread only; never throws. Something is always shown (the
  // error-reporting program or the dialog), unless even the last dialog fails.
  void Report(const std::string& sourceFile, std::uint16_t line, const std::wstring& message,
              const std::string& subId, const ProgramAddress_t& programAddress, const Stack_t& stack) override;
};

class NonFatalError_t : public FatalDialogIntf_t {
 public:
  // Reports at once.
  explicit NonFatalError_t(const glo::Exception_t& error);
  // Any thread; logs the error as "Nonfatal error log" and never throws. On
  // the window's thread it returns at once and the log is written on a
  // thread of its own (LogOffThread); elsewhere it is written on the
  // caller's. It shows nothing but, where the log could not be written, the
  // note that says so, once, over the window the user is at.
  void Report(const std::string& sourceFile, std::uint16_t line, const std::wstring& message,
              const std::string& subId, const ProgramAddress_t& programAddress, const Stack_t& stack) override;
};

}  // namespace err
