// Builder for sort-table (".SRT") fixtures, written from the file layout
// alone: header, descriptor tables, sort descriptions with their character,
// contraction and page tables.
#pragma once

#include "MapFix.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mapfix {

using SrtWeights_t = std::array<std::uint32_t, 5>;  // one collation element, levels 0-4

struct SrtChar_t {
  std::vector<SrtWeights_t> elements{SrtWeights_t{}};
  bool subTable = false;  // flags bit 7: a double-byte lead with its own sub-table
};

struct SrtContraction_t {
  std::string key;  // 2-9 bytes, the first is the character the list belongs to
  std::vector<SrtWeights_t> elements;
};

struct SrtDescription_t {
  std::uint16_t codePage = 1252;  // lookup key
  std::uint16_t sortId = 1;
  std::uint16_t textCodePage = 0;
  std::uint32_t flags = 0;
  std::uint32_t elementSize = 2;
  std::uint32_t expansionSize = 0;
  std::map<std::uint8_t, SrtChar_t> chars;  // bytes 1-255; a missing byte gets one all-zero element
  std::vector<SrtContraction_t> contractions;
  std::uint32_t firstPage = 0, lastPage = 0;
  std::map<std::uint32_t, SrtChar_t> pageChars;  // code points of 255 and above
};

struct SrtFields_t {
  std::uint16_t headerLength = 37;
  std::uint16_t version = 1;
  std::uint16_t descriptorSize = 16;
  std::vector<SrtDescription_t> first;
  std::vector<SrtDescription_t> second;
};

// The element's weights packed as the description's flags say.
Bytes_t PackSrtElement(std::uint32_t flags, std::uint32_t elementSize, const SrtWeights_t& weights);
Bytes_t BuildSrt(const SrtFields_t& fields);

}  // namespace mapfix
