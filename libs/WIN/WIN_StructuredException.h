// Hardware faults (access violations, division by zero, illegal
// instructions, bus errors, stack overflow) as structured exceptions.
//
// A signal cannot safely become a C++ exception, so the installed handler
// builds the report text, hands it to the fatal-fault reporter and ends the
// process. StructuredException_t carries the same facts for reports made
// outside the handler.
#pragma once

#include "GLO_Exception.h"

#include <cstddef>
#include <cstdint>

namespace win {

struct StructuredExceptionInfo_t {
  std::uint32_t code = 0;
  bool writeAccess = false;           // access violations: a write, not a read
  std::uintptr_t dataAddress = 0;     // access violations: the address that could not be reached
  std::uint32_t programAddress = 0;   // the faulting instruction, as an offset in its module
};

// The codes of the faults a signal can report.
enum : std::uint32_t {
  EXCEPTION_ACCESS_VIOLATION = 0xC0000005,
  EXCEPTION_IN_PAGE_ERROR = 0xC0000006,
  EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D,
  EXCEPTION_FLT_DENORMAL_OPERAND = 0xC000008D,
  EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E,
  EXCEPTION_FLT_INEXACT_RESULT = 0xC000008F,
  EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090,
  EXCEPTION_FLT_OVERFLOW = 0xC0000091,
  EXCEPTION_FLT_STACK_CHECK = 0xC0000092,
  EXCEPTION_FLT_UNDERFLOW = 0xC0000093,
  EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094,
  EXCEPTION_INT_OVERFLOW = 0xC0000095,
  EXCEPTION_PRIV_INSTRUCTION = 0xC0000096,
  EXCEPTION_STACK_OVERFLOW = 0xC00000FD,
  EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002,
};

// The report text ("Integer divide by zero at program address 0x0040A1B2.").
// Allocates nothing, so the signal handler can use it; the text is cut to
// fit and NUL-terminated. Returns its length.
std::size_t FormatStructuredExceptionMessage(const StructuredExceptionInfo_t& info, char* buffer, std::size_t size);

// The exception code of a signal. stackOverflow tells a segmentation fault
// in the stack's guard area from other access violations.
std::uint32_t CodeFromSignal(int signal, int signalCode, bool stackOverflow);

class StructuredException_t : public glo::Exception_t {
 public:
  StructuredException_t(const StructuredExceptionInfo_t& info, const void* exceptionPointers,
                        const void* programCounter);
  StructuredException_t(const StructuredException_t& other) = default;
  ~StructuredException_t() override { m_exceptionPointers = nullptr; }

  std::uint32_t GetCode() const { return m_code; }
  // Meaningful only while the fault is being handled.
  const void* GetExceptionPointers() const { return m_exceptionPointers; }
  std::uint32_t GetProgramAddress() const { return m_programAddress; }

 private:
  std::uint32_t m_code;
  const void* m_exceptionPointers;
  std::uint32_t m_programAddress;
};

// Receives a fault of a thread that installed the translator, on the signal
// stack; it must not allocate or lock. The process ends when it returns.
using FatalFaultReporter_t = void (*)(const StructuredExceptionInfo_t& info, const char* message,
                                      const std::uint32_t* stackTrace, std::size_t depth);
void SetFatalFaultReporter(FatalFaultReporter_t reporter);

// Installs fault handling for the calling thread. Threads that did not
// install it end on a fault without a report.
void InstallStructuredExceptionTranslator();

namespace detail {

// Pages of a mapped file that another process may cut short while they are
// read (see MappedFile_t): a bus error in them, on any thread, maps zeros
// from that page to the range's end and marks the range as cut, instead of
// ending the process. Installs the handler for bus errors when this layer's
// is not installed yet. Returns the guard, or -1 when every guard is taken.
int GuardCutPages(const void* begin, std::size_t length);
bool WereCutPagesFound(int guard);
// Before the pages are unmapped.
void EndCutPageGuard(int guard);

}  // namespace detail

}  // namespace win
