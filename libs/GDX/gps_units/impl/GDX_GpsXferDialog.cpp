// The link-protocol transfer dialogs. Switching the unit off runs on the UI
// thread over a short link of its own, after the worker has closed its link.
#include "GDX_GpsXferDialog.h"

#include "AFX_Controls.h"
#include "ERR_FatalDialog.h"
#include "DIO_Thread.h"
#include "GDX_DeviceSettings.h"
#include "GDX_GpsXferThread.h"
#include "GLO_Exception.h"
#include "IOA_Packet.h"
#include "IOG_Channel.h"
#include "IOS_SerialLink.h"
#include "IOU_UsbLink.h"
#include "THR_Event.h"
#include "WIN_ResString.h"

namespace gdx {

namespace {

// Runs a transfer from a modal dialog and can switch the unit off afterwards. OnInitDialog of the
// serial or USB class sets up the controls, completes the request from MakeRequest with its own
// port or device path and hands it to StartWorker; StopJob and the destructor deal with the worker
// at the other end. The turn-off box is read when the transfer finishes and again when the dialog
// closes, and m_unitTurnedOff keeps the unit from being switched off twice.
constexpr std::uint32_t kGpsTransferTemplate = 5807;
constexpr int kTurnOffBoxId = 5851;
constexpr std::uint16_t kPowerOffCommand = 8;

}  // namespace

GpsXferDialog_t::GpsXferDialog_t(std::int32_t direction, const std::wstring& tempPath,
                                 std::shared_ptr<gdb::Database_t> database, const DataKindSet_t& kinds)
    : tui::ProgressDlg_t(ui::Window_t(), 0, tui::kNormalProgress, kGpsTransferTemplate, new err::FatalDialog_t),
      m_direction(direction),
      m_tempPath(tempPath),
      m_database(std::move(database)),
      m_kinds(kinds) {}

// Ends the worker before the members are destroyed.
GpsXferDialog_t::~GpsXferDialog_t() { dio::EndWorker(m_worker); }

bool GpsXferDialog_t::OnInitDialog() {
  const bool result = tui::ProgressDlg_t::OnInitDialog();
  SetTitle(win::ResString_t(m_direction == 0 ? 5731 : 5732, GLO_HERE).Get());
  SetItemText(tui::kSecondLineId, L"");
  m_turnOffBox = GetDlgItem(kTurnOffBoxId);
  m_turnOffBox.SetCheck(DeviceSettings_t::Instance().GetTurnOff().Get() ? 1 : 0);
  return result;
}

void GpsXferDialog_t::Finished() {
  // Runs first, so the rectangles read below include any change the base class makes to the
  // window.
  tui::ProgressDlg_t::Finished();
  const ui::Window_t window = GetWindow();
  ui::Rect_t dialog = window.GetWindowRect();
  const ui::Rect_t box = m_turnOffBox.GetWindowRect();
  // Equals the distance from the box's top to the dialog's bottom. With the box at 400 to 420 and
  // the dialog ending at 440, the shift is 40: the box moves to 360 to 380, the dialog ends at
  // 400, and the gap of 20 below the box is kept.
  const int shift = box.Height() + (dialog.bottom - box.bottom);
  // The box is a child window and is placed in client coordinates, while the dialog itself is
  // moved in screen coordinates.
  ui::Rect_t moved = window.ScreenToClient(box);
  moved.top -= shift;
  moved.bottom -= shift;
  m_turnOffBox.MoveWindow(moved);
  dialog.bottom = box.top;
  window.MoveWindow(dialog);
  if (m_turnOffBox.GetCheck() != 0) {
    TurnOffUnit();
    m_unitTurnedOff = true;
  }
}

void GpsXferDialog_t::OnCancel() {
  // The setting is saved only after a finished transfer; cancelling a running one leaves it as it
  // was.
  if (IsDone()) {
    const bool checked = m_turnOffBox.GetCheck() != 0;
    DeviceSettings_t::Instance().GetTurnOff().Set(checked);
    // Covers a box ticked after Finished had run. If the unit was already switched off there,
    // nothing more is sent.
    if (!m_unitTurnedOff && checked) {
      TurnOffUnit();
      m_unitTurnedOff = true;
    }
  }
  tui::ProgressDlg_t::OnCancel();
}

void GpsXferDialog_t::StopJob() { dio::StopWorker(m_worker); }

// Fills in what both kinds of link share. The caller must add either port name and baud rate or
// the device path, since ThreadProc asserts on a request with neither. The database is shared with
// the worker, not copied.
std::unique_ptr<GpsXferRequest_t> GpsXferDialog_t::MakeRequest() const {
  auto request = std::make_unique<GpsXferRequest_t>();
  request->kinds = m_kinds;
  request->database = m_database;
  request->direction = m_direction;
  request->tempPath = m_tempPath;
  return request;
}

void GpsXferDialog_t::StartWorker(std::unique_ptr<GpsXferRequest_t> request) {
  // The worker owns the request; it runs once the port or device is free
  // of any earlier worker.
  const std::wstring unit = request->portName.IsSet() ? *request->portName : *request->devicePath;
  // The unit's name was copied out above because the request is moved away here.
  m_worker = std::make_unique<dio::Thread_t>(&GpsXferThread_t::ThreadProc, GetWindow(), tui::kServeCallMessage,
                                             std::move(request), unit);
}

SerialGpsXferDialog_t::SerialGpsXferDialog_t(std::int32_t direction, const std::wstring& tempPath,
                                             std::shared_ptr<gdb::Database_t> database, const DataKindSet_t& kinds,
                                             const std::wstring& portName, std::int32_t baudRate)
    : GpsXferDialog_t(direction, tempPath, std::move(database), kinds), m_portName(portName), m_baudRate(baudRate) {}

SerialGpsXferDialog_t::~SerialGpsXferDialog_t() = default;

bool SerialGpsXferDialog_t::OnInitDialog() {
  const bool result = GpsXferDialog_t::OnInitDialog();
  std::unique_ptr<GpsXferRequest_t> request = MakeRequest();
  // Port name and baud rate must both be set, and the device path left unset, for ThreadProc to
  // choose the serial worker.
  request->portName = m_portName;
  request->baudRate = m_baudRate;
  StartWorker(std::move(request));
  return result;
}

void SerialGpsXferDialog_t::TurnOffUnit() {
  // A link failure is ignored: the transfer is already over, and the callers mark the unit as
  // turned off either way, so there is no second try.
  try {
    const thr::Event_t never(true, false);
    // Opens at 9600 rather than m_baudRate, because a map upload brings the unit back to 9600 when
    // it ends.
    ios::SerialLink_t link(never, m_portName, 9600);
    iog::Channel_t channel(link);
    channel.SendCommand(kPowerOffCommand);
  } catch (const glo::CommunicationsError_t&) {
  }
}

UsbGpsXferDialog_t::UsbGpsXferDialog_t(std::int32_t direction, const std::wstring& tempPath,
                                       std::shared_ptr<gdb::Database_t> database, const DataKindSet_t& kinds,
                                       const std::wstring& devicePath)
    : GpsXferDialog_t(direction, tempPath, std::move(database), kinds), m_devicePath(devicePath) {}

UsbGpsXferDialog_t::~UsbGpsXferDialog_t() = default;

bool UsbGpsXferDialog_t::OnInitDialog() {
  const bool result = GpsXferDialog_t::OnInitDialog();
  std::unique_ptr<GpsXferRequest_t> request = MakeRequest();
  request->devicePath = m_devicePath;
  StartWorker(std::move(request));
  return result;
}

// Same policy as the serial version, but the command goes out directly on the link.
void UsbGpsXferDialog_t::TurnOffUnit() {
  try {
    const thr::Event_t never(true, false);
    iou::UsbLink_t link(never, m_devicePath, false);
    iog::Channel_t channel(link);
    link.SendWithDefaultTimeout(ioa::CommandPacket_t(kPowerOffCommand));
  } catch (const glo::CommunicationsError_t&) {
  }
}

}  // namespace gdx
