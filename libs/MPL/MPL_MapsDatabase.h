// A maps database: the files of one installed map product or of one family's
// index, inside a disk image or in a folder, behind one interface and held
// through a cloning handle.
#pragma once

#include "FIL_FileIntf.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dsk {
class Directory_t;
}

namespace mpl {

// Names are file names inside the database, without a folder.
class MapsDatabaseImpl_t {
 public:
  virtual ~MapsDatabaseImpl_t() = default;
  // A new heap copy, owned by the caller.
  virtual MapsDatabaseImpl_t* Clone() const = 0;
  // Creates a file of that name in the directory and copies the database's
  // file into it.
  virtual void CopyFileToImage(const std::wstring& name, dsk::Directory_t& target) = 0;
  // Copies the database's file to a path of the computer, replacing a file
  // that is there.
  virtual void CopyFileOut(const std::wstring& name, const std::wstring& path) = 0;
  virtual bool Exists(const std::wstring& name) = 0;
  virtual std::vector<std::wstring>& GetAllFiles(std::vector<std::wstring>& names) = 0;
  // Maps: container files (".WDP"), else tree files (".TRE").
  virtual std::vector<std::wstring>& GetMapFiles(std::vector<std::wstring>& names) = 0;
  virtual std::vector<std::wstring>& GetMdrFiles(std::vector<std::wstring>& names) = 0;
  virtual std::vector<std::wstring>& GetSrtFiles(std::vector<std::wstring>& names) = 0;
  virtual fil::FilePtr_t Open(const std::wstring& name) = 0;
  // The image file's path, or the folder.
  virtual const std::wstring& GetLocation() const = 0;
  virtual std::uint8_t GetFlag() const = 0;
  // Found out on the first call and kept.
  virtual bool HasContainerFiles() = 0;
  virtual void Notify(void*) {}
  // Nobody reads the database until its next read: a cache of its medium's
  // blocks lets go of what is past its budget (dsk::Cache_t::GiveUpBlocks).
  virtual void GiveUpBlocks() {}
};

class MapsDatabase_t {
 public:
  MapsDatabase_t() = default;
  explicit MapsDatabase_t(const MapsDatabaseImpl_t& impl) : m_impl(impl.Clone()) {}
  MapsDatabase_t(const MapsDatabase_t& other) : m_impl(other.m_impl ? other.m_impl->Clone() : nullptr) {}
  MapsDatabase_t& operator=(const MapsDatabase_t& other);
  ~MapsDatabase_t() { delete m_impl; }

  bool IsEmpty() const { return m_impl == nullptr; }

  void CopyFileToImage(const std::wstring& name, dsk::Directory_t& target);
  void CopyFileOut(const std::wstring& name, const std::wstring& path);
  bool Exists(const std::wstring& name);
  std::vector<std::wstring>& GetAllFiles(std::vector<std::wstring>& names);
  std::vector<std::wstring>& GetMapFiles(std::vector<std::wstring>& names);
  std::vector<std::wstring>& GetMdrFiles(std::vector<std::wstring>& names);
  std::vector<std::wstring>& GetSrtFiles(std::vector<std::wstring>& names);
  fil::FilePtr_t Open(const std::wstring& name);
  const std::wstring& GetLocation() const;
  bool HasContainerFiles();
  void GiveUpBlocks();

 private:
  MapsDatabaseImpl_t& Impl() const;
  MapsDatabaseImpl_t* m_impl = nullptr;
};

// Where the map-image reader opens files: in the database, or by name in the
// folder when the database is empty.
struct FileLocation_t {
  MapsDatabase_t database;
  std::wstring folder;
  std::uint16_t familyId = 0;
};

}  // namespace mpl
