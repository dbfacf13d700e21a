// The document header of binary user-data documents and the reading context
// that pairs a copy of it with the stream a record is read from.
#pragma once

#include "BIN_istream.h"
#include "GLO_Optional.h"

#include <cstdint>
#include <string>

namespace doc {

// From record 'A': the build number and the three texts of the application
// that wrote the document.
struct AppBuildInfo_t {
  std::uint16_t buildNumber = 0;
  std::wstring builder;
  std::wstring buildDate;
  std::wstring buildTime;
};

struct AppName_t {
  std::wstring name;
};

struct Header_t {
  std::uint32_t signature = 0;
  std::uint16_t dataVersion = 0;    // from record 'D'
  AppBuildInfo_t buildInfo;
  glo::Optional_t<AppName_t> appName;  // present from format version 101 on
  std::uint16_t formatVersion = 0;
};

// Body readers take the versions from the header and read from the stream.
class HeaderStream_t {
 public:
  HeaderStream_t(const Header_t& header, bin::istream& stream) : m_header(header), m_stream(stream) {}
  const Header_t& GetHeader() const { return m_header; }
  bin::istream& GetStream() const { return m_stream; }

 private:
  Header_t m_header;
  bin::istream& m_stream;
};

}  // namespace doc
