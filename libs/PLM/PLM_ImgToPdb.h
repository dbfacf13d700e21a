// Database files for the handheld's memory: a map-set image as a record
// database ('data'), any file as a file-stream database ('strm'). What reads
// them on the handheld is outside the program, so the byte layout is fixed.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace plm {

constexpr std::uint32_t kTypeData = 0x64617461;  // 'data'
constexpr std::uint32_t kTypeStrm = 0x7374726D;  // 'strm'

// The 72-byte database header, every number big-endian.
class PdbHeader_t {
 public:
  // The name in the ANSI code page, cut to 31 bytes; both dates the clock's
  // current time in seconds since 1904.
  PdbHeader_t(const std::wstring& name, std::uint32_t type);
  const std::array<std::uint8_t, 72>& GetBytes() const { return m_bytes; }

 private:
  std::array<std::uint8_t, 72> m_bytes{};
};

// Writers; the database file is created (an existing one replaced). A missing
// source throws win::FileError_t; a source of 4 GiB or one needing more than
// 65535 records throws glo::OutOfRange_t with only the header written.
void ImgToPdb(const std::wstring& imagePath, const std::wstring& pdbPath, const std::wstring& name);
void FileToStreamPdb(const std::wstring& sourcePath, const std::wstring& pdbPath, const std::wstring& name);

// The map-set database and image in a folder given with its trailing separator.
std::wstring MakeMapSetPdbPath(const std::wstring& folder);
std::wstring MakeMapSetImgPath(const std::wstring& folder);

}  // namespace plm
