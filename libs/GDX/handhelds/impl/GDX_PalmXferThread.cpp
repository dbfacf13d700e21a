// The Palm map-set transfer's worker and progress thread.
#include "GDX_PalmXferThread.h"

#include "DIO_Reference.h"
#include "DIO_Thread.h"
#include "DSK_Exception.h"
#include "GDB_Database.h"
#include "GDX_GpsXferThread.h"
#include "GDX_ProgressThreadProc.h"
#include "GDX_TransferThread.h"
#include "GLO_Exception.h"
#include "GLO_WinError.h"
#include "PLM_ImgToPdb.h"
#include "PLM_Libraries.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "WIN_BuildInfo.h"
#include "WIN_File.h"
#include "WIN_Folders.h"
#include "WIN_Path.h"
#include "WIN_ResString.h"
#include "WIN_SiblingTempFile.h"
#include "WIN_SmartTempFile.h"
#include "WIN_StructuredException.h"
#include "syserr.h"
#include "vol.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace gdx {

namespace {

// Builds a map-set image from the database, checks the disk room for it and queues it with the
// HotSync desktop, for the handheld's memory or a card. Run encloses the job: Body starts a second
// thread for the display, calls Transfer and waits until the final texts are shown. Both threads
// share one ioa::Progress_t, in which the worker sets phases that the other turns into texts.
// Problems the user can act on are told in a message box and then leave as glo::ExitThread_t. A
// sizer and a builder must be installed before a transfer starts.
constexpr std::uint32_t kErrorIcon = 0x10;
constexpr std::int32_t kCannotRemoveQueued = -523;
constexpr std::int32_t kCannotQueue = -504;

std::mutex g_sizerMutex;
MapImageSizer_t g_sizer;

std::wstring Text(std::uint32_t id) { return win::ResString_t(id, GLO_HERE).Get(); }

std::wstring Format(std::uint32_t id, const std::vector<std::wstring>& args) {
  return win::ResString_t(id, GLO_HERE).Format(args, GLO_HERE);
}

std::wstring ProductName() { return win::BuildInfo_t::Instance().GetProductName(); }

// The drive that holds a path: its mount point, named as the user knows it.
std::wstring DriveOf(const std::wstring& path) {
  vol::Mount_t mount;
  // A path on no listed mount is returned whole, so the disk-space message still names a place.
  if (!vol::FindMount(vol::ListMounts(), win::FileSystemPath(path), mount)) return path;
  return win::FromFileSystemPath(mount.path);
}

// Without a separator npos + 1 wraps to 0 and the whole string is returned; "/tmp/set.pdb" has its
// last one at 4 and gives "set.pdb".
std::wstring FileNameOf(const std::wstring& path) { return path.substr(path.find_last_of(L"/\\") + 1); }

}  // namespace

void SetMapImageSizer(MapImageSizer_t sizer) {
  std::lock_guard<std::mutex> lock(g_sizerMutex);
  g_sizer = std::move(sizer);
}

// Returns a copy, so the lock is not held while the sizer runs and a replacement does not disturb
// a run under way.
MapImageSizer_t GetMapImageSizer() {
  std::lock_guard<std::mutex> lock(g_sizerMutex);
  return g_sizer;
}

// Worked out at the first call and then fixed, so Transfer and the cleanup in Run name the same
// file.
const std::wstring& PalmStagingPdbPath() {
  static const std::wstring path = plm::MakeMapSetPdbPath(win::GetProductTempFolder());
  return path;
}

const std::wstring& PalmStagingImgPath() {
  static const std::wstring path = plm::MakeMapSetImgPath(win::GetProductTempFolder());
  return path;
}

PalmXferThread_t::PalmXferThread_t(const dio::UIAccessPoint_t& accessPoint, tui::ProgressDlgIntf_t& progressDialog,
                                   tui::MessageBoxIntf_t& messageBox, const DataKindSet_t& kinds,
                                   std::shared_ptr<gdb::Database_t> database, std::int32_t direction,
                                   const std::wstring& tempPath, const std::wstring& userName,
                                   const std::wstring& installLocation)
    : m_accessPoint(accessPoint),
      m_progressDialog(progressDialog),
      m_messageBox(messageBox),
      m_kinds(kinds),
      m_database(std::move(database)),
      m_direction(direction),
      m_tempPath(tempPath),
      m_userName(userName),
      m_installLocation(installLocation) {}

PalmXferThread_t::~PalmXferThread_t() = default;

// The cleanup follows success and failure alike, for instance when the conversion throws before
// anything is queued. It has its own try because an exception leaving a noexcept function would
// end the program.
void PalmXferThread_t::Run() noexcept {
  try {
    Body();
  } catch (...) {
    HandleWorkerFailure(m_accessPoint, m_progressDialog);
  }
  try {
    win::DeleteFile(PalmStagingPdbPath());
    win::DeleteFile(PalmStagingImgPath());
  } catch (...) {
  }
}

void PalmXferThread_t::Body() {
  // Shared with the progress thread's start block, so the object does not depend on this stack
  // frame alone.
  const auto shared = std::make_shared<ioa::Progress_t>(0, ioa::ePhaseStart);
  ioa::Progress_t& progress = *shared;
  auto progressThread = std::make_unique<dio::Thread_t>(
      &PalmProgressThread_t::ThreadProc, m_accessPoint.GetOwner(), m_accessPoint.GetMessage(),
      new PalmProgressThread_t::Start_t{shared, m_direction}, false);
  std::this_thread::yield();
  m_progressDialog.SetTitle(Format(5781, {Text(5795)}));
  Transfer(progress);
  // This phase is what ends the progress thread's loop; without it the wait below would end only
  // by a cancel.
  progress.SetPhase(ioa::ePhaseDone, 0);
  // Until the done texts are on screen; a cancel meanwhile ends the wait.
  const std::vector<thr::Event_t> ends{progressThread->GetDoneEvent(), m_accessPoint.GetTerminateEvent()};
  // Index 0 is the progress thread's done event; any other result counts as a cancel.
  if (thr::WaitAny(ends, thr::INFINITE) != 0) throw glo::Terminate_t(GLO_HERE);
  progressThread.reset();
}

// Does not return: Transfer relies on the throw to go no further after a failed check.
void PalmXferThread_t::Stop(const std::wstring& text) {
  m_messageBox.Ask(text, kNoticeIcon, 0);
  throw glo::ExitThread_t();
}

// Estimates the size, checks the room, builds the image into m_tempPath, checks again with the
// real size, then converts or moves the image to its staging path and queues it.
void PalmXferThread_t::Transfer(ioa::Progress_t& progress) {
  const MapImageSizer_t sizer = GetMapImageSizer();
  const MapImageBuilder_t builder = GetMapImageBuilder();
  if (!sizer || !builder) throw glo::Exception_t(GLO_HERE, std::wstring(L"No map-set image builder is installed."));

  const win::SmartTempFile_t scratch(win::own_temp::kMapSetDocument);
  std::uint64_t size = 0;
  try {
    size = sizer(*m_database, scratch.GetName(), m_messageBox);
  } catch (const dsk::ExceededMaxDiskSize_t&) {
    Stop(Format(8438, {ProductName()}));
  }

  const std::wstring drive = DriveOf(m_tempPath);
  std::uint64_t free = win::GetFreeDiskSpaceOfDrive(m_tempPath);
  // Asks for room for twice the estimate; halving the free space avoids overflow in doubling the
  // size. With 1000 free, 500 passes and 501 stops.
  if (free / 2 < size) Stop(Format(5747, {drive}));

  const thr::Event_t& terminate = m_accessPoint.GetTerminateEvent();
  // The phase callbacks capture by reference, so the builder must not keep them beyond this call.
  const MapImageRequest_t request{&m_messageBox,
                                  &progress,
                                  terminate,
                                  [&] { progress.SetPhase(ioa::ePhaseBuildIndexFiles, 0); },
                                  [&] { progress.SetPhase(ioa::ePhaseBuildTrafficFiles, 0); },
                                  [&] { progress.SetPhase(ioa::ePhaseBuildMapSet, 0); },
                                  m_database.get(),
                                  drive,
                                  free,
                                  true,  // elevation data goes in, as the size estimate counted it
                                  false,
                                  m_tempPath};
  builder(request);

  // Read again because the image now takes up space itself: what is left must hold one more file
  // of its actual size.
  free = win::GetFreeDiskSpaceOfDrive(m_tempPath);
  std::uint64_t imageSize = 0;
  {
    // Opened just for its size; the inner scope closes the handle before the file is converted or
    // renamed.
    const win::File_t image(m_tempPath, win::GENERIC_READ, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL,
                            win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
    imageSize = image.GetSize();
  }
  if (free < imageSize) Stop(Format(5747, {drive}));

  progress.SetPhase(ioa::ePhaseData, 0);
  // Only the queueing itself is guarded: the desktop's two answers that the
  // user can act on are told, everything else goes on to the catch chain.
  const auto queue = [&](const std::wstring& staged, const std::function<void()>& install) {
    try {
      install();
    } catch (const plm::Error_t& e) {
      win::DeleteFile(staged);
      // Code -523 leads to message 8413 and -504 to 8423; other codes are rethrown for Run to
      // handle. The staged file is gone in each case.
      if (e.GetCode() != kCannotRemoveQueued && e.GetCode() != kCannotQueue) throw;
      m_messageBox.Ask(Format(e.GetCode() == kCannotRemoveQueued ? 8413 : 8423, {ProductName(), FileNameOf(staged)}),
                       kErrorIcon, 0);
      throw glo::ExitThread_t();
    }
    // The staged file goes as soon as install returns, so install must be finished with it by
    // then.
    win::DeleteFile(staged);
  };
  if (m_installLocation == Text(8116)) {
    const std::wstring& staged = PalmStagingPdbPath();
    plm::ImgToPdb(m_tempPath, staged, L"KVEXSUPP");
    queue(staged, [&] { plm::InstallToHandheld(m_userName, staged); });
  } else {
    // User and volume are looked up before the rename, so a failed lookup leaves the image at
    // m_tempPath.
    const std::uint32_t user = plm::GetUserIdFromName(m_userName);
    const std::uint32_t volume = plm::FindVolumeByName(user, m_installLocation);
    const std::wstring& staged = PalmStagingImgPath();
    // Moves the image instead of copying it, so m_tempPath no longer holds it afterwards.
    if (!win::RenameIntoPlace(win::FileSystemPath(m_tempPath), win::FileSystemPath(staged))) {
      throw win::Error_t(GLO_HERE, syserr::FromErrno(errno));
    }
    queue(staged, [&] { plm::InstallToCard(user, volume, staged); });
  }
}

unsigned PalmProgressThread_t::ThreadProc(dio::ThreadContext_t* context) {
  return impl::RunProgressThread<PalmProgressThread_t>(context);
}

PalmProgressThread_t::PalmProgressThread_t(const dio::UIAccessPoint_t& accessPoint, ioa::Progress_t& progress,
                                           tui::ProgressDlgIntf_t& progressDialog, std::int32_t direction)
    : m_accessPoint(accessPoint), m_progress(progress), m_progressDialog(progressDialog), m_direction(direction) {}

void PalmProgressThread_t::Run() noexcept {
  try {
    Loop();
  } catch (...) {
    HandleProgressFailure(m_accessPoint);
  }
}

// ShowDone runs after the loop and before this thread ends, which is why Body can wait for the
// thread's done event to know the texts are up.
void PalmProgressThread_t::Loop() {
  RunProgressLoop(
      m_accessPoint, m_progress.GetPhaseChangedEvent(), [this] { return m_progress.GetPhase() == ioa::ePhaseDone; },
      [this] { ShowPhase(); }, [this] { ShowPercent(); });
  ShowDone();
}

// A phase without a case here throws, so a new phase set by the worker needs its own text.
// ePhaseDone returns early because ShowDone writes the final texts.
void PalmProgressThread_t::ShowPhase() {
  std::uint32_t id = 0;
  const ioa::Phase_t phase = m_progress.GetPhase();
  switch (phase) {
    case ioa::ePhaseStart: id = 5714; break;
    case ioa::ePhaseBuildIndexFiles: id = 5716; break;
    case ioa::ePhaseBuildTrafficFiles: id = 8431; break;
    case ioa::ePhaseBuildMapSet: id = 5717; break;
    case ioa::ePhaseData: id = 5718; break;
    case ioa::ePhaseDone: return;
    default: throw glo::Assert_t(GLO_HERE);
  }
  m_progressDialog.SetItemText(tui::kFirstLineId, Text(id));
  if (phase != ioa::ePhaseStart) m_progressDialog.SetItemText(tui::kSecondLineId, L"");
  if (phase == ioa::ePhaseData) {
    // Handing the set over cannot be stopped half-way.
    m_progressDialog.HideProgressBar();
    m_progressDialog.DisableCancel();
  }
}

void PalmProgressThread_t::ShowPercent() {
  // The remaining time goes in as a callable, so its text is made only if ShowTransferPercent asks
  // for it.
  ShowTransferPercent(m_progressDialog, m_progress.GetPercent(), m_progress.GetPhase() == ioa::ePhaseData, m_counter,
                      [this] { return m_progress.GetRemainingText(); });
}

// Only direction 0 has a bottom line; for 1 and 2 the empty string clears whatever the third line
// showed.
void PalmProgressThread_t::ShowDone() {
  std::uint32_t title = 0;
  std::uint32_t text = 0;
  std::wstring bottom;
  switch (m_direction) {
    case 0:
      title = 5775;
      text = 5712;
      bottom = Text(5774);
      break;
    case 1:
      title = 5711;
      text = 5713;
      break;
    case 2:
      title = 5758;
      text = 5759;
      break;
    default: throw glo::Assert_t(GLO_HERE);
  }
  m_progressDialog.SetItemText(tui::kFirstLineId, L"");
  m_progressDialog.SetTitle(Text(title));
  m_progressDialog.SetItemText(tui::kSecondLineId, Text(text));
  m_progressDialog.SetItemText(tui::kThirdLineId, bottom);
  m_progressDialog.Finished();
  m_progressDialog.HideProgressBar();
  // Undoes the DisableCancel of the data phase, which would otherwise leave the button disabled on
  // the finished dialog.
  m_progressDialog.EnableCancel();
}

}  // namespace gdx
