// The serial front of the simulated GPS unit: a pseudo-terminal whose slave
// side the code under test opens by name like a real port, and a thread on
// the master side that speaks the serial framing (DLE stuffing, checksums,
// ACK/NAK, large packets) for a SimCore_t. The unit hears the host only when
// the port's rate matches its own. Like a unit it sends one data frame at a
// time and the next only once the host has acknowledged it (a NAK brings the
// same frame again), and it cuts a frame into large-packet pieces only when
// its protocol array announces them (T001); a frame too large without them
// is never put on the line.
#pragma once

#include "FakeClock.h"
#include "SimUnit.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tst {

class PtyUnit_t {
 public:
  explicit PtyUnit_t(SimCore_t& core);
  ~PtyUnit_t();
  PtyUnit_t(const PtyUnit_t&) = delete;
  PtyUnit_t& operator=(const PtyUnit_t&) = delete;

  // The slave's device path, e.g. /dev/pts/7.
  const std::wstring& GetPortName() const { return m_portName; }
  int GetSlaveFd() const { return m_slave; }

  // Writes bytes to the host as they are / one frame in wire form (unasked).
  void SendRaw(const std::vector<std::uint8_t>& bytes);
  void SendFrame(const iol::Frame_t& frame);
  // Has the unit send a data frame on its own, as it sends its answers: with
  // the fault knobs applied, split into pieces when large, resent on a NAK.
  void Offer(const iol::Frame_t& frame);
  // Data frames too large to send without large packets, which the unit
  // therefore never sent.
  std::vector<iol::Frame_t> Unsendable();
  // The wire form of a frame, built here independently of the link.
  static std::vector<std::uint8_t> Encode(const iol::Frame_t& frame, bool badChecksum = false);

  // Makes the unit read whatever has reached it; true when nothing had.
  bool SyncIdle();
  // Every byte received from the host, and every link-level frame (ACK,
  // NAK, pieces and their answers included), in order.
  std::vector<std::uint8_t> BytesFromHost();
  std::vector<iol::Frame_t> FramesFromHost();
  // Blocks until the host has sent n frames (of any kind).
  void AwaitFramesFromHost(std::size_t n);
  // Frames the unit has written (answers, ACKs and NAKs), in order.
  std::vector<iol::Frame_t> FramesToHost();

 private:
  void Run();
  void OnFrame(const iol::Frame_t& frame);
  void Emit(const iol::Frame_t& frame, bool corrupt = false);
  void Record(const iol::Frame_t& frame);
  void SendData(const iol::Frame_t& frame);
  void Pump();
  void Acknowledged(std::uint8_t id);
  bool TakesLargePackets() const;
  void WriteAll(const std::vector<std::uint8_t>& bytes);
  int Hears();

  SimCore_t& m_core;
  int m_master = -1;
  int m_slave = -1;
  int m_wake = -1;
  std::wstring m_portName;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};

  // Parser state of the master side.
  int m_state = 0;
  std::vector<std::uint8_t> m_block;

  // Outgoing data frames, the one sent and not yet acknowledged (sent again
  // on a NAK), and whether the unit waits for a piece answer of a large packet.
  std::deque<iol::Frame_t> m_outgoing;
  std::vector<iol::Frame_t> m_inFlight;  // none or one
  bool m_awaitingPieceAnswer = false;
  // Incoming large packet.
  std::vector<std::uint8_t> m_large;
  // Bytes from the host read while the unit waited to write: a long run of
  // records would otherwise fill both directions of the terminal and stall
  // host and unit alike. Only the unit's thread touches them.
  std::vector<std::uint8_t> m_pendingInput;
  std::uint32_t m_largeTotal = 0;
  std::uint16_t m_largeId = 0;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::uint8_t> m_bytesFromHost;
  std::vector<iol::Frame_t> m_framesFromHost;
  std::vector<iol::Frame_t> m_framesToHost;
  std::vector<iol::Frame_t> m_offered;
  std::vector<iol::Frame_t> m_unsendable;
  std::uint64_t m_syncRequested = 0;
  std::uint64_t m_syncDone = 0;
  bool m_syncIdle = false;
};

// Moves a fake clock on whenever the code under test waits with a deadline,
// every other thread sleeps, and nothing is on its way in either direction:
// the unit has read all it was sent and the host's side holds nothing unread.
// Time then jumps to the earliest deadline, so time-outs and delays cost no
// real time. A thread that spins (rather than waits) for the clock to move
// would hold it still.
class AutoAdvance_t {
 public:
  AutoAdvance_t(FakeClock_t& clock, PtyUnit_t& unit);
  ~AutoAdvance_t();
  // Total milliseconds moved so far.
  std::int64_t Advanced() const { return m_advanced; }

 private:
  void Run();
  bool Rested(std::uint64_t begun, std::int64_t deadline);
  FakeClock_t& m_clock;
  PtyUnit_t& m_unit;
  std::atomic<bool> m_stop{false};
  std::atomic<std::int64_t> m_advanced{0};
  std::thread m_thread;
};

}  // namespace tst
