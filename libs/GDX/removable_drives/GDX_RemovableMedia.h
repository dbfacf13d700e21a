// The removable-media unit: a removable drive (a card reader, a memory card)
// that holds no valid device description file. It sends and receives map
// sets and user data in its own progress dialog, and tells how much room a
// map-set image has on the drive.
#pragma once

#include "GDX_Device.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace gdx {

// The drive under a removable-media unit, named by its mount path. What
// the transfers ask of the medium itself goes through here, so that a test
// folder can stand for a card with its own free space, flush and faults.
class RemovableDrive_t {
 public:
  explicit RemovableDrive_t(const std::wstring& root);
  virtual ~RemovableDrive_t();
  RemovableDrive_t(const RemovableDrive_t&) = delete;
  RemovableDrive_t& operator=(const RemovableDrive_t&) = delete;

  const std::wstring& GetRoot() const { return m_root; }
  // Bytes the drive offers the user; win::Error_t when it cannot tell (a
  // drive that is gone included).
  virtual std::uint64_t GetFreeSpace();
  // Writes the file system's cached data out, so that the card can be
  // pulled; win::Error_t when that fails.
  virtual void Flush();
  // One write of a copy onto the drive: the bytes taken, or -1 with errno
  // set, as write(2).
  virtual long Write(int fd, const void* bytes, std::size_t count);
  // Makes the missing folders of a path on the drive ("<root>/a/b/"), never
  // the root itself: a drive whose root is gone (a card pulled during a long
  // build) or that is not ready is win::DeviceNotReadyError_t, and nothing
  // lands on the disk that held its mount path.
  void CreateFolders(const std::wstring& folder);

 private:
  std::wstring m_root;
};

// A path below the drive's mount path ("/daviza/..."), matching existing
// folders without case; the plain path when the drive is gone, so that
// using it fails.
std::wstring PathOnRemovableMedia(const std::wstring& drive, const std::wstring& path);
// Files on the drive. The folder words keep their case.
std::wstring MakeAdmUserDataPath(const std::wstring& drive);
std::wstring MakeGpxUserDataPath(const std::wstring& drive);
std::wstring SupplementalMapPath(const std::wstring& drive);

class RemovableMedia_t : public Device_t {
 public:
  // drive: the mount path, as the removable-media finder gives it.
  RemovableMedia_t(const std::wstring& drive, const std::wstring& name);
  // A drive whose access the caller decides (tests).
  RemovableMedia_t(std::shared_ptr<RemovableDrive_t> drive, const std::wstring& name);
  ~RemovableMedia_t() override;

  const std::wstring& GetName() const override;
  // {0-8, 23, 24}, the unit's own copy.
  const std::set<int>& GetCapabilities() const override;
  // IncompleteTransfer_t unless the dialog ends with OK.
  void SendWithDialog(const gdb::Database_t& source, const DataKindSet_t& kinds) override;
  // A new database, held by the unit until the next receive; it is held
  // even when the receive fails, but only a complete one is announced.
  gdb::Database_t& ReceiveWithDialog(const DataKindSet_t& kinds) override;
  // The drive's free space plus the size of the map-set image on it, which
  // a send replaces; glo::CommunicationsError_t when the drive cannot be
  // looked at.
  glo::Optional_t<unsigned long long> GetMapCapacity() override;

  // The mount path.
  const std::wstring& GetDriveLetter() const;
  RemovableDrive_t& GetDrive() const { return *m_drive; }
  // The drive, for a worker that may outlive the unit.
  std::shared_ptr<RemovableDrive_t> ShareDrive() const { return m_drive; }

 protected:
  // The dialog run of both directions.
  virtual void RunXferDialog(std::int32_t direction, const DataKindSet_t& kinds,
                             std::shared_ptr<gdb::Database_t> database);

 private:
  std::shared_ptr<RemovableDrive_t> m_drive;
  std::wstring m_name;
  std::set<int> m_capabilities;
  // Shared with a worker that may outlive its dialog's bounded stop.
  std::shared_ptr<gdb::Database_t> m_received;
};

}  // namespace gdx
