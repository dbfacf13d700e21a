// Typed, length-prefixed records. The body is read and written with the
// record's own stream operations.
//   record_t:    length (32-bit), type (8-bit), body
//   oldrecord_t: type (8-bit), length (16-bit), body of at most 65535 bytes
#pragma once

#include "BIN_istream.h"
#include "BIN_ostream.h"
#include "BIN_stringstream.h"

#include <cstdint>

namespace bin {

class record_t : public stringstream {
 public:
  explicit record_t(std::uint8_t type = 0) : m_type(type) {}
  std::uint8_t GetType() const { return m_type; }

 private:
  friend istream& operator>>(istream& in, record_t& record);
  std::uint8_t m_type;
};

class oldrecord_t : public stringstream {
 public:
  explicit oldrecord_t(std::uint8_t type = 0) : m_type(type) {}
  std::uint8_t GetType() const { return m_type; }

 private:
  friend istream& operator>>(istream& in, oldrecord_t& record);
  std::uint8_t m_type;
};

// A body that runs past the end of the input sets the input's bad bit.
istream& operator>>(istream& in, record_t& record);
istream& operator>>(istream& in, oldrecord_t& record);
// Throws glo::OutOfRange_t for a body of 65536 bytes or more. Rewinds the
// record's reading side to copy the body.
ostream& operator<<(ostream& out, oldrecord_t& record);

}  // namespace bin
