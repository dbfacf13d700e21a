// Fitting text into a width: the path shortening of the folder browser's
// status line. Plain arithmetic over a measuring function, so it is tested
// without a display.
#pragma once

#include <functional>
#include <string>

namespace ui {

// Width in pixels of a text in some font.
using Measure_t = std::function<int(const std::wstring&)>;

// The path unchanged when it fits; otherwise leading folders after the root
// give way to "..." ("/home/.../photos/2024"), keeping as many trailing
// components as fit; when even "/.../name" is too wide, the name alone, or
// the name cut short and ending in "...". Never wider than maxWidth unless
// "..." alone is.
std::wstring CompactPath(const std::wstring& path, int maxWidth, const Measure_t& measure);

}  // namespace ui
