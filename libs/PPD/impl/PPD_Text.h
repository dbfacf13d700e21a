// Byte and text helpers of the application's layouts: little-endian
// numbers, UTF-16 fields and the desktop's ANSI code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ppd::impl {

void PutU32(std::uint8_t* out, std::uint32_t value);
std::uint32_t GetU32(const std::uint8_t* in);
// UTF-16 into a field of that many code units, cut so that its zero fits.
void PutUtf16(std::uint8_t* out, std::size_t units, const std::wstring& text);
// Without a terminating zero.
std::vector<std::uint8_t> ToUtf16(const std::wstring& text);
// Up to the first zero unit, at most that many units.
std::wstring FromUtf16(const std::uint8_t* in, std::size_t units);
std::wstring FromAnsi(const std::string& text);
std::string ToAnsi(const std::wstring& text);

}  // namespace ppd::impl
