/*
 * Builds the exceptions for serial-port failures from line-error flags or system error codes. The
 * message comes from a text table or the Windows error text, and the sub-id holds the number in
 * decimal. For a failed system call the errno is mapped to a Windows code, while its own wording
 * is kept separately as the cause.
 */
#include "SPO_Exception.h"

#include "GLO_WinError.h"
#include "syserr.h"

#include <string.h>

#include <iterator>

namespace spo {

namespace {

struct LineError_t {
  std::uint32_t flag;
  const wchar_t* text;
};

// In the order in which they are tried.
const LineError_t kLineErrors[] = {
    {CE_MODE, L"The requested mode is not supported, or the hFile parameter is invalid."},
    {CE_BREAK, L"The hardware detected a break condition."},
    {CE_DNS, L"A parallel device is not selected."},
    {CE_FRAME, L"The hardware detected a framing error."},
    {CE_IOE, L"An I/O error occurred during communications with the device."},
    {CE_OOP, L"A parallel device signaled that it is out of paper."},
    {CE_OVERRUN, L"A character-buffer overrun has occurred. The next character is lost."},
    {CE_PTO, L"A time-out occurred on a parallel device."},
    {CE_RXOVER, L"An input buffer overflow has occurred."},
    {CE_RXPARITY, L"The hardware detected a parity error."},
    {CE_TXFULL, L"The application tried to transmit a character, but the output buffer was full."},
};

}  // namespace

std::wstring CommError_t::Text(std::uint32_t errors) {
  for (const LineError_t& e : kLineErrors) {
    // Table order decides, not bit order: flags 0x000A (frame and overrun) give the framing text,
    // while the sub-id "10" still tells both.
    if (errors & e.flag) return e.text;
  }
  // Reached for 0 too, which CommFile_t::Write throws when its output queue has not emptied by the
  // deadline.
  return L"Unknown Communications Error: " + std::to_wstring(errors);
}

CommError_t::CommError_t(std::uint32_t errors, const char* sourceFile, std::uint16_t line)
    : Exception_t(sourceFile, line, Text(errors)), m_errors(errors) {
  SetSubId(std::to_string(errors));
}

CommFileError_t::CommFileError_t(std::uint32_t code, const char* sourceFile, std::uint16_t line)
    : Exception_t(sourceFile, line, win::GetErrorText(code)), m_code(code) {
  SetSubId(std::to_string(code));
}

CommFileError_t::CommFileError_t(std::uint32_t code, const std::wstring& cause, const char* sourceFile,
                                 std::uint16_t line)
    : CommFileError_t(code, sourceFile, line) {
  // Set in the body because a delegating constructor cannot initialize members itself.
  m_cause = cause;
}

std::wstring CommFileError_t::ErrnoWords(int error) {
  char buffer[256];
  // The GNU form may return a fixed string and leave the buffer untouched, so only the returned
  // pointer is read.
  const char* words = ::strerror_r(error, buffer, sizeof buffer);
  std::wstring cause;
  // Going through unsigned char keeps bytes above 0x7F from becoming negative values when widened.
  for (const char* p = words; *p != 0; ++p) cause += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  return cause;
}

CommFileError_t CommFileError_t::FromErrno(int error, const char* sourceFile, std::uint16_t line) {
  return CommFileError_t(syserr::FromErrno(error), ErrnoWords(error), sourceFile, line);
}

std::wstring CommFileError_t::GetCause() const {
  if (!m_cause.empty()) return m_cause;
  return L"Windows Error Code " + std::to_wstring(m_code) + L": " + syserr::MessageLine(m_code);
}

}  // namespace spo
