// The device side's choices kept on the product settings key: the unit
// chosen last, storage locations, the serial baud rate and transfer options.
#pragma once

#include "WIN_RegValue.h"

#include <string>

namespace gdx {

class DeviceSettings_t {
 public:
  // Made on first use, which writes every value that the key lacks with its
  // default; kept until exit.
  static DeviceSettings_t& Instance();

  // Display name of the unit chosen last.
  win::RegValue_t<std::wstring>& GetLastDevice() { return m_lastDevice; }
  win::RegValue_t<std::wstring>& GetPpdLocation() { return m_ppdLocation; }
  win::RegValue_t<std::wstring>& GetPalmLocation() { return m_palmLocation; }
  // The text of the chosen rate.
  win::RegValue_t<std::wstring>& GetSerialBaudRate() { return m_serialBaudRate; }
  // Whether a GPS unit is turned off after a transfer.
  win::RegValue_t<bool>& GetTurnOff() { return m_turnOff; }
  // Whether map sets carry routing data.
  win::RegValue_t<bool>& GetRouteCalcData() { return m_routeCalcData; }
  win::RegValue_t<std::wstring>& GetWindowsMobileLocation() { return m_windowsMobileLocation; }

 private:
  DeviceSettings_t();

  win::RegValue_t<std::wstring> m_lastDevice;
  win::RegValue_t<std::wstring> m_ppdLocation;
  win::RegValue_t<std::wstring> m_palmLocation;
  win::RegValue_t<std::wstring> m_serialBaudRate;
  win::RegValue_t<bool> m_turnOff;
  win::RegValue_t<bool> m_routeCalcData;
  win::RegValue_t<std::wstring> m_windowsMobileLocation;
};

}  // namespace gdx
