// The serial GPS unit: every link at 9600 baud, the rate panel, and the
// faster rate around map uploads.
#include "GDX_SerialGps.h"

#include "BIO_Channel.h"
#include "BIO_GpsXferDialog.h"
#include "GDB_Database.h"
#include "GDX_DeviceSettings.h"
#include "GDX_GpsXferDialog.h"
#include "IOA_Packet.h"
#include "IOG_Channel.h"
#include "IOS_SerialLink.h"
#include "TUI_ProgressDlgIntf.h"
#include "WIN_ResString.h"
#include "WIN_SmartTempFile.h"
#include "WIN_Stopwatch.h"
#include "ui.h"

#include <string>

namespace gdx {

namespace {

// Runs a GPS unit on a serial port: short requests open their own link at kLinkRate for one call,
// and transfers run in modal dialogs that receive the port name and the chosen rate. That rate
// goes from the panel's list through GetSelectedBaudRate into m_transferRate, which UploadMapImage
// later negotiates, so the rate must be read before an upload that is to use it. After the upload
// RestoreBaudRate returns the link to kLinkRate and waits until a send gets through again. The
// unit owns both the settings panel and the last received database.
enum : int { kRateList = 8410, kResultLine = 5883 };
constexpr std::uint32_t kPanelTemplate = 8409;

}  // namespace

// The order matters: row numbers in the panel's list are indexes into this vector, and row 0 is
// the choice when the stored rate is not offered.
const std::vector<std::wstring>& SerialGps_t::BaudRates() {
  static const std::vector<std::wstring> rates = {L"115200", L"57600", L"38400", L"19200", L"9600"};
  return rates;
}

SerialGps_t::SerialGps_t(const xfr::SerialDetector_t::Result_t& detected, const CapabilitiesFinderList_t& finders)
    : m_name(detected.displayName), m_portName(detected.portName) {
  Initialize(detected.protocols, detected.productData, finders);
}

SerialGps_t::~SerialGps_t() = default;

// One supported capability is enough. An empty set gives false, which CreateSettingsWindow turns
// into an assertion.
bool SerialGps_t::SupportsCapabilities(const std::set<int>& capabilities) const {
  for (int capability : capabilities)
    if (SupportsCapability(capability)) return true;
  return false;
}

bool SerialGps_t::SupportsCapability(int capability) const {
  return capability == CapMapSetImg1ToUnit || capability == CapUnitImages || capability == CapScreenShots ||
         capability == CapA901 || capability == CapA901D902;
}

// Builds the panel on the first call and returns the same one afterwards, whatever parent is
// passed then. The unit keeps ownership, so callers must not delete the pointer.
ui::Dialog_t* SerialGps_t::CreateSettingsWindow(const std::set<int>& capabilities, const ui::Window_t& parent) {
  GLO_ASSERT(SupportsCapabilities(capabilities));
  if (!m_panel) {
    // Kept in a local until it is filled, so a failure on the way leaves m_panel empty and the
    // next call starts afresh.
    std::unique_ptr<ui::Dialog_t> panel(new ui::Dialog_t(kPanelTemplate));
    if (!panel->Create(parent)) throw glo::Assert_t(GLO_HERE);
    const ui::Window_t list = panel->GetDlgItem(kRateList);
    for (const std::wstring& rate : BaudRates()) list.AddString(rate);
    const std::wstring stored = DeviceSettings_t::Instance().GetSerialBaudRate().Get();
    // A stored rate that matches no row, such as 4800, leaves row 0 selected, which is 115200.
    int selected = 0;
    for (std::size_t i = 0; i < BaudRates().size(); ++i)
      if (BaudRates()[i] == stored) selected = static_cast<int>(i);
    list.SetCurSel(selected);
    m_panel = std::move(panel);
  }
  return m_panel.get();
}

void SerialGps_t::RunTransferDialog(std::int32_t direction, std::shared_ptr<gdb::Database_t> database,
                                    const DataKindSet_t& kinds) {
  // Held until RunModal returns, because the dialog is given only the file's name.
  const glo::SmartPtr_t<win::SmartTempFile_t> temp(new win::SmartTempFile_t(win::own_temp::kUnitCopy));
  // Besides giving the dialog its rate, this call refreshes m_transferRate and saves the panel's
  // choice.
  const std::int32_t rate = static_cast<std::int32_t>(GetSelectedBaudRate());
  SerialGpsXferDialog_t dialog(direction, temp->GetName(), std::move(database), kinds, m_portName, rate);
  RunModal(dialog);
}

void SerialGps_t::SendWithDialog(const gdb::Database_t& source, const DataKindSet_t& kinds) {
  // Direction 0 sends. The dialog shares ownership of a copy, so it does not work on the caller's
  // database.
  RunTransferDialog(0, std::make_shared<gdb::Database_t>(source), kinds);
}

gdb::Database_t& SerialGps_t::ReceiveWithDialog(const DataKindSet_t& kinds) {
  std::shared_ptr<gdb::Database_t> fresh = NewUserDatabase();
  RunTransferDialog(1, fresh, kinds);
  // Replaced only after the dialog has run, so an exception from it keeps the earlier database.
  // The returned reference is valid until the next receive replaces m_received.
  m_received = std::move(fresh);
  m_received->CompleteTransaction();
  return *m_received;
}

// Returns the rate selected in the panel, or kDefaultRate when there is no panel or no selection.
// A selection is also written to the settings, so the next panel starts with it.
std::uint32_t SerialGps_t::GetSelectedBaudRate() {
  // Set first, so that an early return or a failed parse leaves the default rather than the rate
  // of an earlier call.
  m_transferRate = kDefaultRate;
  if (!m_panel) return m_transferRate;
  const ui::Window_t list = m_panel->GetDlgItem(kRateList);
  const int index = list.GetCurSel();
  if (index < 0) return m_transferRate;
  const std::wstring text = list.GetLBText(index);
  DeviceSettings_t::Instance().GetSerialBaudRate().Set(text);
  // stoul stops at the first character that is no digit, so the count shows trailing text: "9600x"
  // gives 4 used of 5 and ends in the assertion below.
  std::size_t used = 0;
  unsigned long rate = 0;
  try {
    rate = std::stoul(text, &used, 10);
  } catch (const std::exception&) {
    throw glo::Assert_t(GLO_HERE);
  }
  if (used != text.size()) throw glo::Assert_t(GLO_HERE);
  m_transferRate = static_cast<std::uint32_t>(rate);
  return m_transferRate;
}

std::unique_ptr<iol::Link_t> SerialGps_t::OpenLink(const thr::Event_t& terminate) { return GetLinkOpener()(terminate); }

Gps_t::LinkOpener_t SerialGps_t::GetLinkOpener() const {
  // The port name is captured by value and the unit is not captured, so the opener still works
  // after the unit is gone.
  return [port = m_portName](const thr::Event_t& terminate) {
    return std::unique_ptr<iol::Link_t>(new ios::SerialLink_t(terminate, port, kLinkRate));
  };
}

std::uint32_t SerialGps_t::GetUnitId() {
  // The event is local, so no caller can signal it to cut this request short. The link must be
  // declared before the channel that uses it, so that it is destroyed after it.
  const thr::Event_t terminate(true, false);
  ios::SerialLink_t link(terminate, m_portName, kLinkRate);
  ioa::Channel_t channel(link);
  return channel.GetUnitId();
}

glo::Time_t SerialGps_t::GetTime() {
  const thr::Event_t terminate(true, false);
  ios::SerialLink_t link(terminate, m_portName, kLinkRate);
  ioa::Channel_t channel(link);
  const ioa::TimeData_t time = channel.GetTime();
  return glo::Time_t(time.year, time.month, time.day, time.hour, time.minute, time.second, glo::TimeSpan_t(0));
}

void SerialGps_t::GetImageList(std::vector<bio::ImageInfo_t>& images) {
  const thr::Event_t terminate(true, false);
  ios::SerialLink_t link(terminate, m_portName, kLinkRate);
  bio::Channel_t channel(link);
  channel.GetImageList(images);
}

// The image workers run at the rate chosen in the settings panel.
void SerialGps_t::SendImage(const bio::ImageInfo_t& image, const std::wstring& path) {
  const std::int32_t rate = static_cast<std::int32_t>(GetSelectedBaudRate());
  bio::SerialGpsSingleXferDialog_t dialog(0, image, path, m_portName, rate);
  RunModal(dialog);
}

void SerialGps_t::SendImages(const std::vector<bio::ImageInfo_t>& images, const std::wstring& folder) {
  const std::int32_t rate = static_cast<std::int32_t>(GetSelectedBaudRate());
  bio::SerialGpsXferDialog_t dialog(0, images, folder, m_portName, rate);
  RunModal(dialog);
}

void SerialGps_t::ReceiveImage(const bio::ImageInfo_t& image, const std::wstring& path) {
  const std::int32_t rate = static_cast<std::int32_t>(GetSelectedBaudRate());
  bio::SerialGpsSingleXferDialog_t dialog(1, image, path, m_portName, rate);
  RunModal(dialog);
}

void SerialGps_t::ReceiveImages(const std::vector<bio::ImageInfo_t>& images, const std::wstring& folder) {
  const std::int32_t rate = static_cast<std::int32_t>(GetSelectedBaudRate());
  bio::SerialGpsXferDialog_t dialog(1, images, folder, m_portName, rate);
  RunModal(dialog);
}

void SerialGps_t::ReceiveScreenShot(std::vector<std::uint8_t>& info, std::vector<std::uint8_t>& pixels) {
  const std::int32_t rate = static_cast<std::int32_t>(GetSelectedBaudRate());
  bio::SerialGpsScreenShotDialog_t dialog(info, pixels, m_portName, rate);
  RunModal(dialog);
}

void SerialGps_t::NegotiateFasterBaudRate(ios::SerialLink_t& link, std::uint32_t rate) {
  // Nothing is negotiated or reported when the port already runs at the wanted rate.
  if (link.GetPort().GetBaudRate() == rate) return;
  if (tui::ProgressDlgIntf_t* dialog = GetTransferDialog())
    dialog->SetItemText(kResultLine, win::ResString_t(5745, GLO_HERE).Get());
  link.NegotiateBaudRate(rate);
  ReportBaudRate(link);
}

void SerialGps_t::ReportBaudRate(const ios::SerialLink_t& link) {
  tui::ProgressDlgIntf_t* dialog = GetTransferDialog();
  // Without a transfer dialog there is nowhere to show the rate, which is no error.
  if (dialog == nullptr) return;
  const std::wstring rate = std::to_wstring(const_cast<ios::SerialLink_t&>(link).GetPort().GetBaudRate());
  dialog->SetItemText(kResultLine, win::ResString_t(5740, GLO_HERE).Format(rate, GLO_HERE));
}

// Goes back to kLinkRate, pauses, then sends a check command until one send succeeds.
// Communication errors are retried until kCheckLimit has passed, then the last one goes to the
// caller; other exceptions leave at once.
void SerialGps_t::RestoreBaudRate(ios::SerialLink_t& link) {
  if (link.GetPort().GetBaudRate() != kLinkRate) {
    link.SetBaudRate(kLinkRate);
    ReportBaudRate(link);
  }
  // This pause runs even when the rate did not change. It waits on the link's own event, so a stop
  // request can shorten it.
  link.GetTerminateEvent().Wait(kRestorePause);
  // A private event that nobody signals keeps the checks kCheckInterval apart even once the
  // terminate event is set.
  const thr::Event_t pause(true, false);
  const win::Stopwatch_t stopwatch;
  for (;;) {
    pause.Wait(kCheckInterval);
    try {
      link.Send(ioa::CommandPacket_t(kCommandCheck), static_cast<std::int32_t>(kCheckInterval));
      return;
    } catch (const glo::CommunicationsError_t&) {
      // Tested only after a failed send, so the total time can exceed the limit by a wait and a
      // send.
      if (stopwatch.GetElapsed() > kCheckLimit) throw;
    }
  }
}

void SerialGps_t::UploadMapImage(iol::Link_t& link, ioa::Channel_t& channel, ioa::Progress_t& progress,
                                 bin::istream& in, std::uint32_t byteCount, std::int16_t region) {
  ios::SerialLink_t* serial = dynamic_cast<ios::SerialLink_t*>(&link);
  // The rate can be changed only on a serial link, so another kind is a caller's error here, while
  // SendUserData and ReceiveUserData merely skip the report.
  GLO_ASSERT(serial != nullptr);
  // Without A001 the upload runs at the rate the link already has.
  if (SupportsProtocolA001(channel.GetProtocols())) NegotiateFasterBaudRate(*serial, m_transferRate);
  ReportBaudRate(*serial);
  try {
    Gps_t::UploadMapImage(link, channel, progress, in, byteCount, region);
  } catch (const glo::ExitThread_t&) {
    // The rate is restored before the exit goes on, so the unit is asked at kLinkRate again even
    // when the worker ends early. If the restore throws, its error replaces the exit.
    RestoreBaudRate(*serial);
    throw;
  }
  RestoreBaudRate(*serial);
}

void SerialGps_t::SendUserData(const gdb::Database_t& source, const DataKindSet_t& kinds, iol::Link_t& link,
                               iog::Channel_t& channel, ioa::Progress_t& progress, bool sentBefore) {
  if (ios::SerialLink_t* serial = dynamic_cast<ios::SerialLink_t*>(&link)) ReportBaudRate(*serial);
  Gps_t::SendUserData(source, kinds, link, channel, progress, sentBefore);
}

void SerialGps_t::ReceiveUserData(gdb::Database_t& target, const DataKindSet_t& kinds, iol::Link_t& link,
                                  iog::Channel_t& channel, ioa::Progress_t& progress,
                                  tui::MessageBoxIntf_t& messageBox, bool receivedBefore) {
  if (ios::SerialLink_t* serial = dynamic_cast<ios::SerialLink_t*>(&link)) ReportBaudRate(*serial);
  Gps_t::ReceiveUserData(target, kinds, link, channel, progress, messageBox, receivedBefore);
}

}  // namespace gdx
