// Text helpers of the database's names.
#pragma once

#include <string>

namespace gdb::impl {

// Without trailing ' ' characters; other white space stays.
inline std::wstring TrimRight(const std::wstring& text) {
  const std::size_t end = text.find_last_not_of(L' ');
  return end == std::wstring::npos ? std::wstring() : text.substr(0, end + 1);
}

}  // namespace gdb::impl
