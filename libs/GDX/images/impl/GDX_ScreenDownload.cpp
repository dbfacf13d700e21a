// The map of products that can send a copy of their screen.
#include "GDX_ScreenDownload.h"

namespace gdx {

const std::map<std::uint16_t, ScreenFormat_t>& GetScreenDownloadProducts() {
  static const std::map<std::uint16_t, ScreenFormat_t> products = [] {
    std::map<std::uint16_t, ScreenFormat_t> map;
    for (const auto& row : bio::ScreenFormatRows()) map.emplace(row.productId, row);
    return map;
  }();
  return products;
}

}  // namespace gdx
