// A table of pairs searchable from either side; each left and each right
// value occurs once. Built once from a static array.
#pragma once

#include "GLO_Exception.h"

#include <functional>
#include <utility>
#include <vector>

namespace glo {

template <typename L, typename R, typename LEqual = std::equal_to<L>, typename REqual = std::equal_to<R>>
class TwoWayLookupTable_t : public std::vector<std::pair<L, R>> {
 public:
  using Pair_t = std::pair<L, R>;
  using const_iterator = typename std::vector<Pair_t>::const_iterator;

  TwoWayLookupTable_t(const Pair_t* first, const Pair_t* last) {
    for (; first != last; ++first) {
      Assert(FindFirst(first->first) == this->end() && FindSecond(first->second) == this->end(), GLO_HERE);
      this->push_back(*first);
    }
  }

  const_iterator FindFirst(const L& key) const {
    for (auto it = this->begin(); it != this->end(); ++it) {
      if (LEqual()(it->first, key)) return it;
    }
    return this->end();
  }

  const_iterator FindSecond(const R& key) const {
    for (auto it = this->begin(); it != this->end(); ++it) {
      if (REqual()(it->second, key)) return it;
    }
    return this->end();
  }
};

}  // namespace glo
