// The phone operations over the connectivity library. Every operation opens
// its own file system and releases all it opened on every way out.
#include "PHN_PhoneApi.h"

#include "PHN_FileListener.h"
#include "PHN_SimulatedLibrary.h"
#include "WIN_Path.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace phn {

// Turns the library's result codes into exceptions and its handles into objects that release
// themselves. PhoneApi_t keeps the library initialised and a management handle open for its
// lifetime; a listing goes through PhoneList_t, a file question through FileInfo_t, and a copy
// through a FileSystem_t with a FileListener_t on its handle. GetPhones stores the names that
// GetPhoneName answers from, so a name is known only after a listing. GetPhoneApi shares one
// instance, built under a mutex on first use.
const wchar_t* const kClientText = L"Daviza";
const wchar_t* const kStorageRoot = L"\\\\E:";
const wchar_t* const kDeviceFileFolder = L"\\Daviza\\";
const wchar_t* const kDeviceFileName = L"DavizaDevice.xml";
const wchar_t* const kMemoryType = L"MMC";
const wchar_t* const kDefaultPhoneName = L"Daviza Roamer";

Exception_t::Exception_t(const char* sourceFile, std::uint16_t line)
    : glo::Exception_t(sourceFile, line, std::wstring()) {}

FileBusy_t::FileBusy_t(const char* sourceFile, std::uint16_t line) : Exception_t(sourceFile, line) {}

namespace {

// The file and line come from the caller, so the exception points at the call that failed and not
// at this helper.
void Check(std::uint32_t result, const char* sourceFile, std::uint16_t line) {
  if (result != 0) throw Exception_t(sourceFile, line);
}

// The phones of one listing; the library frees what it put in the records.
class PhoneList_t : private glo::NonCopyable_t {
 public:
  PhoneList_t(Library_t& library, std::uint32_t management) : m_library(library), m_management(management) {
    Check(m_library.CountPhones(m_management, m_count), GLO_HERE);
    // With no phones the records stay empty, which also tells the destructor that there is nothing
    // to free.
    if (m_count == 0) return;
    m_records.resize(m_count);
    Check(m_library.FillPhones(m_management, m_count, m_records.data()), GLO_HERE);
  }
  ~PhoneList_t() {
    if (!m_records.empty()) m_library.FreePhones(m_count, m_records.data());
  }
  std::uint32_t GetCount() const { return static_cast<std::uint32_t>(m_records.size()); }
  std::wstring GetId(std::uint32_t index) const {
    GLO_ASSERT(index < m_records.size());
    // A wstring cannot be made from a null pointer, so a record without an id reads as an empty
    // text.
    return m_records[index].id ? m_records[index].id : L"";
  }
  std::wstring GetName(std::uint32_t index) const {
    GLO_ASSERT(index < m_records.size());
    return m_records[index].name ? m_records[index].name : L"";
  }

 private:
  Library_t& m_library;
  std::uint32_t m_management;
  std::uint32_t m_count = 0;
  std::vector<PhoneRecord_t> m_records;
};

// What the library tells of one file, asked when the object is made.
class FileInfo_t : private glo::NonCopyable_t {
 public:
  FileInfo_t(Library_t& library, const std::wstring& phoneId, const std::wstring& path)
      : m_fileSystem(library, phoneId), m_library(library) {
    const auto [folder, name] = SplitPhonePath(NormalizePath(path));
    const std::uint32_t result = m_library.GetFileInfo(m_fileSystem.GetHandle(), name, m_record, folder);
    if (result == 0) {
      m_exists = true;
    } else if (result != kFileNotFound && result != kFolderNotFound) {
      m_library.FreeFileInfo(m_record);
      throw Exception_t(GLO_HERE);
    }
  }
  ~FileInfo_t() { m_library.FreeFileInfo(m_record); }
  bool Exists() const { return m_exists; }
  std::uint32_t GetSize() const { return m_record.size; }

 private:
  // Declared first, so it is open before the question is asked and closed only after the
  // destructor's body has freed the record.
  FileSystem_t m_fileSystem;
  Library_t& m_library;
  FileInfoRecord_t m_record;
  bool m_exists = false;
};

}  // namespace

// Changes separators only: doubled backslashes and ".." parts stay as they are.
std::wstring NormalizePath(const std::wstring& path) {
  std::wstring result = path;
  for (wchar_t& c : result)
    if (c == L'/') c = L'\\';
  return result;
}

// The folder keeps its last backslash, so folder + name is the path again: "\\E:\Maps\a.img" gives
// "\\E:\Maps\" and "a.img". Without a backslash the folder is empty and all of it is the name.
std::pair<std::wstring, std::wstring> SplitPhonePath(const std::wstring& path) {
  const std::wstring::size_type last = path.rfind(L'\\');
  if (last == std::wstring::npos) return {std::wstring(), path};
  return {path.substr(0, last + 1), path.substr(last + 1)};
}

bool SplitFolder(const std::wstring& folder, std::wstring& parent, std::wstring& name) {
  if (folder.size() <= 1) return false;
  std::wstring text = folder;
  std::wstring::size_type last = text.rfind(L'\\');
  // Drops trailing backslashes, so "\\E:\A\B\" becomes "\\E:\A\B" and then splits into "\\E:\A\"
  // and "B".
  while (last != std::wstring::npos && last + 1 == text.size()) {
    text.erase(last);
    last = text.rfind(L'\\');
  }
  if (last == std::wstring::npos) return false;
  name = text.substr(last + 1);
  parent = text.substr(0, last + 1);
  // A parent of backslashes alone means the folder was the storage root: "\\E:\" splits into "\\"
  // and "E:". The result is then false although both outputs are already written, and this is what
  // ends the recursion of CreateFolder.
  return parent.find_first_not_of(L'\\') != std::wstring::npos;
}

FileSystem_t::FileSystem_t(Library_t& library, const std::wstring& phoneId) : m_library(library) {
  std::uint32_t media = 1;
  std::uint32_t device = 0;
  // When this throws, the destructor does not run, so no handle is closed that was not opened.
  Check(m_library.OpenFileSystem(phoneId, media, m_handle, device), GLO_HERE);
}

FileSystem_t::~FileSystem_t() { m_library.CloseFileSystem(m_handle); }

PhoneApi_t::PhoneApi_t(Library_t& library) : m_library(library) {
  Check(m_library.Initialise(kApiNumber, kClientText), GLO_HERE);
  const std::uint32_t result = m_library.OpenManagement(m_management);
  if (result != 0) {
    // The destructor does not run for an object whose constructor throws, so the successful
    // Initialise is undone here.
    m_library.Release();
    throw Exception_t(GLO_HERE);
  }
}

PhoneApi_t::~PhoneApi_t() {
  m_library.CloseManagement(m_management);
  m_library.Release();
}

std::vector<std::wstring> PhoneApi_t::GetPhones() {
  std::vector<std::wstring> phones;
  const PhoneList_t list(m_library, m_management);
  for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
    const std::wstring id = list.GetId(i);
    // A phone without the description file is left out, and its name is not stored either. Each
    // question opens and closes a file system of its own.
    if (!FileExists(id, GetStorageRoot(id) + kDeviceFileFolder + kDeviceFileName)) continue;
    phones.push_back(id);
    // Entries are added or replaced and not cleared first, so names from an earlier listing still
    // answer.
    m_names[id] = list.GetName(i);
  }
  return phones;
}

std::wstring PhoneApi_t::GetPhoneName(const std::wstring& phoneId) const {
  const auto found = m_names.find(phoneId);
  return found == m_names.end() ? std::wstring(kDefaultPhoneName) : found->second;
}

std::wstring PhoneApi_t::GetStorageRoot(const std::wstring&) const { return kStorageRoot; }

bool PhoneApi_t::FileExists(const std::wstring& phoneId, const std::wstring& path) {
  return FileInfo_t(m_library, phoneId, path).Exists();
}

glo::Optional_t<std::uint64_t> PhoneApi_t::GetFileSize(const std::wstring& phoneId, const std::wstring& path) {
  const FileInfo_t info(m_library, phoneId, path);
  if (!info.Exists()) return {};
  return std::uint64_t{info.GetSize()};
}

std::uint64_t PhoneApi_t::GetFreeSpace(const std::wstring& phoneId) {
  const FileSystem_t fileSystem(m_library, phoneId);
  std::uint64_t free = 0;
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  Check(m_library.GetMemoryValues(fileSystem.GetHandle(), kMemoryType, free, total, used), GLO_HERE);
  return free;
}

// Takes what follows the last backslash as a file name and makes only the folders before it:
// "\\E:\Maps\Sets\maps.img" makes Maps, then Sets. True means that the innermost folder is new;
// whether a parent was new is not reported, but a parent that fails throws.
bool PhoneApi_t::CreateFolder(const std::wstring& phoneId, const std::wstring& path) {
  const FileSystem_t fileSystem(m_library, phoneId);
  const std::wstring folder = SplitPhonePath(NormalizePath(path)).first;
  std::wstring parent;
  std::wstring name;
  if (!SplitFolder(folder, parent, name)) return false;
  // The parents come first, because the library makes one level at a time.
  CreateFolder(phoneId, parent);
  const std::uint32_t result = m_library.CreateFolder(fileSystem.GetHandle(), name, parent);
  if (result == kFolderExists) return false;
  Check(result, GLO_HERE);
  return true;
}

void PhoneApi_t::GetFile(const std::wstring& phoneId, const std::wstring& path, const std::wstring& localPath,
                         thr::Progress_t& progress, const thr::Event_t& cancel) {
  const FileSystem_t fileSystem(m_library, phoneId);
  const auto [folder, name] = SplitPhonePath(NormalizePath(path));
  // Declared after the file system, so it is destroyed, and stops listening, while the handle is
  // still open.
  FileListener_t listener(m_library, fileSystem.GetHandle(), progress, cancel);
  // The local path keeps its "/": here it is this computer's separator, and
  // a "" is a plain character of a local name.
  const std::uint32_t result =
      m_library.CopyFile(fileSystem.GetHandle(), kCopyFromPhone, name, folder, localPath);
  if (result == kCancelled) throw glo::ExitThread_t();
  Check(result, GLO_HERE);
  // Stopping here reports a failure to stop, which the destructor would swallow. The copied file
  // is already in place by then.
  listener.Stop();
}

void PhoneApi_t::PutFile(const std::wstring& phoneId, const std::wstring& localPath, const std::wstring& path,
                         thr::Progress_t& progress, const thr::Event_t& cancel) {
  const FileSystem_t fileSystem(m_library, phoneId);
  const auto [folder, name] = SplitPhonePath(NormalizePath(path));
  FileListener_t listener(m_library, fileSystem.GetHandle(), progress, cancel);
  const std::uint32_t result =
      m_library.CopyFile(fileSystem.GetHandle(), kCopyToPhone, name, localPath, folder);
  // Thrown before Stop is reached, so the listener's destructor does the stopping and its result
  // cannot hide the busy file.
  if (result == kFileBusy) throw FileBusy_t(GLO_HERE);
  if (result == kCancelled) throw glo::ExitThread_t();
  Check(result, GLO_HERE);
  listener.Stop();
}

namespace {

std::wstring SimulatedPhonesFolder() {
  const char* folder = std::getenv("DAVIZA_SIMULATED_DEVICES");
  if (!folder || !*folder) return {};
  struct stat info {};
  // Only the folder itself is checked here. If "phones" is missing below it, Initialise fails
  // later and GetPhoneApi throws.
  if (::stat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  return win::FromFileSystemPath(std::string(folder) + "/phones");
}

}  // namespace

bool IsLibraryAvailable() { return !SimulatedPhonesFolder().empty(); }

namespace {

std::mutex g_processMutex;
// Library first, so that it outlives the object built over it.
std::unique_ptr<SimulatedLibrary_t> g_processLibrary;
std::unique_ptr<PhoneApi_t> g_processApi;

}  // namespace

PhoneApi_t& GetPhoneApi() {
  const std::lock_guard<std::mutex> lock(g_processMutex);
  if (!g_processApi) {
    // Both objects stay local until the second is built: if its constructor throws, the library is
    // freed, the globals stay empty and the next call starts afresh.
    auto library = std::make_unique<SimulatedLibrary_t>(SimulatedPhonesFolder());
    g_processApi = std::make_unique<PhoneApi_t>(*library);
    // Moving the pointer does not move the library, so the reference held by the phone object
    // stays valid.
    g_processLibrary = std::move(library);
  }
  return *g_processApi;
}

namespace detail {

void ForgetPhoneApi() {
  const std::lock_guard<std::mutex> lock(g_processMutex);
  // The phone object goes first, because its destructor still calls the library. References that
  // GetPhoneApi returned earlier are invalid afterwards.
  g_processApi.reset();
  g_processLibrary.reset();
}

}  // namespace detail

}  // namespace phn
