// Default bodies of the device model: an operation a unit does not offer
// is a programming error at the caller.
#include "GDX_Device.h"

#include "GDB_Database.h"
#include "GDB_WaypointPreferences.h"
#include "GLO_String.h"
#include "WIN_Locale.h"

namespace gdx {

DataKindSet_t::DataKindSet_t(bool maps, bool waypoints, bool proximityWaypoints, bool routes, bool tracks) {
  // The kind value is the index here, so the order of the flags must match the numbering of the
  // kinds, from KindMapSet to KindTracks. With maps and routes true and the rest false, the loop
  // inserts just KindMapSet and KindRoutes.
  const bool flags[] = {maps, waypoints, proximityWaypoints, routes, tracks};
  for (int kind = KindMapSet; kind <= KindTracks; ++kind) {
    if (flags[kind]) insert(kind);
  }
}

DataKindSet_t AllDataKinds() { return {KindMapSet, KindWaypoints, KindProximityWaypoints, KindRoutes, KindTracks}; }

Device_t::~Device_t() = default;

// The base answers no whatever is asked and does not look at GetCapabilities; a device that wants
// another answer has to override this.
bool Device_t::SupportsCapabilities(const std::set<int>&) const { return false; }

bool Device_t::SupportsCapability(int) const { return false; }

// Does nothing instead of asserting, so it can be called on a device without settings;
// CreateSettingsWindow throws in that case.
void Device_t::PrepareSettingsWindow(const std::set<int>&) {}

ui::Dialog_t* Device_t::CreateSettingsWindow(const std::set<int>&, const ui::Window_t&) {
  throw glo::Assert_t(GLO_HERE);
}

void Device_t::UpdateSettingsWindow(const DataKindSet_t&, const ui::Window_t&) {}

bool Device_t::HasNoStorageLocations() const { return false; }

// Throws before touching the database or the dialogs, so the caller has to know beforehand that
// the device can send.
void Device_t::Send(const gdb::Database_t&, const DataKindSet_t&, tui::ProgressDlgIntf_t&, tui::MessageBoxIntf_t&,
                    const thr::Event_t&) {
  throw glo::Assert_t(GLO_HERE);
}

void Device_t::SendWithDialog(const gdb::Database_t&, const DataKindSet_t&) { throw glo::Assert_t(GLO_HERE); }

gdb::Database_t* Device_t::Receive(const DataKindSet_t&, tui::ProgressDlgIntf_t&, tui::MessageBoxIntf_t&,
                                   const thr::Event_t&) {
  throw glo::Assert_t(GLO_HERE);
}

gdb::Database_t& Device_t::ReceiveWithDialog(const DataKindSet_t&) { throw glo::Assert_t(GLO_HERE); }

std::uint32_t Device_t::GetUnitId() { throw glo::Assert_t(GLO_HERE); }

glo::Time_t Device_t::GetTime() { throw glo::Assert_t(GLO_HERE); }

void Device_t::GetImageList(std::vector<bio::ImageInfo_t>&) { throw glo::Assert_t(GLO_HERE); }

void Device_t::SendImage(const bio::ImageInfo_t&, const std::wstring&) { throw glo::Assert_t(GLO_HERE); }

void Device_t::SendImages(const std::vector<bio::ImageInfo_t>&, const std::wstring&) { throw glo::Assert_t(GLO_HERE); }

void Device_t::ReceiveImage(const bio::ImageInfo_t&, const std::wstring&) { throw glo::Assert_t(GLO_HERE); }

void Device_t::ReceiveImages(const std::vector<bio::ImageInfo_t>&, const std::wstring&) {
  throw glo::Assert_t(GLO_HERE);
}

void Device_t::ReceiveScreenShot(std::vector<std::uint8_t>&, std::vector<std::uint8_t>&) {
  throw glo::Assert_t(GLO_HERE);
}

void Device_t::SetName(const std::wstring&) { throw glo::Assert_t(GLO_HERE); }

glo::Optional_t<unsigned long long> Device_t::GetMapCapacity() { throw glo::Assert_t(GLO_HERE); }

ioa::ProductInventory_t& Device_t::GetProductInventory(ioa::ProductInventory_t&) { throw glo::Assert_t(GLO_HERE); }

// Looks for the exact id in GetCapabilities, so it can be true while the default
// SupportsCapability still answers false for the same id.
bool Device_t::HasCapability(int capability) const { return GetCapabilities().count(capability) != 0; }

// Passes an empty message: the exception type and the source position are all that a handler gets
// from here.
IncompleteTransfer_t::IncompleteTransfer_t(const char* sourceFile, std::uint16_t line)
    : glo::Exception_t(sourceFile, line, std::wstring()) {}

// Builds a new database from the user's waypoint name prefix and name length; the caller owns the
// result, and each call makes a separate one.
std::unique_ptr<gdb::Database_t> NewUserDatabase() {
  gdb::WaypointPreferences_t& preferences = gdb::WaypointPreferences_t::Instance();
  std::wstring prefix = preferences.Name().Get();
  // Works on the local copy, so the stored preference keeps its text. The name length is read
  // separately and does not depend on this trimming.
  glo::TrimBack(prefix, win::GetUserLocale());
  return std::make_unique<gdb::Database_t>(prefix, preferences.NameLength().Get());
}

}  // namespace gdx
