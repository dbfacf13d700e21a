// File-level transfers with a phone over the phone library.
#include "GDX_PhoneTransfer.h"

#include "DSK_Directory.h"
#include "DSK_Disk.h"
#include "DSK_Exception.h"
#include "DSK_File.h"
#include "DSK_Partition.h"
#include "DSK_PosixMedia.h"
#include "FIL_File.h"
#include "FIL_FileError.h"
#include "FIL_FileIntf.h"
#include "GDX_DavizaDeviceFile.h"
#include "GLO_NumericCast.h"
#include "PHN_PhoneApi.h"
#include "THR_Event.h"
#include "WIN_Error.h"
#include "WIN_File.h"
#include "WIN_ResString.h"
#include "WIN_SmartTempFile.h"

#include <algorithm>
#include <vector>

namespace gdx {

namespace {

// One name serves both directions: it is the file looked for beside the image on the phone, and
// the entry looked for in the root directory of a PC image.
const wchar_t* const kMapListName = L"KIRNAVEL.MPS";

// The result is joined directly to a file name, so it has to keep its closing separator: an image
// at \\E:/Out/maps.img puts its list at \\E:\Out\KIRNAVEL.MPS.
std::wstring FolderOf(const std::wstring& phonePath) { return phn::SplitPhonePath(phn::NormalizePath(phonePath)).first; }

}  // namespace

PhoneTransfer_t::PhoneTransfer_t(const std::wstring& phoneId) : PhoneTransfer_t(phoneId, phn::GetPhoneApi()) {}

PhoneTransfer_t::PhoneTransfer_t(const std::wstring& phoneId, phn::PhoneApi_t& api)
    : m_phoneId(phoneId), m_api(api) {}

PhoneTransfer_t::~PhoneTransfer_t() = default;

std::wstring PhoneTransfer_t::GetName() const { return m_api.GetPhoneName(m_phoneId); }

// Callers may pass the full path of the file they are about to send; the library then makes the
// folder it lies in.
void PhoneTransfer_t::CreateFolder(const std::wstring& path) {
  try {
    m_api.CreateFolder(m_phoneId, path);
  } catch (const phn::Exception_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.GetMessage());
  }
}

// The event and the flag are ignored. False means the phone answered that there is no such file; a
// phone that cannot be asked ends in an exception instead.
bool PhoneTransfer_t::Exists(const std::wstring& path, const thr::Event_t&, bool) {
  try {
    return m_api.FileExists(m_phoneId, path);
  } catch (const phn::Exception_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.GetMessage());
  }
}

// The path is ignored, since the library reports one figure for the phone. A failed query gives an
// unset value, not 0, so check IsSet before reading it.
glo::Optional_t<unsigned long long> PhoneTransfer_t::GetFreeSpace(const std::wstring&) {
  try {
    return static_cast<unsigned long long>(m_api.GetFreeSpace(m_phoneId));
  } catch (const phn::Exception_t&) {
    return {};
  }
}

void PhoneTransfer_t::BeginSession(const DavizaDeviceFileIntf_t&, int) {}

void PhoneTransfer_t::EndSession() noexcept {}

std::wstring PhoneTransfer_t::GetMapSetPath(const DavizaDeviceFileIntf_t& deviceFile,
                                            const std::vector<std::wstring>& identifiers, int direction) {
  const std::vector<std::wstring> files =
      deviceFile.GetFilesForTypes(L"SupplementalMaps", identifiers, L"Daviza", L"Temp", direction);
  // An empty list would make front() undefined, so a description file without a map set for these
  // identifiers stops here. Of several files the first is taken.
  GLO_ASSERT(!files.empty());
  return GetFullPath(files.front());
}

// Nothing is inserted between the two parts, so the path must bring its leading slash: \\E: and
// /Daviza/maps.img give \\E:/Daviza/maps.img.
std::wstring PhoneTransfer_t::GetFullPath(const std::wstring& path) const {
  return m_api.GetStorageRoot(m_phoneId) + path;
}

void PhoneTransfer_t::Put(const std::wstring& localPath, const std::wstring& path, thr::Progress_t& progress,
                          const thr::Event_t& cancel) {
  try {
    // A busy target is caught ahead of the general exception, because it gets the program's own
    // text 8444 and not the library's message.
    m_api.PutFile(m_phoneId, localPath, path, progress, cancel);
  } catch (const phn::FileBusy_t&) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, win::ResString_t(8444, GLO_HERE).Get());
  } catch (const phn::Exception_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.GetMessage());
  } catch (const glo::ExitThread_t&) {
    // Every transfer reports a cancel the same way.
    throw glo::Terminate_t(GLO_HERE);
  }
}

void PhoneTransfer_t::PutFile(fil::FileIntf_t& source, const std::wstring& path, thr::Progress_t& progress,
                              const thr::Event_t& cancel) {
  // The library reads the file by its path; a source without one is first
  // written out whole.
  if (const auto* file = dynamic_cast<const fil::File_t*>(&source)) {
    Put(file->GetPath(), path, progress, cancel);
    return;
  }
  // Declared outside the try block, because Put still needs the file by its name after the copy is
  // complete.
  const win::SmartTempFile_t temp(win::own_temp::kUnitCopy);
  try {
    // OPEN_EXISTING creates nothing, so the temporary file must already exist. The handle's scope
    // ends with the try block, before the library is given the name.
    win::File_t out(temp.GetName(), win::GENERIC_WRITE, win::OPEN_EXISTING);
    // The whole file, as the library would read it by its path.
    std::vector<std::uint8_t> buffer(kBlockSize);
    // The source may have been read from already. Without the rewind, a three-byte source standing
    // at 2 would be sent as its last byte.
    source.Seek(0);
    std::uint32_t left = source.GetSize();
    while (left > 0) {
      const std::uint32_t count = source.Read(buffer.data(), std::min<std::uint32_t>(left, kBlockSize));
      if (count == 0) break;
      out.Write(buffer.data(), count);
      // Counts what was really read, so a short read just leads to another round.
      left -= count;
    }
  } catch (const fil::FileError_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.GetMessage());
  } catch (const glo::FileError_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.GetMessage());
  } catch (const win::Error_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.SystemMessage());
  }
  Put(temp.GetName(), path, progress, cancel);
}

// The open file serves only to supply its path, so its read position has no effect on what is
// sent.
void PhoneTransfer_t::PutFile(win::File_t& source, const std::wstring& path, thr::Progress_t& progress,
                              const thr::Event_t& cancel) {
  Put(source.GetPath(), path, progress, cancel);
}

void PhoneTransfer_t::Finish(MSTORProgress_t&, const thr::Event_t&) {}

// Shared by both GetFile overloads, which differ in the progress type and the phase they pass.
template <class Phased_t, class Phase_t>
void PhoneTransfer_t::Get(const std::wstring& path, const std::wstring& localPath, Phased_t& progress, Phase_t phase,
                          const thr::Event_t& cancel) {
  try {
    const glo::Optional_t<std::uint64_t> size = m_api.GetFileSize(m_phoneId, path);
    // Thrown before SetPhase, so a missing file leaves the caller's progress in its earlier phase.
    if (!size.IsSet()) throw MSTORFileNotFound_t(GLO_HERE);
    const std::uint32_t bytes = glo::NumericCast<std::uint32_t>(*size, GLO_HERE);
    // The sum is made in 64 bits, since 0xFFFFFFFF + 2 would wrap to 1 in 32. A file of 23 bytes
    // gives a total of 25 and an empty one 2, so the total is never zero.
    progress.SetPhase(phase, glo::NumericCast<std::uint32_t>(std::uint64_t{bytes} + 2, GLO_HERE));
    m_api.GetFile(m_phoneId, path, localPath, progress, cancel);
  } catch (const phn::Exception_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.GetMessage());
  } catch (const win::FileError_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.SystemMessage());
  } catch (const glo::ExitThread_t&) {
    throw glo::Terminate_t(GLO_HERE);
  }
}

void PhoneTransfer_t::GetFile(const std::wstring& path, const std::wstring& localPath, ioa::Progress_t& progress,
                              const thr::Event_t& cancel) {
  Get(path, localPath, progress, ioa::ePhaseData, cancel);
}

void PhoneTransfer_t::GetFile(const std::wstring& path, const std::wstring& localPath, MSTORProgress_t& progress,
                              const thr::Event_t& cancel) {
  Get(path, localPath, progress, eMSTORPhaseUserData, cancel);
}

// The image itself is not opened; its path only tells in which folder the list lies.
void PhoneTransfer_t::GetMapList(const std::wstring& imagePath, const std::wstring& localPath,
                                 const thr::Event_t& cancel) {
  const std::wstring listPath = FolderOf(imagePath) + kMapListName;
  try {
    // Asked first, so that a missing list is told apart from trouble with the phone.
    if (!m_api.FileExists(m_phoneId, listPath)) throw MSTORFileNotFound_t(GLO_HERE);
    thr::Progress_t progress(1);
    m_api.GetFile(m_phoneId, listPath, localPath, progress, cancel);
  } catch (const phn::Exception_t& e) {
    throw MSTORTroubleCommunicating_t(GLO_HERE, e.GetMessage());
  } catch (const glo::ExitThread_t&) {
    throw glo::Terminate_t(GLO_HERE);
  }
}

// Copies the list out of the PC image into a temporary file, then sends it to the folder of path,
// which names the image on the phone. An image that is damaged, has no partition or holds no list
// ends the call quietly.
void PhoneTransfer_t::PutMapList(win::File_t& image, const std::wstring& path, thr::Progress_t& progress,
                                 const thr::Event_t& cancel) {
  const win::SmartTempFile_t temp(win::own_temp::kMapSetList);
  try {
    const dsk::MediaPtr_t media = new dsk::PosixMedia_t(image.GetPath(), true);
    const dsk::DiskPtr_t disk = new dsk::Disk_t(media, 8);
    if (disk->GetPartitionCount() == 0) return;
    dsk::Directory_t& root = disk->GetPartition(0)->GetRootDirectory();
    bool found = false;
    for (const auto& entry : root.GetImpl().GetEntries()) {
      // The name is compared exactly, case included.
      if (entry.first != kMapListName || !root.IsFile(entry.first)) continue;
      dsk::File_t file(entry.first, root, dsk::File_t::eRead, disk);
      file.Seek(0);
      dsk::CopyHostFileOut(file, temp.GetName());
      found = true;
      break;
    }
    // The temporary file exists even when nothing was copied into it, so without this check an
    // empty list would be sent.
    if (!found) return;
  } catch (const dsk::BadStream_t&) {
    return;
  }
  try {
    m_api.PutFile(m_phoneId, temp.GetName(), FolderOf(path) + kMapListName, progress, cancel);
  } catch (const phn::Exception_t&) {
    // The map set is on the phone already; without its list it still works.
  } catch (const glo::ExitThread_t&) {
    // Unlike a failed copy, a cancel is still passed on, as it concerns the whole transfer.
    throw glo::Terminate_t(GLO_HERE);
  }
}

}  // namespace gdx
