// Port access on pseudo-terminals: which names open, rates, and reads and
// writes that end by time-out or cancel on the fake clock.
#include "FakeClock.h"
#include "GLO_Exception.h"
#include "SPO_CommFile.h"
#include "SPO_Exception.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>

namespace {

// A bare pseudo-terminal pair; the test plays the far end on the master.
class Pty_t {
 public:
  // Raw mode from the start keeps the terminal from echoing or translating bytes even before a
  // port configures it. The name is widened character by character, which is enough for the plain
  // ASCII of a device path.
  Pty_t() {
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) throw std::runtime_error("openpty");
    const std::string n(name);
    path.assign(n.begin(), n.end());
  }
  // The slave stays open until here, so the terminal and its settings outlive a port that a test
  // closes in between.
  ~Pty_t() {
    ::close(master);
    ::close(slave);
  }
  int master = -1;
  int slave = -1;
  std::wstring path;
};

// Tests vary just the name and the rate; the other arguments are fixed so that a difference in
// behaviour comes from the test itself.
void OpenDefault(spo::CommFile_t& port, const std::wstring& name, std::uint32_t rate = 9600) {
  port.OpenAndConfigure(name, rate, 0, 8, 0, false, false, false, 16384, 4096, 17, 19, 256, 256);
}

// A global, because the trace writer is a plain function and has no object to count in.
// OpenFailure resets it before each open.
int g_traced = 0;
void CountTrace(const char*, std::uint16_t, std::string_view) { ++g_traced; }

// The code a failed open gives; each failure is traced once, with that code.
std::uint32_t OpenFailure(const std::wstring& name) {
  // Returns 0 when the open succeeds. An exception other than CommFileError_t is not turned into a
  // code and fails the calling test.
  spo::CommFile_t port;
  g_traced = 0;
  glo::SetErrorTraceWriter(CountTrace);
  std::uint32_t code = 0;
  try {
    port.Open(name);
  } catch (const spo::CommFileError_t& e) {
    code = e.GetCode();
  }
  glo::SetErrorTraceWriter(nullptr);
  // A success must leave no trace line at all, so a stray line on a good open fails here too.
  EXPECT_EQ(g_traced, code == 0 ? 0 : 1) << "trace lines for " << testing::PrintToString(name);
  return code;
}

TEST(CommFile, OnlyTerminalDevicesOpenAnythingElseIsNotFound) {
  tst::TempDir_t dir;
  // The name starts like a real port's, so the refusal has to come from what the file is.
  const auto file = dir.Write("ttyFake", "not a port");
  std::filesystem::create_symlink(file, dir.Path("ttyLink"));
  Pty_t pty;
  // Dropping the 5 characters of "/dev/" turns "/dev/pts/3" into "pts/3", and the name becomes
  // "/dev/../pts/3".
  const std::wstring dotted = L"/dev/../" + pty.path.substr(5);
  const struct {
    std::wstring name;
    const char* why;
  } cases[] = {
      {file.wstring(), "a regular file"},
      {dir.WPath("ttyLink"), "a link to a regular file"},
      {L"/dev/null", "a character device that is no terminal"},
      {L"Automatic", "the default setting, no such device"},
      {L"", "an empty name"},
      {dotted, "a name that climbs out with .."},
      {L"/dev/ttyDoesNotExist9", "a missing device"},
  };
  // 2 is the Windows code for a file that was not found; the different causes are not told apart.
  for (const auto& c : cases) EXPECT_EQ(OpenFailure(c.name), 2u) << c.why;
  EXPECT_EQ(OpenFailure(pty.path.substr(5)), 2u) << "a relative path";
  // The same device opens under its full path, so the relative name above failed because of its
  // form and not because of the terminal.
  EXPECT_EQ(OpenFailure(pty.path), 0u) << "the pty slave is a terminal";
}

TEST(CommFile, APortHeldByAnotherOpenFailsAtOnce) {
  Pty_t pty;
  spo::CommFile_t first;
  first.Open(pty.path);
  // 32 is the Windows sharing violation. The slave descriptor in Pty_t is open all along and does
  // not count as a holder, since the first open succeeds beside it.
  EXPECT_EQ(OpenFailure(pty.path), 32u);
  first.Close();
  EXPECT_EQ(OpenFailure(pty.path), 0u);
}

TEST(CommFile, RatesIncludingNonStandardOnesAreSetAndReadBack) {
  Pty_t pty;
  spo::CommFile_t port;
  OpenDefault(port, pty.path, 9600);
  EXPECT_EQ(port.GetBaudRate(), 9600u);
  // 14400 has no B constant and needs the free-rate path of PutRate; the others are standard
  // rates. Going up and down shows that no earlier rate sticks.
  for (std::uint32_t rate : {14400u, 115200u, 110u, 57600u}) {
    port.SetBaudRate(rate);
    EXPECT_EQ(port.GetBaudRate(), rate);
    std::uint32_t seen = 0;
    // Rates belong to the terminal and not to a descriptor, so the test's own slave descriptor
    // sees what the port has set.
    ASSERT_EQ(spo::tty::GetRate(pty.slave, seen), 0);
    EXPECT_EQ(seen, rate) << "the terminal itself runs at the rate";
  }
}

TEST(CommFile, ReadReturnsWhatArrivedAndWriteDeliversEverything) {
  Pty_t pty;
  spo::CommFile_t port;
  OpenDefault(port, pty.path);
  thr::Event_t cancel(true, false);
  // Bytes that a cooked terminal would change or act on: line feed, carriage return, Ctrl-C, zero
  // and 0xFF.
  const std::uint8_t out[] = {0x10, 0x0A, 0x0D, 0x03, 0x00, 0xFF};
  port.Write(out, sizeof out, 2000, cancel);
  std::uint8_t got[16] = {};
  ASSERT_EQ(::read(pty.master, got, sizeof got), static_cast<ssize_t>(sizeof out));
  EXPECT_EQ(0, std::memcmp(got, out, sizeof out)) << "raw mode: no byte is translated";
  ASSERT_EQ(::write(pty.master, out, sizeof out), static_cast<ssize_t>(sizeof out));
  const std::uint8_t* data = nullptr;
  std::uint32_t total = 0;
  // A read may return part of the data, say 4 bytes and then 2, so each piece is compared at its
  // own offset until 6 have come.
  while (total < sizeof out) {
    const std::uint32_t n = port.Read(data, 2000, cancel);
    EXPECT_EQ(0, std::memcmp(data, out + total, n));
    total += n;
  }
}

TEST(CommFile, ASilentPortTimesOutOnTheClockAndACancelEndsTheWait) {
  tst::ScopedFakeClock_t clock;
  Pty_t pty;
  spo::CommFile_t port;
  OpenDefault(port, pty.path);
  thr::Event_t cancel(true, false);
  const std::uint8_t* data = nullptr;
  auto read = std::async(std::launch::async, [&] { return port.Read(data, 1000, cancel); });
  // The read must be waiting before the clock moves. Otherwise its 1000 could start counting after
  // the advance, and the steps below would not reach the limit.
  clock.AwaitWaiters(1);
  clock.Advance(999);
  // At 999 of 1000 the read must still be pending; a zero wait just looks at the future. The next
  // step of 1 reaches the limit.
  EXPECT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  clock.Advance(1);
  EXPECT_THROW(read.get(), glo::Timeout_t);

  // -1 sets no time limit, so the cancel is what ends this read, and it shows as Terminate_t
  // instead of Timeout_t.
  auto forever = std::async(std::launch::async, [&] { return port.Read(data, -1, cancel); });
  clock.AwaitWaiters(1);
  cancel.Set();
  EXPECT_THROW(forever.get(), glo::Terminate_t);
}

TEST(CommFile, ACancelEndsAWriteThatCannotFinish) {
  tst::ScopedFakeClock_t clock;
  Pty_t pty;
  spo::CommFile_t port;
  OpenDefault(port, pty.path);
  thr::Event_t cancel(true, false);
  // Nobody reads the master: the terminal's buffers fill up and the write waits.
  const std::vector<std::uint8_t> big(1 << 20, 0x55);
  // 1 << 20 is 1,048,576 bytes, far more than a pseudo-terminal buffers. With -1 there is no
  // time-out to end the write instead of the cancel.
  auto write = std::async(std::launch::async, [&] { port.Write(big.data(), big.size(), -1, cancel); });
  clock.AwaitWaiters(1);
  cancel.Set();
  EXPECT_THROW(write.get(), glo::Terminate_t);
}

// With two flags set, one text wins: mode over overflow, break over overrun, overflow over parity.
// An unknown value is shown in decimal, 0x40 as 64.
TEST(CommFile, LineErrorTextsFollowTheirOrder) {
  const struct {
    std::uint32_t flags;
    std::wstring text;
  } cases[] = {
      {spo::CE_FRAME, L"The hardware detected a framing error."},
      {spo::CE_RXOVER | spo::CE_MODE, L"The requested mode is not supported, or the hFile parameter is invalid."},
      {spo::CE_OVERRUN | spo::CE_BREAK, L"The hardware detected a break condition."},
      {spo::CE_RXPARITY | spo::CE_RXOVER, L"An input buffer overflow has occurred."},
      {0x40, L"Unknown Communications Error: 64"},
      {0, L"Unknown Communications Error: 0"},
  };
  for (const auto& c : cases) {
    const spo::CommError_t e(c.flags, GLO_HERE);
    EXPECT_EQ(e.GetMessage(), c.text);
    // The sub id keeps the whole flag value, even where the text names just one of the flags.
    EXPECT_EQ(e.GetSubId(), std::to_string(c.flags));
  }
  const spo::CommFileError_t e(2, GLO_HERE);
  EXPECT_EQ(e.GetSubId(), "2");
  // rfind from position 0 tests for a prefix; the text after the first line is left unchecked.
  EXPECT_EQ(e.GetMessage().rfind(L"Windows Error Code: 2\n", 0), 0u);
}

}  // namespace
