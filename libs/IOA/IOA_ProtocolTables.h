// The built-in protocol arrays: the whole array of units that send none, and
// entries added to the array of units that send one. Both are keyed by
// product id and then by the software version a row starts at.
#pragma once

#include "IOA_ProductData.h"
#include "IOA_Protocols.h"

#include <functional>
#include <map>

namespace ioa {

// Start versions from the highest down, so that lower_bound finds the row of a version.
using ProtocolRows_t = std::map<int, Protocols_t, std::greater<int>>;
using ProtocolTable_t = std::map<int, ProtocolRows_t>;

// Built on first use.
const ProtocolTable_t& BuiltInProtocolTable();
const ProtocolTable_t& ProtocolSupplementTable();

// The row for the unit: its product id, and the highest start version not
// above its software version; nullptr when none applies.
const Protocols_t* FindProtocolRow(const ProtocolTable_t& table, int productId, int softwareVersion);

// The array becomes the built-in row when one applies; otherwise it stays.
void LookUpBuiltInProtocols(const ProductData_t& product, Protocols_t& protocols);
// Appends the supplement row's entries the array lacks, then A001 when missing.
void SupplementProtocols(const ProductData_t& product, Protocols_t& protocols);

}  // namespace ioa
