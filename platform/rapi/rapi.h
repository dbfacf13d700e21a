// The remote calls the system makes on a handheld connected to this
// computer: files (open, read, write, seek, size), searches, folders, file
// moves and deletes, the storage's free space and starting a program.
//
// No such link exists on Linux. The one backend is a simulated handheld
// backed by a folder, switched on by DAVIZA_SIMULATED_DEVICES=<folder>:
//
//   <folder>/handhelds/<name>/            the handheld's file system; its
//                                         first level holds the main folder
//                                         ("Daviza", or "Storage") and the
//                                         storage-card folders
//   <folder>/handhelds/<name>.free        optional; lines "<root> <bytes>"
//                                         give the free space of a root
//                                         folder ("/Storage Card 5000000");
//                                         a root not listed reports none;
//                                         the last line of a root counts
//   <folder>/handhelds/<name>.processes   every program start, appended as
//                                         "<program>\t<command line>"
//   <folder>/handhelds/<name>.zel         optional; the navigation
//                                         application's library is installed
//                                         and answers as zel.h describes
//
// Only one handheld is connected at a time: the first folder by name.
// Without the variable, or without a handheld folder, Connect finds none.
//
// Handheld paths use "/" or "\" and compare without regard to case, as on
// the handheld. A path with "..", ".", NUL or a control character, or one
// that reaches a symbolic link, is refused: nothing outside the handheld's
// folder is ever touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace rapi {

// The handheld's error codes, as its last-error value reports them.
enum ErrorCode_t : std::uint32_t {
  kFileNotFound = 2,
  kPathNotFound = 3,
  kAccessDenied = 5,
  kInvalidName = 123,
  kAlreadyExists = 183,
  kDiskFull = 112,
  kNotConnected = 1167,
};

// A failed remote call; the code is the handheld's last error.
class Error_t : public std::runtime_error {
 public:
  Error_t(std::uint32_t code, const std::string& what) : std::runtime_error(what), m_code(code) {}
  std::uint32_t GetCode() const { return m_code; }

 private:
  std::uint32_t m_code;
};

// A failed call into a handheld library: the call's own result beside the
// handheld's last error.
class InvokeError_t : public Error_t {
 public:
  InvokeError_t(std::int32_t result, std::uint32_t code, const std::string& what)
      : Error_t(code, what), m_result(result) {}
  std::int32_t GetResult() const { return m_result; }

 private:
  std::int32_t m_result;
};

// Results of a failed library call.
constexpr std::int32_t kInvokeFailed = static_cast<std::int32_t>(0x80004005u);
constexpr std::int32_t kInvokeModuleNotFound = static_cast<std::int32_t>(0x8007007Eu);
constexpr std::int32_t kInvokeProcedureNotFound = static_cast<std::int32_t>(0x8007007Fu);

// Access, creation and sharing values of an open, as the handheld takes them.
constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kGenericWrite = 0x40000000u;
constexpr std::uint32_t kCreateAlways = 2;
constexpr std::uint32_t kOpenExisting = 3;
constexpr std::uint32_t kOpenAlways = 4;
constexpr std::uint32_t kAttributeNormal = 0x80;
constexpr std::uint32_t kShareRead = 1;

// An open handheld file; closed by its destructor.
class File_t {
 public:
  virtual ~File_t() = default;
  // Fewer bytes than asked, down to 0, at the end of the file.
  virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
  // The count the handheld stored: fewer than given when its storage is full.
  virtual std::uint32_t Write(const void* bytes, std::uint32_t count) = 0;
  // From the start (origin 0), the current position (1) or the end (2);
  // returns the new position.
  virtual std::uint64_t Seek(std::int64_t distance, int origin) = 0;
  virtual std::uint64_t GetSize() = 0;
};

// What a search found.
struct FindData_t {
  bool folder = false;
  std::uint64_t size = 0;
};

// The writing end of a stream-mode library call. Release ends the write on
// the handheld; destroying the stream without it abandons the write.
class Stream_t {
 public:
  virtual ~Stream_t() = default;
  // The count the handheld took; InvokeError_t when the stream broke.
  virtual std::uint32_t Write(const void* bytes, std::uint32_t count) = 0;
  virtual void Release() = 0;
};

// How the handheld answered the start of a connection.
enum class StartOutcome_t {
  kStarted,   // signalled with result 0
  kRefused,   // signalled with a non-zero result
  kTimedOut,  // no answer within the wait
  kWaitFailed,
};
struct StartAnswer_t {
  StartOutcome_t outcome = StartOutcome_t::kStarted;
  std::uint32_t result = 0;
};

class Handheld_t;

// A library installed on the handheld that the desktop calls by function
// name (the navigation application's plug-in).
class Application_t {
 public:
  virtual ~Application_t() = default;
  // Block mode: the answer's bytes; InvokeError_t when the call fails.
  virtual std::vector<std::uint8_t> Invoke(Handheld_t& handheld, const std::wstring& function,
                                           const std::vector<std::uint8_t>& request) = 0;
  // Stream mode: the desktop then writes into the stream.
  virtual std::unique_ptr<Stream_t> InvokeStream(Handheld_t& handheld, const std::wstring& function,
                                                 const std::vector<std::uint8_t>& request) = 0;
};

// The connected handheld. Every call may throw Error_t.
class Handheld_t {
 public:
  virtual ~Handheld_t() = default;

  // Waits at most the given time for the handheld to answer the start of
  // the connection.
  virtual StartAnswer_t AwaitStart(std::uint32_t milliseconds) = 0;
  // A library function in block mode; InvokeError_t when the library or the
  // function is missing or the call fails.
  virtual std::vector<std::uint8_t> Invoke(const std::wstring& library, const std::wstring& function,
                                           const std::vector<std::uint8_t>& request) = 0;
  virtual std::unique_ptr<Stream_t> InvokeStream(const std::wstring& library, const std::wstring& function,
                                                 const std::vector<std::uint8_t>& request) = 0;

  virtual std::unique_ptr<File_t> CreateFile(const std::wstring& path, std::uint32_t access,
                                             std::uint32_t disposition, std::uint32_t share) = 0;
  // Empty when nothing is at the path.
  virtual std::optional<FindData_t> FindFirstFile(const std::wstring& path) = 0;
  // kAlreadyExists when the folder is there.
  virtual void CreateDirectory(const std::wstring& path) = 0;
  virtual void DeleteFile(const std::wstring& path) = 0;
  // Replaces a file at the target.
  virtual void MoveFile(const std::wstring& from, const std::wstring& to) = 0;
  // Free bytes of the storage whose root folder is given ("/Storage Card");
  // empty when the handheld does not tell.
  virtual std::optional<std::uint64_t> GetDiskFreeSpace(const std::wstring& root) = 0;
  // Starts the program with the command line and does not wait for it;
  // kFileNotFound when the program is not there.
  virtual void CreateProcess(const std::wstring& program, const std::wstring& commandLine) = 0;
};

// The simulated handheld over its folder.
class SimulatedHandheld_t : public Handheld_t {
 public:
  // Called after a start is recorded, with the program and command line:
  // the navigation application's stand-in in tests.
  using ProcessHook_t = std::function<void(const std::wstring& program, const std::wstring& commandLine)>;

  explicit SimulatedHandheld_t(std::filesystem::path folder);

  StartAnswer_t AwaitStart(std::uint32_t milliseconds) override;
  // The installed application answers "ZelRAPI" and "ZelRapi.dll"; without
  // one only "GetDiskFreeSpace" of "ZelRapi.dll" answers, from the free
  // space the handheld keeps.
  std::vector<std::uint8_t> Invoke(const std::wstring& library, const std::wstring& function,
                                   const std::vector<std::uint8_t>& request) override;
  std::unique_ptr<Stream_t> InvokeStream(const std::wstring& library, const std::wstring& function,
                                         const std::vector<std::uint8_t>& request) override;
  std::unique_ptr<File_t> CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t disposition,
                                     std::uint32_t share) override;
  std::optional<FindData_t> FindFirstFile(const std::wstring& path) override;
  void CreateDirectory(const std::wstring& path) override;
  void DeleteFile(const std::wstring& path) override;
  void MoveFile(const std::wstring& from, const std::wstring& to) override;
  std::optional<std::uint64_t> GetDiskFreeSpace(const std::wstring& root) override;
  void CreateProcess(const std::wstring& program, const std::wstring& commandLine) override;

  // The local file a handheld path stands for (existing components found
  // without regard to case); Error_t for a refused path.
  std::filesystem::path Resolve(const std::wstring& path) const;
  const std::filesystem::path& GetFolder() const { return m_folder; }
  // The starts recorded so far, as "<program>\t<command line>".
  std::vector<std::wstring> GetProcesses() const;
  // Sets the free space of a root folder, as the ".free" file keeps it.
  void SetFreeSpace(const std::wstring& root, std::uint64_t bytes);
  void SetProcessHook(ProcessHook_t hook) { m_hook = std::move(hook); }
  // From now on, writes store at most this many more bytes in all (a full
  // storage card); empty lifts the limit.
  void SetWriteBudget(std::optional<std::uint64_t> bytes);
  // Installs (or with nullptr removes) the navigation application's library.
  void SetApplication(std::shared_ptr<Application_t> application) { m_application = std::move(application); }
  const std::shared_ptr<Application_t>& GetApplication() const { return m_application; }
  // The answer the next connection starts get.
  void SetStartAnswer(StartAnswer_t answer) { m_start = answer; }

 private:
  std::filesystem::path SideFile(const char* suffix) const;

  std::filesystem::path m_folder;
  ProcessHook_t m_hook;
  std::shared_ptr<std::optional<std::uint64_t>> m_budget = std::make_shared<std::optional<std::uint64_t>>();
  std::shared_ptr<Application_t> m_application;
  StartAnswer_t m_start;
};

// The answer of the library's "GetDiskFreeSpace": the request is a UTF-16
// path, the answer the handheld's free bytes in 8 bytes.
std::vector<std::uint8_t> FreeSpaceAnswer(Handheld_t& handheld, const std::vector<std::uint8_t>& request);

// The folder of the simulated devices, or empty when simulation is off.
std::filesystem::path SimulatedDevicesFolder();

// The connected handheld: Error_t(kNotConnected) when there is none.
std::shared_ptr<Handheld_t> Connect();

// Tests: makes Connect hand out this handheld instead (nullptr restores
// the folder lookup).
void SetHandheldForTesting(std::shared_ptr<Handheld_t> handheld);

// UTF-8 of a wide text, for local file names.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

}  // namespace rapi
