// An object-type filter with entries. Nothing in the program adds any, so
// only tests fill one, and this is where they do.
#pragma once

#include "MPL_MapWorkArea.h"

#include <cstdint>

namespace tst {

class TypeFilter_t : public mpl::TypeFilter_t {
 public:
  using mpl::TypeFilter_t::TypeFilter_t;
  // Bit n of the mask stands for subtype n; a later entry for the same type
  // replaces the earlier.
  TypeFilter_t& Add(std::uint16_t type, std::uint32_t subtypeMask) {
    m_entries.erase(Entry_t{type, 0});
    m_entries.insert(Entry_t{type, subtypeMask});
    return *this;
  }
};

}  // namespace tst
