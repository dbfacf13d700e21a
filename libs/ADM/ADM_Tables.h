// The two lookups between list values and database values: waypoint class
// byte to waypoint type, and display option to display mode.
#pragma once

#include "GDB_Key.h"
#include "GDB_Types.h"
#include "GLO_TwoWayLookupTable.h"

#include <cstdint>

namespace adm {

struct WaypointClass_t {
  using Table_t = glo::TwoWayLookupTable_t<std::uint8_t, gdb::WaypointType_t::Type_t>;
  static const Table_t& Table();
  // glo::OutOfRange_t for a byte not in the table.
  static gdb::WaypointType_t::Type_t ToType(std::uint8_t classByte);
  // Every type 0-12 is in the table; another fails an assertion.
  static std::uint8_t FromType(gdb::WaypointType_t::Type_t type);
  static bool IsKnown(std::uint8_t classByte);
};

struct DisplayOption_t {
  // Bit 0 symbol, bit 1 name, bit 2 comment.
  enum Dspl_t : std::uint8_t { SymbolOnly = 1, SymbolAndName = 3, SymbolAndComment = 5 };
  using Table_t = glo::TwoWayLookupTable_t<Dspl_t, gdb::DisplayMode_t>;
  static const Table_t& Table();
  // A mode not in the table gives SymbolAndName.
  static Dspl_t FromMode(gdb::DisplayMode_t mode);
  static gdb::DisplayMode_t ToMode(Dspl_t option);
  // The option a stored byte stands for: bits 0 and 1 give 3, else bits 0
  // and 2 give 5, else 1.
  static Dspl_t FromByte(std::uint8_t byte);
};

}  // namespace adm
