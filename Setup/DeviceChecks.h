// Test mode and the presence checks of Setup's carried driver installer. In
// test mode nothing is probed: one Yes/No question is asked instead.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Questions.h"

namespace setup {

// The test-mode key HKEY_LOCAL_MACHINE "SOFTWARE\Daviza\TestModeKey": only
// its existence counts.
bool IsTestMode();

// Two internal hosts of the maker, lower case.
std::vector<std::wstring> DefaultInternalHosts();
bool IsInternalInstallation(const std::vector<std::wstring>& hosts = DefaultInternalHosts());

// The maker's vendor id with the GPS driver's product id.
std::vector<std::pair<std::uint16_t, std::uint16_t>> DefaultUnitIds();

struct DeviceChecks_t {
  Questions_t* questions = nullptr;
  bool testMode = false;
  // Installed driver rules; a unit installed once leaves its rule there.
  std::string rulesFolder = "/etc/udev/rules.d";
  std::string usbDevices = "/sys/bus/usb/devices";
  std::string deviceFolder = "/dev";
  // Vendor and product ids of the units the device client talks to: the
  // interface the GPS driver offers.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> unitIds = DefaultUnitIds();
};

// The settings the checks run with: test mode from the store.
DeviceChecks_t DefaultDeviceChecks(Questions_t& questions);

bool IsDriverInterfaceRegistered(const DeviceChecks_t& checks, int kind);
bool IsGpsDriverInterfaceRegistered(const DeviceChecks_t& checks);
bool IsAviationDriverInterfaceRegistered(const DeviceChecks_t& checks);
bool IsGpsUnitPluggedIn(const DeviceChecks_t& checks);
bool IsAviationProgrammerPluggedIn(const DeviceChecks_t& checks);
// Whether one of "<deviceFolder>/trvx1200-0" .. "-14" (or the 1300 family)
// opens for writing.
bool ProbeDeviceNames(const DeviceChecks_t& checks, const char* family);

}  // namespace setup
