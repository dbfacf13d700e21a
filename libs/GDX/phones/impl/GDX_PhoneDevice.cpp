// The phone unit: answers from the phone's description file, user data as
// one GPX 1.1 or ADM file through a phone transfer.
#include "GDX_PhoneDevice.h"

#include "DIO_Exception.h"
#include "GDB_Database.h"
#include "GDX_AdmImage.h"
#include "GDX_DavizaMassStorage.h"
#include "GDX_Exception.h"
#include "GDX_FileTransfer.h"
#include "GDX_GpxFile.h"
#include "GDX_PhoneTransfer.h"
#include "GDX_ProgressAdapter.h"
#include "GDX_TransferThread.h"
#include "GPD_Exception.h"
#include "IOA_ProductInventory.h"
#include "PHN_PhoneApi.h"
#include "THR_Event.h"
#include "THR_Progress.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "WIN_File.h"
#include "WIN_ResString.h"
#include "WIN_SmartTempFile.h"
#include "XML_Exception.h"

#include <algorithm>
#include <vector>

namespace gdx {

namespace {

// Exchanges waypoints, routes and tracks with a phone and answers questions about it from a
// description file that the constructor copies and parses once. Transfers take one of two paths:
// the dialog methods hand shared objects to a modal dialog, while Send and Receive do the work on
// the calling thread and pass every exception through HandleUnitErrors. On that second path the
// description file decides first the format, then the location on the phone, and the data goes
// through a local temporary file inside a transfer session. Direction 0 means sending to the phone
// and 1 receiving from it.
const wchar_t kGpx11[] = L"http://www.topografix.com/GPX/1/1";
const wchar_t kAdm[] = L"ADM 1.1 Default";

std::wstring Text(std::uint32_t id) { return win::ResString_t(id, GLO_HERE).Get(); }

// The parsed object is built before temp goes out of scope, so the local copy still exists while
// it is read. Errors of the copy or the parse pass straight to the caller.
std::unique_ptr<DavizaDeviceFileIntf_t> ReadDeviceFile(phn::PhoneApi_t& api, const std::wstring& phoneId) {
  const win::SmartTempFile_t temp(win::own_temp::kUnitCopy);
  const std::wstring source =
      api.GetStorageRoot(phoneId) + phn::kDeviceFileFolder + phn::kDeviceFileName;
  thr::Progress_t progress(1, 0);
  // Nothing else can reach this local event, so the copy cannot be cancelled from outside.
  const thr::Event_t cancel(true, false);
  api.GetFile(phoneId, source, temp.GetName(), progress, cancel);
  return DavizaDeviceFileFactory_t().Create(temp.GetName());
}

// The errors of a worker-level send or receive, called inside catch (...):
// each ends the operation with glo::ExitThread_t after its message, except
// a cancel, which returns. A failure of any other kind is no success
// either: it is told as a communication failure.
void HandleUnitErrors(tui::MessageBoxIntf_t& messageBox, tui::ProgressDlgIntf_t& progress) {
  try {
    // Rethrows the exception being handled so that the clauses below can sort it by type. Without
    // an active exception this would terminate the process, hence the call from inside a catch
    // block only.
    throw;
  } catch (const glo::ExitThread_t&) {
    try {
      progress.Close();
    } catch (...) {
    }
    throw glo::ExitThread_t();
  } catch (const glo::Terminate_t&) {
    // The one branch that returns: callers rely on a normal return meaning a cancel.
    return;
  } catch (const dio::Exception_t&) {
    // Ends the operation without a message from here, as does the user abort below.
    throw glo::ExitThread_t();
  } catch (const MSTORUserAborted_t&) {
    throw glo::ExitThread_t();
  } catch (const glo::CommunicationsError_t&) {
    // The messages and the close are best effort; the operation ends anyway.
    try {
      HandleMSTORErrors(messageBox, progress);
    } catch (...) {
    }
    throw glo::ExitThread_t();
  } catch (...) {
    try {
      messageBox.Ask(Text(8436), kNoticeIcon, 0);
      progress.Close();
    } catch (...) {
    }
    throw glo::ExitThread_t();
  }
}

// Ends the session on every way out of a body, exceptions included. It is created only after
// BeginSession has succeeded, and declared after the transfer so that it is destroyed while the
// transfer still exists.
struct Session_t {
  MSTORTransferIntf_t& transfer;
  ~Session_t() { transfer.EndSession(); }
};

}  // namespace

PhoneDevice_t::PhoneDevice_t(const std::wstring& phoneId) : PhoneDevice_t(phoneId, phn::GetPhoneApi()) {}

// The description is read in the initializer list, so a phone whose file cannot be copied or
// parsed never yields a device object.
PhoneDevice_t::PhoneDevice_t(const std::wstring& phoneId, phn::PhoneApi_t& api)
    : m_phoneId(phoneId), m_api(api), m_deviceFile(ReadDeviceFile(api, phoneId)) {}

PhoneDevice_t::~PhoneDevice_t() {
  m_received.reset();
  try {
    // Drops only this object's share; a transfer worker that still holds the description keeps it
    // alive.
    m_deviceFile.reset();
  } catch (...) {
  }
}

// Rebuilds the text on every call and returns a reference to the member, so a later call changes
// what an earlier reference shows. A display name "Car" and a phone name "Blue" give "Car - Blue";
// with no phone name it is just "Car".
const std::wstring& PhoneDevice_t::GetName() const {
  GLO_ASSERT(m_deviceFile != nullptr);
  m_name.clear();
  const glo::Optional_t<std::wstring> display = m_deviceFile->GetDisplayName();
  if (display.IsSet()) {
    const std::wstring phoneName = m_api.GetPhoneName(m_phoneId);
    m_name = display.Get();
    if (!phoneName.empty()) m_name += L" - " + phoneName;
  }
  return m_name;
}

const AcceptedIdentifiers_t& PhoneDevice_t::GetAcceptedIdentifiers() {
  static const AcceptedIdentifiers_t table{
      {L"GPSData", {kGpx11}},
      {L"SupplementalMaps", {L"IMG", L"IMG-Format1", L"IMG-Format2"}},
  };
  return table;
}

const std::set<int>& PhoneDevice_t::GetCapabilities() const {
  GLO_ASSERT(m_deviceFile != nullptr);
  return m_deviceFile->GetCapabilities(GetAcceptedIdentifiers());
}

std::uint32_t PhoneDevice_t::GetUnitId() {
  GLO_ASSERT(m_deviceFile != nullptr);
  return m_deviceFile->GetUnitId();
}

ioa::ProductInventory_t& PhoneDevice_t::GetProductInventory(ioa::ProductInventory_t& inventory) {
  GLO_ASSERT(m_deviceFile != nullptr);
  inventory = m_deviceFile->GetProductInventory();
  return inventory;
}

// Looks only at the first location the description file gives for sending maps. With 500 MB free
// and a 200 MB map set already there, the answer is 700 MB; an unset file size adds nothing.
glo::Optional_t<unsigned long long> PhoneDevice_t::GetMapCapacity() {
  GLO_ASSERT(m_deviceFile != nullptr);
  const std::vector<std::wstring> files = m_deviceFile->GetFilesForTypes(
      L"SupplementalMaps", {L"IMG-Format2", L"IMG-Format1", L"IMG"}, L"Daviza", L"Temp", 0);
  if (files.empty()) throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
  const std::wstring path = m_api.GetStorageRoot(m_phoneId) + files.front();
  unsigned long long free = 0;
  try {
    free = m_api.GetFreeSpace(m_phoneId);
  } catch (const phn::Exception_t&) {
    throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
  }
  const glo::Optional_t<std::uint64_t> size = m_api.GetFileSize(m_phoneId, path);
  if (size.IsSet()) free += size.Get();
  return glo::Optional_t<unsigned long long>(free);
}

// The strings returned here are compared as identifiers, exactly and case-sensitively. GPX wins
// whatever the order: a list of ADM followed by GPX still gives GPX. The two errors differ in
// their detail, an empty list against a list whose first entry is quoted.
GpsDataFormat_t PhoneDevice_t::ChooseGpsDataFormat(const DavizaDeviceFileIntf_t& deviceFile, int direction) {
  const std::vector<std::wstring> ids = deviceFile.GetDataTypeFiles(L"GPSData", direction);
  if (std::find(ids.begin(), ids.end(), kGpx11) != ids.end()) return eGpsDataGpx;
  if (std::find(ids.begin(), ids.end(), kAdm) != ids.end()) return eGpsDataAdm;
  if (ids.empty()) throw glo::CommunicationsError_t(GLO_HERE, L"No identifier provided for GPS data transfer");
  throw glo::CommunicationsError_t(GLO_HERE, L"Unknown identifer: " + ids.front());
}

// Blocks until the dialog closes. Any result but OK becomes IncompleteTransfer_t, so code after
// this call runs only for a completed transfer.
void PhoneDevice_t::RunTransferDialog(int direction, const DataKindSet_t& kinds,
                                      std::shared_ptr<gdb::Database_t> database) {
  GLO_ASSERT(m_deviceFile != nullptr);
  // The phone interface lives as long as the process.
  MSTORXferDialog_t dialog(std::move(database), direction, kinds, std::make_shared<PhoneTransfer_t>(m_phoneId, m_api),
                           m_deviceFile);
  if (dialog.DoModal() != ui::IDOK) throw IncompleteTransfer_t(GLO_HERE);
}

void PhoneDevice_t::SendWithDialog(const gdb::Database_t& source, const DataKindSet_t& kinds) {
  // The worker's own copy: it may outlive this call.
  RunTransferDialog(0, kinds, std::make_shared<gdb::Database_t>(source));
}

gdb::Database_t& PhoneDevice_t::ReceiveWithDialog(const DataKindSet_t& kinds) {
  // Replaces the previous result before the transfer starts, so a reference from an earlier call
  // must not be used any more, even if this transfer fails. The device keeps the new database
  // alive until the next receive or its own destruction.
  m_received = NewUserDatabase();
  RunTransferDialog(1, kinds, m_received);
  m_received->CompleteTransaction();
  return *m_received;
}

// A normal return means either that the send finished or that it was cancelled; other failures
// leave as glo::ExitThread_t.
void PhoneDevice_t::Send(const gdb::Database_t& source, const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& progress,
                         tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel) {
  try {
    SendBody(source, kinds, progress, messageBox, cancel);
  } catch (...) {
    HandleUnitErrors(messageBox, progress);
  }
}

void PhoneDevice_t::SendBody(const gdb::Database_t& source, const DataKindSet_t& kinds,
                             tui::ProgressDlgIntf_t& progress, tui::MessageBoxIntf_t& messageBox,
                             const thr::Event_t& cancel) {
  // A copy, so that later GetName calls, which rewrite the member, cannot change it.
  const std::wstring name = GetName();
  IOAProgressAdapter_t adapter(progress, 0, name);
  PhoneTransfer_t transfer(m_phoneId, m_api);
  GLO_ASSERT(m_deviceFile != nullptr);
  transfer.BeginSession(*m_deviceFile, 0);
  const Session_t session{transfer};
  if (kinds.HasWaypoints() || kinds.HasRoutes() || kinds.HasTracks()) {
    const win::SmartTempFile_t temp(win::own_temp::kUnitCopy);
    const GpsDataFormat_t format = ChooseGpsDataFormat(*m_deviceFile, 0);
    const std::wstring identifier = format == eGpsDataAdm ? kAdm : kGpx11;
    const std::vector<std::wstring> files = m_deviceFile->GetFiles(L"GPSData", identifier, L"Daviza", L"Temp", 0);
    if (files.empty()) throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
    const std::wstring full = transfer.GetFullPath(files.front());
    if (format == eGpsDataGpx) {
      WriteSelectedUserDataGpx(source, kinds, temp.GetName());
    } else {
      GLO_ASSERT(format == eGpsDataAdm);
      // The ADM writer is given the free space up front; an unset value is passed on as unset.
      const glo::Optional_t<unsigned long long> free = transfer.GetFreeSpace(full);
      glo::Optional_t<std::uint64_t> space;
      if (free.IsSet()) space = free.Get();
      WriteAdmFile(messageBox, cancel, source, kinds, transfer.GetName(), space, temp.GetName());
    }
    transfer.CreateFolder(full);
    // Declared after temp, so the file object is destroyed before the temporary file's own object.
    win::File_t file(temp.GetName(), win::GENERIC_READ, win::OPEN_EXISTING);
    const std::uint64_t size = file.GetSize();
    // An empty file would wipe the user data on the phone.
    if (size == 0) throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
    // Checked again here because the exact size is known only once the file is written. A file
    // about to be replaced earns no credit: 5,000 bytes to send with 4,000 free is refused even if
    // the old file takes 3,000. An exact fit passes, and an unset value skips the check.
    const glo::Optional_t<unsigned long long> free = transfer.GetFreeSpace(full);
    if (free.IsSet() && free.Get() < size) {
      messageBox.Ask(win::ResString_t(5747, GLO_HERE).Format(transfer.GetName(), GLO_HERE), kNoticeIcon, 0);
      // HandleUnitErrors closes the progress for this exception and adds no second message.
      throw glo::ExitThread_t();
    }
    // The progress total is 32 bits; a larger file only saturates the bar.
    adapter.SetPhase(ioa::ePhaseData, size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
    transfer.PutFile(file, full, adapter, cancel);
  }
  adapter.SetPhase(ioa::ePhaseDone, 0);
}

// The database stays owned here until success, so a cancel or an error frees it. On success the
// caller takes ownership.
gdb::Database_t* PhoneDevice_t::Receive(const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& progress,
                                        tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel) {
  std::unique_ptr<gdb::Database_t> database = NewUserDatabase();
  try {
    ReceiveBody(*database, kinds, progress, messageBox, cancel);
  } catch (...) {
    HandleUnitErrors(messageBox, progress);
    return nullptr;  // cancelled
  }
  return database.release();
}

void PhoneDevice_t::ReceiveBody(gdb::Database_t& database, const DataKindSet_t& kinds,
                                tui::ProgressDlgIntf_t& progress, tui::MessageBoxIntf_t& messageBox,
                                const thr::Event_t& cancel) {
  PhoneTransfer_t transfer(m_phoneId, m_api);
  GLO_ASSERT(m_deviceFile != nullptr);
  transfer.BeginSession(*m_deviceFile, 1);
  const Session_t session{transfer};
  const std::wstring name = GetName();
  IOAProgressAdapter_t adapter(progress, 1, name);
  if (kinds.HasWaypoints() || kinds.HasRoutes() || kinds.HasTracks()) {
    const GpsDataFormat_t format = ChooseGpsDataFormat(*m_deviceFile, 1);
    const std::wstring identifier = format == eGpsDataAdm ? kAdm : kGpx11;
    const std::vector<std::wstring> files = m_deviceFile->GetFiles(L"GPSData", identifier, L"Daviza", L"Temp", 1);
    if (files.empty()) throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
    const std::wstring full = transfer.GetFullPath(files.front());
    // A missing file is no error: the database stays empty and the user is told so below.
    if (transfer.Exists(full, cancel, true)) {
      const win::SmartTempFile_t temp(win::own_temp::kUnitCopy);
      transfer.GetFile(full, temp.GetName(), adapter, cancel);
      if (format == eGpsDataGpx) {
        // Parse errors are turned into communication errors so that HandleUnitErrors handles them
        // in its communication branch.
        try {
          ReadGpxFile(adapter, temp.GetName(), kinds, database);
        } catch (const gpx::InvalidGpxFile_t&) {
          throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
        } catch (const xml::Exception_t&) {
          throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
        }
      } else {
        GLO_ASSERT(format == eGpsDataAdm);
        ReadAdmFile(messageBox, adapter, cancel, temp.GetName(), kinds, database);
      }
    }
  }
  database.CompleteTransaction();
  // The empty database is still returned to the caller; a null result is kept for a cancel.
  if (database.IsEmpty()) TellNothingReceived(messageBox, kinds);
  adapter.SetPhase(ioa::ePhaseDone, 0);
}

// Appends to the list without clearing it and keeps no pointer to the devices. If the phones
// cannot be listed, the list stays as it was.
void PhoneDeviceFinder_t::Find(std::vector<Device_t*>& devices) {
  if (!phn::IsLibraryAvailable()) return;
  std::vector<std::wstring> phones;
  try {
    phones = phn::GetPhoneApi().GetPhones();
  } catch (const phn::Exception_t&) {
    return;
  }
  for (const std::wstring& id : phones) {
    try {
      // Constructing the device copies and parses its description file, so a phone that fails
      // throws before anything is added and the loop goes on with the next one.
      devices.push_back(new PhoneDevice_t(id));
    } catch (const InvalidDavizaDeviceFile_t&) {
    } catch (const phn::Exception_t&) {
    }
  }
}

}  // namespace gdx
