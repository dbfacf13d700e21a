// The symbol table and its two lookups.
#include "GPD_Symbol.h"

#include <iterator>
#include <utility>
#include <vector>

#include "GLO_Exception.h"
#include "GLO_NoCase.h"
#include "WIN_Locale.h"

namespace gpx {

namespace {

// Names of the numbers 0 to 248, in number order.
const wchar_t* const kNamedSymbols[] = {
    L"Anchor",
    L"Bell",
    L"Diamond, Green",
    L"Diamond, Red",
    L"Diver Down Flag 1",
    L"Diver Down Flag 2",
    L"Bank",
    L"Fishing Area",
    L"Gas Station",
    L"Horn",
    L"Residence",
    L"Restaurant",
    L"Light",
    L"Bar",
    L"Skull and Crossbones",
    L"Square, Green",
    L"Square, Red",
    L"Buoy, White",
    L"Waypoint",
    L"Shipwreck",
    L"Man Overboard",
    L"Navaid, Amber",
    L"Navaid, Black",
    L"Navaid, Blue",
    L"Navaid, Green",
    L"Navaid, Green/Red",
    L"Navaid, Green/White",
    L"Navaid, Orange",
    L"Navaid, Red",
    L"Navaid, Red/Green",
    L"Navaid, Red/White",
    L"Navaid, Violet",
    L"Navaid, White",
    L"Navaid, White/Green",
    L"Navaid, White/Red",
    L"Dot, White",
    L"Radio Beacon",
    L"Boat Ramp",
    L"Campground",
    L"Restroom",
    L"Shower",
    L"Drinking Water",
    L"Telephone",
    L"Medical Facility",
    L"Information",
    L"Parking Area",
    L"Park",
    L"Picnic Area",
    L"Scenic Area",
    L"Skiing Area",
    L"Swimming Area",
    L"Dam",
    L"Controlled Area",
    L"Danger Area",
    L"Restricted Area",
    L"Ball Park",
    L"Car",
    L"Hunting Area",
    L"Shopping Center",
    L"Lodging",
    L"Mine",
    L"Trail Head",
    L"Truck Stop",
    L"Exit",
    L"Flag",
    L"Circle with X",
    L"Mile Marker",
    L"Veldrin Point",
    L"Golf Course",
    L"City (Small)",
    L"City (Medium)",
    L"City (Large)",
    L"City (Capitol)",
    L"Amusement Park",
    L"Bowling",
    L"Car Rental",
    L"Car Repair",
    L"Fast Food",
    L"Fitness Center",
    L"Movie Theater",
    L"Museum",
    L"Pharmacy",
    L"Pizza",
    L"Post Office",
    L"RV Park",
    L"School",
    L"Stadium",
    L"Department Store",
    L"Zoo",
    L"Convenience Store",
    L"Live Theater",
    L"Scales",
    L"Toll Booth",
    L"Bridge",
    L"Building",
    L"Cemetery",
    L"Church",
    L"Civil",
    L"Crossing",
    L"Ghost Town",
    L"Levee",
    L"Military",
    L"Oil Field",
    L"Tunnel",
    L"Beach",
    L"Forest",
    L"Summit",
    L"Airport",
    L"Heliport",
    L"Private Field",
    L"Soft Field",
    L"Tall Tower",
    L"Short Tower",
    L"Glider Area",
    L"Ultralight Area",
    L"Parachute Area",
    L"Seaplane Base",
    L"Geocache",
    L"Geocache Found",
    L"Contact, Afro",
    L"Contact, Alien",
    L"Contact, Ball Cap",
    L"Contact, Big Ears",
    L"Contact, Biker",
    L"Contact, Bug",
    L"Contact, Cat",
    L"Contact, Dog",
    L"Contact, Dreadlocks",
    L"Contact, Female1",
    L"Contact, Female2",
    L"Contact, Female3",
    L"Contact, Goatee",
    L"Contact, Kung-Fu",
    L"Contact, Pig",
    L"Contact, Pirate",
    L"Contact, Ranger",
    L"Contact, Smiley",
    L"Contact, Spike",
    L"Contact, Sumo",
    L"Water Hydrant",
    L"Flag, Red",
    L"Flag, Blue",
    L"Flag, Green",
    L"Pin, Red",
    L"Pin, Blue",
    L"Pin, Green",
    L"Block, Red",
    L"Block, Blue",
    L"Block, Green",
    L"Bike Trail",
    L"Fishing Hot Spot Facility",
    L"Police Station",
    L"Ski Resort",
    L"Ice Skating",
    L"Wrecker",
    L"Anchor Prohibited",
    L"Beacon",
    L"Coast Guard",
    L"Reef",
    L"Weed Bed",
    L"Dropoff",
    L"Dock",
    L"Marina",
    L"Bait and Tackle",
    L"Stump",
    L"Circle, Red",
    L"Circle, Green",
    L"Circle, Blue",
    L"Diamond, Blue",
    L"Oval, Red",
    L"Oval, Green",
    L"Oval, Blue",
    L"Rectangle, Red",
    L"Rectangle, Green",
    L"Rectangle, Blue",
    L"Square, Blue",
    L"Letter A, Red",
    L"Letter A, Green",
    L"Letter A, Blue",
    L"Letter B, Red",
    L"Letter B, Green",
    L"Letter B, Blue",
    L"Letter C, Red",
    L"Letter C, Green",
    L"Letter C, Blue",
    L"Letter D, Red",
    L"Letter D, Green",
    L"Letter D, Blue",
    L"Number 0, Red",
    L"Number 0, Green",
    L"Number 0, Blue",
    L"Number 1, Red",
    L"Number 1, Green",
    L"Number 1, Blue",
    L"Number 2, Red",
    L"Number 2, Green",
    L"Number 2, Blue",
    L"Number 3, Red",
    L"Number 3, Green",
    L"Number 3, Blue",
    L"Number 4, Red",
    L"Number 4, Green",
    L"Number 4, Blue",
    L"Number 5, Red",
    L"Number 5, Green",
    L"Number 5, Blue",
    L"Number 6, Red",
    L"Number 6, Green",
    L"Number 6, Blue",
    L"Number 7, Red",
    L"Number 7, Green",
    L"Number 7, Blue",
    L"Number 8, Red",
    L"Number 8, Green",
    L"Number 8, Blue",
    L"Number 9, Red",
    L"Number 9, Green",
    L"Number 9, Blue",
    L"Triangle, Blue",
    L"Triangle, Green",
    L"Triangle, Red",
    L"Contact, Blonde",
    L"Contact, Clown",
    L"Contact, Glasses",
    L"Contact, Panda",
    L"Multi-Cache",
    L"Letterbox Cache",
    L"Puzzle Cache",
    L"Library",
    L"Ground Transportation",
    L"City Hall",
    L"Winery",
    L"ATV",
    L"Big Game",
    L"Blind",
    L"Blood Trail",
    L"Cover",
    L"Covey",
    L"Food Source",
    L"Furbearer",
    L"Lodge",
    L"Small Game",
    L"Animal Tracks",
    L"Treed Quarry",
    L"Tree Stand",
    L"Truck",
    L"Upland Game",
    L"Waterfowl",
    L"Water Source",
};
// A symbol's number is its position in the array, so inserting or removing a name shifts the
// number of every name after it. This check stops the build when the count changes, but two
// swapped names or a renamed one pass unnoticed. With 249 entries the last number is 248.
static_assert(std::size(kNamedSymbols) == 249);

// The custom symbols take the numbers 500 to 563. Nothing fills 249 to 499, so the numbers in the
// table are not contiguous and a number has to be looked up, not compared with a single upper
// bound.
constexpr int kFirstCustom = 500;
constexpr int kCustomCount = 64;
// The position of "Waypoint" in the array above, so this constant must move with that entry if the
// order ever changes.
constexpr int kUnknownSymbol = 18;

// Joins both ranges into one list of number and name, 249 + 64 = 313 rows in ascending order of
// number. The named symbols take their index as number, while the custom ones have their names
// made up here.
std::vector<std::pair<int, std::wstring>> BuildRows() {
  std::vector<std::pair<int, std::wstring>> rows;
  rows.reserve(std::size(kNamedSymbols) + kCustomCount);
  for (std::size_t i = 0; i < std::size(kNamedSymbols); ++i) rows.emplace_back(static_cast<int>(i), kNamedSymbols[i]);
  // The name counts from 0, apart from the symbol number: i = 0 gives 500 with "Custom 0", and i =
  // 63 gives 563 with "Custom 63".
  for (int i = 0; i < kCustomCount; ++i) rows.emplace_back(kFirstCustom + i, L"Custom " + std::to_wstring(i));
  return rows;
}

}  // namespace

// Both lookups below work from this one table, so a name added to the array reaches them together.
// The reference stays valid after the call, because the table is a static local.
const SymbolTable_t& GetSymbolTable() {
  // Built once; only read afterwards, so any thread may use it.
  static const SymbolTable_t table = [] {
    const std::vector<std::pair<int, std::wstring>> rows = BuildRows();
    return SymbolTable_t(rows.begin(), rows.end());
  }();
  return table;
}

// Tries the exact spelling first and ignores case only when that fails. "Bank" is found in the map
// as 6, "bank" misses there and gets 6 from the walk, and a name that matches no row gives 18. It
// reports no failure: a caller cannot tell an unknown name from a real "Waypoint".
int SymbolFromName(const std::wstring& name) {
  // Names are unique also without case, so an exact match is the row the
  // walk below would find first; it spares large files most comparisons.
  static const std::map<std::wstring, int> exact = [] {
    std::map<std::wstring, int> byName;
    // The table turned round, from name to number. emplace keeps the number already stored if a
    // name comes again, so a duplicate would be dropped silently here.
    for (const auto& [number, symbolName] : GetSymbolTable()) byName.emplace(symbolName, number);
    return byName;
  }();
  if (const auto hit = exact.find(name); hit != exact.end()) return hit->second;
  // Reached only after an exact miss, so names spelled as in the table never pay for the locale
  // query or the comparer.
  const glo::NoCaseEqual_t equal(win::GetUserDefaultLocale());
  // Goes through the table row by row, up to 313 comparisons. A miss is not remembered, so an
  // unknown name costs the full walk each time it comes.
  for (const auto& [number, symbolName] : GetSymbolTable()) {
    if (equal(name, symbolName)) return number;
  }
  return kUnknownSymbol;
}

// The strict counterpart of SymbolFromName: a number without a row throws instead of falling back
// to a default. So 8 gives "Gas Station" and 563 gives "Custom 63", while -1, 300 and 564 throw.
// Callers holding a number from elsewhere must be ready for the exception.
std::wstring SymbolToName(int number) {
  const SymbolTable_t& table = GetSymbolTable();
  const auto found = table.find(number);
  // This has to come before the return, since the end iterator refers to no row whose name could
  // be read.
  if (found == table.end()) throw glo::OutOfRange_t(GLO_HERE, std::wstring());
  return found->second;
}

}  // namespace gpx
