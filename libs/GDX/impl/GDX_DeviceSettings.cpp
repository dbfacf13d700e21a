// The device settings, read (and completed) in one go on first use.
#include "GDX_DeviceSettings.h"

namespace gdx {

// Ties each device setting to its value name under the product settings key, with empty text or
// true as the default.
DeviceSettings_t::DeviceSettings_t()
    : m_lastDevice(win::GetProductSettingsKey(), L"LastDevice", std::wstring()),
      m_ppdLocation(win::GetProductSettingsKey(), L"PpdLocation", std::wstring()),
      m_palmLocation(win::GetProductSettingsKey(), L"PalmLocation", std::wstring()),
      m_serialBaudRate(win::GetProductSettingsKey(), L"SerialBaudRate", std::wstring()),
      m_turnOff(win::GetProductSettingsKey(), L"TurnOff", true),
      m_routeCalcData(win::GetProductSettingsKey(), L"RouteCalcData", true),
      m_windowsMobileLocation(win::GetProductSettingsKey(), L"WindowsMobileLocation", std::wstring()) {}

// Built on the first call; the language runs this initialisation once even when several threads
// arrive together.
DeviceSettings_t& DeviceSettings_t::Instance() {
  static DeviceSettings_t settings;
  return settings;
}

}  // namespace gdx
