// Phones that run the maker's phone navigation application, reached through
// the phone vendor's connectivity library: the calls the system makes of
// that library (Library_t, one backend per platform) and the process-wide
// object that lists the phones and offers their file operations.
#pragma once

#include "GLO_Exception.h"
#include "GLO_NonCopyable.h"
#include "GLO_Optional.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace thr {
class Event_t;
class Progress_t;
}  // namespace thr

namespace phn {

// A phone call failed. The message stays empty: callers add the texts the
// user sees.
class Exception_t : public glo::Exception_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line);
};

// The target of a copy to the phone is held by the navigation application.
class FileBusy_t : public Exception_t {
 public:
  FileBusy_t(const char* sourceFile, std::uint16_t line);
};

// Result codes of the library that the system tells apart; 0 is success.
constexpr std::uint32_t kFileNotFound = 0x80400004u;
constexpr std::uint32_t kFolderNotFound = 0x80500001u;
constexpr std::uint32_t kFolderExists = 0x80500004u;
constexpr std::uint32_t kFileBusy = 0x80400007u;
constexpr std::uint32_t kCancelled = 0x80100020u;

constexpr std::uint32_t kApiNumber = 11;
constexpr std::uint32_t kCopyFromPhone = 18;
constexpr std::uint32_t kCopyToPhone = 20;

extern const wchar_t* const kClientText;
extern const wchar_t* const kStorageRoot;       // "\\E:"
extern const wchar_t* const kDeviceFileFolder;  // "\Daviza\"
extern const wchar_t* const kDeviceFileName;    // "DavizaDevice.xml"
extern const wchar_t* const kMemoryType;        // "MMC"
extern const wchar_t* const kDefaultPhoneName;  // "Daviza Roamer"

// One phone as the library lists it; the library fills and frees the texts.
struct PhoneRecord_t {
  wchar_t* id = nullptr;
  wchar_t* name = nullptr;
  std::uint8_t reserved[16] = {};
};

// What the library tells of one file; only the size is read.
struct FileInfoRecord_t {
  std::uint8_t reserved1[16] = {};
  std::uint32_t size = 0;
  std::uint8_t reserved2[4] = {};
};

// The library's notification class: a copy reports to the listener
// registered on its file system. The results are library result codes.
class Notify_t {
 public:
  virtual ~Notify_t() = default;
  virtual std::uint32_t OnProgress(std::uint32_t state, std::uint32_t transferred, std::uint32_t position,
                                   std::uint32_t total) = 0;
  virtual std::uint32_t OnOtherNotification(std::uint32_t value) = 0;
};

// The calls of the connectivity library, each returning its result code.
class Library_t {
 public:
  virtual ~Library_t() = default;
  virtual std::uint32_t Initialise(std::uint32_t apiNumber, const std::wstring& client) = 0;
  virtual void Release() = 0;
  virtual std::uint32_t OpenManagement(std::uint32_t& handle) = 0;
  virtual void CloseManagement(std::uint32_t handle) = 0;
  virtual std::uint32_t CountPhones(std::uint32_t handle, std::uint32_t& count) = 0;
  virtual std::uint32_t FillPhones(std::uint32_t handle, std::uint32_t& count, PhoneRecord_t* records) = 0;
  virtual void FreePhones(std::uint32_t count, PhoneRecord_t* records) = 0;
  virtual std::uint32_t OpenFileSystem(const std::wstring& phoneId, std::uint32_t& media, std::uint32_t& fileSystem,
                                       std::uint32_t& device) = 0;
  virtual void CloseFileSystem(std::uint32_t fileSystem) = 0;
  virtual std::uint32_t GetMemoryValues(std::uint32_t fileSystem, const std::wstring& memoryType,
                                        std::uint64_t& free, std::uint64_t& total, std::uint64_t& used) = 0;
  virtual std::uint32_t CreateFolder(std::uint32_t fileSystem, const std::wstring& name,
                                     const std::wstring& parent) = 0;
  virtual std::uint32_t GetFileInfo(std::uint32_t fileSystem, const std::wstring& name, FileInfoRecord_t& record,
                                    const std::wstring& folder) = 0;
  virtual void FreeFileInfo(FileInfoRecord_t& record) = 0;
  virtual std::uint32_t CopyFile(std::uint32_t fileSystem, std::uint32_t direction, const std::wstring& name,
                                 const std::wstring& source, const std::wstring& target) = 0;
  virtual std::uint32_t StartListening(Notify_t& listener, std::uint32_t fileSystem) = 0;
  virtual std::uint32_t StopListening(Notify_t& listener, std::uint32_t fileSystem) = 0;
};

// Every "/" replaced by "\".
std::wstring NormalizePath(const std::wstring& path);
// Folder part (up to and including the last "\") and name part of a
// normalised phone path.
std::pair<std::wstring, std::wstring> SplitPhonePath(const std::wstring& path);
// Parent (with its trailing "\") and name of a folder; false when the folder
// has no parent below the storage root.
bool SplitFolder(const std::wstring& folder, std::wstring& parent, std::wstring& name);

// One phone's file system, open for the life of the object.
class FileSystem_t : private glo::NonCopyable_t {
 public:
  FileSystem_t(Library_t& library, const std::wstring& phoneId);
  ~FileSystem_t();
  std::uint32_t GetHandle() const { return m_handle; }

 private:
  Library_t& m_library;
  std::uint32_t m_handle = 0;
};

class PhoneApi_t : private glo::NonCopyable_t {
 public:
  // Initialises the library and opens its device management; Exception_t
  // when either fails. The library must outlive the object.
  explicit PhoneApi_t(Library_t& library);
  ~PhoneApi_t();

  // The connected phones that carry the device description file.
  std::vector<std::wstring> GetPhones();
  std::wstring GetPhoneName(const std::wstring& phoneId) const;
  std::wstring GetStorageRoot(const std::wstring& phoneId) const;
  bool FileExists(const std::wstring& phoneId, const std::wstring& path);
  glo::Optional_t<std::uint64_t> GetFileSize(const std::wstring& phoneId, const std::wstring& path);
  std::uint64_t GetFreeSpace(const std::wstring& phoneId);
  // True when it created the last folder of the path's folder part.
  bool CreateFolder(const std::wstring& phoneId, const std::wstring& path);
  // A cancel honoured by the library ends the copy with glo::ExitThread_t.
  void GetFile(const std::wstring& phoneId, const std::wstring& path, const std::wstring& localPath,
               thr::Progress_t& progress, const thr::Event_t& cancel);
  void PutFile(const std::wstring& phoneId, const std::wstring& localPath, const std::wstring& path,
               thr::Progress_t& progress, const thr::Event_t& cancel);

 private:
  Library_t& m_library;
  std::map<std::wstring, std::wstring> m_names;
  std::uint32_t m_management = 0;
};

// Whether the connectivity library can be used here: on this platform, when
// DAVIZA_SIMULATED_DEVICES names a folder (its "phones" folder holds one
// folder per phone).
bool IsLibraryAvailable();
// The process-wide object, built on the first call over the simulated
// library; a failed build is tried again by the next call.
PhoneApi_t& GetPhoneApi();

namespace detail {

// Tests that move the simulated devices' folder: the next GetPhoneApi
// builds afresh over the folder of that moment. Nothing may hold the old
// object any more.
void ForgetPhoneApi();

}  // namespace detail

}  // namespace phn
