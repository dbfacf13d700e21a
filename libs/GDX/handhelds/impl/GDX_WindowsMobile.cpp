// The Windows Mobile unit.
#include "GDX_WindowsMobile.h"

#include "DIO_Exception.h"
#include "FIL_File.h"
#include "GDB_Database.h"
#include "GDB_WaypointPreferences.h"
#include "GDX_Capabilities.h"
#include "GDX_DavizaDeviceFile.h"
#include "GDX_DeviceSettings.h"
#include "GDX_Exception.h"
#include "GDX_GpxFile.h"
#include "GDX_MSTORXferDialog.h"
#include "GDX_PocketPD.h"
#include "GDX_ProgressAdapter.h"
#include "GLO_NumericCast.h"
#include "GLO_String.h"
#include "GPD_Document.h"
#include "GPD_Exception.h"
#include "gpx11/GPX11_Schema.h"
#include "GPX_BuiltIn.h"
#include "IOA_ProductInventory.h"
#include "PPD_SettingsDialog.h"
#include "TUI_MessageBox.h"
#include "AFX_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "WIN_BuildInfo.h"
#include "WIN_File.h"
#include "WIN_Locale.h"
#include "WIN_ResString.h"
#include "WIN_SmartTempFile.h"
#include "syserr.h"

namespace gdx {

namespace {

constexpr std::uint32_t kExclamation = 0x30;
const wchar_t* const kAdmIdentifier = L"ADM 1.1 Default";

std::wstring Text(std::uint32_t id) { return win::ResString_t(id, GLO_HERE).Get(); }

// The static table is built on the first call and stays in place afterwards, so the returned
// reference remains valid for callers.
const AcceptedIdentifiers_t& CapabilityTable() {
  static const AcceptedIdentifiers_t table{
      {L"GPSData", {gpx11::NamespaceUri()}},
      {L"SupplementalMaps", {L"IMG", L"IMG-Format1", L"IMG-Format2"}},
      {L"CustomPOI", {L"VLX0.0"}},
  };
  return table;
}

// These are the ids for which FindLocations has a branch. Change the two together: an id accepted
// here without a branch there would pass the assertions and yield a list with no candidates.
bool IsChooserCapability(int id) { return id == 0 || id == 1 || id == 5 || id == 24; }

// Maps do not count as user data, so a request for maps alone skips the GPX part of SendBody and
// ReceiveBody.
bool HasUserData(const DataKindSet_t& kinds) {
  return kinds.HasWaypoints() || kinds.HasRoutes() || kinds.HasTracks();
}

// Ends the application's import or export mode on every way out.
class Session_t {
 public:
  // If BeginSession throws, the object was never completed and its destructor does not run, so
  // EndSession is not called for a session that failed to begin. The transfer is held by reference
  // and must outlive this object.
  Session_t(WMDTransfer_t& transfer, const DavizaDeviceFileIntf_t& deviceFile, int direction) : m_transfer(transfer) {
    m_transfer.BeginSession(deviceFile, direction);
  }
  ~Session_t() { m_transfer.EndSession(); }
  Session_t(const Session_t&) = delete;
  Session_t& operator=(const Session_t&) = delete;

 private:
  WMDTransfer_t& m_transfer;
};

// RunWorker calls this from its catch handlers, where an exception out of Show would replace the
// ExitThread_t that is due next.
void ShowQuietly(tui::MessageBoxIntf_t& messageBox, const std::wstring& text) {
  try {
    messageBox.Show(text, kExclamation, 0);
  } catch (...) {
    // The worker ends anyway; a message that cannot be shown changes nothing.
  }
}

void CloseQuietly(tui::ProgressDlgIntf_t& dialog) {
  try {
    dialog.Close();
  } catch (...) {
  }
}

// The failures the user can act on become messages and end the worker.
// Anything else reaches the caller, and with it the fatal report, rather
// than ending as a success.
template <class Body_t>
void RunWorker(tui::ProgressDlgIntf_t& dialog, tui::MessageBoxIntf_t& messageBox, Body_t&& body) {
  try {
    body();
    // Reached only when the body returns normally. Every other way out of this function is an
    // exception, so code after a RunWorker call may rely on the body having finished.
    return;
  } catch (const glo::ExitThread_t&) {
    // The body throws this once it has shown whatever message it had, for example about missing
    // free space, so nothing more is shown here.
    CloseQuietly(dialog);
    throw glo::ExitThread_t();
  } catch (const glo::Terminate_t&) {
    // This is how CopyBlocks and Exists report a cancel. The user asked for it, so no message
    // follows.
    throw glo::ExitThread_t();
  } catch (const dio::Exception_t&) {
    throw glo::ExitThread_t();
  } catch (const MSTORUserAborted_t&) {
    throw glo::ExitThread_t();
  } catch (const MSTORFileNotFound_t&) {
    // The handlers that show a message do not throw themselves. They run on to the shared close
    // and throw below, so the message appears while the progress dialog is still open.
    ShowQuietly(messageBox, Text(8435));
  } catch (const MSTORTroubleCommunicating_t& e) {
    ShowQuietly(messageBox, Text(8436) + e.GetDetail());
  } catch (const glo::CommunicationsError_t&) {
    // The text carried by this exception is not shown, so the wording that GetGpsDataFormat
    // supplies does not reach the user here.
    ShowQuietly(messageBox, Text(8436));
  }
  CloseQuietly(dialog);
  throw glo::ExitThread_t();
}

// The requested kinds of the database, as a GPX 1.1 document in the file.
void WriteSelectedUserDataGpx(const std::wstring& path, const gdb::Database_t& source, const DataKindSet_t& kinds) {
  // The erasing is done on a copy, so the caller's database keeps the kinds that were not
  // requested.
  gdb::Database_t selected(source);
  if (!kinds.HasRoutes()) selected.EraseAllRoutes();
  if (!kinds.HasTracks()) selected.EraseAllTracks();
  // A route refers to waypoints. A request for routes without waypoints therefore keeps the
  // waypoints still in use, while a request for tracks alone drops them all.
  if (!kinds.HasWaypoints()) {
    if (kinds.HasRoutes())
      selected.EraseUnusedWaypoints();
    else
      selected.EraseAllWaypoints();
  }
  gpx::WriteGpxFile(path, selected);
}

}  // namespace

// Copies the description file from the handheld into a local temporary file and lets the factory
// read that copy. A file that is too large, that the factory refuses, or for which it returns
// nothing ends in InvalidDavizaDeviceFile_t, which WindowsMobileDeviceFinder_t::Find takes as "no
// such unit".
WindowsMobileDevice_t::WindowsMobileDevice_t(const std::wstring& deviceFilePath,
                                             const DavizaDeviceFileFactoryIntf_t& factory)
    : m_deviceFilePath(deviceFilePath), m_temp(new win::SmartTempFile_t(win::own_temp::kUnitCopy)) {
  ppd::RapiHandle_t source;
  source.Open(deviceFilePath, ppd::kGenericRead, ppd::kOpenExisting, ppd::kFileAttributeNormal, 0);
  // A description file is a few kilobytes; a huge one is no description file.
  if (source.GetSize() > kMaxDeviceFileSize)
    throw InvalidDavizaDeviceFile_t(GLO_HERE, L"The device description file is too large.");
  {
    // The surrounding block destroys this write handle before the factory opens the same file by
    // name.
    win::File_t target(m_temp->GetName(), win::GENERIC_WRITE, win::CREATE_ALWAYS, win::FILE_ATTRIBUTE_NORMAL,
                       win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
    // The copy goes in blocks of at most 10240 bytes: with full reads, a file of 25000 bytes takes
    // 10240, 10240 and 4520. A false result means a short write, which is reported as a full disk.
    if (!CopyDeviceFile(source, target, 10240)) throw ppd::Error_t(GLO_HERE, syserr::kDiskFull);
  }
  try {
    m_deviceFile = factory.Create(m_temp->GetName());
  } catch (const glo::CommunicationsError_t& e) {
    // A file its schema refuses is no description file of a unit.
    throw InvalidDavizaDeviceFile_t(GLO_HERE, e.GetMessage());
  }
  // The other methods use m_deviceFile without testing it, so no device may come into being
  // without one.
  if (!m_deviceFile) throw InvalidDavizaDeviceFile_t(GLO_HERE, std::wstring());
}

WindowsMobileDevice_t::~WindowsMobileDevice_t() {
  // The explicit resets fix the order, chooser first and received database second, whatever the
  // order of the member declarations. A reference obtained from ReceiveWithDialog must not be used
  // after this.
  m_chooser.reset();
  m_received.reset();
}

// The reference leads to m_name, which is assigned again on each call, so copy the text if it has
// to be kept. A description file without a display name gets a resource text instead.
const std::wstring& WindowsMobileDevice_t::GetName() const {
  const glo::Optional_t<std::wstring> name = m_deviceFile->GetDisplayName();
  m_name = name.IsSet() ? name.Get() : Text(8221);
  return m_name;
}

const std::set<int>& WindowsMobileDevice_t::GetCapabilities() const {
  return m_deviceFile->GetCapabilities(CapabilityTable());
}

// One matching id is enough: {5, 99} gives true. An empty set gives false, and
// PrepareSettingsWindow and CreateSettingsWindow assert on that.
bool WindowsMobileDevice_t::SupportsCapabilities(const std::set<int>& capabilities) const {
  for (const int id : capabilities)
    if (IsChooserCapability(id)) return true;
  return false;
}

bool WindowsMobileDevice_t::SupportsCapability(int capability) const { return IsChooserCapability(capability); }

// Turns the capabilities into candidate paths and has the returned list look them up on the
// handheld. The branches are ranked: 0 or 1 comes before 5, and 5 before 24, so {5, 24} is treated
// as 5 and shows no free space. The list has no dialog yet; CreateSettingsWindow adds it.
std::unique_ptr<WindowsMobileLocationList_t> WindowsMobileDevice_t::FindLocations(
    const std::set<int>& capabilities) const {
  std::vector<std::wstring> candidates;
  bool showFreeSpace = false;
  const auto has = [&](int id) { return capabilities.count(id) != 0; };
  const auto maps = [&](int direction) {
    // The identifiers are tried one by one and the first that yields files wins, so paths of
    // different formats are not mixed. If none yields files, candidates stays empty.
    for (const wchar_t* id : {L"IMG-Format2", L"IMG-Format1", L"IMG"}) {
      candidates = m_deviceFile->GetFilesForTypes(L"SupplementalMaps", {id}, L"Daviza", L"temp", direction);
      if (!candidates.empty()) return;
    }
  };
  if (has(0) || has(1)) {
    maps(0);
    showFreeSpace = true;
  } else if (has(5)) {
    maps(1);
  } else if (has(24)) {
    candidates = m_deviceFile->GetFiles(L"CustomPOI", L"VLX0.0", L"Daviza", L"poi", 0);
    showFreeSpace = true;
  }
  return std::make_unique<WindowsMobileLocationList_t>(m_deviceFilePath, candidates, showFreeSpace);
}

// Does the lookup on the handheld ahead of time, as it needs no parent window. The result is kept
// with the set it was made for, so that CreateSettingsWindow can tell whether it still fits. Once
// a chooser exists there is nothing left to prepare.
void WindowsMobileDevice_t::PrepareSettingsWindow(const std::set<int>& capabilities) {
  GLO_ASSERT(SupportsCapabilities(capabilities));
  if (m_chooser) return;
  m_prepared = FindLocations(capabilities);
  m_preparedFor = capabilities;
}

ui::Dialog_t* WindowsMobileDevice_t::CreateSettingsWindow(const std::set<int>& capabilities,
                                                          const ui::Window_t& parent) {
  GLO_ASSERT(SupportsCapabilities(capabilities));
  // The chooser is made once. Later calls get the same dialog, even when they pass a different set
  // of capabilities.
  if (m_chooser) return &m_chooser->GetDialog();
  // A prepared list is used only for exactly the same set. Prepared for {0} and asked for {0, 1},
  // this looks the locations up again.
  std::unique_ptr<WindowsMobileLocationList_t> list =
      m_prepared && m_preparedFor == capabilities ? std::move(m_prepared) : FindLocations(capabilities);
  m_prepared.reset();
  list->CreateDialog(parent, DeviceSettings_t::Instance().GetWindowsMobileLocation().Get());
  // Stored only after CreateDialog has succeeded. Were it stored earlier, an exception there would
  // leave a chooser without a dialog, and the next call would dereference it.
  m_chooser = std::move(list);
  return &m_chooser->GetDialog();
}

// The list is filled or cleared only when its enabled state does not match the request, so a
// repeated call with the same kinds does not rebuild it.
void WindowsMobileDevice_t::UpdateSettingsWindow(const DataKindSet_t& kinds, const ui::Window_t&) {
  if (!m_chooser) return;
  ppd::SettingsDialog_t& dialog = m_chooser->GetDialog();
  if (kinds.HasMaps()) {
    if (!dialog.IsListEnabled()) dialog.FillList();
  } else if (dialog.IsListEnabled()) {
    dialog.ClearList();
  }
}

// Also true before CreateSettingsWindow has run, since no location can be chosen then either.
bool WindowsMobileDevice_t::HasNoStorageLocations() const {
  return !m_chooser || m_chooser->GetLocations().empty();
}

// Returns 0 for GPX and 1 for ADM. Two separate loops give GPX priority regardless of the listed
// order: {ADM, GPX} still yields 0. With no known identifier it throws, naming the first one
// listed.
int WindowsMobileDevice_t::GetGpsDataFormat(const DavizaDeviceFileIntf_t& deviceFile, int direction) {
  const std::vector<std::wstring> ids = deviceFile.GetDataTypeFiles(L"GPSData", direction);
  for (const std::wstring& id : ids)
    if (id == gpx11::NamespaceUri()) return 0;
  for (const std::wstring& id : ids)
    if (id == kAdmIdentifier) return 1;
  if (ids.empty()) throw glo::CommunicationsError_t(GLO_HERE, L"No identifier provided for GPS data transfer");
  throw glo::CommunicationsError_t(GLO_HERE, L"Unknown identifer: " + ids.front());
}

void WindowsMobileDevice_t::Send(const gdb::Database_t& source, const DataKindSet_t& kinds,
                                 tui::ProgressDlgIntf_t& progress, tui::MessageBoxIntf_t& messageBox,
                                 const thr::Event_t& cancel) {
  RunWorker(progress, messageBox, [&] { SendBody(source, kinds, progress, messageBox, cancel); });
}

void WindowsMobileDevice_t::SendBody(const gdb::Database_t& source, const DataKindSet_t& kinds,
                                     tui::ProgressDlgIntf_t& dialog, tui::MessageBoxIntf_t& messageBox,
                                     const thr::Event_t& cancel) {
  IOAProgressAdapter_t progress(dialog, 0, GetName());
  // No location is needed here: it is read by GetMapSetPath, which this path does not call.
  WMDTransfer_t transfer({}, GetName());
  // Declared after transfer and so destroyed before it, which lets EndSession still reach a live
  // object on each way out.
  const Session_t session(transfer, *m_deviceFile, 0);
  if (HasUserData(kinds)) {
    const win::SmartTempFile_t temp(win::own_temp::kUnitCopy);
    const int format = GetGpsDataFormat(*m_deviceFile, 0);
    // No ADM writer here: failing is better than reporting an empty send
    // as a success.
    if (format != 0) throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
    const std::vector<std::wstring> files =
        m_deviceFile->GetFiles(L"GPSData", gpx11::NamespaceUri(), L"Daviza", L"Temp", 0);
    if (files.empty()) throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
    // The path comes from the description file, so it is checked before a folder or file is
    // created from it.
    const std::wstring path = transfer.GetFullPath(files.front());
    WriteSelectedUserDataGpx(temp.GetName(), source, kinds);
    // The folder has to exist first, because PutFile begins by creating its temporary file there.
    transfer.CreateFolder(path);
    fil::File_t file(temp.GetName(), fil::File_t::eRead);
    const std::uint32_t size = file.GetSize();
    const glo::Optional_t<unsigned long long> free = transfer.GetFreeSpace(path);
    // An unset value means the free space is unknown. The copy is then tried, and a full medium
    // shows up as a short write. A file that fits exactly is let through.
    if (free.IsSet() && free.Get() < size) {
      ShowQuietly(messageBox, win::ResString_t(5747, GLO_HERE).Format(transfer.GetName(), GLO_HERE));
      // The user has just been told, so this type is thrown to make RunWorker close the dialog
      // without a second message.
      throw glo::ExitThread_t();
    }
    progress.SetPhase(ioa::ePhaseData, size);
    transfer.PutFile(file, path, progress, cancel);
  }
  progress.SetPhase(ioa::ePhaseDone, 0);
}

void WindowsMobileDevice_t::SendWithDialog(const gdb::Database_t& source, const DataKindSet_t& kinds) {
  // A send only reads the database; the dialog's member is shared with receives.
  RunTransferDialog(0, kinds, std::make_shared<gdb::Database_t>(source));
}

// Each call replaces m_received, so a reference from an earlier call must no longer be used. If
// the dialog ends with anything but OK, the exception leaves and no reference is returned.
gdb::Database_t& WindowsMobileDevice_t::ReceiveWithDialog(const DataKindSet_t& kinds) {
  m_received = NewUserDatabase();
  RunTransferDialog(1, kinds, m_received);
  return *m_received;
}

void WindowsMobileDevice_t::RunTransferDialog(std::int32_t direction, const DataKindSet_t& kinds,
                                              std::shared_ptr<gdb::Database_t> database) {
  glo::Optional_t<WindowsMobileLocation_t> location;
  // A location is needed only for maps. In other cases it stays unset, and the transfer must not
  // be asked for a map set path, which asserts on it.
  if (m_chooser && kinds.HasMaps()) {
    location = m_chooser->GetSelected();
    if (!location.IsSet()) {
      afx::MessageBoxOk(win::ResString_t(8409, GLO_HERE).Format(GetName(), GLO_HERE));
      throw IncompleteTransfer_t(GLO_HERE);
    }
    // CreateSettingsWindow passes this name to the next chooser. It is saved before the transfer
    // starts, so it is remembered even if the transfer fails.
    DeviceSettings_t::Instance().GetWindowsMobileLocation().Set(location.Get().GetName());
  }
  MSTORXferDialog_t dialog(std::move(database), direction, kinds, std::make_shared<WMDTransfer_t>(location, GetName()),
                           m_deviceFile);
  if (dialog.DoModal() != ui::IDOK) throw IncompleteTransfer_t(GLO_HERE);
}

gdb::Database_t* WindowsMobileDevice_t::Receive(const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& progress,
                                                tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel) {
  // Owned here until the body has succeeded. When RunWorker throws, the partly filled database is
  // freed; on success the caller takes ownership.
  std::unique_ptr<gdb::Database_t> target = NewUserDatabase();
  RunWorker(progress, messageBox, [&] { ReceiveBody(*target, kinds, progress, messageBox, cancel); });
  return target.release();
}

void WindowsMobileDevice_t::ReceiveBody(gdb::Database_t& target, const DataKindSet_t& kinds,
                                        tui::ProgressDlgIntf_t& dialog, tui::MessageBoxIntf_t& messageBox,
                                        const thr::Event_t& cancel) {
  WMDTransfer_t transfer({}, GetName());
  IOAProgressAdapter_t progress(dialog, 1, GetName());
  {
    // The inner block ends the session, and with it the application's export mode, before the
    // result is judged and a message box may wait for the user.
    const Session_t session(transfer, *m_deviceFile, 1);
    if (HasUserData(kinds)) {
      const int format = GetGpsDataFormat(*m_deviceFile, 1);
      const std::wstring id = format == 0 ? gpx11::NamespaceUri() : std::wstring(kAdmIdentifier);
      const std::vector<std::wstring> files = m_deviceFile->GetFiles(L"GPSData", id, L"Daviza", L"Temp", 1);
      if (files.empty()) throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
      const std::wstring path = transfer.GetFullPath(files.front());
      // With wait set, this returns only once the file is there and not empty, so the result needs
      // no test. A cancel or a communication failure leaves by exception.
      transfer.Exists(path, cancel, true);
      const win::SmartTempFile_t temp(win::own_temp::kUnitCopy);
      transfer.GetFile(path, temp.GetName(), progress, cancel);
      if (format == 0) {
        try {
          ReadGpxFile(progress, temp.GetName(), kinds, target);
        } catch (const gpx::InvalidGpxFile_t&) {
          // RunWorker has no handler naming InvalidGpxFile_t. As a communications error, an
          // unreadable file becomes a message to the user.
          throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
        }
      }
    }
  }
  target.CompleteTransaction();
  if (target.IsEmpty()) {
    std::vector<std::wstring> words;
    if (kinds.HasMaps()) words.push_back(Text(5766));
    if (kinds.HasWaypoints()) words.push_back(Text(5767));
    if (kinds.HasRoutes()) words.push_back(Text(5768));
    if (kinds.HasTracks()) words.push_back(Text(5769));
    // Proximity waypoints alone have no word: nothing to tell.
    if (words.empty()) throw glo::ExitThread_t();
    GLO_ASSERT(words.size() <= 4);
    // The message is picked by the number of words it has to hold. Waypoints and tracks give two
    // words, so 5761 + 2 = 5763 is formatted with both. The assertion above keeps the id between
    // 5762 and 5765.
    const std::uint32_t message = 5761 + static_cast<std::uint32_t>(words.size());
    ShowQuietly(messageBox, win::ResString_t(message, GLO_HERE).Format(words, GLO_HERE));
    throw glo::ExitThread_t();
  }
  progress.SetPhase(ioa::ePhaseDone, 0);
}

std::uint32_t WindowsMobileDevice_t::GetUnitId() { return m_deviceFile->GetUnitId(); }

glo::Optional_t<unsigned long long> WindowsMobileDevice_t::GetMapCapacity() {
  if (!m_chooser) return {};
  const glo::Optional_t<WindowsMobileLocation_t> selected = m_chooser->GetSelected();
  if (!selected.IsSet() || !selected->GetFreeSpace().IsSet()) return {};
  // The map file already at the location counts as available room: 300 MB free and a 200 MB file
  // give 500 MB. The sum is formed in the wider type of the free space, so it does not wrap at 32
  // bits.
  return selected->GetFreeSpace().Get() + selected->GetUsedSpace();
}

ioa::ProductInventory_t& WindowsMobileDevice_t::GetProductInventory(ioa::ProductInventory_t& inventory) {
  inventory = m_deviceFile->GetProductInventory();
  return inventory;
}

glo::Optional_t<std::wstring> WindowsMobileDevice_t::GetApplicationPath() const {
  return m_deviceFile->GetApplicationPath();
}

// ---------------------------------------------------------------------------

void WindowsMobileDeviceFinder_t::Find(std::vector<Device_t*>& devices) {
  try {
    // Declared first and so destroyed last, after the search object and the unit that are used
    // under it.
    const ppd::ConnectionPtr_t use;
    ppd::RapiFind_t find;
    // The folder at the root is tried first, then the one under Storage. With neither file
    // present, the handheld is tried as a Pocket PC device.
    std::wstring path = L"/Daviza/DavizaDevice.XML";
    find.FindFirst(path);
    if (!find.Found()) {
      path = L"/Storage/Daviza/DavizaDevice.XML";
      find.FindFirst(path);
    }
    std::unique_ptr<Device_t> unit;
    if (find.Found()) {
      unit.reset(CreateDevice(path));
    } else {
      try {
        unit.reset(CreatePocketPCDevice());
      } catch (const ppd::UnknownApiVersion_t& e) {
        afx::MessageBoxOk(win::ResString_t(8215, GLO_HERE)
                              .Format({e.GetDeviceName(), win::BuildInfo_t::Instance().GetProductName()}, GLO_HERE));
        return;
      }
    }
    // The unit keeps ownership until push_back has succeeded, so an exception there does not leak
    // it. After the release, whoever holds the vector has to delete the device.
    devices.push_back(unit.get());
    unit.release();
  } catch (const InvalidDavizaDeviceFile_t&) {
    // Not a unit of ours.
  } catch (const ppd::Exception_t&) {
    // No handheld connected, or it stopped answering.
  }
}

Device_t* WindowsMobileDeviceFinder_t::CreateDevice(const std::wstring& deviceFilePath) {
  // The factory is a temporary that ends with this statement. That suffices because the
  // constructor uses it and keeps no reference. The caller owns the returned object.
  return new WindowsMobileDevice_t(deviceFilePath, DavizaDeviceFileFactory_t());
}

Device_t* WindowsMobileDeviceFinder_t::CreatePocketPCDevice() {
  return new PocketPD_t(CapabilitiesFinderList_t::Instance());
}

}  // namespace gdx
