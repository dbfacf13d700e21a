// The two protocol tables as rows of text, read once.
#include "IOA_ProtocolTables.h"

#include <sstream>

namespace ioa {

namespace {

// Build adds these entries to the end of each built-in row, so the rows below leave them out; the
// supplement rows get no tail.
const char* const kCommonTail = "P000 A000 A600 D600 A700 D700";

// Product id, start version, then the entries.
const char* const kBuiltInRows[] = {
    "7 0 L001 A010 A100 D100 A200 D200 D100 A500 D500",
    "13 0 L001 A010 A100 D100 A200 D200 D100 A300 D300 A400 D400 A500 D500",
    "14 0 L001 A010 A100 D100 A200 D200 D100 A400 D400 A500 D500",
    "15 0 L001 A010 A100 D151 A200 D200 D151 A400 D151 A500 D500",
    "18 0 L001 A010 A100 D100 A200 D200 D100 A300 D300 A400 D400 A500 D500",
    "20 0 L002 A011 A100 D150 A200 D201 D150 A400 D450 A500 D550",
    "22 0 L001 A010 A100 D152 A200 D200 D152 A300 D300 A400 D152 A500 D500 A903",
    "23 0 L001 A010 A100 D100 A200 D200 D100 A300 D300 A400 D400 A500 D500",
    "24 0 L001 A010 A100 D100 A200 D200 D100 A300 D300 A400 D400 A500 D500",
    "25 0 L001 A010 A100 D100 A200 D200 D100 A300 D300 A400 D400 A500 D500",
    "29 0 L001 A010 A100 D101 A200 D201 D101 A300 D300 A400 D101 A500 D500",
    "29 400 L001 A010 A100 D102 A200 D201 D102 A300 D300 A400 D102 A500 D500",
    "31 0 L001 A010 A100 D100 A200 D201 D100 A300 D300 A500 D500",
    "33 0 L002 A011 A100 D150 A200 D201 D150 A400 D450 A500 D550",
    "34 0 L002 A011 A100 D150 A200 D201 D150 A400 D450 A500 D550",
    "35 0 L001 A010 A100 D100 A200 D200 D100 A300 D300 A400 D400 A500 D500",
    "36 0 L001 A010 A100 D152 A200 D200 D152 A300 D300 A400 D152 A500 D500 A903",
    "36 300 L001 A010 A100 D152 A200 D200 D152 A300 D300 A500 D500 A903",
    "39 0 L001 A010 A100 D151 A200 D201 D151 A300 D300 A500 D500 A903",
    "41 0 L001 A010 A100 D100 A200 D201 D100 A300 D300 A500 D500",
    "42 0 L001 A010 A100 D100 A200 D200 D100 A300 D300 A400 D400 A500 D500",
    "44 0 L001 A010 A100 D101 A200 D201 D101 A300 D300 A400 D101 A500 D500",
    "45 0 L001 A010 A100 D152 A200 D201 D152 A300 D300 A500 D500 A903",
    "47 0 L001 A010 A100 D100 A200 D201 D100 A300 D300 A500 D500",
    "48 0 L001 A010 A100 D154 A200 D201 D154 A300 D300 A500 D501 A903",
    "49 0 L001 A010 A100 D102 A200 D201 D102 A300 D300 A400 D102 A500 D501",
    "50 0 L001 A010 A100 D152 A200 D201 D152 A300 D300 A500 D501",
    "52 0 L002 A011 A100 D150 A200 D201 D150 A400 D450 A500 D550",
    "53 0 L001 A010 A100 D152 A200 D201 D152 A300 D300 A500 D501 A903",
    "55 0 L001 A010 A100 D100 A200 D201 D100 A300 D300 A500 D500",
    "56 0 L001 A010 A100 D100 A200 D201 D100 A300 D300 A500 D500",
    "59 0 L001 A010 A100 D100 A200 D201 D100 A300 D300 A500 D500",
    "61 0 L001 A010 A100 D100 A200 D201 D100 A300 D300 A500 D500",
    "62 0 L001 A010 A100 D100 A200 D201 D100 A300 D300 A500 D500",
    "64 0 L002 A011 A100 D150 A200 D201 D150 A400 D450 A500 D551",
    "71 0 L001 A010 A100 D155 A200 D201 D155 A300 D300 A500 D501 A903",
    "72 0 L001 A010 A100 D104 A200 D201 D104 A300 D300 A500 D501",
    "73 0 L001 A010 A100 D103 A200 D201 D103 A300 D300 A500 D501",
    "74 0 L001 A010 A100 D100 A200 D201 D100 A300 D300 A500 D500",
    "76 0 L001 A010 A100 D102 A200 D201 D102 A300 D300 A400 D102 A500 D501",
    "77 0 L001 A010 A100 D100 A200 D201 D100 A300 D300 A400 D400 A500 D501",
    "77 301 L001 A010 A100 D103 A200 D201 D103 A300 D300 A400 D403 A500 D501",
    "77 350 L001 A010 A100 D103 A200 D201 D103 A300 D300 A500 D501",
    "77 361 L001 A010 A100 D103 A200 D201 D103 A300 D300 A400 D403 A500 D501",
    "87 0 L001 A010 A100 D103 A200 D201 D103 A300 D300 A400 D403 A500 D501",
    "88 0 L001 A010 A100 D102 A200 D201 D102 A300 D300 A400 D102 A500 D501",
    "95 0 L001 A010 A100 D103 A200 D201 D103 A300 D300 A400 D403 A500 D501",
    "96 0 L001 A010 A100 D103 A200 D201 D103 A300 D300 A400 D403 A500 D501",
    "97 0 L001 A010 A100 D103 A200 D201 D103 A300 D300 A500 D501",
    "98 0 L002 A011 A100 D150 A200 D201 D150 A400 D450 A500 D551",
    "100 0 L001 A010 A100 D103 A200 D201 D103 A300 D300 A400 D403 A500 D501",
    "103 0 L001 A010 A100 D103 A200 D201 D103 A300 D300 A500 D501",
    "105 0 L001 A010 A100 D103 A200 D201 D103 A300 D300 A400 D403 A500 D501",
    "106 0 L001 A010 A100 D103 A200 D201 D103 A300 D300 A400 D403 A500 D501",
    "112 0 L001 A010 A100 D152 A200 D201 D152 A300 D300 A500 D501 A903",
};

// The same form as above, but a row may have no entries. Such a row ends an addition: for product
// 67, versions 202 to 204 get A900, while 205 and up find the empty row and get nothing from the
// table.
const char* const kSupplementRows[] = {
    "22 0 A903",   "36 0 A903",   "39 0 A903",   "45 0 A903",   "48 0 A903", "53 0 A903",  "67 202 A900",
    "67 205",      "71 0 A903",   "78 200 A900", "78 206",      "112 0 A903", "118 202 A900", "118 204",
    "119 200 A900", "119 203",    "128 0 A903",  "129 200 A900", "129 202",
};

// Reads letter and number pairs until the text runs out. Numbers are read as decimal despite
// leading zeros, so "L001" gives the tag L and the number 1. Entries are added to what protocols
// already holds, which lets Build call this twice for one row.
void ReadEntries(std::istringstream& in, Protocols_t& protocols) {
  char tag = 0;
  std::uint16_t number = 0;
  while (in >> tag >> number) protocols.push_back({tag, number});
}

// Parses each row's product id and start version, then its entries, and files the result under
// both keys. N is deduced from the array, so a new row needs no count to be changed.
template <std::size_t N>
ProtocolTable_t Build(const char* const (&rows)[N], const char* tail) {
  ProtocolTable_t table;
  for (const char* row : rows) {
    std::istringstream in(row);
    int productId = 0, startVersion = 0;
    in >> productId >> startVersion;
    Protocols_t protocols;
    ReadEntries(in, protocols);
    if (tail != nullptr) {
      // The tail needs a stream of its own, because the row's stream has already failed at its
      // end.
      std::istringstream tailIn(tail);
      ReadEntries(tailIn, protocols);
    }
    // The first row of a key stays.
    table[productId].emplace(startVersion, std::move(protocols));
  }
  return table;
}

}  // namespace

const ProtocolTable_t& BuiltInProtocolTable() {
  // A function-local static lives to the end of the program, so row pointers taken from the table
  // stay valid.
  static const ProtocolTable_t table = Build(kBuiltInRows, kCommonTail);
  return table;
}

const ProtocolTable_t& ProtocolSupplementTable() {
  // No tail here: the rows hold additions only, and the common entries would otherwise be appended
  // to the unit's own array.
  static const ProtocolTable_t table = Build(kSupplementRows, nullptr);
  return table;
}

const Protocols_t* FindProtocolRow(const ProtocolTable_t& table, int productId, int softwareVersion) {
  const auto product = table.find(productId);
  if (product == table.end()) return nullptr;
  // The keys run downwards, so lower_bound stops at the first start version not above the given
  // one. Product 77 has rows at 361, 350, 301 and 0: version 355 takes the 350 row. A version
  // below the lowest start, such as -1, reaches the end and gives nullptr.
  const auto row = product->second.lower_bound(softwareVersion);
  return row == product->second.end() ? nullptr : &row->second;
}

void LookUpBuiltInProtocols(const ProductData_t& product, Protocols_t& protocols) {
  const Protocols_t* row =
      FindProtocolRow(BuiltInProtocolTable(), product.GetProductId(), product.GetSoftwareVersion());
  // Replaces the contents outright, so nothing the array held before is mixed in.
  if (row != nullptr) protocols.assign(row->begin(), row->end());
}

void SupplementProtocols(const ProductData_t& product, Protocols_t& protocols) {
  const Protocols_t* row =
      FindProtocolRow(ProtocolSupplementTable(), product.GetProductId(), product.GetSoftwareVersion());
  if (row != nullptr) {
    for (const ProtocolEntry_t& entry : *row) {
      // Additions go to the end, so the D entries that IsSupported expects right after their
      // protocol stay in place. An entry already listed is not added twice: product 22 with A903
      // in its array keeps a single one.
      if (protocols.Find(entry.tag, entry.number) == protocols.end()) protocols.push_back(entry);
    }
  }
  // Runs with or without a supplement row, and a second call for the same product adds nothing
  // more.
  if (protocols.Find('A', 1) == protocols.end()) protocols.push_back({'A', 1});
}

}  // namespace ioa
