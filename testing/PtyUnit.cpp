/*
 * Simulates the device end of a serial line on the master side of a pseudo-terminal. One thread,
 * Run, reads the host's bytes, rebuilds checksummed frames from them and passes each to OnFrame,
 * which acknowledges it and queues the core's answers; Pump then releases the queue as the host's
 * ACKs come in. The sending queue and the reassembly state belong to that thread and have no lock,
 * so other threads hand over work through lists under m_mutex and wake it through the eventfd
 * m_wake. AutoAdvance_t runs a second thread that uses SyncIdle to learn that the unit has nothing
 * left to read before it moves the fake clock.
 */
#include "PtyUnit.h"

#include "SPO_Termios.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace tst {

namespace {

constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint16_t kNoAck = 69;

// kDeaf drops the bytes and kHeard parses them. kHeardAtBase parses them too, but a good data
// frame first puts the core back to 9600.
enum Hearing_t { kDeaf, kHeard, kHeardAtBase };

// Low byte first: 0x1234 becomes {0x34, 0x12}.
std::vector<std::uint8_t> U16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

// Reads width bytes, low byte first: {0x80, 0x25, 0, 0} gives 0x2580, or 9600. There is no bounds
// check, so callers test the size beforehand.
std::uint32_t GetU(const std::vector<std::uint8_t>& d, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(d[at + i]) << (8 * i);
  return v;
}

// True within 2.5 % of b: for b = 9600 the limit is 240 either way. The larger value comes first
// in the subtraction because the operands are unsigned, and the 64-bit product cannot overflow.
bool Near(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t d = a > b ? a - b : b - a;
  return d * 1000 <= static_cast<std::uint64_t>(b) * 25;
}

}  // namespace

PtyUnit_t::PtyUnit_t(SimCore_t& core) : m_core(core) {
  char name[256] = {};
  termios raw{};
  // Raw mode keeps the terminal from echoing, translating or interpreting the binary bytes of the
  // frames.
  cfmakeraw(&raw);
  if (::openpty(&m_master, &m_slave, name, &raw, nullptr) != 0) throw std::runtime_error("openpty");
  ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
  ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
  ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
  // Non-blocking, because Run reads it on every round, also when only the terminal woke it.
  m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const std::string n(name);
  m_portName.assign(n.begin(), n.end());
  // Started last: Run uses both descriptors at once.
  m_thread = std::thread([this] { Run(); });
}

PtyUnit_t::~PtyUnit_t() {
  // Set before the wake is written; the other way round, Run could use up the wake, still see
  // false and go back to an endless poll.
  m_stop = true;
  const std::uint64_t one = 1;
  (void)!::write(m_wake, &one, sizeof one);
  // The thread polls and reads these descriptors, so it has to end before they are closed.
  m_thread.join();
  ::close(m_wake);
  ::close(m_master);
  ::close(m_slave);
}

std::vector<std::uint8_t> PtyUnit_t::Encode(const iol::Frame_t& frame, bool badChecksum) {
  std::vector<std::uint8_t> out{kDle};
  std::uint8_t sum = 0;
  // Doubles a 0x10 inside the frame so that it cannot pass for the closing DLE; the checksum
  // counts it once.
  auto put = [&](std::uint8_t b) {
    out.push_back(b);
    if (b == kDle) out.push_back(kDle);
    sum = static_cast<std::uint8_t>(sum + b);
  };
  put(static_cast<std::uint8_t>(frame.GetId()));
  put(static_cast<std::uint8_t>(frame.GetBytes().size()));
  for (std::uint8_t b : frame.GetBytes()) put(b);
  // Makes id, size, payload and checksum add up to 0 modulo 256. For id 6 with payload {0x0A,
  // 0x00} the sum is 6 + 2 + 10 = 18, so the byte is 0xEE; badChecksum makes it 0xEF.
  put(static_cast<std::uint8_t>(-sum + (badChecksum ? 1 : 0)));
  out.push_back(kDle);
  out.push_back(kEtx);
  return out;
}

void PtyUnit_t::WriteAll(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // Only the unit's thread may read here, since it alone owns m_pendingInput. A test thread in
      // SendRaw or SendFrame just waits for room.
      const bool unitThread = std::this_thread::get_id() == m_thread.get_id();
      pollfd p{m_master, static_cast<short>(unitThread ? POLLOUT | POLLIN : POLLOUT), 0};
      ::poll(&p, 1, -1);
      if (unitThread && (p.revents & POLLIN) != 0) {
        std::uint8_t bytes[4096];
        const ssize_t got = ::read(m_master, bytes, sizeof bytes);
        // Run takes these bytes before it reads the terminal again, which keeps the host's bytes
        // in order.
        if (got > 0) m_pendingInput.insert(m_pendingInput.end(), bytes, bytes + got);
      }
    } else {
      return;
    }
  }
}

void PtyUnit_t::SendRaw(const std::vector<std::uint8_t>& bytes) { WriteAll(bytes); }

void PtyUnit_t::Offer(const iol::Frame_t& frame) {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // Queued before the wake is written, so the round that wakes finds it. SendData is not called
    // from here because m_outgoing has no lock.
    m_offered.push_back(frame);
  }
  const std::uint64_t one = 1;
  (void)!::write(m_wake, &one, sizeof one);
}

// A frame counts as sent before its bytes go: the host may read them and a
// test look before this thread could record them.
void PtyUnit_t::SendFrame(const iol::Frame_t& frame) {
  // This path bypasses m_outgoing and m_inFlight, so a NAK does not bring the frame again.
  Record(frame);
  WriteAll(Encode(frame));
}

void PtyUnit_t::Record(const iol::Frame_t& frame) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_framesToHost.push_back(frame);
}

int PtyUnit_t::Hears() {
  std::uint32_t portRate = 0;
  spo::tty::GetRate(m_slave, portRate);
  std::lock_guard<std::mutex> g(m_core.Mutex());
  if (m_core.Faults().silent) return kDeaf;
  const std::uint32_t rate = m_core.GetRate();
  // Tested before the 9600 case, so a unit that is itself at 9600 counts as kHeard. With the core
  // at 115200, a port at 9600 gives kHeardAtBase and one at 19200 gives kDeaf.
  if (Near(portRate, rate) && m_core.Faults().refusedRates.count(rate) == 0) return kHeard;
  if (portRate == 9600) return kHeardAtBase;
  return kDeaf;
}

void PtyUnit_t::Emit(const iol::Frame_t& frame, bool corrupt) {
  // The frame is recorded as it was meant, even when corrupt spoils its checksum on the line.
  Record(frame);
  WriteAll(Encode(frame, corrupt));
}

void PtyUnit_t::Pump() {
  // A loop, because frames with id kNoAck do not stop it: with ids 69, 69, 10 queued, all three go
  // out and the last stays in flight.
  while (m_inFlight.empty() && !m_awaitingPieceAnswer && !m_outgoing.empty()) {
    const iol::Frame_t frame = m_outgoing.front();
    m_outgoing.pop_front();
    bool corrupt = false;
    {
      std::lock_guard<std::mutex> g(m_core.Mutex());
      // Counts only frames from the queue; ACKs, NAKs and resends do not pass here, so a spoiled
      // frame goes out intact after a NAK.
      if (m_core.Faults().badFrameNext > 0) {
        --m_core.Faults().badFrameNext;
        corrupt = true;
      }
    }
    Emit(frame, corrupt);
    // The screen stream goes unacknowledged; everything else waits for its ACK.
    if (frame.GetId() != kNoAck) m_inFlight.assign(1, frame);
  }
}

void PtyUnit_t::Acknowledged(std::uint8_t id) {
  // An ACK with nothing in flight, or for another id, changes nothing. Only the low byte of the id
  // is compared.
  if (m_inFlight.empty() || static_cast<std::uint8_t>(m_inFlight.front().GetId()) != id) return;
  const iol::Frame_t frame = m_inFlight.front();
  m_inFlight.clear();
  // The new rate once the host has the acceptance, at the old one.
  if (frame.GetId() == SimCore_t::kBaudAccept && frame.GetBytes().size() >= 4) {
    std::lock_guard<std::mutex> g(m_core.Mutex());
    m_core.SetRate(GetU(frame.GetBytes(), 0, 4));
  }
  // A head that does not hold its whole payload, and every piece, wait for the host's answer.
  const std::vector<std::uint8_t>& d = frame.GetBytes();
  // For a 300-byte payload the head has 255 bytes, 249 of them payload, and 300 > 249, so the unit
  // waits. The size test comes first because d.size() - 6 would wrap on a shorter frame.
  if (frame.GetId() == 124 || (frame.GetId() == 123 && d.size() >= 6 && GetU(d, 0, 4) > d.size() - 6)) {
    m_awaitingPieceAnswer = true;
  }
  Pump();
}

bool PtyUnit_t::TakesLargePackets() const {
  for (const auto& [tag, number] : m_core.Fixture().protocols) {
    if (tag == 'T' && number == 1) return true;
  }
  return false;
}

void PtyUnit_t::SendData(const iol::Frame_t& frame) {
  const std::vector<std::uint8_t>& d = frame.GetBytes();
  // Id and size each have one byte on the line, so anything above 255 in either needs the large
  // form.
  if (frame.GetId() <= 255 && d.size() <= 255) {
    m_outgoing.push_back(frame);
  } else if (!TakesLargePackets()) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_unsendable.push_back(frame);
  } else {
    std::vector<std::uint8_t> head;
    for (int i = 0; i < 4; ++i) head.push_back(static_cast<std::uint8_t>(d.size() >> (8 * i)));
    const auto id = U16(frame.GetId());
    head.insert(head.end(), id.begin(), id.end());
    // A head is 4 bytes of total size, 2 of id and up to 249 of payload, 255 in all; a piece is a
    // sequence byte and up to 254. A 600-byte payload splits into 249, 254 and 97.
    std::size_t at = std::min<std::size_t>(d.size(), 249);
    head.insert(head.end(), d.begin(), d.begin() + at);
    m_outgoing.emplace_back(123, std::move(head));
    for (std::uint8_t seq = 0; at < d.size(); ++seq) {
      const std::size_t n = std::min<std::size_t>(d.size() - at, 254);
      std::vector<std::uint8_t> piece{seq};
      piece.insert(piece.end(), d.begin() + at, d.begin() + at + n);
      m_outgoing.emplace_back(124, std::move(piece));
      at += n;
    }
  }
  Pump();
}

void PtyUnit_t::OnFrame(const iol::Frame_t& frame) {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_framesFromHost.push_back(frame);
  }
  // Notified before the frame is handled, so a test woken by AwaitFramesFromHost may run before
  // the answers exist.
  m_changed.notify_all();
  const std::vector<std::uint8_t>& d = frame.GetBytes();
  const std::uint16_t id = frame.GetId();
  if (id == 6) {
    if (!d.empty()) Acknowledged(d[0]);
    return;
  }
  if (id == 21) {
    // Whatever the NAK names, the frame in flight is what goes out again, and it is recorded a
    // second time.
    if (!m_inFlight.empty()) Emit(m_inFlight.front());
    return;
  }
  // 125 and 126 are exempt because they are the answers m_awaitingPieceAnswer waits for.
  if (id != 125 && id != 126 && (!m_inFlight.empty() || m_awaitingPieceAnswer)) {
    // The host speaks instead of acknowledging: it has given up on what the
    // unit was sending (a cancel, say), and the unit drops it.
    m_inFlight.clear();
    m_outgoing.clear();
    m_awaitingPieceAnswer = false;
  }
  {
    // Released before each Emit, which can block until the host reads. nakNext is used up before
    // abortNext, and a frame caught by either never reaches the core.
    std::unique_lock<std::mutex> g(m_core.Mutex());
    SimFaults_t& f = m_core.Faults();
    if (f.nakNext > 0) {
      --f.nakNext;
      g.unlock();
      Emit(iol::Frame_t(21, {static_cast<std::uint8_t>(id)}));
      return;
    }
    if (f.abortNext > 0) {
      --f.abortNext;
      const std::uint16_t abortId = f.abortId;
      g.unlock();
      Emit(iol::Frame_t(abortId, U16(1)));
      return;
    }
  }
  if (id == 125 || id == 126) {
    Emit(iol::Frame_t(6, U16(id)));
    // Either id releases the queue; the content of the answer is not looked at.
    m_awaitingPieceAnswer = false;
    Pump();
    return;
  }
  // The core sees a frame before the host has its acknowledgement, so a
  // test that waited for the send finds it there.
  std::vector<iol::Frame_t> answers;
  std::vector<std::uint8_t> pieceAnswer;
  if (id == 123 && d.size() >= 6) {
    // A new head replaces whatever was gathered before.
    m_largeTotal = GetU(d, 0, 4);
    m_largeId = static_cast<std::uint16_t>(GetU(d, 4, 2));
    m_large.assign(d.begin() + 6, d.end());
    // Pieces are still to come, so the host needs an answer to go on; a head that holds the whole
    // payload gets only its ACK.
    if (m_large.size() < m_largeTotal) pieceAnswer = {123, 0, 0, 0, 0};
  } else if (id == 124 && !d.empty()) {
    m_large.insert(m_large.end(), d.begin() + 1, d.end());
    // The last byte returns the piece's sequence number; the packet's id is filled in below.
    pieceAnswer = {124, 0, 0, 0, d[0]};
  }
  if (!pieceAnswer.empty()) {
    pieceAnswer[2] = static_cast<std::uint8_t>(m_largeId);
    pieceAnswer[3] = static_cast<std::uint8_t>(m_largeId >> 8);
  }
  if (id != 123 && id != 124) {
    answers = m_core.Answer(frame);
  } else if (m_large.size() >= m_largeTotal) {
    // The core gets the rebuilt frame under its real id: with a total of 300, a head of 249 and a
    // piece of 51 bytes complete it.
    answers = m_core.Answer(iol::Frame_t(m_largeId, m_large));
  }
  // Has to precede the SendData calls, which may write at once. The piece answer is queued ahead
  // of the core's answers.
  Emit(iol::Frame_t(6, U16(id)));
  if (!pieceAnswer.empty()) SendData(iol::Frame_t(125, pieceAnswer));
  for (const iol::Frame_t& answer : answers) SendData(answer);
}

void PtyUnit_t::Run() {
  std::vector<std::uint8_t> buffer(4096);
  while (!m_stop) {
    pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wake, POLLIN, 0}};
    ::poll(fds, 2, -1);
    // Empties the counter, or poll would return at once forever; several wakes may merge into one
    // round.
    std::uint64_t drained = 0;
    (void)!::read(m_wake, &drained, sizeof drained);
    std::uint64_t request = 0;
    std::vector<iol::Frame_t> offered;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      // Taken before the terminal is read, so that bytes which arrived before the request are
      // covered by this round.
      request = m_syncRequested;
      offered.swap(m_offered);
    }
    for (const iol::Frame_t& frame : offered) SendData(frame);
    bool gotAny = !offered.empty();
    for (;;) {
      ssize_t n = 0;
      if (!m_pendingInput.empty()) {
        n = static_cast<ssize_t>(std::min(m_pendingInput.size(), buffer.size()));
        std::copy_n(m_pendingInput.begin(), n, buffer.begin());
        m_pendingInput.erase(m_pendingInput.begin(), m_pendingInput.begin() + n);
      } else {
        n = ::read(m_master, buffer.data(), buffer.size());
      }
      // Nothing left to read, or an error: either ends the round.
      if (n <= 0) break;
      gotAny = true;
      const int hearing = Hears();
      {
        std::lock_guard<std::mutex> g(m_mutex);
        // Kept even when the unit is deaf, so tests see bytes sent at a wrong rate.
        m_bytesFromHost.insert(m_bytesFromHost.end(), buffer.begin(), buffer.begin() + n);
      }
      if (hearing == kDeaf) {
        m_state = 0;  // garbage at the wrong rate
        continue;
      }
      for (ssize_t i = 0; i < n; ++i) {
        const std::uint8_t b = buffer[static_cast<std::size_t>(i)];
        // 0 looks for a DLE, 1 expects the id, 2 collects the block and 3 has seen a DLE inside
        // it. The state outlasts a read, so a frame may arrive in parts.
        switch (m_state) {
          case 0:
            if (b == kDle) m_state = 1;
            break;
          case 1:
            // A DLE or ETX here belongs to the inside or end of a frame joined midway, not to a
            // start.
            if (b == kDle || b == kEtx) {
              m_state = 0;
            } else {
              m_block.assign(1, b);
              m_state = 2;
            }
            break;
          case 2:
            if (b == kDle) {
              m_state = 3;
            } else {
              m_block.push_back(b);
            }
            break;
          case 3:
            if (b == kDle) {
              m_block.push_back(b);
              m_state = 2;
            } else if (b == kEtx) {
              m_state = 0;
              std::uint8_t sum = 0;
              for (std::uint8_t x : m_block) sum = static_cast<std::uint8_t>(sum + x);
              // The block is id, size, payload and checksum: 06 02 0A 00 EE has 5 = 2 + 3 bytes
              // and sums to 0x100, which is 0 in a byte. The length test comes first so that
              // m_block[1] exists.
              if (m_block.size() < 3 || m_block.size() != m_block[1] + 3u || sum != 0) {
                Emit(iol::Frame_t(21, {m_block.empty() ? std::uint8_t{0} : m_block[0]}));
                break;
              }
              const iol::Frame_t frame(m_block[0], std::vector<std::uint8_t>(m_block.begin() + 2, m_block.end() - 1));
              const bool data = frame.GetId() != 6 && frame.GetId() != 21;
              if (hearing == kHeardAtBase) {
                // Confused at a rate it cannot keep, the unit listens at 9600 again.
                if (!data) break;
                // The lock ends with this block, before OnFrame takes the same mutex.
                std::lock_guard<std::mutex> g(m_core.Mutex());
                m_core.SetRate(9600);
              }
              OnFrame(frame);
            } else {
              m_state = 0;
            }
            break;
        }
      }
    }
    {
      std::lock_guard<std::mutex> g(m_mutex);
      if (request > m_syncDone) {
        // Idle means that this round neither read a byte nor sent an offered frame.
        m_syncIdle = !gotAny;
        m_syncDone = request;
      }
    }
    m_changed.notify_all();
  }
}

bool PtyUnit_t::SyncIdle() {
  std::uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // A round already under way carries an older number and cannot satisfy this call; only one
    // that begins later does.
    ticket = ++m_syncRequested;
  }
  const std::uint64_t one = 1;
  (void)!::write(m_wake, &one, sizeof one);
  std::unique_lock<std::mutex> l(m_mutex);
  m_changed.wait(l, [&] { return m_syncDone >= ticket || m_stop; });
  return m_syncIdle;
}

std::vector<std::uint8_t> PtyUnit_t::BytesFromHost() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_bytesFromHost;
}

std::vector<iol::Frame_t> PtyUnit_t::FramesFromHost() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_framesFromHost;
}

std::vector<iol::Frame_t> PtyUnit_t::FramesToHost() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_framesToHost;
}

std::vector<iol::Frame_t> PtyUnit_t::Unsendable() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_unsendable;
}

void PtyUnit_t::AwaitFramesFromHost(std::size_t n) {
  std::unique_lock<std::mutex> l(m_mutex);
  // Counts from the unit's construction, so n is a running total and not a number of further
  // frames.
  m_changed.wait(l, [&] { return m_framesFromHost.size() >= n; });
}

// m_thread is the last member declared, so m_stop and m_advanced are initialised before Run
// starts.
AutoAdvance_t::AutoAdvance_t(FakeClock_t& clock, PtyUnit_t& unit)
    : m_clock(clock), m_unit(unit), m_thread([this] { Run(); }) {}

AutoAdvance_t::~AutoAdvance_t() {
  // Set before Interrupt, so that the woken thread finds it true.
  m_stop = true;
  m_clock.Interrupt();
  m_thread.join();
}

// A thread between two waits (woken, or put aside by a busy machine) would
// find its next deadline already passed if time jumped now: time moves only
// once every thread of the test sleeps and the waits are still those seen.
bool AutoAdvance_t::Rested(std::uint64_t begun, std::int64_t deadline) {
  for (;;) {
    if (m_stop || m_clock.WaitsBegun() != begun || m_clock.EarliestDeadline() != deadline) return false;
    if (OtherThreadsRest()) return true;
    std::this_thread::yield();
  }
}

void AutoAdvance_t::Run() {
  while (m_clock.AwaitTimedWaiter(m_stop)) {
    const std::uint64_t begun = m_clock.WaitsBegun();
    bool inPoll = false;
    const std::int64_t deadline = m_clock.EarliestDeadline(&inPoll);
    // No deadline is left to jump to, so the loop goes back to waiting.
    if (deadline == glo::kForever) continue;
    if (!m_unit.SyncIdle()) continue;
    if (inPoll) {
      // Bytes on their way to the host: it wakes for them by itself.
      pollfd p{m_unit.GetSlaveFd(), POLLIN, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        std::this_thread::yield();
        continue;
      }
    }
    if (!Rested(begun, deadline)) continue;
    // Asked again because the host may have sent something while Rested was waiting.
    if (!m_unit.SyncIdle() || m_clock.WaitsBegun() != begun || m_clock.EarliestDeadline() != deadline) continue;
    const std::int64_t now = m_clock.TickMilliseconds();
    if (deadline > now) {
      // Counted first: the waiter may be done and asked before Advance returns.
      m_advanced += deadline - now;
      m_clock.Advance(deadline - now);
    } else {
      // The deadline has already passed, so the clock stays and the waiter gets a chance to run.
      std::this_thread::yield();
    }
  }
}

}  // namespace tst
