// The error of a failed system call, with the Windows error code and the
// system's text. It lives in the base library because the text conversions
// raise it; the file and registry errors built on it are in the WIN module.
#pragma once

#include "GLO_Exception.h"
#include "GLO_Locale.h"

namespace win {

class Error_t : public glo::Exception_t {
 public:
  // Takes the calling thread's last error.
  Error_t(const char* sourceFile, std::uint16_t line);
  Error_t(const char* sourceFile, std::uint16_t line, std::uint32_t code);

  std::uint32_t GetCode() const { return m_code; }
  // The system text of the code, without the "Windows Error Code: " line.
  std::wstring SystemMessage() const;

 private:
  void Build();
  std::uint32_t m_code;
};

// "Windows Error Code: " + decimal code + "\n" + the English system text.
std::wstring GetErrorText(std::uint32_t code);
// The system's text for a code, normally ending with a line break; empty
// when the system has none.
std::wstring GetSystemErrorText(std::uint32_t code, const glo::Language_t& language);

}  // namespace win
