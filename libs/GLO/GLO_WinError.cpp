/*
 * Builds the exception for a failed system call. Both constructors settle the code first and then
 * share one step that derives the message and the sub-id from it.
 */
#include "GLO_WinError.h"

#include "syserr.h"

namespace win {

// The base starts with an empty message because m_code is initialised only after it; Build then
// appends the text.
Error_t::Error_t(const char* sourceFile, std::uint16_t line)
    : Exception_t(sourceFile, line, std::wstring()), m_code(syserr::GetLastError()) {
  Build();
}

Error_t::Error_t(const char* sourceFile, std::uint16_t line, std::uint32_t code)
    : Exception_t(sourceFile, line, std::wstring()), m_code(code) {
  Build();
}

void Error_t::Build() {
  AppendMessage(GetErrorText(m_code));
  SetSubId(std::to_string(m_code));
}

std::wstring Error_t::SystemMessage() const {
  // The system texts exist in English only here.
  return GetSystemErrorText(m_code, glo::GetEnglishUsLanguage());
}

std::wstring GetErrorText(std::uint32_t code) {
  return L"Windows Error Code: " + std::to_wstring(code) + L"\n" +
         GetSystemErrorText(code, glo::GetEnglishUsLanguage());
}

std::wstring GetSystemErrorText(std::uint32_t code, const glo::Language_t&) { return syserr::MessageText(code); }

}  // namespace win
