// A Palm handheld of the maker's PDA line, standing for one HotSync user:
// what goes to it is queued on the PC for the next HotSync, what comes from
// it is read from the files that the maker's conduits leave on the PC.
#pragma once

#include "GDX_Device.h"
#include "GDX_DeviceFinder.h"

#include <memory>
#include <set>
#include <string>

namespace gdx {

class CapabilitiesFinderList_t;

class Palm_t : public Device_t {
 public:
  // Named and given its capabilities from the user's PDA status file when it
  // can be read, else from the registered conduits. The desktop's missing
  // library errors pass to the caller.
  Palm_t(const std::wstring& userName, const CapabilitiesFinderList_t& finders);
  ~Palm_t() override;

  const std::wstring& GetName() const override { return m_name; }
  const std::set<int>& GetCapabilities() const override { return m_capabilities; }
  bool SupportsCapabilities(const std::set<int>& capabilities) const override;
  bool SupportsCapability(int capability) const override;
  // The install-location list: "Internal Storage", then the user's card volumes.
  ui::Dialog_t* CreateSettingsWindow(const std::set<int>& capabilities, const ui::Window_t& parent) override;
  // The Palm transfer dialog on a temporary image; IncompleteTransfer_t unless it ends with OK.
  void SendWithDialog(const gdb::Database_t& source, const DataKindSet_t& kinds) override;
  // Reads the track conduit's file; data kinds are not used.
  gdb::Database_t& ReceiveWithDialog(const DataKindSet_t& kinds) override;
  std::uint32_t GetUnitId() override;

  const std::wstring& GetUserName() const { return m_userName; }
  // The chosen location, kept as "PalmLocation"; "Internal Storage" without a panel.
  std::wstring GetInstallLocation();

 protected:
  // For units that stand in for a Palm handheld in tests of its callers.
  Palm_t();

 private:
  std::wstring m_name;
  std::wstring m_userName;
  std::unique_ptr<gdb::Database_t> m_received;
  std::unique_ptr<ui::Dialog_t> m_panel;
  std::set<int> m_capabilities;
};

// Palm handhelds: one unit per HotSync user, when the maker's "Zelpad" key
// exists (the simulated HotSync desktop stands for it) and the HotSync
// desktop can be loaded.
class PalmDeviceFinder_t : public Finder_t {
 public:
  void Find(std::vector<Device_t*>& devices) override;
  virtual Device_t* CreateDevice(const std::wstring& userName);
};

}  // namespace gdx
