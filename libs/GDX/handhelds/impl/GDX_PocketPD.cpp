// The Pocket PC unit, its transfer dialog and its worker-level send and
// receive.
#include "GDX_PocketPD.h"

#include "AFX_MessageBox.h"
#include "DIO_Thread.h"
#include "ERR_FatalDialog.h"
#include "GDB_Database.h"
#include "GDX_Capabilities.h"
#include "GDX_DeviceSettings.h"
#include "GDX_ProgressAdapter.h"
#include "GDX_ProtocolArray.h"
#include "GDX_PpdXferThread.h"
#include "GDX_TransferThread.h"
#include "GLO_Exception.h"
#include "IOG_Exception.h"
#include "PPD_SettingsDialog.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "WIN_ResString.h"
#include "WIN_SmartTempFile.h"
#include "GDX_PpdUserData.h"

namespace gdx {

namespace {

// Both Supports methods answer from this fixed set and not from m_capabilities. A number added
// here also widens what the settings-window assertions accept, since they go through
// SupportsCapabilities.
bool IsChooserCapability(int id) { return id == 0 || id == 1 || id == 5 || id == 24; }

// Swallows what closing throws, so that EndFailedTransfer still reaches its throw of
// glo::ExitThread_t when the dialog can no longer be closed.
void CloseQuietly(tui::ProgressDlgIntf_t& dialog) {
  try {
    dialog.Close();
  } catch (...) {
  }
}

// The end of a worker-level transfer that failed, called inside catch
// (...). A cancel returns; what the user can act on is told and ends the
// worker; anything else reaches the caller rather than ending as a success.
void EndFailedTransfer(tui::ProgressDlgIntf_t& dialog, tui::MessageBoxIntf_t& messageBox) {
  // The bare throw raises the caller's current exception again to sort it by type, so this must
  // run inside a handler; with no exception active it would end the program. A type not listed
  // here leaves through it, and the dialog is not closed.
  try {
    throw;
  } catch (const glo::ExitThread_t&) {
  } catch (const glo::Terminate_t&) {
    return;
  } catch (const ppd::Exception_t&) {
    try {
      ppdio::TellPpdFailure(messageBox);
    } catch (...) {
      // The worker ends all the same.
    }
  } catch (const iog::InvalidUserData_t&) {
    try {
      ppdio::TellPpdFailure(messageBox);
    } catch (...) {
    }
  }
  CloseQuietly(dialog);
  throw glo::ExitThread_t();
}

}  // namespace

PocketPD_t::PocketPD_t(const CapabilitiesFinderList_t& finders) : m_device(ppd::CreateDevice()) {
  const glo::Optional_t<ioa::Protocols_t>& protocols = m_device->GetProtocols();
  if (protocols.IsSet())
    finders.Find(ProtocolArray_t(protocols.Get()), m_capabilities);
  else
    m_capabilities = {0, 2, 4, 5, 6, 8, 9, 23};
}

// Releases the location list, which was filled through m_device, before the device itself,
// whatever the order in which the header declares the members.
PocketPD_t::~PocketPD_t() {
  m_locations.reset();
  m_received.reset();
  m_capabilities.clear();
  m_device.reset();
}

// Asks the connection on each call and keeps the answer in m_name, because a reference is
// returned. A later call overwrites the string behind references handed out earlier.
const std::wstring& PocketPD_t::GetName() const {
  m_name = ppd::GetConnection().GetDeviceName();
  return m_name;
}

// One matching number is enough: {3, 5} gives true, {3} and the empty set give false. An empty set
// therefore fails the assertions in PrepareSettingsWindow and CreateSettingsWindow.
bool PocketPD_t::SupportsCapabilities(const std::set<int>& capabilities) const {
  for (const int id : capabilities)
    if (IsChooserCapability(id)) return true;
  return false;
}

bool PocketPD_t::SupportsCapability(int capability) const { return IsChooserCapability(capability); }

// CapCustomPoi switches the list from map to POI storage. Free space is requested for 0, 1 or POI
// storage; a location without it has no capacity in GetMapCapacity and fails the assertion in
// SendMapSet.
std::unique_ptr<ppd::DeviceLocationList_t> PocketPD_t::ReadLocations(const std::set<int>& capabilities) {
  const auto has = [&](int id) { return capabilities.count(id) != 0; };
  const std::uint32_t kind = has(CapCustomPoi) ? ppd::ZelStorageLocation_t::kPoiStorage
                                               : ppd::ZelStorageLocation_t::kMapStorage;
  const bool showFreeSpace = has(0) || has(1) || kind == ppd::ZelStorageLocation_t::kPoiStorage;
  auto list = std::make_unique<ppd::DeviceLocationList_t>(m_messageBox);
  list->Init(*m_device, showFreeSpace, kind);
  return list;
}

// Reads the locations ahead of time without making a window, so that CreateSettingsWindow can take
// the list over. If reading throws, the earlier list and its capabilities stay a matching pair.
void PocketPD_t::PrepareSettingsWindow(const std::set<int>& capabilities) {
  GLO_ASSERT(SupportsCapabilities(capabilities));
  if (m_locations) return;
  m_prepared = ReadLocations(capabilities);
  m_preparedFor = capabilities;
}

ui::Dialog_t* PocketPD_t::CreateSettingsWindow(const std::set<int>& capabilities, const ui::Window_t& parent) {
  GLO_ASSERT(SupportsCapabilities(capabilities));
  if (!m_locations) {
    // Storage kind and free space of a prepared list depend on its capabilities, so it serves just
    // an equal set; otherwise the locations are read again and the prepared list is dropped.
    std::unique_ptr<ppd::DeviceLocationList_t> list =
        m_prepared && m_preparedFor == capabilities ? std::move(m_prepared) : ReadLocations(capabilities);
    m_prepared.reset();
    // m_locations is set after this call, so that an exception from it leaves no list without a
    // dialog behind.
    list->CreateDialog(parent, DeviceSettings_t::Instance().GetPpdLocation().Get());
    m_locations = std::move(list);
  }
  return m_locations->GetDialog();
}

void PocketPD_t::UpdateSettingsWindow(const DataKindSet_t& kinds, const ui::Window_t&) {
  if (!m_locations || m_locations->GetDialog() == nullptr) return;
  ppd::SettingsDialog_t& dialog = *m_locations->GetDialog();
  if (kinds.HasMaps()) {
    if (!dialog.IsListEnabled()) dialog.FillList();
  } else if (dialog.IsListEnabled()) {
    dialog.ClearList();
  }
}

bool PocketPD_t::HasNoStorageLocations() const { return !m_locations || m_locations->GetLocations().empty(); }

// Without maps the result is empty. With maps the selected location comes back, or the user is
// told and IncompleteTransfer_t is thrown. withoutList decides the case of no settings window:
// false gives an empty result, true treats it as nothing selected, so callers passing true may use
// Get() whenever maps were asked for.
glo::Optional_t<ppd::ZelStorageLocation_t> PocketPD_t::TakeMapLocation(const DataKindSet_t& kinds,
                                                                       tui::MessageBoxIntf_t* messageBox,
                                                                       bool withoutList) {
  if (!kinds.HasMaps() || (!m_locations && !withoutList)) return {};
  glo::Optional_t<ppd::ZelStorageLocation_t> location;
  if (m_locations) location = m_locations->GetSelected();
  if (!location.IsSet()) {
    const std::wstring text = win::ResString_t(8409, GLO_HERE).Format(GetName(), GLO_HERE);
    // A worker reaches the user only through the box it was given.
    if (messageBox != nullptr)
      messageBox->Ask(text, 0, 0);
    else
      afx::MessageBoxOk(text);
    // Send and Receive call this ahead of their try blocks, so the exception reaches their caller
    // without passing EndFailedTransfer.
    throw IncompleteTransfer_t(GLO_HERE);
  }
  DeviceSettings_t::Instance().GetPpdLocation().Set(location->GetName());
  return location;
}

void PocketPD_t::Send(const gdb::Database_t& source, const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& dialog,
                      tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel) {
  // No map data is sent here; a location is only remembered.
  TakeMapLocation(kinds, &messageBox, false);
  try {
    IOAProgressAdapter_t progress(dialog, 0, GetName());
    const std::unique_ptr<ppd::Device_t> device = ppd::CreateDevice();
    const ppdio::CancelCheck_t check = ppdio::MakeCancelCheck(*device, cancel);
    if (kinds.HasWaypoints()) ppdio::SendWaypoints(*device, source, progress, check);
    if (kinds.HasTracks()) ppdio::SendTracks(*device, source, progress, check);
    progress.SetPhase(ioa::ePhaseDone, 0);
  } catch (...) {
    EndFailedTransfer(dialog, messageBox);
  }
}

void PocketPD_t::SendWithDialog(const gdb::Database_t& source, const DataKindSet_t& kinds) {
  RunTransferDialog(0, kinds, std::make_shared<gdb::Database_t>(source));
}

// On success the caller owns the returned database and must delete it. nullptr means a cancel; a
// transfer that fails otherwise leaves as an exception, with the partial data in m_received.
gdb::Database_t* PocketPD_t::Receive(const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& dialog,
                                     tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel) {
  m_received.reset();
  std::unique_ptr<gdb::Database_t> target = NewUserDatabase();
  const glo::Optional_t<ppd::ZelStorageLocation_t> location = TakeMapLocation(kinds, &messageBox, true);
  try {
    ReceiveBody(*target, kinds, location, dialog, messageBox, cancel);
  } catch (...) {
    // What was read so far stays the unit's until its next receive.
    m_received = std::move(target);
    EndFailedTransfer(dialog, messageBox);
    return nullptr;
  }
  return target.release();
}

void PocketPD_t::ReceiveBody(gdb::Database_t& target, const DataKindSet_t& kinds,
                             const glo::Optional_t<ppd::ZelStorageLocation_t>& location,
                             tui::ProgressDlgIntf_t& dialog, tui::MessageBoxIntf_t& messageBox,
                             const thr::Event_t& cancel) {
  IOAProgressAdapter_t progress(dialog, 1, GetName());
  const std::unique_ptr<ppd::Device_t> device = ppd::CreateDevice();
  const ppdio::CancelCheck_t check = ppdio::MakeCancelCheck(*device, cancel);
  if (kinds.HasMaps()) ppdio::ReceiveMapList(*device, location.Get(), target, progress);
  if (kinds.HasWaypoints()) ppdio::ReceiveWaypoints(*device, target, progress, check);
  if (kinds.HasTracks()) ppdio::ReceiveTracks(*device, target, progress, check);
  if (target.IsEmpty()) TellNothingReceived(messageBox, kinds);
  progress.SetPhase(ioa::ePhaseDone, 0);
}

// The reference points into m_received and holds until the next receive replaces or resets it.
// RunTransferDialog throws unless the dialog ended with IDOK, so the transaction is completed for
// a full transfer only.
gdb::Database_t& PocketPD_t::ReceiveWithDialog(const DataKindSet_t& kinds) {
  m_received = NewUserDatabase();
  RunTransferDialog(1, kinds, m_received);
  m_received->CompleteTransaction();
  return *m_received;
}

void PocketPD_t::RunTransferDialog(std::int32_t direction, const DataKindSet_t& kinds,
                                   std::shared_ptr<gdb::Database_t> database) {
  // Declared before the dialog so that it is destroyed after it: the dialog's destructor ends the
  // worker, which may still be using the file.
  const win::SmartTempFile_t temp(win::own_temp::kUnitCopy);
  const glo::Optional_t<ppd::ZelStorageLocation_t> location = TakeMapLocation(kinds, nullptr, true);
  PpdXferDialog_t dialog(direction, temp.GetName(), std::move(database), kinds, location);
  if (dialog.DoModal() != ui::IDOK) throw IncompleteTransfer_t(GLO_HERE);
}

std::uint32_t PocketPD_t::GetUnitId() {
  GLO_ASSERT(m_device);
  return m_device->GetUnitId();
}

// The space in use counts as room because a new map set replaces the old one: 300 MB free and 200
// MB used give 500 MB. Empty without a list, a selection or a known free space.
glo::Optional_t<unsigned long long> PocketPD_t::GetMapCapacity() {
  if (!m_locations) return {};
  const glo::Optional_t<ppd::ZelStorageLocation_t> selected = m_locations->GetSelected();
  if (!selected.IsSet() || !selected->GetFreeSpace().IsSet()) return {};
  return selected->GetFreeSpace().Get() + selected->GetUsedSpace();
}

// ---------------------------------------------------------------------------

PpdXferDialog_t::PpdXferDialog_t(std::int32_t direction, const std::wstring& tempPath,
                                 std::shared_ptr<gdb::Database_t> database, const DataKindSet_t& kinds,
                                 const glo::Optional_t<ppd::ZelStorageLocation_t>& location)
    : tui::ProgressDlg_t(ui::Window_t(), 0, tui::kNormalProgress, tui::kProgressDialogTemplate, new err::FatalDialog_t),
      m_direction(direction),
      m_tempPath(tempPath),
      m_database(std::move(database)),
      m_kinds(kinds),
      m_location(location) {}

PpdXferDialog_t::~PpdXferDialog_t() { dio::EndWorker(m_worker); }

bool PpdXferDialog_t::OnInitDialog() {
  const bool result = tui::ProgressDlg_t::OnInitDialog();
  SetTitle(win::ResString_t(m_direction == 0 ? 5731 : 5732, GLO_HERE).Get());
  // The values follow the field order of PpdXferStart_t. The record is handed to the thread, and
  // ThreadProc deletes it.
  auto start = std::make_unique<PpdXferStart_t>(PpdXferStart_t{m_database, m_kinds, m_direction, m_tempPath, m_location});
  // Runs once the handheld is free of any earlier worker.
  m_worker = std::make_unique<dio::Thread_t>(&PpdXferThread_t::ThreadProc, GetWindow(), tui::kServeCallMessage,
                                             std::move(start), std::wstring(L"pocketpd:"));
  return result;
}

void PpdXferDialog_t::StopJob() { dio::StopWorker(m_worker); }

}  // namespace gdx
