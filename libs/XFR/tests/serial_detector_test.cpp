// Serial unit detection over pseudo-terminals: a simulated unit that
// answers and a port where nothing answers, on the injected clock.
#include "FakeClock.h"
#include "GLO_Exception.h"
#include "PtyUnit.h"
#include "XFR_SerialDetector.h"

#include <gtest/gtest.h>

#include "SharedTempDir.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
    Pause();
    close(m_wake[0]);
    close(m_wake[1]);
    close(m_slave);
    close(m_master);
  }
  const std::wstring& GetPortName() const { return m_name; }
  // The reader ends, so that a child forked meanwhile finds no lock held by
  // a thread it does not have (the allocator's among them); Resume starts
  // it again.
  void Pause() {
    if (!m_reader.joinable()) return;
    (void)!write(m_wake[1], "x", 1);
    m_reader.join();
    char c;
    (void)!read(m_wake[0], &c, 1);
  }
  void Resume() {
    if (!m_reader.joinable()) m_reader = std::thread([this] { Read(); });
  }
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

// Runs a search of the ports, quick or full, and returns the lines it traced.
std::vector<std::string> TraceSearch(bool quick, const std::vector<std::wstring>& ports) {
  tst::ScopedFakeClock_t clock;
  std::vector<xfr::SerialDetector_t::Result_t> results;
  g_traced.clear();
  glo::SetErrorTraceWriter(RecordTrace);
  {
    const tst::ClockPump_t pump(clock);
    xfr::SerialDetector_t search(quick, ports);
    // Collected once every port is through: the pumped clock could run out
    // the collecting wait while a thread is busy between two of its waits.
    for (const auto& port : search.GetPorts()) {
      const thr::Event_t done = port->done;
      done.Wait(thr::INFINITE);
    }
    search.Detect(results);
  }
  glo::SetErrorTraceWriter(nullptr);
  std::vector<std::string> lines = g_traced;
  if (!results.empty()) lines.emplace_back("a unit was found");
  return lines;
}

constexpr uid_t kNobody = 65534;

// As TraceSearch, but as a user who is not root (root opens any port):
// this user when it is none, else another user in a child process.
// The silent port's reader, this process's only other thread, is paused
// while the child is forked.
std::vector<std::string> TraceSearchAsAUser(bool quick, const std::vector<std::wstring>& ports, SilentPort_t& silent) {
  if (geteuid() != 0) return TraceSearch(quick, ports);
  int out[2];
  if (pipe(out) != 0) return {"no pipe"};
  silent.Pause();
  const pid_t pid = fork();
  if (pid != 0) silent.Resume();
  if (pid == 0) {
    close(out[0]);
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    std::string text;
    for (const std::string& line : TraceSearch(quick, ports)) text += line + "\n";
    const bool written = write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(written ? 0 : 3);
  }
  close(out[1]);
  std::string text;
  char buffer[1024];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"the search as another user failed"};
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// A pseudo-terminal's far end; its own end's name. Unlocked, its own end
// opens; locked (as it is made), opening it fails with an I/O error.
class Terminal_t {
 public:
  explicit Terminal_t(bool unlocked) {
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || grantpt(m_master) != 0 || (unlocked && unlockpt(m_master) != 0)) {
      throw std::runtime_error("posix_openpt");
    }
    m_name = ptsname(m_master);
  }
  ~Terminal_t() { close(m_master); }
  Terminal_t(const Terminal_t&) = delete;
  Terminal_t& operator=(const Terminal_t&) = delete;
  const std::string& Name() const { return m_name; }
  std::wstring WName() const { return std::wstring(m_name.begin(), m_name.end()); }

 private:
  int m_master = -1;
  std::string m_name;
};

// Ports without a unit are not found, without a word to the user; the debug
// trace gets one line per search and reason, naming the ports, however often
// each port was tried (the full search opens each once per wake-up rate).
// The reason is each port's own: what it is, or what the system answered.
TEST(SerialDetectionEdges, PortsWithoutAUnitTraceOneLinePerReason) {
  tst::ScopedFakeClock_t clock;
  std::vector<xfr::SerialDetector_t::Result_t> results{{}};
  xfr::SerialDetector_t none(true, {});
  none.Detect(results);
  EXPECT_TRUE(results.empty());

  // The ports' names are open to the other user where one searches.
  const tst::SharedTempDir_t shared;
  const std::filesystem::path file = shared.Path() / "ttyFile";
  std::ofstream(file) << "a regular file";
  std::filesystem::permissions(file, std::filesystem::perms::all);
  const auto forSearcher = [](const std::string& name) {
    if (geteuid() == 0) {
      ASSERT_EQ(chown(name.c_str(), kNobody, static_cast<gid_t>(-1)), 0);
    }
  };
  // A terminal another program holds.
  const Terminal_t held(true);
  forSearcher(held.Name());
  const int holder = open(held.Name().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  // A terminal the searcher may not open.
  const Terminal_t denied(true);
  ASSERT_EQ(chmod(denied.Name().c_str(), 0), 0);
  // A terminal that fails to open with an I/O error.
  const Terminal_t failing(false);
  forSearcher(failing.Name());
  SilentPort_t silent;
  const std::string silentName(silent.GetPortName().begin(), silent.GetPortName().end());
  forSearcher(silentName);

  const struct {
    std::string port;
    std::string cause;
  } kinds[] = {
      {"/dev/null", "not a terminal"},
      {"/dev/ttyNOSUCH9", "No such file or directory"},
      {held.Name(), "held by another program (locked)"},
      {file.string(), "not a terminal"},
      {denied.Name(), "Permission denied"},
      {failing.Name(), "Input/output error"},
      {silentName, "no answer in time"},
  };
  std::vector<std::wstring> ports;
  // The lines expected: causes in the order of their first port.
  std::vector<std::pair<std::string, std::vector<std::string>>> lines;
  for (const auto& k : kinds) {
    ports.emplace_back(k.port.begin(), k.port.end());
    auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == k.cause; });
    if (it == lines.end()) it = lines.insert(lines.end(), {k.cause, {}});
    it->second.push_back(k.port);
  }
  std::vector<std::string> expected;
  for (const auto& [cause, names] : lines) {
    std::string line = "Serial ports ";
    for (std::size_t i = 0; i < names.size(); ++i) line += (i ? ", " : "") + names[i];
    expected.push_back(line + ": " + std::to_string(names.size()) + " not answering, " + cause);
  }
  for (const bool quick : {true, false}) {
    EXPECT_EQ(TraceSearchAsAUser(quick, ports, silent), expected) << (quick ? "quick" : "full");
  }
  close(holder);
}

}  // namespace
