// Transfers with a Windows Mobile handheld over its remote file calls.
// Copies onto the handheld are written under a temporary name beside the
// target and moved into place when complete; copies onto this computer go
// to a temporary sibling and are renamed. A cancel or a failure therefore
// leaves whatever stood at the target before.
#include "GDX_WindowsMobileTransfer.h"

#include "DSK_Directory.h"
#include "DSK_Disk.h"
#include "DSK_Exception.h"
#include "DSK_File.h"
#include "DSK_Partition.h"
#include "FIL_FileError.h"
#include "FIL_FileIntf.h"
#include "GDX_DavizaDeviceFile.h"
#include "GDX_Exception.h"
#include "GDX_MapImage.h"
#include "GDX_UnitPath.h"
#include "GLO_NumericCast.h"
#include "PPD_Rapi.h"
#include "THR_Event.h"
#include "WIN_Error.h"
#include "WIN_File.h"
#include "WIN_Path.h"
#include "WIN_SiblingTempFile.h"
#include "syserr.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace gdx {

namespace {

// These two paths matter only when the description file names no application; BeginSession chooses
// between them.
constexpr const wchar_t* kDefaultApplication = L"/Daviza/Zel.exe";
constexpr const wchar_t* kStorageApplication = L"/Storage/Daviza/Zel.exe";

// Accepts both separators: "/Daviza/temp/a.gpx" gives "/Daviza/temp". A path without a separator
// gives an empty string, which CreateFolder takes as nothing to create.
std::wstring FolderOf(const std::wstring& path) {
  const std::wstring::size_type separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

// Reads the current errno, so it must be set directly before the call, as Trouble does.
std::wstring ErrnoText(const std::wstring& path) {
  syserr::SetLastErrorFromErrno();
  return win::FileError_t(GLO_HERE, path).SystemMessage();
}

// The handheld file a copy writes, under a temporary name until Commit.
class HandheldTarget_t {
 public:
  explicit HandheldTarget_t(const std::wstring& target) : m_target(target) {
    const std::wstring folder = FolderOf(target);
    const std::wstring name = target.substr(folder.size() + (folder.size() < target.size() ? 1 : 0));
    // The temporary file lies in the target's own folder, so Commit moves it within that folder:
    // "/Daviza/temp/a.gpx" is written as "/Daviza/temp/a.gpx.zrpart".
    m_temp = folder + L"/" + name + L".zrpart";
    m_file.Open(m_temp, ppd::kGenericWrite, ppd::kCreateAlways, ppd::kFileAttributeNormal, 0);
  }
  ~HandheldTarget_t() {
    if (m_committed) return;
    // The file was opened without sharing, so it has to be closed before it can be deleted. After
    // a refused Commit this is the second Close on the handle.
    m_file.Close();
    try {
      ppd::DeleteFile(m_temp);
    } catch (...) {
      // The partial file stays under its temporary name; the target is intact.
    }
  }
  HandheldTarget_t(const HandheldTarget_t&) = delete;
  HandheldTarget_t& operator=(const HandheldTarget_t&) = delete;

  // As a partial copy's: a short write is a full medium.
  int Write(const void* bytes, std::uint32_t count) { return m_file.Write(bytes, count) == count ? 0 : ENOSPC; }
  // Moved only once the claim is won: a cancel that came first keeps the
  // older file.
  int Commit(const win::PartialCopy_t::Claim_t& claim) {
    m_file.Close();
    if (!claim()) return ECANCELED;
    ppd::MoveFile(m_temp, m_target);
    // Set only after the move. If MoveFile throws, the destructor still removes the temporary
    // file.
    m_committed = true;
    return 0;
  }

 private:
  std::wstring m_target;
  std::wstring m_temp;
  ppd::RapiHandle_t m_file;
  bool m_committed = false;
};

[[noreturn]] void Trouble(const std::wstring& target, int error) {
  errno = error;
  throw MSTORTroubleCommunicating_t(GLO_HERE, ErrnoText(target));
}

// The block copy of every transfer, onto the handheld or into a partial
// copy beside a local file. A cancel, up to the step that makes the file
// final, throws glo::Terminate_t, a short write MSTORException_t; the
// target stays as it was.
template <class Read_t, class Target_t>
void CopyBlocks(Read_t read, Target_t& target, const std::wstring& path, thr::Progress_t& progress,
                const thr::Event_t& cancel) {
  std::vector<std::uint8_t> buffer(MSTORTransferIntf_t::kBlockSize, 0);
  // The first read comes before the loop, so an empty source skips it and still commits an empty
  // file.
  std::uint32_t count = read(buffer.data(), MSTORTransferIntf_t::kBlockSize);
  while (count > 0) {
    // Polled once per block, before the write, so a cancel takes effect after at most one more
    // block has been read.
    if (cancel.Wait(0)) throw glo::Terminate_t(GLO_HERE);
    if (const int error = target.Write(buffer.data(), count); error != 0) {
      // These errors all mean there is no room and get a type of their own. Others carry the
      // system's text for the error. The handheld target reports only ENOSPC; the wider list
      // serves the local partial copy.
      if (error == ENOSPC || error == EFBIG || error == EDQUOT) throw MSTORException_t(GLO_HERE);
      Trouble(path, error);
    }
    progress.Advance(count);
    count = read(buffer.data(), MSTORTransferIntf_t::kBlockSize);
  }
  const win::CommitClaim_t& claim = cancel.GetCommitClaim();
  // Completing the file and cancelling compete for one claim, and whichever comes first wins.
  // ECANCELED is taken as the user's cancel only if the claim confirms it; otherwise it is
  // reported as a failure.
  if (const int error = target.Commit(win::ClaimOf(&claim)); error != 0) {
    if (error == ECANCELED && claim.IsCancelled()) throw glo::Terminate_t(GLO_HERE);
    Trouble(path, error);
  }
}

template <class Read_t>
void PutBlocks(Read_t read, const std::wstring& path, thr::Progress_t& progress, const thr::Event_t& cancel) {
  try {
    // Local to the try block, so on an exception its destructor has already tried to remove the
    // temporary file when a handler below runs. The Terminate_t and MSTORException_t from
    // CopyBlocks are not named there and go on to the caller.
    HandheldTarget_t target(path);
    CopyBlocks(read, target, path, progress, cancel);
  } catch (const ppd::Exception_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.GetMessage());
  } catch (const win::FileError_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.SystemMessage());
  } catch (const fil::FileError_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.GetMessage());
  }
}

}  // namespace

WindowsMobileLocation_t::WindowsMobileLocation_t(const std::wstring& path, const std::wstring& name,
                                                 const glo::Optional_t<unsigned long long>& freeSpace,
                                                 std::uint32_t usedSpace)
    : m_path(path), m_name(name), m_freeSpace(freeSpace), m_usedSpace(usedSpace) {}

WMDTransfer_t::WMDTransfer_t(const glo::Optional_t<WindowsMobileLocation_t>& location, const std::wstring& name)
    : m_location(location), m_name(name) {}

std::wstring WMDTransfer_t::GetName() const { return m_name; }

// Takes the path of a file and creates the folder that is to hold it: for "/Daviza/temp/a.gpx"
// that is "/Daviza/temp".
void WMDTransfer_t::CreateFolder(const std::wstring& path) {
  const std::wstring folder = FolderOf(path);
  if (folder.empty()) return;
  try {
    ppd::CreateFolders(folder);
  } catch (const ppd::Exception_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.GetMessage());
  }
}

bool WMDTransfer_t::Exists(const std::wstring& path, const thr::Event_t& cancel, bool wait) {
  try {
    ppd::RapiFind_t find;
    find.FindFirst(path);
    if (wait) {
      // An empty file counts as not there yet, since it may have been created but not written. The
      // wait has no time limit; a cancel or a failed remote call is the other way out. Without
      // wait, there is a single look and cancel is not consulted.
      while (!find.Found() || find.GetSize() == 0) {
        if (cancel.Wait(500)) throw glo::Terminate_t(GLO_HERE);
        find.FindFirst(path);
        // A cancel that arrived during the search is honoured here, even if that search has just
        // found the file.
        if (cancel.Wait(0)) throw glo::Terminate_t(GLO_HERE);
      }
    }
    return find.Found();
  } catch (const ppd::Exception_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.GetMessage());
  }
}

glo::Optional_t<unsigned long long> WMDTransfer_t::GetFreeSpace(const std::wstring& path) {
  const std::wstring::size_type slash = path.empty() ? std::wstring::npos : path.find(L'/', 1);
  const std::wstring root = slash == std::wstring::npos ? path : path.substr(0, slash);
  glo::Optional_t<unsigned long long> free = ppd::GetDiskFreeSpace(root);
  if (!free.IsSet()) return free;
  ppd::RapiFind_t find;
  find.FindFirst(path);
  // The size of a file already at the path is added: 1000 bytes free and an old file of 400 give
  // 1400. A folder of that name adds nothing.
  if (find.Found() && !find.IsFolder()) free = free.Get() + find.GetSize();
  return free;
}

void WMDTransfer_t::BeginSession(const DavizaDeviceFileIntf_t& deviceFile, int direction) {
  GLO_ASSERT(direction == 0 || direction == 1);
  std::wstring candidate;
  const glo::Optional_t<std::wstring> named = deviceFile.GetApplicationPath();
  ppd::RapiFind_t find;
  if (named.IsSet()) {
    candidate = named.Get();
  } else {
    find.FindFirst(kDefaultApplication);
    // The second path is only assumed here. The search below checks it, as it does a path named by
    // the description file.
    candidate = find.Found() ? kDefaultApplication : kStorageApplication;
  }
  find.FindFirst(candidate);
  if (!find.Found() || find.IsFolder()) {
    // An empty path marks that no application was started, and EndSession then does nothing. A
    // handheld without the application is no error, so the transfer goes on.
    m_applicationPath.clear();
    return;
  }
  m_applicationPath = candidate;
  try {
    // The mode is named from the handheld's side: direction 0, a send from this computer, starts
    // its import, and direction 1 its export.
    ppd::CreateProcess(m_applicationPath, std::wstring(L"-entergpx") + (direction == 0 ? L"import" : L"export"));
  } catch (const ppd::Exception_t&) {
    throw MSTORException_t(GLO_HERE);
  }
}

// Runs from the destructor of Session_t, possibly while another exception is on its way, so
// nothing may escape.
void WMDTransfer_t::EndSession() noexcept {
  if (m_applicationPath.empty()) return;
  try {
    ppd::CreateProcess(m_applicationPath, L"-exitgpx");
  } catch (...) {
    // The application stays in its mode; nothing is lost by it.
  }
}

std::wstring WMDTransfer_t::GetMapSetPath(const DavizaDeviceFileIntf_t&, const std::vector<std::wstring>&, int) {
  // The path is the location the user chose, and the arguments are ignored. RunTransferDialog sets
  // a location when maps are requested and a chooser exists.
  GLO_ASSERT(m_location.IsSet());
  return m_location->GetPath();
}

std::wstring WMDTransfer_t::GetFullPath(const std::wstring& path) const {
  // The path is returned unchanged; the call serves as the check. Paths from the description file
  // should pass through here before they are used on the handheld.
  if (!IsHarmlessUnitPath(path)) throw InvalidDavizaDeviceFile_t(GLO_HERE, PrintableUnitPath(path));
  return path;
}

void WMDTransfer_t::PutFile(fil::FileIntf_t& source, const std::wstring& path, thr::Progress_t& progress,
                            const thr::Event_t& cancel) {
  PutBlocks([&source](std::uint8_t* buffer, std::uint32_t size) { return source.Read(buffer, size); }, path,
            progress, cancel);
}

void WMDTransfer_t::PutFile(win::File_t& source, const std::wstring& path, thr::Progress_t& progress,
                            const thr::Event_t& cancel) {
  PutBlocks([&source](std::uint8_t* buffer, std::uint32_t size) {
    // The count cannot exceed the block size that was asked for, so narrowing it to 32 bits loses
    // nothing.
    return static_cast<std::uint32_t>(source.Read(buffer, size));
  }, path, progress, cancel);
}

void WMDTransfer_t::Finish(MSTORProgress_t&, const thr::Event_t&) {}

template <class Phased_t, class Phase_t>
void WMDTransfer_t::Get(const std::wstring& path, const std::wstring& localPath, Phased_t& progress, Phase_t phase,
                        const thr::Event_t& cancel) {
  try {
    ppd::RapiHandle_t source;
    // Opened before the local partial copy is made, so a missing file on the handheld ends here
    // with nothing created on this computer.
    source.Open(path, ppd::kGenericRead, ppd::kOpenExisting, ppd::kFileAttributeNormal, 0);
    // Only the progress total is 32 bits wide: a larger file still copies.
    const std::uint64_t size = source.GetSize();
    // The sum is formed in 64 bits and then capped. In 32 bits, a size of 0xFFFFFFFF plus 2 would
    // wrap round to 1.
    progress.SetPhase(phase, static_cast<std::uint32_t>(std::min<std::uint64_t>(size + 2, 0xFFFFFFFFu)));
    win::PartialCopy_t target;
    if (const int error = target.Make(win::FileSystemPath(localPath)); error != 0) Trouble(localPath, error);
    CopyBlocks([&source](std::uint8_t* buffer, std::uint32_t count) { return source.Read(buffer, count); }, target,
               localPath, progress, cancel);
  } catch (const ppd::FileNotFound_t&) {
    // Handled ahead of the general ppd::Exception_t, so that a missing file keeps its own type and
    // RunWorker can show its own message.
    throw MSTORFileNotFound_t(GLO_HERE);
  } catch (const ppd::Exception_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.GetMessage());
  }
}

void WMDTransfer_t::GetFile(const std::wstring& path, const std::wstring& localPath, ioa::Progress_t& progress,
                            const thr::Event_t& cancel) {
  Get(path, localPath, progress, ioa::ePhaseData, cancel);
}

void WMDTransfer_t::GetFile(const std::wstring& path, const std::wstring& localPath, MSTORProgress_t& progress,
                            const thr::Event_t& cancel) {
  Get(path, localPath, progress, eMSTORPhaseUserData, cancel);
}

void WMDTransfer_t::GetMapList(const std::wstring& imagePath, const std::wstring& localPath, const thr::Event_t&) {
  try {
    // The map list is read straight from the image on the handheld through this medium, without
    // copying the whole image here first. Opened read-only, it cannot change the image.
    const dsk::MediaPtr_t media = new WindowsMobileMedia_t(imagePath, true);
    CopyMapListOut(new dsk::Disk_t(media, 8), localPath);
  } catch (const dsk::BadStream_t&) {
    throw MSTORBadStream_t(GLO_HERE);
  } catch (const ppd::FileNotFound_t&) {
    throw MSTORFileNotFound_t(GLO_HERE);
  } catch (const ppd::Exception_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.GetMessage());
  } catch (const fil::FileError_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.GetMessage());
  } catch (const glo::FileError_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.GetMessage());
  } catch (const win::Error_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.SystemMessage());
  }
}

void WMDTransfer_t::PutMapList(win::File_t&, const std::wstring&, thr::Progress_t&, const thr::Event_t&) {}

// Returns false at the first short write, leaving the target incomplete. A read of 0 bytes ends
// the copy, so blockSize must not be 0: nothing would be copied and the result would still be
// true.
bool CopyDeviceFile(ppd::RapiHandle_t& source, win::File_t& target, std::uint32_t blockSize) {
  std::vector<std::uint8_t> buffer(blockSize, 0);
  for (std::uint32_t count = source.Read(buffer.data(), blockSize); count > 0;
       count = source.Read(buffer.data(), blockSize))
    if (target.Write(buffer.data(), count) != count) return false;
  return true;
}

// ---------------------------------------------------------------------------

WindowsMobileMedia_t::WindowsMobileMedia_t(const std::wstring& path, bool readOnly)
    : m_path(path), m_file(new ppd::RapiHandle_t), m_readOnly(readOnly) {
  // Read-only needs an existing file and lets others read it meanwhile. The writable mode creates
  // a missing file and shares it with nobody.
  if (readOnly)
    m_file->Open(path, ppd::kGenericRead, ppd::kOpenExisting, ppd::kFileAttributeNormal, ppd::kFileShareRead);
  else
    m_file->Open(path, ppd::kGenericRead | ppd::kGenericWrite, ppd::kOpenAlways, ppd::kFileAttributeNormal, 0);
}

WindowsMobileMedia_t::~WindowsMobileMedia_t() {
  if (m_file) m_file->Close();
}

std::uint64_t WindowsMobileMedia_t::GetSize() {
  GLO_ASSERT(m_file);
  // The size is limited to 32 bits, although the return type is wider.
  return glo::NumericCast<std::uint32_t>(m_file->GetSize(), GLO_HERE);
}

void WindowsMobileMedia_t::Write(const void* bytes, std::uint32_t count) {
  GLO_ASSERT(m_file);
  GLO_ASSERT(!m_readOnly);
  // Write returns nothing, so a short write has to leave as an exception; it is reported as a full
  // disk.
  if (m_file->Write(bytes, count) != count) throw ppd::FileError_t(GLO_HERE, syserr::kDiskFull);
}

std::uint32_t WindowsMobileMedia_t::Read(void* buffer, std::uint32_t count) {
  GLO_ASSERT(m_file);
  return m_file->Read(buffer, count);
}

void WindowsMobileMedia_t::Seek(std::uint64_t offset) {
  GLO_ASSERT(m_file);
  // The remote call takes a signed 32-bit offset, so the highest position that can be passed is
  // 2147483647.
  m_file->Seek(glo::NumericCast<std::int32_t>(offset, GLO_HERE), 0);
}

}  // namespace gdx
