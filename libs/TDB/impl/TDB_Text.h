// NUL-terminated 8-bit texts of TDB records, widened with the stream's code
// page (1252 until the product header sets one).
#pragma once

#include "BIN_istream.h"
#include "GLO_StringConv.h"

#include <string>

namespace tdb::impl {

// False, with the text unchanged, when the read fails.
inline bool ReadText(bin::istream& in, std::wstring& text) {
  std::string bytes;
  in >> bytes;
  if (in.fail()) return false;
  const int codePage = in.GetCodePage().IsSet() ? in.GetCodePage().Get() : 1252;
  text = glo::NarrowToWide(bytes, glo::CodePage_t(static_cast<std::uint32_t>(codePage)));
  return true;
}

}  // namespace tdb::impl
