/*
 * Builds the exception classes and writes a trace line for each Exception_t as it is constructed.
 * The derived classes pass file, line and message down to Exception_t, so tracing happens in its
 * two constructors alone. The writer is shared by the whole process, while holds on tracing count
 * per thread. Messages are stored wide and converted to narrow text only for the trace and for
 * what().
 */
#include "GLO_Exception.h"

#include "GLO_StackTrace.h"
#include "GLO_StringConv.h"

#include <atomic>

namespace glo {

namespace {

std::atomic<ErrorTraceWriter_t> g_traceWriter{nullptr};
// A count and not a flag, so that nested holds work: tracing resumes when the outermost one ends.
thread_local int t_held = 0;

void Trace(const char* sourceFile, std::uint16_t line, std::string_view message) {
  // The pointer is loaded once into a local, so a writer removed meanwhile by another thread
  // cannot turn the call into a null call.
  if (ErrorTraceWriter_t writer = g_traceWriter.load()) writer(sourceFile, line, message);
}

bool Tracing() { return t_held == 0 && g_traceWriter.load() != nullptr; }

}  // namespace

void SetErrorTraceWriter(ErrorTraceWriter_t writer) { g_traceWriter.store(writer); }

void TraceError(const char* sourceFile, std::uint16_t line, std::string_view message) {
  // Goes past the hold check, so a search that holds exception lines can still write its own.
  Trace(sourceFile, line, message);
}

ErrorTraceHold_t::ErrorTraceHold_t() { ++t_held; }
ErrorTraceHold_t::~ErrorTraceHold_t() { --t_held; }

void ExceptionBase_t::CaptureStackTrace() { CaptureStack(m_stackTrace, nullptr); }

void ExceptionBase_t::CaptureStackTraceFrom(const void* programCounter) {
  CaptureStack(m_stackTrace, programCounter);
}

Exception_t::Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& message,
                         const std::string& subId)
    : m_sourceFile(sourceFile ? sourceFile : ""), m_line(line), m_message(message), m_subId(subId) {
  // Tracing() is asked first to spare the UTF-8 conversion when no line is wanted. Text added
  // later by AppendMessage is not in the line.
  if (Tracing()) Trace(GetSourceFile(), line, WideToNarrow(message, CodePage_t(65001)));
}

Exception_t::Exception_t(const char* sourceFile, std::uint16_t line, const std::string& message,
                         const std::string& subId)
    : m_sourceFile(sourceFile ? sourceFile : ""),
      m_line(line),
      m_message(NarrowToWide(message, GetWindows1252())),
      m_subId(subId) {
  if (Tracing()) Trace(GetSourceFile(), line, message);
}

const char* Exception_t::what() const noexcept {
  // The caller gets a bare pointer, so the text must outlive this call; one buffer per thread
  // keeps threads from overwriting each other's.
  thread_local std::string buffer;
  try {
    buffer = WideToNarrow(m_message, GetWindows1252());
  } catch (...) {
    // what() must not throw, so a failed conversion yields an empty string.
    buffer.clear();
  }
  return buffer.c_str();
}

Assert_t::Assert_t(const char* sourceFile, std::uint16_t line) : Exception_t(sourceFile, line, std::wstring()) {
  // Of the classes here, this one alone records the stack on construction; for others the catcher
  // or thrower must call it.
  CaptureStackTrace();
}

OutOfRange_t::OutOfRange_t(const char* sourceFile, std::uint16_t line, const std::wstring& message)
    : Exception_t(sourceFile, line, message) {}

InvalidInput_t::InvalidInput_t(const std::wstring& input, const char* sourceFile, std::uint16_t line)
    : Exception_t(sourceFile, line, std::wstring()), m_input(input) {}

Terminate_t::Terminate_t(const char* sourceFile, std::uint16_t line) : Exception_t(sourceFile, line, std::wstring()) {}

FileError_t::FileError_t(const char* sourceFile, std::uint16_t line, const std::wstring& path)
    : Exception_t(sourceFile, line, std::wstring()), m_path(path) {}

CommunicationsError_t::CommunicationsError_t(const char* sourceFile, std::uint16_t line, const std::wstring& message)
    : Exception_t(sourceFile, line, message) {}

// Handlers for CommunicationsError_t catch time-outs too, so one that treats them differently must
// come first.
Timeout_t::Timeout_t(const char* sourceFile, std::uint16_t line) : CommunicationsError_t(sourceFile, line, {}) {}

BadNumberFormat_t::BadNumberFormat_t(const char* sourceFile, std::uint16_t line, const std::wstring& text)
    : Exception_t(sourceFile, line, text) {}

// File and line are those of the GLO_ASSERT site, since the macro expands them there.
bool Assert(bool condition, const char* sourceFile, std::uint16_t line) {
  if (!condition) throw Assert_t(sourceFile, line);
  return true;
}

}  // namespace glo
