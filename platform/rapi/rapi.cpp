// The folder-backed simulated handheld.
#include "rapi.h"

#include "zel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace rapi {

namespace fs = std::filesystem;

namespace {

std::mutex g_testMutex;
std::shared_ptr<Handheld_t> g_testHandheld;

// Errors without a case of their own, such as EACCES, EISDIR or ELOOP, all become kAccessDenied.
// Callers can tell those apart only by the system's text that ThrowErrno puts into the message.
std::uint32_t CodeFromErrno(int error) {
  switch (error) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EEXIST: return kAlreadyExists;
    case ENOSPC: return kDiskFull;
    default: return kAccessDenied;
  }
}

// Takes errno before building the message, because strerror and string allocation may change it.
// Call it straight after the failing system call, with nothing in between that could set errno.
[[noreturn]] void ThrowErrno(const std::string& what) {
  const int error = errno;
  throw Error_t(CodeFromErrno(error), what + ": " + std::strerror(error));
}

// Folds one character at a time, so the length never changes. towupper follows the process's C
// locale, which decides which letters beyond ASCII match without regard to case.
std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

// A file over a descriptor.
class LocalFile_t : public File_t {
 public:
  // Takes ownership of the descriptor, which the destructor closes. The budget is shared with the
  // handheld and its other open files, so a later SetWriteBudget also applies to files already
  // open.
  LocalFile_t(int fd, std::shared_ptr<std::optional<std::uint64_t>> budget) : m_fd(fd), m_budget(std::move(budget)) {}
  ~LocalFile_t() override { ::close(m_fd); }

  std::uint32_t Read(void* buffer, std::uint32_t count) override {
    for (;;) {
      const ssize_t n = ::read(m_fd, buffer, count);
      if (n >= 0) return static_cast<std::uint32_t>(n);
      // A read interrupted by a signal is simply repeated; any other failure throws. A result of 0
      // is the end of the file, not an error.
      if (errno != EINTR) ThrowErrno("read");
    }
  }
  std::uint32_t Write(const void* bytes, std::uint32_t count) override {
    // Clips the request to what the budget still allows and charges it before writing. With 3
    // bytes left, a request for 5 becomes 3 and leaves 0; the next request becomes 0 and skips the
    // loop. The comparison is done in 64 bits so that a large budget is not cut down to 32.
    if (*m_budget) {
      count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, **m_budget));
      **m_budget -= count;
    }
    std::uint32_t done = 0;
    // The system may take only part of the bytes, so the loop goes on from where the last write
    // stopped.
    while (done < count) {
      const ssize_t n = ::write(m_fd, static_cast<const char*>(bytes) + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      // Full storage is reported as a short count, not as an exception, because that is how
      // File_t::Write tells its caller. Errors of other kinds throw.
      if (n < 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) break;
      if (n < 0) ThrowErrno("write");
      if (n == 0) break;
      done += static_cast<std::uint32_t>(n);
    }
    return done;
  }
  std::uint64_t Seek(std::int64_t distance, int origin) override {
    // Any origin other than 0 or 1 counts from the end.
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(m_fd, static_cast<off_t>(distance), whence);
    if (at < 0) ThrowErrno("seek");
    return static_cast<std::uint64_t>(at);
  }
  std::uint64_t GetSize() override {
    // Asks the descriptor rather than seeking to the end, so the current position stays where it
    // is.
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) ThrowErrno("size");
    return static_cast<std::uint64_t>(st.st_size);
  }

 private:
  int m_fd;
  std::shared_ptr<std::optional<std::uint64_t>> m_budget;
};

}  // namespace

// Relies on wchar_t holding a whole code point, as it does on Linux. U+20AC takes the three-byte
// branch: 0xE0 | 0x2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
std::string ToUtf8(const std::wstring& text) {
  std::string out;
  for (const wchar_t wc : text) {
    const auto c = static_cast<std::uint32_t>(wc);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Doesn't fail on malformed lead bytes or cut-off sequences: each such byte becomes U+FFFD and
// decoding resumes at the next byte.
std::wstring FromUtf8(const std::string& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    // True when the lead byte is invalid or its sequence would run past the end. A lone C3 at the
    // end has extra 1, and 0 + 1 >= 1 replaces it. For plain ASCII the added 1 keeps the test
    // false, even on the last byte.
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size() + (extra == 0 ? 1 : 0)) {
      out += L'\xFFFD';
      ++i;
      continue;
    }
    // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
    // three further bytes. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
    std::uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out += static_cast<wchar_t>(c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// The library is looked for once, here; a ".zel" file added later has no effect on this object.
// The error_code overload makes a missing file read as "not installed" instead of throwing.
SimulatedHandheld_t::SimulatedHandheld_t(fs::path folder) : m_folder(std::move(folder)) {
  std::error_code ec;
  if (fs::is_regular_file(SideFile(".zel"), ec)) m_application = SimulatedZel_t::Load(SideFile(".zel"));
}

// Doesn't wait: the answer set by SetStartAnswer is returned at once, and without one it is
// kStarted with result 0.
StartAnswer_t SimulatedHandheld_t::AwaitStart(std::uint32_t) { return m_start; }

namespace {

bool SameLibrary(const std::wstring& library) {
  const std::wstring upper = Upper(library);
  return upper == L"ZELRAPI" || upper == L"ZELRAPI.DLL";
}

}  // namespace

std::vector<std::uint8_t> SimulatedHandheld_t::Invoke(const std::wstring& library, const std::wstring& function,
                                                      const std::vector<std::uint8_t>& request) {
  // The library name is checked before anything else, so a wrong library and a missing function
  // stay distinguishable. 126 and 127 are the low 16 bits of the two results, 0x8007007E and
  // 0x8007007F.
  if (!SameLibrary(library)) throw InvokeError_t(kInvokeModuleNotFound, 126, "no library " + ToUtf8(library));
  // An installed application receives every function, GetDiskFreeSpace included; the fallback
  // below is reached only without one.
  if (m_application) return m_application->Invoke(*this, function, request);
  // The library's free-space call reports the handheld's own storage.
  if (function == L"GetDiskFreeSpace") return FreeSpaceAnswer(*this, request);
  throw InvokeError_t(kInvokeProcedureNotFound, 127, "no function " + ToUtf8(function));
}

std::unique_ptr<Stream_t> SimulatedHandheld_t::InvokeStream(const std::wstring& library, const std::wstring& function,
                                                            const std::vector<std::uint8_t>& request) {
  if (!SameLibrary(library)) throw InvokeError_t(kInvokeModuleNotFound, 126, "no library " + ToUtf8(library));
  // Without an application no function has a stream form, not even GetDiskFreeSpace, so the
  // library exists but the function does not.
  if (!m_application) throw InvokeError_t(kInvokeProcedureNotFound, 127, "no function " + ToUtf8(function));
  return m_application->InvokeStream(*this, function, request);
}

// Reads the path as little-endian 16-bit units and ignores an odd last byte. The answer is
// little-endian too: 5000000 is 0x4C4B40 and becomes 40 4B 4C followed by five zero bytes.
std::vector<std::uint8_t> FreeSpaceAnswer(Handheld_t& handheld, const std::vector<std::uint8_t>& request) {
  std::wstring path;
  for (std::size_t i = 0; i + 1 < request.size(); i += 2)
    path += static_cast<wchar_t>(request[i] | (request[i + 1] << 8));
  const std::optional<std::uint64_t> free = handheld.GetDiskFreeSpace(path);
  if (!free) throw InvokeError_t(kInvokeFailed, kPathNotFound, "no free space known for " + ToUtf8(path));
  std::vector<std::uint8_t> answer(8);
  for (int i = 0; i < 8; ++i) answer[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(*free >> (8 * i));
  return answer;
}

// Splits the path first, then walks it from the handheld's folder one component at a time.
// Repeated, leading and trailing separators produce no parts, so an empty path or "/" gives the
// folder itself. Components that don't exist keep the spelling given, which lets CreateFile and
// CreateDirectory make new names.
fs::path SimulatedHandheld_t::Resolve(const std::wstring& path) const {
  fs::path local = m_folder;
  std::wstring part;
  std::vector<std::wstring> parts;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    // One extra separator past the end flushes the last part, so it needs no code after the loop.
    const wchar_t c = i < path.size() ? path[i] : L'/';
    if (c == L'/' || c == L'\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      if (c < 0x20 || c == 0x7F) throw Error_t(kInvalidName, "control character in a handheld path");
      part += c;
    }
  }
  for (const std::wstring& name : parts) {
    if (name == L".." || name == L".") throw Error_t(kInvalidName, "relative part in a handheld path");
    std::error_code ec;
    // Existing components are found without regard to case.
    fs::path next = local / ToUtf8(name);
    // An exact spelling wins over a case-insensitive match. symlink_status doesn't follow links,
    // so a dangling link counts as existing and reaches the link check below.
    if (!fs::exists(fs::symlink_status(next, ec)) && fs::is_directory(local, ec)) {
      const std::wstring wanted = Upper(name);
      std::vector<fs::path> matches;
      for (const auto& entry : fs::directory_iterator(local, ec))
        if (Upper(FromUtf8(entry.path().filename().string())) == wanted) matches.push_back(entry.path());
      // Directory order is unspecified; sorting makes the choice repeatable when several names
      // differ only in case.
      std::sort(matches.begin(), matches.end());
      if (!matches.empty()) next = matches.front();
    }
    // Checked for every component, because a link in the middle of the path would lead out of the
    // folder just as the last one would.
    if (fs::is_symlink(fs::symlink_status(next, ec))) throw Error_t(kAccessDenied, "link in a handheld path");
    local = next;
  }
  return local;
}

// Dispositions other than kCreateAlways and kOpenAlways open only what exists. The sharing value
// is ignored.
std::unique_ptr<File_t> SimulatedHandheld_t::CreateFile(const std::wstring& path, std::uint32_t access,
                                                        std::uint32_t disposition, std::uint32_t) {
  const fs::path local = Resolve(path);
  // O_NOFOLLOW covers the last component once more, should it have become a link since Resolve
  // looked. O_CLOEXEC keeps the descriptor out of programs this process starts.
  int flags = O_CLOEXEC | O_NOFOLLOW;
  const bool read = (access & kGenericRead) != 0;
  const bool write = (access & kGenericWrite) != 0;
  flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  if (disposition == kCreateAlways) flags |= O_CREAT | O_TRUNC;
  if (disposition == kOpenAlways) flags |= O_CREAT;
  std::error_code ec;
  // Opening a folder read-only would succeed on Linux, so folders are turned away beforehand.
  if (fs::is_directory(local, ec)) throw Error_t(kAccessDenied, "a folder is no file");
  const int fd = ::open(local.c_str(), flags, 0644);
  if (fd < 0) ThrowErrno("open " + local.string());
  return std::make_unique<LocalFile_t>(fd, m_budget);
}

std::optional<FindData_t> SimulatedHandheld_t::FindFirstFile(const std::wstring& path) {
  const fs::path local = Resolve(path);
  struct stat st {};
  // The root itself is reported as not found, and so is any path lstat fails on.
  if (local == m_folder || ::lstat(local.c_str(), &st) != 0) return std::nullopt;
  FindData_t found;
  found.folder = S_ISDIR(st.st_mode);
  found.size = found.folder ? 0 : static_cast<std::uint64_t>(st.st_size);
  return found;
}

void SimulatedHandheld_t::CreateDirectory(const std::wstring& path) {
  const fs::path local = Resolve(path);
  if (local == m_folder) throw Error_t(kAlreadyExists, "the root exists");
  // Makes one level only: a missing parent gives ENOENT and so kFileNotFound. Since Resolve finds
  // existing names in any case, "/daviza" beside "Daviza" gives kAlreadyExists.
  if (::mkdir(local.c_str(), 0755) != 0) ThrowErrno("mkdir " + local.string());
}

void SimulatedHandheld_t::DeleteFile(const std::wstring& path) {
  const fs::path local = Resolve(path);
  // unlink removes files but not folders; a folder here ends in an Error_t.
  if (::unlink(local.c_str()) != 0) ThrowErrno("delete " + local.string());
}

void SimulatedHandheld_t::MoveFile(const std::wstring& from, const std::wstring& to) {
  const fs::path source = Resolve(from);
  const fs::path target = Resolve(to);
  // Since the target is resolved as well, an existing file there is replaced even if its name is
  // spelled in another case.
  if (::rename(source.c_str(), target.c_str()) != 0) ThrowErrno("move " + source.string());
}

// Appends to the folder's name without a separator, so ".../Kelo" gives ".../Kelo.free" beside the
// folder, where handheld paths can't reach it. This needs a folder path without a trailing slash.
fs::path SimulatedHandheld_t::SideFile(const char* suffix) const {
  fs::path side = m_folder;
  side += suffix;
  return side;
}

void SimulatedHandheld_t::SetWriteBudget(std::optional<std::uint64_t> bytes) { *m_budget = bytes; }

std::optional<std::uint64_t> SimulatedHandheld_t::GetDiskFreeSpace(const std::wstring& root) {
  std::ifstream in(SideFile(".free"));
  std::string line;
  const std::wstring wanted = Upper(root);
  std::optional<std::uint64_t> free;
  // A later line for the same root overrides an earlier one.
  while (std::getline(in, line)) {
    // Splits at the last blank, because a root may contain blanks itself: "/Storage Card 5000000"
    // gives "/Storage Card" and 5000000.
    const std::size_t blank = line.rfind(' ');
    if (blank == std::string::npos) continue;
    if (Upper(FromUtf8(line.substr(0, blank))) != wanted) continue;
    free = std::strtoull(line.c_str() + blank + 1, nullptr, 10);
  }
  return free;
}

void SimulatedHandheld_t::SetFreeSpace(const std::wstring& root, std::uint64_t bytes) {
  // Appending is enough to change a value, since GetDiskFreeSpace takes the last matching line.
  std::ofstream(SideFile(".free"), std::ios::app) << ToUtf8(root) << ' ' << bytes << '\n';
}

void SimulatedHandheld_t::CreateProcess(const std::wstring& program, const std::wstring& commandLine) {
  const std::optional<FindData_t> found = FindFirstFile(program);
  if (!found || found->folder) throw Error_t(kFileNotFound, "no program at " + ToUtf8(program));
  // Nothing is really run; the start is only recorded. The temporary stream closes at the end of
  // this statement, so the hook already finds its own start through GetProcesses.
  std::ofstream(SideFile(".processes"), std::ios::app) << ToUtf8(program) << '\t' << ToUtf8(commandLine) << '\n';
  if (m_hook) m_hook(program, commandLine);
}

std::vector<std::wstring> SimulatedHandheld_t::GetProcesses() const {
  std::vector<std::wstring> lines;
  std::ifstream in(SideFile(".processes"));
  std::string line;
  while (std::getline(in, line)) lines.push_back(FromUtf8(line));
  return lines;
}

fs::path SimulatedDevicesFolder() {
  const char* folder = std::getenv("DAVIZA_SIMULATED_DEVICES");
  return folder == nullptr ? fs::path() : fs::path(folder);
}

// A handheld set for testing takes precedence over the folders. Otherwise each call builds a new
// object: the write budget, hook and start answer begin afresh, while files, free space and
// recorded starts persist on disk.
std::shared_ptr<Handheld_t> Connect() {
  {
    const std::lock_guard<std::mutex> lock(g_testMutex);
    if (g_testHandheld) return g_testHandheld;
  }
  const fs::path simulated = SimulatedDevicesFolder();
  std::error_code ec;
  if (!simulated.empty()) {
    std::vector<fs::path> handhelds;
    // With the error_code, a missing "handhelds" folder gives an empty loop and ends in
    // kNotConnected. Linked folders are skipped.
    for (const auto& entry : fs::directory_iterator(simulated / "handhelds", ec))
      if (entry.is_directory(ec) && !entry.is_symlink(ec)) handhelds.push_back(entry.path());
    std::sort(handhelds.begin(), handhelds.end());
    if (!handhelds.empty()) return std::make_shared<SimulatedHandheld_t>(handhelds.front());
  }
  throw Error_t(kNotConnected, "no handheld is connected");
}

void SetHandheldForTesting(std::shared_ptr<Handheld_t> handheld) {
  const std::lock_guard<std::mutex> lock(g_testMutex);
  g_testHandheld = std::move(handheld);
}

}  // namespace rapi
