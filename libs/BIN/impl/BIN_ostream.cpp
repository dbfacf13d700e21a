// Typed writing: little-endian values and NUL-terminated strings.
#include "BIN_ostream.h"

#include "GLO_Exception.h"
#include "GLO_StringConv.h"

#include <algorithm>
#include <cstring>

namespace bin {

namespace {

// Turns typed values into bytes and hands them to the write() of the concrete stream. Integers go
// straight to WriteLittleEndian, floating-point values pass through WriteBits first, and wide
// strings become narrow ones and then take the string path. The operators do not look at the state
// themselves, so in a chain of << it is write() that must refuse once the stream has failed.
template <typename U>
ostream& WriteLittleEndian(ostream& out, U value) {
  std::uint8_t bytes[sizeof(U)];
  // Shifting puts the lowest byte first on every host: 0x4241 is written as 41 42.
  for (std::size_t i = 0; i < sizeof(U); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  out.write(bytes, sizeof bytes);
  return out;
}

// U comes first so that the caller names it while T is deduced. The bits are copied, not
// converted: 1.0f is written as 00 00 80 3F.
template <typename U, typename T>
ostream& WriteBits(ostream& out, T value) {
  static_assert(sizeof(T) == sizeof(U));
  U raw = 0;
  std::memcpy(&raw, &value, sizeof raw);
  return WriteLittleEndian(out, raw);
}

}  // namespace

void ostream::pad(std::uint32_t count, std::uint8_t byte) {
  std::uint8_t chunk[512];
  std::memset(chunk, byte, sizeof chunk);
  // The state is tested before each chunk, so a failure ends the loop, but chunks already written
  // stay. With room for 600 bytes, a pad of 1000 writes 512 and then fails on the remaining 488.
  while (count > 0 && !fail()) {
    const std::uint32_t n = std::min<std::uint32_t>(count, sizeof chunk);
    write(chunk, n);
    count -= n;
  }
}

ostream& operator<<(ostream& out, char value) { return WriteLittleEndian(out, static_cast<std::uint8_t>(value)); }
ostream& operator<<(ostream& out, signed char value) {
  return WriteLittleEndian(out, static_cast<std::uint8_t>(value));
}
ostream& operator<<(ostream& out, unsigned char value) { return WriteLittleEndian(out, value); }
ostream& operator<<(ostream& out, bool value) { return WriteLittleEndian(out, static_cast<std::uint8_t>(value ? 1 : 0)); }
ostream& operator<<(ostream& out, std::int16_t value) {
  return WriteLittleEndian(out, static_cast<std::uint16_t>(value));
}
ostream& operator<<(ostream& out, std::uint16_t value) { return WriteLittleEndian(out, value); }
ostream& operator<<(ostream& out, std::int32_t value) {
  return WriteLittleEndian(out, static_cast<std::uint32_t>(value));
}
ostream& operator<<(ostream& out, std::uint32_t value) { return WriteLittleEndian(out, value); }
ostream& operator<<(ostream& out, std::int64_t value) {
  return WriteLittleEndian(out, static_cast<std::uint64_t>(value));
}
ostream& operator<<(ostream& out, std::uint64_t value) { return WriteLittleEndian(out, value); }
ostream& operator<<(ostream& out, float value) { return WriteBits<std::uint32_t>(out, value); }
ostream& operator<<(ostream& out, double value) { return WriteBits<std::uint64_t>(out, value); }

ostream& operator<<(ostream& out, const std::string& value) {
  // The extra byte is the NUL that c_str() guarantees, so "cd" takes 3 bytes. A NUL inside the
  // text is written as well, and reading back would stop at it.
  out.write(value.c_str(), static_cast<std::uint32_t>(value.size() + 1));
  return out;
}

ostream& operator<<(ostream& out, const std::wstring& value) {
  // The conversion below dereferences the code page, so it must be set on the writing side first.
  glo::Assert(out.GetCodePage().IsSet(), GLO_HERE);
  return out << glo::WideToNarrow(value, glo::CodePage_t(static_cast<std::uint32_t>(*out.GetCodePage())));
}

}  // namespace bin
