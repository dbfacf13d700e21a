// The driver table and its currency check.
#include "DriverInfo.h"

#include <sys/stat.h>

#include "Drives.h"
#include "Files.h"
#include "System.h"

namespace setup {
namespace {

// An empty folder becomes "/", so a file name can always be appended directly.
std::wstring WithSlash(std::wstring folder) {
  if (folder.empty() || folder.back() != L'/') folder += L'/';
  return folder;
}

// Product "0003" gives "USB\VID_2F1A&PID_0003", from which UsbIds later takes the four digits
// after each mark.
std::wstring HardwareId(const wchar_t* product) {
  return std::wstring(L"USB\\VID_") + kUsbVendorId + L"&PID_" + product;
}

}  // namespace

// Version and present keep their defaults, 0 and false, until ReadVersions looks at the file.
DriverRecord::DriverRecord(std::wstring driverFile_, std::wstring driverFolder_, std::wstring infFile_,
                           std::wstring infFolder_, std::wstring catalogueFile_, std::wstring catalogueFolder_,
                           std::wstring hardwareId_, std::wstring description_)
    : driverFile(std::move(driverFile_)),
      driverFolder(std::move(driverFolder_)),
      infFile(std::move(infFile_)),
      infFolder(std::move(infFolder_)),
      catalogueFile(std::move(catalogueFile_)),
      catalogueFolder(std::move(catalogueFolder_)),
      hardwareId(std::move(hardwareId_)),
      description(std::move(description_)) {}

// Callers pair the package, cache and installed records by index, so the list and its order may
// depend on kind and wow64 but not on the folder. A kind other than 0 or 1 gives an empty list.
CDriverInfo::CDriverInfo(const std::wstring& rootFolder, int kind, bool useSubFolder, bool wow64)
    : m_kind(kind), m_installed(!useSubFolder) {
  const std::wstring root = WithSlash(rootFolder);
  std::wstring sub = root;
  if (useSubFolder) sub += wow64 ? L"Amd64/" : L"I386/";
  auto add = [this](DriverRecord r) { m_records.push_back(std::make_unique<DriverRecord>(std::move(r))); };
  if (kind == 1) {
    add({L"trvxusb.sys", sub, L"trvxusb.inf", root, L"trvxusb.cat", root, HardwareId(L"0003"), L"Daviza USB GPS"});
    // Empty names are passed over when the cache is filled, and without a description
    // ReinstallDriver writes no rule for this record.
    add({L"trvxgen.sys", sub, L"", L"", L"", L"", L"", L""});
    if (!wow64) {
      add({L"trvx0200.sys", sub, L"trvx0200.inf", sub, L"trvx0200.cat", sub, HardwareId(L"0200"),
           L"Daviza USB Data Card Programmer (install)"});
      add({L"trvx0400.sys", sub, L"trvx0400.inf", sub, L"trvx0400.cat", sub, HardwareId(L"0400"),
           L"Daviza USB HS Data Card Programmer (install)"});
      add({L"trvx1200.sys", sub, L"trvx0400.inf", sub, L"trvx0400.cat", sub, HardwareId(L"1200"),
           L"Daviza USB Data Card Programmer"});
    }
  } else if (kind == 0) {
    add({L"trvx0300.sys", sub, L"trvx0300.inf", sub, L"trvx0300.cat", sub, HardwareId(L"0300"),
         L"Daviza Aviation USB Data Card Programmer(install)"});
    // The inf and catalogue are those of the record above, but the driver file's own name gives
    // this product a rule of its own.
    add({L"trvx1300.sys", sub, L"trvx0300.inf", sub, L"trvx0300.cat", sub, HardwareId(L"1300"),
         L"Daviza Aviation USB Data Card Programmer"});
  }
  ReadVersions();
}

// Safe to repeat: InstallUsbDrivers calls it again after filling the cache, so that its version
// comparison sees the new copies.
void CDriverInfo::ReadVersions() {
  for (auto& r : m_records) {
    // The installed copy of "trvxusb.sys" is looked up as "70-zirareroz-trvxusb.rules"; the
    // package and cache keep the driver file's name.
    const std::wstring name = m_installed ? InstalledRuleName(r->driverFile) : r->driverFile;
    // Only the rules folder is root's alone; the cache may be written by others.
    r->version = GetFileVersionMS(ToUtf8(r->driverFolder + name), m_installed);
    // A file whose version reads as 0 counts as absent even when it exists.
    r->present = r->version != 0;
  }
}

bool CDriverInfo::AnyPresent() const {
  for (const auto& r : m_records)
    if (r->present) return true;
  return false;
}

bool CDriverInfo::AllPresent() const {
  // Without this, an empty list would pass as complete.
  if (m_records.empty()) return false;
  for (const auto& r : m_records)
    if (!r->present) return false;
  return true;
}

std::wstring InstalledRuleName(const std::wstring& driverFile) {
  // Only the last extension goes; a name without a dot is kept whole.
  const std::size_t dot = driverFile.rfind(L'.');
  return L"70-zirareroz-" + driverFile.substr(0, dot) + L".rules";
}

std::wstring SharedRuleName(const std::wstring& driverFile) {
  const std::size_t dot = driverFile.rfind(L'.');
  return L"70-" + driverFile.substr(0, dot) + L".rules";
}

DriverFolders_t DefaultDriverFolders() {
  DriverFolders_t folders;
  // Joined without a slash, so this relies on GetModuleFolder ending in one.
  folders.package = FromUtf8(GetModuleFolder()) + L"USB_Drivers";
  folders.cache = L"/var/cache/Daviza/USB_Drivers";
  folders.system = FromUtf8(GetSystemFolder()) + L"/rules.d";
  folders.cacheOwner = 0;
  folders.wow64 = IsWow64();
  return folders;
}

bool IsTrustedCacheFolder(const std::string& folder, unsigned owner) {
  struct stat st{};
  // lstat looks at the link itself, so a link to a folder is refused.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Mode 0755 passes, 0775 fails on the group's write bit.
  return st.st_uid == owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool AreUsbDriversCurrent(int kind, const DriverFolders_t& folders, bool testMode, Questions_t& questions) {
  if (testMode) return questions.AskYesNo(L"Are USB drivers at \\USB_Drivers current?");
  const CDriverInfo package(folders.package, kind, true, folders.wow64);
  const CDriverInfo cache(folders.cache, kind, true, folders.wow64);
  const CDriverInfo system(folders.system, kind, false, folders.wow64);
  // A cache others could have written to is no proof of anything.
  const std::string cacheSub = ToUtf8(WithSlash(folders.cache) + (folders.wow64 ? L"Amd64" : L"I386"));
  // Both levels count, since write access to either allows files to be swapped. A missing
  // sub-folder fails here, whereas InstallUsbDrivers accepts one.
  const bool cacheTrusted = IsTrustedCacheFolder(ToUtf8(folders.cache), folders.cacheOwner) &&
                            IsTrustedCacheFolder(cacheSub, folders.cacheOwner);
  const auto& p = package.Records();
  for (std::size_t i = 0; i < p.size(); ++i) {
    const DriverRecord& s = *system.Records()[i];
    const DriverRecord& c = *cache.Records()[i];
    if (!s.present) return false;
    if (!c.present || !cacheTrusted) return false;
    // Major and minor compare as one number: package 2.5 (0x00020005) is newer than installed 2.4,
    // while an equal or newer installed copy passes. A missing package file has version 0 and so
    // never asks for an update.
    if (p[i]->version > s.version) return false;
    if (p[i]->version > c.version) return false;
  }
  // Also reached when the kind has no records.
  return true;
}

bool AreGpsDriversCurrent(const DriverFolders_t& folders, bool testMode, Questions_t& questions) {
  return AreUsbDriversCurrent(1, folders, testMode, questions);
}

bool AreAviationDriversCurrent(const DriverFolders_t& folders, bool testMode, Questions_t& questions) {
  return AreUsbDriversCurrent(0, folders, testMode, questions);
}

}  // namespace setup
