// The fixed table between the symbol names of GPX "sym" elements and the
// database's symbol numbers, shared by every GPX reader and writer.
#pragma once

#include <map>
#include <string>

namespace gpx {

using SymbolTable_t = std::map<int, std::wstring>;

// 313 rows: 0-248 and 500-563 ("Custom 0" to "Custom 63").
const SymbolTable_t& GetSymbolTable();
// The first row whose name equals the text without regard to case; 18
// ("Waypoint") when none does. The text is taken as given, blanks and all.
int SymbolFromName(const std::wstring& name);
// glo::OutOfRange_t for a number that is not in the table.
std::wstring SymbolToName(int number);

}  // namespace gpx
