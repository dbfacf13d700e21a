// The version data of a file: the block a program carries in its
// ".zr_version" section or a language catalogue in its [VERSION] section.
#pragma once

#include <cstdint>
#include <string>

namespace win {

struct FileVersion_t {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t build = 0;
  std::uint16_t revision = 0;

  bool operator<(const FileVersion_t& other) const;
};

class FileMetaData_t {
 public:
  // Throws win::Error_t when the file has no version block; asserts that it
  // states a version.
  explicit FileMetaData_t(const std::wstring& path);

  const FileVersion_t& GetVersion() const { return m_version; }
  // Language id in the low word, code page in the high word; asserts that
  // the file names exactly one.
  std::uint32_t GetTranslation() const;
  std::uint16_t GetLanguage() const;
  // The string of that key in the file's translation; win::Error_t when missing.
  std::wstring GetString(const std::wstring& key) const;

 private:
  bool Query(const std::string& key, std::string& value) const;

  std::string m_block;
  FileVersion_t m_version;
  std::wstring m_path;
};

}  // namespace win
