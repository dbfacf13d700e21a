// The products that can send a copy of their screen, keyed by product id.
// A link-protocol unit offers screenshots when its product id is listed.
#pragma once

#include <cstdint>
#include <map>

namespace gdx {

// How a product lays out its screen memory; all 0 until the screenshot
// transfer gives the products their formats.
struct ScreenFormat_t {
  std::uint32_t headerKind = 0;
  std::uint32_t bitsPerPixel = 0;
  std::uint32_t palette = 0;
  std::uint32_t fixUp = 0;
};

// Built on first use; read-only afterwards.
const std::map<std::uint16_t, ScreenFormat_t>& GetScreenDownloadProducts();

}  // namespace gdx
