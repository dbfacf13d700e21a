// The maker's USB driver files in one folder (the package beside Setup, its
// cache, or the installed rules), and whether the installed copy and the
// cache are at least as new as the package. On Linux a driver file is a udev
// rule file whose header carries a version line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Questions.h"

namespace setup {

// The maker's USB vendor id in the hardware ids.
inline constexpr const wchar_t* kUsbVendorId = L"2F1A";
// The GPS units' driver: its rule also covers the ids the program looks for.
inline constexpr const wchar_t* kGpsDriverFile = L"trvxusb.sys";

struct DriverRecord {
  std::wstring driverFile;
  std::wstring driverFolder;  // ends in a slash
  std::wstring infFile;
  std::wstring infFolder;
  std::wstring catalogueFile;
  std::wstring catalogueFolder;
  std::wstring hardwareId;
  std::wstring description;
  std::uint32_t version = 0;  // major in the high, minor in the low half
  bool present = false;

  DriverRecord() = default;
  DriverRecord(std::wstring driverFile, std::wstring driverFolder, std::wstring infFile, std::wstring infFolder,
               std::wstring catalogueFile, std::wstring catalogueFolder, std::wstring hardwareId,
               std::wstring description);
};

class CDriverInfo {
 public:
  // kind 1: GPS units and data-card programmers; kind 0: aviation programmers.
  // wow64: a 64-bit system (the programmer records are left out, the
  // sub-folder is "Amd64" rather than "I386").
  CDriverInfo(const std::wstring& root, int kind, bool useSubFolder, bool wow64);
  virtual ~CDriverInfo() = default;

  void ReadVersions();
  bool AnyPresent() const;
  bool AllPresent() const;

  int Kind() const { return m_kind; }
  const std::vector<std::unique_ptr<DriverRecord>>& Records() const { return m_records; }

 private:
  std::vector<std::unique_ptr<DriverRecord>> m_records;
  int m_kind;
  bool m_installed;
};

// The name a driver's rule has once installed, the product's own, which no
// other product writes ("70-zirareroz-trvxusb.rules"): udev reads only
// "*.rules", and a "uaccess" tag must come before the seat rules (73-) act on it.
std::wstring InstalledRuleName(const std::wstring& driverFile);
// The name the maker's products share, which earlier versions wrote
// ("70-trvxusb.rules"): one an earlier version wrote there is taken over.
std::wstring SharedRuleName(const std::wstring& driverFile);

// Where the three copies live. The cache must belong to cacheOwner and be
// writable by nobody else, or it counts as absent.
struct DriverFolders_t {
  std::wstring package;  // Setup's folder + "USB_Drivers"
  std::wstring cache;
  std::wstring system;
  unsigned cacheOwner = 0;
  bool wow64 = true;
};

// Setup's folder + "USB_Drivers", "/var/cache/Daviza/USB_Drivers" (root only)
// and "/etc/udev/rules.d".
DriverFolders_t DefaultDriverFolders();

// Whether a folder may serve as the driver cache: a real folder (no link)
// owned by owner, writable by nobody else.
bool IsTrustedCacheFolder(const std::string& folder, unsigned owner);

bool AreUsbDriversCurrent(int kind, const DriverFolders_t& folders, bool testMode, Questions_t& questions);
bool AreGpsDriversCurrent(const DriverFolders_t& folders, bool testMode, Questions_t& questions);
bool AreAviationDriversCurrent(const DriverFolders_t& folders, bool testMode, Questions_t& questions);

}  // namespace setup
