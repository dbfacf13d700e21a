// The removable-media worker and its copies. The drive is this computer's
// own file system below the mount path; what the medium does (free space,
// flush, the writes themselves) is asked of the unit's RemovableDrive_t.
#include "GDX_RemovableMediaXferThread.h"

#include "BIN_fstream.h"
#include "DIO_Reference.h"
#include "DIO_Thread.h"
#include "DSK_Directory.h"
#include "DSK_Disk.h"
#include "DSK_Exception.h"
#include "DSK_File.h"
#include "DSK_Partition.h"
#include "DSK_PosixMedia.h"
#include "FIL_FileError.h"
#include "GDB_Database.h"
#include "GDB_Exception.h"
#include "GDX_AdmImage.h"
#include "GDX_GpsUnit.h"
#include "GDX_GpsXferThread.h"
#include "GDX_GpxFile.h"
#include "GDX_MapImage.h"
#include "GDX_ProgressThreadProc.h"
#include "GDX_RemovableMedia.h"
#include "GDX_TransferThread.h"
#include "GLO_Exception.h"
#include "GLO_NumericCast.h"
#include "GPD_Document.h"
#include "THR_Event.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "WIN_Error.h"
#include "WIN_File.h"
#include "WIN_Folders.h"
#include "WIN_FoundFile.h"
#include "WIN_Path.h"
#include "WIN_ResString.h"
#include "WIN_SiblingTempFile.h"
#include "WIN_SmartTempFile.h"
#include "WIN_StructuredException.h"
#include "syserr.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace gdx {

namespace {

// A cancel is noticed and the progress moves only between blocks, so this size sets how coarse
// both are.
constexpr std::size_t kBlockSize = 1048576;
constexpr std::uint32_t kPreprogrammedQuestion = 0x134;  // yes/no, exclamation, No as default
constexpr int kAnswerNo = 7;

std::wstring Text(std::uint32_t id) { return win::ResString_t(id, GLO_HERE).Get(); }

// The error for errno as it stands.
RemovableMediaDeviceError_t ErrnoError(const char* file, std::uint16_t line) {
  return RemovableMediaDeviceError_t(file, line, syserr::SetLastErrorFromErrno());
}

// The folder part of a path ("/" kept).
std::wstring FolderOf(const std::wstring& path) {
  // The closing slash stays because CreateFolders insists on it: "/a/b.img" gives "/a/". A path
  // without a slash gives an empty folder.
  const std::size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// The copy of both directions, through the drive's writes where one is
// given: the terminate event is tested before each block and decides the
// rename after the last sync; the target takes
// the place of its partial copy beside it only when that is complete and
// on the medium.
void CopyBlocks(RemovableDrive_t* drive, win::File_t& source, const std::wstring& destination,
                thr::Progress_t& progress, const thr::Event_t& terminate) {
  // A write that takes nothing is ENOSPC: the medium is full.
  const auto fail = [](int error) {
    // The calls on the partial copy return their error number, so it is put into errno, where
    // ErrnoError looks for it.
    errno = error;
    return ErrnoError(GLO_HERE);
  };
  win::PartialCopy_t out;
  if (const int error = out.Make(win::FileSystemPath(destination)); error != 0) throw fail(error);
  win::PartialCopy_t::WriteOnce_t write;
  // Without a drive the function stays empty. That is the receiving direction, where the target is
  // a file on this computer and the card is only read.
  if (drive != nullptr) {
    write = [drive](int fd, const void* bytes, std::size_t count) { return drive->Write(fd, bytes, count); };
  }
  std::vector<std::uint8_t> block(kBlockSize);
  for (;;) {
    // A wait of zero only looks at the event and does not hold up the copy.
    if (terminate.Wait(0)) throw glo::Terminate_t(GLO_HERE);
    std::size_t count = 0;
    try {
      count = source.Read(block.data(), block.size());
    } catch (const win::FileError_t& e) {
      // The code is kept but the type changes, because HandleRemovableMediaErrors catches only the
      // device error.
      throw RemovableMediaDeviceError_t(GLO_HERE, e.GetCode());
    }
    // Reading nothing means the end of the source. An empty source therefore goes straight on to
    // the commit and gives an empty target.
    if (count == 0) break;
    if (const int error = out.Write(block.data(), count, write); error != 0) throw fail(error);
    progress.Advance(static_cast<std::uint32_t>(count));
  }
  if (const int error = win::CommitUnlessCancelled(out, &terminate.GetCommitClaim()); error != 0) throw fail(error);
}

// Whether a file is at the path; a drive that cannot be looked at is a
// device error.
bool Find(const std::wstring& path, std::uint64_t* size = nullptr, glo::Time_t* written = nullptr) {
  try {
    const win::FoundFile_t found(path);
    // A folder of that name counts as no file. Where the result is false, size and written keep
    // the values they had, so callers may use them only after a true.
    if (!found.IsValid() || found.IsDirectory()) return false;
    if (size != nullptr) *size = found.GetSize();
    if (written != nullptr) *written = found.GetLastWriteTime();
    return true;
  } catch (const win::Error_t& e) {
    if (e.GetCode() == syserr::kFileNotFound || e.GetCode() == syserr::kPathNotFound) return false;
    throw RemovableMediaDeviceError_t(GLO_HERE, e.GetCode());
  }
}

// Failures in making the folders take the device error type here, so that the user is told of them
// like a failed copy.
void CreateFoldersOf(RemovableDrive_t& drive, const std::wstring& path) {
  try {
    drive.CreateFolders(FolderOf(path));
  } catch (const win::Error_t& e) {
    throw RemovableMediaDeviceError_t(GLO_HERE, e.GetCode());
  }
}

win::File_t OpenForReading(const std::wstring& path) {
  return win::File_t(path, win::GENERIC_READ, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL,
                     win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
}

// The GPX file of the asked kinds: a copy of the database without the
// kinds not asked (routes keep the waypoints they use).
void WriteSelectedGpx(const gdb::Database_t& database, const DataKindSet_t& kinds, const std::wstring& path) {
  // The erasing is done on a copy, since the ADM file and the GPX file are both written from the
  // same database. Maps are left out whatever was asked.
  gdb::Database_t selected(database);
  selected.EraseAllMaps();
  if (!kinds.HasWaypoints() && !kinds.HasRoutes()) {
    selected.EraseAllWaypoints();
  } else if (!kinds.HasWaypoints()) {
    // Routes without waypoints were asked for: erasing all the waypoints would also take those the
    // routes run through.
    selected.EraseUnusedWaypoints();
  } else if (!kinds.HasRoutes()) {
    selected.EraseAllRoutes();
  }
  if (!kinds.HasTracks()) selected.EraseAllTracks();
  gpx::WriteGpxFile(path, selected);
}

// A request for maps alone skips the user data in both directions, so a send of that kind leaves
// the user data files on the card as they are.
bool HasUserData(const DataKindSet_t& kinds) { return kinds.HasWaypoints() || kinds.HasRoutes() || kinds.HasTracks(); }

// A card that is gone shows itself on Linux as an I/O error or a device
// no longer there, beside the codes of a missing file or drive.
bool IsCardGone(std::uint32_t code) {
  return code == syserr::kFileNotFound || code == syserr::kNotReady || code == syserr::kIoDevice ||
         code == syserr::kDeviceNotConnected;
}

}  // namespace

RemovableMediaDeviceError_t::RemovableMediaDeviceError_t(const char* sourceFile, std::uint16_t line)
    : win::Error_t(sourceFile, line) {}

RemovableMediaDeviceError_t::RemovableMediaDeviceError_t(const char* sourceFile, std::uint16_t line,
                                                         std::uint32_t code)
    : win::Error_t(sourceFile, line, code) {}

void CopyToRemovableMedia(RemovableDrive_t& drive, win::File_t& source, const std::wstring& destination,
                          thr::Progress_t& progress, const thr::Event_t& terminate) {
  CopyBlocks(&drive, source, destination, progress, terminate);
}

// The range is two units more than the file, left over for the reader that goes on with the same
// progress: 5000 bytes give 5002, of which the copy uses 5000. The sum is made in 64 bits, because
// in 32 bits a size of 4294967295 would wrap round to 1.
void CopyFromRemovableMedia(const std::wstring& source, const std::wstring& destination,
                            RemovableMediaProgress_t& progress, const thr::Event_t& terminate) {
  win::File_t in = OpenForReading(source);
  const std::uint32_t size = glo::NumericCast<std::uint32_t>(in.GetSize(), GLO_HERE);
  progress.SetPhase(eMSTORPhaseUserData, glo::NumericCast<std::uint32_t>(std::uint64_t{size} + 2, GLO_HERE));
  CopyBlocks(nullptr, in, destination, progress, terminate);
}

// Rethrows the exception being handled, so it may be called only while a catch block is active.
// Anything but a device error passes through to the caller.
void HandleRemovableMediaErrors(tui::MessageBoxIntf_t& messageBox, tui::ProgressDlgIntf_t& dialog) {
  try {
    throw;
  } catch (const RemovableMediaDeviceError_t& e) {
    // An aborted operation is not reported, and the dialog is not closed from here.
    if (e.GetCode() == syserr::kOperationAborted) return;
    // A card that is gone gets a fixed text, and other failures get the system's message added to
    // theirs. The dialog is closed after the box has been answered, not under it.
    const std::wstring text = IsCardGone(e.GetCode()) ? Text(8425) : Text(8426) + e.SystemMessage();
    messageBox.Ask(text, kNoticeIcon, 0);
    dialog.Close();
  }
}

// ---------------------------------------------------------------------------

unsigned RemovableMediaXferThread_t::ThreadProc(dio::ThreadContext_t* context) {
  win::InstallStructuredExceptionTranslator();
  glo::Assert(context != nullptr && context->GetArgument() != nullptr, GLO_HERE);
  // Ownership is taken at once, so the request is freed however this function is left.
  const std::unique_ptr<RemovableMediaXferRequest_t> owned(
      static_cast<RemovableMediaXferRequest_t*>(context->GetArgument()));
  const RemovableMediaXferRequest_t request = *owned;
  dio::UIAccessPoint_t accessPoint = context->GetUIAccessPoint();
  dio::RemoteReference_t progressRef(tui::kProgressDialogId, accessPoint);
  dio::RemoteReference_t boxRef(tui::kMessageBoxId, accessPoint);
  // The worker is handed these two by reference. They are declared before it and so are destroyed
  // after it.
  tui::ProxyProgressDlg_t progressDialog(progressRef);
  tui::ProxyMessageBox_t messageBox(boxRef);
  RemovableMediaXferThread_t worker(accessPoint, progressDialog, messageBox, request);
  worker.Run();
  return 0;
}

RemovableMediaXferThread_t::RemovableMediaXferThread_t(const dio::UIAccessPoint_t& accessPoint,
                                                       tui::ProgressDlgIntf_t& progressDialog,
                                                       tui::MessageBoxIntf_t& messageBox,
                                                       const RemovableMediaXferRequest_t& request)
    : m_accessPoint(accessPoint),
      m_progressDialog(progressDialog),
      m_messageBox(messageBox),
      m_database(request.database),
      m_direction(request.direction),
      m_kinds(request.kinds),
      m_drive(request.drive) {}

// An exception that left a noexcept function would end the program, so everything is caught here.
// The lambda can rethrow the exception because this catch block is still active while
// HandleWorkerFailure runs.
void RemovableMediaXferThread_t::Run() noexcept {
  try {
    Body();
  } catch (...) {
    HandleWorkerFailure(m_accessPoint, m_progressDialog,
                        [this] { HandleRemovableMediaErrors(m_messageBox, m_progressDialog); });
  }
}

// Starts a second thread that shows the progress, does the transfer on this one, and then waits
// until the other has shown the end. Direction 0 sends, and any other value receives.
void RemovableMediaXferThread_t::Body() {
  glo::Assert(m_database != nullptr && m_drive != nullptr, GLO_HERE);
  const thr::Event_t& terminate = m_accessPoint.GetTerminateEvent();
  // The progress is shared with the display thread through its start data, so neither thread
  // depends on the other to keep it alive.
  const auto shared = std::make_shared<RemovableMediaProgress_t>(0, eMSTORPhaseStart);
  RemovableMediaProgress_t& progress = *shared;
  auto progressThread = std::make_unique<dio::Thread_t>(
      &RemovableMediaProgressThread_t::ThreadProc, m_accessPoint.GetOwner(), m_accessPoint.GetMessage(),
      new RemovableMediaProgressThread_t::Start_t{shared, m_direction}, false);
  std::this_thread::yield();

  if (m_direction == 0) {
    Send(progress);
  } else {
    Receive(progress);
  }

  // This phase is what ends the loop of the progress thread, so it has to be set before the wait
  // below.
  progress.SetPhase(eMSTORPhaseDone, 0);
  // Until the done texts are on screen; a cancel meanwhile ends the wait.
  const std::vector<thr::Event_t> ends{progressThread->GetDoneEvent(), terminate};
  // The result is the index of the event that ended the wait: 0 is the progress thread's done
  // event, and anything else counts as a cancel.
  if (thr::WaitAny(ends, thr::INFINITE) != 0) throw glo::Terminate_t(GLO_HERE);
  progressThread.reset();
}

// Turns a failed query into a device error, so that it is reported to the user like a failed copy.
std::uint64_t RemovableMediaXferThread_t::FreeSpace() {
  try {
    return m_drive->GetFreeSpace();
  } catch (const win::Error_t& e) {
    throw RemovableMediaDeviceError_t(GLO_HERE, e.GetCode());
  }
}

// The maps go first. SendUserData asks for the free space again, so it reckons with what the new
// image has taken.
void RemovableMediaXferThread_t::Send(RemovableMediaProgress_t& progress) {
  if (m_kinds.HasMaps()) SendMapSet(progress);
  if (HasUserData(m_kinds)) SendUserData(progress);
  progress.SetPhase(eMSTORPhaseFinalizing, 0);
  // The files may not be on the card until the flush has gone through, so
  // a flush that fails is told like any other failure of the drive.
  try {
    m_drive->Flush();
  } catch (const win::Error_t& e) {
    throw RemovableMediaDeviceError_t(GLO_HERE, e.GetCode());
  }
}

void RemovableMediaXferThread_t::SendMapSet(RemovableMediaProgress_t& progress) {
  const thr::Event_t& terminate = m_accessPoint.GetTerminateEvent();
  const std::wstring drive = m_drive->GetRoot();
  const std::wstring image = SupplementalMapPath(drive);
  // What a killed send's partial copy takes is free room: it goes first.
  win::RemovePartialCopies(win::FileSystemPath(image));
  std::uint64_t free = FreeSpace();
  std::uint64_t oldSize = 0;
  if (Find(image, &oldSize)) {
    // The old image counts as room, as in GetMapCapacity: with 100 MB free and an image of 40 MB,
    // the builder is told of 140 MB.
    free += oldSize;
    bool preprogrammed = false;
    try {
      const dsk::MediaPtr_t media = new dsk::PosixMedia_t(image, true);
      const dsk::DiskPtr_t disk = new dsk::Disk_t(media, 8);
      preprogrammed = disk->IsPreprogrammed();
    } catch (const dsk::BadStream_t&) {
      // Not a disk image: replaced without questions.
    } catch (const win::Error_t& e) {
      throw RemovableMediaDeviceError_t(GLO_HERE, e.GetCode());
    } catch (const fil::FileError_t&) {
      // No code is taken from this exception. With kNotReady in its place, IsCardGone answers true
      // and the user sees the text for a missing card.
      throw RemovableMediaDeviceError_t(GLO_HERE, syserr::kNotReady);
    }
    // Both questions have to be passed. No to either one leaves before anything is built, so the
    // old image stays on the card.
    if (preprogrammed) {
      const std::wstring warning = win::ResString_t(5742, GLO_HERE).Format(GetMakerWebAddress(), GLO_HERE);
      if (m_messageBox.Ask(warning, kPreprogrammedQuestion, 0) == kAnswerNo) throw glo::ExitThread_t();
      if (m_messageBox.Ask(Text(5741), kPreprogrammedQuestion, 0) == kAnswerNo) throw glo::ExitThread_t();
    }
  }

  // The image is built on this computer and copied afterwards, so the card's image is not touched
  // during the build. The temporary file is declared before the source that reads it, so the
  // source is closed first.
  const win::SmartTempFile_t temp(win::own_temp::kMapImage);
  const MapImageBuilder_t builder = GetMapImageBuilder();
  if (!builder) throw glo::Exception_t(GLO_HERE, std::wstring(L"No map-set image builder is installed."));
  // The callbacks hold the progress by reference. It belongs to Body, which keeps it until the
  // send is over.
  const MapImageRequest_t request{&m_messageBox,
                                  &progress,
                                  terminate,
                                  [&progress] { progress.SetPhase(eMSTORPhaseBuildIndexFiles, 0); },
                                  [&progress] { progress.SetPhase(eMSTORPhaseBuildTrafficFiles, 0); },
                                  [&progress] { progress.SetPhase(eMSTORPhaseBuildMapSet, 0); },
                                  m_database.get(),
                                  drive,
                                  free,
                                  true,
                                  false,
                                  temp.GetName()};
  builder(request);

  // The folders are made only after the build, so a build that throws leaves no empty folders on
  // the card.
  CreateFoldersOf(*m_drive, image);
  win::File_t source = OpenForReading(temp.GetName());
  // The progress counts in 32 bits, so a range can be at most 4294967295.
  const std::uint32_t size = glo::NumericCast<std::uint32_t>(source.GetSize(), GLO_HERE);
  progress.SetPhase(eMSTORPhaseMapSet, size);
  CopyToRemovableMedia(*m_drive, source, image, progress, terminate);
}

// Writes the user data twice, once as an ADM file and once as a GPX file. Both are finished on
// this computer before the first byte of either goes to the card.
void RemovableMediaXferThread_t::SendUserData(RemovableMediaProgress_t& progress) {
  const thr::Event_t& terminate = m_accessPoint.GetTerminateEvent();
  const std::wstring drive = m_drive->GetRoot();
  const std::wstring adm = MakeAdmUserDataPath(drive);
  const std::wstring gpx = MakeGpxUserDataPath(drive);
  // What a killed send's partial copies take is free room: they go first.
  win::RemovePartialCopies(win::FileSystemPath(adm));
  win::RemovePartialCopies(win::FileSystemPath(gpx));
  std::uint64_t free = FreeSpace();
  // One variable serves both files, since Find sets it whenever it returns true. With 1000 bytes
  // free, an ADM file of 200 and no GPX file, free becomes 1200.
  std::uint64_t size = 0;
  if (Find(adm, &size)) free += size;
  if (Find(gpx, &size)) free += size;

  const win::SmartTempFile_t admTemp(win::own_temp::kUserDataAdm);
  WriteAdmFile(m_messageBox, terminate, *m_database, m_kinds, drive, free, admTemp.GetName());
  const win::SmartTempFile_t gpxTemp(win::own_temp::kUserDataGpx);
  WriteSelectedGpx(*m_database, m_kinds, gpxTemp.GetName());

  CreateFoldersOf(*m_drive, adm);
  CreateFoldersOf(*m_drive, gpx);
  // Both sources are opened before the first copy, because the room test and the progress range
  // need the two sizes together.
  win::File_t admSource = OpenForReading(admTemp.GetName());
  win::File_t gpxSource = OpenForReading(gpxTemp.GetName());
  const std::uint64_t total = admSource.GetSize() + gpxSource.GetSize();
  // Tested before either copy starts, so a refusal leaves both old files on the card. With 1200
  // bytes of room, a total of 1200 still passes and 1201 does not.
  if (total > free) {
    m_messageBox.Ask(win::ResString_t(5747, GLO_HERE).Format(drive, GLO_HERE), kNoticeIcon, 0);
    throw glo::ExitThread_t();
  }
  // One range covers both copies, and the second goes on where the first stopped: with files of
  // 800 and 200 bytes, the first ends at 800 of 1000.
  progress.SetPhase(eMSTORPhaseUserData, glo::NumericCast<std::uint32_t>(total, GLO_HERE));
  CopyToRemovableMedia(*m_drive, admSource, adm, progress, terminate);
  // Copied second, the GPX file normally bears a time no earlier than the ADM file's.
  // ReceiveUserData, which goes by these times, then chooses it.
  CopyToRemovableMedia(*m_drive, gpxSource, gpx, progress, terminate);
}

// The database is emptied first, so what it holds at the end came from the card. Receiving nothing
// is not a failure: the user is told, and the worker goes on to its normal end.
void RemovableMediaXferThread_t::Receive(RemovableMediaProgress_t& progress) {
  m_database->EraseAll();
  if (m_kinds.HasMaps()) ReceiveMapList(progress);
  if (HasUserData(m_kinds)) ReceiveUserData(progress);
  m_database->CompleteTransaction();
  if (!m_database->IsEmpty()) return;
  TellNothingReceived(m_messageBox, m_kinds);
}

void RemovableMediaXferThread_t::ReceiveMapList(RemovableMediaProgress_t& progress) {
  const std::wstring image = SupplementalMapPath(m_drive->GetRoot());
  try {
    // A card without an image simply has no maps, and the user data are still read afterwards.
    if (!Find(image)) return;
    const dsk::MediaPtr_t media = new dsk::PosixMedia_t(image, true);
    const win::SmartTempFile_t temp(win::own_temp::kMapSetList);
    // The range of 2 stands for the two increments below: one once the list is copied out, one
    // once it is read into the database.
    if (!CopyMapListOut(new dsk::Disk_t(media, 8), temp.GetName(), [&] { progress.SetPhase(eMSTORPhaseMapSet, 2); }))
      return;
    progress.Increment();
    bin::ifstream in(temp.GetName());
    if (in.bad()) throw glo::Exception_t(GLO_HERE, std::wstring());
    m_database->Read(in);
    progress.Increment();
  } catch (const dsk::BadStream_t&) {
    // A damaged image counts as one without maps. Maps read before the damage showed are erased,
    // and the receive goes on with the user data.
    m_database->EraseAllMaps();
  } catch (const gdb::BadStream_t&) {
    m_database->EraseAllMaps();
  } catch (const win::Error_t& e) {
    throw RemovableMediaDeviceError_t(GLO_HERE, e.GetCode());
  } catch (const fil::FileError_t&) {
    throw RemovableMediaDeviceError_t(GLO_HERE, syserr::kNotReady);
  }
}

void RemovableMediaXferThread_t::ReceiveUserData(RemovableMediaProgress_t& progress) {
  const thr::Event_t& terminate = m_accessPoint.GetTerminateEvent();
  const std::wstring drive = m_drive->GetRoot();
  const std::wstring adm = MakeAdmUserDataPath(drive);
  const std::wstring gpx = MakeGpxUserDataPath(drive);
  // Only one of the two files is read. If both are there, the ADM file is chosen only when it is
  // strictly later: times of 102 for ADM and 100 for GPX choose ADM, while 100 and 100 choose GPX.
  // The time of a file that was not found plays no part.
  glo::Time_t admTime, gpxTime;
  const bool hasAdm = Find(adm, nullptr, &admTime);
  const bool hasGpx = Find(gpx, nullptr, &gpxTime);
  // No message is given here, as Receive tells the user if the database is still empty at the end.
  if (!hasAdm && !hasGpx) return;
  // Equal times choose the GPX file.
  const bool readAdm = hasAdm && (!hasGpx || gpxTime.GetSeconds() < admTime.GetSeconds());

  // The file is copied off the card first and read from the copy, so the reader no longer depends
  // on the card.
  const win::SmartTempFile_t temp(win::own_temp::kUnitCopy);
  try {
    CopyFromRemovableMedia(readAdm ? adm : gpx, temp.GetName(), progress, terminate);
  } catch (const RemovableMediaDeviceError_t&) {
    // The device error is itself a win::Error_t. Without this clause the next one would catch it
    // and replace the place where it arose. What remains for that clause are errors such as a
    // failed opening of the source.
    throw;
  } catch (const win::Error_t& e) {
    throw RemovableMediaDeviceError_t(GLO_HERE, e.GetCode());
  }
  if (readAdm) {
    ReadAdmFile(m_messageBox, progress, terminate, temp.GetName(), m_kinds, *m_database);
  } else {
    ReadGpxFile(progress, temp.GetName(), m_kinds, *m_database);
  }
}

// ---------------------------------------------------------------------------

unsigned RemovableMediaProgressThread_t::ThreadProc(dio::ThreadContext_t* context) {
  return impl::RunProgressThread<RemovableMediaProgressThread_t>(context);
}

RemovableMediaProgressThread_t::RemovableMediaProgressThread_t(const dio::UIAccessPoint_t& accessPoint,
                                                               RemovableMediaProgress_t& progress,
                                                               tui::ProgressDlgIntf_t& progressDialog,
                                                               std::int32_t direction)
    : m_accessPoint(accessPoint), m_progress(progress), m_progressDialog(progressDialog), m_direction(direction) {}

// Nothing may leave this function, which is noexcept. Failures of the display are handled apart
// from those of the transfer, which Run of the worker sees to.
void RemovableMediaProgressThread_t::Run() noexcept {
  try {
    Loop();
  } catch (...) {
    HandleProgressFailure(m_accessPoint);
  }
}

// Shows phases and percentages until the phase is done, then puts up the closing texts. Body waits
// for this thread to end before the worker finishes, so those texts are on screen by then.
void RemovableMediaProgressThread_t::Loop() {
  RunProgressLoop(
      m_accessPoint, m_progress.GetPhaseChangedEvent(), [this] { return m_progress.GetPhase() == eMSTORPhaseDone; },
      [this] { ShowPhase(); }, [this] { ShowPercent(); });
  ShowTransferDone(m_progressDialog, m_direction);
  m_progressDialog.HideProgressBar();
}

void RemovableMediaProgressThread_t::ShowPhase() {
  const std::uint32_t id = MSTORPhaseText(m_progress.GetPhase());
  // A phase with no text of its own leaves the line as it was.
  if (id != 0) m_progressDialog.SetItemText(tui::kSecondLineId, Text(id));
}

void RemovableMediaProgressThread_t::ShowPercent() {
  // The remaining time is passed as a function, so its text is worked out only if it is called
  // for. The counter is a member because it has to last from one call to the next.
  ShowTransferPercent(m_progressDialog, m_progress.GetPercent(), m_progress.GetPhase() == eMSTORPhaseFinalizing,
                      m_counter, [this] { return m_progress.GetRemainingText(); });
}

}  // namespace gdx
