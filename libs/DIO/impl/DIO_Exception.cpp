/*
 * Builds the errors of the call mechanism. Each class composes its message before the base
 * constructor runs, since the base takes the finished text, and Check is the short way to throw
 * the plain error when a protocol rule is broken.
 */
#include "DIO_Exception.h"

#include "GLO_Locale.h"
#include "GLO_WinError.h"
#include "syserr.h"

namespace dio {

Exception_t::Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& message)
    : glo::Exception_t(sourceFile, line, message) {}

namespace {

std::wstring BadStackText(std::size_t requested, std::size_t held, const std::string& dump) {
  // Widening the dump character by character is enough, as Stack_t::Dump writes only ASCII.
  return L"Requested Data Size: " + std::to_wstring(requested) + L"\nStack Size: " + std::to_wstring(held) +
         L"\nStack Contents:\n" + std::wstring(dump.begin(), dump.end());
}

}  // namespace

BadStackException_t::BadStackException_t(const char* sourceFile, std::uint16_t line, std::size_t requested,
                                         std::size_t held, const std::string& dump)
    : Exception_t(sourceFile, line, BadStackText(requested, held, dump)) {}

// The code is read before anything else runs, so nothing can change it first.
WindowsError_t::WindowsError_t(const char* sourceFile, std::uint16_t line)
    : WindowsError_t(sourceFile, line, syserr::GetLastError()) {}

WindowsError_t::WindowsError_t(const char* sourceFile, std::uint16_t line, std::uint32_t code)
    : Exception_t(sourceFile, line, win::GetSystemErrorText(code, glo::GetEnglishUsLanguage())), m_code(code) {
  // Code 1400, set when a post finds no window, gives the sub-id "1400".
  SetSubId(std::to_string(code));
}

void Check(bool condition, const char* sourceFile, std::uint16_t line) {
  if (!condition) throw Exception_t(sourceFile, line);
}

}  // namespace dio
