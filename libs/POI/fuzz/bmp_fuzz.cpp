// Fuzz entry point of symbol bitmaps: the bytes are a bitmap file, read by
// win::ReadBitmapFile and converted by poi::LoadSymbol, whose result must
// write a symbol record of the size its own fields give. The corpus holds
// 1-, 4-, 8-, 16- (5-5-5 and bit fields), 24- and 32-bit bitmaps, a
// top-down one, a compressed one and one whose offsets lie.
#include "BIN_stringstream.h"
#include "GLO_Exception.h"
#include "POI_PoiDb.h"
#include "WIN_Bitmap.h"
#include "WIN_Error.h"
#include "WIN_Path.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// One file for the whole run, rewritten for every input and removed at exit.
struct InputFile_t {
  InputFile_t() {
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/zr-bmp-fuzz-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) std::abort();
    close(fd);
  }
  ~InputFile_t() { std::remove(path.c_str()); }
  std::string path;
};

const std::string& InputPath() {
  static const InputFile_t file;
  return file.path;
}

void WriteInput(const std::uint8_t* data, std::size_t size) {
  FILE* file = std::fopen(InputPath().c_str(), "wb");
  if (!file) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WriteInput(data, size);
  const std::wstring path = win::FromFileSystemPath(InputPath());
  std::vector<std::uint8_t> header, pixels;
  try {
    win::ReadBitmapFile(path, header, pixels);
    if (14 + header.size() + pixels.size() > size) std::abort();  // more than the file holds
  } catch (const win::Error_t&) {
  } catch (const glo::FileError_t&) {
  }
  const glo::AutoPtr_t<poi::Symbol_t> symbol = poi::LoadSymbol(path);
  if (!symbol.Get()) return 0;
  bin::stringstream out;
  symbol->Write(out);
  const std::size_t expected = 8 + 36 + (symbol->pixels.size() & ~std::size_t{3}) + symbol->colourTable.size();
  if (out.GetBuffer().size() != expected) std::abort();
  return 0;
}
