// A maps database as the map-image reader's file layer sees it: names in
// 8-bit text, converted with the ASCII code page.
#pragma once

#include "GLO_Optional.h"
#include "MDB_Eplt.h"
#include "MPL_MapsDatabase.h"

#include <memory>
#include <string>

namespace mpl {

class ReaderDatabase_t : public mdb::MapsDatabaseIntf_t {
 public:
  explicit ReaderDatabase_t(const MapsDatabase_t& database) : m_database(database) {}
  // The reader turns every failure into a result code; a file that could
  // not be opened for want of descriptors is noted first, so that the
  // caller can tell that from a damaged map. (A file replaced under the
  // reader passes through it as fil::FileChanged_t.)
  fil::FilePtr_t OpenFile(const std::string& name) override;
  bool HasFile(const std::string& name) override;
  bool HasContainerFiles() override { return m_database.HasContainerFiles(); }
  MapsDatabase_t& GetDatabase() { return m_database; }
  // The file last refused for want of descriptors, if any.
  const glo::Optional_t<std::wstring>& GetOutOfDescriptors() const { return m_outOfDescriptors; }

 private:
  MapsDatabase_t m_database;
  glo::Optional_t<std::wstring> m_outOfDescriptors;
};

// The reader's record for a file location; it points into this object, so
// the object outlives every reader call made with it.
class ReaderLocation_t {
 public:
  explicit ReaderLocation_t(const FileLocation_t& location);
  ReaderLocation_t(const ReaderLocation_t&) = delete;
  ReaderLocation_t& operator=(const ReaderLocation_t&) = delete;
  const mdb::FileLocation_t& Get() const { return m_record; }
  // mpl::OutOfDescriptors_t when a reader call failed because a file could
  // not be opened for want of descriptors.
  void CheckDescriptors(const char* sourceFile, std::uint16_t line) const;

 private:
  std::unique_ptr<ReaderDatabase_t> m_database;
  mdb::FileLocation_t m_record;
};

}  // namespace mpl
