// Waypoint preferences read from the registry and repaired.
#include "GDB_WaypointPreferences.h"

namespace gdb {

namespace {

constexpr DisplayMode_t kDefaultDisplay = DisplayMode_t::SymbolAndName;
constexpr WaypointPreferences_t::Choices_t kDefaultChoice = WaypointPreferences_t::Choices_t{1};

}  // namespace

WaypointPreferences_t::WaypointPreferences_t()
    : m_key(win::GetProductSettingsKey(), L"Waypoint", win::RegKey_t::KeyCreator_t()),
      m_name(m_key, L"Name", std::wstring()),
      m_symbol(m_key, L"Symbol", kDefaultSymbol),
      m_display(m_key, L"Display", kDefaultDisplay),
      m_userOptions(m_key, L"User's Options", kDefaultChoice),
      m_nameLength(m_key, L"Waypoint Name Length", kDefaultNameLength) {
  if (!IsValidSymbol(static_cast<std::uint32_t>(m_symbol.Get()))) m_symbol.Set(kDefaultSymbol);
  if (static_cast<std::uint32_t>(m_display.Get()) > kMaxDisplayMode) m_display.Set(kDefaultDisplay);
  if (static_cast<std::uint32_t>(m_userOptions.Get()) > 1) m_userOptions.Set(kDefaultChoice);
  // A database needs room for a generated name's three digits; a shorter
  // stored length would only fail later, when the first database is made.
  if (m_nameLength.Get() <= 2) m_nameLength.Set(kDefaultNameLength);
}

WaypointPreferences_t& WaypointPreferences_t::Instance() {
  static WaypointPreferences_t preferences;
  return preferences;
}

}  // namespace gdb
