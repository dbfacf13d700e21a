/*
 * Carries frames over a unit's USB pipes: Send writes on the caller's thread, while two reader
 * threads collect packets and give them to HandlePacket. Application packets go to m_queue for
 * Receive; transport packets wake the bulk reader or the waiting constructor. The constructor
 * opens the transport, starts the readers and only then asks for the session and the largest
 * packet, because the answers come in through the readers. A reader's failure is stored once and
 * thrown from later Send and Receive calls.
 */
#include "impl/IOU_UsbLinkImpl.h"

#include "GLO_Clock.h"
#include "GLO_WinError.h"
#include "IOU_UsbLink.h"
#include "THR_OsThread.h"
#include "WIN_Stopwatch.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace iou {

namespace {

constexpr std::uint8_t kTransport = 0;
constexpr std::uint8_t kApplication = 20;
constexpr std::uint16_t kDataAvailable = 2;
constexpr std::uint16_t kStartSession = 5;
constexpr std::uint16_t kSessionStarted = 6;
constexpr std::uint16_t kRequestMaxSize = 16;
constexpr std::uint16_t kMaxSize = 17;
constexpr std::size_t kHeader = 12;
constexpr std::size_t kWritePiece = 4096;

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t U32(const std::uint8_t* p) {
  // The top byte is widened to unsigned first, as shifting it as an int could reach the sign bit.
  // Bytes 04 00 00 00 give 4.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

UsbLinkImpl_t::UsbLinkImpl_t(UsbLink_t& link, const std::wstring& devicePath, bool dropMalformed)
    : m_link(link), m_dropMalformed(dropMalformed) {
  m_transport = GetTransportProvider().Open(devicePath);
  if (m_transport->GetInterfaceVersion() > 1) throw FutureApi_t(GLO_HERE);
  m_packetSize = m_transport->GetBulkPacketSize();
  // The empty-packet rule divides by it.
  if (m_packetSize == 0) throw Exception_t(GLO_HERE);

  // Both readers are made held back, so each has its priority before it runs.
  m_bulkReader.reset(new thr::WorkerThread_t(&BulkReader, this, true));
  m_interruptReader.reset(new thr::WorkerThread_t(&InterruptReader, this, true));
  for (thr::WorkerThread_t* reader : {m_bulkReader.get(), m_interruptReader.get()}) {
    reader->GetThread().SetPriority(thr::kPriorityTimeCritical);
    reader->GetThread().Resume();
  }

  // An unanswered session start fails the constructor; an unanswered size request only leads to
  // the fallback. A size answer that comes later still replaces it.
  SendPacket(kTransport, kStartSession, {}, m_link.GetDefaultTimeout());
  if (!AwaitAnswer([this] { return IsSessionStarted(); })) throw glo::Timeout_t(GLO_HERE);
  SendPacket(kTransport, kRequestMaxSize, {}, m_link.GetDefaultTimeout());
  if (!AwaitAnswer([this] { return GetMaxPacketDataSize() != 0; })) {
    const std::lock_guard<std::mutex> g(m_dataSizeLock);
    m_maxDataSize = kFallbackDataSize;
  }
}

UsbLinkImpl_t::~UsbLinkImpl_t() {
  // Resetting a reader runs StopReader_t, which returns once the thread has ended, so neither
  // reader can start a transfer on m_transport after it is gone.
  m_interruptReader.reset();
  m_bulkReader.reset();
  m_transport.reset();
}

void UsbLinkImpl_t::StopReader_t::operator()(thr::WorkerThread_t* reader) const {
  // One still held back would never see its stop.
  reader->GetThread().Resume();
  reader->Stop(thr::INFINITE);
  delete reader;
}

bool UsbLinkImpl_t::AwaitAnswer(const std::function<bool()>& answered) {
  const std::uint32_t timeout = static_cast<std::uint32_t>(m_link.GetDefaultTimeout());
  const win::Stopwatch_t stopwatch;
  for (;;) {
    // Reset comes before the look: an answer stored in between is seen by the look, and one stored
    // after it sets the event again and ends the wait.
    m_transportAnswer.Reset();
    if (answered()) return true;
    const std::uint32_t elapsed = stopwatch.GetElapsed();
    if (elapsed > timeout) return false;
    // The extra millisecond carries the wait past the limit instead of just up to it: with a
    // time-out of 1000 and 400 elapsed it waits 601, and the next round looks once more before
    // giving up at 1001.
    m_transportAnswer.Wait(timeout - elapsed + 1);
  }
}

bool UsbLinkImpl_t::IsSessionStarted() const {
  const std::lock_guard<std::mutex> g(m_sessionLock);
  return m_sessionStarted;
}

std::uint32_t UsbLinkImpl_t::GetUnitId() const {
  const std::lock_guard<std::mutex> g(m_unitIdLock);
  return m_unitId;
}

std::uint32_t UsbLinkImpl_t::GetMaxPacketDataSize() const {
  const std::lock_guard<std::mutex> g(m_dataSizeLock);
  return m_maxDataSize;
}

// The stored failure is never cleared, so every later send or receive throws it again, even while
// packets still wait in the queue.
void UsbLinkImpl_t::ThrowIfFailed() {
  const std::lock_guard<std::mutex> g(m_failureLock);
  if (!m_failure.IsSet()) return;
  m_readerFailed.Reset();
  throw Exception_t(m_failure.Get());
}

std::size_t UsbLinkImpl_t::Complete(UsbIo_t& io, const thr::Event_t& cancel, std::int32_t timeout) {
  glo::Clock_t& clock = glo::GetClock();
  // Fixed once, so that interrupted polls do not lengthen the wait. A negative time-out waits
  // without limit.
  const std::int64_t deadline =
      timeout < 0 ? glo::kForever : clock.DeadlineAfter(static_cast<std::uint32_t>(timeout));
  while (!io.IsDone()) {
    pollfd fds[2] = {{cancel.GetWaitFd(), POLLIN, 0}, {io.GetWaitFd(), POLLIN, 0}};
    const int n = clock.PollUntil(fds, 2, deadline);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw win::Error_t(GLO_HERE, static_cast<std::uint32_t>(errno));
    if (fds[0].revents & POLLIN) {
      // The caller's buffer is free once the transfer has ended, which the
      // owner of io waits for when it lets go of it.
      io.Cancel();
      throw glo::Terminate_t(GLO_HERE);
    }
    if (n == 0) {
      io.Cancel();
      throw glo::Timeout_t(GLO_HERE);
    }
  }
  const UsbIoResult_t result = io.GetResult();
  if (!result.ok) throw Exception_t(GLO_HERE, std::to_wstring(result.code) + L" : " + result.text);
  return result.bytes;
}

// Builds the header around the data: type in byte 0, id in bytes 4 and 5, data length in bytes 8
// to 11, low byte first, the rest zero. Id 300 is stored as 2C 01. The time-out counts anew for
// each transfer, not for the packet as a whole.
void UsbLinkImpl_t::SendPacket(std::uint8_t type, std::uint16_t id, const std::vector<std::uint8_t>& data,
                               std::int32_t timeout) {
  ThrowIfFailed();
  std::vector<std::uint8_t> buffer(kHeader + data.size(), 0);
  buffer[0] = type;
  buffer[4] = static_cast<std::uint8_t>(id);
  buffer[5] = static_cast<std::uint8_t>(id >> 8);
  const std::uint32_t size = static_cast<std::uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) buffer[8 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  std::copy(data.begin(), data.end(), buffer.begin() + kHeader);

  const thr::Event_t& terminate = m_link.GetTerminateEvent();
  std::size_t at = 0;
  std::size_t before = 0;
  // The test uses what was left before the piece: a buffer of 5000 bytes goes out as 4096 and 904,
  // one of exactly 4096 in a single pass.
  do {
    before = buffer.size() - at;
    const std::size_t piece = std::min(before, kWritePiece);
    const std::unique_ptr<UsbIo_t> io = m_transport->Start(Pipe_t::kBulkOut, buffer.data() + at, piece);
    const std::size_t written = Complete(*io, terminate, timeout);
    GLO_ASSERT(written <= piece);
    at += written;
  } while (before > kWritePiece);
  // The unit sees the end of a packet in a short transfer; one that fills
  // its last transfer exactly needs an empty one after it.
  if (buffer.size() % m_packetSize == 0) {
    const std::unique_ptr<UsbIo_t> io = m_transport->Start(Pipe_t::kBulkOut, buffer.data(), 0);
    Complete(*io, terminate, timeout);
  }
}

void UsbLinkImpl_t::Send(const iol::Frame_t& frame, std::int32_t timeout) {
  SendPacket(kApplication, frame.GetId(), frame.GetBytes(), timeout);
}

bool UsbLinkImpl_t::TakeFront(iol::Frame_t& frame) {
  glo::SmartPtr_t<RawBytes_t> packet;
  {
    const std::lock_guard<std::mutex> g(m_queueLock);
    if (m_queue.empty()) return false;
    packet = m_queue.front();
    m_queue.pop_front();
  }
  const std::uint8_t* b = packet->GetBytes();
  // HandlePacket queues a packet only when its length field matches the bytes read, so this range
  // stays inside the buffer. The copy is made outside the lock.
  frame = iol::Frame_t(U16(b + 4), std::vector<std::uint8_t>(b + kHeader, b + kHeader + U32(b + 8)));
  return true;
}

void UsbLinkImpl_t::Receive(iol::Frame_t& frame, std::int32_t timeout) {
  ThrowIfFailed();
  const std::int64_t deadline = timeout < 0 ? 0 : glo::GetClock().TickMilliseconds() + timeout;
  for (;;) {
    // The reader signals only when the queue turns non-empty, so the event is
    // touched once per wait rather than once per packet.
    if (TakeFront(frame)) return;
    m_packetQueued.Reset();
    if (TakeFront(frame)) return;
    std::uint32_t wait = thr::INFINITE;
    if (timeout >= 0) {
      // Clamped at zero because a passed deadline would turn into a huge unsigned wait: -5 would
      // become about 49 days.
      wait = static_cast<std::uint32_t>(std::max<std::int64_t>(0, deadline - glo::GetClock().TickMilliseconds()));
    }
    switch (thr::WaitAny({m_link.GetTerminateEvent(), m_readerFailed, m_packetQueued}, wait)) {
      case 0:
        throw glo::Terminate_t(GLO_HERE);
      case 1:
        // RecordFailure stores the failure before it sets the event, so this call throws; the
        // assertion stands for an event set with nothing stored.
        ThrowIfFailed();
        throw glo::Assert_t(GLO_HERE);
      case 2:
        // The reader signals after it queues: a signal can come late for a
        // packet an earlier call already took. Look again.
        continue;
      case thr::kWaitTimedOut:
        throw glo::Timeout_t(GLO_HERE);
      default:
        throw win::Error_t(GLO_HERE, 0);
    }
  }
}

// Joins reads until one comes back short, which marks the packet's end. With a chunk of 64, a
// packet of 128 bytes takes reads of 64, 64 and 0. There is no time-out; the stop event ends the
// wait.
glo::SmartPtr_t<RawBytes_t> UsbLinkImpl_t::ReadPacket(Pipe_t pipe, std::uint32_t chunk, const thr::Event_t& stop) {
  glo::SmartPtr_t<RawBytes_t> packet(new RawBytes_t(chunk, chunk));
  for (;;) {
    std::uint8_t* at = packet->PrepareChunk();
    const std::unique_ptr<UsbIo_t> io = m_transport->Start(pipe, at, chunk);
    const std::size_t read = Complete(*io, stop, -1);
    GLO_ASSERT(read <= chunk);
    packet->Commit(static_cast<std::uint32_t>(read));
    // Checked before the end test, so the last short read counts too: after 16 bulk chunks, 65536
    // bytes, a final read of 12 still passes and one of 13 fails.
    if (packet->GetUsed() > kMaxPacket) throw Exception_t(GLO_HERE);
    if (read != chunk) {
      packet->ShrinkToUsed();
      return packet;
    }
  }
}

void UsbLinkImpl_t::HandlePacket(const glo::SmartPtr_t<RawBytes_t>& packet) {
  const std::uint8_t* b = packet->GetBytes();
  const std::uint32_t length = packet->GetUsed();
  // The length test must come first: it keeps the size field inside the buffer and the subtraction
  // from wrapping. A packet of 16 bytes has to state 4.
  if (length < kHeader || U32(b + 8) != length - kHeader) {
    if (m_dropMalformed) return;
    throw Exception_t(GLO_HERE);
  }
  const std::uint8_t type = b[0];
  const std::uint16_t id = U16(b + 4);
  const std::uint32_t size = U32(b + 8);
  const bool started = IsSessionStarted();
  if (type == kApplication) {
    // Until the session has started, application packets and all transport packets but the session
    // answer are ignored.
    if (!started) return;
    bool wasEmpty = false;
    {
      const std::lock_guard<std::mutex> g(m_queueLock);
      wasEmpty = m_queue.empty();
      m_queue.push_back(packet);
    }
    // Receive looks at the queue again after every reset, so only a packet
    // that finds it empty can be one a waiting caller has not seen.
    if (wasEmpty) m_packetQueued.Set();
    return;
  }
  if (type != kTransport) return;
  if (id == kDataAvailable && started) {
    if (size != 0) throw Exception_t(GLO_HERE);
    m_dataAvailable.Set();
  } else if (id == kMaxSize && started) {
    if (size != 4) throw Exception_t(GLO_HERE);
    // A largest packet with no room beyond the header would wrap to about
    // 4 GiB of data: such a unit is treated as one that did not answer.
    const std::uint32_t largest = U32(b + kHeader);
    {
      const std::lock_guard<std::mutex> g(m_dataSizeLock);
      // An answer of 4096 gives 4084 bytes of data; one of 12 or less gives 255.
      m_maxDataSize = largest > kHeader ? largest - static_cast<std::uint32_t>(kHeader) : kFallbackDataSize;
    }
    m_transportAnswer.Set();
  } else if (id == kSessionStarted) {
    if (size != 4) throw Exception_t(GLO_HERE);
    {
      // The id is stored before the started flag, so whoever sees the session started also reads
      // the right id.
      const std::lock_guard<std::mutex> g(m_unitIdLock);
      m_unitId = U32(b + kHeader);
    }
    {
      const std::lock_guard<std::mutex> g(m_sessionLock);
      m_sessionStarted = true;
    }
    m_transportAnswer.Set();
  }
}

void UsbLinkImpl_t::RecordFailure(const char* sourceFile, std::uint16_t line, const std::wstring& message) {
  {
    const std::lock_guard<std::mutex> g(m_failureLock);
    // The first failure is kept, since a second reader failing later would hide the cause.
    if (m_failure.IsSet()) return;
    m_failure = Exception_t(sourceFile, line, message);
  }
  m_readerFailed.Set();
}

void UsbLinkImpl_t::BulkReader(const thr::WorkerThread_t::StartBlock_t& block) { RunReader(block, true); }

void UsbLinkImpl_t::InterruptReader(const thr::WorkerThread_t::StartBlock_t& block) { RunReader(block, false); }

void UsbLinkImpl_t::RunReader(const thr::WorkerThread_t::StartBlock_t& block, bool bulk) {
  auto* self = static_cast<UsbLinkImpl_t*>(block.context);
  const thr::Event_t stop = block.stop;
  try {
    if (bulk) {
      for (;;) {
        const std::size_t which = thr::WaitAny({stop, self->m_dataAvailable}, thr::INFINITE);
        if (which == 0) throw glo::Terminate_t(GLO_HERE);
        if (which != 1) throw win::Error_t(GLO_HERE, 0);
        // Reset before the reads, so an announcement that arrives while the pipe is being emptied
        // brings another round instead of being lost.
        self->m_dataAvailable.Reset();
        for (;;) {
          const glo::SmartPtr_t<RawBytes_t> packet = self->ReadPacket(Pipe_t::kBulkIn, kBulkChunk, stop);
          if (packet->GetUsed() == 0) break;
          self->HandlePacket(packet);
        }
      }
    } else {
      for (;;) {
        const glo::SmartPtr_t<RawBytes_t> packet = self->ReadPacket(Pipe_t::kInterruptIn, kInterruptChunk, stop);
        // An empty read carries nothing, as on the bulk pipe.
        if (packet->GetUsed() == 0) continue;
        self->HandlePacket(packet);
      }
    }
  } catch (const glo::Terminate_t&) {
  } catch (const glo::Exception_t& e) {
    // This thread has no caller to throw to, so the failure waits for Send or Receive. The reader
    // ends here and is not started again.
    self->RecordFailure(e.GetSourceFile(), e.GetLine(), e.GetMessage());
  } catch (...) {
    self->RecordFailure(GLO_HERE, L"");
  }
}

}  // namespace iou
