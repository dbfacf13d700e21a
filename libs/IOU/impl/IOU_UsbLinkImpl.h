// The working part of the USB link: the opened unit, the two reader threads,
// the receive queue and what the session start learns.
#pragma once

#include "GLO_Optional.h"
#include "GLO_RefCounter.h"
#include "IOL_Frame.h"
#include "IOU_Exception.h"
#include "IOU_Transport.h"
#include "THR_Event.h"
#include "THR_WorkerThread.h"
#include "impl/IOU_RawBytes.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace iou {

class UsbLink_t;

class UsbLinkImpl_t {
 public:
  // A unit that keeps sending full reads must not make a packet grow
  // without end: the largest packet taken, header included.
  static constexpr std::uint32_t kMaxPacket = 64 * 1024 + 12;
  static constexpr std::uint32_t kBulkChunk = 4096;
  static constexpr std::uint32_t kInterruptChunk = 64;
  static constexpr std::uint32_t kFallbackDataSize = 255;

  UsbLinkImpl_t(UsbLink_t& link, const std::wstring& devicePath, bool dropMalformed);
  ~UsbLinkImpl_t();
  UsbLinkImpl_t(const UsbLinkImpl_t&) = delete;
  UsbLinkImpl_t& operator=(const UsbLinkImpl_t&) = delete;

  void Send(const iol::Frame_t& frame, std::int32_t timeout);
  void Receive(iol::Frame_t& frame, std::int32_t timeout);
  std::uint32_t GetUnitId() const;
  std::uint32_t GetMaxPacketDataSize() const;

 private:
  void SendPacket(std::uint8_t type, std::uint16_t id, const std::vector<std::uint8_t>& data, std::int32_t timeout);
  // Waits for the end of one transfer; the cancel event and the time-out end
  // it early with glo::Terminate_t and glo::Timeout_t.
  std::size_t Complete(UsbIo_t& io, const thr::Event_t& cancel, std::int32_t timeout);
  void ThrowIfFailed();
  bool TakeFront(iol::Frame_t& frame);
  bool IsSessionStarted() const;
  // Waits until the value is set or the default time-out has passed.
  bool AwaitAnswer(const std::function<bool()>& answered);

  glo::SmartPtr_t<RawBytes_t> ReadPacket(Pipe_t pipe, std::uint32_t chunk, const thr::Event_t& stop);
  void HandlePacket(const glo::SmartPtr_t<RawBytes_t>& packet);
  void RecordFailure(const char* sourceFile, std::uint16_t line, const std::wstring& message);
  static void BulkReader(const thr::WorkerThread_t::StartBlock_t& block);
  static void InterruptReader(const thr::WorkerThread_t::StartBlock_t& block);
  static void RunReader(const thr::WorkerThread_t::StartBlock_t& block, bool bulk);

  UsbLink_t& m_link;
  thr::Event_t m_packetQueued{true, false};
  thr::Event_t m_dataAvailable{true, false};
  thr::Event_t m_readerFailed{true, false};
  // Set whenever the session start or the size answer is stored.
  thr::Event_t m_transportAnswer{true, false};

  mutable std::mutex m_queueLock;
  std::deque<glo::SmartPtr_t<RawBytes_t>> m_queue;
  std::uint16_t m_packetSize = 0;
  mutable std::mutex m_sessionLock;
  bool m_sessionStarted = false;
  mutable std::mutex m_dataSizeLock;
  std::uint32_t m_maxDataSize = 0;
  mutable std::mutex m_unitIdLock;
  std::uint32_t m_unitId = 0;
  const bool m_dropMalformed;
  std::mutex m_failureLock;
  glo::Optional_t<Exception_t> m_failure;

  // A reader works on this object: it is stopped and waited for until it
  // has ended, never for a bounded time after which it would run on freed
  // memory. Each of its waits watches the stop event.
  struct StopReader_t {
    void operator()(thr::WorkerThread_t* reader) const;
  };
  using Reader_t = std::unique_ptr<thr::WorkerThread_t, StopReader_t>;

  std::unique_ptr<UsbTransport_t> m_transport;
  // Last, so that a failing constructor stops them before anything they use goes.
  Reader_t m_bulkReader;
  Reader_t m_interruptReader;
};

}  // namespace iou
