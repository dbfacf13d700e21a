// The database's small entries: the active route (Rt0) and the volume that
// names a map set.
#pragma once

#include "GDB_Key.h"

#include <string>

namespace gdb {

// The route that devices receive as route number 0, and a flag kept beside it.
struct Rt0Entry_t {
  RouteId_t route;
  bool flag = false;
};

// The name of a map set; while followsMaps is set the name is derived from
// the map entries.
struct Volume_t {
  std::wstring name;
  bool followsMaps = true;

  bool operator==(const Volume_t& other) const { return name == other.name && followsMaps == other.followsMaps; }
};

}  // namespace gdb
