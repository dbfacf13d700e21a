// File-level transfers over this computer's file system. Copies go to a
// sibling under a temporary name and are renamed into place once complete
// and on the medium, so a cancel, a full card or a pulled card never leaves
// a truncated file where a good one stood.
#include "GDX_FileTransfer.h"

#include "DSK_Directory.h"
#include "DSK_Disk.h"
#include "DSK_Exception.h"
#include "DSK_File.h"
#include "DSK_Partition.h"
#include "DSK_PosixMedia.h"
#include "FIL_FileError.h"
#include "FIL_FileIntf.h"
#include "GDX_DavizaDeviceFile.h"
#include "GDX_Exception.h"
#include "GDX_MapImage.h"
#include "GDX_UnitPath.h"
#include "GLO_NumericCast.h"
#include "THR_Delay.h"
#include "THR_Event.h"
#include "WIN_ChildProcess.h"
#include "WIN_Error.h"
#include "WIN_File.h"
#include "WIN_Folders.h"
#include "WIN_FoundFile.h"
#include "WIN_Path.h"
#include "WIN_SiblingTempFile.h"
#include "WIN_SplitPath.h"
#include "syserr.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace gdx {

namespace {

// The system's text for the last error, as the detail of a transfer error.
std::wstring ErrnoText(const std::wstring& path) {
  syserr::SetLastErrorFromErrno();
  return win::FileError_t(GLO_HERE, path).SystemMessage();
}

[[noreturn]] void Trouble(const std::wstring& target, int error) {
  errno = error;
  throw MSTORTroubleCommunicating_t(GLO_HERE, ErrnoText(target));
}

// A medium that takes fewer bytes than given: full, or over a size limit.
bool IsFull(int error) { return error == ENOSPC || error == EFBIG || error == EDQUOT; }

// The block copy of every transfer: read a block, stop for a cancel, write
// it, advance the progress by it. A cancel, up to the rename, throws
// glo::Terminate_t; a short write is MSTORException_t; either way the
// target is untouched. The
// copy is a partial copy beside the target, renamed over it once whole.
template <class Read_t>
void CopyInBlocks(Read_t read, const std::wstring& target, thr::Progress_t& progress, const thr::Event_t& cancel) {
  win::PartialCopy_t out;
  if (const int error = out.Make(win::FileSystemPath(target)); error != 0) Trouble(target, error);
  std::vector<std::uint8_t> buffer(MSTORTransferIntf_t::kBlockSize, 0);
  std::size_t count = read(buffer.data(), buffer.size());
  while (count > 0) {
    if (cancel.Wait(0)) throw glo::Terminate_t(GLO_HERE);
    if (const int error = out.Write(buffer.data(), count); error != 0) {
      if (IsFull(error)) throw MSTORException_t(GLO_HERE);
      Trouble(target, error);
    }
    progress.Advance(static_cast<std::uint32_t>(count));
    count = read(buffer.data(), buffer.size());
  }
  // Renamed only once the claim is won after the last sync.
  if (const int error = win::CommitUnlessCancelled(out, &cancel.GetCommitClaim()); error != 0) Trouble(target, error);
}

}  // namespace

// ---------------------------------------------------------------------------

FileTransfer_t::FileTransfer_t(const std::wstring& name) : m_name(name) {}

FileTransfer_t::~FileTransfer_t() = default;

std::wstring FileTransfer_t::GetName() const { return m_name; }

void FileTransfer_t::CreateFolder(const std::wstring& path) {
  const win::SplitPath_t split(path);
  const std::wstring folder = split.Drive() + split.Directory();
  if (folder.empty()) return;
  try {
    win::CreateFolders(folder);
  } catch (const win::Error_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.SystemMessage());
  }
}

glo::Optional_t<unsigned long long> FileTransfer_t::GetFreeSpace(const std::wstring& path) {
  unsigned long long bytes = 0;
  try {
    bytes = DriveFreeSpace(path);
    const win::FoundFile_t existing(path);
    if (existing.IsValid() && !existing.IsDirectory()) bytes += existing.GetSize();
  } catch (const win::Error_t& e) {
    if (e.GetCode() != syserr::kFileNotFound) throw MSTORTroubleCommunicating_t(GLO_HERE, e.SystemMessage());
  }
  return bytes;
}

std::wstring FileTransfer_t::GetMapSetPath(const DavizaDeviceFileIntf_t& deviceFile,
                                           const std::vector<std::wstring>& identifiers, int direction) {
  const std::vector<std::wstring> files =
      deviceFile.GetFilesForTypes(L"SupplementalMaps", identifiers, L"Daviza", L"Temp", direction);
  GLO_ASSERT(!files.empty());
  return GetFullPath(files.front());
}

void FileTransfer_t::PutFile(fil::FileIntf_t& source, const std::wstring& path, thr::Progress_t& progress,
                             const thr::Event_t& cancel) {
  try {
    CopyInBlocks([&source](std::uint8_t* buffer, std::size_t size) {
      return static_cast<std::size_t>(source.Read(buffer, static_cast<std::uint32_t>(size)));
    }, path, progress, cancel);
  } catch (const fil::FileError_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.GetMessage());
  } catch (const glo::FileError_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.GetMessage());
  }
}

void FileTransfer_t::PutFile(win::File_t& source, const std::wstring& path, thr::Progress_t& progress,
                             const thr::Event_t& cancel) {
  try {
    CopyInBlocks([&source](std::uint8_t* buffer, std::size_t size) { return source.Read(buffer, size); }, path,
                 progress, cancel);
  } catch (const win::FileError_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.SystemMessage());
  }
}

void FileTransfer_t::Finish(MSTORProgress_t& progress, const thr::Event_t&) {
  progress.SetPhase(eMSTORPhaseFinalizing, 0);
  try {
    FlushVolume(GetFullPath(std::wstring()));
  } catch (const win::Error_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.SystemMessage());
  }
}

template <class Phased_t, class Phase_t>
void FileTransfer_t::Get(const std::wstring& path, const std::wstring& localPath, Phased_t& progress, Phase_t phase,
                         const thr::Event_t& cancel) {
  // Errors opening the unit's file reach the caller as they are.
  win::File_t source(path, win::GENERIC_READ, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL,
                     win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
  const std::uint32_t size = glo::NumericCast<std::uint32_t>(source.GetSize(), GLO_HERE);
  progress.SetPhase(phase, glo::NumericCast<std::uint32_t>(std::uint64_t{size} + 2, GLO_HERE));
  try {
    CopyInBlocks([&source](std::uint8_t* buffer, std::size_t count) { return source.Read(buffer, count); },
                 localPath, progress, cancel);
  } catch (const win::FileError_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.SystemMessage());
  }
}

void FileTransfer_t::GetFile(const std::wstring& path, const std::wstring& localPath, ioa::Progress_t& progress,
                             const thr::Event_t& cancel) {
  Get(path, localPath, progress, ioa::ePhaseData, cancel);
}

void FileTransfer_t::GetFile(const std::wstring& path, const std::wstring& localPath, MSTORProgress_t& progress,
                             const thr::Event_t& cancel) {
  Get(path, localPath, progress, eMSTORPhaseUserData, cancel);
}

void FileTransfer_t::GetMapList(const std::wstring& imagePath, const std::wstring& localPath, const thr::Event_t&) {
  try {
    const dsk::MediaPtr_t media = new dsk::PosixMedia_t(imagePath, true);
    CopyMapListOut(new dsk::Disk_t(media, 8), localPath);
  } catch (const dsk::BadStream_t&) {
    throw MSTORBadStream_t(GLO_HERE);
  } catch (const fil::FileNotFound_t&) {
    throw MSTORFileNotFound_t(GLO_HERE);
  } catch (const fil::FileError_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.GetMessage());
  } catch (const glo::FileError_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.GetMessage());
  } catch (const win::Error_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.SystemMessage());
  }
}

void FileTransfer_t::PutMapList(win::File_t&, const std::wstring&, thr::Progress_t&, const thr::Event_t&) {}

std::uint64_t FileTransfer_t::DriveFreeSpace(const std::wstring& path) { return win::GetFreeDiskSpaceOfDrive(path); }

void FileTransfer_t::FlushVolume(const std::wstring& path) { win::FlushVolumeOfPath(path); }

// ---------------------------------------------------------------------------

MSDTransfer_t::MSDTransfer_t(const std::wstring& root, const std::wstring& name)
    : FileTransfer_t(name), m_root(root) {}

MSDTransfer_t::~MSDTransfer_t() = default;

bool MSDTransfer_t::Exists(const std::wstring& path, const thr::Event_t&, bool) {
  try {
    return win::FoundFile_t(path).IsValid();
  } catch (const win::Error_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.SystemMessage());
  }
}

void MSDTransfer_t::BeginSession(const DavizaDeviceFileIntf_t&, int) {}

void MSDTransfer_t::EndSession() noexcept {}

std::wstring MSDTransfer_t::GetFullPath(const std::wstring& path) const {
  if (path.empty()) return m_root + L"/";
  try {
    return ResolveUnitPath(m_root, path);
  } catch (const InvalidDavizaDeviceFile_t&) {
    throw;
  } catch (const Exception_t& e) {
    // The drive's root is gone: the card was pulled or the drive unmounted.
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.GetMessage());
  }
}

// ---------------------------------------------------------------------------

DNVDTransfer_t::DNVDTransfer_t(const std::wstring& name) : FileTransfer_t(name) {}

DNVDTransfer_t::~DNVDTransfer_t() = default;

bool DNVDTransfer_t::Exists(const std::wstring& path, const thr::Event_t& cancel, bool wait) {
  try {
    win::FoundFile_t found(path);
    // The application writes its export after BeginSession; wait until it
    // holds bytes.
    while (wait && (!found.IsValid() || found.GetSize() == 0)) {
      thr::Delay_t(500, cancel);
      found.Find(path);
      if (cancel.Wait(0)) throw glo::Terminate_t(GLO_HERE);
    }
    return found.IsValid();
  } catch (const win::Error_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.SystemMessage());
  }
}

void DNVDTransfer_t::BeginSession(const DavizaDeviceFileIntf_t& deviceFile, int direction) {
  const glo::Optional_t<std::wstring> application = deviceFile.GetApplicationPath();
  if (!application.IsSet()) return;
  GLO_ASSERT(direction == 0 || direction == 1);
  m_applicationPath = *application;
  if (!Start(std::wstring(L"-entergpx") + (direction == 0 ? L"import" : L"export")))
    throw MSTORException_t(GLO_HERE);
}

void DNVDTransfer_t::EndSession() noexcept {
  if (m_applicationPath.empty()) return;
  try {
    Start(L"-exitgpx");
  } catch (...) {
  }
}

std::wstring DNVDTransfer_t::GetFullPath(const std::wstring& path) const {
  // PC paths, but still named by a file: no way up and out of a folder.
  if (!IsHarmlessUnitPath(path))
    throw InvalidDavizaDeviceFile_t(GLO_HERE, L"Unsafe path in device description file: " + PrintableUnitPath(path));
  return path;
}

bool DNVDTransfer_t::Start(const std::wstring& argument) {
  if (!IsTrustedProgram(m_applicationPath)) return false;
  return Spawn(m_applicationPath, argument);
}

bool DNVDTransfer_t::Spawn(const std::wstring& program, const std::wstring& argument) {
  win::SpawnRequest_t request;
  request.program = win::FileSystemPath(program);
  request.arguments = {request.program, win::FileSystemPath(argument)};
  pid_t pid = 0;
  if (win::Spawn(request, pid) != 0) return false;
  // The application runs on by itself; nobody waits for it, but its end is collected.
  win::ReapWhenEnded(pid);
  return true;
}

bool IsTrustedProgram(const std::wstring& path) {
  if (path.empty() || path[0] != L'/' || !IsHarmlessUnitPath(path)) return false;
  const std::string file = win::FileSystemPath(path);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  return ::access(file.c_str(), X_OK) == 0;
}

}  // namespace gdx
