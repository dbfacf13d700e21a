// The Palm handheld unit and its finder.
#include "GDX_Palm.h"

#include "AFX_MessageBox.h"
#include "BIN_fstream.h"
#include "DOC_Header.h"
#include "GDB_Database.h"
#include "GDB_Exception.h"
#include "GDB_WaypointPreferences.h"
#include "GDX_Capabilities.h"
#include "GDX_DeviceSettings.h"
#include "GDX_PalmXferDialog.h"
#include "GDX_ProtocolArray.h"
#include "GLO_NoCase.h"
#include "GLO_String.h"
#include "PLM_Libraries.h"
#include "PLM_PdaStatusFile.h"
#include "WIN_BuildInfo.h"
#include "WIN_Locale.h"
#include "WIN_RegKey.h"
#include "WIN_ResString.h"
#include "WIN_SmartTempFile.h"
#include "XML_Exception.h"
#include "hsd.h"
#include "ps1/PS1_PdaStatus_t.h"
#include "ui.h"

namespace gdx {

namespace {

// Represents each HotSync user as a unit whose capabilities come from the user's status file and
// the installed conduits. Data moves through files on the desktop, not over a live link: a send
// runs a modal transfer dialog on a copy of the database, and a receive reads the user's document
// into a database the unit keeps. The panel made by CreateSettingsWindow is what
// GetInstallLocation reads later, so a send without a panel goes to internal storage. Several
// methods hold a plm::Libraries_t while they call the desktop's functions.
constexpr std::uint32_t kPanelTemplate = 8411;
constexpr int kLocationList = 8412;
constexpr std::uint32_t kMbIconWarning = 0x30;

struct ConduitRow_t {
  const char* creator;
  std::set<int> capabilities;
};

// The maker's conduits and the capabilities that depend on them.
const ConduitRow_t kConduits[] = {
    {"ZTRK", {CapTracksFromUnit}},
    {"ZFLT", {CapA650}},
    {"ZPST", {CapUnitId}},
    {"rgnL", {CapA901, CapA901D902}},
};

bool IsPanelCapability(int capability) {
  return capability == CapMapSetImg1ToUnit || capability == CapMapSetImg2ToUnit || capability == CapCustomPoi;
}

// The transfer worker compares the chosen location with this same resource text to tell the
// handheld's memory from a card, so both must keep using 8116.
std::wstring InternalStorage() { return win::ResString_t(8116, GLO_HERE).Get(); }

// Flattens the tree in order, each application followed by its data entries: application 10 with
// data 1 and 2 becomes A10, D1, D2.
ProtocolArray_t ProtocolsOf(const ps1::PdaStatus_t& status) {
  std::vector<ProtocolArray_t::Entry_t> entries;
  for (const ps1::AppProtocol_t& application : status.ProtocolCapabilities.Application) {
    entries.push_back({'A', application.Id.Get()});
    for (const ps1::Protocol_t& data : application.Data) entries.push_back({'D', data.Id.Get()});
  }
  return ProtocolArray_t(std::move(entries));
}

}  // namespace

// Capabilities start from one of two bases. With a status file they are what the finders report,
// and a missing conduit takes its row away; without one they are CapMapSetImg1ToUnit, and an
// installed conduit adds its row. So a missing ZTRK removes CapTracksFromUnit in the first case,
// and an installed ZTRK adds it in the second.
Palm_t::Palm_t(const std::wstring& userName, const CapabilitiesFinderList_t& finders)
    : m_name(win::ResString_t(8402, GLO_HERE).Get() + L" (" + userName + L")"), m_userName(userName) {
  bool statusRead = false;
  try {
    plm::PdaStatusFile_t file(userName);
    file.Load();
    if (const ps1::PdaStatus_t* status = file.GetPdaStatus()) {
      if (status->DisplayName.IsSet()) m_name = status->DisplayName.Get().Get() + L" (" + userName + L")";
      finders.Find(ProtocolsOf(*status), m_capabilities);
      m_capabilities.erase(CapMapSupport);
      // Set last, so a load that throws, or a null status, leaves the fallback below in force.
      statusRead = true;
    }
  } catch (const plm::Error_t&) {
  } catch (const xml::Exception_t&) {
  }
  if (!statusRead) m_capabilities.insert(CapMapSetImg1ToUnit);
  const plm::Libraries_t libraries;
  for (const ConduitRow_t& row : kConduits) {
    const bool known = plm::IsConduitInstalled(row.creator);
    if (known && !statusRead) m_capabilities.insert(row.capabilities.begin(), row.capabilities.end());
    if (!known && statusRead) {
      for (const int id : row.capabilities) m_capabilities.erase(id);
    }
  }
}

Palm_t::Palm_t() = default;

Palm_t::~Palm_t() = default;

// One panel capability in the set is enough; an empty set gives false. CreateSettingsWindow
// asserts this.
bool Palm_t::SupportsCapabilities(const std::set<int>& capabilities) const {
  for (const int id : capabilities) {
    if (IsPanelCapability(id)) return true;
  }
  return false;
}

bool Palm_t::SupportsCapability(int capability) const { return IsPanelCapability(capability); }

// The window is made once and stays owned by the unit; later calls return it and ignore both
// arguments. It reaches m_panel only when filled, so a throw on the way lets the next call start
// afresh.
ui::Dialog_t* Palm_t::CreateSettingsWindow(const std::set<int>& capabilities, const ui::Window_t& parent) {
  GLO_ASSERT(SupportsCapabilities(capabilities));
  if (m_panel) return m_panel.get();
  std::unique_ptr<ui::Dialog_t> panel(new ui::Dialog_t(kPanelTemplate));
  if (!panel->Create(parent)) throw glo::Assert_t(GLO_HERE);
  const ui::Window_t list = panel->GetDlgItem(kLocationList);
  if (!list) throw glo::Exception_t(GLO_HERE, L"Resource Id: " + std::to_wstring(kLocationList));
  list.AddString(InternalStorage());
  {
    const plm::Libraries_t libraries;
    for (const auto& [name, id] : plm::GetUserVolumes(m_userName)) list.AddString(name);
  }
  // The stored location is found regardless of letter case, as the list's exact search does.
  const std::wstring stored = DeviceSettings_t::Instance().GetPalmLocation().Get();
  const glo::NoCaseEqual_t equal(win::GetUserLocale());
  // Entry 0 stays selected when the stored name matches nothing, such as a card no longer listed.
  // Counting down lets the lowest match win: with matches at 3 and 1, 1 is kept.
  int selected = 0;
  for (int i = list.GetCount() - 1; i >= 0; --i) {
    if (equal(list.GetLBText(i), stored)) selected = i;
  }
  list.SetCurSel(selected);
  m_panel = std::move(panel);
  return m_panel.get();
}

// Also remembers the choice in the device settings, but only when a panel exists and has a
// selection; otherwise the stored value is left alone.
std::wstring Palm_t::GetInstallLocation() {
  std::wstring location = InternalStorage();
  if (!m_panel) return location;
  const ui::Window_t list = m_panel->GetDlgItem(kLocationList);
  const int selected = list ? list.GetCurSel() : -1;
  if (selected >= 0) {
    location = list.GetLBText(selected);
    DeviceSettings_t::Instance().GetPalmLocation().Set(location);
  }
  return location;
}

void Palm_t::SendWithDialog(const gdb::Database_t& source, const DataKindSet_t& kinds) {
  const plm::Libraries_t libraries;
  // Declared before the dialog and so destroyed after it: the dialog's destructor ends the worker
  // before the file the worker writes goes away.
  const glo::SmartPtr_t<win::SmartTempFile_t> temp(new win::SmartTempFile_t(win::own_temp::kUnitCopy));
  const std::wstring location = GetInstallLocation();
  PalmXferDialog_t dialog(temp->GetName(), std::make_shared<gdb::Database_t>(source), kinds, m_userName, location);
  if (dialog.DoModal() != ui::IDOK) throw IncompleteTransfer_t(GLO_HERE);
}

// The kinds are ignored and the whole document is read. The result refers to m_received, which the
// next receive replaces.
gdb::Database_t& Palm_t::ReceiveWithDialog(const DataKindSet_t&) {
  const plm::Libraries_t libraries;
  const ui::WaitCursor_t wait;
  m_received = NewUserDatabase();
  gdb::Database_t& database = *m_received;
  try {
    const glo::Optional_t<std::wstring> path = plm::GetSettings(m_userName)->GetFileName();
    if (path.IsSet()) {
      bin::ifstream in(path.Get());
      if (!in.bad()) {
        doc::Header_t header;
        doc::ReadHeader(in, header);
        // A file too short for a header reads as a damaged one.
        if (in.fail()) throw gdb::BadStream_t(GLO_HERE);
        if (!doc::IsCompatible(header)) {
          const std::wstring product = win::BuildInfo_t::Instance().GetProductName();
          afx::MessageBox(win::ResString_t(8408, GLO_HERE).Format(product, GLO_HERE), kMbIconWarning);
          throw IncompleteTransfer_t(GLO_HERE);
        }
        doc::HeaderStream_t document(header, in);
        database.ReadDocument(document);
      }
    }
  } catch (const gdb::BadStream_t&) {
    // Drops what was read before the damage, so half a document is not returned as a whole one;
    // the emptiness test below then reports it.
    database.EraseAll();
  } catch (const doc::Exception_t&) {
    // A header whose records are not the ones expected is a damaged file.
    database.EraseAll();
  } catch (const plm::Exception_t&) {
  }
  // Catches a missing path, a damaged file and a document without data alike.
  if (database.IsEmpty()) {
    afx::MessageBox(win::ResString_t(5762, GLO_HERE).Format(win::ResString_t(5769, GLO_HERE).Get(), GLO_HERE),
                    kMbIconWarning);
    throw IncompleteTransfer_t(GLO_HERE);
  }
  database.CompleteTransaction();
  return database;
}

// Reads the status file anew on each call. A null status or an XML error becomes
// glo::CommunicationsError_t; a plm error passes unchanged.
std::uint32_t Palm_t::GetUnitId() {
  try {
    plm::PdaStatusFile_t file(m_userName);
    file.Load();
    const ps1::PdaStatus_t* status = file.GetPdaStatus();
    if (status == nullptr) throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
    return status->UnitId.Get();
  } catch (const xml::Exception_t& e) {
    throw glo::CommunicationsError_t(GLO_HERE, e.GetMessage());
  }
}

namespace {

// The maker's desktop software marks itself with the machine-wide "Zelpad"
// key. The simulated HotSync desktop comes with it, so the simulation alone
// leads to the handhelds.
bool IsMakerSoftwareInstalled() {
  if (hsd::IsSimulated()) return true;
  return win::MachineMakerKeyExists() && win::GetMachineMakerKey().Exists(L"Zelpad");
}

}  // namespace

void PalmDeviceFinder_t::Find(std::vector<Device_t*>& devices) {
  if (!IsMakerSoftwareInstalled() || !plm::IsPalmDesktopInstalled()) return;
  const plm::Libraries_t libraries;
  for (const auto& [userName, id] : plm::GetHotSyncUsers()) {
    std::unique_ptr<Device_t> unit(CreateDevice(userName));
    // Ownership is given up only after push_back succeeded, so a throw there does not leak the
    // unit. The caller then owns the raw pointers.
    devices.push_back(unit.get());
    unit.release();
  }
}

Device_t* PalmDeviceFinder_t::CreateDevice(const std::wstring& userName) {
  return new Palm_t(userName, CapabilitiesFinderList_t::Instance());
}

}  // namespace gdx
