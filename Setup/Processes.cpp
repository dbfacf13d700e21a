// Closing a program by name over /proc and process file descriptors.
#include "Processes.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "System.h"

namespace fs = std::filesystem;

namespace setup {
namespace {

std::string ExeOf(int pid) {
  std::error_code ec;
  // An ended process, or one this user may not inspect, gives an error here. The empty result
  // cannot match in FindProcess, which refuses an empty expected path.
  std::string exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
  if (ec) return {};
  return exe;
}

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts keep bytes above 127 from reaching tolower as negative values.
bool SameNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<ProcessInfo_t> LinuxProcessTable_t::List() {
  std::vector<ProcessInfo_t> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    ProcessInfo_t p;
    p.pid = std::stoi(name);
    struct stat st{};
    if (::stat(it->path().c_str(), &st) != 0) continue;
    p.uid = st.st_uid;
    p.exe = ExeOf(p.pid);  // empty for processes we may not look into
    out.push_back(std::move(p));
  }
  // Directory order is not promised to be numeric; the sort makes FindProcess meet the lowest
  // matching id first.
  std::sort(out.begin(), out.end(), [](const ProcessInfo_t& a, const ProcessInfo_t& b) { return a.pid < b.pid; });
  return out;
}

int LinuxProcessTable_t::Open(const ProcessInfo_t& process) {
  // Opened before the checks below, because from here on the descriptor stays with one process
  // whatever happens to the id. If id 4100 was listed for user 1000 and now belongs to user 0, the
  // owners differ and the result is -1.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0));
  if (fd < 0) return -1;
  // The id may have been reused between the listing and the opening.
  struct stat st{};
  if (::stat(("/proc/" + std::to_string(process.pid)).c_str(), &st) != 0 || st.st_uid != process.uid ||
      ExeOf(process.pid) != process.exe) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool LinuxProcessTable_t::PostClose(int handle) {
  return ::syscall(SYS_pidfd_send_signal, handle, SIGTERM, nullptr, 0) == 0;
}

bool LinuxProcessTable_t::WaitExit(int handle, int ms) {
  // A process descriptor turns readable when its process ends, even for one that is not Setup's
  // child, which waitpid could not wait for.
  pollfd p{handle, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

bool LinuxProcessTable_t::Terminate(int handle) {
  return ::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0) == 0;
}

void LinuxProcessTable_t::Close(int handle) {
  if (handle >= 0) ::close(handle);
}

CProcessFinder::CProcessFinder(ProcessTable_t& table, unsigned owner, std::string expectedPath)
    : m_table(table), m_owner(owner), m_expectedPath(std::move(expectedPath)) {}

int CProcessFinder::FindProcess(const std::string& name, int& pid) {
  // An unreadable program file has an empty base name, so an empty name would match it, and an
  // empty expected path would equal it too.
  if (name.empty() || m_expectedPath.empty()) return -1;
  for (const ProcessInfo_t& p : m_table.List()) {
    if (!SameNoCase(BaseName(p.exe), name)) continue;
    // Another user's program, or one of that name elsewhere, is left alone.
    if (p.uid != m_owner || p.exe != m_expectedPath) continue;
    const int handle = m_table.Open(p);
    if (handle < 0) return -1;
    pid = p.pid;
    // The caller now owns the handle and has to pass it to Close.
    return handle;
  }
  return -1;
}

bool CProcessFinder::CloseProcess(const std::string& name) {
  int pid = 0;
  const int handle = FindProcess(name, pid);
  if (handle < 0) return false;
  m_table.PostClose(handle);
  // The kill is sent only when the wait does not see the end. PostClose's result is not needed: a
  // process already gone refuses the signal but passes the wait. After a kill, true means the
  // signal was sent.
  const bool result = m_table.WaitExit(handle, m_graceMs) || m_table.Terminate(handle);
  m_table.Close(handle);
  return result;
}

bool CloseProgramByName(const std::wstring& name, const std::string& expectedPath) {
  LinuxProcessTable_t table;
  CProcessFinder finder(table, InvokingUid(), expectedPath);
  return finder.CloseProcess(ToUtf8(name));
}

}  // namespace setup
