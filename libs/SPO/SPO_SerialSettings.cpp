/*
 * Ties the three serial-search settings to the product's settings key, which is opened first
 * because each value is built on it.
 */
#include "SPO_SerialSettings.h"

namespace spo {

SerialSettings_t::SerialSettings_t()
    : m_key(win::GetProductSettingsKey()),
      m_serialPort(m_key, L"SerialPort", std::wstring(L"Automatic")),
      m_doSerial(m_key, L"DoSerial", true),
      m_doAutoSerial(m_key, L"DoAutoSerial", true) {}

SerialSettings_t& SerialSettings_t::Instance() {
  static SerialSettings_t settings;
  return settings;
}

}  // namespace spo
