#include "WIN_Bitmap.h"

#include "GLO_Exception.h"
#include "WIN_File.h"

namespace win {

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;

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
  File_t file(path, GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE);
  std::vector<std::uint8_t> fileHeader;
  Put16(fileHeader, 0x4D42);
  Put32(fileHeader, static_cast<std::uint32_t>(kFileHeaderSize + header.size() + pixels.size()));
  Put16(fileHeader, 0);
  Put16(fileHeader, 0);
  Put32(fileHeader, static_cast<std::uint32_t>(kFileHeaderSize + header.size()));
  file.Write(fileHeader.data(), fileHeader.size());
  file.Write(header.data(), header.size());
  file.Write(pixels.data(), pixels.size());
}

void ReadBitmapFile(const std::wstring& path, std::vector<std::uint8_t>& header, std::vector<std::uint8_t>& pixels) {
  File_t file(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE);
  const std::uint64_t fileSize = file.GetSize();
  std::uint8_t fh[kFileHeaderSize];
  if (file.Read(fh, sizeof fh) < sizeof fh || fh[0] != 'B' || fh[1] != 'M') throw glo::FileError_t(GLO_HERE, path);
  const std::uint32_t total = Get32(fh + 2);
  const std::uint32_t bitsOffset = Get32(fh + 10);
  // The header must lie inside the file and the pixels must follow it.
  if (bitsOffset < kFileHeaderSize || bitsOffset > fileSize || total < bitsOffset || total > fileSize) {
    throw glo::FileError_t(GLO_HERE, path);
  }
  header.assign(bitsOffset - kFileHeaderSize, 0);
  if (file.Read(header.data(), header.size()) < header.size()) throw glo::FileError_t(GLO_HERE, path);
  pixels.assign(total - bitsOffset, 0);
  if (file.Read(pixels.data(), pixels.size()) < pixels.size()) throw glo::FileError_t(GLO_HERE, path);
}

}  // namespace win
