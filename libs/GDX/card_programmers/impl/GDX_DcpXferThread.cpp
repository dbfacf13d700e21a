// The card programmer's worker and progress thread. A map set goes onto
// the card whole (erase, write, verify) through usb::DataCard_t; user data
// goes into the card's disk image through the cached card medium, whose
// changed blocks are written back and checked before the transfer is told
// complete.
#include "GDX_DcpXferThread.h"

#include "ADM_Exception.h"
#include "BIN_fstream.h"
#include "DIO_Reference.h"
#include "DIO_Thread.h"
#include "DSK_Directory.h"
#include "DSK_Disk.h"
#include "DSK_Exception.h"
#include "DSK_File.h"
#include "DSK_Format.h"
#include "DSK_Partition.h"
#include "FIL_FileError.h"
#include "GDB_Database.h"
#include "GDB_Exception.h"
#include "GDX_AdmImage.h"
#include "GDX_DcpMedia.h"
#include "GDX_GpsUnit.h"
#include "GDX_GpsXferThread.h"
#include "GDX_MapImage.h"
#include "GDX_TransferThread.h"
#include "GLO_Exception.h"
#include "GLO_NumericCast.h"
#include "IOA_Phase.h"
#include "THR_Event.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "USB_Exception.h"
#include "USB_EzUsbDevice.h"
#include "WIN_BuildInfo.h"
#include "WIN_Error.h"
#include "WIN_File.h"
#include "WIN_ResString.h"
#include "WIN_SmartTempFile.h"
#include "WIN_StructuredException.h"

#include <thread>
#include <vector>

namespace gdx {

namespace {

constexpr std::uint32_t kPreprogrammedQuestion = 0x134;  // yes/no, exclamation, No as default
constexpr int kAnswerNo = 7;
constexpr std::uint32_t kCacheBlocksCheck = 8;
constexpr std::uint32_t kCacheBlocksUserData = 32;
constexpr std::uint32_t kUnitName = 8404;

std::wstring Text(std::uint32_t id) { return win::ResString_t(id, GLO_HERE).Get(); }

bool HasUserData(const DataKindSet_t& kinds) { return kinds.HasWaypoints() || kinds.HasRoutes() || kinds.HasTracks(); }

// The user-data image's lists as phases of the card transfer.
class CardAdmPhases_t : public AdmImagePhaseChangeIntf_t {
 public:
  explicit CardAdmPhases_t(usb::PhasedProgress_t& progress) : m_progress(progress) {}
  void WaypointsPhase() override { m_progress.SetPhase(usb::kPhaseWaypoints, 0); }
  void ProximityWaypointsPhase() override { m_progress.SetPhase(usb::kPhaseProximity, 0); }
  void RoutesPhase() override { m_progress.SetPhase(usb::kPhaseRoutes, 0); }
  void TracksPhase() override { m_progress.SetPhase(usb::kPhaseTracks, 0); }

 private:
  usb::PhasedProgress_t& m_progress;
};

}  // namespace

// Must run while an exception is being handled: the bare throw below raises the current one again
// to sort it by type. Types not caught here pass on to the caller.
void HandleDcpErrors(tui::MessageBoxIntf_t& messageBox, tui::ProgressDlgIntf_t& dialog, const thr::Event_t& cancel) {
  try {
    throw;
  } catch (const usb::DataCardMissing_t&) {
    ShowNotice(messageBox, dialog, Text(5751));
  } catch (const usb::DataCardUnknown_t& e) {
    ShowNotice(messageBox, dialog, Text(5752) + e.GetMessage());
  } catch (const usb::EzUsbDeviceError_t& e) {
    // An aborted request gets no message box. Without a cancel, as when the programmer is pulled
    // during a read, the dialog is just closed and the transfer counts as incomplete.
    if (e.GetCode() == usb::kErrorOperationAborted) {
      // After a cancel the dialog is ending already.
      if (!cancel.Wait(0)) dialog.Close();
      return;
    }
    ShowNotice(messageBox, dialog,
               e.GetCode() == usb::kErrorFileNotFound ? Text(5753) : Text(5754) + e.SystemMessage());
  } catch (const usb::CardCorrupted_t&) {
    ShowNotice(messageBox, dialog, Text(5755));
  }
}

// ---------------------------------------------------------------------------

unsigned DcpXferThread_t::ThreadProc(dio::ThreadContext_t* context) {
  win::InstallStructuredExceptionTranslator();
  glo::Assert(context != nullptr && context->GetArgument() != nullptr, GLO_HERE);
  // The argument arrives as a raw pointer. Adopting it first makes this thread free the request on
  // each way out, including by exception.
  const std::unique_ptr<DcpXferRequest_t> owned(static_cast<DcpXferRequest_t*>(context->GetArgument()));
  const DcpXferRequest_t request = *owned;
  dio::UIAccessPoint_t accessPoint = context->GetUIAccessPoint();
  dio::RemoteReference_t progressRef(tui::kProgressDialogId, accessPoint);
  dio::RemoteReference_t boxRef(tui::kMessageBoxId, accessPoint);
  tui::ProxyProgressDlg_t progressDialog(progressRef);
  tui::ProxyMessageBox_t messageBox(boxRef);
  DcpXferThread_t worker(accessPoint, progressDialog, messageBox, request);
  worker.Run();
  return 0;
}

DcpXferThread_t::DcpXferThread_t(const dio::UIAccessPoint_t& accessPoint, tui::ProgressDlgIntf_t& progressDialog,
                                 tui::MessageBoxIntf_t& messageBox, const DcpXferRequest_t& request)
    : m_accessPoint(accessPoint),
      m_progressDialog(progressDialog),
      m_messageBox(messageBox),
      m_devicePath(request.devicePath),
      m_database(request.database),
      m_direction(request.direction),
      m_kinds(request.kinds) {}

// Being noexcept, it must settle each failure of Body here. The card's own handler is passed as a
// callback and has to be called before this catch block ends, because HandleDcpErrors rethrows the
// exception being handled.
void DcpXferThread_t::Run() noexcept {
  const thr::Event_t cancel = m_accessPoint.GetTerminateEvent();
  try {
    Body();
  } catch (...) {
    HandleWorkerFailure(m_accessPoint, m_progressDialog,
                        [this, &cancel] { HandleDcpErrors(m_messageBox, m_progressDialog, cancel); });
  }
}

// Starts the progress thread, moves the data on this thread, then announces the done phase and
// waits for the result to be drawn. An exception from the transfer skips the announcement, so a
// failed transfer is not shown as complete.
void DcpXferThread_t::Body() {
  glo::Assert(m_database != nullptr, GLO_HERE);
  const thr::Event_t& terminate = m_accessPoint.GetTerminateEvent();
  // Shared ownership, because two threads use the object: the worker sets phases and counts while
  // the progress thread reads them for the dialog.
  const auto shared = std::make_shared<usb::PhasedProgress_t>(0, usb::kPhaseInitializing);
  usb::PhasedProgress_t& progress = *shared;
  auto progressThread = std::make_unique<dio::Thread_t>(
      &DcpProgressThread_t::ThreadProc, m_accessPoint.GetOwner(), m_accessPoint.GetMessage(),
      new DcpProgressThread_t::Start_t{m_devicePath, shared, terminate, m_direction}, false);
  // After a cancel it aborts the programmer's pipes: the worker ends only
  // once it has, so that no abort of this transfer reaches the next one.
  struct Joined_t {
    std::unique_ptr<dio::Thread_t>& thread;
    // joined is declared after progressThread and therefore destroyed before it, so the join still
    // finds the thread object, also when Send or Receive throws.
    ~Joined_t() { dio::JoinWorker(thread); }
  } joined{progressThread};
  std::this_thread::yield();

  if (m_direction == 0) {
    Send(progress);
  } else {
    Receive(progress);
  }

  // Has to come before the wait: the progress thread returns normally only when it sees this
  // phase, and without it the wait below would last until a cancel.
  progress.SetPhase(usb::kPhaseDone, 0);
  // Until the done texts are on screen; a cancel meanwhile ends the wait.
  const std::vector<thr::Event_t> ends{progressThread->GetDoneEvent(), terminate};
  // Index 0 is the progress thread's done event. Anything else, such as the cancel at index 1,
  // ends the transfer as terminated.
  if (thr::WaitAny(ends, thr::INFINITE) != 0) throw glo::Terminate_t(GLO_HERE);
}

// Maps must go first, because SendMapSet erases the whole card. For maps and waypoints together,
// the map image is written and verified, and SendUserData then opens that image and adds the
// waypoints. The other order would wipe the waypoints again.
void DcpXferThread_t::Send(usb::PhasedProgress_t& progress) {
  const std::uint64_t cardSize = CheckPreprogrammed();
  if (m_kinds.HasMaps()) SendMapSet(progress, cardSize);
  if (HasUserData(m_kinds)) SendUserData(progress);
}

// Returns the usable size of the card, for example 2097152 for 512 blocks of 4096 bytes, and asks
// for consent if the card holds a pre-programmed image. Send calls it for user data too, not just
// for maps.
std::uint64_t DcpXferThread_t::CheckPreprogrammed() {
  const thr::Event_t& terminate = m_accessPoint.GetTerminateEvent();
  bool preprogrammed = false;
  std::uint64_t size = 0;
  {
    // The inner scope drops the disk and the read-only medium before the user is asked, so nothing
    // stays open on the card while a message box waits.
    const dsk::MediaPtr_t media(new DcpMedia_t(m_devicePath, terminate, true));
    size = media->GetSize();
    try {
      const dsk::DiskPtr_t disk(new dsk::Disk_t(media, kCacheBlocksCheck));
      preprogrammed = disk->IsPreprogrammed();
    } catch (const dsk::BadStream_t&) {
      // No image on the card: nothing to ask about.
    }
  }
  if (preprogrammed) {
    const std::wstring warning = win::ResString_t(5742, GLO_HERE).Format(GetMakerWebAddress(), GLO_HERE);
    // Either No leaves through ExitThread_t before a map set is built or a block erased, so the
    // card keeps its data. Both questions have to be passed to go on.
    if (m_messageBox.Ask(warning, kPreprogrammedQuestion, 0) == kAnswerNo) throw glo::ExitThread_t();
    if (m_messageBox.Ask(Text(5741), kPreprogrammedQuestion, 0) == kAnswerNo) throw glo::ExitThread_t();
  }
  return size;
}

// Builds the image in a temporary file first and touches the card only when that has worked, so a
// failed build leaves the old contents in place. After that the card is erased, written and
// compared with the file.
void DcpXferThread_t::SendMapSet(usb::PhasedProgress_t& progress, std::uint64_t cardSize) {
  const thr::Event_t& terminate = m_accessPoint.GetTerminateEvent();
  // Has to live to the end of the method, since the file is read twice: once for writing and once
  // for verifying.
  const win::SmartTempFile_t temp(win::own_temp::kMapImage);
  const MapImageBuilder_t builder = GetMapImageBuilder();
  if (!builder) throw glo::Exception_t(GLO_HERE, std::wstring(L"No map-set image builder is installed."));
  // The builder counts in its own progress; the dialog shows the phases
  // it announces.
  ioa::Progress_t builderProgress(0, ioa::ePhaseBuildMapSet);
  // Filled by position. The three phase callbacks look alike, so swapping two of them would still
  // compile and would show the wrong texts; the same goes for the two flags near the end.
  const MapImageRequest_t request{&m_messageBox,
                                  &builderProgress,
                                  terminate,
                                  [&progress] { progress.SetPhase(usb::kPhaseBuildingIndex, 0); },
                                  [&progress] { progress.SetPhase(usb::kPhaseBuildingTraffic, 0); },
                                  [&progress] { progress.SetPhase(usb::kPhaseBuildingMapSet, 0); },
                                  m_database.get(),
                                  Text(kUnitName),
                                  cardSize,
                                  true,
                                  false,
                                  temp.GetName()};
  builder(request);

  std::uint32_t size = 0;
  {
    win::File_t image(temp.GetName(), win::GENERIC_READ, win::OPEN_EXISTING);
    // Write and Verify are given a 32-bit size. Narrowing it here, before EraseAll, means that a
    // failure costs nothing on the card.
    size = glo::NumericCast<std::uint32_t>(image.GetSize(), GLO_HERE);
  }
  usb::DataCard_t card(terminate, m_devicePath);
  {
    bin::ifstream in(temp.GetName());
    glo::Assert(!in.bad(), GLO_HERE);
    card.EraseAll(progress);
    card.Write(in, size, progress);
  }
  // A second stream is opened because the first was read through by Write, and Verify has to
  // compare from the first byte again.
  bin::ifstream again(temp.GetName());
  glo::Assert(!again.bad(), GLO_HERE);
  // A mismatch tells the user and ends the worker, so user data requested in the same send is not
  // added to an image that did not verify.
  if (!card.Verify(again, size, progress)) {
    m_messageBox.Ask(Text(8412), kNoticeIcon, 0);
    throw glo::ExitThread_t();
  }
}

void DcpXferThread_t::SendUserData(usb::PhasedProgress_t& progress) {
  const thr::Event_t& terminate = m_accessPoint.GetTerminateEvent();
  // media owns the medium. The plain pointer is kept only to reach DcpMedia_t::Flush at the end,
  // and is valid as long as media is.
  DcpMedia_t* const card = new DcpMedia_t(m_devicePath, terminate, false);
  const dsk::MediaPtr_t media(card);
  dsk::DiskPtr_t image;
  try {
    image = dsk::DiskPtr_t(new dsk::Disk_t(media, kCacheBlocksUserData));
  } catch (const dsk::BadStream_t&) {
    // No usable image on the card: a new one over the whole card.
    try {
      // Only a card without a usable image gets here; otherwise the existing image is kept and the
      // user data joins it. If the size cannot be laid out, OutOfRange_t leads to a notice and the
      // send ends before any user data is written.
      const dsk::Geometry_t geometry(media->GetSize());
      image = dsk::DiskPtr_t(new dsk::Disk_t(media, kCacheBlocksUserData, geometry));
    } catch (const glo::OutOfRange_t&) {
      m_messageBox.Ask(win::ResString_t(5747, GLO_HERE).Format(Text(kUnitName), GLO_HERE), kNoticeIcon, 0);
      throw glo::ExitThread_t();
    }
  }
  CardAdmPhases_t phases(progress);
  try {
    // When the image is full the send ends without a flush, yet blocks already changed in the
    // medium's cache are still written back when media is destroyed. The card may then hold part
    // of the data.
    WriteAdmImage(progress, phases, *m_database, m_kinds, image);
  } catch (const dsk::DiskFull_t&) {
    m_messageBox.Ask(Text(5776), kNoticeIcon, 0);
    throw glo::ExitThread_t();
  }
  // The image's pending sectors, then the card blocks they changed: a
  // block that could not be written back fails the transfer here, before
  // it could be told complete.
  image->Flush();
  // Dropping the image before the card is flushed means that whatever it might still write on its
  // way out is covered by that flush as well.
  image = dsk::DiskPtr_t();
  card->Flush();
}

void DcpXferThread_t::Receive(usb::PhasedProgress_t& progress) {
  const thr::Event_t& terminate = m_accessPoint.GetTerminateEvent();
  // Starts from an empty database, because IsEmpty decides at the end whether the receive brought
  // anything.
  m_database->EraseAll();
  try {
    const dsk::MediaPtr_t media(new DcpMedia_t(m_devicePath, terminate, true));
    const dsk::DiskPtr_t image(new dsk::Disk_t(media, kCacheBlocksCheck));

    if (m_kinds.HasMaps()) {
      const win::SmartTempFile_t temp(win::own_temp::kMapSetList);
      // A card without a map list is no error: the step is skipped and the user data is still
      // read.
      if (CopyMapListOut(image, temp.GetName())) {
        try {
          bin::ifstream in(temp.GetName());
          if (in.bad()) throw glo::Exception_t(GLO_HERE, std::wstring(L"The map list could not be read."));
          m_database->Read(in);
        } catch (const gdb::BadStream_t&) {
          // A damaged map list costs only the maps. What was read of it is removed, and the
          // receive goes on with the user data.
          m_database->EraseAllMaps();
        }
      }
    }

    if (HasUserData(m_kinds)) {
      CardAdmPhases_t phases(progress);
      try {
        // Unreadable user data brings a notice but does not end the receive, so maps that were
        // already read are kept.
        ReadAdmImage(progress, phases, image, m_kinds, *m_database);
      } catch (const fil::BadFilePosition_t&) {
        m_messageBox.Ask(Text(5771), kNoticeIcon, 0);
      } catch (const adm::InvalidFileFormat_t&) {
        m_messageBox.Ask(Text(5771), kNoticeIcon, 0);
      } catch (const adm::VersionMismatch_t&) {
        m_messageBox.Ask(
            win::ResString_t(5773, GLO_HERE).Format(win::BuildInfo_t::Instance().GetProductName(), GLO_HERE),
            kNoticeIcon, 0);
      }
    }

    m_database->CompleteTransaction();
    // One item is enough for success: if the maps arrived but the waypoints were unreadable, the
    // user sees the notice and the transfer still ends as complete.
    if (!m_database->IsEmpty()) return;
    // Must not return normally, since Body would then go on to announce a successful receive.
    TellNothingReceived(m_messageBox, m_kinds);
  } catch (const dsk::BadStream_t&) {
    // Opening a card that holds no image, such as a blank one, ends here: the user is told and the
    // dialog closes as incomplete.
    m_messageBox.Ask(Text(5761), kNoticeIcon, 0);
    throw glo::ExitThread_t();
  }
}

// ---------------------------------------------------------------------------

unsigned DcpProgressThread_t::ThreadProc(dio::ThreadContext_t* context) {
  win::InstallStructuredExceptionTranslator();
  glo::Assert(context != nullptr && context->GetArgument() != nullptr, GLO_HERE);
  const std::unique_ptr<Start_t> start(static_cast<Start_t*>(context->GetArgument()));
  // The copy holds its own share of the progress object, which keeps the reference given to the
  // thread object below valid until Run has returned.
  const Start_t block = *start;
  dio::UIAccessPoint_t accessPoint = context->GetUIAccessPoint();
  // Its drawing gives way to a cancel: the dialog then waits for the
  // worker and serves no calls, and the worker may wait for the abort.
  dio::UIAccessPoint_t drawing(accessPoint.GetOwner(), accessPoint.GetMessage(), block.workerTerminate);
  dio::RemoteReference_t progressRef(tui::kProgressDialogId, drawing);
  tui::ProxyProgressDlg_t progressDialog(progressRef);
  DcpProgressThread_t thread(accessPoint, block.devicePath, *block.progress, progressDialog, block.workerTerminate,
                             block.direction);
  thread.Run();
  return 0;
}

DcpProgressThread_t::DcpProgressThread_t(const dio::UIAccessPoint_t& accessPoint, const std::wstring& devicePath,
                                         usb::PhasedProgress_t& progress, tui::ProgressDlgIntf_t& progressDialog,
                                         const thr::Event_t& workerTerminate, std::int32_t direction)
    : m_accessPoint(accessPoint),
      m_devicePath(devicePath),
      m_progress(progress),
      m_progressDialog(progressDialog),
      m_workerTerminate(workerTerminate),
      m_direction(direction) {}

void DcpProgressThread_t::Run() noexcept {
  try {
    Loop();
  } catch (...) {
    HandleProgressFailure(m_accessPoint);
  }
}

void DcpProgressThread_t::Loop() {
  // The order fixes the meaning of the index below: 0 is this thread's own end, 1 the worker's
  // cancel, 2 a new phase.
  const std::vector<thr::Event_t> events{m_accessPoint.GetTerminateEvent(), m_workerTerminate,
                                         m_progress.GetPhaseChangedEvent()};
  try {
    for (;;) {
      // Checked before each wait, so a done phase that was set before the loop began, or while a
      // line was being drawn, is still noticed.
      if (m_progress.GetPhase() == usb::kPhaseDone) {
        ShowTransferDone(m_progressDialog, m_direction);
        m_progressDialog.HideProgressBar();
        return;
      }
      // The timeout refreshes the percentage once a second while the phase stays the same.
      const std::size_t which = thr::WaitAny(events, 1000);
      if (which == 0) throw glo::Terminate_t(GLO_HERE);
      if (which == 1) break;
      if (which == 2) {
        ShowPhase();
        ShowPercent();
      } else if (which == thr::kWaitTimedOut) {
        ShowPercent();
      } else {
        throw win::Error_t(GLO_HERE);
      }
    }
  } catch (const glo::Terminate_t&) {
    // A drawing that the user's cancel released goes on to the abort.
    if (m_accessPoint.GetTerminateEvent().Wait(0) || !m_workerTerminate.Wait(0)) throw;
  }
  // Reached only after the worker was cancelled, either by the break above or by a drawing call
  // that the cancel ended.
  AbortPipes();
  throw glo::Terminate_t(GLO_HERE);
}

void DcpProgressThread_t::AbortPipes() {
  const thr::Event_t& own = m_accessPoint.GetTerminateEvent();
  try {
    // Its own handle: the worker's may be blocked in the request to break.
    // Its requests end once this thread is told to end.
    usb::EzUsbDevice_t device(own, m_devicePath);
    // One abort breaks only the requests pending at that moment, and the worker may issue another
    // right after it. So the abort is repeated until this thread is told to end or the transfer
    // turns out to be done.
    while (!own.Wait(0) && m_progress.GetPhase() != usb::kPhaseDone) {
      device.AbortPipes();
      // Waiting on the event instead of sleeping lets the thread stop at once when it is told to
      // end.
      own.Wait(kPipeAbortInterval);
    }
  } catch (const usb::EzUsbDeviceError_t&) {
    // A programmer that is gone has nothing left to break.
  }
}

// Only the four user-data phases have separate texts by direction: waypoints show 5724 when
// sending and 5725 when receiving. A phase newly used by a card operation needs a case here, or
// the default throws Assert_t.
void DcpProgressThread_t::ShowPhase() {
  const bool send = m_direction == 0;
  std::uint32_t id = 0;
  switch (m_progress.GetPhase()) {
    case usb::kPhaseInitializing: id = 5714; break;
    case usb::kPhaseBuildingMapSet: id = 5717; break;
    case usb::kPhaseBuildingIndex: id = 5716; break;
    case usb::kPhaseBuildingTraffic: id = 8431; break;
    case usb::kPhaseErasing: id = 5760; break;
    case usb::kPhaseProximity: id = send ? 5726 : 5727; break;
    case usb::kPhaseWaypoints: id = send ? 5724 : 5725; break;
    case usb::kPhaseRoutes: id = send ? 5720 : 5721; break;
    case usb::kPhaseTracks: id = send ? 5722 : 5723; break;
    case usb::kPhaseWriting: id = 5748; break;
    case usb::kPhaseReading: id = 5750; break;
    case usb::kPhaseVerifying: id = 5749; break;
    // The worker may finish between the check in Loop and this call. Nothing is drawn then, and
    // the next pass of Loop shows the done texts.
    case usb::kPhaseDone: return;
    default: throw glo::Assert_t(GLO_HERE);
  }
  m_progressDialog.SetItemText(tui::kSecondLineId, Text(id));
}

// m_counter is handed over on each call and so carries its state from one refresh to the next. At
// 50 of 100 units the line reads "50% complete".
void DcpProgressThread_t::ShowPercent() {
  ShowTransferPercent(m_progressDialog, m_progress.GetPercent(), false, m_counter,
                      [this] { return m_progress.GetRemainingText(); });
}

}  // namespace gdx
