/*
 * Turns an exception or plain message into one fatal error report and carries it over a dio
 * reference. Each ProxyFatalDialog_t constructor sends its report while it runs, through Report,
 * which packs the fields and calls selector 0. FatalDialogRef_t::Dispatch unpacks them and passes
 * them to m_report. ReportException picks the fields for an error held as an exception_ptr.
 */
#include "ERR_FatalDialogRef.h"

#include "DIO_Exception.h"
#include "GLO_StringConv.h"

namespace err {

void ReportException(FatalDialogIntf_t& target, const std::exception_ptr& error, const char* sourceFile,
                     std::uint16_t line) {
  try {
    // The error must not be null: rethrowing a null exception_ptr is undefined. The handlers are
    // tried from top to bottom, so the general ones stay last.
    std::rethrow_exception(error);
  } catch (const win::StructuredException_t& e) {
    target.Report(sourceFile, line, e.GetMessage(), e.GetSubId(), e.GetProgramAddress(), e.GetStackTrace());
  } catch (const glo::Exception_t& e) {
    // This exception carries its own file and line, so the caller's are ignored; it has no program
    // address to give.
    target.Report(e.GetSourceFile(), e.GetLine(), e.GetMessage(), e.GetSubId(), {}, e.GetStackTrace());
  } catch (const std::exception& e) {
    // The bytes of what() are read as Windows-1252 to get wide text.
    target.Report(sourceFile, line, glo::NarrowToWide(std::string(e.what()), glo::GetWindows1252()), {}, {}, {});
  } catch (...) {
    target.Report(sourceFile, line, L"Unknown error.", {}, {}, {});
  }
}

void FatalDialogRef_t::Dispatch(dio::Stack_t& stack) {
  const std::uint32_t selector = stack.Pop32();
  dio::Check(selector == 0, GLO_HERE);
  // Last pushed, first popped: this order mirrors the pushes in ProxyFatalDialog_t::Report, and
  // both must change together.
  const Stack_t trace = stack.PopVector();
  const ProgramAddress_t address = stack.PopOptional();
  const std::string subId = stack.PopString();
  const std::wstring message = stack.PopWString();
  const std::uint16_t line = stack.Pop16();
  const std::string file = stack.PopString();
  // Anything left means the sender packed other arguments.
  dio::Check(stack.IsEmpty(), GLO_HERE);
  m_report.Report(file, line, message, subId, address, trace);
  // The emptied stack now serves as the reply, holding just the selector.
  stack.Push32(selector);
}

ProxyFatalDialog_t::ProxyFatalDialog_t(dio::ReferenceIntf_t& reference, const glo::Exception_t& error)
    : dio::Proxy_t(reference) {
  Report(error.GetSourceFile(), error.GetLine(), error.GetMessage(), error.GetSubId(), {}, error.GetStackTrace());
}

ProxyFatalDialog_t::ProxyFatalDialog_t(dio::ReferenceIntf_t& reference, const char* sourceFile, std::uint16_t line,
                                       const win::StructuredException_t& error)
    : dio::Proxy_t(reference) {
  Report(sourceFile, line, error.GetMessage(), error.GetSubId(), error.GetProgramAddress(), error.GetStackTrace());
}

ProxyFatalDialog_t::ProxyFatalDialog_t(dio::ReferenceIntf_t& reference, const char* sourceFile, std::uint16_t line,
                                       const std::exception& error)
    : dio::Proxy_t(reference) {
  Report(sourceFile, line, glo::NarrowToWide(std::string(error.what()), glo::GetWindows1252()), {}, {}, {});
}

ProxyFatalDialog_t::ProxyFatalDialog_t(dio::ReferenceIntf_t& reference, const char* sourceFile, std::uint16_t line,
                                       const std::wstring& message)
    : dio::Proxy_t(reference) {
  Report(sourceFile, line, message, {}, {}, {});
}

void ProxyFatalDialog_t::Report(const std::string& sourceFile, std::uint16_t line, const std::wstring& message,
                                const std::string& subId, const ProgramAddress_t& programAddress,
                                const Stack_t& stack) {
  dio::Stack_t s;
  s.PushString(sourceFile);
  s.Push16(line);
  s.PushWString(message);
  s.PushString(subId);
  s.PushOptional(programAddress);
  s.PushVector(stack);
  Call(0, s);
}

}  // namespace err
