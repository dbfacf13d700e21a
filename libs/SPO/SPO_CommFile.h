// The program's only access to a serial port: opening and configuring it,
// and reads and writes whose every wait has a time-out and a cancel event.
#pragma once

#include "GLO_NonCopyable.h"
#include "SPO_Termios.h"
#include "THR_Event.h"

#include <array>
#include <cstdint>
#include <string>

namespace spo {

class CommFile_t : public glo::NonCopyable_t {
 public:
  static constexpr std::size_t kReadBufferSize = 256;

  CommFile_t() = default;
  ~CommFile_t();

  // Opens the port for reading and writing, held exclusively. Only a
  // character device that is a terminal is opened: any other name (a
  // regular file, a link to one, /dev/null, a name with "..") fails as not
  // found (code 2), its cause in words ("not a terminal", the system's words
  // for a missing path). A bare name is looked for under /dev.
  void Open(const std::wstring& portName, int flags = 0);
  // Opens and configures the port: parity and stop bits take the DCB codes
  // (0 none, 0 one stop bit). The queue sizes and XON/XOFF limits have no
  // counterpart on this system and only the DSR/DTR flag is without effect.
  void OpenAndConfigure(const std::wstring& portName, std::uint32_t baudRate, int parity, int byteSize, int stopBits,
                        bool dsrDtr, bool ctsRts, bool xonXoff, std::uint32_t inQueue, std::uint32_t outQueue,
                        std::uint8_t xonChar, std::uint8_t xoffChar, std::uint16_t xonLimit, std::uint16_t xoffLimit);
  bool IsOpen() const { return m_fd >= 0; }
  void Close();

  std::uint32_t GetBaudRate() const;
  void SetBaudRate(std::uint32_t rate);

  // Writes every byte or throws: glo::Timeout_t when the time-out (ms, -1
  // none) passes, glo::Terminate_t when the cancel event is set.
  void Write(const void* bytes, std::uint32_t count, std::int32_t timeout, const thr::Event_t& cancel);
  // Waits for input and returns how many bytes (1 to 256) were read into the
  // read buffer, pointing data at it.
  std::uint32_t Read(const std::uint8_t*& data, std::int32_t timeout, const thr::Event_t& cancel);

  int GetDescriptor() const { return m_fd; }

 private:
  // Waits until the descriptor is ready for the given poll events, the
  // cancel event is set or the deadline passes (ClearCommError's counters
  // are read before every read).
  void WaitReady(short events, std::int64_t deadline, const thr::Event_t& cancel);
  void CheckLineErrors();

  int m_fd = -1;
  tty::Counters_t m_counters;
  std::array<std::uint8_t, kReadBufferSize> m_buffer{};
};

}  // namespace spo
