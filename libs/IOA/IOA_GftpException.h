// Errors of the file-transfer protocol. They are not communication errors:
// the link worked, the file did not come.
#pragma once

#include "GLO_Exception.h"

#include <cstdint>
#include <string>

namespace ioa {

class GftpException_t : public glo::Exception_t {
 public:
  GftpException_t(const char* sourceFile, std::uint16_t line, const std::wstring& message = {})
      : glo::Exception_t(sourceFile, line, message) {}
};

// The local file could not be opened or written.
class GftpLocalFileError_t : public GftpException_t {
 public:
  GftpLocalFileError_t(const std::wstring& path, const char* sourceFile, std::uint16_t line)
      : GftpException_t(sourceFile, line), m_path(path) {}
  const std::wstring& GetPath() const { return m_path; }

 private:
  std::wstring m_path;
};

// The unit answered with an error packet.
class GftpTransferError_t : public GftpException_t {
 public:
  GftpTransferError_t(std::int32_t code, const std::wstring& text, const char* sourceFile, std::uint16_t line)
      : GftpException_t(sourceFile, line, L"Code: " + std::to_wstring(code) + (text.empty() ? L"" : L", " + text)),
        m_code(code),
        m_text(text) {}
  std::int32_t GetCode() const { return m_code; }
  const std::wstring& GetText() const { return m_text; }

 private:
  std::int32_t m_code;
  std::wstring m_text;
};

// The answer to the request was neither the transfer length nor an error.
class GftpInternalError_t : public GftpException_t {
 public:
  GftpInternalError_t(const char* sourceFile, std::uint16_t line) : GftpException_t(sourceFile, line) {}
};

// The unit kept sending beyond the size a file from it may have.
class GftpFileTooLarge_t : public GftpException_t {
 public:
  GftpFileTooLarge_t(const char* sourceFile, std::uint16_t line) : GftpException_t(sourceFile, line) {}
};

}  // namespace ioa
