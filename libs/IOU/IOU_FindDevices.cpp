/*
 * Turns the configured vendor and product ids into the device paths of the units present.
 * FindDevices checks the transport and the system first, then reads the ids, then asks the
 * provider for a listing; when a check fails or no id is left, it returns an empty result without
 * asking. The setting is read again on each search, whereas the system version is kept for the
 * life of the process. A failure of the listing as a whole goes on to the caller.
 */
#include "IOU_FindDevices.h"

#include "IOU_Exception.h"
#include "WIN_RegKey.h"

#include <sys/utsname.h>

#include <cstdio>

namespace iou {

namespace {

// The caller must make sure that the text has four characters from the given position; on failure
// the value holds the digits read so far.
bool ParseHex4(const std::wstring& text, std::size_t at, std::uint16_t& value) {
  value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const wchar_t c = text[i];
    unsigned digit = 0;
    if (c >= L'0' && c <= L'9') {
      digit = static_cast<unsigned>(c - L'0');
    } else if (c >= L'a' && c <= L'f') {
      digit = static_cast<unsigned>(c - L'a' + 10);
    } else if (c >= L'A' && c <= L'F') {
      digit = static_cast<unsigned>(c - L'A' + 10);
    } else {
      return false;
    }
    value = static_cast<std::uint16_t>(value << 4 | digit);
  }
  return true;
}

// The value under one root; empty when it or its key is missing or unreadable.
bool ReadIds(const win::RegKey_t& root, std::wstring& text) {
  try {
    if (!root.Exists(kDevicesKey)) return false;
    const win::RegKey_t key(root, kDevicesKey, win::RegKey_t::KeyReader_t());
    if (!key.HasValue(kUsbDeviceIdsValue)) return false;
    text = key.QueryString(kUsbDeviceIdsValue);
    return true;
  } catch (const win::RegException_t&) {
    return false;
  }
}

}  // namespace

std::vector<UsbId_t> ParseDeviceIds(const std::wstring& text) {
  std::vector<UsbId_t> ids;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find_first_of(L" \t,;", at);
    const std::wstring token = text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
    at = end == std::wstring::npos ? text.size() : end + 1;
    UsbId_t id;
    // The size test comes first and keeps the indexing in range. It also drops the empty token
    // between two separators in a row.
    if (token.size() != 9 || token[4] != L':' || !ParseHex4(token, 0, id.vendor) || !ParseHex4(token, 5, id.product)) {
      continue;
    }
    bool seen = false;
    for (const UsbId_t& known : ids) seen = seen || known == id;
    if (!seen) ids.push_back(id);
  }
  return ids;
}

std::vector<UsbId_t> GetConfiguredDeviceIds() {
  std::wstring text;
  // A user value that exists but holds no valid pair still wins: the machine's value is not read
  // and the list is empty.
  if (!ReadIds(win::GetCurrentUserKey(), text) && !ReadIds(win::GetLocalMachineKey(), text)) return {};
  return ParseDeviceIds(text);
}

const OsVersion_t& GetOsVersion() {
  static const OsVersion_t version = [] {
    OsVersion_t v;
    v.platformId = kPlatformOther;
    utsname name{};
    if (::uname(&name) == 0) {
      unsigned major = 0, minor = 0;
      // One number is enough: "6" gives 6.0 and "6.8.0" gives 6.8. An unreadable release leaves
      // 0.0, which still qualifies under kPlatformOther.
      if (std::sscanf(name.release, "%u.%u", &major, &minor) >= 1) {
        v.major = major;
        v.minor = minor;
      }
    }
    return v;
  }();
  return version;
}

bool OsQualifies(const OsVersion_t& version) {
  switch (version.platformId) {
    case kPlatformNt:
      return version.major >= 5;
    case kPlatform9x:
      return version.major >= 4 && version.minor >= 10;
    default:
      return true;
  }
}

bool IsUsbSupported() { return GetTransportProvider().IsAvailable() && OsQualifies(GetOsVersion()); }

std::vector<std::wstring> FindDevices() {
  std::vector<std::wstring> paths;
  if (!IsUsbSupported()) return paths;
  const std::vector<UsbId_t> ids = GetConfiguredDeviceIds();
  if (ids.empty()) return paths;
  const DeviceInfoSet_t set(GetTransportProvider().ListDevices(ids));
  for (std::size_t i = 0; i < set.Get().GetCount(); ++i) {
    try {
      paths.push_back(set.Get().GetPath(i));
    } catch (const Exception_t&) {
      // One unit that cannot be read must not hide the others.
    }
  }
  return paths;
}

}  // namespace iou
