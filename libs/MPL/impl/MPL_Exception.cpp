#include "MPL_Exception.h"

namespace mpl {

MdbException_t::MdbException_t(const char* sourceFile, std::uint16_t line, int code, const std::wstring& message)
    : Exception_t(sourceFile, line, message + L"Error code: " + std::to_wstring(code) + L"\n") {
  SetSubId(std::to_string(code));
}

void CheckMdbResult(int code, const char* sourceFile, std::uint16_t line, int kind, const std::uint32_t* mapId) {
  if (code == 0) return;
  if (kind == 2 && code != 1) return;
  if (kind == 1 && (code == 3 || code == 4)) return;
  const std::wstring text = mapId ? L"Map: " + std::to_wstring(*mapId) + L"\n" : std::wstring();
  throw MdbException_t(sourceFile, line, code, text);
}

}  // namespace mpl
