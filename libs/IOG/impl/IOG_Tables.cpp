/*
 * Holds the mappings between device codes and database values, and the lookups that use them. Each
 * row pairs a device code (first) with a database value (second), so FindFirst searches by device
 * and FindSecond by database. Tables are function-local statics, built on the first call and
 * shared afterwards. The lookups differ in how they treat a missing row: ToDatabase and
 * ToDeviceStrict assert, ToDevice returns a fallback, and the symbol readers substitute Waypoint.
 */
#include "IOG_Tables.h"

#include "GLO_Exception.h"

#include <utility>
#include <vector>

namespace iog {

namespace {

using Pair_t = EnumTable_t::Pair_t;

EnumTable_t Build(std::initializer_list<Pair_t> pairs) { return EnumTable_t(pairs.begin(), pairs.end()); }

// Device n -> database n + 1 for n = 0 .. last.
std::vector<Pair_t> Shifted(std::uint32_t last) {
  std::vector<Pair_t> pairs;
  // The upper bound is inclusive: Shifted(15) yields 16 rows, from 0 -> 1 to 15 -> 16, leaving
  // database value 0 for the caller to map.
  for (std::uint32_t n = 0; n <= last; ++n) pairs.emplace_back(n, n + 1);
  return pairs;
}

EnumTable_t BuildFrom(const std::vector<Pair_t>& pairs) { return EnumTable_t(pairs.data(), pairs.data() + pairs.size()); }

// Runs of the symbol table: device start, database start, length, database step.
struct SymbolRun_t {
  std::uint32_t device, database, count, step;
};

// Device codes between runs have no row, for example 20. The three runs with step 3 interleave:
// 8331 gives 189, 8341 gives 190, 8322 gives 191, then 8332 gives 192, and together they fill 189
// to 216 without a gap.
constexpr SymbolRun_t kSymbolRuns[] = {
    {0, 0, 20, 1},        {21, 20, 17, 1},      {150, 37, 18, 1},     {169, 55, 11, 1},     {181, 150, 1, 1},
    {184, 155, 10, 1},    {7680, 500, 64, 1},   {8195, 66, 6, 1},     {8203, 72, 19, 1},    {8226, 91, 2, 1},
    {8233, 93, 14, 1},    {8249, 151, 1, 1},    {8251, 152, 3, 1},    {8255, 117, 2, 1},    {8257, 136, 1, 1},
    {8258, 121, 2, 1},    {8260, 137, 1, 1},    {8261, 131, 1, 1},    {8262, 119, 1, 1},    {8263, 127, 4, 1},
    {8267, 135, 1, 1},    {8268, 132, 1, 1},    {8269, 138, 1, 1},    {8270, 134, 1, 1},    {8271, 123, 1, 1},
    {8272, 120, 1, 1},    {8273, 124, 3, 1},    {8276, 133, 1, 1},    {8277, 221, 4, 1},    {8282, 139, 1, 1},
    {8284, 141, 2, 1},    {8286, 140, 1, 1},    {8287, 144, 2, 1},    {8289, 143, 1, 1},    {8290, 147, 2, 1},
    {8292, 146, 1, 1},    {8293, 149, 1, 1},    {8294, 165, 3, 1},    {8299, 168, 7, 1},    {8308, 175, 2, 1},
    {8310, 179, 1, 1},    {8311, 182, 1, 1},    {8312, 185, 1, 1},    {8313, 177, 1, 1},    {8314, 183, 1, 1},
    {8315, 180, 1, 1},    {8316, 186, 1, 1},    {8317, 178, 1, 1},    {8318, 181, 1, 1},    {8319, 184, 1, 1},
    {8320, 187, 2, 1},    {8322, 191, 9, 3},    {8331, 189, 10, 3},   {8341, 190, 9, 3},    {8350, 217, 4, 1},
    {8354, 228, 4, 1},    {8364, 232, 17, 1},   {8382, 225, 3, 1},    {16384, 107, 1, 1},   {16388, 108, 8, 1},
    {16402, 116, 1, 1},
};

}  // namespace

const EnumTable_t& Color108_t::Table() {
  static const EnumTable_t table = [] {
    std::vector<Pair_t> pairs = Shifted(15);
    // Database colour 0 is outside the shifted rows, so it gets device code 255.
    pairs.emplace_back(255, 0);
    return BuildFrom(pairs);
  }();
  return table;
}

const EnumTable_t& Color110_t::Table() {
  static const EnumTable_t table = [] {
    std::vector<Pair_t> pairs = Shifted(16);
    pairs.emplace_back(255, 0);
    return BuildFrom(pairs);
  }();
  return table;
}

const EnumTable_t& Color107_t::Table() {
  // Only four database colours have a row; for others ToDeviceStrict asserts and ToDevice yields
  // its fallback.
  static const EnumTable_t table = Build({{0, 0}, {1, 10}, {2, 11}, {3, 13}});
  return table;
}

Color108_t::Color108_t(std::uint32_t value) : value(static_cast<Color_t>(value)) {
  // Inside the body the name means the parameter, so the full 32-bit number is checked, not the
  // converted member. 16 to 254 are refused, 255 is accepted.
  if (!HasDeviceRow(Table(), value)) throw glo::OutOfRange_t(GLO_HERE, std::wstring());
}

Color110_t::Color110_t(std::uint32_t value) : value(static_cast<Color_t>(value)) {
  if (!HasDeviceRow(Table(), value)) throw glo::OutOfRange_t(GLO_HERE, std::wstring());
}

Color107_t::Color107_t(std::uint32_t value) : value(static_cast<Color_t>(value)) {
  // A bad code trips an assertion here, where the other two colour types throw OutOfRange_t.
  GLO_ASSERT(HasDeviceRow(Table(), value));
}

const EnumTable_t& Dspl103_t::Table() {
  // Codes 0 and 1 trade places between device and database, so a plain cast would swap the two
  // modes.
  static const EnumTable_t table = Build({{0, 1}, {1, 0}, {2, 2}});
  return table;
}

const EnumTable_t& Smbl103_t::Table() {
  static const EnumTable_t table = Build({{0, 18}, {1, 10}, {2, 8}, {3, 56}, {4, 7}, {5, 37}, {6, 0}, {7, 19},
                                          {8, 63}, {9, 14}, {10, 64}, {11, 38}, {12, 65}, {13, 57}, {14, 43}, {15, 67}});
  return table;
}

const EnumTable_t& Dspl104_t::Table() {
  // Device codes are odd here; 0, 2 and 4 have no row, so check with HasDeviceRow before calling
  // ToDatabase.
  static const EnumTable_t table = Build({{1, 0}, {3, 1}, {5, 2}});
  return table;
}

const EnumTable_t& Type150_t::Table() {
  // Device 4 is database 0 and the codes below it shift up by one. The sibling type tables look
  // alike but are not interchangeable: device 2 is 3 here and 0 in Type151_t.
  static const EnumTable_t table = Build({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}, {5, 5}, {6, 6}});
  return table;
}

const EnumTable_t& Type151_t::Table() {
  static const EnumTable_t table = Build({{0, 1}, {1, 4}, {2, 0}});
  return table;
}

const EnumTable_t& Type152_t::Table() {
  static const EnumTable_t table = Build({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}});
  return table;
}

const EnumTable_t& Type154_t::Table() {
  static const EnumTable_t table = Build({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}, {5, 5}, {6, 6}, {7, 7}});
  return table;
}

const EnumTable_t& Direction210_t::Table() {
  static const EnumTable_t table = Build({{0, 0}, {1, 1}, {2, 2}});
  return table;
}

const EnumTable_t& Type210_t::Table() {
  static const EnumTable_t table = Build({{0, 0}, {1, 1}, {2, 2}, {3, 3}});
  return table;
}

const EnumTable_t& Type108_t::Table() {
  static const EnumTable_t table = Build({{0, 0}, {64, 1}, {65, 2}, {66, 3}, {67, 4}, {68, 5}, {69, 6}, {70, 7},
                                          {128, 8}, {129, 9}, {130, 10}, {131, 11}, {132, 12}});
  return table;
}

const EnumTable_t& DsplColor109_t::ColorTable() {
  static const EnumTable_t table = [] {
    std::vector<Pair_t> pairs = Shifted(15);
    // The same rows as Color108_t, except that database colour 0 is device 31 instead of 255.
    pairs.emplace_back(31, 0);
    return BuildFrom(pairs);
  }();
  return table;
}

const EnumTable_t& DsplColor109_t::DisplayTable() {
  static const EnumTable_t table = Build({{0, 1}, {1, 0}, {2, 2}});
  return table;
}

const EnumTable_t& DsplColor110_t::ColorTable() {
  // No row leads to database colour 0, so ToDeviceStrict asserts on it with this table.
  static const EnumTable_t table = BuildFrom(Shifted(16));
  return table;
}

const EnumTable_t& DsplColor110_t::DisplayTable() {
  static const EnumTable_t table = Build({{0, 1}, {1, 0}, {2, 2}});
  return table;
}

const EnumTable_t& Type110_t::Table() {
  // Extends the Type108_t rows with device 1, which maps to 13, past the values already in use
  // there.
  static const EnumTable_t table = Build({{0, 0}, {1, 13}, {64, 1}, {65, 2}, {66, 3}, {67, 4}, {68, 5}, {69, 6},
                                          {70, 7}, {128, 8}, {129, 9}, {130, 10}, {131, 11}, {132, 12}});
  return table;
}

const EnumTable_t& Smbl102_t::Table() {
  static const EnumTable_t table = [] {
    std::vector<Pair_t> pairs;
    for (const SymbolRun_t& run : kSymbolRuns) {
      // Expands each run into single rows; in {21, 20, 17, 1}, i = 4 gives device 25 and database
      // 24.
      for (std::uint32_t i = 0; i < run.count; ++i) pairs.emplace_back(run.device + i, run.database + i * run.step);
    }
    return BuildFrom(pairs);
  }();
  return table;
}

void Smbl102_t::Read(bin::istream& in) {
  std::uint16_t value = 0;
  in >> value;
  // A failed read keeps the previous symbol. A code that was read but has no row, such as 20,
  // becomes Waypoint and is not an error.
  if (in.fail()) return;
  m_value = HasDeviceRow(Table(), value) ? value : static_cast<std::uint16_t>(Waypoint);
}

void Smbl102_t::Write(bin::ostream& out) const { out << m_value; }

void Smbl102_t::FillFrom(gdb::Symbol_t symbol) {
  // A symbol without a row asserts here, unlike the tolerant lookup in ToSymbol.
  m_value = static_cast<std::uint16_t>(ToDeviceStrict(Table(), static_cast<std::uint32_t>(symbol)));
}

gdb::Symbol_t Smbl102_t::ToSymbol() const {
  const auto it = Table().FindFirst(m_value);
  return it == Table().end() ? gdb::kDefaultSymbol : static_cast<gdb::Symbol_t>(it->second);
}

void Smbl101_t::Read(bin::istream& in) {
  std::uint8_t value = 0;
  in >> value;
  if (in.fail()) return;
  m_value = HasDeviceRow(Table(), value) ? value : static_cast<std::uint16_t>(Waypoint);
}

void Smbl101_t::Write(bin::ostream& out) const {
  // Codes above 255 do not fit the single byte. Plain truncation would turn 7680 into 0, the valid
  // code of a different symbol, so Waypoint is sent instead.
  out << static_cast<std::uint8_t>(m_value > 255 ? static_cast<std::uint16_t>(Waypoint) : m_value);
}

std::uint32_t ToDatabase(const EnumTable_t& table, std::uint32_t device) {
  const auto it = table.FindFirst(device);
  // Callers with unchecked device codes should ask HasDeviceRow first, as D210RteLink_t::StoreTo
  // does for class 255.
  GLO_ASSERT(it != table.end());
  return it->second;
}

std::uint32_t ToDevice(const EnumTable_t& table, std::uint32_t database, std::uint32_t fallback) {
  const auto it = table.FindSecond(database);
  // The fallback is returned as given, without checking that it has a row in the table.
  return it == table.end() ? fallback : it->first;
}

std::uint32_t ToDeviceStrict(const EnumTable_t& table, std::uint32_t database) {
  const auto it = table.FindSecond(database);
  GLO_ASSERT(it != table.end());
  return it->first;
}

bool HasDeviceRow(const EnumTable_t& table, std::uint32_t device) { return table.FindFirst(device) != table.end(); }

}  // namespace iog
