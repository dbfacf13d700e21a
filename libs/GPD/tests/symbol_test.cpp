// The symbol table: its shape, chosen rows by literal name, lookups without
// case, unknown names, and the exact round trip of every row.
#include <gtest/gtest.h>

#include <string>

#include "GLO_Exception.h"
#include "GLO_NoCase.h"
#include "GPD_Symbol.h"
#include "WIN_Locale.h"

namespace {

// 0 to 248 are 249 numbers and 500 to 563 are 64, together 313. With no number repeated, the size
// and the range check therefore leave no room for a gap in either range.
TEST(Symbol, TableHasTheTwoNumberRanges) {
  const gpx::SymbolTable_t& table = gpx::GetSymbolTable();
  EXPECT_EQ(table.size(), 313u);
  for (const auto& [number, name] : table) {
    EXPECT_TRUE((number >= 0 && number <= 248) || (number >= 500 && number <= 563)) << number;
    EXPECT_FALSE(name.empty()) << number;
  }
  // The same object on every call.
  EXPECT_EQ(&gpx::GetSymbolTable(), &table);
}

// Lookup by name ignores case, so of two names that differ in case alone one could never be found.
// The inner loop starts behind the outer row, which compares each pair once.
TEST(Symbol, NamesAreUniqueWithoutCase) {
  const glo::NoCaseEqual_t equal(win::GetUserDefaultLocale());
  const gpx::SymbolTable_t& table = gpx::GetSymbolTable();
  for (auto a = table.begin(); a != table.end(); ++a) {
    for (auto b = std::next(a); b != table.end(); ++b) EXPECT_FALSE(equal(a->second, b->second)) << a->second;
  }
}

// Checks both directions against literal names, with both ends of each range among the rows.
// Custom names count from 500, so "Custom 13" is 500 + 13 = 513.
TEST(Symbol, ChosenRowsByNumber) {
  const struct {
    int number;
    const wchar_t* name;
  } rows[] = {{0, L"Anchor"},
              {9, L"Horn"},
              {18, L"Waypoint"},
              {25, L"Navaid, Green/Red"},
              {67, L"Veldrin Point"},
              {72, L"City (Capitol)"},
              {117, L"Geocache"},
              {132, L"Contact, Kung-Fu"},
              {150, L"Fishing Hot Spot Facility"},
              {221, L"Contact, Blonde"},
              {225, L"Multi-Cache"},
              {248, L"Water Source"},
              {500, L"Custom 0"},
              {513, L"Custom 13"},
              {563, L"Custom 63"}};
  for (const auto& row : rows) {
    EXPECT_EQ(gpx::SymbolToName(row.number), row.name) << row.number;
    EXPECT_EQ(gpx::SymbolFromName(row.name), row.number) << row.number;
  }
}

// The fallback number 18 is also that of "Waypoint", so a caller cannot tell an unknown name from
// that one by the result. Names are matched as text: "custom 13" is found, while "Custom 013" is
// not read as the same number.
TEST(Symbol, NameToNumberIgnoresCaseOnly) {
  const struct {
    const wchar_t* text;
    int number;
  } cases[] = {
      {L"Waypoint", 18},
      {L"WAYPOINT", 18},
      {L"waypoint", 18},
      {L"anchor", 0},
      {L"custom 13", 513},
      {L"FLAG, BLUE", 141},
      {L"veldrin point", 67},
      // Unknown texts, blanks included, give the plain waypoint.
      {L"", 18},
      {L" Anchor", 18},
      {L"Anchor ", 18},
      {L"Custom 64", 18},
      {L"Custom 013", 18},
      {L"Anchors", 18},
      {L"Flag,Blue", 18},
  };
  for (const auto& c : cases) EXPECT_EQ(gpx::SymbolFromName(c.text), c.number) << std::wstring(c.text).size();
}

// Unlike an unknown name, an unknown number has no fallback. 249, 499 and 564 lie right next to
// the two ranges, 300 in the gap between them.
TEST(Symbol, NumbersOutsideTheTableThrow) {
  for (const int number : {249, 300, 499, 564, -1, 100000}) {
    EXPECT_THROW(gpx::SymbolToName(number), glo::OutOfRange_t) << number;
  }
  // Looks at the message alone. If nothing were thrown this block would pass, but the loop above
  // has already tested that 249 throws.
  try {
    gpx::SymbolToName(249);
  } catch (const glo::OutOfRange_t& e) {
    EXPECT_EQ(e.GetMessage(), L"");
  }
}

// For row 18 the name lookup would succeed through the fallback as well; every other row needs a
// real match.
TEST(Symbol, EveryRowRoundTrips) {
  for (const auto& [number, name] : gpx::GetSymbolTable()) {
    EXPECT_EQ(gpx::SymbolFromName(name), number) << number;
    EXPECT_EQ(gpx::SymbolToName(number), name) << number;
  }
}

}  // namespace
