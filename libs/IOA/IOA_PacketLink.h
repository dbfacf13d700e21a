// What the region write needs of a link that carries every frame as one
// packet of a bounded size (the USB link): that size. Such a link derives
// from this beside iol::Link_t.
#pragma once

#include <cstdint>

namespace ioa {

class PacketLinkIntf_t {
 public:
  virtual ~PacketLinkIntf_t() = default;
  // The greatest packet in bytes, as the transport reported it.
  virtual std::uint32_t GetPacketSize() const = 0;
};

}  // namespace ioa
