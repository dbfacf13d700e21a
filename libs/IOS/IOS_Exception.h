// Errors of the serial link.
#pragma once

#include "GLO_Exception.h"

#include <cstdint>

namespace ios {

// Also raised as such for an acknowledgement without data.
class Exception_t : public glo::CommunicationsError_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line) : glo::CommunicationsError_t(sourceFile, line, {}) {}
};

// A received block failed its check; carries the block's first byte (its packet id).
class BadRcvBlock_t : public Exception_t {
 public:
  BadRcvBlock_t(std::uint8_t firstByte, const char* sourceFile, std::uint16_t line)
      : Exception_t(sourceFile, line), m_firstByte(firstByte) {}
  std::uint8_t GetFirstByte() const { return m_firstByte; }

 private:
  std::uint8_t m_firstByte;
};

// The unit rejected a piece of a large packet.
class TransAbort_t : public Exception_t {
 public:
  using Exception_t::Exception_t;
};

}  // namespace ios
