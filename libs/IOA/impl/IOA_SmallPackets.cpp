// The packets of the application channel with fixed bodies.
#include "IOA_DataRqst.h"
#include "IOA_RgnSize.h"
#include "IOA_Text.h"
#include "IOA_TimeData.h"
#include "IOA_UnitId.h"
#include "IOA_UnitName.h"

namespace ioa {

void TimeData_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  iol::FrameStream_t stream(frame);
  // The fields go into a separate object first, so a truncated body throws while this packet still
  // holds its old time. The order month, day, year must match the one in Encode.
  TimeData_t read;
  stream >> read.month >> read.day >> read.year >> read.hour >> read.minute >> read.second;
  ThrowIfFailed(stream, frame, GLO_HERE);
  *this = read;
}

iol::Frame_t TimeData_t::Encode() const {
  iol::FrameStream_t stream;
  stream << month << day << year << hour << minute << second;
  return MakeFrame(stream);
}

void DataRqst_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  iol::FrameStream_t stream(frame);
  std::uint16_t mask = 0;
  stream >> mask;
  ThrowIfFailed(stream, frame, GLO_HERE);
  m_kinds.clear();
  // Bit n of the mask selects kind n, and bits 13 to 15 are ignored. A mask of 0x0005 gives kinds
  // 0 and 2; a mask of 0 leaves the set empty.
  for (int kind = 0; kind <= 12; ++kind) {
    if (mask & (1u << kind)) m_kinds.insert(kind);
  }
}

iol::Frame_t DataRqst_t::Encode() const {
  std::uint32_t mask = 0;
  // The modulo keeps the shift count below 32, where the shift is defined. Kinds 0 and 2 give
  // 0x0005, and an empty set gives 0.
  for (int kind : m_kinds) mask |= 1u << (static_cast<unsigned>(kind) % 32);
  iol::FrameStream_t stream;
  stream << static_cast<std::uint16_t>(mask);
  return MakeFrame(stream);
}

void UnitIdPacket_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  iol::FrameStream_t stream(frame);
  std::uint32_t unitId = 0;
  stream >> unitId;
  ThrowIfFailed(stream, frame, GLO_HERE);
  m_unitId = unitId;
}

iol::Frame_t UnitIdPacket_t::Encode() const {
  iol::FrameStream_t stream;
  stream << m_unitId;
  return MakeFrame(stream);
}

void UnitNamePacket_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  iol::FrameStream_t stream(frame);
  std::wstring name;
  ReadText(stream, name);
  ThrowIfFailed(stream, frame, GLO_HERE);
  m_name = name;
}

iol::Frame_t UnitNamePacket_t::Encode() const {
  iol::FrameStream_t stream;
  WriteText(stream, m_name);
  return MakeFrame(stream);
}

void RgnSize_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  iol::FrameStream_t stream(frame);
  // The size is signed and precedes the one-byte region number. Channel_t::GetRegionSize relies on
  // the sign, taking zero or less as no size.
  std::int64_t size = 0;
  std::uint8_t region = 0;
  stream >> size >> region;
  ThrowIfFailed(stream, frame, GLO_HERE);
  m_size = size;
  m_region = region;
}

iol::Frame_t RgnSize_t::Encode() const {
  iol::FrameStream_t stream;
  stream << m_size << m_region;
  return MakeFrame(stream);
}

}  // namespace ioa
