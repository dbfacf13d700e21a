// The units of one search; they belong to the list until taken out of it.
#pragma once

#include "GDX_Device.h"
#include "GLO_Exception.h"

#include <memory>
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

// Takes the first unit that reports the id and can take POI files out of
// the list. A unit that does not answer is passed over.
inline std::unique_ptr<gdx::Device_t> TakeUnitWithId(FoundUnits_t& found, unsigned long unitId) {
  for (auto it = found.units.begin(); it != found.units.end(); ++it) {
    try {
      gdx::Device_t* unit = *it;
      if (unit->HasCapability(gdx::CapUnitId) && unit->HasCapability(gdx::CapCustomPoi) &&
          unit->GetUnitId() == unitId) {
        found.units.erase(it);
        return std::unique_ptr<gdx::Device_t>(unit);
      }
    } catch (const glo::CommunicationsError_t&) {
    }
  }
  return nullptr;
}

}  // namespace kw
