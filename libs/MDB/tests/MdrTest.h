// An MDR index opened from a built fixture, shared by the index tests.
#pragma once

#include "MDB_Mdr.h"
#include "MdrFix.h"
#include "MdbTest.h"

#include <memory>

namespace mdbtest {

class OpenMdr_t {
 public:
  explicit OpenMdr_t(std::uint32_t block = 4096) : m_db(block), m_mdr(std::make_unique<MDB_mdr_file_type>()) {
    // Points into this object's own m_db, so the object has to stay where it was built.
    m_location.database = &m_db;
  }
  // Runs before any member is destroyed, so the database still exists during the close. It also
  // runs when Open failed or was never called.
  ~OpenMdr_t() { MDB_close_mdr_file(m_mdr.get()); }
  int Open(const mapfix::MdrFields_t& fields, const char* second = nullptr, const char* name = "FAMILY01") {
    m_db.Add(std::string(name) + ".MDR", mapfix::BuildMdr(fields));
    return MDB_open_mdr_file(m_mdr.get(), name, second, m_location);
  }
  MDB_mdr_file_type* operator->() { return m_mdr.get(); }
  MDB_mdr_file_type* get() { return m_mdr.get(); }
  mdb::MemoryDatabase_t m_db;
  mdb::FileLocation_t m_location;
  std::unique_ptr<MDB_mdr_file_type> m_mdr;
};

}  // namespace mdbtest
