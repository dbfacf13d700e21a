// The writing side of the binary streams and typed writing, little-endian
// whatever the host.
#pragma once

#include "BIN_ios.h"
#include "GLO_Optional.h"

#include <cstdint>
#include <string>

namespace bin {

class ostream : public virtual ios {
 public:
  virtual void seekp(std::uint32_t position) = 0;
  virtual std::int32_t tellp() const = 0;  // -1 means "none"
  virtual void write(const void* buffer, std::uint32_t count) = 0;

  // count copies of the byte at the write position.
  void pad(std::uint32_t count, std::uint8_t byte);

  // Wide strings are written in this code page; absent until set.
  void SetCodePage(const glo::Optional_t<int>& codePage) { m_codePage = codePage; }
  const glo::Optional_t<int>& GetCodePage() const { return m_codePage; }

 protected:
  ostream() = default;

 private:
  glo::Optional_t<int> m_codePage;
};

ostream& operator<<(ostream& out, char value);
ostream& operator<<(ostream& out, signed char value);
ostream& operator<<(ostream& out, unsigned char value);
ostream& operator<<(ostream& out, bool value);  // one byte, 0 or 1
ostream& operator<<(ostream& out, std::int16_t value);
ostream& operator<<(ostream& out, std::uint16_t value);
ostream& operator<<(ostream& out, std::int32_t value);
ostream& operator<<(ostream& out, std::uint32_t value);
ostream& operator<<(ostream& out, std::int64_t value);
ostream& operator<<(ostream& out, std::uint64_t value);
ostream& operator<<(ostream& out, float value);
ostream& operator<<(ostream& out, double value);
// The bytes followed by one NUL.
ostream& operator<<(ostream& out, const std::string& value);
// Converted to the stream's code page, which must be set, and written as above.
ostream& operator<<(ostream& out, const std::wstring& value);
// A pointer would silently become a bool; say std::string instead.
template <typename T>
ostream& operator<<(ostream& out, const T* value) = delete;

}  // namespace bin
