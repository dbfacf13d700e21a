/*
 * Finds a GPS unit on USB, runs one session with it at a time and turns its reply packets into
 * numbers and texts. A request opens the session if needed, hands its packet to the writer thread
 * through a single send slot, pauses half a second and then searches the receive queue for the
 * packet id it expects. Two reader threads fill that queue: the interrupt reader gets packets and
 * notices, and a notice wakes the bulk reader to fetch more. The state is shared in one global
 * session, where a lock guards the queue and events hand over the send slot. Requests must run one
 * at a time, because the slot and the replies carry no mark of who asked.
 */
#include "DeviceClient.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <memory>
#include <mutex>
#include <thread>

#include "GLO_Clock.h"
#include "IOU_Exception.h"
#include "IOU_Transport.h"
#include "THR_Thread.h"
#include "UnitFiles.h"

namespace setup {

// Packet fields are copied between memory and wire without swapping bytes, so a big-endian host
// would misread ids, sizes and payload numbers.
static_assert(std::endian::native == std::endian::little, "packets are read in place");

namespace {

// Guards the settings behind Checks(); hold it for as long as the returned reference is used.
std::mutex g_checksMutex;
DeviceChecks_t& Checks() {
  static DeviceChecks_t checks;
  return checks;
}

// A copy: the settings may be replaced while a check runs.
DeviceChecks_t CurrentChecks() {
  // The copy is made before the lock is released. It still carries the same raw questions pointer,
  // so that object must outlive the checks that use it.
  const std::lock_guard<std::mutex> g(g_checksMutex);
  return Checks();
}

// Builds the id list from the current settings at each call, so replaced settings take effect at
// the next listing.
std::vector<iou::UsbId_t> UnitIds() {
  std::vector<iou::UsbId_t> ids;
  for (const auto& [vendor, product] : CurrentChecks().unitIds) ids.push_back({vendor, product});
  return ids;
}

// The present interfaces of the driver, in the system's order; none when the
// listing fails.
std::unique_ptr<iou::UsbDeviceList_t> ListInterfaces() {
  // A missing provider and a listing that throws both end as null, which callers treat like an
  // empty list.
  try {
    iou::UsbTransportProvider_t& provider = iou::GetTransportProvider();
    if (!provider.IsAvailable()) return nullptr;
    return provider.ListDevices(UnitIds());
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Returns whether test mode settled the matter; the user's reply goes to answer. Test mode without
// a questions object returns false, so the caller goes on to the real probe.
bool AskTestMode(const wchar_t* question, bool& answer) {
  const DeviceChecks_t checks = CurrentChecks();
  if (!checks.testMode || !checks.questions) return false;
  answer = checks.questions->AskYesNo(question);
  return true;
}

bool ProbeNames(const char* family) {
  bool answer = false;
  if (AskTestMode(L"Is unit plugged in?", answer)) return answer;
  return ProbeDeviceNames(CurrentChecks(), family);
}

// A manual-reset event that poll() can wait on beside other descriptors.
class Event_t {
 public:
  // The eventfd counter serves as the flag: non-zero means set and readable. Non-blocking mode
  // lets Reset() return at once when nothing was set.
  Event_t() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Event_t() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // Not copyable, since two owners would close the same descriptor twice.
  Event_t(const Event_t&) = delete;
  Event_t& operator=(const Event_t&) = delete;
  bool Valid() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }
  // Several calls before a Reset() only raise the counter, so they merge into one signal.
  void Set() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
  }
  // One read takes the whole counter back to zero, however often Set() was called.
  void Reset() {
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_fd, &value, sizeof value);
  }

 private:
  int m_fd;
};

// Which descriptor became readable first (its index), -1 when the time ran
// out, -2 when the wait failed. No time-out waits without limit.
int WaitAny(std::initializer_list<int> fds, std::int64_t timeoutMs) {
  // Room for three descriptors; a longer list would write past the array.
  pollfd p[3] = {};
  std::size_t n = 0;
  for (int fd : fds) p[n++] = {fd, POLLIN, 0};
  glo::Clock_t& clock = glo::GetClock();
  // The deadline is fixed once, so a wait resumed after a signal doesn't start its time-out
  // afresh.
  const std::int64_t deadline = timeoutMs < 0 ? glo::kForever : clock.TickMilliseconds() + timeoutMs;
  for (;;) {
    const int r = clock.PollUntil(p, n, deadline);
    if (r == 0) return -1;
    if (r < 0) {
      if (errno == EINTR) continue;
      return -2;
    }
    for (std::size_t i = 0; i < n; ++i) {
      // The lowest index wins when several are ready, which is why callers list the stop event
      // first. Error and hang-up flags count as ready too, because poll() reports them unasked.
      if (p[i].revents) return static_cast<int>(i);
    }
  }
}

// Results of waiting for one transfer. They are a separate set from the kUsbSend codes, and the
// writer translates between the two.
constexpr int kIoStopped = 0;
constexpr int kIoTimedOut = 1;
constexpr int kIoFailed = 2;
constexpr int kIoCompleted = 3;

// State of the one session. The events and the device must exist before the threads start and may
// go only after they are joined, since the threads use them without a lock.
struct Session_t {
  // Cleared by the interrupt reader when it ends, so it can be false while the device and the
  // other threads are still there.
  std::atomic<bool> open{false};
  // Set by the unit's packet of type 0 with id 6. Until then application packets and data notices
  // are ignored.
  std::atomic<bool> started{false};
  std::unique_ptr<iou::UsbTransport_t> device;
  std::unique_ptr<Event_t> stop, dataAvailable, sendRequest, sendDone;
  std::thread bulkReader, interruptReader, writer;

  // Guards queue and capacity, which both readers and the requesting thread touch.
  std::mutex queueLock;
  std::vector<std::vector<std::uint8_t>> queue;
  // The queue's room as tracked by the growth rule, kept apart from the vector's own capacity,
  // which may be larger.
  std::size_t capacity = 0;

  // The send slot, handed over by the events.
  std::vector<std::uint8_t> sendBuffer;
  std::int64_t sendTimeoutMs = 0;  // -1: no limit
  std::atomic<int> sendOutcome{kUsbSendWritten};
};

// Close the session before the process exits: destroying a std::thread that is still joinable ends
// the program.
Session_t g_session;

// Waits for one read or write: completed, failed, timed out, or the stop
// event first. A start that fails counts as failed.
int UsbWaitForIo(iou::UsbIo_t* io, std::size_t& bytes, std::int64_t timeoutMs) {
  // Set first, so each early return reports zero bytes.
  bytes = 0;
  if (!io) return kIoFailed;
  if (!io->IsDone()) {
    // Stop is listed first and so wins over a transfer that finishes at the same moment. After a
    // stop or a time-out the transfer is still pending; the caller must cancel it before its
    // buffer goes away.
    const int which = WaitAny({g_session.stop->Fd(), io->GetWaitFd()}, timeoutMs);
    if (which == 0) return kIoStopped;
    if (which == -1) return kIoTimedOut;
    if (which != 1) return kIoFailed;
  }
  const iou::UsbIoResult_t r = io->GetResult();
  if (!r.ok) return kIoFailed;
  bytes = r.bytes;
  return kIoCompleted;
}

// Turns a start that throws into null, which UsbWaitForIo reports as a failure. The data must stay
// in place until the returned object is gone.
std::unique_ptr<iou::UsbIo_t> StartIo(iou::Pipe_t pipe, std::uint8_t* data, std::size_t length) {
  try {
    return g_session.device->Start(pipe, data, length);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Linux applies the nice value to the single thread whose id is given, so the rest of the process
// keeps its priority. A lower value means more processor time.
void RaisePriority(int nice) {
  // Only a privileged process may raise it; the threads run as they are otherwise.
  [[maybe_unused]] const int r = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), nice);
}

// Sorts a received block by its first byte. Both readers call it, so a packet may reach the queue
// from either pipe.
void UsbDispatchPacket(const std::uint8_t* bytes, std::size_t length) {
  if (length == 0) return;
  const std::uint8_t type = bytes[0];
  if (type == 20) {
    if (!g_session.started) return;
    const std::lock_guard<std::mutex> g(g_session.queueLock);
    // Doubles the room when full: the packet after the 16384th raises it to 32768. Nothing is
    // dropped for lack of room.
    if (g_session.queue.size() == g_session.capacity) {
      g_session.capacity *= 2;
      g_session.queue.reserve(g_session.capacity);
    }
    // The block is stored as it came, even if shorter than a header; PopLength and Search deal
    // with that later.
    g_session.queue.emplace_back(bytes, bytes + length);
  } else if (type == 0 && length >= 6) {
    // The id sits in bytes 4 and 5, low byte first, hence the check for six bytes. Bytes 06 00
    // give 6, which marks the session as started.
    const std::uint16_t id = static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8);
    if (id == 2) {
      // Wakes the bulk reader, which then reads until it gets an empty transfer.
      if (g_session.started) g_session.dataAvailable->Set();
    } else if (id == 6) {
      g_session.started = true;
    }
  }
}

// Carries out one send per request event. The buffer and time-out need no lock because the
// requester fills them before setting the event and then waits for sendDone.
void UsbWriterThread() {
  RaisePriority(-5);
  for (;;) {
    if (WaitAny({g_session.stop->Fd(), g_session.sendRequest->Fd()}, -1) != 1) return;
    // Cleared before the work starts, so a request posted during the send isn't lost.
    g_session.sendRequest->Reset();
    std::vector<std::uint8_t>& buffer = g_session.sendBuffer;
    const std::int64_t timeout = g_session.sendTimeoutMs;
    std::uint16_t packetSize = 0;
    try {
      packetSize = g_session.device->GetBulkPacketSize();
    } catch (const std::exception&) {
      packetSize = 0;
    }
    // Without a packet size there is no transfer end to mark.
    const bool multiple = packetSize != 0 && buffer.size() % packetSize == 0;
    std::size_t bytes = 0;
    std::unique_ptr<iou::UsbIo_t> io = StartIo(iou::Pipe_t::kBulkOut, buffer.data(), buffer.size());
    int r = UsbWaitForIo(io.get(), bytes, timeout);
    // A transfer ends at a packet shorter than the full size. With 512-byte packets, 1024 bytes
    // fill two exactly, so an empty write must mark the end; 1000 bytes end with a short one and
    // need none. The second write gets the full time-out again.
    if (r == kIoCompleted && multiple) {
      io = StartIo(iou::Pipe_t::kBulkOut, buffer.data(), 0);
      r = UsbWaitForIo(io.get(), bytes, timeout);
    }
    if (r == kIoCompleted) {
      g_session.sendOutcome = kUsbSendWritten;
    } else {
      // A stop is reported as a failed send, the same as a transfer error.
      g_session.sendOutcome = r == kIoTimedOut ? kUsbSendTimedOut : kUsbSendFailed;
      if (io && (r == kIoTimedOut || r == kIoStopped)) io->Cancel();
    }
    io.reset();  // waits for a cancelled write to end
    // Set last, after the outcome is stored and the transfer object is gone, so the requester may
    // then reuse the buffer. It is set after failures too, or the requester would go on waiting.
    g_session.sendDone->Set();
  }
}

// Joins 64-byte interrupt transfers into one packet and dispatches it. It runs at a higher
// priority than the other two threads, and its end marks the session as no longer open.
void UsbInterruptReaderThread() {
  RaisePriority(-10);
  for (;;) {
    std::vector<std::uint8_t> block;
    for (;;) {
      const std::size_t had = block.size();
      // Grown before the transfer starts, because resizing may move the memory being written to.
      block.resize(had + 64);
      std::unique_ptr<iou::UsbIo_t> io = StartIo(iou::Pipe_t::kInterruptIn, block.data() + had, 64);
      std::size_t bytes = 0;
      const int r = UsbWaitForIo(io.get(), bytes, -1);
      if (r != kIoCompleted) {
        if (io) io->Cancel();
        io.reset();
        // Tells UsbIsSessionOpen() that the session is over; the next request then cleans up and
        // opens a new one.
        g_session.open = false;
        return;
      }
      block.resize(had + bytes);
      // A transfer below 64 bytes ends the packet. For 100 bytes the reads bring 64 and 36; for
      // exactly 128 they bring 64, 64 and an empty one.
      if (bytes != 64) break;
    }
    if (!block.empty()) UsbDispatchPacket(block.data(), block.size());
  }
}

// Sleeps until the unit announces data, then reads bulk transfers until an empty one arrives and
// sleeps again.
void UsbBulkReaderThread() {
  RaisePriority(-5);
  std::vector<std::uint8_t> buffer(kUsbPacketBytes);
  for (;;) {
    if (WaitAny({g_session.stop->Fd(), g_session.dataAvailable->Fd()}, -1) != 1) return;
    // Cleared before reading, so a notice that arrives during the reads starts another round.
    g_session.dataAvailable->Reset();
    for (;;) {
      std::unique_ptr<iou::UsbIo_t> io = StartIo(iou::Pipe_t::kBulkIn, buffer.data(), buffer.size());
      std::size_t bytes = 0;
      const int r = UsbWaitForIo(io.get(), bytes, -1);
      if (r != kIoCompleted) {
        if (io) io->Cancel();
        return;
      }
      if (bytes == 0) break;
      UsbDispatchPacket(buffer.data(), bytes);
    }
  }
}

std::unique_ptr<iou::UsbTransport_t> UsbOpenDevice() {
  try {
    std::unique_ptr<iou::UsbDeviceList_t> list = ListInterfaces();
    if (!list || list->GetCount() == 0) return nullptr;
    // With several units attached, the first in the system's order is used.
    return iou::GetTransportProvider().Open(list->GetPath(0));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Fills the send slot and wakes the writer. The bytes are copied, so the caller's memory isn't
// needed afterwards, and the event comes last because the writer reads the slot once it is set.
void UsbPostSend(const void* bytes, std::size_t length, std::int64_t timeoutMs) {
  g_session.sendOutcome = kUsbSendPending;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  g_session.sendBuffer.assign(p, p + length);
  g_session.sendTimeoutMs = timeoutMs;
  g_session.sendRequest->Set();
}

// Waits for the writer's signal and returns its outcome, or the requester's own time-out or wait
// error.
int AwaitSend(std::int64_t timeoutMs) {
  const int which = WaitAny({g_session.sendDone->Fd()}, timeoutMs);
  g_session.sendDone->Reset();
  if (which == 0) return g_session.sendOutcome;
  return which == -1 ? kUsbSendTimedOut : kUsbSendFailed;
}

// Whatever is left of a session, ended or half started.
bool SessionRemains() {
  // Looks beyond the open flag, because the interrupt reader clears that flag without freeing
  // anything.
  return g_session.open || g_session.device || g_session.stop || g_session.bulkReader.joinable() ||
         g_session.interruptReader.joinable() || g_session.writer.joinable();
}

}  // namespace

// Replaces the settings for later checks; one already running keeps its copy.
void UseDeviceClientChecks(const DeviceChecks_t& checks) {
  const std::lock_guard<std::mutex> g(g_checksMutex);
  Checks() = checks;
}

// In test mode the reply to the question is final. Otherwise a listed USB interface is enough, and
// the 1200 device names are tried only when none is listed.
bool UnitIsConnected() {
  bool answer = false;
  if (AskTestMode(L"Is GPS unit plugged in?", answer)) return answer;
  std::unique_ptr<iou::UsbDeviceList_t> list = ListInterfaces();
  if (list && list->GetCount() > 0) return true;
  return UnitProbeNames1200();
}

bool UnitProbeNames1200() { return ProbeNames("trvx1200"); }
bool UnitProbeNames1300() { return ProbeNames("trvx1300"); }

// Adds the listed interfaces and one for each name family that responds, so two interfaces and a
// 1200 name give 3. The listing also runs in test mode, where each name probe asks its question.
std::int32_t UnitCountConnected() {
  std::int32_t count = 0;
  std::unique_ptr<iou::UsbDeviceList_t> list = ListInterfaces();
  if (list) count = static_cast<std::int32_t>(std::min<std::size_t>(list->GetCount(), 0x7FFFFFFF));
  if (UnitProbeNames1200()) ++count;
  if (UnitProbeNames1300()) ++count;
  return count;
}

// Builds the session in order: queue, events, device, threads, start packet. A failure before that
// packet undoes everything. If only the packet fails, the result is false but the device and
// threads stay until a close.
bool UsbOpenSession() {
  // An interrupt reader that ended on its own leaves the rest behind.
  if (SessionRemains()) UsbCloseSession();
  {
    const std::lock_guard<std::mutex> g(g_session.queueLock);
    g_session.queue.clear();
    g_session.capacity = 16384;
    g_session.queue.reserve(g_session.capacity);
  }
  g_session.started = false;
  g_session.sendBuffer.clear();
  g_session.sendTimeoutMs = 0;
  g_session.sendOutcome = kUsbSendWritten;
  g_session.stop = std::make_unique<Event_t>();
  g_session.dataAvailable = std::make_unique<Event_t>();
  g_session.sendRequest = std::make_unique<Event_t>();
  g_session.sendDone = std::make_unique<Event_t>();
  if (!g_session.stop->Valid() || !g_session.dataAvailable->Valid() || !g_session.sendRequest->Valid() ||
      !g_session.sendDone->Valid()) {
    UsbCloseSession();
    return false;
  }
  g_session.device = UsbOpenDevice();
  if (!g_session.device) {
    UsbCloseSession();
    return false;
  }
  // Set before the threads start: an interrupt reader that fails at once clears it, and setting it
  // later would hide that.
  g_session.open = true;
  try {
    g_session.bulkReader = thr::StartThread(UsbBulkReaderThread);
    g_session.interruptReader = thr::StartThread(UsbInterruptReaderThread);
    g_session.writer = thr::StartThread(UsbWriterThread);
  } catch (const std::system_error&) {
    UsbCloseSession();
    return false;
  }
  // Gives the new threads a chance to run. The send doesn't depend on it, since the request event
  // stays set until the writer sees it.
  std::this_thread::yield();
  UsbPacket start;
  start.type = 0;
  start.id = 5;
  return UsbSendPacketTimed(&start, kUsbHeaderSize, 3000) == kUsbSendWritten;
}

// Ends the threads first and frees what they use afterwards. It copes with a half-built session,
// but the worker threads must not call it, as a thread can't join itself.
void UsbCloseSession() {
  g_session.started = false;
  // Stays set for good, so one signal releases all three threads wherever they wait.
  if (g_session.stop) g_session.stop->Set();
  for (std::thread* t : {&g_session.interruptReader, &g_session.bulkReader, &g_session.writer}) {
    if (t->joinable()) t->join();
  }
  g_session.stop.reset();
  g_session.dataAvailable.reset();
  g_session.sendRequest.reset();
  g_session.sendDone.reset();
  {
    const std::lock_guard<std::mutex> g(g_session.queueLock);
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<std::vector<std::uint8_t>>().swap(g_session.queue);
    g_session.capacity = 0;
  }
  std::vector<std::uint8_t>().swap(g_session.sendBuffer);
  g_session.sendTimeoutMs = 0;
  g_session.device.reset();
  g_session.open = false;
}

bool UsbIsSessionOpen() { return g_session.open; }

// Sends with no time limit, both in the writer and in the wait for it. Without a running writer it
// fails at once instead of waiting for a signal nobody gives.
int UsbSendPacket(const void* bytes, std::size_t length) {
  if (!g_session.sendRequest || !g_session.writer.joinable()) return kUsbSendFailed;
  UsbPostSend(bytes, length, -1);
  return AwaitSend(-1);
}

int UsbSendPacketTimed(const void* bytes, std::size_t length, std::uint32_t timeoutMs) {
  if (!g_session.sendRequest || !g_session.writer.joinable()) return kUsbSendFailed;
  // The same limit applies to the writer's transfer and to the wait here. Being unsigned, it can't
  // turn into the -1 that means no limit.
  UsbPostSend(bytes, length, timeoutMs);
  return AwaitSend(timeoutMs);
}

namespace {

// What a pop of this block copies: its own size and header, but never more
// than came in or than the caller's buffer holds.
std::size_t PopLength(const std::vector<std::uint8_t>& block) {
  std::uint32_t size = 0;
  // The size field is at offset 8. A block of 20 bytes claiming 100 yields 20, one of 64 claiming
  // 10 yields 22, and a block shorter than a header yields its own length.
  if (block.size() >= kUsbHeaderSize) std::memcpy(&size, block.data() + 8, 4);
  const std::uint64_t claimed = std::uint64_t{size} + kUsbHeaderSize;
  return static_cast<std::size_t>(std::min<std::uint64_t>({claimed, block.size(), kUsbPacketBytes}));
}

}  // namespace

// The length reported is what UsbPopPacket will copy for the same packet. The readers only append
// at the back, so the front stays put between the two calls while a single thread pops.
void UsbPeekPacket(bool& available, std::size_t& length) {
  const std::lock_guard<std::mutex> g(g_session.queueLock);
  available = !g_session.queue.empty();
  length = available ? PopLength(g_session.queue.front()) : 0;
}

// The buffer must have room for 4096 bytes unless a peek has shown a smaller length. An empty
// queue leaves it untouched.
void UsbPopPacket(std::uint8_t* buffer) {
  const std::lock_guard<std::mutex> g(g_session.queueLock);
  if (g_session.queue.empty()) return;
  const std::vector<std::uint8_t>& block = g_session.queue.front();
  std::memcpy(buffer, block.data(), PopLength(block));
  g_session.queue.erase(g_session.queue.begin());
}

std::size_t UsbQueueCapacity() {
  const std::lock_guard<std::mutex> g(g_session.queueLock);
  return g_session.capacity;
}

// ---- Requests ----

namespace {

constexpr std::uint16_t kProductRequest = 254;
constexpr std::uint16_t kCommand = 10;
constexpr std::uint16_t kRegionSizeRequest = 980;

// A reply as taken from the queue: the packet, and how many of its data
// bytes really came (the size field is not trusted beyond that).
struct Reply_t {
  UsbPacket packet;
  std::uint32_t size = 0;
};

// Builds a type 20 packet. The payload must fit the 4084 data bytes, as the copy doesn't check.
UsbPacket Application(std::uint16_t id, std::initializer_list<std::uint8_t> payload) {
  UsbPacket p;
  p.type = 20;
  p.id = id;
  p.size = static_cast<std::uint32_t>(payload.size());
  std::copy(payload.begin(), payload.end(), p.data);
  return p;
}

// Wraps a command number as a two-byte payload, low byte first: 151 becomes 97 00.
UsbPacket Command(std::uint16_t number) {
  return Application(kCommand, {static_cast<std::uint8_t>(number & 0xFF), static_cast<std::uint8_t>(number >> 8)});
}

// Takes queued packets until one fits; the others are dropped. A fitting
// packet that `skip` refuses is dropped too and the search goes on.
template <typename Fits, typename Skip>
bool Search(Reply_t& reply, Fits fits, Skip skip) {
  for (;;) {
    bool available = false;
    std::size_t length = 0;
    UsbPeekPacket(available, length);
    // An empty queue ends the search without waiting, so the reply must already have arrived. The
    // reply then still holds the last packet dropped, if there was one.
    if (!available) return false;
    // Zeroed first, so data bytes that didn't come read as 0. Packets behind a match stay queued
    // for later searches.
    reply.packet = UsbPacket();
    UsbPopPacket(reinterpret_cast<std::uint8_t*>(&reply.packet));
    reply.size = static_cast<std::uint32_t>(length < kUsbHeaderSize ? 0 : length - kUsbHeaderSize);
    if (length < kUsbHeaderSize || !fits(reply.packet)) continue;
    if (skip(reply)) continue;
    return true;
  }
}

// Takes the first packet with this id whatever its size; callers check the size before reading
// fields.
bool SearchId(Reply_t& reply, std::uint16_t id) {
  return Search(reply, [id](const UsbPacket& p) { return p.id == id; }, [](const Reply_t&) { return false; });
}

// Passes over packets with the right id but fewer than least data bytes, and keeps looking for a
// fuller one.
bool SearchIdNonEmpty(Reply_t& reply, std::uint16_t id, std::uint32_t least) {
  return Search(reply, [id](const UsbPacket& p) { return p.id == id; },
                [least](const Reply_t& r) { return r.size < least; });
}

// Copies byte by byte, so odd offsets are fine. The offset plus the size of T must stay within the
// data; callers check the reply size first.
template <typename T>
T Read(const Reply_t& r, std::size_t offset) {
  T v{};
  std::memcpy(&v, r.packet.data + offset, sizeof v);
  return v;
}

// Pads the number to three digits: the letter A with 10 gives "A010", with 900 "A900".
std::wstring Tag(std::uint8_t letter, std::uint16_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "%c%03d", letter, number);
  return ToWideString(text);
}

bool SameNoCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towupper(static_cast<wint_t>(x)) == std::towupper(static_cast<wint_t>(y));
         });
}

// Reads three-byte entries, a letter and a 16-bit number: 41 84 03 is A with 0x0384, so "A900".
// One or two bytes left at the end are ignored.
void ProtocolTags(const Reply_t& r, std::vector<std::wstring>& tags) {
  for (std::uint32_t offset = 0; offset + 3 <= r.size; offset += 3) {
    tags.push_back(Tag(r.packet.data[offset], Read<std::uint16_t>(r, offset + 1)));
  }
}

// Zero-terminated texts from the offset to the end of what came.
void SplitTexts(const Reply_t& r, std::uint32_t offset, std::vector<std::wstring>& texts) {
  std::string current;
  const std::uint32_t end = std::min<std::uint32_t>(r.size, sizeof r.packet.data);
  for (std::uint32_t i = offset; i < end; ++i) {
    const char c = static_cast<char>(r.packet.data[i]);
    if (c == '\0') {
      texts.push_back(ToWideString(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) texts.push_back(ToWideString(current));
}

// Stops at a zero, after room bytes or at the end of the reply, whichever comes first. An offset
// past the end gives an empty text.
std::string ZeroTerminated(const Reply_t& r, std::uint32_t offset, std::uint32_t room) {
  std::string text;
  for (std::uint32_t i = offset; i < offset + room && i < r.size && r.packet.data[i] != 0; ++i) {
    text += static_cast<char>(r.packet.data[i]);
  }
  return text;
}

// For a text of nothing but spaces the two ends cross, and the comparison turns that into an empty
// result.
std::wstring Trimmed(const std::wstring& s) {
  const auto first = std::find_if_not(s.begin(), s.end(), [](wchar_t c) { return std::iswspace(static_cast<wint_t>(c)); });
  const auto last =
      std::find_if_not(s.rbegin(), s.rend(), [](wchar_t c) { return std::iswspace(static_cast<wint_t>(c)); }).base();
  return first < last ? std::wstring(first, last) : std::wstring();
}

// Looks for the first text containing the key, in the product descriptions and then in the
// extended ones, each fetched with its own request.
std::wstring VersionText(const std::wstring& key) {
  if (!UnitIsConnected()) return {};
  const auto pick = [&key](const std::vector<std::wstring>& texts, std::wstring& out) {
    for (const std::wstring& t : texts) {
      if (t.find(key) == std::wstring::npos) continue;
      out = t;
      // Removes each occurrence of the key, so "VERSMAP 2.10" becomes "2.10". The key must not be
      // empty, or the loop would never end.
      for (std::size_t at; (at = out.find(key)) != std::wstring::npos;) out.erase(at, key.size());
      return true;
    }
    return false;
  };
  std::vector<std::wstring> texts;
  std::wstring out;
  UnitGetProductDescriptions(texts);
  if (pick(texts, out)) return out;
  UnitGetExtendedDescriptions(texts);
  if (pick(texts, out)) return out;
  return {};
}

}  // namespace

// Sends one request, opening a session first if none is open. The send result isn't passed on; a
// failure shows up later as a missing reply.
void UnitSendRequest(UsbPacket packet) {
  if (!UsbIsSessionOpen()) UsbOpenSession();
  const std::size_t length = std::min<std::uint64_t>(std::uint64_t{packet.size} + kUsbHeaderSize, kUsbPacketBytes);
  UsbSendPacket(&packet, length);
  // The unit's replies reach the queue meanwhile. Requests run one at a
  // time, so one lasting pair serves every pause (a clock may still hold on
  // to it just after a pause ended).
  static std::mutex m;
  static std::condition_variable cv;
  std::unique_lock<std::mutex> l(m);
  glo::Clock_t& clock = glo::GetClock();
  // The condition is always false, so the wait lasts the full 500 ms. The searches that follow
  // don't wait, so this pause is the time the unit gets to reply.
  clock.WaitUntil(l, cv, clock.TickMilliseconds() + 500, [] { return false; });
}

// Asks the unit for its protocol list and compares tags without regard to case. No unit or no list
// counts as unsupported.
bool UnitSupportsProtocol(const std::wstring& tag) {
  if (!UnitIsConnected()) return false;
  UnitSendRequest(Application(kProductRequest, {}));
  Reply_t r;
  if (!SearchIdNonEmpty(r, 253, 1)) return false;
  std::vector<std::wstring> tags;
  ProtocolTags(r, tags);
  return std::any_of(tags.begin(), tags.end(), [&tag](const std::wstring& t) { return SameNoCase(t, tag); });
}

bool UnitSupportsA900() { return UnitSupportsProtocol(L"A900"); }
bool UnitSupportsA907() { return UnitSupportsProtocol(L"A907"); }

bool UnitSupportsA916() {
  bool result = false;
  try {
    result = UnitSupportsProtocol(L"A916");
  } catch (...) {
    result = false;
  }
  // Unlike the other support checks, this one ends the session, whatever the result.
  UnitCloseSession();
  return result;
}

// Without a unit, id keeps its old value; without a usable reply it becomes 0. An id of 0 counts
// as not found.
bool UnitGetUnitId(std::uint32_t& id) {
  if (!UnitIsConnected()) return false;
  id = 0;
  UnitSendRequest(Command(14));
  Reply_t r;
  if (SearchId(r, 38) && r.size >= 4) id = Read<std::uint32_t>(r, 0);
  return id != 0;
}

// Packet 255 carries the product id at offset 0, the software version at offset 2 and the
// descriptions from offset 4, so three getters read the same kind of reply.
std::uint16_t UnitGetProductId() {
  if (!UnitIsConnected()) return 0;
  UnitSendRequest(Application(kProductRequest, {}));
  Reply_t r;
  return SearchId(r, 255) && r.size >= 2 ? Read<std::uint16_t>(r, 0) : 0;
}

std::uint16_t UnitGetSoftwareVersion() {
  if (!UnitIsConnected()) return 0;
  UnitSendRequest(Application(kProductRequest, {}));
  Reply_t r;
  return SearchId(r, 255) && r.size >= 4 ? Read<std::uint16_t>(r, 2) : 0;
}

bool UnitIsProduct210Or404() {
  const std::uint16_t id = UnitGetProductId();
  return id == 210 || id == 404;
}

void UnitGetProductDescriptions(std::vector<std::wstring>& descriptions) {
  descriptions.clear();
  if (!UnitIsConnected()) return;
  UnitSendRequest(Application(kProductRequest, {}));
  Reply_t r;
  // At least five bytes are asked for, since the first four are the two numbers before the texts.
  if (SearchIdNonEmpty(r, 255, 5)) SplitTexts(r, 4, descriptions);
}

void UnitGetExtendedDescriptions(std::vector<std::wstring>& descriptions) {
  descriptions.clear();
  if (!UnitIsConnected()) return;
  UnitSendRequest(Application(kProductRequest, {}));
  Reply_t r;
  if (SearchIdNonEmpty(r, 248, 1)) SplitTexts(r, 0, descriptions);
}

void UnitGetProtocols(std::vector<std::wstring>& protocols) {
  protocols.clear();
  if (!UnitIsConnected()) return;
  UnitSendRequest(Application(kProductRequest, {}));
  Reply_t r;
  if (SearchIdNonEmpty(r, 253, 1)) ProtocolTags(r, protocols);
}

std::wstring UnitGetDateTime() {
  if (!UnitIsConnected()) return {};
  UnitSendRequest(Command(5));
  Reply_t r;
  // Offsets: one byte each at 0 and 1, 16-bit numbers at 2 and 4, one byte each at 6 and 7, eight
  // in total. A shorter reply gives an empty text.
  if (!SearchId(r, 14) || r.size < 8) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", r.packet.data[0], r.packet.data[1],
                Read<std::uint16_t>(r, 2), Read<std::int16_t>(r, 4), r.packet.data[6], r.packet.data[7]);
  return ToWideString(text);
}

// The reply repeats the region number at offset 8, after the 64-bit size. A reply for another
// region gives 0.
std::uint64_t UnitGetRegionSize(std::uint8_t region) {
  if (!UnitSupportsProtocol(L"A908")) return 0;
  UnitSendRequest(Application(kRegionSizeRequest, {region}));
  Reply_t r;
  if (!SearchId(r, 981) || r.size < 9) return 0;
  return r.packet.data[8] == region ? Read<std::uint64_t>(r, 0) : 0;
}

// On a return of 0 for lack of support or a short reply, the three outputs are left as they were.
std::uint32_t UnitGetMapRegionInfo(std::uint16_t& first, std::uint16_t& second, std::uint32_t& third) {
  if (!UnitSupportsProtocol(L"A010")) return 0;
  UnitSendRequest(Command(63));
  Reply_t r;
  if (!SearchId(r, 95) || r.size < 12) return 0;
  first = Read<std::uint16_t>(r, 0);
  second = Read<std::uint16_t>(r, 2);
  third = Read<std::uint32_t>(r, 4);
  return Read<std::uint32_t>(r, 8);
}

// Walks through the unit's inventory records and stops at the first match. Both outputs are
// cleared first, so they are empty when the result is false.
bool UnitFindInventoryEntry(std::uint32_t kind, std::wstring& family, std::wstring& partNumber) {
  family.clear();
  partNumber.clear();
  if (!UnitIsConnected()) return false;
  if (!UnitSupportsProtocol(L"A918") || !UnitSupportsProtocol(L"D918")) return false;
  UnitSendRequest(Command(151));
  Reply_t r;
  if (!SearchId(r, 247) || r.size < 30) return false;
  const std::uint32_t end = std::min<std::uint32_t>(r.size, sizeof r.packet.data);
  for (std::uint32_t offset = 0; offset < end;) {
    const std::uint8_t recordKind = r.packet.data[offset];
    // Within a record the kind is at offset 0, the part number takes up to 13 bytes from 21, and
    // the zero-terminated description starts at 34.
    const std::string part = ZeroTerminated(r, offset + 21, 13);
    const std::string description = ZeroTerminated(r, offset + 34, end);
    // Kind 0 selects by content instead of by number: the first record whose description is blank.
    const bool selected =
        kind == 0 ? Trimmed(ToWideString(description)).empty() : recordKind == kind;
    if (selected) {
      partNumber = ToWideString(part);
      // Takes five characters from the fifth on: "123-45678-90" gives "45678". A part number under
      // nine characters leaves the family empty, though the entry still counts as found.
      if (partNumber.size() >= 9) family = partNumber.substr(4, 5);
      return true;
    }
    // 34 fixed bytes, the description and its zero: a ten-character description puts the next
    // record 45 bytes further on.
    offset += 35 + static_cast<std::uint32_t>(description.size());
  }
  return false;
}

void UnitSendCommand0() {
  if (UnitSupportsProtocol(L"A010")) UnitSendRequest(Command(0));
}

void UnitSendCommand8() {
  if (UnitSupportsProtocol(L"A010")) UnitSendRequest(Command(8));
}

bool UnitSendCommand53() {
  if (!UnitSupportsProtocol(L"A919")) return false;
  UnitSendRequest(Command(53));
  return true;
}

std::wstring UnitGetVergpromVersion() { return VersionText(L"VERGPROM "); }
std::wstring UnitGetVersmapVersion() { return VersionText(L"VERSMAP "); }

// Does nothing when no part of a session exists, so repeated calls are harmless.
void UnitCloseSession() {
  if (SessionRemains()) UsbCloseSession();
}

// The functions from here to the dump helpers pass on to the Unit functions, with flags turned
// into 0 or 1.
std::int32_t DeviceGetUnitCount() { return UnitCountConnected(); }

std::uint32_t DeviceGetUnitId() {
  std::uint32_t id = 0;
  return UnitGetUnitId(id) ? id : 0;
}

std::uint16_t DeviceGetProductId() { return UnitGetProductId(); }
std::uint16_t DeviceGetSoftwareVersion() { return UnitGetSoftwareVersion(); }
std::wstring DeviceGetDateTime() { return UnitGetDateTime(); }
void DeviceGetProductDescriptions(std::vector<std::wstring>& d) { UnitGetProductDescriptions(d); }
void DeviceGetExtendedDescriptions(std::vector<std::wstring>& d) { UnitGetExtendedDescriptions(d); }
void DeviceGetProtocols(std::vector<std::wstring>& p) { UnitGetProtocols(p); }
int DeviceSupportsProtocol(const std::wstring& tag) { return UnitSupportsProtocol(tag) ? 1 : 0; }

int DeviceIsProduct210Or404() {
  const std::uint16_t id = DeviceGetProductId();
  return id == 210 || id == 404 ? 1 : 0;
}

std::uint64_t DeviceGetRegionSize(std::uint8_t region) { return UnitGetRegionSize(region); }
int DeviceSupportsA900() { return UnitSupportsA900() ? 1 : 0; }
int DeviceSupportsA907() { return UnitSupportsA907() ? 1 : 0; }
void DeviceCloseSession() { UnitCloseSession(); }
void DeviceSendCommand0() { UnitSendCommand0(); }
void DeviceSendCommand8() { UnitSendCommand8(); }

std::uint32_t DeviceGetMapRegionInfo(std::uint16_t& first, std::uint16_t& second, std::uint32_t& third) {
  return UnitGetMapRegionInfo(first, second, third);
}

std::wstring DeviceGetVergpromVersion() { return UnitGetVergpromVersion(); }
std::wstring DeviceGetVersmapVersion() { return UnitGetVersmapVersion(); }

void DumpPacket(const UsbPacket& packet) {
  const char* dashes = "-------------------------------------------------------";
  std::printf("%s\n", dashes);
  std::printf("Packet Type = %d\nPacket ID = %d\nPacket Size = %lu\nPacket Data = ", packet.type, packet.id,
              static_cast<unsigned long>(packet.size));
  DumpPacketData(packet, packet.size);
  std::printf("%s\n", dashes);
}

// A count above the packet's size field prints nothing, not even the line end. Output stops at the
// 4084 data bytes even if the size field claims more.
void DumpPacketData(const UsbPacket& packet, std::uint32_t count) {
  if (packet.size < count) return;
  const std::uint32_t n = std::min<std::uint32_t>(count, sizeof packet.data);
  for (std::uint32_t i = 0; i < n; ++i) std::printf("%02X ", packet.data[i]);
  std::printf("\n");
}

}  // namespace setup
