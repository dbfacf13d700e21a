// Kept apart from <termios.h>: the kernel's own termios2 declarations clash with it.
#include "SPO_Termios.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <linux/serial.h>

#include <cerrno>

// Declared by hand so that no C library terminal header joins <asm/termbits.h>. A failing call
// sets errno, which the int functions below return in place of 0.
extern "C" int ioctl(int fd, unsigned long request, ...);

namespace spo::tty {

namespace {

int Get(int fd, termios2& t) { return ::ioctl(fd, TCGETS2, &t) == 0 ? 0 : errno; }
int Set(int fd, const termios2& t) { return ::ioctl(fd, TCSETS2, &t) == 0 ? 0 : errno; }

// BOTHER in both the output and the input rate field makes the kernel take the plain numbers in
// c_ospeed and c_ispeed, so a rate without a B constant, such as 14400, works too.
void PutRate(termios2& t, std::uint32_t rate) {
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = rate;
  t.c_ospeed = rate;
}

}  // namespace

int Configure(int fd, const Settings_t& s) {
  termios2 t{};
  // Starting from the current settings keeps the flags that are not named below.
  if (const int e = Get(fd, t)) return e;
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  if (s.xonXoff) t.c_iflag |= IXON | IXOFF;
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // Size 7 takes kSizes[2], which is CS7; a size outside 5 to 8 falls back to CS8.
  t.c_cflag |= (s.byteSize >= 5 && s.byteSize <= 8) ? kSizes[s.byteSize - 5] : CS8;
  // 1 is odd, 2 even, 3 mark, 4 space: CMSPAR holds the parity bit at 1 with PARODD and at 0
  // without. Other values leave parity off.
  switch (s.parity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (s.stopBits != 0) t.c_cflag |= CSTOPB;
  if (s.ctsRts) t.c_cflag |= CRTSCTS;
  t.c_cflag |= CREAD | CLOCAL;
  t.c_cc[VSTART] = s.xonChar;
  t.c_cc[VSTOP] = s.xoffChar;
  // With both at zero a read returns at once with what has arrived, possibly nothing, so any
  // waiting is up to the caller.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  PutRate(t, s.rate);
  return Set(fd, t);
}

int GetRate(int fd, std::uint32_t& rate) {
  termios2 t{};
  if (const int e = Get(fd, t)) return e;
  rate = t.c_ospeed;
  return 0;
}

int SetRate(int fd, std::uint32_t rate) {
  termios2 t{};
  if (const int e = Get(fd, t)) return e;
  PutRate(t, rate);
  return Set(fd, t);
}

int Purge(int fd) { return ::ioctl(fd, TCFLSH, TCIOFLUSH) == 0 ? 0 : errno; }

int OutputQueued(int fd, std::uint32_t& count) {
  int n = 0;
  if (::ioctl(fd, TIOCOUTQ, &n) != 0) return errno;
  count = n > 0 ? static_cast<std::uint32_t>(n) : 0;
  return 0;
}

// When the driver refuses the request, the result goes back as constructed, without supported
// being set here. The counts are the driver's running totals, so new errors show as a difference
// between two calls.
Counters_t GetCounters(int fd) {
  serial_icounter_struct c{};
  Counters_t result;
  if (::ioctl(fd, TIOCGICOUNT, &c) != 0) return result;
  result.frame = static_cast<std::uint32_t>(c.frame);
  result.overrun = static_cast<std::uint32_t>(c.overrun);
  result.parity = static_cast<std::uint32_t>(c.parity);
  result.brk = static_cast<std::uint32_t>(c.brk);
  result.bufferOverrun = static_cast<std::uint32_t>(c.buf_overrun);
  result.supported = true;
  return result;
}

}  // namespace spo::tty
