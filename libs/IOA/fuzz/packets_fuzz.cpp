// Feeds outside bytes to every packet a unit sends: the first byte picks
// the packet, the rest is the frame body.
#include "IOA_DataRqst.h"
#include "IOA_GftpPackets.h"
#include "IOA_InitFixData.h"
#include "IOA_KvexRgnInfo.h"
#include "IOA_Packet.h"
#include "IOA_ProductData.h"
#include "IOA_ProductInventory.h"
#include "IOA_Protocols.h"
#include "IOA_RgnSize.h"
#include "IOA_RgnStatus.h"
#include "IOA_TimeData.h"
#include "IOA_UnitId.h"
#include "IOA_UnitName.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// The remainder maps each byte value to one of 16 packets, so every pick is usable and the result
// is never null: 37 gives 5, UnitNamePacket_t, and 15 falls to the default.
std::unique_ptr<iol::Packet_t> Make(std::uint8_t pick) {
  switch (pick % 16) {
    case 0: return std::make_unique<ioa::ProductData_t>();
    case 1: return std::make_unique<ioa::Protocols_t>();
    case 2: return std::make_unique<ioa::TimeData_t>();
    case 3: return std::make_unique<ioa::DataRqst_t>();
    case 4: return std::make_unique<ioa::UnitIdPacket_t>();
    case 5: return std::make_unique<ioa::UnitNamePacket_t>();
    case 6: return std::make_unique<ioa::RgnSize_t>();
    case 7: return std::make_unique<ioa::RgnStatus_t>();
    case 8: return std::make_unique<ioa::GftpRequest_t>();
    case 9: return std::make_unique<ioa::GftpData_t>();
    case 10: return std::make_unique<ioa::GftpError_t>();
    case 11: return std::make_unique<ioa::KvexRgnInfo_t>();
    case 12: return std::make_unique<ioa::ProductInventory_t>();
    case 13: return std::make_unique<ioa::InitFixData_t>();
    case 14: return std::make_unique<ioa::TransferLengthPacket_t>();
    default: return std::make_unique<ioa::RecordsPacket_t>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An input needs its first byte for the pick; the upper limit bounds the work done per run.
  if (size == 0 || size > 4096) return 0;
  std::unique_ptr<iol::Packet_t> packet = Make(data[0]);
  // The frame gets the picked packet's own id, so the input controls only the body, which is empty
  // when size is 1.
  const iol::Frame_t frame(packet->GetId(), std::vector<std::uint8_t>(data + 1, data + size));
  // Only BadFrame_t is an accepted outcome for malformed bytes; any other exception leaves the
  // function and stops the fuzzer as a finding.
  try {
    packet->Decode(frame);
    // Whatever decoded must encode again.
    (void)packet->Encode();
  } catch (const iol::BadFrame_t&) {
  }
  return 0;
}
