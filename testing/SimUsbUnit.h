// The USB front of the simulated GPS unit, in process: it stands in for the
// whole way to USB units (listing, opening, the three pipes) and answers over
// the same protocol core as the serial front. The host's writes are cut into
// packets the way a unit sees them (a transfer that is not a whole number of
// bus packets ends one), and reads get what the unit queued, bus packet by
// bus packet, with an empty read after a packet that filled its last read.
// Knobs make the unit misbehave; the packet builder here is independent of
// the link's own.
#pragma once

#include "FakeClock.h"
#include "IOU_Transport.h"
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

struct SimUsbKnobs_t {
  std::uint32_t interfaceVersion = 1;
  std::uint16_t packetSize = 64;    // of the bulk pipe towards the unit
  bool startSession = true;         // answers the session start
  bool answerSizeRequest = true;    // answers the request for the largest packet
  std::uint32_t unitId = 3141592;
  std::uint32_t largestPacket = 4096 + 12;  // the answer, header included
  bool endlessFullReads = false;    // every bulk read comes back full, forever
  bool holdWrites = false;          // writes stay under way until cancelled
  bool available = true;            // USB can be reached at all
};

class SimUsbUnit_t : public iou::UsbTransportProvider_t {
 public:
  static constexpr iou::UsbId_t kId{0xD1A5, 0x0C07};

  // Installs itself as the process's USB provider until it goes.
  explicit SimUsbUnit_t(SimCore_t& core, std::wstring path = L"usb:9-1");
  ~SimUsbUnit_t() override;
  SimUsbUnit_t(const SimUsbUnit_t&) = delete;
  SimUsbUnit_t& operator=(const SimUsbUnit_t&) = delete;

  SimUsbKnobs_t& Knobs() { return m_knobs; }
  const std::wstring& GetPath() const { return m_path; }

  // Further units for the listing (they cannot be opened); an unreadable one
  // fails when its path is asked for. The simulated unit itself is listed
  // first, under kId.
  void AddListed(iou::UsbId_t id, const std::wstring& path, bool readable = true);
  // Listings made so far and listings not yet released.
  int ListingsMade();
  int ListingsOpen();
  // Opened transports not yet closed.
  int TransportsOpen();

  // One packet in wire form: 12-byte header and data.
  static std::vector<std::uint8_t> Packet(std::uint8_t type, std::uint16_t id, const std::vector<std::uint8_t>& data);
  // Bytes the unit offers on a pipe, as one packet (empty: an empty read).
  void QueueInterrupt(std::vector<std::uint8_t> bytes);
  void QueueBulk(std::vector<std::uint8_t> bytes);
  // An application frame on the bulk pipe, announced on the interrupt pipe.
  void Offer(const iol::Frame_t& frame);

  // Every write's length, in order (0 for an empty packet).
  std::vector<std::size_t> WriteSizes();
  // The host's packets as the unit cut them.
  std::vector<std::vector<std::uint8_t>> PacketsFromHost();
  void AwaitPacketsFromHost(std::size_t n);
  // Reads taken from the bulk pipe so far; reads asked for on either pipe.
  std::size_t BulkReads();
  std::size_t ReadsStarted();
  // Blocks until the interrupt pipe has nothing queued and a read waits on
  // it: whatever it carried has been taken and handled.
  void AwaitInterruptIdle();
  // Blocks until everything queued on the bulk pipe has been read.
  void AwaitBulkDrained();
  // Blocks until both pipes have nothing queued and a read waits on each (on
  // the bulk pipe only once one was ever read): all the unit said is handled.
  void AwaitIdle();
  // Held writes still under way, and those ended by a cancel.
  std::size_t HeldWrites();
  std::size_t CancelledWrites();

  // UsbTransportProvider_t
  bool IsAvailable() override { return m_knobs.available; }
  std::unique_ptr<iou::UsbDeviceList_t> ListDevices(const std::vector<iou::UsbId_t>& ids) override;
  std::unique_ptr<iou::UsbTransport_t> Open(const std::wstring& path) override;

 private:
  class Io_t;
  class Transport_t;
  class List_t;
  struct Listed_t {
    iou::UsbId_t id;
    std::wstring path;
    bool readable;
  };
  struct Pending_t {
    Io_t* io;
    std::uint8_t* data;
    std::size_t length;
  };
  struct Outgoing_t {
    std::vector<std::uint8_t> bytes;
    std::size_t offset = 0;
  };

  // With the lock held.
  std::unique_ptr<iou::UsbIo_t> Start(iou::Pipe_t pipe, std::uint8_t* data, std::size_t length);
  void Serve(std::deque<Outgoing_t>& queue, std::deque<Pending_t>& pending, bool bulk);
  bool ServeOne(std::deque<Outgoing_t>& queue, const Pending_t& read, bool bulk);
  void OnPacket(const std::vector<std::uint8_t>& packet);
  void Cancel(Io_t* io);

  SimCore_t& m_core;
  std::wstring m_path;
  SimUsbKnobs_t m_knobs;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Listed_t> m_listed;
  int m_listingsMade = 0;
  int m_listingsOpen = 0;
  int m_transportsOpen = 0;
  std::deque<Outgoing_t> m_bulk;
  std::deque<Outgoing_t> m_interrupt;
  std::deque<Pending_t> m_bulkReads;
  std::deque<Pending_t> m_interruptReads;
  std::deque<Pending_t> m_heldWrites;
  std::size_t m_cancelledWrites = 0;
  std::vector<std::uint8_t> m_incoming;
  std::vector<std::size_t> m_writeSizes;
  std::vector<std::vector<std::uint8_t>> m_fromHost;
  std::size_t m_bulkReadCount = 0;
  std::size_t m_readsStarted = 0;
};

// Moves a fake clock on to the earliest deadline of a waiter, as many times
// as asked, so that time-outs cost no real time. Start it only once nothing
// that is on its way must arrive before that deadline. A fixed count keeps it
// from cutting short the bounded waits for threads that are ending.
class ClockPusher_t {
 public:
  explicit ClockPusher_t(FakeClock_t& clock, int pushes = 1);
  ~ClockPusher_t();
  ClockPusher_t(const ClockPusher_t&) = delete;
  ClockPusher_t& operator=(const ClockPusher_t&) = delete;

 private:
  FakeClock_t& m_clock;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace tst
