// The rules of other hands, read as udev reads them, for the one question
// Setup asks of them: which of the units the product serves does a rule
// govern. udev (252) reads every rules file of its folders in the order of
// the file names, a name in an earlier folder hiding the same name in a
// later one; it drops a line it cannot read whole, and applies a line to a
// unit when every match key meets the unit's properties, GOTO and LABEL
// steering within a file.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace setup {

// A unit's USB vendor and product ids, four small hexadecimal digits each,
// as sysfs shows them.
using UsbUnitId_t = std::pair<std::string, std::string>;

// The folders udev reads rules from, the first holding the administrator's
// rules: each name is read from the first folder that holds it.
std::vector<std::string> UdevRuleFolders(const std::string& administrators = "/etc/udev/rules.d");

struct UdevRuleFile_t {
  std::string path;
  std::string text;
  bool readable = true;  // one that cannot be read may govern any unit
};

// The rules files udev reads from the folders, in its order: files (or links
// to them) named "*.rules", not hidden, a link to /dev/null hiding the name.
// Files named in notRead are not read (the product's own, which it writes
// over); gone names a file of the first folder that is about to go, so the
// name is read from a later folder.
std::vector<UdevRuleFile_t> RulesUdevReads(const std::vector<std::string>& folders,
                                           const std::vector<std::string>& notRead,
                                           const std::vector<std::string>& gone = {});

struct GoverningRule_t {
  std::string path;
  std::vector<UsbUnitId_t> ids;  // of those given, in their order
};

// For each file, in udev's order, the ids a line of it governs: a line udev
// applies, or may apply, to the unit that sets something (MODE, GROUP, TAG,
// RUN...), and that its own match keys on the unit's ids (ATTR or ATTRS
// {idVendor} or {idProduct}, ENV{ID_VENDOR_ID}, ENV{ID_MODEL_ID},
// ENV{ID_USB_VENDOR_ID}, ENV{ID_USB_MODEL_ID}, ENV{PRODUCT}) or a GOTO
// guard on them let through. A line that applies to every unit alike
// governs none. Files that govern none are left out.
std::vector<GoverningRule_t> GoverningRules(const std::vector<UdevRuleFile_t>& files,
                                            const std::vector<UsbUnitId_t>& ids);

// Whether a udev match value matches a device's value: alternatives split
// at "|", each a shell pattern.
bool UdevValueMatches(const std::string& pattern, const std::string& value);

// How many shell patterns the readers matched so far in this thread: the
// cost of a reading.
std::size_t UdevPatternMatches();

}  // namespace setup
