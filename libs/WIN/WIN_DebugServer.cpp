#include "WIN_DebugServer.h"

#include "GLO_Exception.h"
#include "GLO_StringConv.h"
#include "GLO_Time.h"
#include "WIN_Folders.h"
#include "WIN_Locale.h"
#include "WIN_Path.h"
#include "WIN_UserSettings.h"

#include "registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <utility>
#include <vector>

namespace win {

namespace {

std::atomic<bool> g_tracing{false};

// Constructing the settings, opening the file or formatting the time may
// itself raise an exception, which would trace again, into a writer already
// busy on this thread: a thread already tracing skips the nested line.
thread_local bool t_inTrace = false;

class Busy_t {
 public:
  Busy_t() { t_inTrace = true; }
  ~Busy_t() { t_inTrace = m_was; }
  Busy_t(const Busy_t&) = delete;
  Busy_t& operator=(const Busy_t&) = delete;

 private:
  const bool m_was = t_inTrace;
};

void TraceError(const char* sourceFile, std::uint16_t line, std::string_view message) {
  if (t_inTrace) return;
  const Busy_t busy;
  DebugServer_t& trace = DebugServer_t::Instance();
  if (!DebugServer_t::IsTracing()) return;
  trace.Write(std::string("Error: ") + sourceFile + " " + std::to_string(line) + " " + std::string(message) + "\n");
}

// Repairs of the settings store are told while the registry is in the middle
// of a call, perhaps while a setting object is being made: they are only
// queued there, and written when the trace is next asked for.
std::mutex& NoticeMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::vector<std::wstring>& PendingNotices() {
  static auto* notices = new std::vector<std::wstring>;
  return *notices;
}

void QueueStoreNotice(const std::wstring& text) {
  try {
    std::lock_guard<std::mutex> lock(NoticeMutex());
    PendingNotices().push_back(text);
  } catch (...) {
    // The registry's handler must not throw; the trace is best effort.
  }
}

std::vector<std::wstring> TakeStoreNotices() {
  std::lock_guard<std::mutex> lock(NoticeMutex());
  return std::exchange(PendingNotices(), {});
}

SystemTime_t LocalNow() {
  const auto now = static_cast<time_t>(glo::Time_t().GetSeconds());
  std::tm tm{};
  localtime_r(&now, &tm);
  return TmToSystemTime(tm);
}

std::string FormatNow(bool date) {
  const SystemTime_t t = LocalNow();
  const std::uint32_t locale = GetDefaultUserLcid();
  const int n = date ? GetFormattedDate(locale, t, static_cast<char*>(nullptr), 0, nullptr)
                     : GetFormattedTime(locale, t, static_cast<char*>(nullptr), 0, 2);
  std::vector<char> text(static_cast<std::size_t>(n) + 1, '\0');
  if (date) {
    GetFormattedDate(locale, t, text.data(), n, nullptr);
  } else {
    GetFormattedTime(locale, t, text.data(), n, 2);
  }
  return text.data();
}

// The trace for appending, readable by this user alone. A file of this
// user's is made private; anything else in its place (another user's file,
// a link, a pipe) is replaced by a new file rather than written through.
int OpenPrivateLog(const std::string& path) {
  constexpr int kAppend = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(path.c_str(), kAppend | O_CREAT, 0600);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
    if ((st.st_mode & 0777) != 0600) ::fchmod(fd, 0600);
    return fd;
  }
  if (fd >= 0) ::close(fd);
  struct stat named {};
  if (::lstat(path.c_str(), &named) == 0 && S_ISDIR(named.st_mode)) return -1;
  ::unlink(path.c_str());
  return ::open(path.c_str(), kAppend | O_CREAT | O_EXCL, 0600);
}

}  // namespace

DebugServer_t::DebugServer_t() : DebugServer_t(L"Debug.txt") {}

DebugServer_t::DebugServer_t(const std::wstring& fileName) : m_fileName(fileName) {
  const RegValue_t<bool>& show = UserSettings_t::Instance().GetShowDebug();
  if (show.IsSet() && show.Get()) g_tracing = true;
}

DebugServer_t::~DebugServer_t() = default;

DebugServer_t& DebugServer_t::Instance() {
  static DebugServer_t instance;
  instance.WriteStoreNotices();
  return instance;
}

void DebugServer_t::InstallErrorTrace() { glo::SetErrorTraceWriter(TraceError); }

void DebugServer_t::InstallStoreTrace() {
  registry::SetNoticeHandler(QueueStoreNotice);
  // Reading the trace's own setting opens the store, and repairs it if need be.
  Instance();
}

void DebugServer_t::WriteStoreNotices() {
  if (!g_tracing) return;  // kept: nothing is written while the trace is off
  for (const std::wstring& text : TakeStoreNotices()) Write(L"Settings: " + text + L"\n");
}

bool DebugServer_t::IsTracing() { return g_tracing; }

void DebugServer_t::Write(const std::string& text) { WriteLocked(text, true); }

void DebugServer_t::Write(std::uint16_t number) { WriteLocked(std::to_string(number), false); }

void DebugServer_t::Write(const std::wstring& text) {
  WriteLocked(glo::WideToNarrow(text, glo::CodePage_t(65001)), true);
}

void DebugServer_t::WriteLocked(const std::string& text, bool mayEndLine) {
  if (!g_tracing) return;
  const Busy_t busy;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_firstUse) {
    Open();
    m_firstUse = false;
  }
  WriteTimeStamp();
  *m_stream << text;
  if (mayEndLine && text.find('\n') != std::string::npos) {
    m_stream->flush();
    m_lineStarted = false;
  }
}

void DebugServer_t::Open() {
  // Failures to open or write are not reported: the stream just fails. Without
  // the user's data folder there is no trace, rather than one wherever the
  // process happens to stand.
  int fd = -1;
  try {
    fd = OpenPrivateLog(FileSystemPath(GetAppDataFolder() + m_fileName));
  } catch (const glo::Exception_t&) {
  }
  m_buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out | std::ios::app);
  m_stream = std::make_unique<std::ostream>(m_buffer.get());
  if (!m_buffer->is_open()) m_stream->setstate(std::ios::badbit);
  WriteTimeStamp();
  std::string date;
  try {
    date = FormatNow(true);
  } catch (const glo::Exception_t&) {
  }
  *m_stream << date << "***************** New Run ****************************\n";
}

void DebugServer_t::WriteTimeStamp() {
  if (m_lineStarted) return;
  std::string stamp;
  try {
    stamp = FormatNow(false);
  } catch (const glo::Exception_t&) {
    stamp = "00:00:00  ";
  }
  *m_stream << stamp << ":";
  m_lineStarted = true;
}

}  // namespace win
