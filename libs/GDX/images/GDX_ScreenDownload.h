// The products that can send a copy of their screen, keyed by product id.
// A link-protocol unit offers screenshots when its product id is listed.
#pragma once

#include "BIO_ScreenShot.h"

#include <cstdint>
#include <map>

namespace gdx {

using ScreenFormat_t = bio::ScreenFormat_t;

// Built on first use; read-only afterwards.
const std::map<std::uint16_t, ScreenFormat_t>& GetScreenDownloadProducts();

}  // namespace gdx
