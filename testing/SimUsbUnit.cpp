/*
 * Simulates a USB unit in memory by completing the host's transfers directly from queues. Start
 * turns a write into part of a host packet, and OnPacket answers each finished packet itself or
 * through the protocol core, queueing the replies on the bulk and interrupt pipes. Serve then
 * pairs queued bytes with waiting reads, whichever side came first. One mutex guards the queues,
 * and the Await methods sleep on a condition variable until those queues reach the wanted state.
 * The lists, transports and transfers handed out refer back to the unit, so it must outlive them.
 */
#include "SimUsbUnit.h"

#include "IOU_Exception.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace tst {

namespace {

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t GetU32(const std::vector<std::uint8_t>& in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(in[at + i]) << (8 * i);
  return v;
}

}  // namespace

// One transfer as the host sees it. While it is unfinished, a queue of the unit holds a raw
// pointer to it, so it has to be withdrawn before it goes.
class SimUsbUnit_t::Io_t : public iou::UsbIo_t {
 public:
  explicit Io_t(SimUsbUnit_t& unit) : m_unit(unit) {}
  // Destroying an unfinished transfer cancels it first, so Serve can no longer reach this object
  // or write to the host's buffer.
  ~Io_t() override {
    // Under the unit's lock, which Finish holds to its end.
    m_unit.Cancel(this);
    if (m_fd >= 0) ::close(m_fd);
  }
  // Made on first use: most transfers end inside Start, and three system
  // calls per transfer would dominate a long receive.
  int GetWaitFd() const override {
    const std::lock_guard<std::mutex> g(m_unit.m_mutex);
    if (m_fd < 0) {
      // If the transfer has already ended, the counter starts at 1 and the descriptor is readable
      // at once. The lock keeps Finish from slipping in between the look at m_done and the
      // creation, which would lose the wake-up.
      m_fd = ::eventfd(m_done ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (m_fd < 0) throw std::runtime_error("eventfd");
    }
    return m_fd;
  }
  bool IsDone() const override { return m_done; }
  void Cancel() override { m_unit.Cancel(this); }
  iou::UsbIoResult_t GetResult() const override { return m_result; }

  // Called with the unit's lock held.
  void Finish(const iou::UsbIoResult_t& result) {
    // The result is stored before the atomic flag is set, so a host that sees IsDone return true
    // can read the result without the lock.
    m_result = result;
    m_done = true;
    if (m_fd < 0) return;
    // An eventfd takes an eight-byte number and adds it to its counter, which makes the descriptor
    // readable.
    const std::uint64_t one = 1;
    (void)!::write(m_fd, &one, sizeof one);
  }

 private:
  SimUsbUnit_t& m_unit;
  mutable int m_fd = -1;  // guarded by the unit's lock
  std::atomic<bool> m_done{false};
  iou::UsbIoResult_t m_result;
};

class SimUsbUnit_t::Transport_t : public iou::UsbTransport_t {
 public:
  explicit Transport_t(SimUsbUnit_t& unit) : m_unit(unit) {
    const std::lock_guard<std::mutex> g(m_unit.m_mutex);
    ++m_unit.m_transportsOpen;
  }
  ~Transport_t() override {
    const std::lock_guard<std::mutex> g(m_unit.m_mutex);
    --m_unit.m_transportsOpen;
  }
  std::uint32_t GetInterfaceVersion() override { return m_unit.m_knobs.interfaceVersion; }
  std::uint16_t GetBulkPacketSize() override { return m_unit.m_knobs.packetSize; }
  std::unique_ptr<iou::UsbIo_t> Start(iou::Pipe_t pipe, std::uint8_t* data, std::size_t length) override {
    return m_unit.Start(pipe, data, length);
  }

 private:
  SimUsbUnit_t& m_unit;
};

class SimUsbUnit_t::List_t : public iou::UsbDeviceList_t {
 public:
  List_t(SimUsbUnit_t& unit, std::vector<Listed_t> listed) : m_unit(unit), m_listed(std::move(listed)) {}
  // Balances the count that ListDevices raised, not the constructor. It takes the lock, so a list
  // must not be destroyed by code that holds it.
  ~List_t() override {
    const std::lock_guard<std::mutex> g(m_unit.m_mutex);
    --m_unit.m_listingsOpen;
  }
  std::size_t GetCount() const override { return m_listed.size(); }
  std::wstring GetPath(std::size_t index) const override {
    // The checked at() comes first and throws on a bad index, so the plain index below is within
    // range.
    if (!m_listed.at(index).readable) throw iou::Exception_t(GLO_HERE);
    return m_listed[index].path;
  }

 private:
  SimUsbUnit_t& m_unit;
  std::vector<Listed_t> m_listed;
};

SimUsbUnit_t::SimUsbUnit_t(SimCore_t& core, std::wstring path) : m_core(core), m_path(std::move(path)) {
  m_listed.push_back({kId, m_path, true});
  // Registered last, when the unit's own entry is already in the list.
  iou::SetTransportProvider(this);
}

SimUsbUnit_t::~SimUsbUnit_t() { iou::SetTransportProvider(nullptr); }

void SimUsbUnit_t::AddListed(iou::UsbId_t id, const std::wstring& path, bool readable) {
  const std::lock_guard<std::mutex> g(m_mutex);
  m_listed.push_back({id, path, readable});
}

int SimUsbUnit_t::ListingsMade() {
  const std::lock_guard<std::mutex> g(m_mutex);
  return m_listingsMade;
}

int SimUsbUnit_t::ListingsOpen() {
  const std::lock_guard<std::mutex> g(m_mutex);
  return m_listingsOpen;
}

int SimUsbUnit_t::TransportsOpen() {
  const std::lock_guard<std::mutex> g(m_mutex);
  return m_transportsOpen;
}

std::vector<std::uint8_t> SimUsbUnit_t::Packet(std::uint8_t type, std::uint16_t id,
                                               const std::vector<std::uint8_t>& data) {
  // Type is byte 0, the id is in bytes 4 and 5, and the data length is in bytes 8 to 11, low byte
  // first; the rest of the header is zero. Packet(0, 2, {}) is 12 bytes, with only byte 4 set, to
  // 2.
  std::vector<std::uint8_t> out{type, 0, 0, 0, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8), 0, 0};
  PutU32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

void SimUsbUnit_t::QueueInterrupt(std::vector<std::uint8_t> bytes) {
  const std::lock_guard<std::mutex> g(m_mutex);
  m_interrupt.push_back({std::move(bytes)});
  Serve(m_interrupt, m_interruptReads, false);
}

void SimUsbUnit_t::QueueBulk(std::vector<std::uint8_t> bytes) {
  const std::lock_guard<std::mutex> g(m_mutex);
  m_bulk.push_back({std::move(bytes)});
  Serve(m_bulk, m_bulkReads, true);
}

void SimUsbUnit_t::Offer(const iol::Frame_t& frame) {
  const std::lock_guard<std::mutex> g(m_mutex);
  // The data is queued before its notice and under the same lock, so a host that reacts to the
  // notice finds the frame there.
  m_bulk.push_back({Packet(20, frame.GetId(), frame.GetBytes())});
  m_interrupt.push_back({Packet(0, 2, {})});
  Serve(m_bulk, m_bulkReads, true);
  Serve(m_interrupt, m_interruptReads, false);
}

std::vector<std::size_t> SimUsbUnit_t::WriteSizes() {
  const std::lock_guard<std::mutex> g(m_mutex);
  return m_writeSizes;
}

std::vector<std::vector<std::uint8_t>> SimUsbUnit_t::PacketsFromHost() {
  const std::lock_guard<std::mutex> g(m_mutex);
  return m_fromHost;
}

void SimUsbUnit_t::AwaitPacketsFromHost(std::size_t n) {
  std::unique_lock<std::mutex> l(m_mutex);
  // The count runs from the unit's construction, not from this call, and there is no time limit.
  m_changed.wait(l, [&] { return m_fromHost.size() >= n; });
}

std::size_t SimUsbUnit_t::BulkReads() {
  const std::lock_guard<std::mutex> g(m_mutex);
  return m_bulkReadCount;
}

std::size_t SimUsbUnit_t::ReadsStarted() {
  const std::lock_guard<std::mutex> g(m_mutex);
  return m_readsStarted;
}

void SimUsbUnit_t::AwaitInterruptIdle() {
  std::unique_lock<std::mutex> l(m_mutex);
  m_changed.wait(l, [&] { return m_interrupt.empty() && !m_interruptReads.empty(); });
}

void SimUsbUnit_t::AwaitBulkDrained() {
  std::unique_lock<std::mutex> l(m_mutex);
  // An empty queue means the last bytes were copied to the host's buffer, not that the host has
  // dealt with them; AwaitIdle also looks for the next read.
  m_changed.wait(l, [&] { return m_bulk.empty(); });
}

void SimUsbUnit_t::AwaitIdle() {
  std::unique_lock<std::mutex> l(m_mutex);
  m_changed.wait(l, [&] {
    // A host may read the bulk pipe only after a notice, so as long as no bulk read has completed,
    // none needs to be waiting there.
    return m_interrupt.empty() && !m_interruptReads.empty() && m_bulk.empty() &&
           (!m_bulkReads.empty() || m_bulkReadCount == 0);
  });
}

std::size_t SimUsbUnit_t::HeldWrites() {
  const std::lock_guard<std::mutex> g(m_mutex);
  return m_heldWrites.size();
}

std::size_t SimUsbUnit_t::CancelledWrites() {
  const std::lock_guard<std::mutex> g(m_mutex);
  return m_cancelledWrites;
}

std::unique_ptr<iou::UsbDeviceList_t> SimUsbUnit_t::ListDevices(const std::vector<iou::UsbId_t>& ids) {
  const std::lock_guard<std::mutex> g(m_mutex);
  std::vector<Listed_t> matching;
  for (const Listed_t& unit : m_listed) {
    // Keeps the order of m_listed, so the simulated unit comes first when its id is asked for. A
    // listing with no match still counts as made and open.
    if (std::find(ids.begin(), ids.end(), unit.id) != ids.end()) matching.push_back(unit);
  }
  ++m_listingsMade;
  ++m_listingsOpen;
  return std::make_unique<List_t>(*this, std::move(matching));
}

std::unique_ptr<iou::UsbTransport_t> SimUsbUnit_t::Open(const std::wstring& path) {
  // Only the simulated unit's own path opens; entries from AddListed fail here.
  if (path != m_path) throw iou::Exception_t(GLO_HERE);
  return std::make_unique<Transport_t>(*this);
}

std::unique_ptr<iou::UsbIo_t> SimUsbUnit_t::Start(iou::Pipe_t pipe, std::uint8_t* data, std::size_t length) {
  // Made before the lock is taken, so that on an exception the lock is released first and the
  // destructor of Io_t can take it. Start locks by itself, so its caller must not hold the lock.
  // The host's buffer must stay valid until the transfer ends.
  auto io = std::make_unique<Io_t>(*this);
  const std::lock_guard<std::mutex> g(m_mutex);
  switch (pipe) {
    case iou::Pipe_t::kBulkOut: {
      if (m_knobs.holdWrites) {
        // A held write is neither logged nor passed on. Only a cancel ends it; switching the knob
        // off later does not release it.
        m_heldWrites.push_back({io.get(), data, length});
        m_changed.notify_all();
        break;
      }
      m_writeSizes.push_back(length);
      // The bytes are copied, so the host may reuse its buffer as soon as the write is reported
      // finished.
      m_incoming.insert(m_incoming.end(), data, data + length);
      io->Finish({true, length, 0, {}});
      // A transfer that is not a whole number of bus packets ends the packet.
      if (length == 0 || m_knobs.packetSize == 0 || length % m_knobs.packetSize != 0) {
        // With 64-byte bus packets, writes of 64, 64 and 10 bytes form one packet of 138. A packet
        // of exactly 128 bytes is closed only by an empty write after it. A packetSize of 0 makes
        // each write a packet of its own.
        m_fromHost.push_back(std::move(m_incoming));
        m_incoming.clear();
        OnPacket(m_fromHost.back());
        m_changed.notify_all();
      }
      break;
    }
    case iou::Pipe_t::kBulkIn:
      ++m_readsStarted;
      if (m_knobs.endlessFullReads) {
        // Bypasses m_bulk, so anything queued there stays queued while the knob is on.
        std::fill(data, data + length, std::uint8_t{0x5A});
        ++m_bulkReadCount;
        io->Finish({true, length, 0, {}});
        break;
      }
      m_bulkReads.push_back({io.get(), data, length});
      Serve(m_bulk, m_bulkReads, true);
      break;
    case iou::Pipe_t::kInterruptIn:
      ++m_readsStarted;
      m_interruptReads.push_back({io.get(), data, length});
      Serve(m_interrupt, m_interruptReads, false);
      m_changed.notify_all();
      break;
  }
  return io;
}

// Fills the oldest read from the oldest packet until either runs out, and never joins two packets
// in one read. With 64-byte reads, 100 queued bytes arrive as 64 and 36, and 128 bytes as 64, 64
// and 0. The caller holds the lock.
void SimUsbUnit_t::Serve(std::deque<Outgoing_t>& queue, std::deque<Pending_t>& pending, bool bulk) {
  while (!queue.empty() && !pending.empty()) {
    const Pending_t read = pending.front();
    pending.pop_front();
    Outgoing_t& out = queue.front();
    const std::size_t n = std::min(read.length, out.bytes.size() - out.offset);
    std::copy(out.bytes.begin() + static_cast<std::ptrdiff_t>(out.offset),
              out.bytes.begin() + static_cast<std::ptrdiff_t>(out.offset + n), read.data);
    out.offset += n;
    // A packet that filled the read exactly is ended by the empty read after it.
    if (n < read.length) queue.pop_front();
    if (bulk) ++m_bulkReadCount;
    // Comes after the copy, because the host may use its buffer the moment the transfer shows as
    // done.
    read.io->Finish({true, n, 0, {}});
  }
  // Wakes the waiters even if nothing was moved, since a newly added read alone can make an Await
  // condition true.
  m_changed.notify_all();
}

void SimUsbUnit_t::OnPacket(const std::vector<std::uint8_t>& packet) {
  // The length field must match the bytes after the header exactly. A packet that fails this stays
  // in the host log but gets no answer.
  if (packet.size() < 12 || GetU32(packet, 8) != packet.size() - 12) return;
  const std::uint8_t type = packet[0];
  const std::uint16_t id = static_cast<std::uint16_t>(packet[4] | packet[5] << 8);
  // Packets of type 0 are answered here on the interrupt pipe; with its knob off, the request goes
  // unanswered.
  if (type == 0 && id == 5 && m_knobs.startSession) {
    std::vector<std::uint8_t> unitId;
    PutU32(unitId, m_knobs.unitId);
    m_interrupt.push_back({Packet(0, 6, unitId)});
  } else if (type == 0 && id == 16 && m_knobs.answerSizeRequest) {
    std::vector<std::uint8_t> size;
    PutU32(size, m_knobs.largestPacket);
    m_interrupt.push_back({Packet(0, 17, size)});
  } else if (type == 20) {
    const iol::Frame_t frame(id, std::vector<std::uint8_t>(packet.begin() + 12, packet.end()));
    // The core's mutex is taken while the unit's is held, so a scripted answer must not call
    // methods of this unit that lock, such as Offer or QueueBulk.
    const std::vector<iol::Frame_t> answers = m_core.Answer(frame);
    for (const iol::Frame_t& answer : answers) m_bulk.push_back({Packet(20, answer.GetId(), answer.GetBytes())});
    // One notice covers all the answers to this packet, however many bulk packets they make.
    if (!answers.empty()) m_interrupt.push_back({Packet(0, 2, {})});
  }
  Serve(m_interrupt, m_interruptReads, false);
  Serve(m_bulk, m_bulkReads, true);
}

// Takes the lock itself. A transfer that has already ended is in none of the queues, so cancelling
// it, or cancelling twice, changes nothing and its result stands.
void SimUsbUnit_t::Cancel(Io_t* io) {
  const std::lock_guard<std::mutex> g(m_mutex);
  for (std::deque<Pending_t>* pending : {&m_bulkReads, &m_interruptReads, &m_heldWrites}) {
    auto it = std::find_if(pending->begin(), pending->end(), [io](const Pending_t& p) { return p.io == io; });
    if (it == pending->end()) continue;
    // Removed from its queue before it is finished, so that it cannot be completed a second time.
    pending->erase(it);
    if (pending == &m_heldWrites) ++m_cancelledWrites;
    io->Finish({false, 0, -3, L"Transfer cancelled"});
    return;
  }
}

// The thread moves the clock exactly up to the earliest deadline: at 1000 with a deadline of 1500
// it advances by 500 and uses up one push.
ClockPusher_t::ClockPusher_t(FakeClock_t& clock, int pushes) : m_clock(clock), m_thread([this, pushes] {
  int left = pushes;
  while (left > 0 && m_clock.AwaitTimedWaiter(m_stop)) {
    const std::int64_t deadline = m_clock.EarliestDeadline();
    const std::int64_t now = m_clock.TickMilliseconds();
    if (deadline != glo::kForever && deadline > now) {
      m_clock.Advance(deadline - now);
      --left;
    } else {
      // A deadline already reached, or none at all, costs no push; the thread gives way so that a
      // waiter whose time has come can run, then looks again.
      std::this_thread::yield();
    }
  }
}) {}

ClockPusher_t::~ClockPusher_t() {
  // The flag is set before Interrupt, so a thread woken by it finds the flag already raised. The
  // join then keeps the thread from using m_clock or m_stop after this object is gone.
  m_stop = true;
  m_clock.Interrupt();
  m_thread.join();
}

}  // namespace tst
