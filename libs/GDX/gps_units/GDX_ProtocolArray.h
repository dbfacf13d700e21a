// A unit's protocol capability array as the device model reads it: a list
// of entries, each a tag letter and a number ('A' application protocols,
// each followed by the 'D' data types it uses, 'L', 'T', 'P' and others),
// and the queries that tell what the unit supports. Whoever reads the array
// from a unit fills it entry by entry.
#pragma once

#include "GDX_Exception.h"
#include "IOA_Protocols.h"

#include <cstdint>
#include <set>
#include <vector>

namespace gdx {

// An array that lists a protocol without the data types a query expects.
class ProtocolArrayError_t : public Exception_t {
 public:
  ProtocolArrayError_t(const char* sourceFile, std::uint16_t line, const std::wstring& message);
};

class ProtocolArray_t {
 public:
  struct Entry_t {
    char tag;
    std::uint16_t number;
  };
  using DataTypes_t = std::set<std::uint16_t>;

  ProtocolArray_t() = default;
  explicit ProtocolArray_t(std::vector<Entry_t> entries) : m_entries(std::move(entries)) {}
  // The array an application channel read from the unit (or took from its tables).
  explicit ProtocolArray_t(const ioa::Protocols_t& protocols) {
    for (const ioa::ProtocolEntry_t& entry : protocols) m_entries.push_back({entry.tag, entry.number});
  }

  const std::vector<Entry_t>& GetEntries() const { return m_entries; }

  // False when the tag is not listed. Otherwise the entries right after its
  // first listing must be 'D' entries, one per set, each in its set (false
  // when one is not); ProtocolArrayError_t when the entries end, or one that
  // is not a 'D' entry comes, before every set is matched.
  bool IsSupported(Entry_t tag, const std::vector<const DataTypes_t*>& dataTypes) const;

  bool SupportsA100() const;
  bool SupportsA400() const;
  bool SupportsRoutes() const;
  bool SupportsTracks() const;
  bool SupportsA600() const;
  bool SupportsA601() const;
  bool SupportsA650() const;
  bool SupportsA900() const;
  bool SupportsA901() const;
  bool SupportsA901D902() const;
  bool SupportsA903() const;
  bool SupportsA907() const;
  bool SupportsA916() const;
  bool SupportsA917() const;
  bool SupportsA918() const;
  bool SupportsA921() const;

 private:
  std::vector<Entry_t> m_entries;
};

}  // namespace gdx
