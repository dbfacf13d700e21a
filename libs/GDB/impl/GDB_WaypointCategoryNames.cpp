// The shared list of waypoint category names in the registry.
#include "GDB_WaypointCategoryNames.h"

#include "WIN_ResString.h"

#include <array>
#include <memory>

namespace gdb {

namespace {

// Keeps the category names as registry values and tells listeners when one changes. The values
// live in one static object; the first GetNames fills m_entries with pointers to them, and SetName
// finds its entry through that list. GetNames therefore has to run before SetName, whose assertion
// fails on an empty list.
constexpr std::uint32_t kFirstDefaultTextId = 7577;

// The registry values and their default texts, made on first use and kept
// until exit.
struct CategoryValues_t {
  // Declared before the values because they are built on it, and so destroyed after them.
  win::RegKey_t key;
  std::array<std::wstring, WaypointCategoryNames_t::kCount> defaults;
  std::array<std::unique_ptr<win::RegValue_t<std::wstring>>, WaypointCategoryNames_t::kCount> values;

  CategoryValues_t() : key(win::GetProductSettingsKey(), L"WaypointCategoryNames", win::RegKey_t::KeyCreator_t()) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      defaults[i] = win::ResString_t(kFirstDefaultTextId + static_cast<std::uint32_t>(i), GLO_HERE).Get();
      // Names count from 1 and text ids from 0: index 0 pairs "Category1" with text 7577.
      values[i] = std::make_unique<win::RegValue_t<std::wstring>>(key, L"Category" + std::to_wstring(i + 1),
                                                                   defaults[i]);
    }
  }
};

CategoryValues_t& GetValues() {
  static CategoryValues_t values;
  return values;
}

}  // namespace

WaypointCategoryNames_t& WaypointCategoryNames_t::Instance() {
  static WaypointCategoryNames_t names;
  return names;
}

void WaypointCategoryNames_t::GetNames(std::vector<std::wstring>& names) {
  CategoryValues_t& values = GetValues();
  if (m_entries.empty()) {
    for (std::size_t i = 0; i < values.values.size(); ++i) {
      win::RegValue_t<std::wstring>& value = *values.values[i];
      // An overlong stored name is replaced by its default, in the registry too.
      if (value.Get().size() > kMaxNameLength) value.Set(values.defaults[i]);
      m_entries.push_back(&value);
    }
  }
  names.clear();
  for (const win::RegValue_t<std::wstring>* entry : m_entries) names.push_back(entry->Get());
}

void WaypointCategoryNames_t::SetName(std::size_t index, const std::wstring& name) {
  GLO_ASSERT(index < m_entries.size());
  // Written before the listeners run, so one that calls GetNames already sees the new name.
  m_entries[index]->Set(name);
  const std::set<WaypointCategoryNamesListener_t*> listeners = m_listeners;  // a listener may remove itself
  for (WaypointCategoryNamesListener_t* listener : listeners) listener->CategoryNamesChanged();
}

}  // namespace gdb
