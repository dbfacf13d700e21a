// The application's records and the storage-location list.
#include "PPD_Records.h"

#include "BIN_memstream.h"
#include "IOG_Waypoint.h"
#include "PPD_Device.h"
#include "PPD_SettingsDialog.h"
#include "PPD_Text.h"
#include "TUI_MessageBox.h"
#include "WIN_BuildInfo.h"
#include "WIN_ResString.h"
#include "ui.h"

#include <algorithm>
#include <cstring>

namespace ppd {

using namespace impl;

namespace {

// Waypoints travel in the body the link protocol's waypoint transfer uses.
const ioa::ProtocolEntry_t kA100{'A', 100};

// Type_t is the link protocol's waypoint type and must match the record size. Only the body of the
// encoded frame is kept, without what the link adds around it.
template <class Type_t, std::size_t kSize>
void EncodeWaypoint(std::array<std::uint8_t, kSize>& bytes, const gdb::WaypointId_t& key,
                    const gdb::Waypoint_t& waypoint) {
  Type_t type(kA100);
  type.FillFrom(key, waypoint);
  const iol::Frame_t frame = type.Encode();
  const std::vector<std::uint8_t>& body = frame.GetBytes();
  // The identifier and texts are cut to their fields, so a body always fits.
  GLO_ASSERT(body.size() <= kSize);
  // Clears what an earlier, longer waypoint left behind the end of the new body.
  bytes.fill(0);
  std::copy(body.begin(), body.end(), bytes.begin());
}

template <class Type_t, std::size_t kSize>
void DecodeWaypoint(const std::array<std::uint8_t, kSize>& bytes, std::string& name, gdb::WaypointId_t& key,
                    gdb::Waypoint_t& waypoint) {
  Type_t type(kA100);
  // The stream covers the whole fixed record, since the length of the body is not stored. The
  // zeros behind a shorter body are simply left unread.
  bin::imemstream in(bytes.data(), static_cast<std::uint32_t>(kSize));
  type.ReadBody(in);
  type.StoreTo(name, key, waypoint);
}

// Called from inside exception handlers, so a missing text or a failing message box must not throw
// a second error out of Refresh.
void ShowError(tui::MessageBoxIntf_t& boxes, std::uint32_t id, const std::vector<std::wstring>& args) {
  try {
    boxes.Show(win::ResString_t(id, GLO_HERE).Format(args, GLO_HERE), ui::MB_ICONERROR, 0);
  } catch (...) {
    // The list stays empty, which the unit reports on its own.
  }
}

}  // namespace

void ZelWaypointD109_t::FromDatabase(const gdb::WaypointId_t& key, const gdb::Waypoint_t& waypoint) {
  EncodeWaypoint<iog::D109Wpt_t>(m_bytes, key, waypoint);
}

void ZelWaypointD109_t::ToDatabase(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& waypoint) const {
  DecodeWaypoint<iog::D109Wpt_t>(m_bytes, name, key, waypoint);
}

void ZelWaypointD110_t::FromDatabase(const gdb::WaypointId_t& key, const gdb::Waypoint_t& waypoint) {
  EncodeWaypoint<iog::D110Wpt_t>(m_bytes, key, waypoint);
}

void ZelWaypointD110_t::ToDatabase(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& waypoint) const {
  DecodeWaypoint<iog::D110Wpt_t>(m_bytes, name, key, waypoint);
}

std::array<std::uint8_t, kCategoryCount * kCategoryNameSize> EncodeCategories(const std::vector<std::wstring>& names) {
  // Starts zeroed, so short names are padded and missing ones become blank entries. Names beyond
  // kCategoryCount are left out.
  std::array<std::uint8_t, kCategoryCount * kCategoryNameSize> bytes{};
  for (std::size_t i = 0; i < kCategoryCount && i < names.size(); ++i) {
    const std::string name = ToAnsi(names[i]);
    // A long name fills its entry without a terminating zero.
    std::memcpy(bytes.data() + i * kCategoryNameSize, name.data(), std::min(name.size(), kCategoryNameSize));
  }
  return bytes;
}

std::vector<std::wstring> DecodeCategories(const std::array<std::uint8_t, kCategoryCount * kCategoryNameSize>& bytes) {
  std::vector<std::wstring> names;
  for (std::size_t i = 0; i < kCategoryCount; ++i) {
    const auto* entry = reinterpret_cast<const char*>(bytes.data() + i * kCategoryNameSize);
    // The length is capped at the entry size because a full entry has no terminating zero. Blank
    // entries stay in the list as empty strings, so the position remains the category number.
    names.push_back(FromAnsi(std::string(entry, ::strnlen(entry, kCategoryNameSize))));
  }
  return names;
}

ZelStorageLocation_t::ZelStorageLocation_t(std::uint8_t firstByte, std::uint8_t kind, std::uint32_t usedSpace,
                                           std::uint64_t freeSpace, std::wstring name, std::wstring path)
    : m_firstByte(firstByte), m_kind(kind), m_usedSpace(usedSpace), m_freeSpace(freeSpace),
      m_name(std::move(name)), m_path(std::move(path)) {}

ZelStorageLocation_t ZelStorageLocation_t::FromRecord100(const std::uint8_t* record) {
  // The kind is the second byte in this record, and the free space is a four-byte field. There is
  // no path, so it stays empty, and requests to this version go by kind and name.
  return ZelStorageLocation_t(record[0], record[1], GetU32(record + 4), GetU32(record + 8), FromUtf16(record + 12, 32),
                              std::wstring());
}

ZelStorageLocation_t ZelStorageLocation_t::FromRecord110(const std::uint8_t* record) {
  const auto* name = reinterpret_cast<const char*>(record + 12);
  // Here the kind is the first byte, so the separate first byte is set to 0. The name is 32 bytes
  // of ANSI text that may lack a terminating zero, and the path follows at offset 44.
  return ZelStorageLocation_t(0, record[0], GetU32(record + 4), GetU32(record + 8),
                              FromAnsi(std::string(name, ::strnlen(name, 32))), FromUtf16(record + 44, 256));
}

// ---------------------------------------------------------------------------

DeviceLocationList_t::DeviceLocationList_t(tui::MessageBoxIntf_t& messageBoxes) : m_messageBoxes(messageBoxes) {}

DeviceLocationList_t::~DeviceLocationList_t() = default;

void DeviceLocationList_t::Init(Device_t& device, bool showFreeSpace, std::uint32_t kind) {
  // Only the address is kept, and Refresh uses it again later. The device must stay alive until
  // another Init replaces it.
  m_device = &device;
  m_showFreeSpace = showFreeSpace;
  m_kind = kind;
  m_locations.clear();
  Refresh();
}

void DeviceLocationList_t::Refresh() {
  // GetStorageLocations appends, so without this a second refresh would show the locations twice.
  m_locations.clear();
  if (m_device != nullptr) {
    try {
      // Lives only inside the try block, so the wait cursor is gone before a handler shows its
      // message box.
      const ui::WaitCursor_t wait;
      m_device->GetStorageLocations(m_locations, static_cast<std::uint8_t>(m_kind));
    } catch (const InitializationError_t& e) {
      // The two specific errors come before Exception_t, their base, which would otherwise catch
      // them and show the general message. Locations read before the failure are dropped, so no
      // partial list is shown.
      m_locations.clear();
      ShowError(m_messageBoxes, 8214, {e.GetDeviceName()});
    } catch (const UnknownApiVersion_t& e) {
      m_locations.clear();
      ShowError(m_messageBoxes, 8215, {e.GetDeviceName(), win::BuildInfo_t::Instance().GetProductName()});
    } catch (const Exception_t& e) {
      m_locations.clear();
      ShowError(m_messageBoxes, 8216, {e.GetDeviceName()});
    }
  }
  // The chooser points into the list, which may have moved.
  if (m_dialog) m_dialog->SetLocations(Pointers());
}

std::vector<const LocationIntf_t*> DeviceLocationList_t::Pointers() const {
  std::vector<const LocationIntf_t*> shown;
  // Taken by reference so that the address is that of the stored element, not of a copy. The
  // pointers hold until m_locations next changes, and their order makes row i location i.
  for (const ZelStorageLocation_t& location : m_locations) shown.push_back(&location);
  return shown;
}

void DeviceLocationList_t::CreateDialog(const ui::Window_t& parent, const std::wstring& rememberedName) {
  m_dialog = std::make_unique<SettingsDialog_t>(parent, Pointers(), m_showFreeSpace, rememberedName);
}

glo::Optional_t<ZelStorageLocation_t> DeviceLocationList_t::GetSelected() const {
  // No location gives an empty result. With locations but no chooser, the first one counts as
  // selected.
  if (m_locations.empty()) return {};
  if (!m_dialog) return m_locations.front();
  const glo::Optional_t<int> selected = m_dialog->GetSelectedIndex();
  const std::size_t index = selected.IsSet() ? static_cast<std::size_t>(selected.Get()) : 0;
  // The chooser's rows can be older than the list. If row 3 is selected and only two locations are
  // left, the first one is returned.
  return index < m_locations.size() ? m_locations[index] : m_locations.front();
}

}  // namespace ppd
