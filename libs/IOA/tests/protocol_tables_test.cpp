// The built-in protocol table and the supplement table: rows, lookup by
// product id and software version, completion of a unit's own array.
#include "IOA_ProtocolTables.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// "A010 D100" from an array, for readable comparisons.
std::string Text(const ioa::Protocols_t& protocols) {
  // The space goes before every entry but the first, told by the write position. The width lasts
  // for one output and is set after the tag, so that it pads the number and not the letter: {'A',
  // 10} gives "A010".
  std::ostringstream out;
  for (const ioa::ProtocolEntry_t& e : protocols) {
    if (out.tellp() > 0) out << ' ';
    out << e.tag;
    out.width(3);
    out.fill('0');
    out << e.number;
  }
  return out.str();
}

ioa::ProductData_t Unit(std::uint16_t id, std::int16_t version) { return ioa::ProductData_t(id, version, {}); }

// The leading space lets the tail be appended straight to a row's text. Its sizeof includes the
// closing zero, hence the minus one where the length is needed.
const char kTail[] = " P000 A000 A600 D600 A700 D700";

TEST(ProtocolTables, RowCountsAndTheCommonTail) {
  std::size_t builtIn = 0;
  for (const auto& [id, rows] : ioa::BuiltInProtocolTable()) {
    for (const auto& [version, row] : rows) {
      ++builtIn;
      const std::string text = Text(row);
      // A row shorter than the tail would make the start position wrap round to a huge value, and
      // substr would then throw, which fails the test as well.
      EXPECT_EQ(text.substr(text.size() - (sizeof kTail - 1)), kTail) << id << '/' << version;
    }
  }
  EXPECT_EQ(builtIn, 55u);
  std::size_t supplement = 0;
  for (const auto& [id, rows] : ioa::ProtocolSupplementTable()) supplement += rows.size();
  EXPECT_EQ(supplement, 19u);
}

TEST(ProtocolTables, BuiltInRowByProductAndVersion) {
  // A row's version is the lowest it applies to, and it holds until the next row starts. Product
  // 29 changes between 399 and 400, and 32767 still gets the row of 400. Product 7 has nothing for
  // -1, below its first row.
  const struct {
    std::uint16_t id;
    std::int16_t version;
    std::string row;  // empty: no row applies
  } cases[] = {
      {7, 0, "L001 A010 A100 D100 A200 D200 D100 A500 D500"},
      {7, -1, ""},
      {29, 399, "L001 A010 A100 D101 A200 D201 D101 A300 D300 A400 D101 A500 D500"},
      {29, 400, "L001 A010 A100 D102 A200 D201 D102 A300 D300 A400 D102 A500 D500"},
      {29, 32767, "L001 A010 A100 D102 A200 D201 D102 A300 D300 A400 D102 A500 D500"},
      {77, 300, "L001 A010 A100 D100 A200 D201 D100 A300 D300 A400 D400 A500 D501"},
      {77, 301, "L001 A010 A100 D103 A200 D201 D103 A300 D300 A400 D403 A500 D501"},
      {77, 355, "L001 A010 A100 D103 A200 D201 D103 A300 D300 A500 D501"},
      {77, 361, "L001 A010 A100 D103 A200 D201 D103 A300 D300 A400 D403 A500 D501"},
      {36, 299, "L001 A010 A100 D152 A200 D200 D152 A300 D300 A400 D152 A500 D500 A903"},
      {36, 300, "L001 A010 A100 D152 A200 D200 D152 A300 D300 A500 D500 A903"},
      {20, 100, "L002 A011 A100 D150 A200 D201 D150 A400 D450 A500 D550"},
      {112, 0, "L001 A010 A100 D152 A200 D201 D152 A300 D300 A500 D501 A903"},
      {8, 0, ""},
      {67, 300, ""},
  };
  for (const auto& c : cases) {
    // The Z009 entry is a marker: a row that applies must replace it, and a lookup without a row
    // must leave it untouched.
    ioa::Protocols_t protocols{{'Z', 9}};
    ioa::LookUpBuiltInProtocols(Unit(c.id, c.version), protocols);
    EXPECT_EQ(Text(protocols), c.row.empty() ? std::string("Z009") : c.row + kTail) << c.id << '/' << c.version;
  }
}

TEST(ProtocolTables, SupplementAddsMissingEntriesAndA001) {
  // Versions match differently here. Product 67 gains A900 at 202 and 203 but not at 205, so a row
  // does not carry on to later versions. Entries already sent are neither repeated nor moved, and
  // A001 comes last when it is added.
  const struct {
    std::uint16_t id;
    std::int16_t version;
    std::string sent;
    std::string result;
  } cases[] = {
      {67, 203, "A010 A100 D108", "A010 A100 D108 A900 A001"},
      {67, 202, "A010", "A010 A900 A001"},
      {67, 205, "A010", "A010 A001"},
      {67, 201, "A010", "A010 A001"},
      {67, 203, "A900 A010", "A900 A010 A001"},
      {22, 0, "A001 A010", "A001 A010 A903"},
      {129, 201, "A010", "A010 A900 A001"},
      {3889, 320, "A010 A100 D108", "A010 A100 D108 A001"},
      {3889, 320, "A001", "A001"},
  };
  for (const auto& c : cases) {
    ioa::Protocols_t protocols;
    // Reading a char skips the space, and the number is read as decimal despite its leading zeros,
    // so "A010" becomes {'A', 10}.
    std::istringstream in(c.sent);
    char tag = 0;
    std::uint16_t number = 0;
    while (in >> tag >> number) protocols.push_back({tag, number});
    ioa::SupplementProtocols(Unit(c.id, c.version), protocols);
    EXPECT_EQ(Text(protocols), c.result) << c.id << '/' << c.version << ' ' << c.sent;
  }
}

}  // namespace
