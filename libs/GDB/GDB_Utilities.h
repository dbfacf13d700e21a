// Waypoint key fitting across several databases, and the rounding of the
// device waypoint encoders.
#pragma once

#include "GDB_Key.h"

#include <cstdint>
#include <vector>

namespace gdb {

class Database_t;

// Makes the key acceptable to every database of the list: an empty name
// gets the first database's next generated name; blanks are removed, the
// name is cut to the shortest maximum length and, while any database holds
// it, numbered 1, 2, ... The list must be non-empty and hold no null entry.
void MakeWaypointKeyValid(WaypointId_t& key, const std::vector<Database_t*>& databases);

// To the nearest integer, halves away from zero.
void Round(double value, std::int32_t& result);

}  // namespace gdb
