/*
 * Turns the protocol array between its wire form, a tag byte and a 16-bit number per entry, and
 * the vector the class itself is, then answers lookups that depend on the order of entries.
 */
#include "IOA_Protocols.h"

#include "IOA_Exception.h"

namespace ioa {

void Protocols_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  iol::FrameStream_t stream(frame);
  while (stream.available() >= 3) {
    std::uint8_t tag = 0;
    std::uint16_t number = 0;
    stream >> tag >> number;
    push_back({static_cast<char>(tag), number});
  }
}

iol::Frame_t Protocols_t::Encode() const {
  iol::FrameStream_t stream;
  for (const ProtocolEntry_t& entry : *this) stream << static_cast<std::uint8_t>(entry.tag) << entry.number;
  return MakeFrame(stream);
}

Protocols_t::const_iterator Protocols_t::Find(char tag, std::uint16_t number) const {
  for (auto it = begin(); it != end(); ++it) {
    if (it->tag == tag && it->number == number) return it;
  }
  return end();
}

bool Protocols_t::IsSupported(char tag, std::uint16_t number, const std::vector<DataTypeSet_t>& dataTypes) const {
  auto it = Find(tag, number);
  if (it == end()) return false;
  for (const DataTypeSet_t& set : dataTypes) {
    // For A908 with the set {911}, the next entry decides: D911 gives true, D912 gives false, and
    // A010 or the end throws.
    ++it;
    if (it == end() || it->tag != 'D') throw Exception_t(GLO_HERE);
    if (set.count(it->number) == 0) return false;
  }
  return true;
}

}  // namespace ioa
