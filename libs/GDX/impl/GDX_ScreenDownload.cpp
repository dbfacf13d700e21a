// The table of products that can send a copy of their screen.
#include "GDX_ScreenDownload.h"

namespace gdx {

// Tells which product ids can send their screen through one map, built on first use and kept for
// the rest of the run. The ids all get a default-made ScreenFormat_t, so being in the map is what
// sets a product apart.
const std::map<std::uint16_t, ScreenFormat_t>& GetScreenDownloadProducts() {
  static const std::map<std::uint16_t, ScreenFormat_t> products = [] {
    static const std::uint16_t kIds[] = {
        48,  49,  59,  61,  62,  67,  71,  72,  73,  77,  78,  84,  85,  87,  89,  90,  95,  96,  97,  101, 103, 104,
        105, 106, 107, 108, 109, 111, 112, 113, 114, 118, 119, 121, 122, 123, 126, 127, 128, 129, 130, 132, 133, 135,
        136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146, 148, 149, 150, 151, 153, 154, 155, 156, 157, 158, 159,
        160, 165, 166, 168, 169, 170, 171, 173, 175, 177, 179, 185, 186, 194, 195, 196, 197, 208, 209, 210, 213, 231,
        247, 248, 255, 256, 260, 264, 265, 280, 282, 283, 285, 289, 290, 291, 293, 294, 300, 306, 314, 315, 365};
    std::map<std::uint16_t, ScreenFormat_t> map;
    // An id already present is left alone by emplace, so a repeated one would change nothing.
    for (std::uint16_t id : kIds) map.emplace(id, ScreenFormat_t());
    return map;
  }();
  return products;
}

}  // namespace gdx
