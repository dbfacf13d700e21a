// Builder for MDR index fixtures: the header with every section descriptor at
// its offset, and the sections' bytes after it. Written from the layout alone.
#pragma once

#include "MapFix.h"

#include <cstdint>
#include <map>
#include <optional>

namespace mapfix {

struct MdrSection_t {
  Bytes_t data;
  std::uint32_t recordSize = 0;
  std::uint32_t flags = 0;
  std::optional<std::uint32_t> size;  // stored instead of the data's size
  std::uint32_t words[2] = {};        // the 22-byte form's stored words
  std::uint8_t mode = 0;              // section 15: string mode
  std::uint32_t items = 0;            // section 39: item count
};

struct MdrFields_t {
  std::uint16_t headerLength = 660;
  std::uint16_t version = 1;
  std::uint16_t codePage = 1252;
  std::uint16_t sort1 = 0, sort2 = 0;
  std::map<int, MdrSection_t> sections;  // 1-43
  std::uint32_t word616 = 0, word620 = 0, word640 = 0;
};

// Section data follow the header in section order; each descriptor holds
// the position of its data.
Bytes_t BuildMdr(const MdrFields_t& fields);

// One record: little-endian numbers of the given widths, in order.
Bytes_t MdrRecord(std::initializer_list<std::pair<std::uint64_t, std::uint32_t>> fields);

}  // namespace mapfix
