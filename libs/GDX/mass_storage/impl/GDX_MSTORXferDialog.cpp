// The file-level transfer dialog, its worker and its progress thread. The
// worker keeps the transfer session open until the done texts are shown,
// and closes it on every way out.
#include "GDX_MSTORXferDialog.h"

#include "BIN_fstream.h"
#include "DIO_Reference.h"
#include "DIO_Thread.h"
#include "ERR_FatalDialog.h"
#include "GDB_Database.h"
#include "GDB_Exception.h"
#include "GDX_AdmImage.h"
#include "GDX_DavizaDeviceFile.h"
#include "GDX_DavizaMassStorage.h"
#include "GDX_GpsXferThread.h"
#include "GDX_GpxFile.h"
#include "GDX_MapSetBuilders.h"
#include "GDX_ProgressThreadProc.h"
#include "GDX_TransferThread.h"
#include "GLO_Exception.h"
#include "GLO_WinError.h"
#include "GPD_Document.h"
#include "TDB_ProductDir.h"
#include "THR_Event.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "WIN_File.h"
#include "WIN_ResString.h"
#include "WIN_SmartTempFile.h"
#include "WIN_StructuredException.h"
#include "XML_Exception.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace gdx {

namespace {

// Runs one send (direction 0) or receive with a dialog and two threads behind it. OnInitDialog
// packs the job into a Start_t for the worker, whose Body starts the progress thread, opens the
// session and calls Send or Receive. Both threads share one MSTORProgress_t: the worker sets
// phases and counts, the progress thread turns them into texts and a percentage. Setting
// eMSTORPhaseDone ends the progress loop, and on a normal end the worker waits for that before the
// session closes. Transfer errors leave Body as exceptions and become notices in
// HandleMSTORErrors.
const wchar_t kGpx11[] = L"http://www.topografix.com/GPX/1/1";
const wchar_t kAdm[] = L"ADM 1.1 Default";
const unsigned kWorkerMessage = tui::kServeCallMessage;

std::wstring Text(std::uint32_t id) { return win::ResString_t(id, GLO_HERE).Get(); }

// Progress totals are 32 bits wide. A size of 5000000000 becomes 4294967295 here, where a plain
// cast would wrap it to 705032704.
std::uint32_t Saturated(std::uint64_t size) {
  return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
}

// Closes the transfer session however the body ends.
class TransferSession_t {
 public:
  explicit TransferSession_t(MSTORTransferIntf_t& transfer) : m_transfer(transfer) {}
  ~TransferSession_t() { m_transfer.EndSession(); }
  // A copy would call EndSession a second time.
  TransferSession_t(const TransferSession_t&) = delete;
  TransferSession_t& operator=(const TransferSession_t&) = delete;

 private:
  // Not owned: the transfer must outlive this guard. ThreadProc sees to that with the shared
  // pointers in its Start_t.
  MSTORTransferIntf_t& m_transfer;
};

}  // namespace

void WriteSelectedUserDataGpx(const gdb::Database_t& database, const DataKindSet_t& kinds, const std::wstring& path) {
  // The erasing below works on a copy, so the caller's database keeps the kinds that were not
  // chosen.
  gdb::Database_t copy(database);
  if (!kinds.HasWaypoints() && !kinds.HasRoutes()) {
    copy.EraseAllWaypoints();
  } else if (!kinds.HasWaypoints()) {
    // Routes are wanted without waypoints. Erasing all waypoints would take away the points the
    // routes run through, so only the unused ones go.
    copy.EraseUnusedWaypoints();
  } else if (!kinds.HasRoutes()) {
    copy.EraseAllRoutes();
  }
  // Tracks are decided apart from the chain above: with routes and tracks chosen, only the unused
  // waypoints are erased.
  if (!kinds.HasTracks()) copy.EraseAllTracks();
  gpx::WriteGpxFile(path, copy);
}

// ---------------------------------------------------------------------------

MSTORXferDialog_t::MSTORXferDialog_t(std::shared_ptr<gdb::Database_t> database, std::int32_t direction,
                                     const DataKindSet_t& kinds, std::shared_ptr<MSTORTransferIntf_t> transfer,
                                     std::shared_ptr<DavizaDeviceFileIntf_t> deviceFile, const std::wstring& unit)
    : tui::ProgressDlg_t(ui::Window_t(), 0, tui::kNormalProgress, tui::kProgressDialogTemplate,
                         new err::FatalDialog_t),
      m_database(std::move(database)),
      m_direction(direction),
      m_kinds(kinds),
      m_transfer(std::move(transfer)),
      m_deviceFile(std::move(deviceFile)),
      m_unit(unit) {}

// The body runs before the members are destroyed, so the worker is ended while the dialog's fields
// still exist.
MSTORXferDialog_t::~MSTORXferDialog_t() { dio::EndWorker(m_worker); }

bool MSTORXferDialog_t::OnInitDialog() {
  // The base class sets up the dialog first; the title and the first line are filled in
  // afterwards.
  const bool result = tui::ProgressDlg_t::OnInitDialog();
  SetTitle(Text(m_direction == 0 ? 5731 : 5732));
  const std::wstring name = m_transfer->GetName();
  SetItemText(tui::kFirstLineId, name);
  // Start_t carries shared pointers, so the database, transfer and device file stay alive for the
  // worker even if the dialog lets go of them. The worker is queued under the unit's name, or
  // under "mstor:" and the transfer's name when no unit was given.
  auto start = std::make_unique<MSTORXferThread_t::Start_t>(
      MSTORXferThread_t::Start_t{m_database, m_direction, m_kinds, m_transfer, m_deviceFile});
  // Runs once the unit is free of any earlier worker.
  m_worker = std::make_unique<dio::Thread_t>(&MSTORXferThread_t::ThreadProc, GetWindow(), kWorkerMessage,
                                             std::move(start), m_unit.empty() ? L"mstor:" + name : m_unit);
  return result;
}

void MSTORXferDialog_t::StopJob() { dio::StopWorker(m_worker); }

// ---------------------------------------------------------------------------

unsigned MSTORXferThread_t::ThreadProc(dio::ThreadContext_t* context) {
  win::InstallStructuredExceptionTranslator();
  glo::Assert(context != nullptr && context->GetArgument() != nullptr, GLO_HERE);
  // Takes over the argument, so it is freed on return as well as on an exception.
  const std::unique_ptr<Start_t> owned(static_cast<Start_t*>(context->GetArgument()));
  // The worker below holds plain references into this copy and to the two proxies. They are
  // declared before it and so outlive it.
  const Start_t start = *owned;
  dio::UIAccessPoint_t accessPoint = context->GetUIAccessPoint();
  dio::RemoteReference_t progressRef(tui::kProgressDialogId, accessPoint);
  dio::RemoteReference_t boxRef(tui::kMessageBoxId, accessPoint);
  tui::ProxyProgressDlg_t progressDialog(progressRef);
  tui::ProxyMessageBox_t messageBox(boxRef);
  MSTORXferThread_t worker(accessPoint, progressDialog, messageBox, *start.database, start.direction, start.kinds,
                           *start.transfer, *start.deviceFile);
  worker.Run();
  return 0;
}

// GPX wins over ADM whatever the order in the device file: for a list of ADM followed by GPX the
// result is eGpsDataGpx.
GpsDataFormat_t MSTORXferThread_t::ChooseGpsDataFormat(const DavizaDeviceFileIntf_t& deviceFile, int direction) {
  const std::vector<std::wstring> ids = deviceFile.GetDataTypeFiles(L"GPSData", direction);
  if (std::find(ids.begin(), ids.end(), kGpx11) != ids.end()) return eGpsDataGpx;
  if (std::find(ids.begin(), ids.end(), kAdm) != ids.end()) return eGpsDataAdm;
  // Must come before the last throw, which calls front() and needs at least one identifier.
  if (ids.empty()) throw glo::CommunicationsError_t(GLO_HERE, L"No identifier provided for GPS data transfer");
  throw glo::CommunicationsError_t(GLO_HERE, L"Unknown identifer: " + ids.front());
}

MSTORXferThread_t::MSTORXferThread_t(const dio::UIAccessPoint_t& accessPoint, tui::ProgressDlgIntf_t& progressDialog,
                                     tui::MessageBoxIntf_t& messageBox, gdb::Database_t& database,
                                     std::int32_t direction, const DataKindSet_t& kinds,
                                     MSTORTransferIntf_t& transfer, DavizaDeviceFileIntf_t& deviceFile)
    : m_accessPoint(accessPoint),
      m_progressDialog(progressDialog),
      m_messageBox(messageBox),
      m_database(database),
      m_direction(direction),
      m_kinds(kinds),
      m_transfer(transfer),
      m_deviceFile(deviceFile) {}

void MSTORXferThread_t::Run() noexcept {
  try {
    Body();
  } catch (...) {
    // Called inside the catch block on purpose: HandleMSTORErrors rethrows the exception in flight
    // to find out its type.
    HandleWorkerFailure(m_accessPoint, m_progressDialog,
                        [this] { HandleMSTORErrors(m_messageBox, m_progressDialog); });
  }
}

void MSTORXferThread_t::Body() {
  const thr::Event_t& terminate = m_accessPoint.GetTerminateEvent();
  // Owned jointly with the progress thread, so the progress data lasts as long as either thread
  // still uses it.
  const auto shared = std::make_shared<MSTORProgress_t>(0, eMSTORPhaseStart);
  auto progressThread =
      std::make_unique<dio::Thread_t>(&MSTORProgressThread_t::ThreadProc, m_accessPoint.GetOwner(),
                                      m_accessPoint.GetMessage(),
                                      new MSTORProgressThread_t::Start_t{shared, m_direction}, false);
  std::this_thread::yield();
  // Stands before the guard, so a BeginSession that throws is not followed by EndSession. The
  // guard is declared after progressThread, so on the way out the session closes before the thread
  // object is destroyed.
  m_transfer.BeginSession(m_deviceFile, m_direction);
  const TransferSession_t session(m_transfer);
  if (m_direction == 0) {
    Send(*shared);
  } else {
    Receive(*shared);
  }
  // The progress loop ends on this phase. Without it the wait below would end only by a cancel.
  shared->SetPhase(eMSTORPhaseDone, 0);
  // Until the done texts are on screen; a cancel meanwhile ends the wait.
  const std::vector<thr::Event_t> ends{progressThread->GetDoneEvent(), terminate};
  // Index 0 is the progress thread's done event, so the order in the vector matters; the other
  // index means a cancel.
  if (thr::WaitAny(ends, thr::INFINITE) != 0) throw glo::Terminate_t(GLO_HERE);
}

// Sends maps first, then user data, then calls Finish once for both. Each part is built completely
// in a local temporary file before it is copied to the unit. An exception in either part skips
// Finish.
void MSTORXferThread_t::Send(MSTORProgress_t& progress) {
  const thr::Event_t& cancel = m_accessPoint.GetTerminateEvent();
  if (m_kinds.HasMaps() && !m_database.GetMaps().empty()) {
    // The first map's product chooses the image format.
    const std::uint32_t product = m_database.GetMaps().begin()->GetProduct();
    // Through the same installed products the image builder reads.
    const bool format2 = GetMapSetSources().GetProduct(product).ntFormat == 1;
    // An ntFormat of 1 asks for "IMG-Format2", other values for "IMG-Format1"; both lists also
    // name plain "IMG".
    const std::vector<std::wstring> ids =
        format2 ? std::vector<std::wstring>{L"IMG-Format2", L"IMG"} : std::vector<std::wstring>{L"IMG-Format1", L"IMG"};
    const std::wstring path = m_transfer.GetMapSetPath(m_deviceFile, ids, 0);
    const glo::Optional_t<unsigned long long> free = m_transfer.GetFreeSpace(path);
    glo::Optional_t<std::uint64_t> capacity;
    // Left unset when the free space is unknown. The value is moved over by hand because
    // std::uint64_t may be unsigned long, a different type from unsigned long long.
    if (free.IsSet()) capacity = free.Get();
    const win::SmartTempFile_t temp(win::own_temp::kUnitCopy);
    const MapImageBuilder_t builder = GetMapImageBuilder();
    // Checked before the folder is created, so a missing builder leaves no new folder on the unit.
    if (!builder) throw glo::Exception_t(GLO_HERE, std::wstring(L"No map-set image builder is installed."));
    // The initialisers are positional and must keep the order of the struct's fields. The three
    // callbacks let the builder switch the phase shown while it works, each with a total of 0.
    MapImageRequest_t request{&m_messageBox,
                              &progress,
                              cancel,
                              [&progress] { progress.SetPhase(eMSTORPhaseBuildIndexFiles, 0); },
                              [&progress] { progress.SetPhase(eMSTORPhaseBuildTrafficFiles, 0); },
                              [&progress] { progress.SetPhase(eMSTORPhaseBuildMapSet, 0); },
                              &m_database,
                              m_transfer.GetName(),
                              capacity,
                              true,
                              false,
                              temp.GetName()};
    builder(request);
    // Takes the path of the file itself; the transfer works out the folder. Doing this after the
    // build means a failed or cancelled build creates no folder.
    m_transfer.CreateFolder(path);
    // Declared after temp, so the file is closed before the temporary file's object is destroyed.
    win::File_t file(temp.GetName(), win::GENERIC_READ, win::OPEN_EXISTING);
    progress.SetPhase(eMSTORPhaseMapSet, Saturated(file.GetSize()));
    m_transfer.PutOpenFile(file, path, progress, cancel);
    m_transfer.PutImageMapList(file, path, progress, cancel);
  }
  if (m_kinds.HasWaypoints() || m_kinds.HasRoutes() || m_kinds.HasTracks()) {
    const win::SmartTempFile_t temp(win::own_temp::kUnitCopy);
    const GpsDataFormat_t format = ChooseGpsDataFormat(m_deviceFile, 0);
    const std::wstring identifier = format == eGpsDataAdm ? kAdm : kGpx11;
    const std::vector<std::wstring> files = m_deviceFile.GetFiles(L"GPSData", identifier, L"Daviza", L"Temp", 0);
    // The front() below needs at least one entry.
    if (files.empty()) throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
    const std::wstring full = m_transfer.GetFullPath(files.front());
    if (format == eGpsDataGpx) {
      WriteSelectedUserDataGpx(m_database, m_kinds, temp.GetName());
    } else {
      // The ADM writer is given the space available while it writes; the GPX file is only measured
      // against it afterwards.
      const glo::Optional_t<unsigned long long> free = m_transfer.GetFreeSpace(full);
      glo::Optional_t<std::uint64_t> space;
      if (free.IsSet()) space = free.Get();
      WriteAdmFile(m_messageBox, cancel, m_database, m_kinds, m_transfer.GetName(), space, temp.GetName());
    }
    m_transfer.CreateFolder(full);
    win::File_t file(temp.GetName(), win::GENERIC_READ, win::OPEN_EXISTING);
    const std::uint64_t size = file.GetSize();
    // Asked again here, because a map set sent above may have used up space and the file's real
    // size is known only now.
    const glo::Optional_t<unsigned long long> free = m_transfer.GetFreeSpace(full);
    // Unknown free space skips the check. With 1000 bytes free a file of 1000 passes and one of
    // 1001 is refused.
    if (free.IsSet() && free.Get() < size) {
      m_messageBox.Ask(win::ResString_t(5747, GLO_HERE).Format(m_transfer.GetName(), GLO_HERE), kNoticeIcon, 0);
      // The user has already been told, so this leaves without a communications error, which would
      // bring up a second notice.
      throw glo::ExitThread_t();
    }
    progress.SetPhase(eMSTORPhaseUserData, Saturated(size));
    m_transfer.PutOpenFile(file, full, progress, cancel);
  }
  m_transfer.Finish(progress, cancel);
}

void MSTORXferThread_t::Receive(MSTORProgress_t& progress) {
  const thr::Event_t& cancel = m_accessPoint.GetTerminateEvent();
  // A receive replaces the contents of the database, it does not merge into them.
  m_database.EraseAll();
  if (m_kinds.HasMaps()) {
    const win::SmartTempFile_t temp(win::own_temp::kUnitCopy);
    // The unit may hold either format, so the identifiers of both are asked for, unlike in Send.
    const std::wstring path = m_transfer.GetMapSetPath(m_deviceFile, {L"IMG-Format2", L"IMG-Format1", L"IMG"}, 1);
    try {
      // Does not wait: a unit without a map set is no error, and the receive goes on to the user
      // data.
      if (m_transfer.Exists(path, cancel, false)) {
        // Two steps, copying the list out and reading it in, each counted by one Increment.
        progress.SetPhase(eMSTORPhaseMapSet, 2);
        m_transfer.GetImageMapList(path, temp.GetName(), cancel);
        progress.Increment();
        bin::ifstream in(temp.GetName());
        if (!in) throw MSTORException_t(GLO_HERE);
        m_database.Read(in);
        progress.Increment();
      }
    } catch (const MSTORBadStream_t&) {
      // A damaged map list costs only the maps. Read may have stopped halfway, so what it added is
      // erased and the user data is still received.
      m_database.EraseAllMaps();
    } catch (const gdb::BadStream_t&) {
      m_database.EraseAllMaps();
    }
  }
  if (m_kinds.HasWaypoints() || m_kinds.HasRoutes() || m_kinds.HasTracks()) {
    const GpsDataFormat_t format = ChooseGpsDataFormat(m_deviceFile, 1);
    const std::wstring identifier = format == eGpsDataAdm ? kAdm : kGpx11;
    const std::vector<std::wstring> files = m_deviceFile.GetFiles(L"GPSData", identifier, L"Daviza", L"Temp", 1);
    if (files.empty()) throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
    const std::wstring full = m_transfer.GetFullPath(files.front());
    // Asks to wait, since an application may still be writing its export; DNVDTransfer_t then
    // polls until the file holds bytes. A transfer that does not wait can return false, and
    // nothing is read.
    if (m_transfer.Exists(full, cancel, true)) {
      const win::SmartTempFile_t temp(win::own_temp::kUnitCopy);
      m_transfer.GetDataFile(full, temp.GetName(), progress, cancel);
      if (format == eGpsDataAdm) {
        ReadAdmFile(m_messageBox, progress, cancel, temp.GetName(), m_kinds, m_database);
      } else {
        try {
          ReadGpxFile(progress, temp.GetName(), m_kinds, m_database);
        } catch (const gpx::InvalidGpxFile_t& e) {
          // The parser's error is recorded here, because the exception that replaces it carries no
          // text and the user sees only the general notice.
          err::NonFatalError_t log(e);
          throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
        } catch (const xml::Exception_t& e) {
          err::NonFatalError_t log(e);
          throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
        }
      }
    }
  }
  m_database.CompleteTransaction();
  // Covers a missing file as well as one that held nothing of the chosen kinds.
  if (m_database.IsEmpty()) TellNothingReceived(m_messageBox, m_kinds);
}

void HandleMSTORErrors(tui::MessageBoxIntf_t& messageBox, tui::ProgressDlgIntf_t& dialog) {
  try {
    // Needs an exception in flight, so call this only from within a catch block; otherwise the
    // rethrow ends the program. Types not caught below pass on to the caller.
    throw;
  } catch (const MSTORUserAborted_t&) {
  } catch (const MSTORFileNotFound_t&) {
    ShowNotice(messageBox, dialog, Text(8435));
  } catch (const MSTORTroubleCommunicating_t& e) {
    ShowNotice(messageBox, dialog, Text(8436) + e.GetDetail());
  } catch (const glo::CommunicationsError_t&) {
    // Also catches MSTORBadStream_t and plain MSTORException_t, which have no handler of their
    // own, so it must stay last.
    ShowNotice(messageBox, dialog, Text(8436));
  }
}

// ---------------------------------------------------------------------------

unsigned MSTORProgressThread_t::ThreadProc(dio::ThreadContext_t* context) {
  return impl::RunProgressThread<MSTORProgressThread_t>(context);
}

MSTORProgressThread_t::MSTORProgressThread_t(const dio::UIAccessPoint_t& accessPoint, MSTORProgress_t& progress,
                                             tui::ProgressDlgIntf_t& progressDialog, std::int32_t direction)
    : m_accessPoint(accessPoint), m_progress(progress), m_progressDialog(progressDialog), m_direction(direction) {}

void MSTORProgressThread_t::Run() noexcept {
  try {
    Loop();
  } catch (...) {
    HandleProgressFailure(m_accessPoint);
  }
}

void MSTORProgressThread_t::Loop() {
  // Returns once the worker has set eMSTORPhaseDone. The done texts follow, and only then does
  // this thread end and release the worker waiting in Body.
  RunProgressLoop(
      m_accessPoint, m_progress.GetPhaseChangedEvent(), [this] { return m_progress.GetPhase() == eMSTORPhaseDone; },
      [this] { ShowPhase(); }, [this] { ShowPercent(); });
  ShowTransferDone(m_progressDialog, m_direction);
  m_progressDialog.HideProgressBar();
}

void MSTORProgressThread_t::ShowPhase() {
  const std::uint32_t id = MSTORPhaseText(m_progress.GetPhase());
  // An id of 0, as for eMSTORPhaseDone, leaves the previous text standing.
  if (id != 0) m_progressDialog.SetItemText(tui::kSecondLineId, Text(id));
}

void MSTORProgressThread_t::ShowPercent() {
  // The remaining time is passed as a function, so its text is made only if the helper asks for
  // it.
  ShowTransferPercent(m_progressDialog, m_progress.GetPercent(), m_progress.GetPhase() == eMSTORPhaseFinalizing,
                      m_counter, [this] { return m_progress.GetRemainingText(); });
}

}  // namespace gdx
