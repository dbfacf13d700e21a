// Constant tables of the data-card module, built in this order before main
// and destroyed in the reverse order.
#include "USB_Tables.h"

namespace usb {

// FindEzUsbDevices appends the instance number, as in trvx1200-0.
const std::wstring kDataCardPrefix = L"\\\\.\\trvx1200-";
const std::wstring kAvtnDataCardPrefix = L"\\\\.\\trvx1300-";
// Eighteen characters with no terminating zero, so it has to be compared by sizeof and not as a C
// string.
const char kCardMarker[18] = {'Z', 'I', 'R', 'A', 'R', 'E', 'R', 'O', 'Z', ' ', 'C', 'A', 'R', 'D', ' ', 'M', 'K', '1'};

namespace {

using Creator_t = BadBlockTable_t::Creator_t;

const std::map<std::uint8_t, Creator_t> kCreators = {
    {0, Creator_t::kKind0}, {1, Creator_t::kKind1}, {2, Creator_t::kKind2}};

const std::map<std::string, std::wstring> kCardTypeNames = {
    {"9999", L"Any Use"},       {"1", L"Small Offshore"}, {"2", L"Medium Offshore"}, {"3", L"Large Offshore"},
    {"4", L"Inland"},           {"5", L"Citymap Small"},  {"6", L"Citymap Medium"},  {"7", L"Citymap Large"}};

constexpr std::optional<std::uint8_t> kAny = std::nullopt;

// The first three values are powers of two, for chip, block and page size, and the fourth is the
// spare size: 0x76 has 64 MB chips, 16 KB blocks and 512-byte pages with 16 spare bytes. A row
// that names a maker takes precedence over the kAny row of the same device.
const std::map<CardIdentity_t, CardGeometry_t> kGeometries = {
    {{kAny, 0xEA}, {0x15, 0x0C, 0x08, 0x08, 2, 3, 1, 512, 512}},
    {{kAny, 0xE5}, {0x16, 0x0D, 0x09, 0x10, 2, 3, 1, 512, 512}},
    {{kAny, 0xE3}, {0x16, 0x0D, 0x09, 0x10, 2, 3, 1, 512, 512}},
    {{kAny, 0xE6}, {0x17, 0x0D, 0x09, 0x10, 2, 3, 1, 512, 512}},
    {{kAny, 0x73}, {0x18, 0x0E, 0x09, 0x10, 2, 3, 1, 512, 512}},
    {{0x20, 0x73}, {0x18, 0x0E, 0x09, 0x10, 2, 3, 0, 512, 512}},
    {{kAny, 0x75}, {0x19, 0x0E, 0x09, 0x10, 2, 3, 1, 512, 512}},
    {{0x20, 0x75}, {0x19, 0x0E, 0x09, 0x10, 2, 3, 0, 512, 512}},
    {{kAny, 0x76}, {0x1A, 0x0E, 0x09, 0x10, 3, 4, 1, 512, 512}},
    {{0x20, 0x76}, {0x1A, 0x0E, 0x09, 0x10, 3, 4, 0, 512, 512}},
    {{kAny, 0x79}, {0x1B, 0x0E, 0x09, 0x10, 3, 4, 1, 512, 512}},
    {{kAny, 0xF1}, {0x1B, 0x11, 0x0B, 0x40, 2, 4, 0, 2048, 2048}},
    {{kAny, 0xDA}, {0x1C, 0x11, 0x0B, 0x40, 3, 5, 0, 2048, 2048}},
    {{kAny, 0xDC}, {0x1D, 0x11, 0x0B, 0x40, 3, 5, 0, 2048, 2048}},
    {{kAny, 0xD3}, {0x1E, 0x11, 0x0B, 0x40, 3, 5, 0, 2048, 2048}},
};

}  // namespace

// The maps behind these references are built at run time, so static initialisers in other files
// must not count on them being ready.
const std::map<std::uint8_t, BadBlockTable_t::Creator_t>& CreatorTable() { return kCreators; }
const std::map<std::string, std::wstring>& CardTypeNames() { return kCardTypeNames; }
const std::map<CardIdentity_t, CardGeometry_t>& CardGeometries() { return kGeometries; }

// Maker 0x20 with device 0x76 gets its own row; maker 0x20 with device 0xF1 has none and falls
// back to the kAny row. A device in neither gives no value.
std::optional<CardGeometry_t> FindCardGeometry(std::optional<std::uint8_t> maker, std::uint8_t device) {
  auto it = kGeometries.find({maker, device});
  if (it == kGeometries.end()) it = kGeometries.find({kAny, device});
  if (it == kGeometries.end()) return std::nullopt;
  return it->second;
}

std::optional<BadBlockTable_t::Creator_t> FindCreator(std::uint8_t byte) {
  const auto it = kCreators.find(byte);
  if (it == kCreators.end()) return std::nullopt;
  return it->second;
}

}  // namespace usb
