/*
 * Builds the record of one error and turns it into text for people. Constructing a ClientError_t
 * runs BuildError, which joins the caller's facts about the error with what the current
 * environment tells of the program and the computer. The resulting ae1::Error_t stays in m_error,
 * where SetUserDescription may still change it, GetError lends it out and ToText prints it. The
 * environment is read only during construction, so a later SetEnvironment does not alter an
 * existing record.
 */
#include "ERR_ClientError.h"

#include "ERR_Environment.h"
#include "GLO_Char.h"
#include "GLO_StringConv.h"
#include "WIN_Locale.h"
#include "XML_String.h"

namespace err {

namespace {

// For sub ids, which are read as Windows-1252 whatever the process's code page is. Source paths
// differ: GetSourceFileName reads them in the ANSI code page.
std::wstring Widen1252(const std::string& text) { return glo::NarrowToWide(text, glo::GetWindows1252()); }

// The caller owns the result; the constructor hands it to m_error at once. The allocation is the
// last statement, so an exception from an earlier step leaves no entry behind.
ae1::Error_t* BuildError(const std::string& sourceFile, std::uint16_t line, const std::wstring& message,
                         const std::string& subId, const ProgramAddress_t& programAddress, const Stack_t& stack) {
  EnvironmentIntf_t& env = GetEnvironment();
  const win::BuildInfo_t& build = env.GetBuildInfo();

  xml::Optional_t<ae1::Token_t> sub;
  if (!subId.empty()) sub = ae1::Token_t(xml::ToXmlCharacters(Widen1252(subId)));
  xml::Optional_t<ae1::ProgramAddress_t> address;
  if (programAddress.IsSet()) address = ae1::ProgramAddress_t(programAddress.Get());
  xml::Optional_t<ae1::StackTrace_t> trace;
  if (!stack.empty()) {
    xml::Vector_t<ae1::ProgramAddress_t> addresses;
    for (const std::uint32_t a : stack) addresses.push_back(ae1::ProgramAddress_t(a));
    trace = ae1::StackTrace_t(addresses);
  }
  xml::Optional_t<ae1::Extra_t> extra;
  // An empty message leaves Extra unset, and ToText then ends without a message line.
  if (!message.empty()) extra = ae1::Extra_t({xml::ToXmlCharacters(message)}, {});
  const ae1::Exception_t exception(
      sub, ae1::SourceCodeLocation_t(xml::ToXmlCharacters(GetSourceFileName(sourceFile)), ae1::unsignedShort_t(line)), address,
      trace, extra);

  const win::FileVersion_t& v = build.GetVersion();
  const ae1::Application_t application(
      xml::ToXmlCharacters(build.GetProductName()),
      ae1::Build_t(ae1::Version_t(v.major, v.minor, v.build, v.revision), ae1::BuildType_t(build.GetBuildType()),
                   xml::ToXmlCharacters(build.GetBuildDate() + L", " + build.GetBuildTime()), xml::ToXmlCharacters(build.GetBuilder())),
      ae1::unsignedShort_t(win::GetResourceLanguage()), ae1::PartNumber_t(build.GetPartNumber()));
  const ae1::Computer_t computer(xml::ToXmlCharacters(env.GetOperatingSystemText()), xml::ToXmlCharacters(env.GetProcessorText()),
                                 ae1::KiloBytes_t(env.GetRamSizeKB()));
  // The two empty arguments are the user's e-mail and description. Only the description has a
  // setter here.
  return new ae1::Error_t(exception, application, computer, ae1::dateTime_t(glo::Time_t()), {}, {});
}

// FormatDate and FormatTime both convert through here, which keeps them in line with the "(UTC)"
// that ToText prints after them.
win::SystemTime_t UtcSystemTime(const glo::Time_t& time) { return win::TmToSystemTime(time.GetFields(0)); }

}  // namespace

ClientError_t::ClientError_t(const std::string& sourceFile, std::uint16_t line, const std::wstring& message,
                             const std::string& subId, const ProgramAddress_t& programAddress, const Stack_t& stack)
    : m_error(BuildError(sourceFile, line, message, subId, programAddress, stack)) {}

ClientError_t::~ClientError_t() = default;

// An unset text removes an earlier description, while a set but empty one is stored as an empty
// description.
void ClientError_t::SetUserDescription(const glo::Optional_t<std::wstring>& text) {
  if (text.IsSet()) {
    m_error->UserDescription = ae1::string_t(xml::ToXmlCharacters(text.Get()));
  } else {
    m_error->UserDescription.Reset();
  }
}

const ae1::Error_t& ClientError_t::GetError() const {
  GLO_ASSERT(m_error.Get() != nullptr);
  return *m_error;
}

std::wstring ClientError_t::ToText() const {
  // Without a record this gives empty text, where GetError asserts.
  if (!m_error.Get()) return std::wstring();
  const ae1::Error_t& e = *m_error;
  const ae1::Application_t& app = e.Application;
  const ae1::Build_t& build = app.Build;
  const std::uint32_t locale = win::GetUserDefaultLocale().GetId();
  const std::wstring type = build.Type.Get();

  std::wstring text = L"\nApp: " + app.Name.Get();
  text += L"\nAt: " + FormatDate(locale, e.Time.Get()) + L" " + FormatTime(locale, e.Time.Get()) + L" (UTC)";
  text += L"\nOS: " + e.Computer.OperatingSystem.Get();
  text += L"\nProcessor: " + e.Computer.Processor.Get() + L", RAM: " + std::to_wstring(e.Computer.RamSize.Get());
  const ae1::Version_t& v = build.Version;
  text += L"\n" + e.Exception.SourceCodeLocation.SourceFileName.Get() + L"-" +
          std::to_wstring(e.Exception.SourceCodeLocation.SourceFileLine.Get()) + L"-" +
          std::to_wstring(v.VersionMajor.Get()) + L"." + std::to_wstring(v.VersionMinor.Get()) + L"." +
          std::to_wstring(v.BuildMajor.Get());
  if (type != L"Release") text += L"." + std::to_wstring(v.BuildMinor.Get());
  // Internal and Alpha builds show their build time, and Internal ones the builder as well. Beta
  // and Release show neither.
  if (type == L"Internal" || type == L"Alpha") {
    text += L"\n" + build.Time.Get();
    if (type == L"Internal") text += L"(" + build.Builder.Get() + L")";
  }
  if (e.Exception.Extra.IsSet()) {
    text += L"\n";
    for (const std::wstring& piece : e.Exception.Extra->Text) text += piece;
  }
  return text;
}

std::wstring GetSourceFileName(const std::string& path) {
  const std::wstring wide = glo::NarrowToWide(path, glo::CodePage_t(static_cast<std::uint32_t>(win::GetAnsiCodePage())));
  // The colon counts as a separator too, so "C:main.cpp" loses its drive. "C:\src\main.cpp" gives
  // "MAIN.CPP", and a path that ends in a separator gives an empty name.
  const std::size_t slash = wide.find_last_of(L"/\\:");
  const std::wstring name = slash == std::wstring::npos ? wide : wide.substr(slash + 1);
  const std::size_t dot = name.rfind(L'.');
  const glo::Locale_t& locale = win::GetUserLocale();
  if (dot == std::wstring::npos) return glo::ToUpper(name, locale);
  return glo::ToUpper(name.substr(0, dot), locale) + glo::ToUpper(name.substr(dot), locale);
}

std::wstring FormatDate(std::uint32_t locale, const glo::Time_t& time) {
  const win::SystemTime_t st = UtcSystemTime(time);
  // Called twice: with no buffer it returns the length needed, then it fills a buffer of that
  // length. Both calls must get the same locale, time and flags, or the length may not fit.
  const int n = win::GetFormattedDate(locale, st, static_cast<wchar_t*>(nullptr), 0, nullptr);
  std::wstring text(static_cast<std::size_t>(n), L'\0');
  win::GetFormattedDate(locale, st, text.data(), n, nullptr);
  // Cuts the terminating null that the buffer had room for, which would otherwise stay inside the
  // string.
  return text.substr(0, text.find(L'\0'));
}

std::wstring FormatTime(std::uint32_t locale, const glo::Time_t& time) {
  const win::SystemTime_t st = UtcSystemTime(time);
  // Sized and filled in two calls, as in FormatDate.
  const int n = win::GetFormattedTime(locale, st, static_cast<wchar_t*>(nullptr), 0, 0);
  std::wstring text(static_cast<std::size_t>(n), L'\0');
  win::GetFormattedTime(locale, st, text.data(), n, 0);
  return text.substr(0, text.find(L'\0'));
}

}  // namespace err
