// Errors of the worker/UI call mechanism: a broken protocol rule, a pop
// beyond the bottom of an argument stack, and a failed system call.
#pragma once

#include "GLO_Exception.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace dio {

class Exception_t : public glo::Exception_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& message = {});
};

// The message gives the size asked for, the size held and a dump of the stack.
class BadStackException_t : public Exception_t {
 public:
  BadStackException_t(const char* sourceFile, std::uint16_t line, std::size_t requested, std::size_t held,
                      const std::string& dump);
};

// Takes the calling thread's last error: the message is the system's English
// text for it, the sub-id its decimal value.
class WindowsError_t : public Exception_t {
 public:
  WindowsError_t(const char* sourceFile, std::uint16_t line);
  WindowsError_t(const char* sourceFile, std::uint16_t line, std::uint32_t code);
  std::uint32_t GetCode() const { return m_code; }

 private:
  std::uint32_t m_code;
};

// Throws Exception_t (empty message) for the site when the condition fails.
void Check(bool condition, const char* sourceFile, std::uint16_t line);

}  // namespace dio
