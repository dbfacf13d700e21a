// A phone that runs the maker's phone navigation application, reached
// through the phone library. It describes itself with its own description
// file, "\Daviza\DavizaDevice.xml" on the phone, copied and read once; its
// transfers are file copies through a phone transfer.
#pragma once

#include "GDX_DavizaDeviceFile.h"
#include "GDX_Device.h"
#include "GDX_DeviceFinder.h"
#include "GDX_MSTORXferDialog.h"

#include <memory>
#include <string>

namespace phn {
class PhoneApi_t;
}

namespace gdx {

class PhoneDevice_t : public Device_t {
 public:
  // Copies and reads the phone's description file: phn::Exception_t when
  // the copy fails, InvalidDavizaDeviceFile_t when the file is not one.
  explicit PhoneDevice_t(const std::wstring& phoneId);
  PhoneDevice_t(const std::wstring& phoneId, phn::PhoneApi_t& api);
  ~PhoneDevice_t() override;

  // The display name, then " - " and the phone's name when it has one;
  // empty without a display name. Each unit keeps its own text.
  const std::wstring& GetName() const override;
  const std::set<int>& GetCapabilities() const override;
  std::uint32_t GetUnitId() override;
  ioa::ProductInventory_t& GetProductInventory(ioa::ProductInventory_t& inventory) override;
  // The phone's free space, plus the size of the map set it would replace.
  glo::Optional_t<unsigned long long> GetMapCapacity() override;

  void SendWithDialog(const gdb::Database_t& source, const DataKindSet_t& kinds) override;
  gdb::Database_t& ReceiveWithDialog(const DataKindSet_t& kinds) override;
  // User data only, as one file. Every failure ends with its message and
  // glo::ExitThread_t; a cancel returns quietly (Receive with no database).
  void Send(const gdb::Database_t& source, const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& progress,
            tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel) override;
  gdb::Database_t* Receive(const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& progress,
                           tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel) override;

  const std::wstring& GetPhoneId() const { return m_phoneId; }
  // The data types and identifiers a phone is offered.
  static const AcceptedIdentifiers_t& GetAcceptedIdentifiers();
  // GPX when "GPSData" offers the GPX 1.1 namespace in this direction, else
  // ADM; glo::CommunicationsError_t when it offers neither.
  static GpsDataFormat_t ChooseGpsDataFormat(const DavizaDeviceFileIntf_t& deviceFile, int direction);

 private:
  void RunTransferDialog(int direction, const DataKindSet_t& kinds, std::shared_ptr<gdb::Database_t> database);
  void SendBody(const gdb::Database_t& source, const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& progress,
                tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel);
  void ReceiveBody(gdb::Database_t& database, const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& progress,
                   tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel);

  std::wstring m_phoneId;
  phn::PhoneApi_t& m_api;
  std::shared_ptr<DavizaDeviceFileIntf_t> m_deviceFile;  // shared with a transfer's worker
  std::shared_ptr<gdb::Database_t> m_received;
  mutable std::wstring m_name;
};

// The phones that carry a description file, when the phone library is
// there; a phone that cannot be read is left out.
class PhoneDeviceFinder_t : public Finder_t {
 public:
  void Find(std::vector<Device_t*>& devices) override;
};

}  // namespace gdx
