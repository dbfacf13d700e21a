// A Windows Mobile handheld that runs the navigation application and
// describes itself with a device description file ("DavizaDevice.XML" in
// its main folder). On Linux it is reached only on the simulated handheld
// (platform/rapi).
#pragma once

#include "GDX_Device.h"
#include "GDX_DeviceFinder.h"
#include "GDX_WindowsMobileTransfer.h"
#include "PPD_Rapi.h"

#include <memory>
#include <set>

namespace win {
class SmartTempFile_t;
}

namespace gdx {

class DavizaDeviceFileIntf_t;
class DavizaDeviceFileFactoryIntf_t;

class WindowsMobileDevice_t : public Device_t {
 public:
  // Copies the description file from the handheld (at most 1 MiB) and
  // parses it. ppd errors, InvalidDavizaDeviceFile_t and local file errors
  // leave construction.
  WindowsMobileDevice_t(const std::wstring& deviceFilePath, const DavizaDeviceFileFactoryIntf_t& factory);
  ~WindowsMobileDevice_t() override;

  const std::wstring& GetName() const override;
  const std::set<int>& GetCapabilities() const override;
  bool SupportsCapabilities(const std::set<int>& capabilities) const override;
  bool SupportsCapability(int capability) const override;
  // Looks the locations up on the handheld.
  void PrepareSettingsWindow(const std::set<int>& capabilities) override;
  ui::Dialog_t* CreateSettingsWindow(const std::set<int>& capabilities, const ui::Window_t& parent) override;
  void UpdateSettingsWindow(const DataKindSet_t& kinds, const ui::Window_t& parent) override;
  bool HasNoStorageLocations() const override;
  // The file-level transfer dialog; gdx::IncompleteTransfer_t unless it ends
  // with OK, or when maps are asked for and no location can take them.
  void SendWithDialog(const gdb::Database_t& source, const DataKindSet_t& kinds) override;
  gdb::Database_t& ReceiveWithDialog(const DataKindSet_t& kinds) override;
  // Worker-level send and receive of waypoints, routes and tracks as the
  // GPS-data file the description file names. The failures the user can
  // act on become messages and end the worker (glo::ExitThread_t); other
  // errors pass to the caller.
  void Send(const gdb::Database_t& source, const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& progress,
            tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel) override;
  gdb::Database_t* Receive(const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& progress,
                           tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel) override;
  std::uint32_t GetUnitId() override;
  glo::Optional_t<unsigned long long> GetMapCapacity() override;
  ioa::ProductInventory_t& GetProductInventory(ioa::ProductInventory_t& inventory) override;

  glo::Optional_t<std::wstring> GetApplicationPath() const;
  const std::wstring& GetDeviceFilePath() const { return m_deviceFilePath; }
  // The chooser, once CreateSettingsWindow made it.
  const WindowsMobileLocationList_t* GetLocationList() const { return m_chooser.get(); }

  // 0 for GPX 1.1, 1 for ADM, from the identifiers the file lists for
  // "GPSData" in the direction; glo::CommunicationsError_t for none or an
  // unknown one.
  static int GetGpsDataFormat(const DavizaDeviceFileIntf_t& deviceFile, int direction);

 private:
  // The chooser's locations for the capabilities, looked up on the handheld.
  std::unique_ptr<WindowsMobileLocationList_t> FindLocations(const std::set<int>& capabilities) const;
  void SendBody(const gdb::Database_t& source, const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& dialog,
                tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel);
  void RunTransferDialog(std::int32_t direction, const DataKindSet_t& kinds, std::shared_ptr<gdb::Database_t> database);
  void ReceiveBody(gdb::Database_t& target, const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& dialog,
                   tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel);

  std::wstring m_deviceFilePath;
  std::unique_ptr<win::SmartTempFile_t> m_temp;
  std::shared_ptr<DavizaDeviceFileIntf_t> m_deviceFile;  // shared with a transfer's worker
  ppd::ConnectionPtr_t m_connection;
  std::shared_ptr<gdb::Database_t> m_received;
  std::unique_ptr<WindowsMobileLocationList_t> m_chooser;
  // Looked up ahead of the chooser, for these capabilities.
  std::unique_ptr<WindowsMobileLocationList_t> m_prepared;
  std::set<int> m_preparedFor;
  mutable std::wstring m_name;
};

// Finds the handheld on the connection: a Windows Mobile unit when its
// description file is at "/Daviza/DavizaDevice.XML" (else
// "/Storage/Daviza/DavizaDevice.XML"). No handheld, a connection failure or
// an invalid description file finds nothing, silently. A handheld without
// the file is a Pocket PC unit when its navigation application answers; an
// application of an unknown version is told (8215) and finds nothing.
class WindowsMobileDeviceFinder_t : public Finder_t {
 public:
  void Find(std::vector<Device_t*>& devices) override;
  virtual Device_t* CreateDevice(const std::wstring& deviceFilePath);
  virtual Device_t* CreatePocketPCDevice();
};

// The biggest description file a handheld may hand over.
constexpr std::uint64_t kMaxDeviceFileSize = 1048576;

}  // namespace gdx
