// A unit the computer sees as files and that describes itself with a
// device description file: a USB mass-storage drive, or the PC navigation
// application presented through a folder of the user's device folder.
// What it knows comes from the file; what it does with files goes through
// its transfer object.
#pragma once

#include "GDX_DavizaDeviceFile.h"
#include "GDX_Device.h"
#include "GDX_MSTORTransfer.h"

#include <memory>
#include <string>

namespace gdx {

class DavizaMassStorage_t : public Device_t {
 public:
  // A drive: root is its mount path, deviceFilePath its description file.
  DavizaMassStorage_t(const std::wstring& root, const std::wstring& fallbackName, const std::wstring& deviceFilePath,
                      const DavizaDeviceFileFactoryIntf_t& factory);
  // The PC application: the folder's name and the file in it.
  DavizaMassStorage_t(const std::wstring& fallbackName, const std::wstring& deviceFilePath,
                      const DavizaDeviceFileFactoryIntf_t& factory);
  ~DavizaMassStorage_t() override;

  // The file's display name, else the finder's name; each unit keeps its own.
  const std::wstring& GetName() const override;
  // What the file grants for the identifiers this program handles.
  const std::set<int>& GetCapabilities() const override;

  void Send(const gdb::Database_t& source, const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& progress,
            tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel) override;
  void SendWithDialog(const gdb::Database_t& source, const DataKindSet_t& kinds) override;
  gdb::Database_t* Receive(const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& progress,
                           tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel) override;
  gdb::Database_t& ReceiveWithDialog(const DataKindSet_t& kinds) override;
  std::uint32_t GetUnitId() override;
  // Free space for the supplemental map set, counting the one it replaces.
  glo::Optional_t<unsigned long long> GetMapCapacity() override;
  ioa::ProductInventory_t& GetProductInventory(ioa::ProductInventory_t& inventory) override;

  // The full path of the first file the description file lists, or empty.
  std::wstring GetDataFilePath(const std::wstring& dataType, const std::wstring& identifier,
                               const std::wstring& defaultFolder, const std::wstring& defaultBaseName,
                               int direction) const;

  // Runs the file-level transfer dialog; IncompleteTransfer_t unless it
  // ends with OK.
  void RunTransferDialog(std::shared_ptr<gdb::Database_t> database, int direction, const DataKindSet_t& kinds);

  // The data-type names and file identifiers this program handles.
  static const AcceptedIdentifiers_t& GetAcceptedIdentifiers();

  MSTORTransferIntf_t& GetTransfer() const { return *m_transfer; }
  // The transfer, for a worker that may outlive the unit.
  std::shared_ptr<MSTORTransferIntf_t> ShareTransfer() const { return m_transfer; }
  // The unit over this one's description file and transfer, for a worker
  // that may outlive this one: it answers as this one does.
  std::shared_ptr<const DavizaMassStorage_t> Share() const;
  // What the unit's workers wait for one another by (dio::UnitKey): the
  // drive's mount path, the PC application's description file; a unit made
  // over a transfer of its own, its name.
  std::wstring GetUnit() const { return m_unit.empty() ? L"mstor:" + GetName() : m_unit; }
  DavizaDeviceFileIntf_t& GetDeviceFile() const { return *m_reader; }

 protected:
  // For tests: a unit over a transfer object of their own.
  DavizaMassStorage_t(const std::wstring& fallbackName, std::unique_ptr<DavizaDeviceFileIntf_t> reader,
                      std::unique_ptr<MSTORTransferIntf_t> transfer);

 private:
  struct Shared_t {};
  DavizaMassStorage_t(const DavizaMassStorage_t& unit, Shared_t);
  void ReceiveBody(gdb::Database_t& database, const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& progress,
                   tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel);

  std::wstring m_fallbackName;
  std::wstring m_unit;
  // Shared with a transfer's worker, which may outlive its dialog.
  std::shared_ptr<DavizaDeviceFileIntf_t> m_reader;
  std::shared_ptr<MSTORTransferIntf_t> m_transfer;
  std::shared_ptr<gdb::Database_t> m_lastReceived;
  mutable std::wstring m_name;
};

}  // namespace gdx
