// A Pocket PC handheld that runs the maker's navigation application and has
// no device description file: everything goes through the application's
// library on the handheld (ppd). On Linux it is reached only on the
// simulated handheld (platform/rapi).
#pragma once

#include "GDX_DataKindSet.h"
#include "GDX_Device.h"
#include "GLO_Optional.h"
#include "PPD_Device.h"
#include "PPD_Records.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressDlg.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace dio {
class Thread_t;
}

namespace gdx {

class CapabilitiesFinderList_t;

class PocketPD_t : public Device_t {
 public:
  // Connects to the application (ppd::CreateDevice, whose errors pass out).
  // An application with a protocol list gets the capabilities the finders
  // find in it; one without gets {0, 2, 4, 5, 6, 8, 9, 23}.
  explicit PocketPD_t(const CapabilitiesFinderList_t& finders);
  ~PocketPD_t() override;

  // The connection's device name: the application's, or "Pocket PC" after
  // a restart until the next device object is made.
  const std::wstring& GetName() const override;
  const std::set<int>& GetCapabilities() const override { return m_capabilities; }
  // The storage-location chooser serves the ids 0, 1, 5 and 24.
  bool SupportsCapabilities(const std::set<int>& capabilities) const override;
  bool SupportsCapability(int capability) const override;
  // The chooser: POI locations (free space) for id 24, else map locations
  // (free space for a map send, used space otherwise). The handheld is read
  // once per unit; later calls return the same window.
  ui::Dialog_t* CreateSettingsWindow(const std::set<int>& capabilities, const ui::Window_t& parent) override;
  // Reads the handheld's locations for the chooser ahead of it.
  void PrepareSettingsWindow(const std::set<int>& capabilities) override;
  void UpdateSettingsWindow(const DataKindSet_t& kinds, const ui::Window_t& parent) override;
  bool HasNoStorageLocations() const override;

  // Worker-level send of waypoints (with the category names) and tracks;
  // maps are sent only by the transfer dialog. The failures the user can act
  // on become messages and end the worker (glo::ExitThread_t); a cancel
  // returns quietly; IncompleteTransfer_t and other errors pass out.
  void Send(const gdb::Database_t& source, const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& progress,
            tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel) override;
  // The transfer dialog; IncompleteTransfer_t unless it ends with OK, or when
  // maps are asked for and no location is chosen (after message 8409).
  void SendWithDialog(const gdb::Database_t& source, const DataKindSet_t& kinds) override;
  // Worker-level receive: the chosen location's map list, waypoints, the
  // category names and tracks into a new database the caller owns. Null
  // after a cancel; otherwise as Send.
  gdb::Database_t* Receive(const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& progress,
                           tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel) override;
  gdb::Database_t& ReceiveWithDialog(const DataKindSet_t& kinds) override;
  std::uint32_t GetUnitId() override;
  // Free plus used space of the chosen location; empty without one.
  glo::Optional_t<unsigned long long> GetMapCapacity() override;

  // The chooser, once CreateSettingsWindow made it.
  const ppd::DeviceLocationList_t* GetLocationList() const { return m_locations.get(); }

 private:
  // The location for maps, remembered as "PpdLocation"; empty when no maps
  // are asked for, or without a chooser unless withoutList. None chosen:
  // message 8409 (through the box given, else a plain one) and
  // IncompleteTransfer_t.
  glo::Optional_t<ppd::ZelStorageLocation_t> TakeMapLocation(const DataKindSet_t& kinds,
                                                             tui::MessageBoxIntf_t* messageBox, bool withoutList);
  void RunTransferDialog(std::int32_t direction, const DataKindSet_t& kinds,
                         std::shared_ptr<gdb::Database_t> database);
  // The chooser's locations for the capabilities, read from the handheld.
  std::unique_ptr<ppd::DeviceLocationList_t> ReadLocations(const std::set<int>& capabilities);
  void ReceiveBody(gdb::Database_t& target, const DataKindSet_t& kinds,
                   const glo::Optional_t<ppd::ZelStorageLocation_t>& location, tui::ProgressDlgIntf_t& dialog,
                   tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel);

  // The chooser's error boxes, on the UI thread.
  tui::MessageBox_t m_messageBox;
  std::unique_ptr<ppd::Device_t> m_device;
  std::set<int> m_capabilities;
  std::shared_ptr<gdb::Database_t> m_received;
  std::unique_ptr<ppd::DeviceLocationList_t> m_locations;
  // Read ahead of the chooser, for these capabilities.
  std::unique_ptr<ppd::DeviceLocationList_t> m_prepared;
  std::set<int> m_preparedFor;
  mutable std::wstring m_name;
};

// What the dialog hands its worker: copies of its data. The database is
// shared, so a worker that outlives the dialog's wait never uses one that
// is gone.
struct PpdXferStart_t {
  std::shared_ptr<gdb::Database_t> database;
  DataKindSet_t kinds;
  std::int32_t direction = 0;
  std::wstring tempPath;
  glo::Optional_t<ppd::ZelStorageLocation_t> location;
};

// The Pocket PC transfer dialog: it starts the worker of GDX_PpdXferThread.
class PpdXferDialog_t : public tui::ProgressDlg_t {
 public:
  // tempPath: the caller's temporary file, in which a map-set image is
  // built; alive for the dialog's life.
  PpdXferDialog_t(std::int32_t direction, const std::wstring& tempPath, std::shared_ptr<gdb::Database_t> database,
                  const DataKindSet_t& kinds, const glo::Optional_t<ppd::ZelStorageLocation_t>& location);
  ~PpdXferDialog_t() override;

 protected:
  // The title ("Sending To..." or "Receiving From..."), then the worker starts.
  bool OnInitDialog() override;
  void StopJob() override;

 private:
  std::unique_ptr<dio::Thread_t> m_worker;
  std::int32_t m_direction;
  std::wstring m_tempPath;
  std::shared_ptr<gdb::Database_t> m_database;
  DataKindSet_t m_kinds;
  glo::Optional_t<ppd::ZelStorageLocation_t> m_location;
};

}  // namespace gdx
