// A maps database as the map-image reader's file layer sees it: names in
// 8-bit text, converted with the ASCII code page.
#pragma once

#include "MDB_Eplt.h"
#include "MPL_MapsDatabase.h"

#include <memory>

namespace mpl {

class ReaderDatabase_t : public mdb::MapsDatabaseIntf_t {
 public:
  explicit ReaderDatabase_t(const MapsDatabase_t& database) : m_database(database) {}
  fil::FilePtr_t OpenFile(const std::string& name) override;
  bool HasFile(const std::string& name) override;
  bool HasContainerFiles() override { return m_database.HasContainerFiles(); }
  MapsDatabase_t& GetDatabase() { return m_database; }

 private:
  MapsDatabase_t m_database;
};

// The reader's record for a file location; it points into this object, so
// the object outlives every reader call made with it.
class ReaderLocation_t {
 public:
  explicit ReaderLocation_t(const FileLocation_t& location);
  ReaderLocation_t(const ReaderLocation_t&) = delete;
  ReaderLocation_t& operator=(const ReaderLocation_t&) = delete;
  const mdb::FileLocation_t& Get() const { return m_record; }

 private:
  std::unique_ptr<ReaderDatabase_t> m_database;
  mdb::FileLocation_t m_record;
};

}  // namespace mpl
