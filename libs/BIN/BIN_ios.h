// The state word shared by the binary streams. Streams never throw for
// input that runs short; callers test the state after each structure.
#pragma once

#include <cstdint>

namespace bin {

class ios {
 public:
  enum : std::uint32_t {
    badbit = 1,   // an underlying operation failed
    failbit = 2,  // a request was refused
    eofbit = 4,   // the read position reached the end
  };

  virtual ~ios() = default;

  std::uint32_t rdstate() const { return m_state; }
  bool good() const { return m_state == 0; }
  bool bad() const { return (m_state & badbit) != 0; }
  bool eof() const { return (m_state & eofbit) != 0; }
  bool fail() const { return (m_state & (badbit | failbit)) != 0; }
  bool operator!() const { return fail(); }
  operator void*() const { return fail() ? nullptr : const_cast<ios*>(this); }  // NOLINT: the stream test

  void setstate(std::uint32_t bits) { m_state |= bits & 7; }
  void clear(std::uint32_t bits = 0) { m_state = bits & 7; }
  void unsetstate(std::uint32_t bits) { m_state &= ~bits; }

 protected:
  ios() = default;

 private:
  std::uint32_t m_state = 0;
};

}  // namespace bin
