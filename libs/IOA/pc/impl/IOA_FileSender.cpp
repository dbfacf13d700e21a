/*
 * Writes a memory region to a unit over a serial link or a packet link. EraseRegion,
 * WaitEraseStatus and SendRegionData are to be called in that order; the last one reads the stream
 * in chunks, splits a chunk at 64 KiB boundaries and sends each piece in the manner of the link.
 * When a step is cancelled or aborted, it sends the region's completion packet and rethrows. After
 * a successful write the same packet closes the transfer.
 */
#include "IOA_FileSender.h"

#include "IOA_Packet.h"
#include "IOA_PacketLink.h"
#include "IOA_RgnCmplt.h"
#include "IOA_RgnStatus.h"
#include "IOS_SerialLink.h"

#include <algorithm>

namespace ioa {

namespace {

ios::SerialLink_t* AsSerial(iol::Link_t& link) { return dynamic_cast<ios::SerialLink_t*>(&link); }
PacketLinkIntf_t* AsPacketLink(iol::Link_t& link) { return dynamic_cast<PacketLinkIntf_t*>(&link); }

// Sets the link's default time-out back however the scope is left.
class TimeoutRestorer_t {
 public:
  explicit TimeoutRestorer_t(iol::Link_t& link) : m_link(link), m_saved(link.GetDefaultTimeout()) {}
  ~TimeoutRestorer_t() { m_link.SetDefaultTimeout(m_saved); }
  TimeoutRestorer_t(const TimeoutRestorer_t&) = delete;
  TimeoutRestorer_t& operator=(const TimeoutRestorer_t&) = delete;

 private:
  iol::Link_t& m_link;
  std::int32_t m_saved;
};

}  // namespace

FileSender_t::FileSender_t(iol::Link_t& link) : m_link(link) {
  // GetChunkSize and SendPacket choose between exactly these two kinds of link, so any other is
  // refused here.
  GLO_ASSERT(AsSerial(link) != nullptr || AsPacketLink(link) != nullptr);
}

std::uint32_t FileSender_t::GetChunkSize() const {
  if (const PacketLinkIntf_t* packetLink = AsPacketLink(m_link)) {
    const std::uint32_t packetSize = packetLink->GetPacketSize();
    // The offset takes 4 bytes; a packet too small for data would never finish.
    GLO_ASSERT(packetSize >= 6);
    // Clearing the lowest bit keeps the chunk even. A packet size of 255 leaves 251 bytes, rounded
    // down to 250; the minimum of 6 gives 2, while 5 would give 0 and SendData would make no
    // progress.
    return (packetSize - 4) & ~std::uint32_t{1};
  }
  return kSerialChunk;
}

void FileSender_t::OnAbort(std::int16_t region, bool terminated) {
  // Copies of the event are the event itself: reset, the completion can go out.
  if (terminated) thr::Event_t(m_link.GetTerminateEvent()).Reset();
  SendCompletion(region);
}

void FileSender_t::EraseRegion(std::int16_t region) {
  // Declared outside the try block, the restorer outlives the handlers, so a completion sent from
  // OnAbort still goes out before the old time-out returns.
  const TimeoutRestorer_t restore(m_link);
  try {
    m_link.SetDefaultTimeout(kEraseTimeout);
    m_link.SendWithDefaultTimeout(ErasePacket_t(region));
  } catch (const glo::Terminate_t&) {
    // A cancellation passes true because its event is still set and would stop the completion as
    // well. An Abort_t leaves the event alone.
    OnAbort(region, true);
    throw;
  } catch (const iol::Abort_t&) {
    OnAbort(region, false);
    throw;
  }
}

void FileSender_t::WaitEraseStatus(std::int16_t region, Progress_t& progress) {
  try {
    progress.SetPhase(ePhaseErase, 0);
    RgnStatus_t status;
    // The wait for the erase has no time limit; the Terminate_t handler below covers a
    // cancellation during it.
    m_link.Receive(status, iol::Link_t::kInfinite);
    // Any status but 0 ends the write here, before region data is sent.
    if (status.GetStatus() != 0) throw iol::Abort_t(2, GLO_HERE);
  } catch (const glo::Terminate_t&) {
    OnAbort(region, true);
    throw;
  } catch (const iol::Abort_t&) {
    OnAbort(region, false);
    throw;
  }
}

void FileSender_t::SendRegionData(std::int16_t region, std::uint32_t byteCount, bin::istream& in,
                                  Progress_t& progress) {
  try {
    progress.SetPhase(ePhaseData, byteCount);
    SendData(byteCount, in, progress);
  } catch (const glo::Terminate_t&) {
    OnAbort(region, true);
    throw;
  } catch (const iol::Abort_t&) {
    OnAbort(region, false);
    throw;
  }
  // This stands after the try block, so a failure while sending the final completion does not
  // cause a second one through OnAbort.
  m_link.SendWithDefaultTimeout(RgnCmplt_t(static_cast<std::uint16_t>(region)));
}

void FileSender_t::SendData(std::uint32_t byteCount, bin::istream& in, Progress_t& progress) {
  const std::uint32_t chunk = GetChunkSize();
  std::uint32_t offset = 0;
  std::uint32_t remaining = byteCount;
  std::vector<std::uint8_t> bytes;
  while (remaining > 0) {
    // The last chunk may be shorter: 600 bytes in chunks of 250 go out as 250, 250 and 100.
    const std::uint32_t wanted = std::min(remaining, chunk);
    bytes.resize(wanted);
    const std::uint32_t got = in.readsome(bytes.data(), wanted);
    if (in.fail()) throw iol::Abort_t(0, GLO_HERE);
    // The caller promised byteCount bytes.
    GLO_ASSERT(got == wanted);
    SendChunk(offset, bytes);
    offset += got;
    remaining -= got;
    progress.Advance(got);
    if (in.available() == 0) break;
  }
}

void FileSender_t::SendChunk(std::uint32_t offset, const std::vector<std::uint8_t>& bytes) {
  const std::uint8_t* data = bytes.data();
  const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
  // The chunk must not be empty, or last would fall before offset.
  const std::uint32_t last = offset + size - 1;
  if ((offset >> 16) == (last >> 16)) {
    SendPacket(RgnData_t(offset, data, data + size));
    return;
  }
  // With offset 0xFFF0 and 0x20 bytes, last is 0x1000F and boundary 0x10000, so 16 bytes go to
  // 0xFFF0 and 16 to 0x10000. Two packets suffice as long as a chunk is at most 64 KiB, since it
  // then crosses one boundary at most.
  const std::uint32_t boundary = last & 0xFFFF0000u;
  const std::uint32_t first = boundary - offset;
  SendPacket(RgnData_t(offset, data, data + first));
  SendPacket(RgnData_t(boundary, data + first, data + size));
}

void FileSender_t::SendPacket(const RgnData_t& packet) {
  if (ios::SerialLink_t* serial = AsSerial(m_link)) {
    // A serial link is given the status id to wait for, so packets are paced one by one, unlike
    // the polling below.
    serial->SendAndWait(ios::LowLevelFrame_t(packet.Encode()), m_link.GetDefaultTimeout(), RgnStatus_t::kId);
    return;
  }
  GLO_ASSERT(AsPacketLink(m_link) != nullptr);
  m_link.SendWithDefaultTimeout(packet);
  // Only what has already come: no answer is awaited per packet.
  for (;;) {
    iol::Frame_t frame;
    try {
      // A time-out of 0 polls, and Timeout_t means that nothing more is queued, which is the
      // normal way out of the loop.
      m_link.ReceiveFrame(frame, 0);
    } catch (const glo::Timeout_t&) {
      return;
    }
    // During the data phase a status frame counts as a refusal whatever its value; other frames
    // are dropped.
    if (frame.GetId() == RgnStatus_t::kId) throw iol::Abort_t(1, GLO_HERE);
  }
}

void FileSender_t::SendCompletion(std::int16_t region) {
  const RgnCmplt_t completion(static_cast<std::uint16_t>(region));
  if (ios::SerialLink_t* serial = AsSerial(m_link)) {
    serial->Transmit(completion.Encode());
  } else {
    m_link.SendWithDefaultTimeout(completion);
  }
}

}  // namespace ioa
