// Path shortening for narrow status lines.
#include "ui_text.h"

#include <vector>

namespace ui {

std::wstring CompactPath(const std::wstring& path, int maxWidth, const Measure_t& measure) {
  if (measure(path) <= maxWidth) return path;
  const std::wstring ellipsis = L"...";
  // Components after the root; a trailing separator belongs to nothing.
  std::wstring trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == L'/') trimmed.pop_back();
  const std::size_t lastSep = trimmed.rfind(L'/');
  const std::wstring name = lastSep == std::wstring::npos ? trimmed : trimmed.substr(lastSep + 1);
  const std::wstring root = !trimmed.empty() && trimmed[0] == L'/' ? L"/" : L"";

  std::vector<std::wstring> parts;
  std::size_t start = root.size();
  while (start < trimmed.size()) {
    const std::size_t sep = trimmed.find(L'/', start);
    parts.push_back(trimmed.substr(start, sep == std::wstring::npos ? std::wstring::npos : sep - start));
    if (sep == std::wstring::npos) break;
    start = sep + 1;
  }
  // Keep the root and the first folder where possible, drop from the second on.
  for (std::size_t keepHead = parts.size() > 2 ? 1 : 0;; keepHead = 0) {
    for (std::size_t tail = parts.size() > keepHead + 1 ? parts.size() - keepHead - 1 : 0; tail >= 1; --tail) {
      std::wstring candidate = root;
      for (std::size_t k = 0; k < keepHead; ++k) candidate += parts[k] + L"/";
      candidate += ellipsis;
      for (std::size_t k = parts.size() - tail; k < parts.size(); ++k) candidate += L"/" + parts[k];
      if (candidate.size() < path.size() && measure(candidate) <= maxWidth) return candidate;
    }
    if (keepHead == 0) break;
  }
  if (measure(name) <= maxWidth) return name;
  // Only part of the name fits.
  for (std::size_t n = name.size(); n > 0; --n) {
    const std::wstring candidate = name.substr(0, n - 1) + ellipsis;
    if (measure(candidate) <= maxWidth) return candidate;
  }
  return ellipsis;
}

}  // namespace ui
