// Fatal-error reports from workers: the worker-side proxy, which sends the
// six values to the UI thread and waits until the report is over, and the
// UI-side reference (kind 2, instance 1) that hands them to a report.
#pragma once

#include "DIO_Reference.h"
#include "ERR_FatalDialogIntf.h"
#include "WIN_StructuredException.h"

#include <exception>

namespace err {

constexpr dio::ReferenceId_t kFatalDialogId{dio::kFatalDialogKind, 1};

class FatalDialogRef_t : public dio::ReferenceIntf_t {
 public:
  // The report stays the caller's.
  explicit FatalDialogRef_t(FatalDialogIntf_t& report) : m_report(report) {}
  // Selector 0 only; a stack with bytes left over is refused.
  void Dispatch(dio::Stack_t& stack) override;

 private:
  FatalDialogIntf_t& m_report;
};

// Each constructor reports at once and returns when the UI thread has
// finished the report.
class ProxyFatalDialog_t : public FatalDialogIntf_t, public dio::Proxy_t {
 public:
  // The reference (to kFatalDialogId) stays the caller's.
  ProxyFatalDialog_t(dio::ReferenceIntf_t& reference, const glo::Exception_t& error);
  ProxyFatalDialog_t(dio::ReferenceIntf_t& reference, const char* sourceFile, std::uint16_t line,
                     const win::StructuredException_t& error);
  ProxyFatalDialog_t(dio::ReferenceIntf_t& reference, const char* sourceFile, std::uint16_t line,
                     const std::exception& error);
  // For failures of no known kind ("Unknown error.").
  ProxyFatalDialog_t(dio::ReferenceIntf_t& reference, const char* sourceFile, std::uint16_t line,
                     const std::wstring& message);

  void Report(const std::string& sourceFile, std::uint16_t line, const std::wstring& message,
              const std::string& subId, const ProgramAddress_t& programAddress, const Stack_t& stack) override;
};

}  // namespace err
