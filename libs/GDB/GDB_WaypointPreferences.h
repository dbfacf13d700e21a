// The defaults of waypoints the program makes on its own (name prefix and
// length, symbol, display mode, the user's choice), kept per user in the
// registry and repaired when out of range.
#pragma once

#include "GDB_Types.h"
#include "GLO_NonCopyable.h"
#include "WIN_RegValue.h"

namespace gdb {

class WaypointPreferences_t : private glo::NonCopyable_t {
 public:
  enum Choices_t : std::uint32_t {};

  static constexpr std::uint32_t kDefaultNameLength = 15;

  // Made on first use from the "Waypoint" key below the settings key.
  static WaypointPreferences_t& Instance();

  win::RegValue_t<std::wstring>& Name() { return m_name; }
  win::RegValue_t<Symbol_t>& Symbol() { return m_symbol; }
  win::RegValue_t<DisplayMode_t>& Display() { return m_display; }
  win::RegValue_t<Choices_t>& UserOptions() { return m_userOptions; }
  win::RegValue_t<unsigned int>& NameLength() { return m_nameLength; }

 private:
  WaypointPreferences_t();

  win::RegKey_t m_key;
  win::RegValue_t<std::wstring> m_name;
  win::RegValue_t<Symbol_t> m_symbol;
  win::RegValue_t<DisplayMode_t> m_display;
  win::RegValue_t<Choices_t> m_userOptions;
  win::RegValue_t<unsigned int> m_nameLength;
};

}  // namespace gdb
