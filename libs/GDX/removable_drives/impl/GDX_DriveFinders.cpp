// The finders of units on drives and in folders, and the status-file finder.
#include "GDX_DriveFinders.h"

#include "AFX_Drives.h"
#include "AFX_MessageBox.h"
#include "ERR_FatalDialog.h"
#include "GDX_DavizaDeviceFile.h"
#include "GDX_DavizaMassStorage.h"
#include "GDX_DeviceProxy.h"
#include "GDX_Exception.h"
#include "GDX_RemovableMedia.h"
#include "GDX_UnitPath.h"
#include "WIN_Error.h"
#include "WIN_Folders.h"
#include "WIN_FoundFile.h"
#include "WIN_Path.h"
#include "WIN_ResString.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>

namespace gdx {

namespace {

const wchar_t kDeviceFileName[] = L"DavizaDevice.XML";

// Guards g_deviceProxyFactory, which SetDeviceProxyFactory may replace while a finder is reading
// it.
std::mutex g_factoryMutex;
DeviceProxyFactory_t g_deviceProxyFactory = CreateDeviceProxy;

// Takes ownership of created and passes it on to whoever holds the vector. The unique_ptr lets go
// only after push_back has succeeded, so a throwing push_back frees the unit. A null unit adds no
// entry.
void Append(std::vector<Device_t*>& devices, Device_t* created) {
  std::unique_ptr<Device_t> unit(created);
  if (!unit) return;
  devices.push_back(unit.get());
  unit.release();
}

}  // namespace

DriveCache_t& DriveCache_t::Instance() {
  // Built on the first call and shared by both drive finders, so one search needs only one scan.
  static DriveCache_t cache;
  return cache;
}

// Only adds to the two maps. Reset must come before a repeated scan, or drives that have gone
// would stay listed.
void DriveCache_t::Scan() {
  const DavizaDeviceFileFactory_t factory;
  for (const auto& [drive, text] : afx::RemovableDrives()) {
    GLO_ASSERT(!text.empty());
    try {
      const std::wstring path = GetDeviceFilePath(drive);
      const win::FoundFile_t found(path);
      if (found.IsValid() && !found.IsDirectory()) {
        // Serves purely as a test: an unusable file makes it throw, and the drive then never
        // reaches m_deviceDrives.
        factory.Create(path);
        m_deviceDrives[drive] = text;
      } else {
        m_plainDrives[drive] = text;
      }
    } catch (const InvalidDavizaDeviceFile_t& e) {
      // Listed before the message is shown, so the entry stands even if reporting throws.
      m_plainDrives[drive] = text;
      err::NonFatalError_t report(e);
      afx::MessageBox(win::ResString_t(8445, GLO_HERE).Format(text, GLO_HERE), afx::MB_OK | afx::MB_ICONWARNING);
    } catch (const win::DeviceNotReadyError_t&) {
      m_plainDrives[drive] = text;
    } catch (const win::Error_t&) {
      // A drive that fails otherwise is not offered.
    } catch (const Exception_t&) {
      // Its mount point went away while the search ran.
    }
  }
  // Set last: an exception that leaves the loop keeps this false, and the next Find scans again. A
  // scan that found no drives still counts as done.
  m_scanned = true;
}

// Empties both lists whichever finder asks. A Reset between the two finders' Find calls therefore
// costs a second scan.
void DriveCache_t::Reset() {
  m_scanned = false;
  m_deviceDrives.clear();
  m_plainDrives.clear();
}

std::wstring GetDeviceFilePath(const std::wstring& drive) {
  return ResolveUnitPath(drive, std::wstring(L"/Daviza/") + kDeviceFileName);
}

const std::wstring& GetQuarnInfoPath() {
  // Worked out once; the returned reference stays valid and the path does not change while the
  // program runs.
  static const std::wstring path = win::GetTempFolder() + L"QuarnInfo.xml";
  return path;
}

const std::wstring& GetDeviceFolder() {
  static const std::wstring folder = win::GetAppDataFolder(L"Devices");
  return folder;
}

bool IsValidDeviceFile(const std::wstring& path, const DavizaDeviceFileFactoryIntf_t& factory) {
  // Only these two kinds of exception mean "not valid"; others reach the caller. Unlike
  // DriveCache_t::Scan, a bad file is passed over without a message.
  try {
    const win::FoundFile_t found(path);
    if (!found.IsValid() || found.IsDirectory()) return false;
    factory.Create(path);
    return true;
  } catch (const InvalidDavizaDeviceFile_t&) {
    return false;
  } catch (const win::Error_t&) {
    return false;
  }
}

bool IsValidDeviceFile(const std::wstring& path) { return IsValidDeviceFile(path, DavizaDeviceFileFactory_t()); }

bool IsTrustedDeviceFile(const std::wstring& path) {
  // The file and the folders that hold it, up to the device folder.
  const std::string file = win::FileSystemPath(path);
  const std::string top = win::FileSystemPath(GetDeviceFolder());
  // The device folder's closing "/" is part of the comparison, so a sibling such as "Devices2"
  // does not match.
  if (file.compare(0, top.size(), top) != 0) return false;
  std::string at = file;
  for (bool first = true;; first = false) {
    // lstat looks at a link itself rather than its target, so a symbolic link fails the type test
    // at any level.
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return false;
    if (first ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
    // A group that is the user's own (a private group) is no other writer.
    if ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid())) return false;
    // Stops once the device folder itself has passed. With top "/u/Devices/" (11 characters), the
    // file "/u/Devices/X/f" leads to checks of the file, "/u/Devices/X" and "/u/Devices"; the last
    // has 10 characters, and 10 + 1 <= 11 ends the walk. Folders above it are not examined.
    if (at.size() + 1 <= top.size()) return true;
    at = at.substr(0, at.rfind('/'));
    if (at.size() + 1 < top.size()) return true;
  }
}

bool IsOwnStatusFile(const std::wstring& path) {
  struct stat st {};
  if (::lstat(win::FileSystemPath(path).c_str(), &st) != 0) return false;
  // Stricter on ownership than IsTrustedDeviceFile: a file owned by the administrator is refused
  // too, unless the program runs as that user.
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

void SetDeviceProxyFactory(DeviceProxyFactory_t factory) {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  g_deviceProxyFactory = std::move(factory);
}

void DavizaMassStorageFinder_t::Find(std::vector<Device_t*>& devices) {
  DriveCache_t& cache = DriveCache_t::Instance();
  // Whichever drive finder runs first does the scan; the other reads the stored result.
  if (!cache.IsScanned()) cache.Scan();
  for (const auto& [drive, text] : cache.GetDeviceDrives()) {
    // The cache keeps only mount path and text, so the file's path is resolved again here.
    Append(devices, CreateDevice(drive, text, GetDeviceFilePath(drive)));
  }
}

void DavizaMassStorageFinder_t::Reset() { DriveCache_t::Instance().Reset(); }

Device_t* DavizaMassStorageFinder_t::CreateDevice(const std::wstring& drive, const std::wstring& displayText,
                                                  const std::wstring& deviceFilePath) {
  return new DavizaMassStorage_t(drive, displayText, deviceFilePath, DavizaDeviceFileFactory_t());
}

void ProxyDavizaMassStorageFinder_t::Find(std::vector<Device_t*>& devices) {
  const std::wstring& folder = GetDeviceFolder();
  for (win::FoundFile_t entry(folder + L"*"); entry.IsValid(); entry.Next()) {
    const std::wstring& name = entry.GetName();
    // Without the name test, "." and ".." would be searched for a description file as if they were
    // units.
    if (!entry.IsDirectory() || name == L"." || name == L"..") continue;
    const std::wstring path = folder + name + L"/" + kDeviceFileName;
    // The folder's file, whatever the case of its name.
    const win::FoundFile_t file(path);
    if (!file.IsValid()) continue;
    // Uses the spelling found on disk, since the checks below open the file by its exact name.
    const std::wstring actual = folder + name + L"/" + file.GetName();
    // The file names a program that its unit starts: only a file that no
    // one but the user (or the administrator) can change is taken.
    if (IsTrustedDeviceFile(actual) && IsValidDeviceFile(actual)) Append(devices, CreateDevice(name, actual));
  }
}

Device_t* ProxyDavizaMassStorageFinder_t::CreateDevice(const std::wstring& folderName,
                                                       const std::wstring& deviceFilePath) {
  return new DavizaMassStorage_t(folderName, deviceFilePath, DavizaDeviceFileFactory_t());
}

void RemovableMediaFinder_t::Find(std::vector<Device_t*>& devices) {
  DriveCache_t& cache = DriveCache_t::Instance();
  if (!cache.IsScanned()) cache.Scan();
  // Includes drives whose description file was invalid or whose medium was missing, as Scan put
  // them in this list.
  for (const auto& [drive, text] : cache.GetPlainDrives()) Append(devices, CreateDevice(drive, text));
}

void RemovableMediaFinder_t::Reset() { DriveCache_t::Instance().Reset(); }

Device_t* RemovableMediaFinder_t::CreateDevice(const std::wstring& drive, const std::wstring& displayText) {
  return new RemovableMedia_t(drive, displayText);
}

void QuarnProxyDeviceFinder_t::Find(std::vector<Device_t*>& devices) {
  // The temporary folder is the user's own (0700); a file there that is a
  // link, or someone else's, is not the PC product's and is ignored.
  const std::wstring& path = GetQuarnInfoPath();
  // Comes before access, which follows links and would answer for the target.
  if (!IsOwnStatusFile(path)) return;
  if (::access(win::FileSystemPath(path).c_str(), R_OK) != 0) return;
  Append(devices, CreateDevice(path));
}

Device_t* QuarnProxyDeviceFinder_t::CreateDevice(const std::wstring& statusFilePath) {
  // Copied under the lock but called after its release, so a factory that itself calls
  // SetDeviceProxyFactory does not deadlock on the non-recursive mutex.
  DeviceProxyFactory_t factory;
  {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    factory = g_deviceProxyFactory;
  }
  // An empty std::function would throw when called; the null returned instead is dropped by
  // Append.
  return factory ? factory(statusFilePath) : nullptr;
}

}  // namespace gdx
