// A map with objects, built from an ObjMap_t and opened from memory.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "MDB_Objects.h"
#include "MdbTest.h"
#include "ObjFix.h"

// Kept outside mdbtest, in the namespace of the point type, so that argument-dependent lookup
// finds it from inside GoogleTest's templates.
inline bool operator==(const MDB_point_type& a, const MDB_point_type& b) {
  return a.latitude == b.latitude && a.longitude == b.longitude;
}
// GoogleTest calls this to show a point in a failure message instead of dumping its bytes.
inline void PrintTo(const MDB_point_type& p, std::ostream* os) {
  *os << "(lat " << p.latitude << ", lon " << p.longitude << ")";
}

namespace mdbtest {

struct ObjMapFiles_t {
  mapfix::ObjMap_t map;
  std::uint32_t routingCount = 0;  // NOD routing table records
  std::uint16_t routingRecordSize = 4;
  std::uint32_t netWord55 = 0;  // picks the point-group code table
};

// Overwrites bytes in place, lowest first, and never grows b: at + n must lie within it, and n may
// not exceed 4. With v = 4 and n = 4 it stores 4, 0, 0, 0.
inline void PutLe(mapfix::Bytes_t& b, std::size_t at, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void AddObjMap(mdb::MemoryDatabase_t& db, const std::string& name, const ObjMapFiles_t& f,
                      mapfix::ObjLayout_t* layout = nullptr) {
  db.Add(name + ".TRE", mapfix::BuildObjTre(f.map));
  db.Add(name + ".RGN", mapfix::BuildObjRgn(f.map, layout));
  db.Add(name + ".LBL", mapfix::BuildLbl({}));
  mapfix::Bytes_t net = mapfix::BuildNet({});
  // Patches the finished NET bytes, since the builder is called with default fields.
  PutLe(net, 55, f.netWord55, 4);
  db.Add(name + ".NET", net);
  mapfix::Bytes_t nod = mapfix::BuildNod({});
  // Three adjoining header fields: position at 113, byte size at 117 and record size at 121. With
  // 300 records of 4 bytes the size is 1200.
  PutLe(nod, 113, 0x1000, 4);
  PutLe(nod, 117, f.routingCount * f.routingRecordSize, 4);
  PutLe(nod, 121, f.routingRecordSize, 2);
  db.Add(name + ".NOD", nod);
}

class ObjMap_t {
 public:
  explicit ObjMap_t(const ObjMapFiles_t& files, std::uint32_t block = 4096)
      : m_db(block), m_map(std::make_unique<MDB_work_area_tag_type>()) {
    // The files must be in the database before MDB_open_map looks for them by name. The result is
    // kept rather than asserted, so tests check OpenResult().
    AddObjMap(m_db, "I00000042", files, &m_layout);
    m_location.database = &m_db;
    m_open = MDB_open_map(m_map.get(), "I00000042", nullptr, m_location);
  }
  ~ObjMap_t() { MDB_close_map_files(m_map.get()); }
  int OpenResult() const { return m_open; }
  MDB_work_area_tag_type* operator->() { return m_map.get(); }
  MDB_work_area_tag_type* get() { return m_map.get(); }
  const mapfix::ObjLayout_t& Layout() const { return m_layout; }
  // A second work area over the same files, as another thread would have.
  std::unique_ptr<MDB_work_area_tag_type> OpenAgain() {
    // The new work area reads through this object's m_db and must not outlive it. Its unique_ptr
    // does not call MDB_close_map_files, which the destructor above does for m_map only.
    auto other = std::make_unique<MDB_work_area_tag_type>();
    if (MDB_open_map(other.get(), "I00000042", nullptr, m_location) != 0) return nullptr;
    return other;
  }

 private:
  mdb::MemoryDatabase_t m_db;
  mdb::FileLocation_t m_location;
  std::unique_ptr<MDB_work_area_tag_type> m_map;
  mapfix::ObjLayout_t m_layout;
  int m_open = -1;
};

// 32-bit map units of a 24-bit value at resolution 24.
constexpr std::int32_t U24(std::int32_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 8); }

}  // namespace mdbtest
