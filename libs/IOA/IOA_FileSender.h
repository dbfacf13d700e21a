// Writes a memory region of the unit: erase, wait for the erase status,
// data in offset-numbered chunks, completion. Made for one write.
#pragma once

#include "BIN_istream.h"
#include "IOA_Phase.h"
#include "IOA_RgnData.h"
#include "IOL_Link.h"

#include <cstdint>
#include <vector>

namespace ioa {

class FileSender_t {
 public:
  static constexpr std::int32_t kEraseTimeout = 60000;
  static constexpr std::uint32_t kSerialChunk = 250;

  // The link must be a serial link or a packet link (PacketLinkIntf_t).
  explicit FileSender_t(iol::Link_t& link);

  // On cancellation (glo::Terminate_t) or iol::Abort_t each step sends the
  // completion and lets the error pass on; a cancellation leaves the
  // terminate event reset. iol::Abort_t codes: 0 the stream failed, 1 the
  // unit reported an error status during the data, 2 it refused to erase.
  void EraseRegion(std::int16_t region);
  void WaitEraseStatus(std::int16_t region, Progress_t& progress);
  void SendRegionData(std::int16_t region, std::uint32_t byteCount, bin::istream& in, Progress_t& progress);

  // One data packet; iol::Abort_t code 1 when the unit has sent its status.
  void SendPacket(const RgnData_t& packet);
  // The completion on an abort path.
  void SendCompletion(std::int16_t region);

  // Data bytes in one region-data packet on this link.
  std::uint32_t GetChunkSize() const;

 private:
  void SendData(std::uint32_t byteCount, bin::istream& in, Progress_t& progress);
  void SendChunk(std::uint32_t offset, const std::vector<std::uint8_t>& bytes);
  // Completion sent, time-out set back; the caller rethrows.
  void OnAbort(std::int16_t region, bool terminated);

  iol::Link_t& m_link;
};

}  // namespace ioa
