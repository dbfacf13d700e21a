// The root of the exception tree, the common exception class with source
// file, line, message and sub-id, the foundation's general errors and the
// assertion check.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

// The throw site, as every exception constructor takes it.
#define GLO_HERE __FILE__, static_cast<std::uint16_t>(__LINE__)
#define GLO_ASSERT(condition) ::glo::Assert(static_cast<bool>(condition), GLO_HERE)

namespace glo {

using StackTrace_t = std::vector<std::uint32_t>;

class ExceptionBase_t : public std::exception {
 public:
  const StackTrace_t& GetStackTrace() const { return m_stackTrace; }
  // Fills the trace from the current point of execution.
  void CaptureStackTrace();
  // Fills the trace from a faulting instruction's address; falls back to the
  // current stack when that address is not on it.
  void CaptureStackTraceFrom(const void* programCounter);

 private:
  StackTrace_t m_stackTrace;
};

class Exception_t : public ExceptionBase_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& message, const std::string& subId = {});
  Exception_t(const char* sourceFile, std::uint16_t line, const std::string& message, const std::string& subId);

  const char* GetSourceFile() const { return m_sourceFile.c_str(); }
  std::uint16_t GetLine() const { return m_line; }
  const std::wstring& GetMessage() const { return m_message; }
  std::string GetSubId() const { return m_subId; }
  void AppendMessage(const std::wstring& text) { m_message += text; }

  // The message in code page 1252. The text lives in a per-thread buffer
  // that the next call on this thread overwrites; copy it to keep it.
  const char* what() const noexcept override;

 protected:
  void SetSubId(const std::string& subId) { m_subId = subId; }

 private:
  std::string m_sourceFile;
  std::uint16_t m_line;
  std::wstring m_message;
  std::string m_subId;
};

class Assert_t : public Exception_t {
 public:
  Assert_t(const char* sourceFile, std::uint16_t line);
};

class OutOfRange_t : public Exception_t {
 public:
  OutOfRange_t(const char* sourceFile, std::uint16_t line, const std::wstring& message);
};

class InvalidInput_t : public Exception_t {
 public:
  InvalidInput_t(const std::wstring& input, const char* sourceFile, std::uint16_t line);
  const std::wstring& GetInput() const { return m_input; }

 private:
  std::wstring m_input;
};

class Terminate_t : public Exception_t {
 public:
  Terminate_t(const char* sourceFile, std::uint16_t line);
};

class FileError_t : public Exception_t {
 public:
  FileError_t(const char* sourceFile, std::uint16_t line, const std::wstring& path);
  const std::wstring& GetPath() const { return m_path; }

 private:
  std::wstring m_path;
};

class CommunicationsError_t : public Exception_t {
 public:
  CommunicationsError_t(const char* sourceFile, std::uint16_t line, const std::wstring& message);
};

class Timeout_t : public CommunicationsError_t {
 public:
  Timeout_t(const char* sourceFile, std::uint16_t line);
};

class BadNumberFormat_t : public Exception_t {
 public:
  BadNumberFormat_t(const char* sourceFile, std::uint16_t line, const std::wstring& text);
};

// Leaves a worker thread's body. Deliberately outside std::exception so that
// handlers on the way do not catch it.
class ExitThread_t {
 public:
  virtual ~ExitThread_t() = default;
};

// Returns the condition when true; otherwise throws Assert_t for the site.
bool Assert(bool condition, const char* sourceFile, std::uint16_t line);

// The debug trace receives one line per exception constructed. The message is
// UTF-8 for wide messages and as passed for narrow ones.
using ErrorTraceWriter_t = void (*)(const char* sourceFile, std::uint16_t line, std::string_view message);
void SetErrorTraceWriter(ErrorTraceWriter_t writer);
// One line in the trace without an exception, for failures so usual that a
// single line tells a whole run of them.
void TraceError(const char* sourceFile, std::uint16_t line, std::string_view message);
// While one lives on a thread, exceptions constructed on that thread write
// no line: for a search where most candidates fail, which traces one line
// per cause itself (TraceError is not held).
class ErrorTraceHold_t {
 public:
  ErrorTraceHold_t();
  ~ErrorTraceHold_t();
  ErrorTraceHold_t(const ErrorTraceHold_t&) = delete;
  ErrorTraceHold_t& operator=(const ErrorTraceHold_t&) = delete;
};

}  // namespace glo
