/*
 * Builds the map layer's exceptions and decides which reader result codes become one. The file
 * exceptions take their message from the string table; MdbException_t carries the code in its text
 * and as its sub id.
 */
#include "MPL_Exception.h"

#include "WIN_ResString.h"

namespace mpl {

namespace {
constexpr std::uint32_t kOutOfDescriptorsText = 4601;
constexpr std::uint32_t kFileChangedText = 4604;
}  // namespace

OutOfDescriptors_t::OutOfDescriptors_t(const char* sourceFile, std::uint16_t line, const std::wstring& path)
    : fil::OutOfDescriptors_t(
          sourceFile, line, win::ResString_t(kOutOfDescriptorsText, sourceFile, line).Format(path, sourceFile, line),
          path) {}

FileChanged_t::FileChanged_t(const char* sourceFile, std::uint16_t line, const std::wstring& path)
    : fil::FileChanged_t(sourceFile, line,
                         win::ResString_t(kFileChangedText, sourceFile, line).Format(path, sourceFile, line), path) {}

MdbException_t::MdbException_t(const char* sourceFile, std::uint16_t line, int code, const std::wstring& message)
    : Exception_t(sourceFile, line, message + L"Error code: " + std::to_wstring(code) + L"\n") {
  SetSubId(std::to_string(code));
}

// The kind names the codes a caller takes as an answer: 1 lets 3 and 4 pass, 2 throws for code 1
// alone, and other kinds throw for every nonzero code.
void CheckMdbResult(int code, const char* sourceFile, std::uint16_t line, int kind, const std::uint32_t* mapId) {
  if (code == 0) return;
  if (kind == 2 && code != 1) return;
  if (kind == 1 && (code == 3 || code == 4)) return;
  const std::wstring text = mapId ? L"Map: " + std::to_wstring(*mapId) + L"\n" : std::wstring();
  throw MdbException_t(sourceFile, line, code, text);
}

}  // namespace mpl
