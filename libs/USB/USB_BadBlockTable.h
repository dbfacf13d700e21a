// Who wrote a card's bad-block table, as the byte behind its block list
// says.
#pragma once

#include <cstdint>

namespace usb {

class BadBlockTable_t {
 public:
  enum class Creator_t : std::uint8_t { kKind0 = 0, kKind1 = 1, kKind2 = 2 };
};

}  // namespace usb
