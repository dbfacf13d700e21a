#include "WIN_Bitmap.h"

#include "GLO_Exception.h"
#include "WIN_Error.h"
#include "WIN_File.h"
#include "WIN_InputFile.h"
#include "WIN_SiblingTempFile.h"

namespace win {

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
// Far above any picture a device shows; a file beyond it is not read.
constexpr std::uint64_t kBitmapLimit = 64u << 20;

void Put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  Put16(b, static_cast<std::uint16_t>(v));
  Put16(b, static_cast<std::uint16_t>(v >> 16));
}

std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

void WriteBitmapFile(const std::wstring& path, const std::vector<std::uint8_t>& header,
                     const std::vector<std::uint8_t>& pixels) {
  glo::Assert(!header.empty() && !pixels.empty(), GLO_HERE);
  std::vector<std::uint8_t> fileHeader;
  Put16(fileHeader, 0x4D42);
  Put32(fileHeader, static_cast<std::uint32_t>(kFileHeaderSize + header.size() + pixels.size()));
  Put16(fileHeader, 0);
  Put16(fileHeader, 0);
  Put32(fileHeader, static_cast<std::uint32_t>(kFileHeaderSize + header.size()));
  // Written beside the target and put in its place once whole: a failure
  // leaves an older picture of that name as it was, or none.
  SiblingTempFile_t written(path);
  try {
    File_t file(written.GetPath(), GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                FILE_SHARE_READ | FILE_SHARE_WRITE);
    file.Write(fileHeader.data(), fileHeader.size());
    file.Write(header.data(), header.size());
    file.Write(pixels.data(), pixels.size());
    file.Close();
  } catch (const FileError_t& e) {
    // Told by the user's name for it, not the name it is written under.
    throw FileError_t(GLO_HERE, path, e.GetCode());
  }
  written.MoveTo(path);
}

void ReadBitmapFile(const std::wstring& path, std::vector<std::uint8_t>& header, std::vector<std::uint8_t>& pixels) {
  const std::string bytes = ReadInputFile(path, kBitmapLimit);
  const std::uint64_t fileSize = bytes.size();
  const auto* fh = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (fileSize < kFileHeaderSize || fh[0] != 'B' || fh[1] != 'M') throw glo::FileError_t(GLO_HERE, path);
  const std::uint32_t total = Get32(fh + 2);
  const std::uint32_t bitsOffset = Get32(fh + 10);
  // The header must lie inside the file and the pixels must follow it.
  if (bitsOffset < kFileHeaderSize || bitsOffset > fileSize || total < bitsOffset || total > fileSize) {
    throw glo::FileError_t(GLO_HERE, path);
  }
  header.assign(fh + kFileHeaderSize, fh + bitsOffset);
  pixels.assign(fh + bitsOffset, fh + total);
}

}  // namespace win
