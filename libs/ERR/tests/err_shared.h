// What the report tests, their report probe and the log benchmark share,
// without the test framework: build information from a catalogue file and
// an environment that has it, the log as this program writes it, and a text
// saved with the line ends of another system.
#pragma once

#include "ERR_ClientError.h"
#include "ERR_Environment.h"
#include "ERR_LogFile.h"
#include "WIN_BuildInfo.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

namespace errtest {

// A build information file of the given type, as a catalogue holds it.
inline std::string CatalogueText(const std::string& type, const std::string& partNumber = "006-A2173-00") {
  std::string block = "ZIRAREROZ-CATALOGUE 1\n[VERSION]\nFileVersion=2.1.3.7\nTranslation=040904b0\n";
  const std::string prefix = "StringFileInfo\\040904b0\\";
  block += prefix + "ProductName=Zirareroz\n" + prefix + "InternalName=zirareroz\n" + prefix + "PartNumber=" +
           partNumber + "\n" + prefix + "BetaEmail=beta@daviza.com\n" + prefix + "ClassNameGuid={0}\n" + prefix +
           "LegalCopyright=(C)\n" + prefix + "BuildType=" + type + "\n";
  return block;
}

// The build information a catalogue file holds, of a fixed build.
inline win::BuildInfo_t BuildInfoOf(const std::filesystem::path& catalogue) {
  return win::BuildInfo_t(win::FileMetaData_t(catalogue.wstring()), "Sep 17 2009", "14:22:09", "jdoe");
}

// The system's environment, but for the build information of a catalogue file.
class CatalogueEnvironment_t : public err::SystemEnvironment_t {
 public:
  explicit CatalogueEnvironment_t(const std::filesystem::path& catalogue) : m_build(BuildInfoOf(catalogue)) {}
  const win::BuildInfo_t& GetBuildInfo() override { return m_build; }

 private:
  win::BuildInfo_t m_build;
};

// The log as this program writes it: what comes before the first error,
// one error (of "filler.cpp") and what comes after the last, as a first
// report wrote them.
struct OwnForm_t {
  std::string start, error, end;
  // Errors again and again until the log is larger than the bytes given;
  // after the start, what a log may hold between errors.
  std::string Log(std::size_t bytes, const std::string& afterStart = {}) const {
    std::string log = start + afterStart;
    log.reserve(bytes + error.size() + end.size());
    while (log.size() + end.size() <= bytes) log += error;
    return log + end;
  }
};

// Made by a first report into a log of its own, which is gone again
// afterwards; null when that log is not in the form above.
inline std::optional<OwnForm_t> MakeOwnForm() {
  const std::filesystem::path path(err::GetLogFilePath());
  std::error_code ec;
  std::filesystem::remove(path, ec);
  {
    err::LogFile_t log;
    log.Append(err::ClientError_t("filler.cpp", 1, L"first", "", {}, {}));
  }
  std::string one;
  {
    std::ifstream in(path, std::ios::binary);
    one.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove(path, ec);
  OwnForm_t form;
  form.end = "\n\n</ErrorReport>\n";
  const std::size_t first = one.find("\n\n  <Error>");
  if (!one.ends_with(form.end) || first == std::string::npos || first + form.end.size() > one.size()) {
    return std::nullopt;
  }
  form.start = one.substr(0, first);
  form.error = one.substr(first, one.size() - form.end.size() - first);
  return form;
}

// The text with CRLF line ends, as an editor of another system saves it.
inline std::string WithCrLf(const std::string& text) {
  std::string crlf;
  for (const char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

}  // namespace errtest
