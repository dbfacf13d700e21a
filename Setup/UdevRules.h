// A rule file of another hand, read as udev reads it, for the one question
// Setup asks of it: which of the units the product serves can its rules
// match. udev's grammar: comments, lines continued by a backslash, comma- or
// space-separated KEY{attribute} OP "value" pairs with any spacing, and
// shell patterns with "|" alternatives in the values.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace setup {

// A unit's USB vendor and product ids, four small hexadecimal digits each,
// as sysfs shows them.
using UsbUnitId_t = std::pair<std::string, std::string>;

// The ids, of those given and in their order, that a rule in the text can
// match, or that it cannot be told whether one can: a rule that names units
// (ATTR or ATTRS {idVendor} or {idProduct}, ENV{ID_VENDOR_ID},
// ENV{ID_MODEL_ID}, ENV{PRODUCT}) governs every unit its match keys on
// those let through. A rule that names no unit governs none.
std::vector<UsbUnitId_t> GovernedUnits(const std::string& text, const std::vector<UsbUnitId_t>& ids);

// Whether a udev match value matches a device's value: alternatives split
// at "|", each a shell pattern.
bool UdevValueMatches(const std::string& pattern, const std::string& value);

}  // namespace setup
