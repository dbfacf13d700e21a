// Small helpers for writing byte fixtures in tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace bintest {

using Bytes = std::vector<std::uint8_t>;

// Builds byte vectors from integer lists, which can hold zeros and values such as 0xFF, or from
// text, and joins them with +.
inline Bytes B(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// No NUL is added: B("ok") is two bytes.
inline Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace bintest
