/*
 * Runs card transfers behind a modal progress dialog. Sending gives the dialog a copy of the
 * caller's database, and receiving gives it a new one to be filled. When the dialog opens, it
 * packs the database, device path, direction and data kinds into a request and starts a worker
 * thread on it. Direction 0 sends and 1 receives. A dialog that ends with anything but IDOK
 * becomes IncompleteTransfer_t, so a normal return means a finished transfer.
 */
#include "GDX_DataCardProgrammer.h"

#include "DIO_Thread.h"
#include "ERR_FatalDialog.h"
#include "GDB_Database.h"
#include "GDX_DcpMedia.h"
#include "GDX_DcpXferThread.h"
#include "THR_Event.h"
#include "USB_EzUsbDevice.h"
#include "WIN_ResString.h"

namespace gdx {

DataCardProgrammer_t::DataCardProgrammer_t(const std::wstring& name, const std::wstring& deviceName)
    : m_name(name),
      m_deviceName(deviceName),
      m_capabilities{CapMapSetImg1ToUnit,   CapMapSetImg2ToUnit, CapWaypointsToUnit,  CapRoutesToUnit,
                     CapTracksToUnit,       CapMapsFromUnit,     CapWaypointsFromUnit, CapRoutesFromUnit,
                     CapTracksFromUnit,     CapMapSupport} {}

DataCardProgrammer_t::~DataCardProgrammer_t() = default;

// Opens the card read-only just to ask its size. Only driver errors are turned into
// CommunicationsError_t; others, such as DataCardMissing_t for an empty programmer, reach the
// caller unchanged.
glo::Optional_t<unsigned long long> DataCardProgrammer_t::GetMapCapacity() {
  // Nobody cancels this query.
  const thr::Event_t cancel(true, false);
  try {
    const glo::SmartPtr_t<DcpMedia_t> media(new DcpMedia_t(m_deviceName, cancel, true));
    return glo::Optional_t<unsigned long long>(media->GetSize());
  } catch (const usb::EzUsbDeviceError_t& e) {
    throw glo::CommunicationsError_t(GLO_HERE, e.GetMessage());
  }
}

void DataCardProgrammer_t::SendWithDialog(const gdb::Database_t& source, const DataKindSet_t& kinds) {
  RunXferDialog(0, kinds, std::make_shared<gdb::Database_t>(source));
}

gdb::Database_t& DataCardProgrammer_t::ReceiveWithDialog(const DataKindSet_t& kinds) {
  // m_received is what keeps the returned database alive, so a reference from an earlier call must
  // not be used once a new receive has started, even if that receive then fails.
  m_received = NewUserDatabase();
  RunXferDialog(1, kinds, m_received);
  m_received->CompleteTransaction();
  return *m_received;
}

void DataCardProgrammer_t::RunXferDialog(std::int32_t direction, const DataKindSet_t& kinds,
                                         std::shared_ptr<gdb::Database_t> database) {
  DcpXferDialog_t dialog(std::move(database), direction, kinds, GetName(), m_deviceName);
  if (dialog.DoModal() != ui::IDOK) throw IncompleteTransfer_t(GLO_HERE);
}

// ---------------------------------------------------------------------------

DcpXferDialog_t::DcpXferDialog_t(std::shared_ptr<gdb::Database_t> database, std::int32_t direction,
                                 const DataKindSet_t& kinds, const std::wstring& name, const std::wstring& devicePath)
    : tui::ProgressDlg_t(ui::Window_t(), 0, tui::kNormalProgress, tui::kProgressDialogTemplate,
                         new err::FatalDialog_t),
      m_database(std::move(database)),
      m_direction(direction),
      m_kinds(kinds),
      m_name(name),
      m_devicePath(devicePath) {}

DcpXferDialog_t::~DcpXferDialog_t() { dio::EndWorker(m_worker); }

bool DcpXferDialog_t::OnInitDialog() {
  const bool result = tui::ProgressDlg_t::OnInitDialog();
  SetTitle(win::ResString_t(m_direction == 0 ? 5731 : 5732, GLO_HERE).Get());
  SetItemText(tui::kFirstLineId, m_name);
  // The request takes copies and a share of the database instead of pointing into the dialog, so
  // the worker's data stays alive for as long as the worker holds it.
  auto request = std::make_unique<DcpXferRequest_t>();
  request->devicePath = m_devicePath;
  request->database = m_database;
  request->direction = m_direction;
  request->kinds = m_kinds;
  // Runs once the programmer is free of any earlier worker.
  m_worker = std::make_unique<dio::Thread_t>(&DcpXferThread_t::ThreadProc, GetWindow(), tui::kServeCallMessage,
                                             std::move(request), m_devicePath);
  return result;
}

void DcpXferDialog_t::StopJob() { dio::StopWorker(m_worker); }

// ---------------------------------------------------------------------------

AvtnCardProgrammer_t::AvtnCardProgrammer_t(const std::wstring& name, const std::wstring& deviceName)
    : m_name(name), m_deviceName(deviceName), m_capabilities{CapA901D902} {}

}  // namespace gdx
