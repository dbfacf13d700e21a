// Reading document headers, the own header and the compatibility test.
#include "DOC_Header.h"

#include "BIN_record.h"
#include "GLO_Char.h"
#include "GLO_StringConv.h"
#include "WIN_BuildInfo.h"
#include "WIN_Locale.h"

#include <cstdio>

namespace doc {

namespace {

// A printable byte is shown as its character, so 0x41 gives A. A control character, or a byte
// without any character class, is spelled in hex, so 0x01 ends in 01.
std::wstring TypeText(std::uint8_t type) {
  const char c = static_cast<char>(type);
  const std::uint16_t classes = glo::GetCharType(c, win::GetUserDefaultLocale());
  if (classes != 0 && (classes & nls::C1_CNTRL) == 0) {
    return glo::NarrowToWide(std::string(1, c), glo::CodePage_t(static_cast<std::uint32_t>(win::GetAnsiCodePage())));
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02X", type);
  return L"Control Character hex value = " + glo::NarrowToWide(hex, glo::GetWindows1252());
}

}  // namespace

// The base is built before the members, so the message is made from the parameters, not from
// m_found and m_expected.
InvalidRecordTypeException_t::InvalidRecordTypeException_t(const char* sourceFile, std::uint16_t line,
                                                           std::uint8_t found, std::uint8_t expected,
                                                           const std::wstring& text)
    : Exception_t(sourceFile, line,
                  L"Encountered an invalid record type. \nEncountered Type: " + TypeText(found) +
                      L"\nExpected Type: " + TypeText(expected) + L"\n" + text),
      m_found(found),
      m_expected(expected) {}

bin::istream& ReadHeader(bin::istream& in, Header_t& header) {
  if (in.fail()) return in;
  // Parts gather in a local copy, so neither an early return nor a throw leaves the caller's
  // header half filled.
  Header_t read;
  in >> read.signature >> read.formatVersion;

  bin::record_t dataVersion;
  in >> dataVersion;
  // Has to come before the type check; it also catches a stream that ended within the signature or
  // format version.
  if (in.fail()) return in;
  if (dataVersion.GetType() != 'D') {
    throw InvalidRecordTypeException_t(GLO_HERE, dataVersion.GetType(), 'D',
                                       L"Did not read an Application Data Version Record from the Binary Stream.");
  }
  dataVersion >> read.dataVersion;
  // A body too short for the version fails only the record's own stream, so the failure is carried
  // over to the outer one. The check after the next record then returns.
  if (dataVersion.fail()) in.setstate(bin::ios::badbit);

  bin::record_t buildInfo;
  in >> buildInfo;
  // A stream that ended before the record holds no type to complain about.
  if (in.fail()) return in;
  if (buildInfo.GetType() != 'A') {
    throw InvalidRecordTypeException_t(GLO_HERE, buildInfo.GetType(), 'A',
                                       L"Did not read an Application Version Record from the Binary Stream.");
  }
  const int ascii = win::GetAsciiCodePage();
  buildInfo.istream::SetCodePage(ascii);
  buildInfo >> read.buildInfo.buildNumber >> read.buildInfo.builder >> read.buildInfo.buildDate >>
      read.buildInfo.buildTime;
  if (buildInfo.fail()) in.setstate(bin::ios::badbit);

  if (in.fail()) return in;
  // A version 100 header ends with record 'A'; reading a name there would eat into the data behind
  // it.
  if (read.formatVersion >= 101) {
    // The name stands outside any record, so the code page is set on the stream itself and stays
    // set after the return.
    in.SetCodePage(ascii);
    AppName_t name;
    in >> name.name;
    if (in.fail()) return in;
    read.appName = name;
  }
  header = read;
  return in;
}

const Header_t& GetOwnHeader() {
  static const Header_t own = [] {
    const win::BuildInfo_t& info = win::BuildInfo_t::Instance();
    Header_t h;
    h.signature = kSignature;
    h.formatVersion = kFormatVersion;
    h.dataVersion = kDataVersion;
    // Version 7.1 becomes 701; a minor version of 100 would give the same number as the next major
    // version.
    h.buildInfo.buildNumber = static_cast<std::uint16_t>(info.GetVersion().major * 100 + info.GetVersion().minor);
    h.buildInfo.builder = info.GetBuilder();
    h.buildInfo.buildDate = info.GetBuildDate();
    h.buildInfo.buildTime = info.GetBuildTime();
    h.appName = AppName_t{info.GetProductName()};
    return h;
  }();
  return own;
}

// ReadHeader takes any signature and version, so a foreign or newer document is told apart only
// here. Against 102 and 109, versions 100 and 0 pass, while a format version of 103 fails.
bool IsCompatible(const Header_t& header) {
  const Header_t& own = GetOwnHeader();
  return header.signature == own.signature && header.formatVersion <= own.formatVersion &&
         header.dataVersion <= own.dataVersion;
}

}  // namespace doc
