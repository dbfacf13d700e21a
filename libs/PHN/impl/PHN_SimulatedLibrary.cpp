// The connectivity library on a folder of phone folders. Copies are written
// beside their target under a temporary name and renamed into place when
// complete, so a cancelled or failed copy leaves what stood there.
#include "PHN_SimulatedLibrary.h"

#include "WIN_Path.h"
#include "WIN_SiblingTempFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace phn {

namespace {

// Answers the library's calls from the local disk. OpenFileSystem hands out a handle for one
// phone, and LocalPath turns that handle and a phone path into a path below the phone's folder, on
// which the questions, folder calls and copies then work. Initialise must succeed before
// OpenManagement, and a listener must be registered under the handle before CopyFile to be told of
// progress. The calls that return a result also ask Forced, through which a test replaces the
// result of a single call.
constexpr std::uint32_t kFailed = 0x80000001u;
constexpr std::uint32_t kNoSuchPhone = 0x80200001u;

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The size is written only for a regular file; on false the caller's value is untouched.
bool IsFile(const std::string& path, std::uint64_t* size = nullptr) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (size) *size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

// The caller owns the array. FillPhones hands such copies out in the records, and FreePhones
// deletes them with delete[].
wchar_t* CopyText(const std::wstring& text) {
  auto* copy = new wchar_t[text.size() + 1];
  std::copy(text.begin(), text.end(), copy);
  copy[text.size()] = L'\0';
  return copy;
}

}  // namespace

SimulatedLibrary_t::SimulatedLibrary_t(const std::wstring& root) : m_root(root) {}

bool SimulatedLibrary_t::Forced(const std::string& operation, std::uint32_t& result) {
  const auto found = m_failures.find(operation);
  if (found == m_failures.end()) return false;
  result = found->second;
  // Erased on use, so the forced result strikes one call and the next one runs normally.
  m_failures.erase(found);
  return true;
}

std::uint32_t SimulatedLibrary_t::Initialise(std::uint32_t apiNumber, const std::wstring&) {
  std::uint32_t forced = 0;
  if (Forced("Initialise", forced)) return forced;
  // An empty root is refused too, which is what GetPhoneApi passes when no simulated folder is
  // set.
  if (apiNumber != kApiNumber || m_root.empty() || !IsFolder(win::FileSystemPath(m_root))) return kFailed;
  m_initialised = true;
  ++m_initialisations;
  return 0;
}

void SimulatedLibrary_t::Release() { m_initialised = false; }

std::uint32_t SimulatedLibrary_t::OpenManagement(std::uint32_t& handle) {
  std::uint32_t forced = 0;
  if (Forced("OpenManagement", forced)) return forced;
  if (!m_initialised) return kFailed;
  // File system handles are drawn from this same counter, which starts at 1.
  handle = m_nextHandle++;
  return 0;
}

void SimulatedLibrary_t::CloseManagement(std::uint32_t) {}

std::vector<std::wstring> SimulatedLibrary_t::PhoneIds() const {
  std::vector<std::wstring> ids;
  const std::string root = win::FileSystemPath(m_root);
  DIR* folder = ::opendir(root.c_str());
  if (!folder) return ids;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    // The folder test also drops the "<id>.name" files that lie beside the phones.
    if (name == "." || name == ".." || !IsFolder(root + "/" + name)) continue;
    ids.push_back(win::FromFileSystemPath(name));
  }
  ::closedir(folder);
  // readdir promises no order; sorting gives CountPhones, FillPhones and callers a steady one.
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::uint32_t SimulatedLibrary_t::CountPhones(std::uint32_t, std::uint32_t& count) {
  std::uint32_t forced = 0;
  if (Forced("CountPhones", forced)) return forced;
  count = static_cast<std::uint32_t>(PhoneIds().size());
  return 0;
}

std::uint32_t SimulatedLibrary_t::FillPhones(std::uint32_t, std::uint32_t& count, PhoneRecord_t* records) {
  std::uint32_t forced = 0;
  if (Forced("FillPhones", forced)) return forced;
  const std::vector<std::wstring> ids = PhoneIds();
  // The count comes in as the room in the records and goes out as the number filled: room for 2
  // with 3 phones fills 2, and room for 3 with 2 phones returns 2.
  count = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(ids.size()));
  for (std::uint32_t i = 0; i < count; ++i) {
    std::wstring name = ids[i];
    // Only the first line counts, without its newline. Without the file the phone is named by its
    // id.
    std::ifstream file(win::FileSystemPath(m_root + L"/" + ids[i] + L".name"));
    if (file) {
      std::string text;
      std::getline(file, text);
      name = win::FromFileSystemPath(text);
    }
    records[i].id = CopyText(ids[i]);
    records[i].name = CopyText(name);
  }
  return 0;
}

void SimulatedLibrary_t::FreePhones(std::uint32_t count, PhoneRecord_t* records) {
  for (std::uint32_t i = 0; i < count; ++i) {
    delete[] records[i].id;
    delete[] records[i].name;
    // Deleting a null pointer does nothing, so the same records may be freed twice.
    records[i].id = records[i].name = nullptr;
  }
}

std::uint32_t SimulatedLibrary_t::OpenFileSystem(const std::wstring& phoneId, std::uint32_t& media,
                                                 std::uint32_t& fileSystem, std::uint32_t& device) {
  std::uint32_t forced = 0;
  if (Forced("OpenFileSystem", forced)) return forced;
  // Both are read before anything is opened: they must come in as 1 and 0, as FileSystem_t sets
  // them.
  if (media != 1 || device != 0) return kFailed;
  const std::vector<std::wstring> ids = PhoneIds();
  // The id must equal the name of a listed folder, so ".." or "P100/Maps" opens nothing.
  if (std::find(ids.begin(), ids.end(), phoneId) == ids.end()) return kNoSuchPhone;
  fileSystem = m_nextHandle++;
  m_fileSystems[fileSystem] = phoneId;
  return 0;
}

void SimulatedLibrary_t::CloseFileSystem(std::uint32_t fileSystem) { m_fileSystems.erase(fileSystem); }

// For a handle opened on P100, "\\E:\Maps\Sets\" becomes the root followed by "/P100/Maps/Sets".
// On false the output is not written.
bool SimulatedLibrary_t::LocalPath(std::uint32_t fileSystem, const std::wstring& phonePath,
                                   std::string& local) const {
  const auto phone = m_fileSystems.find(fileSystem);
  if (phone == m_fileSystems.end()) return false;
  // Normalised before it is split, so that a ".." written between "/" is found as a part of its
  // own.
  const std::wstring path = NormalizePath(phonePath);
  const std::wstring root = kStorageRoot;
  if (path.compare(0, root.size(), root) != 0) return false;
  std::wstring result = m_root + L"/" + phone->second;
  std::wstringstream parts(path.substr(root.size()));
  std::wstring part;
  while (std::getline(parts, part, L'\\')) {
    // Empty parts come from the backslash after the root and from doubled ones, which arise where
    // callers add a backslash to a folder that already ends in one.
    if (part.empty()) continue;
    // The whole path is refused and not resolved, so "\\E:\Maps\..\Sets" fails although it would
    // stay inside the phone.
    if (part == L"." || part == L"..") return false;
    result += L"/" + part;
  }
  local = win::FileSystemPath(result);
  return true;
}

std::uint32_t SimulatedLibrary_t::GetMemoryValues(std::uint32_t fileSystem, const std::wstring& memoryType,
                                                  std::uint64_t& free, std::uint64_t& total, std::uint64_t& used) {
  std::uint32_t forced = 0;
  if (Forced("GetMemoryValues", forced)) return forced;
  std::string local;
  if (memoryType != kMemoryType || !LocalPath(fileSystem, kStorageRoot, local)) return kFailed;
  struct statvfs info {};
  if (::statvfs(local.c_str(), &info) != 0) return kFailed;
  total = std::uint64_t{info.f_blocks} * info.f_frsize;
  free = m_freeSpace.IsSet() ? *m_freeSpace : std::uint64_t{info.f_bavail} * info.f_frsize;
  // A free space set by a test may exceed the real total; without this check the unsigned
  // subtraction would wrap to a huge number.
  used = total > free ? total - free : 0;
  return 0;
}

std::uint32_t SimulatedLibrary_t::CreateFolder(std::uint32_t fileSystem, const std::wstring& name,
                                               const std::wstring& parent) {
  std::uint32_t forced = 0;
  if (Forced("CreateFolder", forced)) return forced;
  std::string local;
  if (!LocalPath(fileSystem, parent + L"\\" + name, local) || name.empty()) return kFailed;
  std::string parentLocal;
  // Parents are not made here, which is why PhoneApi_t::CreateFolder works from the root
  // downwards.
  if (!LocalPath(fileSystem, parent, parentLocal) || !IsFolder(parentLocal)) return kFolderNotFound;
  if (IsFolder(local)) return kFolderExists;
  // A plain file of that name is not a folder, so it gets this far, and mkdir then fails on it.
  return ::mkdir(local.c_str(), 0755) == 0 ? 0 : kFailed;
}

std::uint32_t SimulatedLibrary_t::GetFileInfo(std::uint32_t fileSystem, const std::wstring& name,
                                              FileInfoRecord_t& record, const std::wstring& folder) {
  std::uint32_t forced = 0;
  if (Forced("GetFileInfo", forced)) return forced;
  std::string folderLocal;
  if (!LocalPath(fileSystem, folder, folderLocal)) return kFailed;
  // Asked before the file, so that a missing folder and a missing file give different results.
  if (!IsFolder(folderLocal)) return kFolderNotFound;
  std::uint64_t size = 0;
  if (name.empty() || !IsFile(folderLocal + "/" + win::FileSystemPath(name), &size)) return kFileNotFound;
  // The record's size field is 32 bits wide.
  record.size = static_cast<std::uint32_t>(size);
  return 0;
}

// GetFileInfo allocates nothing for the record, so a reset is enough, also after a failed call.
void SimulatedLibrary_t::FreeFileInfo(FileInfoRecord_t& record) { record = FileInfoRecord_t(); }

std::uint32_t SimulatedLibrary_t::Copy(const std::string& from, const std::string& to, Notify_t* listener) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno == ENOENT ? kFileNotFound : kFailed;
  struct stat info {};
  ::fstat(in, &info);
  const auto total = static_cast<std::uint32_t>(info.st_size);
  // A partial copy of the program's mark, locked until renamed: one a copy
  // killed midway left goes here, and no file of another name does.
  win::PartialCopy_t copy;
  if (copy.Make(to) != 0) {
    ::close(in);
    return kFolderNotFound;
  }
  // At least one byte: a read into an empty buffer returns 0, which would look like the end of the
  // file.
  std::vector<char> buffer(std::max<std::uint32_t>(m_blockSize, 1));
  std::uint32_t done = 0;
  std::uint32_t result = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      result = kFailed;
      break;
    }
    if (n > 0 && copy.Write(buffer.data(), static_cast<std::size_t>(n)) != 0) {
      result = kFailed;
      break;
    }
    done += static_cast<std::uint32_t>(n);
    // Also called after the read that returns 0, so an empty file notifies once and a cancel still
    // counts before the copy is put in place. Ten bytes in blocks of 4 notify 4, 8, 10 and 10.
    // Listener results other than kCancelled are ignored.
    if (listener && listener->OnProgress(0, done, done, total) == kCancelled) {
      result = kCancelled;
      break;
    }
    if (n == 0) break;
  }
  ::close(in);
  // Removed by its destructor unless it took the target's place.
  if (result == 0 && copy.Commit() != 0) result = kFailed;
  return result;
}

std::uint32_t SimulatedLibrary_t::CopyFile(std::uint32_t fileSystem, std::uint32_t direction,
                                           const std::wstring& name, const std::wstring& source,
                                           const std::wstring& target) {
  std::uint32_t forced = 0;
  if (Forced("CopyFile", forced)) return forced;
  const auto listener = m_listeners.find(fileSystem);
  Notify_t* notify = listener == m_listeners.end() ? nullptr : listener->second;
  std::string phone;
  // The name belongs to the phone's side in both directions: here the source is a phone folder and
  // the target a full local path, below it is the other way round.
  if (direction == kCopyFromPhone) {
    if (!LocalPath(fileSystem, source + L"\\" + name, phone) || name.empty()) return kFailed;
    return Copy(phone, win::FileSystemPath(target), notify);
  }
  if (direction == kCopyToPhone) {
    if (!LocalPath(fileSystem, target + L"\\" + name, phone) || name.empty()) return kFailed;
    // Busy paths are compared as text and doubled backslashes are not merged, so both joins are
    // tried: "\\E:\Maps\" needs none added before the name, "\\E:\Maps" needs one.
    if (m_busy.count(NormalizePath(target + name)) || m_busy.count(NormalizePath(target + L"\\" + name)))
      return kFileBusy;
    return Copy(win::FileSystemPath(source), phone, notify);
  }
  return kFailed;
}

std::uint32_t SimulatedLibrary_t::StartListening(Notify_t& listener, std::uint32_t fileSystem) {
  std::uint32_t forced = 0;
  if (Forced("StartListening", forced)) return forced;
  // One listener for each file system; a second replaces the first. The pointer is not owned, so
  // the listener must live until StopListening.
  m_listeners[fileSystem] = &listener;
  return 0;
}

std::uint32_t SimulatedLibrary_t::StopListening(Notify_t&, std::uint32_t fileSystem) {
  // Removed before a forced failure is looked up, so that even a failed stop leaves no pointer to
  // a listener about to be destroyed.
  m_listeners.erase(fileSystem);
  std::uint32_t forced = 0;
  if (Forced("StopListening", forced)) return forced;
  return 0;
}

}  // namespace phn
