// The application's records and the storage-location list.
#include "PPD_Records.h"

#include "PPD_Device.h"
#include "PPD_SettingsDialog.h"

namespace ppd {

namespace {
[[noreturn]] void NotYet() { throw glo::Assert_t(GLO_HERE); }
}  // namespace

void ZelWaypointD109_t::FromDatabase(const gdb::WaypointId_t&, const gdb::Waypoint_t&) { NotYet(); }
void ZelWaypointD109_t::ToDatabase(std::string&, gdb::WaypointId_t&, gdb::Waypoint_t&) const { NotYet(); }
void ZelWaypointD110_t::FromDatabase(const gdb::WaypointId_t&, const gdb::Waypoint_t&) { NotYet(); }
void ZelWaypointD110_t::ToDatabase(std::string&, gdb::WaypointId_t&, gdb::Waypoint_t&) const { NotYet(); }
std::array<std::uint8_t, kCategoryCount * kCategoryNameSize> EncodeCategories(const std::vector<std::wstring>&) {
  NotYet();
}
std::vector<std::wstring> DecodeCategories(const std::array<std::uint8_t, kCategoryCount * kCategoryNameSize>&) {
  NotYet();
}
ZelStorageLocation_t::ZelStorageLocation_t(std::uint8_t firstByte, std::uint8_t kind, std::uint32_t usedSpace,
                                           std::uint64_t freeSpace, std::wstring name, std::wstring path)
    : m_firstByte(firstByte), m_kind(kind), m_usedSpace(usedSpace), m_freeSpace(freeSpace),
      m_name(std::move(name)), m_path(std::move(path)) {}
ZelStorageLocation_t ZelStorageLocation_t::FromRecord100(const std::uint8_t*) { NotYet(); }
ZelStorageLocation_t ZelStorageLocation_t::FromRecord110(const std::uint8_t*) { NotYet(); }
DeviceLocationList_t::DeviceLocationList_t(tui::MessageBoxIntf_t& messageBoxes) : m_messageBoxes(messageBoxes) {}
DeviceLocationList_t::~DeviceLocationList_t() = default;
void DeviceLocationList_t::Init(Device_t&, bool, std::uint32_t) { NotYet(); }
void DeviceLocationList_t::Refresh() { NotYet(); }
void DeviceLocationList_t::CreateDialog(const ui::Window_t&, const std::wstring&) { NotYet(); }
glo::Optional_t<ZelStorageLocation_t> DeviceLocationList_t::GetSelected() const { NotYet(); }

}  // namespace ppd
