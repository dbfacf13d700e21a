// Test mode and device presence over the settings store, udev rules and sysfs.
#include "DeviceChecks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>

#include "DriverInfo.h"
#include "Drives.h"
#include "Security.h"
#include "System.h"
#include "registry.h"

namespace fs = std::filesystem;

namespace setup {
namespace {

// The key is opened only to learn whether it exists and can be read, then closed at once. A key
// that exists but refuses read access counts as absent.
bool KeyOpens(const std::wstring& path) {
  registry::HKEY key = nullptr;
  if (registry::OpenKey(registry::HKEY_LOCAL_MACHINE, path, registry::KEY_READ, &key) != 0) return false;
  registry::CloseKey(key);
  return true;
}

// A file that is missing or unreadable gives an empty string rather than an error, which then
// fails the length test in SameHexNoCase against an id such as "0003".
std::string FirstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Compares the digits as text, not as numbers: "2f1a" matches "2F1A", but "3" does not match
// "0003". The length test comes first so that b[i] stays in range.
bool SameHexNoCase(std::string a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towupper(static_cast<wchar_t>(a[i])) != std::towupper(b[i])) return false;
  return true;
}

// A test-mode question; without anyone to ask, the answer is No.
bool Ask(const DeviceChecks_t& checks, const wchar_t* question) {
  return checks.questions != nullptr && checks.questions->AskYesNo(question);
}

}  // namespace

bool IsTestMode() { return KeyOpens(L"SOFTWARE\\Daviza\\TestModeKey"); }

std::vector<std::wstring> DefaultInternalHosts() { return {L"\\\\zr-build", L"\\\\zr-distrib"}; }

// Either the network key or an install folder on one of the hosts is enough. Only the folder is
// lowercased, so hosts must be passed in lower case: "\\ZR-Build\kits" matches "\\zr-build".
bool IsInternalInstallation(const std::vector<std::wstring>& hosts) {
  if (KeyOpens(L"SOFTWARE\\Daviza\\Kirnavel (Network)")) return true;
  std::wstring folder;
  ReadRegString(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Kirnavel\\Products", L"InstallDir", folder);
  std::transform(folder.begin(), folder.end(), folder.begin(), [](wchar_t c) { return std::towlower(c); });
  for (const std::wstring& host : hosts)
    if (!host.empty() && folder.rfind(host, 0) == 0) return true;
  return false;
}

// The result keeps a pointer to questions, which must outlive it. Test mode is read once here, so
// a later change of the key does not affect these checks.
DeviceChecks_t DefaultDeviceChecks(Questions_t& questions) {
  DeviceChecks_t checks;
  checks.questions = &questions;
  checks.testMode = IsTestMode();
  checks.rulesFolder = GetSystemFolder() + "/rules.d";
  return checks;
}

bool IsDriverInterfaceRegistered(const DeviceChecks_t& checks, int kind) {
  if (checks.testMode) return Ask(checks, L"Are USB drivers at \\USB_Drivers current?");
  // Only kind 1, the GPS driver, has a rule to look up; the aviation check passes 0 and gets false
  // outside test mode.
  if (kind != 1) return false;
  // The GPS driver's rule stays after the unit is unplugged.
  std::error_code ec;
  // Either rule name will do. With ec, a missing folder reads as false instead of throwing.
  return fs::is_regular_file(fs::path(checks.rulesFolder) / ToUtf8(InstalledRuleName(kGpsDriverFile)), ec) ||
         fs::is_regular_file(fs::path(checks.rulesFolder) / ToUtf8(SharedRuleName(kGpsDriverFile)), ec);
}

bool IsGpsDriverInterfaceRegistered(const DeviceChecks_t& checks) { return IsDriverInterfaceRegistered(checks, 1); }

bool IsAviationDriverInterfaceRegistered(const DeviceChecks_t& checks) {
  return IsDriverInterfaceRegistered(checks, 0);
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> DefaultUnitIds() { return {{0x2F1A, 0x0003}}; }

bool ProbeDeviceNames(const DeviceChecks_t& checks, const char* family) {
  for (int n = 0; n <= 14; ++n) {
    const std::string name = checks.deviceFolder + "/" + family + "-" + std::to_string(n);
    // O_NONBLOCK keeps the open from waiting on the device, and O_NOCTTY keeps a terminal from
    // becoming the controlling one. A node that refuses writing counts as absent.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

bool IsGpsUnitPluggedIn(const DeviceChecks_t& checks) {
  if (checks.testMode) return Ask(checks, L"Is GPS unit plugged in?");
  // A present device of the GPS driver: the maker's vendor id, product 0003.
  std::error_code ec;
  std::vector<fs::path> devices;
  // An unreadable folder leaves the list empty, so the answer falls to the device names below.
  for (fs::directory_iterator it(checks.usbDevices, ec), end; !ec && it != end; it.increment(ec))
    devices.push_back(it->path());
  std::sort(devices.begin(), devices.end());
  for (const fs::path& d : devices)
    if (SameHexNoCase(FirstLine(d / "idVendor"), kUsbVendorId) && SameHexNoCase(FirstLine(d / "idProduct"), L"0003"))
      return true;
  return ProbeDeviceNames(checks, "trvx1200");
}

bool IsAviationProgrammerPluggedIn(const DeviceChecks_t& checks) {
  if (checks.testMode) return Ask(checks, L"Is unit plugged in?");
  return ProbeDeviceNames(checks, "trvx1300");
}

}  // namespace setup
