// Bitmap files: the 14-byte file header around the information header (with
// any palette) and the pixel bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win {

void WriteBitmapFile(const std::wstring& path, const std::vector<std::uint8_t>& header,
                     const std::vector<std::uint8_t>& pixels);
// Every field of the file header is checked against the file's size; a file
// that is not a bitmap or lies about its sizes throws glo::FileError_t; one
// that cannot be opened, is not a regular file or is too large for a
// picture throws win::FileError_t.
void ReadBitmapFile(const std::wstring& path, std::vector<std::uint8_t>& header, std::vector<std::uint8_t>& pixels);

}  // namespace win
