// The Pocket PC transfer worker. Its device object lives on its stack until
// the done texts are on screen: destroying it ends a map-set write on the
// handheld.
#include "GDX_PpdXferThread.h"

#include "BIN_fstream.h"
#include "DIO_Reference.h"
#include "DIO_Thread.h"
#include "GDB_Database.h"
#include "GDX_GpsUnit.h"
#include "GDX_GpsXferThread.h"
#include "GDX_MapImage.h"
#include "GDX_PocketPD.h"
#include "GDX_PpdProgressThread.h"
#include "GDX_TransferThread.h"
#include "GLO_Exception.h"
#include "GLO_NumericCast.h"
#include "IOA_ProductData.h"
#include "PPD_Device.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "WIN_File.h"
#include "WIN_ResString.h"
#include "WIN_StructuredException.h"
#include "GDX_PpdUserData.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace gdx {

namespace {

constexpr std::uint32_t kBlockSize = 5120;

// The map-set builder's phases on the shared progress.
class PhaseChange_t : public MapImagePhaseChangeIntf_t {
 public:
  explicit PhaseChange_t(ioa::Progress_t& progress) : m_progress(progress) {}
  void BeginIndexPhase() override { m_progress.SetPhase(ioa::ePhaseBuildIndexFiles, 0); }
  void BeginTrafficPhase() override { m_progress.SetPhase(ioa::ePhaseBuildTrafficFiles, 0); }
  void BeginImagePhase() override { m_progress.SetPhase(ioa::ePhaseBuildMapSet, 0); }

 private:
  ioa::Progress_t& m_progress;
};

}  // namespace

// Must run inside a handler, since TellPpdFailure and the bare throw both raise the current
// exception again. What it does not know goes back to HandleWorkerFailure; after a told failure
// the dialog is closed, and RunTransferDialog then reports an incomplete transfer.
void HandlePpdXferErrors(tui::MessageBoxIntf_t& messageBox, tui::ProgressDlgIntf_t& dialog) {
  const ppdio::PpdFailure_t failure = ppdio::TellPpdFailure(messageBox);
  if (failure == ppdio::PpdFailure_t::kNone) throw;
  if (failure == ppdio::PpdFailure_t::kCommunication) {
    // The next use of the connection starts it afresh.
    ppd::Connection_t& connection = ppd::GetConnection();
    if (connection.GetUseCount() > 0) connection.SetRestart();
  }
  dialog.Close();
}

unsigned PpdXferThread_t::ThreadProc(dio::ThreadContext_t* context) {
  win::InstallStructuredExceptionTranslator();
  glo::Assert(context != nullptr && context->GetArgument() != nullptr, GLO_HERE);
  // Takes over the record the dialog allocated, so it is freed even if something below throws; the
  // copy shares the database through its shared_ptr.
  const std::unique_ptr<PpdXferStart_t> owned(static_cast<PpdXferStart_t*>(context->GetArgument()));
  const PpdXferStart_t start = *owned;
  dio::UIAccessPoint_t accessPoint = context->GetUIAccessPoint();
  dio::RemoteReference_t progressRef(tui::kProgressDialogId, accessPoint);
  // The real dialog and message box belong to the thread that opened them, so the worker calls
  // them through proxies over the access point. The references and proxies must outlive worker,
  // which keeps the proxies by reference.
  tui::ProxyProgressDlg_t progressDialog(progressRef);
  dio::RemoteReference_t boxRef(tui::kMessageBoxId, accessPoint);
  tui::ProxyMessageBox_t messageBox(boxRef);
  PpdXferThread_t worker(accessPoint, progressDialog, messageBox, start.database, start.direction, start.tempPath,
                         start.kinds, start.location);
  worker.Run();
  return 0;
}

PpdXferThread_t::PpdXferThread_t(const dio::UIAccessPoint_t& accessPoint, tui::ProgressDlgIntf_t& progressDialog,
                                 tui::MessageBoxIntf_t& messageBox, std::shared_ptr<gdb::Database_t> database,
                                 std::int32_t direction, const std::wstring& tempPath, const DataKindSet_t& kinds,
                                 const glo::Optional_t<ppd::ZelStorageLocation_t>& location)
    : m_accessPoint(accessPoint),
      m_progressDialog(progressDialog),
      m_messageBox(messageBox),
      m_database(std::move(database)),
      m_direction(direction),
      m_tempPath(tempPath),
      m_kinds(kinds),
      m_location(location) {}

void PpdXferThread_t::Run() noexcept {
  try {
    Body();
  } catch (...) {
    // Called inside the handler because HandlePpdXferErrors, run through the lambda, rethrows the
    // active exception.
    HandleWorkerFailure(m_accessPoint, m_progressDialog,
                        [this] { HandlePpdXferErrors(m_messageBox, m_progressDialog); });
  }
}

void PpdXferThread_t::Body() {
  // Declared first and so destroyed last, after the wait below is over and the progress thread
  // object is gone.
  const std::unique_ptr<ppd::Device_t> device = ppd::CreateDevice();
  const ioa::ProductData_t productData = device->GetProductData();
  // front() below and in Send needs at least one description.
  glo::Assert(!productData.GetDescriptions().empty(), GLO_HERE);
  if (m_kinds.empty()) {
    // Ends with IDCANCEL: the unit reports an incomplete transfer.
    m_progressDialog.Close();
    return;
  }
  // Shared ownership, because the progress thread is given the same object and may still hold it
  // when this function unwinds.
  const auto shared = std::make_shared<ioa::Progress_t>(0, ioa::ePhaseStart);
  ioa::Progress_t& progress = *shared;
  auto progressThread = std::make_unique<dio::Thread_t>(
      &PpdProgressThread_t::ThreadProc, m_accessPoint.GetOwner(), m_accessPoint.GetMessage(),
      new PpdProgressThread_t::Start_t{shared, m_direction}, false);
  std::this_thread::yield();
  const std::wstring& name = productData.GetDescriptions().front();
  m_progressDialog.SetTitle(win::ResString_t(m_direction == 0 ? 5781 : 5782, GLO_HERE).Format(name, GLO_HERE));
  if (m_direction == 0)
    Send(*device, progress, productData);
  else
    Receive(*device, progress, productData);
  progress.SetPhase(ioa::ePhaseDone, 0);
  // Until the done texts are on screen; a cancel meanwhile ends the wait,
  // since a dialog that is closing may never serve the progress thread.
  const std::vector<thr::Event_t> ends{progressThread->GetDoneEvent(), m_accessPoint.GetTerminateEvent()};
  // WaitAny gives the position of the signalled event, so the done event must stay first: 0 is a
  // normal end, 1 a cancel.
  if (thr::WaitAny(ends, thr::INFINITE) != 0) throw glo::Terminate_t(GLO_HERE);
  progressThread.reset();
}

void PpdXferThread_t::ClearStatusLine() { m_progressDialog.SetItemText(tui::kSecondLineId, L""); }

void PpdXferThread_t::Send(ppd::Device_t& device, ioa::Progress_t& progress, const ioa::ProductData_t& productData) {
  ClearStatusLine();
  // One check serves the map set, the waypoints and the tracks, so a cancel in any of them marks
  // the same device's stream.
  const ppdio::CancelCheck_t check = ppdio::MakeCancelCheck(device, m_accessPoint.GetTerminateEvent());
  if (m_kinds.HasMaps()) SendMapSet(device, progress, productData.GetDescriptions().front(), check);
  if (m_kinds.HasWaypoints()) ppdio::SendWaypoints(device, *m_database, progress, check);
  if (m_kinds.HasTracks()) ppdio::SendTracks(device, *m_database, progress, check);
}

void PpdXferThread_t::SendMapSet(ppd::Device_t& device, ioa::Progress_t& progress, const std::wstring& unitName,
                                 const std::function<void()>& check) {
  // Holds because RunTransferDialog takes the location with withoutList true, which throws when
  // maps were asked for and nothing was selected.
  glo::Assert(m_location.IsSet(), GLO_HERE);
  // The protocols may be unset; the first test keeps Get() from running then, and the builder is
  // told false.
  const bool supportsA914 = device.GetProtocols().IsSet() && SupportsProtocolA914(device.GetProtocols().Get());
  const glo::Optional_t<unsigned long long> free = m_location->GetFreeSpace();
  glo::Assert(free.IsSet(), GLO_HERE);
  // The set replaces the one in the location, so its bytes count as room.
  const std::uint64_t capacity = free.Get() + m_location->GetUsedSpace();

  const MapImageBuilder_t builder = GetMapImageBuilder();
  if (!builder) throw glo::Exception_t(GLO_HERE, std::wstring(L"No map-set image builder is installed."));
  // The request's callbacks capture this by reference, so it has to live until builder returns.
  PhaseChange_t phases(progress);
  const MapImageRequest_t request{&m_messageBox,
                                  &progress,
                                  m_accessPoint.GetTerminateEvent(),
                                  [&phases] { phases.BeginIndexPhase(); },
                                  [&phases] { phases.BeginTrafficPhase(); },
                                  [&phases] { phases.BeginImagePhase(); },
                                  m_database.get(),
                                  unitName,
                                  capacity,
                                  supportsA914,
                                  false,
                                  m_tempPath};
  // Builds the whole set into the temporary file before OpenLocationForWrite is called, so a
  // failure or cancel while building comes before any write to the location.
  builder(request);

  std::uint32_t size = 0;
  {
    const win::File_t image(m_tempPath, win::GENERIC_READ, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL,
                            win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
    // The size must fit 32 bits for the device call and the phase; NumericCast refuses a larger
    // file instead of cutting the number.
    size = glo::NumericCast<std::uint32_t>(image.GetSize(), GLO_HERE);
  }
  bin::ifstream in(m_tempPath);
  if (in.bad()) throw glo::FileError_t(GLO_HERE, m_tempPath);
  progress.SetPhase(ioa::ePhaseData, size);
  // The size is announced to the handheld before the data, which is why the loop accepts no short
  // read: the writes must add up to it.
  device.OpenLocationForWrite(m_location.Get(), size);
  std::vector<std::uint8_t> block(kBlockSize);
  std::uint32_t remaining = size;
  // For 12000 bytes the blocks are 5120, 5120 and 1760. An empty file skips the loop. The check
  // runs between blocks, so a cancel waits for the block being written.
  while (remaining > 0) {
    check();
    const std::uint32_t wanted = std::min(kBlockSize, remaining);
    const std::uint32_t count = in.readsome(block.data(), wanted);
    if (in.bad()) throw glo::FileError_t(GLO_HERE, m_tempPath);
    glo::Assert(count == wanted, GLO_HERE);
    device.Write(block.data(), count);
    remaining -= count;
    progress.Advance(count);
  }
  // The write on the handheld ends when the device goes, after the done texts.
}

void PpdXferThread_t::Receive(ppd::Device_t& device, ioa::Progress_t& progress,
                              const ioa::ProductData_t&) {
  ClearStatusLine();
  gdb::Database_t& target = *m_database;
  // The database is shared with the unit, whose ReceiveWithDialog returns it. It is emptied so
  // that the emptiness test at the end speaks of this transfer alone.
  target.EraseAll();
  const ppdio::CancelCheck_t check = ppdio::MakeCancelCheck(device, m_accessPoint.GetTerminateEvent());
  if (m_kinds.HasMaps()) {
    glo::Assert(m_location.IsSet(), GLO_HERE);
    ppdio::ReceiveMapList(device, m_location.Get(), target, progress);
  }
  if (m_kinds.HasWaypoints()) ppdio::ReceiveWaypoints(device, target, progress, check);
  if (m_kinds.HasTracks()) ppdio::ReceiveTracks(device, target, progress, check);
  // Receiving nothing is told but is no failure: Body still goes on to its done phase.
  if (target.IsEmpty()) TellNothingReceived(m_messageBox, m_kinds);
}

}  // namespace gdx
