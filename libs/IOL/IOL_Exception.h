// Errors of the link layer and the application protocol above it.
#pragma once

#include "GLO_Exception.h"
#include "IOL_Frame.h"

#include <cstdint>

namespace iol {

class Exception_t : public glo::CommunicationsError_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& message = {})
      : glo::CommunicationsError_t(sourceFile, line, message) {}
};

// A frame that could not be decoded or is not allowed; the message is its dump.
class BadFrame_t : public Exception_t {
 public:
  BadFrame_t(const Frame_t& frame, const char* sourceFile, std::uint16_t line)
      : Exception_t(sourceFile, line, DumpFrame(frame)) {}
};

// A transfer was aborted: 0 the local source failed to deliver, 1 the unit
// answered with an error status, 2 the unit cannot program the region.
class Abort_t : public Exception_t {
 public:
  Abort_t(std::int32_t code, const char* sourceFile, std::uint16_t line) : Exception_t(sourceFile, line), m_code(code) {}
  std::int32_t GetCode() const { return m_code; }

 private:
  std::int32_t m_code;
};

}  // namespace iol
