// The file layer under the map-image reader: files reached by name in a maps
// database or as stand-alone files, read through block views.
#pragma once

#include "FIL_FileIntf.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mdb {

// Where the reader finds the files of a map; the maps database implements it.
class MapsDatabaseIntf_t {
 public:
  virtual ~MapsDatabaseIntf_t() = default;
  // An empty pointer when the database has no file of that name.
  virtual fil::FilePtr_t OpenFile(const std::string& name) = 0;
  virtual bool HasFile(const std::string& name) = 0;
  // Whether its maps are single container files rather than sets of subfiles.
  virtual bool HasContainerFiles() = 0;
};

struct FileLocation_t {
  MapsDatabaseIntf_t* database = nullptr;
  std::wstring folder;
  std::uint16_t value = 0;
};

// A read-only file over bytes in memory whose block views are blockSize bytes
// long, so that readers meet view ends wherever a test wants them.
class MemoryFile_t : public fil::FileIntf_t {
 public:
  MemoryFile_t(std::vector<std::uint8_t> bytes, std::uint32_t blockSize);
  std::uint32_t GetSize() const override;
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  void Write(const void* buffer, std::uint32_t count) override;
  std::uint32_t Tell() const override { return m_position; }
  void Skip(std::int32_t count) override;
  void Seek(std::uint32_t position) override { m_position = position; }
  std::uint32_t GetBlockView(const std::uint8_t*& view, std::uint32_t* offset = nullptr) override;

 private:
  std::vector<std::uint8_t> m_bytes;
  std::uint32_t m_blockSize;
  std::uint32_t m_position = 0;
};

// A maps database over named byte strings; names compare without case.
class MemoryDatabase_t : public MapsDatabaseIntf_t {
 public:
  explicit MemoryDatabase_t(std::uint32_t blockSize = 4096) : m_blockSize(blockSize) {}
  void Add(const std::string& name, std::vector<std::uint8_t> bytes);
  fil::FilePtr_t OpenFile(const std::string& name) override;
  bool HasFile(const std::string& name) override;
  bool HasContainerFiles() override;

 private:
  std::uint32_t m_blockSize;
  std::map<std::string, std::vector<std::uint8_t>> m_files;
};

}  // namespace mdb

// Names holding a separator or ".." are never opened. 1 when the handle
// already holds a file or the database has no such file.
int MDB_eplt_open_in_database(const mdb::FileLocation_t& location, const char* name, fil::FilePtr_t& handle);
// A stand-alone file in the location's folder; 1 on failure.
int MDB_eplt_open_file(const mdb::FileLocation_t& location, const char* name, fil::FilePtr_t& handle);
bool MDB_eplt_exists(const mdb::FileLocation_t& location, const char* name);
bool MDB_eplt_is_open(fil::FilePtr_t file);
bool MDB_eplt_has_container_files(const mdb::FileLocation_t& location);
// A negative position reads on from the current position. 1 when there is
// no file, the read failed or ran past the end (the unread rest of the
// buffer is zeroed).
int MDB_eplt_read(fil::FilePtr_t file, std::int64_t position, void* buffer, std::uint32_t count);
// origin 0 absolute, 1 relative, 2 back from the end (offsets of origins 0
// and 2 are not negative); the new position, or -1 on failure.
std::int64_t MDB_eplt_seek(fil::FilePtr_t file, std::int64_t offset, int origin);
std::uint32_t MDB_eplt_tell(fil::FilePtr_t file);
// Bytes available forward from the current position (0 when none) and, when
// asked, backward including the current byte.
std::uint32_t MDB_eplt_view(fil::FilePtr_t file, const std::uint8_t** view, std::uint32_t* backward);
int MDB_eplt_close(fil::FilePtr_t& handle);

// n bytes from the process heap into out (freed with std::free); a missing
// out-pointer is a programming error. 1 when the memory is not there.
int MDB_allocate(std::uint32_t n, void** out);
