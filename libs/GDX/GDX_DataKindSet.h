// The set of data kinds a transfer covers (the numbers of gdx::DataKind_t),
// with the membership tests that transfers choose their work by.
#pragma once

#include <initializer_list>
#include <set>

namespace gdx {

class DataKindSet_t : public std::set<int> {
 public:
  DataKindSet_t() = default;
  DataKindSet_t(std::initializer_list<int> kinds) : std::set<int>(kinds) {}
  // One flag per kind, in the order of their numbers.
  DataKindSet_t(bool maps, bool waypoints, bool proximityWaypoints, bool routes, bool tracks);

  bool HasMaps() const { return count(0) != 0; }
  bool HasWaypoints() const { return count(1) != 0; }
  bool HasProximityWaypoints() const { return count(2) != 0; }
  bool HasRoutes() const { return count(3) != 0; }
  bool HasTracks() const { return count(4) != 0; }
};

}  // namespace gdx
