// The registry error with its result code.
#include "WIN_RegError.h"

namespace win {

RegError_t::RegError_t(const char* sourceFile, std::uint16_t line, const std::wstring& name, std::uint32_t code)
    : RegException_t(sourceFile, line, name), m_code(code) {
  AppendMessage(GetErrorText(code));
  SetSubId(std::to_string(code));
}

}  // namespace win
