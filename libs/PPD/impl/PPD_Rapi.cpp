// The handheld connection and its file calls over platform/rapi.
#include "PPD_Rapi.h"

#include "WIN_ResString.h"
#include "rapi.h"
#include "syserr.h"

#include <mutex>

namespace ppd {

namespace {

// Guards the use count and the held handheld. Start runs under it and takes g_nameMutex inside, so
// code holding g_nameMutex must not take this one.
std::mutex g_mutex;
// The name apart, so that errors on any thread can read it while a use starts.
std::mutex g_nameMutex;

// The code's system text; never throws, so that building an error cannot.
std::wstring SystemText(std::uint32_t code) noexcept {
  try {
    const std::wstring system = syserr::MessageLine(code);
    // An unknown code gives no text at all, so the message does not end in an empty line.
    return system.empty() ? std::wstring() : L"\n" + system;
  } catch (...) {
    return {};
  }
}

// Runs one file operation and turns a rapi error into a FileError_t with the same code. The place
// recorded is this helper, not the method that called it.
template <class Call_t>
auto FileCall(Call_t call) -> decltype(call()) {
  try {
    return call();
  } catch (const rapi::Error_t& e) {
    throw FileError_t(GLO_HERE, e.GetCode());
  }
}

}  // namespace

// Only the held name is read: taking a use here could start a connection
// and throw from inside the constructor.
Exception_t::Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& text)
    : Exception_t(sourceFile, line, text, GetConnection().GetDeviceName()) {}

// The name goes directly behind the text, and derived classes append their details after it. An
// Error_t thus reads as name, system text, then call details.
Exception_t::Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& text,
                         const std::wstring& deviceName)
    : glo::CommunicationsError_t(sourceFile, line, text + deviceName), m_deviceName(deviceName) {}

Error_t::Error_t(const char* sourceFile, std::uint16_t line, std::uint32_t code, const std::wstring& details)
    : Exception_t(sourceFile, line, std::wstring()), m_code(code) {
  AppendMessage(SystemText(code) + details);
  SetSubId(std::to_string(code));
}

InitializationError_t::InitializationError_t(const char* sourceFile, std::uint16_t line,
                                             const std::wstring& deviceName, const std::wstring& result)
    : Exception_t(sourceFile, line, std::wstring(), deviceName) {
  // The result is empty when the start timed out or the wait failed, and the message then has no
  // result line.
  if (!result.empty()) AppendMessage(L"\nResult: " + result);
}

MemoryOverflow_t::MemoryOverflow_t(const char* sourceFile, std::uint16_t line)
    : Exception_t(sourceFile, line, std::wstring()) {}

UnknownApiVersion_t::UnknownApiVersion_t(const char* sourceFile, std::uint16_t line, std::uint32_t version)
    : Exception_t(sourceFile, line, std::wstring()), m_version(version) {
  AppendMessage(L"\nVersion: " + std::to_wstring(version));
}

// ---------------------------------------------------------------------------

void Connection_t::Start() {
  m_restart = false;
  // Set before connecting so that a failed start already has a name to show. Device_t::Initialize
  // replaces it once the application has told its own.
  SetDeviceName(win::ResString_t(8220, GLO_HERE).Get());
  std::shared_ptr<rapi::Handheld_t> handheld;
  try {
    handheld = rapi::Connect();
  } catch (const rapi::Error_t& e) {
    throw InitializationError_t(GLO_HERE, GetDeviceName(), std::to_wstring(e.GetCode()));
  }
  const rapi::StartAnswer_t answer = handheld->AwaitStart(kStartWaitMilliseconds);
  switch (answer.outcome) {
    case rapi::StartOutcome_t::kStarted:
      // The handheld is stored only after it reports a start. On the other outcomes the local
      // pointer lets it go when the exception leaves.
      m_handheld = std::move(handheld);
      return;
    case rapi::StartOutcome_t::kRefused:
      throw InitializationError_t(GLO_HERE, GetDeviceName(), std::to_wstring(answer.result));
    case rapi::StartOutcome_t::kTimedOut:
    case rapi::StartOutcome_t::kWaitFailed:
      // A wait that failed is no start either.
      break;
  }
  throw InitializationError_t(GLO_HERE, GetDeviceName());
}

void Connection_t::Connect() {
  const std::lock_guard<std::mutex> lock(g_mutex);
  if (m_uses == 0) {
    Start();
  } else if (m_restart) {
    // The old handheld is let go before the new start, so the two are not held by this object
    // together.
    m_handheld.reset();
    Start();
  }
  // Counted only after Start has returned. If the first start throws, the count stays 0 and the
  // next Connect tries again.
  ++m_uses;
}

void Connection_t::Disconnect() noexcept {
  const std::lock_guard<std::mutex> lock(g_mutex);
  // The count is tested first, so a surplus Disconnect cannot take it below 0. With two uses, the
  // first call only counts down and the second drops the handheld.
  if (m_uses > 0 && --m_uses == 0) m_handheld.reset();
}

Connection_t::~Connection_t() {
  // The connection is a static object, so uses can still be open when it is destroyed at program
  // exit.
  if (m_uses > 0) {
    m_handheld.reset();
    m_uses = 0;
  }
}

int Connection_t::GetUseCount() const {
  const std::lock_guard<std::mutex> lock(g_mutex);
  return m_uses;
}

void Connection_t::SetDeviceName(const std::wstring& name) {
  const std::lock_guard<std::mutex> lock(g_nameMutex);
  m_deviceName = name;
}

std::wstring Connection_t::GetDeviceName() const {
  const std::lock_guard<std::mutex> lock(g_nameMutex);
  return m_deviceName;
}

// The local copy ends on return, so the reference is valid only while the connection itself holds
// the handheld. Callers must keep a ConnectionPtr_t alive for as long as they use it.
rapi::Handheld_t& Connection_t::GetHandheld() const {
  std::shared_ptr<rapi::Handheld_t> handheld;
  {
    const std::lock_guard<std::mutex> lock(g_mutex);
    handheld = m_handheld;
  }
  if (!handheld) throw InitializationError_t(GLO_HERE, GetDeviceName());
  return *handheld;
}

Connection_t& GetConnection() {
  // One connection for the whole program, made at the first call. The language makes that first
  // construction safe between threads.
  static Connection_t connection;
  return connection;
}

// If Connect throws, the object is not constructed and its destructor does not run, so a use that
// was not counted is not given back either.
ConnectionPtr_t::ConnectionPtr_t(ConnectionIntf_t& connection) : m_connection(connection) { m_connection.Connect(); }

ConnectionPtr_t::~ConnectionPtr_t() { m_connection.Disconnect(); }

// ---------------------------------------------------------------------------

RapiHandle_t::RapiHandle_t() = default;

RapiHandle_t::~RapiHandle_t() { Close(); }

void RapiHandle_t::Open(const std::wstring& path, std::uint32_t access, std::uint32_t disposition, std::uint32_t,
                        std::uint32_t share) {
  try {
    m_file = GetConnection().GetHandheld().CreateFile(path, access, disposition, share);
  } catch (const rapi::Error_t& e) {
    // Only opening an existing file reports a missing one as FileNotFound_t. With another
    // disposition the same code becomes a plain FileError_t.
    if (disposition == kOpenExisting && e.GetCode() == rapi::kFileNotFound) throw FileNotFound_t(GLO_HERE, e.GetCode());
    throw FileError_t(GLO_HERE, e.GetCode());
  }
}

std::uint64_t RapiHandle_t::GetSize() {
  GLO_ASSERT(m_file);
  return FileCall([&] { return m_file->GetSize(); });
}

std::uint32_t RapiHandle_t::Read(void* buffer, std::uint32_t count) {
  GLO_ASSERT(m_file);
  return FileCall([&] { return m_file->Read(buffer, count); });
}

std::uint32_t RapiHandle_t::Write(const void* bytes, std::uint32_t count) {
  GLO_ASSERT(m_file);
  return FileCall([&] { return m_file->Write(bytes, count); });
}

std::uint32_t RapiHandle_t::Seek(std::int32_t distance, int method) {
  GLO_ASSERT(m_file);
  const std::uint64_t at = FileCall([&] { return m_file->Seek(distance, method); });
  // The result has 32 bits: position 0x100000000 would come back as 0. The highest accepted
  // position is 0xFFFFFFFE, because 0xFFFFFFFF is the Windows failure value for this kind of call.
  if (at > 0xFFFFFFFEu) throw FileError_t(GLO_HERE, syserr::kInvalidParameter);
  return static_cast<std::uint32_t>(at);
}

void RapiHandle_t::Close() noexcept { m_file.reset(); }

void RapiFind_t::FindFirst(const std::wstring& path) {
  // Reset first so that a search that fails does not show the previous hit. The folder flag and
  // size keep their old values and count only while m_found is true.
  m_found = false;
  std::wstring pattern = path;
  if (!pattern.empty() && pattern.back() == L'\\') pattern.pop_back();
  try {
    const std::optional<rapi::FindData_t> found = GetConnection().GetHandheld().FindFirstFile(pattern);
    if (!found) return;
    m_found = true;
    m_folder = found->folder;
    m_size = found->size;
  } catch (const rapi::Error_t&) {
    // Nothing found, as with an invalid search handle.
  } catch (const InitializationError_t&) {
  }
}

bool CreateFolder(const std::wstring& path) {
  GLO_ASSERT(!path.empty());
  try {
    GetConnection().GetHandheld().CreateDirectory(path);
    return true;
  } catch (const rapi::Error_t& e) {
    // A folder that already exists is no error. It gives false, which CreateFolders uses to tell
    // whether anything was new.
    if (e.GetCode() == rapi::kAlreadyExists) return false;
    throw Error_t(GLO_HERE, e.GetCode());
  }
}

bool CreateFolders(const std::wstring& path) {
  std::size_t position = path.find_first_of(L"\\/");
  // Skips a leading separator, since there is no folder name before it. A path without a
  // separator, or with nothing behind a leading one, creates nothing.
  if (position == 0) position = 1;
  if (position == std::wstring::npos || position >= path.size()) return false;
  bool created = false;
  for (;;) {
    const std::size_t separator = path.find_first_of(L"\\/", position);
    // For "\A\B" this creates "\A" and then "\A\B". CreateFolder stands before the "||" so that it
    // still runs once created is true.
    created = CreateFolder(separator == std::wstring::npos ? path : path.substr(0, separator)) || created;
    if (separator == std::wstring::npos || separator + 1 >= path.size()) break;
    position = separator + 1;
  }
  return created;
}

void DeleteFile(const std::wstring& path) {
  try {
    GetConnection().GetHandheld().DeleteFile(path);
  } catch (const rapi::Error_t& e) {
    throw FileError_t(GLO_HERE, e.GetCode());
  }
}

void MoveFile(const std::wstring& from, const std::wstring& to) {
  try {
    GetConnection().GetHandheld().MoveFile(from, to);
  } catch (const rapi::Error_t& e) {
    throw FileError_t(GLO_HERE, e.GetCode());
  }
}

// A failure is reported as Error_t here, not as FileError_t as in DeleteFile and MoveFile, so
// handlers for file errors need not expect it.
void CreateProcess(const std::wstring& program, const std::wstring& commandLine) {
  try {
    GetConnection().GetHandheld().CreateProcess(program, commandLine);
  } catch (const rapi::Error_t& e) {
    throw Error_t(GLO_HERE, e.GetCode());
  }
}

}  // namespace ppd
