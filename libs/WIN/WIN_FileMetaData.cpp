/*
 * Reads a file's version block once, at construction, and answers later queries from that text.
 * Windows-style query paths are reduced to the names of "name=value" lines. The numeric version is
 * parsed at once, while strings are looked up on demand under the file's own translation.
 */
#include "WIN_FileMetaData.h"

#include "GLO_Exception.h"
#include "GLO_StringConv.h"
#include "GLO_WinError.h"
#include "WIN_Path.h"
#include "rsc.h"

#include <cstdio>
#include <sstream>
#include <tuple>

namespace win {

namespace {
constexpr std::uint32_t kResourceTypeNotFound = 1813;
}

bool FileVersion_t::operator<(const FileVersion_t& o) const {
  return std::tie(major, minor, build, revision) < std::tie(o.major, o.minor, o.build, o.revision);
}

FileMetaData_t::FileMetaData_t(const std::wstring& path) : m_path(path) {
  if (!rsc::ReadVersionBlock(FileSystemPath(path), m_block)) throw Error_t(GLO_HERE);
  std::string text;
  glo::Assert(Query("\\", text), GLO_HERE);
  unsigned a = 0, b = 0, c = 0, d = 0;
  char end = 0;
  // The trailing %c must stay unmatched: a count of 4 proves that nothing follows the fourth
  // number.
  glo::Assert(std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &end) == 4 && a <= 0xFFFF && b <= 0xFFFF &&
                  c <= 0xFFFF && d <= 0xFFFF,
              GLO_HERE);
  m_version = {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(c),
               static_cast<std::uint16_t>(d)};
}

bool FileMetaData_t::Query(const std::string& key, std::string& value) const {
  // The block holds "name=value" lines; the fixed information is FileVersion.
  std::string wanted = key == "\\" ? std::string("FileVersion") : key.substr(key.front() == '\\' ? 1 : 0);
  if (wanted == "VarFileInfo\\Translation") wanted = "Translation";
  std::istringstream lines(m_block);
  std::string line;
  while (std::getline(lines, line)) {
    // Requiring '=' right after the name stops a longer name with the same beginning from
    // matching. The first match wins.
    if (line.size() > wanted.size() && line.compare(0, wanted.size(), wanted) == 0 && line[wanted.size()] == '=') {
      value = line.substr(wanted.size() + 1);
      return true;
    }
  }
  return false;
}

std::uint32_t FileMetaData_t::GetTranslation() const {
  std::string text;
  glo::Assert(Query("\\VarFileInfo\\Translation", text), GLO_HERE);
  unsigned language = 0, codePage = 0;
  char extra = 0;
  glo::Assert(text.size() == 8 && std::sscanf(text.c_str(), "%4x%4x%c", &language, &codePage, &extra) == 2,
              GLO_HERE);
  // "040904b0" gives language 0x0409 and code page 0x04b0, returned as 0x04b00409.
  return (codePage << 16) | language;
}

std::uint16_t FileMetaData_t::GetLanguage() const { return static_cast<std::uint16_t>(GetTranslation() & 0xFFFF); }

std::wstring FileMetaData_t::GetString(const std::wstring& key) const {
  const std::uint32_t t = GetTranslation();
  char prefix[32];
  // Language goes first again, the reverse of the packed number: 0x04b00409 becomes
  // "\StringFileInfo\040904b0\".
  std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04x%04x\\", t & 0xFFFF, t >> 16);
  std::string value;
  if (!Query(prefix + glo::WideToNarrow(key, glo::CodePage_t(65001)), value)) {
    throw Error_t(GLO_HERE, kResourceTypeNotFound);
  }
  return glo::NarrowToWide(value, glo::CodePage_t(65001));
}

}  // namespace win
