// Helpers shared by the map-reader tests.
#pragma once

#include "MDB_Eplt.h"
#include "MapFix.h"

#include <cstdint>
#include <vector>

namespace mdbtest {

inline fil::FilePtr_t Mem(std::vector<std::uint8_t> bytes, std::uint32_t block) {
  return fil::FilePtr_t(new mdb::MemoryFile_t(std::move(bytes), block));
}

// Views of 3 and 7 bytes make every reader cross view ends; 4096 keeps the
// whole fixture in one view.
inline const std::vector<std::uint32_t>& ViewSizes() {
  static const std::vector<std::uint32_t> sizes{3, 7, 4096};
  return sizes;
}

}  // namespace mdbtest
