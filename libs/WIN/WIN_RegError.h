// A failed registry call: the registry name it concerns and the Windows
// result code.
#pragma once

#include "WIN_Error.h"

#include <cstdint>
#include <string>

namespace win {

// "Reg name: '<name>'; " followed by "Windows Error Code: <code>", a line
// break and the system's text of the code; the sub-id is the code.
class RegError_t : public RegException_t {
 public:
  RegError_t(const char* sourceFile, std::uint16_t line, const std::wstring& name, std::uint32_t code);
  // 2 when the key or value does not exist.
  std::uint32_t GetCode() const { return m_code; }

 private:
  std::uint32_t m_code;
};

}  // namespace win
