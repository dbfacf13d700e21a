// Builder for draw-type (TYP) fixtures: the header, three data blocks with
// their sorted indexes, an extra index and a draw-order table. Records are
// given as bytes; keys as the file stores them.
#pragma once

#include "MapFix.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mapfix {

struct TypEntry_t {
  std::uint32_t key = 0;
  Bytes_t record;
};

struct TypFields_t {
  std::uint16_t headerLength = 110;
  std::uint16_t version = 1;
  std::uint16_t codePage = 1252;
  std::uint16_t familyId = 0x1234;
  std::uint16_t productId = 0x0142;
  std::vector<TypEntry_t> points, lines, polygons, extra;
  std::uint8_t extraKeyBits = 24;
  Bytes_t drawOrder;
  std::uint32_t pad = 0;  // spare bytes after each record
};

Bytes_t BuildTyp(const TypFields_t& fields);

// A size (variable-length number) and {language, text, NUL} entries.
Bytes_t TypLabelBlock(const std::vector<std::pair<std::uint8_t, std::string>>& texts);

}  // namespace mapfix
