// Errors of serial-port access. All are communication errors, so callers
// that talk to a unit handle them with the link's own errors.
#pragma once

#include "GLO_Exception.h"

#include <cstdint>
#include <string>

namespace spo {

// Also raised with an empty message when a transfer moved fewer bytes than asked.
class Exception_t : public glo::CommunicationsError_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& message = {})
      : glo::CommunicationsError_t(sourceFile, line, message) {}
};

// Line errors of the port (the ClearCommError flags). The message is the
// text of the first known flag set, else "Unknown Communications Error: "
// and the flags in decimal; the sub-id is the flags in decimal.
class CommError_t : public Exception_t {
 public:
  CommError_t(std::uint32_t errors, const char* sourceFile, std::uint16_t line);
  std::uint32_t GetErrors() const { return m_errors; }
  static std::wstring Text(std::uint32_t errors);

 private:
  std::uint32_t m_errors;
};

// A system call on the port failed; the code is the Windows error code.
// Callers tell the user by the code (2 stands for every port that cannot be
// one); the cause says in words what the port itself answered ("not a
// terminal", the system's words for an errno value), for the debug trace.
class CommFileError_t : public Exception_t {
 public:
  CommFileError_t(std::uint32_t code, const char* sourceFile, std::uint16_t line);
  CommFileError_t(std::uint32_t code, const std::wstring& cause, const char* sourceFile, std::uint16_t line);
  // A failed call's errno: the code it maps to, and the system's words.
  static CommFileError_t FromErrno(int error, const char* sourceFile, std::uint16_t line);
  // The system's words for an errno.
  static std::wstring ErrnoWords(int error);
  std::uint32_t GetCode() const { return m_code; }
  // The cause given, else "Windows Error Code <code>: <text>".
  std::wstring GetCause() const;

 private:
  std::uint32_t m_code;
  std::wstring m_cause;
};

// Line-error flags.
constexpr std::uint32_t CE_RXOVER = 0x0001;
constexpr std::uint32_t CE_OVERRUN = 0x0002;
constexpr std::uint32_t CE_RXPARITY = 0x0004;
constexpr std::uint32_t CE_FRAME = 0x0008;
constexpr std::uint32_t CE_BREAK = 0x0010;
constexpr std::uint32_t CE_TXFULL = 0x0100;
constexpr std::uint32_t CE_PTO = 0x0200;
constexpr std::uint32_t CE_IOE = 0x0400;
constexpr std::uint32_t CE_DNS = 0x0800;
constexpr std::uint32_t CE_OOP = 0x1000;
constexpr std::uint32_t CE_MODE = 0x8000;

}  // namespace spo
