// Packets that carry exactly one value: a command number, a records count,
// a region number, a transfer length.
#pragma once

#include "IOL_Packet.h"

#include <cstdint>

namespace ioa {

template <std::uint16_t Id, typename Value_t>
class Packet_t : public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = Id;

  Packet_t() : iol::Packet_t(Id) {}
  explicit Packet_t(Value_t value) : iol::Packet_t(Id), m_value(value) {}
  Packet_t(const Packet_t&) = default;
  Packet_t& operator=(const Packet_t&) = default;

  Value_t Get() const { return m_value; }
  void Set(Value_t value) { m_value = value; }

  void Decode(const iol::Frame_t& frame) override {
    iol::Packet_t::Decode(frame);
    iol::FrameStream_t stream(frame);
    Value_t value{};
    stream >> value;
    ThrowIfFailed(stream, frame, GLO_HERE);
    m_value = value;
  }
  iol::Frame_t Encode() const override {
    iol::FrameStream_t stream;
    stream << m_value;
    return MakeFrame(stream);
  }

 private:
  Value_t m_value{};
};

using CommandPacket_t = Packet_t<10, std::uint16_t>;
using TransferCompletePacket_t = Packet_t<12, std::uint16_t>;
using RecordsPacket_t = Packet_t<27, std::uint16_t>;
using RegionRequestPacket_t = Packet_t<980, std::uint8_t>;
using ErasePacket_t = Packet_t<75, std::int16_t>;
// The number of data packets a file transfer announces; 32 bits on the wire.
using TransferLengthPacket_t = Packet_t<91, std::uint32_t>;

// Packet ids without a class of their own.
enum : std::uint16_t {
  kProductRequestId = 254,
  kUnitNameRequestId = 526,
};

// Commands of packet 10.
enum : std::uint16_t {
  kCommandAbortTransfer = 0,
  kCommandSendTime = 5,
  kCommandStartSession = 8,
  kCommandSendUnitId = 14,
  kCommandProbe = 58,
  kCommandRegionInfo = 63,
  kCommandProductInventory = 151,
  kCommandInitFixData = 644,
};

}  // namespace ioa
