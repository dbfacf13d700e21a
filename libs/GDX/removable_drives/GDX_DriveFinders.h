// The finders that find units through the file system: drives that carry a
// device description file, device folders that stand for a unit, other
// removable drives, and the status file of the PC navigation product; the
// drive cache the two drive finders share and the paths they use. A drive
// is named by its mount path.
#pragma once

#include "GDX_DeviceFinder.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace gdx {

class DavizaDeviceFileFactoryIntf_t;

// The removable drives of one search, scanned once: those with a valid
// device description file and the others (mount path -> display text).
class DriveCache_t {
 public:
  using Drives_t = std::map<std::wstring, std::wstring>;

  static DriveCache_t& Instance();

  // An invalid description file is logged and told (8445) and its drive
  // listed as a plain drive, as is a drive without its medium; a drive
  // that fails otherwise is left out.
  void Scan();
  void Reset();

  bool IsScanned() const { return m_scanned; }
  const Drives_t& GetDeviceDrives() const { return m_deviceDrives; }
  const Drives_t& GetPlainDrives() const { return m_plainDrives; }

 private:
  DriveCache_t() = default;

  bool m_scanned = false;
  Drives_t m_deviceDrives;
  Drives_t m_plainDrives;
};

// The description file of a drive: "Daviza/DavizaDevice.XML" below its
// root, existing components matched without case.
std::wstring GetDeviceFilePath(const std::wstring& drive);
// "QuarnInfo.xml" in the user's private temporary folder.
const std::wstring& GetQuarnInfoPath();
// The user's device folder ("Devices" in the maker's application-data
// folder), made on first use; ends with "/".
const std::wstring& GetDeviceFolder();

// True when the file exists and a reader can be made of it.
bool IsValidDeviceFile(const std::wstring& path);
bool IsValidDeviceFile(const std::wstring& path, const DavizaDeviceFileFactoryIntf_t& factory);

// Whether a file in the device folder may name a program to start: a
// regular file that it and the folders up to the device folder are the
// user's or the administrator's and writable by no one else (a group
// that is the user's own does not count).
bool IsTrustedDeviceFile(const std::wstring& path);

// Whether the status file may be believed: a regular file of the user's
// own, not a symbolic link.
bool IsOwnStatusFile(const std::wstring& path);

// The unit of the status file: a DeviceProxy_t unless another factory is
// installed; with none (null) the status-file finder finds nothing.
using DeviceProxyFactory_t = std::function<Device_t*(const std::wstring& statusFilePath)>;
void SetDeviceProxyFactory(DeviceProxyFactory_t factory);

// Removable drives with a valid description file become mass-storage units.
class DavizaMassStorageFinder_t : public FinderIntf_t {
 public:
  void Find(std::vector<Device_t*>& devices) override;
  // Clears the drive cache (shared with the removable-media finder).
  void Reset() override;
  virtual Device_t* CreateDevice(const std::wstring& drive, const std::wstring& displayText,
                                 const std::wstring& deviceFilePath);
};

// Each sub-folder of the device folder with a valid description file is a
// unit named by the folder: the PC navigation application.
class ProxyDavizaMassStorageFinder_t : public Finder_t {
 public:
  void Find(std::vector<Device_t*>& devices) override;
  virtual Device_t* CreateDevice(const std::wstring& folderName, const std::wstring& deviceFilePath);
};

// The other removable drives.
class RemovableMediaFinder_t : public FinderIntf_t {
 public:
  void Find(std::vector<Device_t*>& devices) override;
  void Reset() override;
  virtual Device_t* CreateDevice(const std::wstring& drive, const std::wstring& displayText);
};

// The status file the PC navigation product leaves for the program.
class QuarnProxyDeviceFinder_t : public Finder_t {
 public:
  void Find(std::vector<Device_t*>& devices) override;
  virtual Device_t* CreateDevice(const std::wstring& statusFilePath);
};

}  // namespace gdx
