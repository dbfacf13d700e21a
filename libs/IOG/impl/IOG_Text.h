// The text fields of the device data types, in the ANSI code page of the
// user's locale, and the float and time values that mean "none".
#pragma once

#include "BIN_istream.h"
#include "BIN_ostream.h"

#include <cstdint>
#include <string>

namespace iog::impl {

// 1.0e25 as the nearest single: bit pattern 0x69045951.
constexpr float kUnknownFloat = 1.0e25f;
constexpr std::uint32_t kUnknownTime = 0xFFFFFFFF;

int CodePage();
std::string ToNarrow(const std::wstring& text);
std::wstring ToWide(const std::string& text);

// Trailing blanks removed, then trailing underscores.
std::wstring TrimField(const std::wstring& text);
// Every blank removed.
std::wstring RemoveBlanks(const std::wstring& text);

// Upper-cased, converted, cut or padded with blanks to exactly width bytes.
void WriteFixed(bin::ostream& out, const std::wstring& text, std::uint32_t width);
// Exactly width bytes, NULs skipped; assigned only when the read succeeded.
void ReadFixed(bin::istream& in, std::wstring& text, std::uint32_t width);
// Upper-cased, converted, at most limit - 1 bytes and a NUL.
void WriteTerminated(bin::ostream& out, const std::wstring& text, std::uint32_t limit);
// Bytes up to a NUL or limit bytes, whichever comes first.
void ReadTerminated(bin::istream& in, std::wstring& text, std::uint32_t limit);
// Converted as is, then a NUL.
void WriteCodePageText(bin::ostream& out, const std::wstring& text);
void ReadCodePageText(bin::istream& in, std::wstring& text);

// A float that is 1.0e25 means none.
bool IsKnown(float value);

}  // namespace iog::impl
