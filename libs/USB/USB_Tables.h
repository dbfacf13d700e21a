// Constant tables of the data-card module: programmer device-name prefixes,
// the card marker, card geometries by identity, bad-block table creators and
// card-type names. Built before main and read-only afterwards.
#pragma once

#include "USB_BadBlockTable.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace usb {

// 16 bytes, in this order.
struct CardGeometry_t {
  std::uint16_t log2ChipSize = 0;
  std::uint8_t log2BlockSize = 0;
  std::uint8_t log2PageSize = 0;  // 11 selects 2048-byte page buffers, anything else 512
  std::uint8_t spareSize = 0;
  std::uint8_t eraseAddressCycles = 0;
  std::uint8_t accessAddressCycles = 0;
  std::uint8_t readFlag = 0;  // 0: every read count carries bit 31; 1: plain
  std::uint32_t bbtOffset = 0;
  std::uint32_t bbtLength = 0;

  // Sizes in 64 bits: a card of many large chips passes 4 GiB.
  std::uint64_t PageSize() const { return std::uint64_t{1} << log2PageSize; }
  // A page with its spare, as it travels on the bulk pipes.
  std::uint64_t UnitSize() const { return PageSize() + spareSize; }
  std::uint64_t BlockSize() const { return std::uint64_t{1} << log2BlockSize; }
  std::uint64_t ChipSize() const { return std::uint64_t{1} << log2ChipSize; }
  std::uint64_t BlocksPerChip() const { return std::uint64_t{1} << (log2ChipSize - log2BlockSize); }
  std::uint64_t CardSize(std::uint8_t chipCount) const { return chipCount * ChipSize(); }
};
static_assert(sizeof(CardGeometry_t) == 16);

// (maker code, device code); no maker code matches any maker.
using CardIdentity_t = std::pair<std::optional<std::uint8_t>, std::uint8_t>;

extern const std::wstring kDataCardPrefix;      // data-card programmer
extern const std::wstring kAvtnDataCardPrefix;  // aviation data-card programmer
// The first page of a card's data may carry this instead of a valid check code.
extern const char kCardMarker[18];

const std::map<std::uint8_t, BadBlockTable_t::Creator_t>& CreatorTable();
const std::map<std::string, std::wstring>& CardTypeNames();
const std::map<CardIdentity_t, CardGeometry_t>& CardGeometries();

// The exact identity first, then the device code alone; empty when the card
// is unknown.
std::optional<CardGeometry_t> FindCardGeometry(std::optional<std::uint8_t> maker, std::uint8_t device);
std::optional<BadBlockTable_t::Creator_t> FindCreator(std::uint8_t byte);

}  // namespace usb
