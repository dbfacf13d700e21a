// Shared by the trimmer tests: a family index built from the layouts, with
// each map's sub-header and lists appended, opened through the reader; and
// the trimmed output opened through the reader again.
#pragma once

#include "MDB_Mdr.h"
#include "MDR_Trimmer.h"
#include "MdrFix.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mdrtest {

using mapfix::Bytes_t;

inline std::uint32_t Le(const Bytes_t& b, std::size_t at, std::uint32_t width) {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < width; ++i) v |= std::uint32_t{b.at(at + i)} << (8 * i);
  return v;
}

inline void Put(Bytes_t& b, std::uint64_t v, std::uint32_t width) {
  for (std::uint32_t i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A map of the family: its number and its index lists by list kind 0-8.
struct MapDef_t {
  std::uint32_t number = 0;
  std::vector<std::uint32_t> lists[9];
};

inline std::uint32_t WidthOf(const mapfix::MdrFields_t& f, int section) {
  const auto it = f.sections.find(section);
  if (it == f.sections.end() || it->second.recordSize == 0) return 0;
  std::uint32_t count =
      it->second.size.value_or(static_cast<std::uint32_t>(it->second.data.size())) / it->second.recordSize;
  std::uint32_t w = 0;
  for (; count; count >>= 8) ++w;
  return w;
}

// tail fills fields that point behind the sub-headers and returns the bytes
// placed there; it is called twice, the second time with the final offset.
inline Bytes_t BuildFamily(mapfix::MdrFields_t f, const std::vector<MapDef_t>& maps,
                           const std::function<Bytes_t(mapfix::MdrFields_t&, std::uint32_t)>& tail = {}) {
  static const int kTargets[9] = {11, 11, 7, 5, 6, 20, 21, 22, 35};
  std::vector<Bytes_t> subs;
  for (const MapDef_t& m : maps) {
    Bytes_t sub(70, 0);
    sub[0] = 70;
    Bytes_t lists;
    for (int kind = 0; kind < 9; ++kind) {
      const std::uint32_t width = WidthOf(f, kTargets[kind]);
      static const std::uint32_t kOffsetAt[9] = {2, 10, 14, 22, 30, 38, 46, 54, 62};
      const std::uint32_t at = kOffsetAt[kind];
      const std::uint32_t offset = 70 + static_cast<std::uint32_t>(lists.size());
      for (int i = 0; i < 4; ++i) sub[at + i] = static_cast<std::uint8_t>(offset >> (8 * i));
      if (kind != 1) {  // the section-10 list shares the section-11 count
        const auto count = static_cast<std::uint32_t>(m.lists[kind].size());
        for (int i = 0; i < 4; ++i) sub[at + 4 + i] = static_cast<std::uint8_t>(count >> (8 * i));
      }
      for (std::uint32_t item : m.lists[kind]) Put(lists, item, width);
    }
    sub.insert(sub.end(), lists.begin(), lists.end());
    subs.push_back(sub);
  }
  auto build = [&](std::uint32_t subsAt) {
    Bytes_t records;
    std::uint32_t at = subsAt;
    for (std::size_t i = 0; i < maps.size(); ++i) {
      Put(records, maps[i].number, 4);
      Put(records, at, 4);
      at += static_cast<std::uint32_t>(subs[i].size());
    }
    f.sections[1].data = records;
    f.sections[1].recordSize = 8;
    f.sections[1].flags |= 1;
    return at;
  };
  build(0);
  Bytes_t extra = tail ? tail(f, 0) : Bytes_t{};
  const auto base = static_cast<std::uint32_t>(mapfix::BuildMdr(f).size());
  const std::uint32_t tailAt = build(base);
  if (tail) extra = tail(f, tailAt);
  Bytes_t out = mapfix::BuildMdr(f);
  for (const Bytes_t& s : subs) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// An index opened through the map-image reader from bytes.
class Opened_t {
 public:
  explicit Opened_t(const Bytes_t& bytes) : m_mdr(std::make_unique<MDB_mdr_file_type>()) {
    m_location.database = &m_db;
    m_db.Add("FAMILY01.MDR", bytes);
    rc = MDB_open_mdr_file(m_mdr.get(), "FAMILY01", nullptr, m_location);
  }
  ~Opened_t() { MDB_close_mdr_file(m_mdr.get()); }
  MDB_mdr_file_type* operator->() { return m_mdr.get(); }
  MDB_mdr_file_type* get() { return m_mdr.get(); }
  int rc = 1;

 private:
  mdb::MemoryDatabase_t m_db;
  mdb::FileLocation_t m_location;
  std::unique_ptr<MDB_mdr_file_type> m_mdr;
};

inline Bytes_t ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes_t(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The items of the city group, the one group of section 17: (two-letter
// key, first record).
inline std::vector<std::pair<std::string, std::uint32_t>> CityPrefixes(const Bytes_t& out) {
  mdrtest::Opened_t back(out);
  EXPECT_EQ(back.rc, 0);
  const MDB_mdr_section_type& s17 = back->sections[17];
  std::vector<std::pair<std::string, std::uint32_t>> items;
  if (s17.size < 3) return items;
  // A size code of 1-4 bytes (its low bits tell which), two flag bytes,
  // then key and value.
  std::uint32_t code = 0;
  for (std::uint32_t k = 0; k < 4 && s17.offset + k < out.size(); ++k)
    code |= std::uint32_t{out[s17.offset + k]} << (8 * k);
  const std::uint32_t codeLength = (code & 1) ? 1 : (code & 2) ? 2 : (code & 4) ? 3 : 4;
  const std::uint32_t body = codeLength == 1 ? (code & 0xFF) >> 1 : codeLength == 2 ? (code & 0xFFFF) >> 2
                           : codeLength == 3 ? (code & 0xFFFFFF) >> 3 : code >> 3;
  const std::uint32_t at = s17.offset + codeLength - 1;
  const std::uint32_t valueLength = ((out.at(at + 1) >> 1) & 3) + 1;
  EXPECT_EQ(s17.size, codeLength + body);
  for (std::uint32_t i = at + 3; i + 2 + valueLength <= at + 1 + body; i += 2 + valueLength) {
    std::uint32_t value = 0;
    for (std::uint32_t k = 0; k < valueLength; ++k) value |= std::uint32_t{out.at(i + 2 + k)} << (8 * k);
    items.emplace_back(std::string(out.begin() + i, out.begin() + i + 2), value);
  }
  return items;
}

}  // namespace mdrtest
