// The terminal settings of a serial port, through the kernel's termios2
// interface so that rates outside the classic table (14400) can be set.
// Each call returns 0 or an errno value.
#pragma once

#include <cstdint>

namespace spo::tty {

struct Settings_t {
  std::uint32_t rate = 9600;
  int parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  int byteSize = 8;  // 5 to 8
  int stopBits = 0;  // 0 one, 1 one and a half (taken as two), 2 two
  bool ctsRts = false;
  bool xonXoff = false;
  std::uint8_t xonChar = 0x11;
  std::uint8_t xoffChar = 0x13;
};

// Raw mode, no driver time-outs (VMIN 0, VTIME 0), receiver on, modem lines ignored.
int Configure(int fd, const Settings_t& settings);
int GetRate(int fd, std::uint32_t& rate);
int SetRate(int fd, std::uint32_t rate);
// Drops what the queues hold.
int Purge(int fd);
// Bytes still waiting in the output queue.
int OutputQueued(int fd, std::uint32_t& count);

// Line-error counters of the driver; a port without them (a pseudo-terminal)
// reads as all zero.
struct Counters_t {
  std::uint32_t frame = 0, overrun = 0, parity = 0, brk = 0, bufferOverrun = 0;
  bool supported = false;  // the driver keeps them
};
Counters_t GetCounters(int fd);

}  // namespace spo::tty
