// The search for GPS units on USB: the ids that mark a unit come from the
// setting "UsbDeviceIds" ("vvvv:pppp" pairs in hexadecimal), and every
// present unit with one of them is listed by its device path.
#pragma once

#include "GLO_NonCopyable.h"
#include "IOU_Transport.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace iou {

// Below HKEY_CURRENT_USER, and below HKEY_LOCAL_MACHINE for every user; the
// user's value wins when both exist.
inline constexpr const wchar_t* kDevicesKey = L"Software\\Daviza\\Devices";
inline constexpr const wchar_t* kUsbDeviceIdsValue = L"UsbDeviceIds";

// Pairs separated by blanks, commas or semicolons; a malformed pair is
// skipped, a repeated one kept once.
std::vector<UsbId_t> ParseDeviceIds(const std::wstring& text);
// The ids from the setting; none when it is missing.
std::vector<UsbId_t> GetConfiguredDeviceIds();

// The operating-system version as the search judges it.
struct OsVersion_t {
  std::uint32_t platformId = 0;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
};
enum : std::uint32_t { kPlatform9x = 1, kPlatformNt = 2, kPlatformOther = 0x4C4E5800 };
// Read once per process: on Linux the kernel release under its own platform id.
const OsVersion_t& GetOsVersion();
bool OsQualifies(const OsVersion_t& version);

// Owns one listing of present units and releases it when it goes.
class DeviceInfoSet_t : public glo::NonCopyable_t {
 public:
  explicit DeviceInfoSet_t(std::unique_ptr<UsbDeviceList_t> list) : m_list(std::move(list)) {}
  const UsbDeviceList_t& Get() const { return *m_list; }

 private:
  std::unique_ptr<UsbDeviceList_t> m_list;
};

// Whether units can be reached: the transport is there and the system qualifies.
bool IsUsbSupported();
// The device paths of the present units, in the transport's order; a unit
// whose path cannot be read is skipped. Empty when USB is not supported or
// no ids are configured.
std::vector<std::wstring> FindDevices();

}  // namespace iou
