// Typed registry values: how each type is stored (RegStorage_t) and a value
// read once from the registry (ConstRegValue_t).
#pragma once

#include "GLO_Optional.h"
#include "GLO_Time.h"
#include "WIN_RegKey.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace win {

// Read(key, name) and Write(key, name, value) of one value type. Other
// modules specialise it for their own types.
template <typename T, typename Enable = void>
struct RegStorage_t;

namespace impl {

// A value of fixed type and size; Codec gives Encode and Decode of the
// little-endian bytes. Reads demand exactly this type and size.
template <typename T, typename Codec, std::uint32_t Type, std::uint32_t Size>
struct RegFixedStorage_t {
  static T Read(const RegKey_t& key, const std::wstring& name) {
    unsigned char bytes[Size];
    key.QueryValue(name, Type, bytes, Size);
    return Codec::Decode(bytes);
  }
  static void Write(const RegKey_t& key, const std::wstring& name, const T& value) {
    unsigned char bytes[Size];
    Codec::Encode(value, bytes);
    key.SetValue(name, Type, bytes, Size);
  }
};

template <std::uint32_t Size>
void PutLittleEndian(std::uint64_t value, unsigned char* bytes) {
  for (std::uint32_t i = 0; i < Size; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

template <std::uint32_t Size>
std::uint64_t GetLittleEndian(const unsigned char* bytes) {
  std::uint64_t value = 0;
  for (std::uint32_t i = 0; i < Size; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
  return value;
}

// An unsigned number in Size bytes.
template <typename T, std::uint32_t Type, std::uint32_t Size>
struct RegNumberStorage_t : RegFixedStorage_t<T, RegNumberStorage_t<T, Type, Size>, Type, Size> {
  static void Encode(const T& value, unsigned char* bytes) {
    // Wider C++ types keep their stored size: a value that does not fit is a caller's error, not a truncation.
    GLO_ASSERT(std::uint64_t{value} <= (~std::uint64_t{0} >> (64 - 8 * Size)));
    PutLittleEndian<Size>(value, bytes);
  }
  static T Decode(const unsigned char* bytes) { return static_cast<T>(GetLittleEndian<Size>(bytes)); }
};

struct BoolCodec_t {
  static void Encode(bool value, unsigned char* bytes) { bytes[0] = value ? 1 : 0; }
  // Any byte other than 0 reads as true; it is written back as 1.
  static bool Decode(const unsigned char* bytes) { return bytes[0] != 0; }
};

struct TimeSpanCodec_t {
  static void Encode(const glo::TimeSpan_t& value, unsigned char* bytes) {
    const double seconds = value.GetSeconds();
    std::uint64_t raw;
    std::memcpy(&raw, &seconds, sizeof raw);
    PutLittleEndian<8>(raw, bytes);
  }
  static glo::TimeSpan_t Decode(const unsigned char* bytes) {
    const std::uint64_t raw = GetLittleEndian<8>(bytes);
    double seconds;
    std::memcpy(&seconds, &raw, sizeof seconds);
    return glo::TimeSpan_t(seconds);
  }
};

template <typename E>
struct EnumCodec_t {
  using Underlying = std::underlying_type_t<E>;
  static_assert(sizeof(E) <= 4, "enumerations are stored in 4 bytes");
  static void Encode(const E& value, unsigned char* bytes) {
    PutLittleEndian<4>(static_cast<std::uint32_t>(static_cast<Underlying>(value)), bytes);
  }
  static E Decode(const unsigned char* bytes) {
    const auto raw = static_cast<std::uint32_t>(GetLittleEndian<4>(bytes));
    if constexpr (std::is_signed_v<Underlying>) {
      return static_cast<E>(static_cast<Underlying>(static_cast<std::int32_t>(raw)));
    } else {
      return static_cast<E>(static_cast<Underlying>(raw));
    }
  }
};

}  // namespace impl

// bool: REG_BINARY, 1 byte (0 or 1).
template <>
struct RegStorage_t<bool> : impl::RegFixedStorage_t<bool, impl::BoolCodec_t, registry::REG_BINARY, 1> {};

// A time span: REG_BINARY, the 8 bytes of its double number of seconds.
template <>
struct RegStorage_t<glo::TimeSpan_t>
    : impl::RegFixedStorage_t<glo::TimeSpan_t, impl::TimeSpanCodec_t, registry::REG_BINARY, 8> {};

// Enumerations: REG_BINARY, 4 bytes.
template <typename E>
struct RegStorage_t<E, std::enable_if_t<std::is_enum_v<E>>>
    : impl::RegFixedStorage_t<E, impl::EnumCodec_t<E>, registry::REG_BINARY, 4> {};

// unsigned int: REG_BINARY, 4 bytes; unsigned long: REG_DWORD, 4 bytes
// whatever the width of the C++ type; unsigned short: REG_BINARY, 2 bytes.
template <>
struct RegStorage_t<unsigned int> : impl::RegNumberStorage_t<unsigned int, registry::REG_BINARY, 4> {};
template <>
struct RegStorage_t<unsigned long> : impl::RegNumberStorage_t<unsigned long, registry::REG_DWORD, 4> {};
template <>
struct RegStorage_t<unsigned short> : impl::RegNumberStorage_t<unsigned short, registry::REG_BINARY, 2> {};

// Text: REG_SZ.
template <>
struct RegStorage_t<std::wstring> {
  static std::wstring Read(const RegKey_t& key, const std::wstring& name) { return key.QueryString(name); }
  static void Write(const RegKey_t& key, const std::wstring& name, const std::wstring& value) {
    key.SetValue(name, value);
  }
};

// A value read from the registry when it is made; it sees later changes only
// through Read. A value that is present but malformed throws RegError_t.
template <typename T>
class ConstRegValue_t {
 public:
  ConstRegValue_t(const RegKey_t& key, const std::wstring& name) : m_key(key), m_name(name) { Read(); }
  virtual ~ConstRegValue_t() = default;

  // Throws RegException_t when no value is held.
  const T& Get() const {
    if (!m_value.IsSet()) throw RegException_t(GLO_HERE, L"\\" + m_name);
    return m_value.Get();
  }
  // Whether a value is held; asking does not raise (and so does not trace) anything.
  bool IsSet() const { return m_value.IsSet(); }

  // Reads the value again when the registry holds one; keeps the held value otherwise.
  void Read() {
    if (m_key.HasValue(m_name)) m_value = RegStorage_t<T>::Read(m_key, m_name);
  }

 protected:
  // Holds the given value without reading.
  ConstRegValue_t(const RegKey_t& key, const std::wstring& name, const glo::Optional_t<T>& value)
      : m_key(key), m_name(name), m_value(value) {}

  RegKey_t m_key;
  std::wstring m_name;
  glo::Optional_t<T> m_value;
};

}  // namespace win
