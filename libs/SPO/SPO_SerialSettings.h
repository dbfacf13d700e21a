// Whether and where serial ports are searched for GPS units; kept in the
// product's settings key, written back with their defaults on first use.
#pragma once

#include "WIN_RegValue.h"

#include <string>

namespace spo {

class SerialSettings_t {
 public:
  static SerialSettings_t& Instance();

  // "SerialPort": the one port searched when "DoAutoSerial" is off.
  win::RegValue_t<std::wstring>& GetSerialPort() { return m_serialPort; }
  // "DoSerial": serial ports are searched at all.
  win::RegValue_t<bool>& GetDoSerial() { return m_doSerial; }
  // "DoAutoSerial": every serial port of the computer is searched.
  win::RegValue_t<bool>& GetDoAutoSerial() { return m_doAutoSerial; }

 private:
  SerialSettings_t();

  win::RegKey_t m_key;
  win::RegValue_t<std::wstring> m_serialPort;
  win::RegValue_t<bool> m_doSerial;
  win::RegValue_t<bool> m_doAutoSerial;
};

}  // namespace spo
