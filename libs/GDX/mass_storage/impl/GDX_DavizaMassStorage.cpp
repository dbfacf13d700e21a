// The mass-storage unit: answers from its description file, user data as a
// GPX 1.1 file where the file names it, through its transfer object.
#include "GDX_DavizaMassStorage.h"

#include "DIO_Exception.h"
#include "GDB_Database.h"
#include "GDB_WaypointPreferences.h"
#include "GDX_Exception.h"
#include "GDX_FileTransfer.h"
#include "GDX_GpxFile.h"
#include "GDX_MSTORXferDialog.h"
#include "GDX_ProgressAdapter.h"
#include "GDX_TransferThread.h"
#include "GLO_String.h"
#include "GPD_Exception.h"
#include "IOA_ProductInventory.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "WIN_Error.h"
#include "WIN_File.h"
#include "WIN_FoundFile.h"
#include "WIN_Locale.h"
#include "WIN_RegValue.h"
#include "WIN_ResString.h"
#include "WIN_SmartTempFile.h"
#include "XML_Exception.h"

#include <vector>

namespace gdx {

namespace {

// Stands for one unit: questions are answered by the reader of its description file, and files
// move through a transfer object made for the kind of unit. Sending writes the user data to a
// local temporary GPX file and then puts it on the unit; receiving goes the other way, into a new
// database. Both run inside a transfer session and pass their errors to one shared handler. The
// dialog variants hand the same reader and transfer to a dialog, which is why both are held by
// shared ownership.
const wchar_t kGpx11[] = L"http://www.topografix.com/GPX/1/1";
const wchar_t kAdm[] = L"ADM 1.1 Default";

// Asserts that the file can be found before a factory is asked to parse it.
void CheckDeviceFile(const std::wstring& path) {
  const win::FoundFile_t found(path);
  GLO_ASSERT(found.IsValid());
}

// The errors of a worker-level send or receive, called inside catch (...):
// each ends the operation with glo::ExitThread_t after its message, except
// a cancel, which returns; what is not a transfer error is thrown on.
void HandleUnitErrors(tui::MessageBoxIntf_t& messageBox, tui::ProgressDlgIntf_t& progress) {
  try {
    // Throws the current exception again to sort it by type, so this may run only while one is
    // being handled. Types not listed below pass through to the caller.
    throw;
  } catch (const glo::ExitThread_t&) {
    throw glo::ExitThread_t();
  } catch (const glo::Terminate_t&) {
    // Returning is what marks a cancel; Receive then gives back a null pointer.
    return;
  } catch (const dio::Exception_t&) {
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
  }
}

}  // namespace

DavizaMassStorage_t::DavizaMassStorage_t(const std::wstring& root, const std::wstring& fallbackName,
                                         const std::wstring& deviceFilePath,
                                         const DavizaDeviceFileFactoryIntf_t& factory)
    : m_fallbackName(fallbackName), m_unit(root) {
  CheckDeviceFile(deviceFilePath);
  m_reader = factory.Create(deviceFilePath);
  // GetName asks the reader, so the transfer can be made only after the reader is set.
  m_transfer = std::make_unique<MSDTransfer_t>(root, GetName());
}

DavizaMassStorage_t::DavizaMassStorage_t(const std::wstring& fallbackName, const std::wstring& deviceFilePath,
                                         const DavizaDeviceFileFactoryIntf_t& factory)
    : m_fallbackName(fallbackName), m_unit(deviceFilePath) {
  // For this kind of unit the path of the description file also serves as the unit's root. The
  // order is the same: check, reader, then the transfer, which needs the name.
  CheckDeviceFile(deviceFilePath);
  m_reader = factory.Create(deviceFilePath);
  m_transfer = std::make_unique<DNVDTransfer_t>(GetName());
}

// Takes a finished reader and transfer, so no file is checked or parsed here, and m_unit keeps its
// default value.
DavizaMassStorage_t::DavizaMassStorage_t(const std::wstring& fallbackName,
                                         std::unique_ptr<DavizaDeviceFileIntf_t> reader,
                                         std::unique_ptr<MSTORTransferIntf_t> transfer)
    : m_fallbackName(fallbackName), m_reader(std::move(reader)), m_transfer(std::move(transfer)) {}

// Shares reader and transfer with the other unit but not its name buffer or last received
// database.
DavizaMassStorage_t::DavizaMassStorage_t(const DavizaMassStorage_t& unit, Shared_t)
    : m_fallbackName(unit.m_fallbackName), m_unit(unit.m_unit), m_reader(unit.m_reader), m_transfer(unit.m_transfer) {}

std::shared_ptr<const DavizaMassStorage_t> DavizaMassStorage_t::Share() const {
  return std::shared_ptr<const DavizaMassStorage_t>(new DavizaMassStorage_t(*this, Shared_t{}));
}

// Gives up this unit's share of the reader and then of the transfer. Each has its own try, so an
// error from the first does not keep the second from being released or leave the destructor.
DavizaMassStorage_t::~DavizaMassStorage_t() {
  try {
    m_reader.reset();
  } catch (...) {
  }
  try {
    m_transfer.reset();
  } catch (...) {
  }
}

// Refreshes a member on every call and returns a reference to it. A caller that keeps the
// reference sees later changes, so copy the text to hold on to it.
const std::wstring& DavizaMassStorage_t::GetName() const {
  const glo::Optional_t<std::wstring> display = m_reader->GetDisplayName();
  m_name = display.IsSet() ? display.Get() : m_fallbackName;
  return m_name;
}

// Built once, on the first call. The keys must be spelled just as the reader's constants, and the
// identifiers are compared with case.
const AcceptedIdentifiers_t& DavizaMassStorage_t::GetAcceptedIdentifiers() {
  static const AcceptedIdentifiers_t table{
      {L"GPSData", {kGpx11, kAdm}},
      {L"SupplementalMaps", {L"IMG", L"IMG-Format1", L"IMG-Format2"}},
      {L"PreProgrammedMaps", {L"IMG", L"IMG-Format1", L"IMG-Format2"}},
      {L"CustomPOI", {L"VLX0.0"}},
  };
  return table;
}

// The reference leads to the set inside the reader, which the next call refills, also when that
// call comes through a shared unit.
const std::set<int>& DavizaMassStorage_t::GetCapabilities() const {
  return m_reader->GetCapabilities(GetAcceptedIdentifiers());
}

std::uint32_t DavizaMassStorage_t::GetUnitId() { return m_reader->GetUnitId(); }

ioa::ProductInventory_t& DavizaMassStorage_t::GetProductInventory(ioa::ProductInventory_t& inventory) {
  inventory = m_reader->GetProductInventory();
  return inventory;
}

std::wstring DavizaMassStorage_t::GetDataFilePath(const std::wstring& dataType, const std::wstring& identifier,
                                                  const std::wstring& defaultFolder,
                                                  const std::wstring& defaultBaseName, int direction) const {
  const std::vector<std::wstring> files =
      m_reader->GetFiles(dataType, identifier, defaultFolder, defaultBaseName, direction);
  // An empty result means that the description file names no such file. If it names several, the
  // first in document order is used.
  if (files.empty()) return std::wstring();
  return m_transfer->GetFullPath(files.front());
}

void DavizaMassStorage_t::Send(const gdb::Database_t& source, const DataKindSet_t& kinds,
                               tui::ProgressDlgIntf_t& progress, tui::MessageBoxIntf_t& messageBox,
                               const thr::Event_t& cancel) {
  try {
    IOAProgressAdapter_t adapter(progress, 0, GetName());
    m_transfer->BeginSession(*m_reader, 0);
    // Ends the session on every way out, exceptions included. It is set up after BeginSession, so
    // a session that failed to begin is not ended.
    struct Session_t {
      MSTORTransferIntf_t& transfer;
      ~Session_t() { transfer.EndSession(); }
    } session{*m_transfer};
    // With none of these kinds chosen, the session is only opened and closed and the progress set
    // to done.
    if (kinds.HasWaypoints() || kinds.HasRoutes() || kinds.HasTracks()) {
      // The data goes to a local file first, so its size is known for the space check before
      // PutFile starts to write to the unit.
      const win::SmartTempFile_t temp(win::own_temp::kUnitCopy);
      const std::vector<std::wstring> files = m_reader->GetFiles(L"GPSData", kGpx11, L"Daviza", L"Temp", 0);
      // The description file names no GPX 1.1 file to the unit. The error goes to HandleUnitErrors
      // below, which ends the operation.
      if (files.empty()) throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
      const std::wstring path = m_transfer->GetFullPath(files.front());
      WriteSelectedUserDataGpx(source, kinds, temp.GetName());
      m_transfer->CreateFolder(path);
      win::File_t file(temp.GetName(), win::GENERIC_READ, win::OPEN_EXISTING);
      const std::uint64_t size = file.GetSize();
      const glo::Optional_t<unsigned long long> free = m_transfer->GetFreeSpace(path);
      // Free space that the transfer cannot tell does not stop the send. With 5000 bytes free and
      // a file of 6000, the user gets the message and nothing is written.
      if (free.IsSet() && free.Get() < size) {
        messageBox.Ask(win::ResString_t(5747, GLO_HERE).Format(m_transfer->GetName(), GLO_HERE), kNoticeIcon, 0);
        throw glo::ExitThread_t();
      }
      // The progress total is 32 bits; a larger file only saturates the bar.
      adapter.SetPhase(ioa::ePhaseData, size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
      m_transfer->PutFile(file, path, adapter, cancel);
    }
    adapter.SetPhase(ioa::ePhaseDone, 0);
  } catch (...) {
    // After a cancel this returns, and so does Send, without an exception.
    HandleUnitErrors(messageBox, progress);
  }
}

gdb::Database_t* DavizaMassStorage_t::Receive(const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& progress,
                                              tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel) {
  // Owned here until the end, so every error path frees it; only on success does ownership pass to
  // the caller.
  std::unique_ptr<gdb::Database_t> database = NewUserDatabase();
  try {
    ReceiveBody(*database, kinds, progress, messageBox, cancel);
  } catch (...) {
    HandleUnitErrors(messageBox, progress);
    return nullptr;  // cancelled
  }
  return database.release();
}

void DavizaMassStorage_t::ReceiveBody(gdb::Database_t& database, const DataKindSet_t& kinds,
                                      tui::ProgressDlgIntf_t& progress, tui::MessageBoxIntf_t& messageBox,
                                      const thr::Event_t& cancel) {
  IOAProgressAdapter_t adapter(progress, 1, GetName());
  m_transfer->BeginSession(*m_reader, 1);
  struct Session_t {
    MSTORTransferIntf_t& transfer;
    ~Session_t() { transfer.EndSession(); }
  } session{*m_transfer};
  if (kinds.HasWaypoints() || kinds.HasRoutes() || kinds.HasTracks()) {
    const std::vector<std::wstring> files = m_reader->GetFiles(L"GPSData", kGpx11, L"Daviza", L"Temp", 1);
    if (files.empty()) throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
    const std::wstring path = m_transfer->GetFullPath(files.front());
    // A file that is not on the unit is no error: the database stays empty and the user is told
    // below that nothing was received.
    if (m_transfer->Exists(path, cancel, true)) {
      const win::SmartTempFile_t temp(win::own_temp::kUnitCopy);
      m_transfer->GetFile(path, temp.GetName(), adapter, cancel);
      // HandleUnitErrors would throw these two types on as unknown. As communication errors they
      // are reported and end the operation like a failed transfer.
      try {
        ReadGpxFile(adapter, temp.GetName(), kinds, database);
      } catch (const gpx::InvalidGpxFile_t&) {
        throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
      } catch (const xml::Exception_t&) {
        throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
      }
    }
  }
  if (database.IsEmpty()) TellNothingReceived(messageBox, kinds);
  adapter.SetPhase(ioa::ePhaseDone, 0);
}

void DavizaMassStorage_t::SendWithDialog(const gdb::Database_t& source, const DataKindSet_t& kinds) {
  // The worker's own copy: it may outlive this call.
  RunTransferDialog(std::make_shared<gdb::Database_t>(source), 0, kinds);
}

// Keeps the database as a member and returns a reference to it, which stays good only until the
// next call replaces it. If the dialog does not end with OK, the exception leaves before the
// transaction is completed.
gdb::Database_t& DavizaMassStorage_t::ReceiveWithDialog(const DataKindSet_t& kinds) {
  m_lastReceived = NewUserDatabase();
  RunTransferDialog(m_lastReceived, 1, kinds);
  m_lastReceived->CompleteTransaction();
  return *m_lastReceived;
}

void DavizaMassStorage_t::RunTransferDialog(std::shared_ptr<gdb::Database_t> database, int direction,
                                            const DataKindSet_t& kinds) {
  // The dialog gets its own shares of database, transfer and reader, so they stay alive as long as
  // it or its worker holds them.
  MSTORXferDialog_t dialog(std::move(database), direction, kinds, m_transfer, m_reader, GetUnit());
  // Any result other than OK, a cancel included, becomes an exception, so callers that return
  // normally have a complete transfer.
  if (dialog.DoModal() != ui::IDOK) throw IncompleteTransfer_t(GLO_HERE);
}

glo::Optional_t<unsigned long long> DavizaMassStorage_t::GetMapCapacity() {
  // Asks for the image identifiers in order of preference and takes the first file found; only its
  // path matters, to tell which storage to measure.
  const std::vector<std::wstring> files = m_reader->GetFilesForTypes(
      L"SupplementalMaps", {L"IMG-Format2", L"IMG-Format1", L"IMG"}, L"Daviza", L"Temp", 0);
  if (files.empty()) throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
  const std::wstring path = m_transfer->GetFullPath(files.front());
  glo::Optional_t<unsigned long long> free;
  try {
    free = m_transfer->GetFreeSpace(path);
  } catch (const win::Error_t&) {
    throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
  }
  // Unlike in Send, unknown free space is an error here, so a returned value is always set.
  if (!free.IsSet()) throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
  return free;
}

}  // namespace gdx
