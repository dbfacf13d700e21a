// The two kinds of maps database: the root directory of a disk-image file,
// and the plain files of a folder.
#pragma once

#include "DSK_Disk.h"
#include "GLO_Optional.h"
#include "MPL_MapsDatabase.h"

#include <memory>
#include <mutex>
#include <set>

namespace dsk {
class PrivPartition_t;
}

namespace mpl {

// Entry names are compared exactly, as the image's directory stores them.
// Clones share the disk, and so its medium, and the names of the files in
// its root, listed once: a reader asks for several files of each map, and
// an image may hold thousands.
class MapsDatabaseImage_t : public MapsDatabaseImpl_t {
 public:
  explicit MapsDatabaseImage_t(const glo::SmartPtr_t<dsk::Disk_t>& disk);

  MapsDatabaseImpl_t* Clone() const override { return new MapsDatabaseImage_t(*this); }
  // Nothing is copied when the image has no such entry.
  void CopyFileToImage(const std::wstring& name, dsk::Directory_t& target) override;
  void CopyFileOut(const std::wstring& name, const std::wstring& path) override;
  bool Exists(const std::wstring& name) override;
  std::vector<std::wstring>& GetAllFiles(std::vector<std::wstring>& names) override;
  std::vector<std::wstring>& GetMapFiles(std::vector<std::wstring>& names) override;
  std::vector<std::wstring>& GetMdrFiles(std::vector<std::wstring>& names) override;
  std::vector<std::wstring>& GetSrtFiles(std::vector<std::wstring>& names) override;
  fil::FilePtr_t Open(const std::wstring& name) override;
  const std::wstring& GetLocation() const override { return m_location; }
  std::uint8_t GetFlag() const override { return m_flag; }
  bool HasContainerFiles() override;
  // The insert-disk text of the image's file medium.
  void SetPromptText(const std::wstring& text);
  void GiveUpBlocks() override;

 protected:
  MapsDatabaseImage_t(const MapsDatabaseImage_t& other) = default;

 private:
  std::vector<std::wstring>& BaseNamesContaining(const wchar_t* extension, std::vector<std::wstring>& names);

  glo::SmartPtr_t<dsk::Disk_t> m_disk;
  dsk::PrivPartition_t* m_partition;
  std::uint8_t m_flag = 1;
  glo::Optional_t<bool> m_container;
  std::wstring m_location;
  struct Files_t {
    std::once_flag listed;
    std::set<std::wstring> names;  // files, not folders
  };
  std::shared_ptr<Files_t> m_files = std::make_shared<Files_t>();
};

// Names come from the folder's file search, which ignores case. The folder
// always ends with a separator. A name asked for as it is written is looked
// up as one file; any other from one listing of the folder without regard
// to case, made on the first such question and shared by the copies, as a
// reader asks for several files of each map and a folder may hold thousands.
class MapsDatabaseBundle_t : public MapsDatabaseImpl_t {
 public:
  // win::FileNotFound_t when the folder is missing or not a folder.
  explicit MapsDatabaseBundle_t(const std::wstring& folder);

  MapsDatabaseImpl_t* Clone() const override { return new MapsDatabaseBundle_t(*this); }
  void CopyFileToImage(const std::wstring& name, dsk::Directory_t& target) override;
  void CopyFileOut(const std::wstring& name, const std::wstring& path) override;
  bool Exists(const std::wstring& name) override;
  std::vector<std::wstring>& GetAllFiles(std::vector<std::wstring>& names) override;
  std::vector<std::wstring>& GetMapFiles(std::vector<std::wstring>& names) override;
  std::vector<std::wstring>& GetMdrFiles(std::vector<std::wstring>& names) override;
  std::vector<std::wstring>& GetSrtFiles(std::vector<std::wstring>& names) override;
  fil::FilePtr_t Open(const std::wstring& name) override;
  const std::wstring& GetLocation() const override { return m_folder; }
  std::uint8_t GetFlag() const override { return m_flag; }
  bool HasContainerFiles() override;

 protected:
  MapsDatabaseBundle_t(const MapsDatabaseBundle_t& other) = default;

 private:
  std::vector<std::wstring>& BaseNamesOf(const wchar_t* pattern, std::vector<std::wstring>& names);

  std::wstring m_folder;
  std::uint8_t m_flag = 1;
  glo::Optional_t<bool> m_container;
  // The folder's names upper-cased, listed once for the database and its copies.
  struct Listing_t {
    std::once_flag listed;
    std::set<std::wstring> upperNames;
  };
  std::shared_ptr<Listing_t> m_listing = std::make_shared<Listing_t>();
};

}  // namespace mpl
