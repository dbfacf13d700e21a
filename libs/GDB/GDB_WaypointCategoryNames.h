// The display names of the 16 waypoint categories, shared by every reader
// and writer of waypoints and kept per user in the registry.
#pragma once

#include "GLO_NonCopyable.h"
#include "WIN_RegValue.h"

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace gdb {

class WaypointCategoryNamesListener_t {
 public:
  virtual ~WaypointCategoryNamesListener_t() = default;
  // Called after every change of a name.
  virtual void CategoryNamesChanged() = 0;
};

class WaypointCategoryNames_t : private glo::NonCopyable_t {
 public:
  static constexpr std::size_t kCount = 16;
  static constexpr std::size_t kMaxNameLength = 16;

  static WaypointCategoryNames_t& Instance();

  // The 16 current names, category 1 first. The first call reads them from
  // the registry and puts back the default of a name that is too long.
  void GetNames(std::vector<std::wstring>& names);
  // Index 0 to 15, after GetNames; stores the name at once and tells the
  // listeners. The length is not checked here.
  void SetName(std::size_t index, const std::wstring& name);

  // Listeners are not owned; they must be removed before they go away.
  void AddListener(WaypointCategoryNamesListener_t& listener) { m_listeners.insert(&listener); }
  void RemoveListener(WaypointCategoryNamesListener_t& listener) { m_listeners.erase(&listener); }

 private:
  WaypointCategoryNames_t() = default;

  std::vector<win::RegValue_t<std::wstring>*> m_entries;
  std::set<WaypointCategoryNamesListener_t*> m_listeners;
};

}  // namespace gdb
