// Waypoint class bytes and display options against the database's values.
#include "ADM_Tables.h"

#include <string>

namespace adm {

namespace {

using Type_t = gdb::WaypointType_t::Type_t;

// One-to-one in both directions, so a class survives the trip to a type and back: 0 stays 0,
// classes 1 to 5 are types 8 to 12, and 6 to 12 are types 1 to 7.
const WaypointClass_t::Table_t::Pair_t kClassPairs[] = {
    {0, Type_t{0}},  {1, Type_t{8}},  {2, Type_t{9}},  {3, Type_t{10}}, {4, Type_t{11}},
    {5, Type_t{12}}, {6, Type_t{1}},  {7, Type_t{2}},  {8, Type_t{3}},  {9, Type_t{4}},
    {10, Type_t{5}}, {11, Type_t{6}}, {12, Type_t{7}},
};

const DisplayOption_t::Table_t::Pair_t kDisplayPairs[] = {
    {DisplayOption_t::SymbolOnly, gdb::DisplayMode_t::SymbolOnly},
    {DisplayOption_t::SymbolAndName, gdb::DisplayMode_t::SymbolAndName},
    {DisplayOption_t::SymbolAndComment, gdb::DisplayMode_t::SymbolAndDescription},
};

// Built at start-up, so that a broken pair list shows at once.
const WaypointClass_t::Table_t kClassTable(std::begin(kClassPairs), std::end(kClassPairs));
const DisplayOption_t::Table_t kDisplayTable(std::begin(kDisplayPairs), std::end(kDisplayPairs));

}  // namespace

const WaypointClass_t::Table_t& WaypointClass_t::Table() { return kClassTable; }

// Throws for a byte above 12; bytes that came through Waypoint_t::Read are already known ones.
gdb::WaypointType_t::Type_t WaypointClass_t::ToType(std::uint8_t classByte) {
  const auto it = kClassTable.FindFirst(classByte);
  if (it == kClassTable.end()) throw glo::OutOfRange_t(GLO_HERE, std::to_wstring(classByte));
  return it->second;
}

// A type without a pair is a caller's error here, hence an assert where ToType throws.
std::uint8_t WaypointClass_t::FromType(gdb::WaypointType_t::Type_t type) {
  const auto it = kClassTable.FindSecond(type);
  GLO_ASSERT(it != kClassTable.end());
  return it->first;
}

bool WaypointClass_t::IsKnown(std::uint8_t classByte) { return kClassTable.FindFirst(classByte) != kClassTable.end(); }

const DisplayOption_t::Table_t& DisplayOption_t::Table() { return kDisplayTable; }

// A mode without a pair falls back to symbol and name.
DisplayOption_t::Dspl_t DisplayOption_t::FromMode(gdb::DisplayMode_t mode) {
  const auto it = kDisplayTable.FindSecond(mode);
  return it == kDisplayTable.end() ? SymbolAndName : it->first;
}

gdb::DisplayMode_t DisplayOption_t::ToMode(Dspl_t option) {
  const auto it = kDisplayTable.FindFirst(option);
  GLO_ASSERT(it != kDisplayTable.end());
  return it->second;
}

// Accepts any byte by looking at its low three bits. Bit 0 must be set together with bit 1 for the
// name or bit 2 for the comment; the name is tested first, so 7 gives the name, while 4 gives the
// symbol only.
DisplayOption_t::Dspl_t DisplayOption_t::FromByte(std::uint8_t byte) {
  if ((byte & 3) == 3) return SymbolAndName;
  if ((byte & 5) == 5) return SymbolAndComment;
  return SymbolOnly;
}

}  // namespace adm
