// Routing preferences and named avoidances.
#include "GDB_RoutePreferences.h"

#include "GLO_NoCase.h"
#include "WIN_Locale.h"

#include <algorithm>

namespace gdb {

// Keeps named avoidances in the order they were added, and an array of class values reached by
// checked index. Lookups go through Find, which ignores case under the user's locale and yields
// the first match or the end, so Remove, Rename and Contains answer an unknown name with false.
std::vector<RouteAvoidanceEntry_t>::iterator RouteAvoidances_t::Find(const std::wstring& name) {
  const glo::NoCaseEqual_t equal(win::GetUserLocale());
  return std::find_if(m_entries.begin(), m_entries.end(),
                      [&](const RouteAvoidanceEntry_t& e) { return equal(e.name, name); });
}

bool RouteAvoidances_t::Remove(const std::wstring& name) {
  const auto it = Find(name);
  if (it == m_entries.end()) return false;
  m_entries.erase(it);
  return true;
}

bool RouteAvoidances_t::Contains(const std::wstring& name) const {
  // The cast lets this const method share Find, which changes no entry.
  return const_cast<RouteAvoidances_t*>(this)->Find(name) != m_entries.end();
}

// Appends without looking for the name; where two entries share one, Find returns the earlier.
void RouteAvoidances_t::Add(const std::wstring& name, std::uint32_t kind, const geo::Position_t& start,
                            const geo::Position_t& end, const std::vector<geo::Position_t>& shape,
                            const RouteAvoidanceList_t& references) {
  m_entries.push_back({name, kind, start, end, shape, references});
}

// Indexes are positions in the list, so Remove moves each later entry down by one.
std::wstring RouteAvoidances_t::GetName(std::size_t index) const {
  GLO_ASSERT(index < m_entries.size());
  return m_entries[index].name;
}

RouteAvoidanceEntry_t RouteAvoidances_t::Get(std::size_t index) const {
  GLO_ASSERT(index < m_entries.size());
  return m_entries[index];
}

bool RouteAvoidances_t::Rename(const std::wstring& oldName, const std::wstring& newName) {
  const auto it = Find(oldName);
  if (it == m_entries.end()) return false;
  it->name = newName;
  return true;
}

void RoutePreferences_t::SetClassValue(std::size_t index, const double& value) {
  GLO_ASSERT(index < kClassCount);
  m_classValues[index] = value;
}

double RoutePreferences_t::GetClassValue(std::size_t index) const {
  GLO_ASSERT(index < kClassCount);
  return m_classValues[index];
}

}  // namespace gdb
