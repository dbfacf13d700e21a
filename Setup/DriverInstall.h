// Installing the maker's USB drivers from the package beside Setup. On Linux
// a driver is a udev rule for the unit's USB ids: the cache is brought up to
// the package, every due rule is written into the rules folder and udev is
// reloaded and asked to apply it to units already plugged in. The GPS
// driver's rule also covers the units the program looks for: the
// "UsbDeviceIds" set for every user.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "DriverInfo.h"
#include "Questions.h"
#include "registry.h"

namespace setup {

using Command_t = std::vector<std::string>;
// USB vendor and product ids.
using UnitIds_t = std::vector<std::pair<std::uint16_t, std::uint16_t>>;

struct DriverInstall_t {
  DriverFolders_t folders;
  int osClass = 0;
  bool testMode = false;
  Questions_t* questions = nullptr;
  // Runs a system command and tells whether it exited with 0.
  std::function<bool(const Command_t&)> run;
  std::function<void(const std::wstring&)> debug;
  // An error box: text and its kind ("Error", "Warning").
  std::function<void(const std::wstring&, const std::wstring&)> showError;
  // The USB device nodes of the running system.
  std::string usbDevices = "/sys/bus/usb/devices";
  // The product was on the machine before its record began: a rule or
  // driver file there that is what the product writes is recorded as its
  // own (see NoteFileOfTheProduct).
  bool fromBeforeTheRecord = false;
};

// The system's folders and commands; the test mode from the store.
DriverInstall_t DefaultDriverInstall(Questions_t& questions);

bool InstallGpsDrivers(DriverInstall_t& install, bool markForReinstallation);
bool InstallAviationDrivers(DriverInstall_t& install);
// The partial copies a killed run left in the cache go first, at every run.
bool InstallUsbDrivers(DriverInstall_t& install, int kind);
bool RemoveOemDriverCopies(DriverInstall_t& install, DriverRecord record);
// The text of the rule for one record: its version line and a line granting
// the logged-in user access to units with the record's ids, then one for
// each further id. Empty when the hardware id holds no vendor and product.
std::string DriverRuleText(const DriverRecord& record, const UnitIds_t& moreIds = {});
// The ids set for every user (HKEY_LOCAL_MACHINE "Software\Daviza\Devices"
// value "UsbDeviceIds"). When there is no such value, the record's own id is
// written there, so the program looks for the units its rule serves; a write
// that fails is told to notWritten.
UnitIds_t MachineUnitIds(const DriverRecord& gpsRecord,
                         const std::function<void(const std::wstring&)>& notWritten = {});
// Process-wide, false until the first InstallGpsDrivers.
bool MarkForReinstallation();

class CInstallActions {
 public:
  explicit CInstallActions(DriverInstall_t& install) : m_install(install) {}
  bool ReinstallDriver(DriverRecord record);

 private:
  DriverInstall_t& m_install;
};

bool DeleteRegistryTree(registry::HKEY root, const std::wstring& path);
// Writes the name of every USB device node to the debug output.
bool ListDeviceTree(DriverInstall_t& install);

}  // namespace setup
