// The reading rules shared by the streams over a block of known size.
#pragma once

#include "BIN_ios.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace bin::impl {

inline void BoundedIgnore(ios& s, std::uint32_t size, std::uint32_t& position, std::uint32_t count) {
  if (s.fail() || count == 0) return;
  if (s.eof()) {
    s.setstate(ios::failbit);
    return;
  }
  position = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{position} + count, size));
  if (position == size) s.setstate(ios::eofbit);
}

inline std::int32_t BoundedPeek(const ios& s, const std::uint8_t* data, std::uint32_t size,
                                std::uint32_t position) {
  if (s.eof() || s.fail() || position >= size) return -1;
  return data[position];
}

inline void BoundedSeek(ios& s, std::uint32_t size, std::uint32_t& position, std::uint32_t target) {
  if (s.fail()) return;
  if (target > size) {
    s.setstate(ios::failbit);
    return;
  }
  position = target;  // eof stays: callers clear the state first
}

inline std::int32_t BoundedTell(const ios& s, std::uint32_t position) {
  return s.bad() ? -1 : static_cast<std::int32_t>(position);
}

// All or nothing: a read that does not fit fails and copies nothing.
inline void BoundedRead(ios& s, const std::uint8_t* data, std::uint32_t size, std::uint32_t& position,
                        void* buffer, std::uint32_t count) {
  if (s.fail()) return;
  if (s.eof() || std::uint64_t{position} + count > size) {
    s.setstate(ios::failbit);
    return;
  }
  if (count > 0) std::memcpy(buffer, data + position, count);
  position += count;
  if (position == size) s.setstate(ios::eofbit);
}

}  // namespace bin::impl
