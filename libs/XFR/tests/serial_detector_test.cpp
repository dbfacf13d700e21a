// Serial unit detection over pseudo-terminals: a simulated unit that
// answers and a port where nothing answers, on the injected clock.
#include "FakeClock.h"
#include "GLO_Exception.h"
#include "PtyUnit.h"
#include "XFR_SerialDetector.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

namespace {

// A terminal whose far end reads everything and answers nothing.
class SilentPort_t {
 public:
  SilentPort_t() {
    char name[128] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    if (pipe(m_wake) != 0) throw std::runtime_error("pipe");
    const std::string narrow(name);
    m_name.assign(narrow.begin(), narrow.end());
    m_reader = std::thread([this] { Read(); });
  }
  ~SilentPort_t() {
    (void)!write(m_wake[1], "x", 1);
    m_reader.join();
    close(m_wake[0]);
    close(m_wake[1]);
    close(m_slave);
    close(m_master);
  }
  const std::wstring& GetPortName() const { return m_name; }
  std::string Bytes() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_bytes;
  }

 private:
  // Reads at once, since every open of the port purges what is still queued.
  void Read() {
    char buffer[4096];
    for (;;) {
      pollfd p[2] = {{m_master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0 || (p[1].revents & POLLIN)) return;
      const ssize_t n = read(m_master, buffer, sizeof buffer);
      if (n <= 0) return;
      std::lock_guard<std::mutex> g(m_mutex);
      m_bytes.append(buffer, static_cast<std::size_t>(n));
    }
  }
  int m_master = -1;
  int m_slave = -1;
  int m_wake[2] = {-1, -1};
  std::wstring m_name;
  std::thread m_reader;
  std::mutex m_mutex;
  std::string m_bytes;
};

tst::SimFixture_t Answering() {
  tst::SimFixture_t f;
  f.productId = 0x0A17;
  f.softwareVersion = 410;
  f.description = "Marrowind Scout 4";
  f.protocols = {{'L', 1}, {'A', 10}, {'A', 100}, {'D', 108}};
  return f;
}

struct Case_t {
  bool quick;
  std::int64_t limit;  // collecting: the wait for all ports, then up to a stop wait per port
};

class SerialDetection : public ::testing::TestWithParam<Case_t> {};

TEST_P(SerialDetection, FindsOnlyTheAnsweringPortInTime) {
  const Case_t c = GetParam();
  tst::ScopedFakeClock_t clock;
  tst::SimCore_t core(Answering());
  tst::PtyUnit_t unit(core);
  SilentPort_t silent;
  tst::AutoAdvance_t advance(clock, unit);
  std::vector<xfr::SerialDetector_t::Result_t> results;
  std::int64_t elapsed = 0;
  {
    xfr::SerialDetector_t detector(c.quick, {silent.GetPortName(), unit.GetPortName()});
    // The clock moves whenever every party waits, the collecting wait
    // included; so collect only once the answering port is through, or the
    // clock could run out while that thread is busy between two waits.
    const thr::Event_t answered = detector.GetPorts()[1]->done;
    answered.Wait(thr::INFINITE);
    const std::int64_t start = clock.TickMilliseconds();
    detector.Detect(results);
    elapsed = clock.TickMilliseconds() - start;
  }

  ASSERT_EQ(results.size(), 1u);
  const auto& found = results[0];
  EXPECT_EQ(found.portName, unit.GetPortName());
  EXPECT_EQ(found.productData.GetProductId(), 0x0A17);
  EXPECT_EQ(found.productData.GetSoftwareVersion(), 410);
  EXPECT_NE(found.protocols.Find('A', 100), found.protocols.end());
  EXPECT_EQ(found.displayName.substr(0, 17), L"Marrowind Scout 4");
  EXPECT_LE(elapsed, c.limit);
}

INSTANTIATE_TEST_SUITE_P(Modes, SerialDetection,
                         ::testing::Values(Case_t{true, xfr::SerialDetector_t::kQuickWait + 2 * xfr::SerialDetector_t::kStopWait},
                                           Case_t{false, xfr::SerialDetector_t::kFullWait + 2 * xfr::SerialDetector_t::kStopWait}),
                         [](const auto& info) { return info.param.quick ? "Quick" : "Full"; });

// Quick detection goes straight to the link: no wake-up sentence reaches
// the port, only the product request. (How many of the full pass's sentences
// a pty shows is left to chance: each open purges what the port still holds.)
TEST(SerialDetectionWakeUp, QuickDetectionSendsNone) {
  tst::ScopedFakeClock_t clock;
  tst::SimCore_t core(Answering());
  tst::PtyUnit_t unit(core);
  SilentPort_t silent;
  tst::AutoAdvance_t advance(clock, unit);
  xfr::SerialDetector_t detector(true, {silent.GetPortName(), unit.GetPortName()});
  for (const auto& port : detector.GetPorts()) {
    const thr::Event_t done = port->done;
    done.Wait(thr::INFINITE);
  }
  std::vector<xfr::SerialDetector_t::Result_t> results;
  detector.Detect(results);
  EXPECT_EQ(results.size(), 1u);
  const std::string bytes = silent.Bytes();
  EXPECT_EQ(bytes.find("$PQVXO"), std::string::npos);
  EXPECT_NE(bytes.find("\x10\xFE"), std::string::npos);
}

std::mutex g_traceMutex;
std::vector<std::string> g_traced;
void RecordTrace(const char*, std::uint16_t, std::string_view message) {
  std::lock_guard<std::mutex> g(g_traceMutex);
  g_traced.emplace_back(message);
}

// Ports without a unit are not found, without a word to the user; the debug
// trace gets one line per search and reason, naming the ports, however often
// each port was tried (the full search opens each once per wake-up rate).
TEST(SerialDetectionEdges, PortsWithoutAUnitTraceOneLinePerReason) {
  tst::ScopedFakeClock_t clock;
  std::vector<xfr::SerialDetector_t::Result_t> results{{}};
  xfr::SerialDetector_t none(true, {});
  none.Detect(results);
  EXPECT_TRUE(results.empty());

  // A terminal another program holds.
  int master = -1;
  int slave = -1;
  char held[128] = {};
  ASSERT_EQ(openpty(&master, &slave, held, nullptr, nullptr), 0);
  ASSERT_EQ(flock(slave, LOCK_EX | LOCK_NB), 0);
  const std::string heldName(held);
  SilentPort_t silent;
  const std::string silentName(silent.GetPortName().begin(), silent.GetPortName().end());
  for (const bool quick : {true, false}) {
    g_traced.clear();
    glo::SetErrorTraceWriter(RecordTrace);
    {
      const tst::ClockPump_t pump(clock);
      xfr::SerialDetector_t bad(quick, {L"/dev/null", L"/dev/ttyNOSUCH9", std::wstring(heldName.begin(), heldName.end()),
                                        silent.GetPortName()});
      // Collected once every port is through: the pumped clock could run out
      // the collecting wait while a thread is busy between two of its waits.
      for (const auto& port : bad.GetPorts()) {
        const thr::Event_t done = port->done;
        done.Wait(thr::INFINITE);
      }
      bad.Detect(results);
    }
    glo::SetErrorTraceWriter(nullptr);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(g_traced,
              (std::vector<std::string>{
                  "Serial ports /dev/null, /dev/ttyNOSUCH9: 2 not answering, Windows Error Code 2: The system cannot "
                  "find the file specified.",
                  "Serial ports " + heldName + ": 1 not answering, Windows Error Code 32: The process cannot access the "
                  "file because it is being used by another process.",
                  "Serial ports " + silentName + ": 1 not answering, no answer in time"}))
        << (quick ? "quick" : "full");
  }
  close(slave);
  close(master);
}

}  // namespace
