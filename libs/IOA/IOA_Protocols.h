// The unit's protocol array (packet 253): tag letters with numbers, in the
// unit's order, such as A100 followed by the data type D108 it uses.
#pragma once

#include "IOL_Packet.h"

#include <cstdint>
#include <set>
#include <vector>

namespace ioa {

struct ProtocolEntry_t {
  char tag = 0;
  std::uint16_t number = 0;

  bool operator==(const ProtocolEntry_t& other) const { return tag == other.tag && number == other.number; }
};

class Protocols_t : public iol::Packet_t, public std::vector<ProtocolEntry_t> {
 public:
  static constexpr std::uint16_t kId = 253;
  using DataTypeSet_t = std::set<std::uint16_t>;

  Protocols_t() : iol::Packet_t(kId) {}
  Protocols_t(std::initializer_list<ProtocolEntry_t> entries)
      : iol::Packet_t(kId), std::vector<ProtocolEntry_t>(entries) {}
  Protocols_t(const Protocols_t&) = default;
  Protocols_t& operator=(const Protocols_t&) = default;

  // Appends the entries of the frame; a trailing remainder shorter than an entry is ignored.
  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;

  // The first entry equal to the given one, or end().
  const_iterator Find(char tag, std::uint16_t number) const;
  const_iterator Find(const ProtocolEntry_t& entry) const { return Find(entry.tag, entry.number); }
  // The entry is listed and the 'D' entries after it fall into the sets in
  // order; Exception_t when the entries run out or a non-'D' entry comes first.
  bool IsSupported(char tag, std::uint16_t number, const std::vector<DataTypeSet_t>& dataTypes = {}) const;
  bool SupportsA010() const { return IsSupported('A', 10); }
  // The unit can tell its name.
  bool SupportsA601() const { return IsSupported('A', 601); }
  // The unit takes the POI file.
  bool SupportsA908() const { return IsSupported('A', 908, {{911}}); }
};

}  // namespace ioa
