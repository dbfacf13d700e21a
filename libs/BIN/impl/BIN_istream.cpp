// Typed reading: little-endian values and NUL-terminated strings.
#include "BIN_istream.h"

#include "GLO_Exception.h"
#include "GLO_StringConv.h"

#include <algorithm>
#include <cstring>

namespace bin {

namespace {

// Reads sizeof(U) bytes as a little-endian value; false when the stream failed.
template <typename U>
bool ReadLittleEndian(istream& in, U& value) {
  std::uint8_t bytes[sizeof(U)] = {};
  in.read(bytes, sizeof bytes);
  // Leaving before the assignment keeps the caller's value as it was when the read fails.
  if (in.fail()) return false;
  U result = 0;
  // Byte i lands 8 * i bits up, whatever the host's byte order: 01 02 03 04 gives 0x04030201. The
  // cast to U comes before the shift because a promoted int could not be shifted by 32 or more for
  // the 64-bit types.
  for (std::size_t i = 0; i < sizeof(U); ++i) result = static_cast<U>(result | (static_cast<U>(bytes[i]) << (8 * i)));
  value = result;
  return true;
}

// Assembles the bytes as unsigned U, then casts: FF FF read as int16_t gives -1.
template <typename T, typename U>
istream& ReadAs(istream& in, T& value) {
  U raw = 0;
  if (ReadLittleEndian(in, raw)) value = static_cast<T>(raw);
  return in;
}

// Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0f, where the cast
// in ReadAs would give 1065353216.0f.
template <typename T, typename U>
istream& ReadBits(istream& in, T& value) {
  static_assert(sizeof(T) == sizeof(U));
  U raw = 0;
  if (ReadLittleEndian(in, raw)) std::memcpy(&value, &raw, sizeof value);
  return in;
}

}  // namespace

std::uint32_t istream::readsome(void* buffer, std::uint32_t count) {
  // Cutting the request to what is left turns an all-or-nothing read into a partial one: asking
  // for 8 with 6 left reads 6. With nothing left n is 0, and read() decides whether that fails.
  const std::uint32_t n = std::min(count, available());
  read(buffer, n);
  m_gcount = fail() ? 0 : n;
  return m_gcount;
}

istream& operator>>(istream& in, char& value) { return ReadAs<char, std::uint8_t>(in, value); }
istream& operator>>(istream& in, signed char& value) { return ReadAs<signed char, std::uint8_t>(in, value); }
istream& operator>>(istream& in, unsigned char& value) { return ReadAs<unsigned char, std::uint8_t>(in, value); }

istream& operator>>(istream& in, bool& value) {
  std::uint8_t raw = 0;
  // Any nonzero byte counts as true.
  if (ReadLittleEndian(in, raw)) value = raw != 0;
  return in;
}

istream& operator>>(istream& in, std::int16_t& value) { return ReadAs<std::int16_t, std::uint16_t>(in, value); }
istream& operator>>(istream& in, std::uint16_t& value) { return ReadAs<std::uint16_t, std::uint16_t>(in, value); }
istream& operator>>(istream& in, std::int32_t& value) { return ReadAs<std::int32_t, std::uint32_t>(in, value); }
istream& operator>>(istream& in, std::uint32_t& value) { return ReadAs<std::uint32_t, std::uint32_t>(in, value); }
istream& operator>>(istream& in, std::int64_t& value) { return ReadAs<std::int64_t, std::uint64_t>(in, value); }
istream& operator>>(istream& in, std::uint64_t& value) { return ReadAs<std::uint64_t, std::uint64_t>(in, value); }
istream& operator>>(istream& in, float& value) { return ReadBits<float, std::uint32_t>(in, value); }
istream& operator>>(istream& in, double& value) { return ReadBits<double, std::uint64_t>(in, value); }

istream& operator>>(istream& in, std::string& value) {
  // Grows only with bytes actually read, so a missing NUL costs no more
  // than the input holds.
  std::string text;
  for (;;) {
    char c = 0;
    in.read(&c, 1);
    // The text gathered so far is dropped and value stays unchanged. For "ab" without a NUL, two
    // reads succeed and the third fails.
    if (in.fail()) return in;
    if (c == '\0') break;
    text += c;
  }
  value = std::move(text);
  return in;
}

istream& operator>>(istream& in, std::wstring& value) {
  // The code page is dereferenced below, so it must be set before a wide string is read; this is
  // checked before any byte is consumed.
  glo::Assert(in.GetCodePage().IsSet(), GLO_HERE);
  std::string narrow;
  in >> narrow;
  if (!in.fail()) {
    value = glo::NarrowToWide(narrow, glo::CodePage_t(static_cast<std::uint32_t>(*in.GetCodePage())), false);
  }
  return in;
}

}  // namespace bin
