// The records the handheld navigation application exchanges with the
// desktop: waypoints (the link protocol's D109 or D110 body), the 16
// waypoint categories, storage locations, and the storage-location list
// behind the chooser. Track records are IOG_HandheldTrack.h's.
#pragma once

#include "GDB_Key.h"
#include "GDB_Waypoint.h"
#include "GLO_Optional.h"
#include "PPD_Location.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tui {
class MessageBoxIntf_t;
}
namespace ui {
class Window_t;
}

namespace ppd {

class Device_t;
class SettingsDialog_t;

// A waypoint as "GetWaypoint" answers it and "PutWaypoint" sends it.
class ZelWaypoint_t {
 public:
  virtual ~ZelWaypoint_t() = default;
  // Replaces the record (zeroed first) with the waypoint's body.
  virtual void FromDatabase(const gdb::WaypointId_t& key, const gdb::Waypoint_t& waypoint) = 0;
  virtual void ToDatabase(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& waypoint) const = 0;
  virtual std::uint32_t GetApiVersion() const = 0;
  virtual const std::uint8_t* GetBytes() const = 0;
  virtual std::uint8_t* GetBytes() = 0;
  virtual std::size_t GetSize() const = 0;
};

class ZelWaypointD109_t final : public ZelWaypoint_t {
 public:
  static constexpr std::size_t kSize = 312;

  void FromDatabase(const gdb::WaypointId_t& key, const gdb::Waypoint_t& waypoint) override;
  void ToDatabase(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& waypoint) const override;
  std::uint32_t GetApiVersion() const override { return 100; }
  const std::uint8_t* GetBytes() const override { return m_bytes.data(); }
  std::uint8_t* GetBytes() override { return m_bytes.data(); }
  std::size_t GetSize() const override { return kSize; }

 private:
  std::array<std::uint8_t, kSize> m_bytes{};
};

class ZelWaypointD110_t final : public ZelWaypoint_t {
 public:
  static constexpr std::size_t kSize = 324;

  void FromDatabase(const gdb::WaypointId_t& key, const gdb::Waypoint_t& waypoint) override;
  void ToDatabase(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& waypoint) const override;
  std::uint32_t GetApiVersion() const override { return 110; }
  const std::uint8_t* GetBytes() const override { return m_bytes.data(); }
  std::uint8_t* GetBytes() override { return m_bytes.data(); }
  std::size_t GetSize() const override { return kSize; }

 private:
  std::array<std::uint8_t, kSize> m_bytes{};
};

// The 16 waypoint categories, 17 bytes each in the ANSI code page.
inline constexpr std::size_t kCategoryCount = 16;
inline constexpr std::size_t kCategoryNameSize = 17;
std::array<std::uint8_t, kCategoryCount * kCategoryNameSize> EncodeCategories(const std::vector<std::wstring>& names);
// Empty entries give empty names.
std::vector<std::wstring> DecodeCategories(const std::array<std::uint8_t, kCategoryCount * kCategoryNameSize>& bytes);

// A storage location of the navigation application.
class ZelStorageLocation_t final : public LocationIntf_t {
 public:
  static constexpr std::size_t kRecordSize100 = 76;
  static constexpr std::size_t kRecordSize110 = 556;
  static constexpr std::uint8_t kMapStorage = 1;
  static constexpr std::uint8_t kPoiStorage = 2;

  ZelStorageLocation_t() = default;
  ZelStorageLocation_t(std::uint8_t firstByte, std::uint8_t kind, std::uint32_t usedSpace, std::uint64_t freeSpace,
                       std::wstring name, std::wstring path);
  // From a record of the version's size; the caller checks the size.
  static ZelStorageLocation_t FromRecord100(const std::uint8_t* record);
  static ZelStorageLocation_t FromRecord110(const std::uint8_t* record);

  std::wstring GetName() const override { return m_name; }
  glo::Optional_t<unsigned long long> GetFreeSpace() const override { return m_freeSpace; }
  std::uint32_t GetUsedSpace() const override { return m_usedSpace; }
  std::uint8_t GetFirstByte() const { return m_firstByte; }
  std::uint8_t GetKind() const { return m_kind; }
  const std::wstring& GetPath() const { return m_path; }

 private:
  std::uint8_t m_firstByte = 0;
  std::uint8_t m_kind = 0;
  std::uint32_t m_usedSpace = 0;
  std::uint64_t m_freeSpace = 0;
  std::wstring m_name;
  std::wstring m_path;
};

// The chooser's model: the device's locations of one kind and the chooser
// window over them.
class DeviceLocationList_t {
 public:
  // Errors are shown through the message boxes, which must outlive the list.
  explicit DeviceLocationList_t(tui::MessageBoxIntf_t& messageBoxes);
  ~DeviceLocationList_t();
  DeviceLocationList_t(const DeviceLocationList_t&) = delete;
  DeviceLocationList_t& operator=(const DeviceLocationList_t&) = delete;

  // Keeps the device (not owned), the mode and the kind, and refreshes.
  void Init(Device_t& device, bool showFreeSpace, std::uint32_t kind);
  // Reads the locations again; a handheld error is shown (8214, 8215 or
  // 8216) and leaves the list empty. No error leaves.
  void Refresh();
  // Makes the chooser window over the locations as a child of parent.
  void CreateDialog(const ui::Window_t& parent, const std::wstring& rememberedName);
  // Empty without locations; else the selected row's location, or the
  // first when no row is selected.
  glo::Optional_t<ZelStorageLocation_t> GetSelected() const;

  const std::vector<ZelStorageLocation_t>& GetLocations() const { return m_locations; }
  // The chooser; nullptr before CreateDialog.
  SettingsDialog_t* GetDialog() const { return m_dialog.get(); }
  bool GetShowFreeSpace() const { return m_showFreeSpace; }

 private:
  std::vector<const LocationIntf_t*> Pointers() const;

  tui::MessageBoxIntf_t& m_messageBoxes;
  std::vector<ZelStorageLocation_t> m_locations;
  Device_t* m_device = nullptr;
  bool m_showFreeSpace = false;
  std::uint32_t m_kind = 0;
  std::unique_ptr<SettingsDialog_t> m_dialog;
};

}  // namespace ppd
