// The removable-media unit and its dialog.
#include "GDX_RemovableMedia.h"

#include "DIO_Thread.h"
#include "ERR_FatalDialog.h"
#include "GDB_Database.h"
#include "GDB_WaypointPreferences.h"
#include "GDX_Exception.h"
#include "GDX_RemovableMediaXferDialog.h"
#include "GDX_RemovableMediaXferThread.h"
#include "GDX_UnitPath.h"
#include "GLO_Exception.h"
#include "GLO_String.h"
#include "WIN_Error.h"
#include "WIN_Folders.h"
#include "WIN_FoundFile.h"
#include "WIN_Locale.h"
#include "WIN_Path.h"
#include "WIN_ResString.h"
#include "syserr.h"
#include "vol.h"

#include <sys/stat.h>
#include <unistd.h>

namespace gdx {

namespace {

constexpr std::uint32_t kProgressTemplate = 5884;

}  // namespace

// An Exception_t from the resolver does not reach the caller: the path is then joined to the drive
// as it stands. The join adds no separator, so path has to begin with a slash, as it does in the
// three path makers below.
std::wstring PathOnRemovableMedia(const std::wstring& drive, const std::wstring& path) {
  try {
    return ResolveUnitPath(drive, path);
  } catch (const Exception_t&) {
    return drive + path;
  }
}

// Trailing slashes go because the paths joined to the root bring their own: "/media/card//"
// becomes "/media/card". A root of "/" alone is kept, since the loop stops at one character.
RemovableDrive_t::RemovableDrive_t(const std::wstring& root) : m_root(root) {
  while (m_root.size() > 1 && m_root.back() == L'/') m_root.pop_back();
}

RemovableDrive_t::~RemovableDrive_t() = default;

std::uint64_t RemovableDrive_t::GetFreeSpace() { return win::GetFreeDiskSpace(m_root); }

// The exception is built without a code, so errno has to be turned into the last error before
// that, while it still belongs to the failed sync.
void RemovableDrive_t::Flush() {
  if (!vol::SyncFileSystem(win::FileSystemPath(m_root))) {
    syserr::SetLastErrorFromErrno();
    throw win::Error_t(GLO_HERE);
  }
}

// One plain write: it may take fewer bytes than count, or return -1 with errno set. Nothing is
// tried again here, so the caller has to deal with both.
long RemovableDrive_t::Write(int fd, const void* bytes, std::size_t count) {
  return static_cast<long>(::write(fd, bytes, count));
}

// The folder has to lie below the root and end in a slash, since a level is made for each slash
// found after the root. With root "/media/card" and folder "/media/card/daviza/GPX/", the loop
// makes "/media/card/daviza/" and then "/media/card/daviza/GPX/".
void RemovableDrive_t::CreateFolders(const std::wstring& folder) {
  glo::Assert(folder.compare(0, m_root.size(), m_root) == 0 && folder.size() > m_root.size() &&
                  folder.back() == L'/' && folder.find(L'\0') == std::wstring::npos,
              GLO_HERE);
  const std::string root = win::FileSystemPath(m_root);
  struct stat st {};
  vol::FolderDrive_t simulated;
  // The root itself is not created, only looked at: without it there is no drive to make folders
  // on. A folder that stands in for a drive counts as absent while it is marked not ready, even
  // though its directory exists.
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      (vol::FindFolderDrive(root, simulated) && !simulated.ready)) {
    throw win::DeviceNotReadyError_t(GLO_HERE, m_root, syserr::kNotReady);
  }
  // Level by level below the root: should the root go meanwhile, the next
  // level fails instead of making it again.
  for (std::size_t next = folder.find(L'/', m_root.size() + 1); next != std::wstring::npos;
       next = folder.find(L'/', next + 1)) {
    // Two slashes in a row enclose no name, so that level is skipped.
    if (folder[next - 1] != L'/') win::CreateFolder(folder.substr(0, next + 1));
  }
}

std::wstring MakeAdmUserDataPath(const std::wstring& drive) { return PathOnRemovableMedia(drive, L"/daviza/userdata/userdata.adm"); }

std::wstring MakeGpxUserDataPath(const std::wstring& drive) { return PathOnRemovableMedia(drive, L"/daviza/GPX/userdata.gpx"); }

std::wstring SupplementalMapPath(const std::wstring& drive) { return PathOnRemovableMedia(drive, L"/daviza/kvexsupp.img"); }

// ---------------------------------------------------------------------------

RemovableMedia_t::RemovableMedia_t(const std::wstring& drive, const std::wstring& name)
    : RemovableMedia_t(std::make_shared<RemovableDrive_t>(drive), name) {}

// The drive is shared with the dialog and the worker's request, so it stays alive for as long as
// one of them holds it. Later calls use it without a test, hence the assertion.
RemovableMedia_t::RemovableMedia_t(std::shared_ptr<RemovableDrive_t> drive, const std::wstring& name)
    : m_drive(std::move(drive)),
      m_name(name),
      m_capabilities{CapMapSetImg1ToUnit, CapMapSetImg2ToUnit, CapWaypointsToUnit, CapRoutesToUnit,
                     CapTracksToUnit,     CapMapsFromUnit,     CapWaypointsFromUnit, CapRoutesFromUnit,
                     CapTracksFromUnit,   CapMapSupport,       CapCustomPoi} {
  glo::Assert(m_drive != nullptr, GLO_HERE);
}

RemovableMedia_t::~RemovableMedia_t() = default;

const std::wstring& RemovableMedia_t::GetName() const { return m_name; }

const std::set<int>& RemovableMedia_t::GetCapabilities() const { return m_capabilities; }

const std::wstring& RemovableMedia_t::GetDriveLetter() const { return m_drive->GetRoot(); }

// The worker gets its own copy of the database, so the caller's source is not touched from the
// other thread. Direction 0 means sending.
void RemovableMedia_t::SendWithDialog(const gdb::Database_t& source, const DataKindSet_t& kinds) {
  RunXferDialog(0, kinds, std::make_shared<gdb::Database_t>(source));
}

// The result belongs to this object: the reference holds until the next receive puts a new
// database in its place. A dialog that does not end with OK throws, and nothing is returned.
gdb::Database_t& RemovableMedia_t::ReceiveWithDialog(const DataKindSet_t& kinds) {
  m_received = NewUserDatabase();
  RunXferDialog(1, kinds, m_received);
  m_received->CompleteTransaction();
  return *m_received;
}

// The size of the image already on the card is added to the free space: 300 MB free and an image
// of 200 MB give 500 MB. Failures other than a missing file or folder become a communications
// error.
glo::Optional_t<unsigned long long> RemovableMedia_t::GetMapCapacity() {
  unsigned long long existing = 0;
  try {
    const win::FoundFile_t image(SupplementalMapPath(GetDriveLetter()));
    if (image.IsValid() && !image.IsDirectory()) existing = image.GetSize();
  } catch (const win::Error_t& e) {
    // A missing folder only means there is no image yet.
    if (e.GetCode() != syserr::kFileNotFound && e.GetCode() != syserr::kPathNotFound)
      throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
  }
  unsigned long long free = 0;
  try {
    free = m_drive->GetFreeSpace();
  } catch (const win::Error_t&) {
    throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
  }
  return free + existing;
}

void RemovableMedia_t::RunXferDialog(std::int32_t direction, const DataKindSet_t& kinds,
                                     std::shared_ptr<gdb::Database_t> database) {
  RemovableMediaXferDialog_t dialog(std::move(database), direction, kinds, m_drive);
  if (dialog.DoModal() != ui::IDOK) throw IncompleteTransfer_t(GLO_HERE);
}

// ---------------------------------------------------------------------------

RemovableMediaXferDialog_t::RemovableMediaXferDialog_t(std::shared_ptr<gdb::Database_t> database,
                                                       std::int32_t direction, const DataKindSet_t& kinds,
                                                       std::shared_ptr<RemovableDrive_t> drive)
    : tui::ProgressDlg_t(ui::Window_t(), 0, tui::kNormalProgress, kProgressTemplate, new err::FatalDialog_t),
      m_database(std::move(database)),
      m_direction(direction),
      m_kinds(kinds),
      m_drive(std::move(drive)) {}

// Done in the body, before the members and the base dialog go, since the worker reports to this
// window.
RemovableMediaXferDialog_t::~RemovableMediaXferDialog_t() { dio::EndWorker(m_worker); }

bool RemovableMediaXferDialog_t::OnInitDialog() {
  const bool result = tui::ProgressDlg_t::OnInitDialog();
  SetTitle(win::ResString_t(m_direction == 0 ? 5731 : 5732, GLO_HERE).Get());
  // The kind of device, whatever the drive is called.
  SetItemText(tui::kFirstLineId, win::ResString_t(5786, GLO_HERE).Get());
  // The worker gets all it needs in the request, as copies and shared pointers, and so does not
  // reach into the dialog for them. ThreadProc takes ownership and frees it.
  auto request = std::make_unique<RemovableMediaXferRequest_t>();
  request->database = m_database;
  request->direction = m_direction;
  request->kinds = m_kinds;
  request->drive = m_drive;
  // Runs once the drive is free of any earlier worker.
  const std::wstring unit = m_drive->GetRoot();
  m_worker = std::make_unique<dio::Thread_t>(&RemovableMediaXferThread_t::ThreadProc, GetWindow(),
                                             tui::kServeCallMessage, std::move(request), unit);
  return result;
}

void RemovableMediaXferDialog_t::StopJob() { dio::StopWorker(m_worker); }

}  // namespace gdx
