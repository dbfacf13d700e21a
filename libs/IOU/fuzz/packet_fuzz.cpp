// Feeds arbitrary bytes to an open USB link as one packet from the unit, on
// the interrupt pipe or the bulk pipe (the first byte chooses, and whether
// malformed packets are dropped), followed by a known frame. The link must
// hand over frames or fail cleanly, never read outside a packet or hang.
#include "IOU_Exception.h"
#include "IOU_UsbLink.h"
#include "SimUsbUnit.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 70000) return 0;
  const bool bulk = (data[0] & 1) != 0;
  const bool drop = (data[0] & 2) != 0;
  const std::vector<std::uint8_t> bytes(data + 1, data + size);
  // An empty bulk read sends the reader back to wait for the next announcement.
  if (bulk && bytes.empty()) return 0;

  tst::SimCore_t core;
  tst::SimUsbUnit_t sim(core);
  const thr::Event_t terminate(true, false);
  iou::UsbLink_t link(terminate, sim.GetPath(), drop);
  const iol::Frame_t sentinel(0xBEEF, std::vector<std::uint8_t>{0x5E, 0x17});
  const std::vector<std::uint8_t> last = tst::SimUsbUnit_t::Packet(20, sentinel.GetId(), sentinel.GetBytes());
  if (bulk) {
    sim.QueueBulk(bytes);
    sim.QueueBulk(last);
    sim.QueueInterrupt(tst::SimUsbUnit_t::Packet(0, 2, {}));
  } else {
    sim.QueueInterrupt(bytes);
    sim.QueueInterrupt(last);
  }
  try {
    for (;;) {
      iol::Frame_t frame;
      link.ReceiveFrame(frame, iol::Link_t::kInfinite);
      if (frame.GetId() == sentinel.GetId() && frame.GetBytes() == sentinel.GetBytes()) break;
    }
  } catch (const iou::Exception_t&) {
  }
  return 0;
}
