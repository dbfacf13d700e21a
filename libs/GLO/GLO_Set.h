// Intersection and difference of two ordered sets, as new sets of the
// first one's type (a set of ids or of data kinds, say).
#pragma once

namespace glo {

// The elements of first that are also in second.
template <typename Set_t>
Set_t SetIntersection(const Set_t& first, const Set_t& second) {
  Set_t result;
  for (const auto& element : first) {
    if (second.count(element) != 0) result.insert(result.end(), element);
  }
  return result;
}

// The elements of first that are not in second.
template <typename Set_t>
Set_t SetDifference(const Set_t& first, const Set_t& second) {
  Set_t result;
  for (const auto& element : first) {
    if (second.count(element) == 0) result.insert(result.end(), element);
  }
  return result;
}

}  // namespace glo
