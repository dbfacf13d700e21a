// The units of one search; they belong to the list until taken out of it.
#pragma once

#include "GDX_Device.h"

#include <vector>

namespace kw {

struct FoundUnits_t {
  FoundUnits_t() = default;
  FoundUnits_t(const FoundUnits_t&) = delete;
  FoundUnits_t& operator=(const FoundUnits_t&) = delete;
  ~FoundUnits_t() {
    for (gdx::Device_t* unit : units) delete unit;
  }
  std::vector<gdx::Device_t*> units;
};

}  // namespace kw
