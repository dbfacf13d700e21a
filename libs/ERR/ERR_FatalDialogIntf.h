// The end of every failure that no handler near the user turns into a
// message: a report of six values (source file, line, message, sub-id, the
// program address of a processor fault, the call stack), taken on the UI
// thread, from workers through a proxy, or only logged.
#pragma once

#include "GLO_Exception.h"
#include "GLO_Optional.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace err {

using ProgramAddress_t = glo::Optional_t<std::uint32_t>;
using Stack_t = std::vector<std::uint32_t>;

class FatalDialogIntf_t {
 public:
  virtual ~FatalDialogIntf_t() = default;
  virtual void Report(const std::string& sourceFile, std::uint16_t line, const std::wstring& message,
                      const std::string& subId, const ProgramAddress_t& programAddress, const Stack_t& stack) = 0;
};

// Reports an exception with the values its kind carries: a processor fault
// with the catch site, its message, sub-id, address and stack; one of the
// program's exceptions with its own file, line, message, sub-id and stack;
// a standard exception with the catch site and its text read as code page
// 1252; anything else with the catch site and "Unknown error.".
void ReportException(FatalDialogIntf_t& target, const std::exception_ptr& error, const char* sourceFile,
                     std::uint16_t line);

}  // namespace err
