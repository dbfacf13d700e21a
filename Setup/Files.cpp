// File and folder helpers of Setup, on POSIX calls.
#include "Files.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cctype>

#include "WIN_Locale.h"
#include "WIN_Random.h"
#include "WIN_SiblingTempFile.h"
#include "nls.h"

namespace fs = std::filesystem;

namespace setup {
namespace {

// Reads, writes, copies, counts and deletes files and folder trees for Setup, and finds the
// version line in a file's header. Text files are decoded and rewritten in the encoding their
// first two bytes show. The tree functions walk folders through Entries, which sorts the names,
// and IsFolder, which does not take a link for a folder. A second group works from open folder
// descriptors: OpenOwnFolder opens the first, OpenFolderBeneath steps down from it, and the
// functions ending in At act on a name inside, so the work stays in the opened folder even if its
// path is renamed. Failures come back as false, -1 or an error number.
enum class Encoding_t { Ansi, Utf8, Utf16 };

// Two bytes are enough to decide, and WriteTextFile passes no more than that. FF FE means
// little-endian UTF-16 and EF BB the start of the UTF-8 mark; anything else, and a file shorter
// than two bytes, is taken as the ANSI code page.
Encoding_t EncodingOf(const std::string& bytes) {
  if (bytes.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    if (b0 == 0xFF && b1 == 0xFE) return Encoding_t::Utf16;
    if (b0 == 0xEF && b1 == 0xBB) return Encoding_t::Utf8;
  }
  return Encoding_t::Ansi;
}

bool ReadAll(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reaching the end of the file is no failure; bad() reports a real read error.
  return !in.bad();
}

std::wstring FromUtf16(const std::string& bytes) {
  std::wstring out;
  // An odd last byte is dropped. The text also ends at the first zero unit.
  const std::size_t n = bytes.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = static_cast<unsigned char>(bytes[2 * i]) | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
      const char32_t lo = static_cast<unsigned char>(bytes[2 * i + 2]) | (static_cast<unsigned char>(bytes[2 * i + 3]) << 8);
      if (lo >= 0xDC00 && lo < 0xE000) {
        // A surrogate pair becomes one character, as wchar_t has 32 bits on Linux. The bytes 3D D8
        // 00 DE are D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without
        // its partner is kept as it is.
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

std::string ToUtf16(const std::wstring& text) {
  std::string out;
  auto put = [&out](std::uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (wchar_t wc : text) {
    const auto c = static_cast<std::uint32_t>(wc);
    if (c >= 0x10000) {
      // The reverse of FromUtf16: 0x1F600 less 0x10000 is 0xF600, whose upper part 0x3D gives D83D
      // and lower ten bits 0x200 give DE00.
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

std::uint32_t AnsiCodePage() { return static_cast<std::uint32_t>(win::GetAnsiCodePage()); }

bool IsFolder(const std::string& path) {
  struct stat st{};
  // lstat looks at the link itself, so a link to a folder is not a folder here. DeleteFolderTree
  // depends on this to remove such a link instead of emptying the folder it points to.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st{};
  // A link counts as existing even when its target is gone.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Entries of a folder without "." and "..", sorted so results do not depend
// on the file system's order; false when the folder cannot be read.
bool Entries(const std::string& folder, std::vector<std::string>& names) {
  names.clear();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    names.push_back(it->path().filename().string());
  }
  // A failed increment turns the iterator into the end iterator and so can leave the loop without
  // the test inside it; the error is caught here. A partial list is thus never reported as
  // complete.
  if (ec) return false;
  std::sort(names.begin(), names.end());
  return true;
}

// Windows' "*.*" matches every name, with or without a dot.
bool MatchPattern(const std::string& pattern, const std::string& name) {
  if (pattern == "*.*" || pattern == "*") return true;
  // Without flags, "*" also matches a leading dot, and upper and lower case differ.
  return ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

bool CopyTree(const std::string& source, const std::string& destination) {
  std::error_code ec;
  fs::copy(source, destination,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing | fs::copy_options::copy_symlinks, ec);
  return !ec;
}

}  // namespace

bool ReadTextFile(const std::string& path, std::wstring& text) {
  std::string bytes;
  // The caller's text is cleared after the read, so an unreadable file leaves it unchanged.
  if (!ReadAll(path, bytes)) return false;
  text.clear();
  switch (EncodingOf(bytes)) {
    case Encoding_t::Utf16:
      text = FromUtf16(bytes);
      // The decoder keeps the byte order mark as a character. All marks are removed here,
      // including those left in the middle by joined files.
      std::erase(text, L'\xFEFF');
      return true;
    case Encoding_t::Utf8: {
      // Going through c_str() ends the text at the first zero byte, as the UTF-16 branch does at a
      // zero unit.
      const std::string_view upToZero(bytes.c_str());
      if (!nls::MultiByteToWide(65001, false, upToZero, text)) return false;
      if (!text.empty() && text.front() == L'\xFEFF') text.erase(0, 1);
      return true;
    }
    case Encoding_t::Ansi:
      return nls::MultiByteToWide(AnsiCodePage(), false, std::string_view(bytes.c_str()), text);
  }
  return false;
}

bool WriteTextFile(const std::string& path, const std::wstring& text, bool append) {
  Encoding_t encoding = Encoding_t::Ansi;
  std::string head;
  {
    // The existing file decides the encoding, so it has to be looked at before the open below
    // empties it. A missing file is written in the ANSI code page.
    std::ifstream in(path, std::ios::binary);
    char two[2];
    if (in && in.read(two, 2)) head.assign(two, 2);
    encoding = EncodingOf(head);
  }
  std::string bytes;
  switch (encoding) {
    case Encoding_t::Utf16:
      // An appended piece gets no mark, since the file already starts with one.
      if (!append) bytes = "\xFF\xFE";
      bytes += ToUtf16(text);
      break;
    case Encoding_t::Utf8:
      if (!nls::WideToMultiByte(65001, text, bytes)) return false;
      break;
    case Encoding_t::Ansi:
      if (!nls::WideToMultiByte(AnsiCodePage(), text, bytes)) return false;
      break;
  }
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  // The text is converted before this open, so characters that cannot be converted leave the old
  // file untouched.
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal may interrupt the write before any byte went out; the same piece is then tried
    // again. A short write goes on from where it stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write at close, so its result counts too.
  return ::close(fd) == 0;
}

bool GetFileSizeLow(const std::string& path, std::uint32_t& size) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    size = 0;
    return false;
  }
  // The low 32 bits are kept: 5 GiB, 5368709120 bytes, comes out as 1073741824. A link is followed
  // to its target's size.
  size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.st_size) & 0xFFFFFFFFu);
  return true;
}

namespace {
// "# version 2.3.0.0" or "# Version: 2.3": major and minor, each at most 0xFFFF.
bool ParseVersionLine(std::string line, std::uint32_t& version) {
  // Lines are split at the line feed, so a file with Windows line ends still has the carriage
  // return here.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::size_t i = 0;
  auto skipSpace = [&] { while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i; };
  if (i >= line.size() || line[i] != '#') return false;
  ++i;
  skipSpace();
  static const std::string word = "version";
  if (line.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(line[i + k])) != word[k]) return false;
  i += word.size();
  if (i < line.size() && line[i] == ':') ++i;
  const std::size_t before = i;
  skipSpace();
  // At least one blank must follow the word or its colon: "# version2.3" is refused.
  if (i == before) return false;
  std::uint32_t parts[4] = {0, 0, 0, 0};
  int count = 0;
  while (count < 4) {
    std::size_t digits = 0;
    std::uint32_t value = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
      // Testing before each further digit keeps the value at 655359 at most, so a long row of
      // digits cannot overflow.
      if (value > 0xFFFF) return false;
      value = value * 10 + static_cast<std::uint32_t>(line[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || value > 0xFFFF) return false;
    parts[count++] = value;
    if (i < line.size() && line[i] == '.') {
      ++i;
      continue;
    }
    break;
  }
  skipSpace();
  // Nothing but blanks may follow the number, and a major number alone is not enough. This keeps
  // ordinary sentences with the word "version" from being taken for one.
  if (i != line.size() || count < 2) return false;
  version = (parts[0] << 16) | parts[1];
  return true;
}
}  // namespace

std::uint32_t GetFileVersionMS(const std::string& path, bool followLink) {
  // The version line sits in the file's header comment: a bounded read of a
  // regular file, never a wait on a fifo nor a device's endless bytes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return 0;
  std::string head;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    ReadToEnd(fd, [&head](const char* bytes, std::size_t size) {
      head.append(bytes, size);
      // Returning false ends the reading once 64 KiB are there. ReadToEnd then reports false,
      // which is no failure here, so its result is not used.
      return head.size() < 0x10000;
    });
  }
  ::close(fd);
  std::size_t at = 0;
  // The first of the top 20 lines that parses wins. A result of 0 means no version line, an
  // unreadable file or a version of 0.0.
  for (int i = 0; i < 20 && at < head.size(); ++i) {
    std::size_t end = head.find('\n', at);
    if (end == std::string::npos) end = head.size();
    std::uint32_t version = 0;
    if (ParseVersionLine(head.substr(at, end - at), version)) return version;
    at = end + 1;
  }
  return 0;
}

bool MakeBackupCopies(const std::string& path, int count) {
  if (path.empty()) return true;
  // The last character of the path is replaced by a digit, and the oldest copy is written first so
  // that no copy is overwritten before it has moved on. For "Setup.log" and 3: lo2 goes to lo3,
  // lo1 to lo2, then log to lo1. Counts above 9 would leave the digits.
  for (int n = count; n >= 1; --n) {
    std::string copy = path;
    copy.back() = static_cast<char>('0' + n);
    std::string source = path;
    if (n > 1) source.back() = static_cast<char>('0' + n - 1);
    std::error_code ec;
    // A copy that does not exist yet just fails here and the next one is tried; the function
    // reports true in any case.
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec);
  }
  return true;
}

bool CopyFileWithProgress(const std::string& source, const std::string& destination,
                          const std::atomic<int>* cancel, bool overwrite,
                          const std::function<void(std::uint32_t)>& onBytes, const Pump_t& pump) {
  // The value 1 means cancel; other values let the copy go on.
  auto cancelled = [cancel] { return cancel != nullptr && cancel->load() == 1; };
  if (cancelled()) return false;
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // Without overwrite an existing destination is kept and the copy fails.
  const int createFlags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
  int out = ::open(destination.c_str(), createFlags, 0644);
  // The destination's folders are made when the open shows that one is missing, and the open is
  // tried once more. Other errors, such as an existing file without overwrite, are final.
  if (out < 0 && errno == ENOENT) {
    const fs::path folder = fs::path(destination).parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::exists(folder, ec)) fs::create_directories(folder, ec);
    if (!ec) out = ::open(destination.c_str(), createFlags, 0644);
  }
  if (out < 0) {
    ::close(in);
    return false;
  }
  std::vector<char> block(0x20000);
  for (;;) {
    const ssize_t n = ::read(in, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(in);
      ::close(out);
      return false;
    }
    if (n == 0) break;
    // Looked at once per block read, so a cancel is noticed within 128 KiB. The unfinished
    // destination is removed. A cancel that comes during the last block is too late, as the end of
    // the file is met first.
    if (cancelled()) {
      ::close(in);
      ::close(out);
      ::unlink(destination.c_str());
      return false;
    }
    // The callback gets the size of this block, not a running total, and gets it before the block
    // is written. The caller does the adding up.
    if (onBytes) onBytes(static_cast<std::uint32_t>(n));
    if (pump) pump();
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(out, block.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ::close(in);
        ::close(out);
        return false;
      }
      done += w;
    }
  }
  ::close(in);
  // The copy counts as done when the close succeeds too, as a late write error can appear there.
  return ::close(out) == 0;
}

bool IsDotEntry(const std::string& name) { return name == "." || name == ".."; }

bool CreateDirectoryChain(const std::string& path, int depth) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    // The depth bounds both the retries and the parents made.
    for (;;) {
      if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) break;
      const int before = depth;
      --depth;
      // Each failed attempt uses up one of the depth, and the parents get what is left, so the
      // recursion ends even where no folder can be made.
      if (before < 1) break;
      const auto slash = path.find_last_of('/');
      // For "/a/b/c" with just "/a" there, the first mkdir fails, this call makes "/a/b", and the
      // next round makes "c". The root and a plain relative name have no parent to make.
      if (slash != std::string::npos && slash > 0) CreateDirectoryChain(path.substr(0, slash), depth);
    }
  }
  // What counts is the folder being there now: one made together with its
  // parents is as good as one that was there, and a file in its place is not.
  const int error = errno;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  errno = error;
  return false;
}

namespace {

// The bytes in a partial copy just made, which then takes the target's
// place: 0, or the error that stopped it.
int Fill(win::PartialCopy_t& copy, const std::string& bytes) {
  const int error = copy.Write(bytes.data(), bytes.size());
  return error != 0 ? error : copy.Commit();
}

}  // namespace

// The new content is written to a copy beside the target and takes its place on commit. If making
// or filling the copy fails, nothing is committed. The result is 0 or the error number.
int ReplaceFileBeside(const std::string& path, const std::string& text, unsigned mode) {
  win::PartialCopy_t copy;
  const int error = copy.Make(path, mode);
  return error != 0 ? error : Fill(copy, text);
}

bool DeleteFolderTree(const std::string& folder) {
  std::vector<std::string> names;
  if (!Entries(folder, names)) return false;
  // Every entry is examined; a link is removed, never followed.
  for (const std::string& name : names) {
    const std::string path = Join(folder, name);
    if (IsFolder(path)) {
      if (!DeleteFolderTree(path)) return false;
    } else if (::unlink(path.c_str()) != 0) {
      return false;
    }
  }
  std::string bare = folder;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  // rmdir removes only an empty folder, so the contents have to go first. The first entry that
  // cannot be removed ends the work, and what was deleted before it stays deleted.
  return ::rmdir(bare.c_str()) == 0;
}

bool DeleteFolderIfOnlyKnownSubfolders(const std::string& folder, const std::vector<std::string>& names) {
  std::vector<std::string> entries;
  if (!Entries(folder, entries)) return false;
  for (const std::string& name : entries) {
    // All direct entries are checked before anything is deleted, so one unknown subfolder keeps
    // the whole tree. Files and links do not stop the deletion, nor does anything inside the known
    // subfolders.
    if (IsFolder(Join(folder, name)) && std::find(names.begin(), names.end(), name) == names.end()) return false;
  }
  return DeleteFolderTree(folder);
}

namespace {
int CountFilesInto(const std::string& folder, bool recursive, std::uint64_t& total, std::vector<std::string>* list) {
  std::vector<std::string> names;
  if (!Entries(folder, names)) return 0;
  int count = 0;
  for (const std::string& name : names) {
    const std::string path = Join(folder, name);
    if (IsFolder(path)) {
      // Folders whose name starts with a dot are not entered, though files with such names are
      // counted.
      if (recursive && name[0] != '.') count += CountFilesInto(path, recursive, total, list);
      continue;
    }
    ++count;
    if (list != nullptr) list->push_back(path);
    struct stat st{};
    // A link counts with its own size, not its target's. The sign test stops the adding once the
    // total has passed the signed 64-bit range; the files are still counted and listed.
    if (::lstat(path.c_str(), &st) == 0 && static_cast<std::int64_t>(total) >= 0)
      total += static_cast<std::uint64_t>(st.st_size) & 0xFFFFFFFFu;
  }
  return count;
}

int ListSubfoldersInto(const std::string& folder, std::vector<std::string>& list) {
  std::vector<std::string> names;
  if (!Entries(folder, names)) return 0;
  int count = 0;
  for (const std::string& name : names) {
    const std::string path = Join(folder, name);
    if (name[0] == '.' || !IsFolder(path)) continue;
    list.push_back(path);
    // A folder stands in the list before its own subfolders. Folders starting with a dot are left
    // out together with everything below them.
    count += 1 + ListSubfoldersInto(path, list);
  }
  return count;
}
}  // namespace

int CountFiles(const std::string& folder, bool recursive, std::uint64_t& total, std::vector<std::string>* list) {
  // The reset belongs here and not in CountFilesInto, which calls itself and adds to the same
  // total and list.
  total = 0;
  if (list != nullptr) list->clear();
  return CountFilesInto(folder, recursive, total, list);
}

int ListSubfolders(const std::string& folder, std::vector<std::string>& list) {
  list.clear();
  return ListSubfoldersInto(folder, list);
}

bool CopyFolderFiles(const std::string& source, const std::string& destination, const std::string& pattern) {
  const std::string wanted = pattern.empty() ? "*.*" : pattern;
  if (!IsFolder(source)) return false;
  std::string target = destination;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  std::error_code ec;
  if (!Exists(target)) {
    fs::create_directories(target, ec);
    if (ec) return false;
  }
  std::vector<std::string> names;
  if (!Entries(source, names)) return false;
  for (const std::string& name : names) {
    if (!MatchPattern(wanted, name)) continue;
    // The pattern selects among the direct entries only: a folder whose name matches is copied
    // with everything in it. The first failure ends the copy and leaves what was already copied.
    if (!CopyTree(Join(source, name), Join(target, name))) return false;
  }
  return true;
}

// Hands over the bytes in pieces of up to 64 KiB. The result is true at the end of the data and
// false on a read error or when take asked to stop. The descriptor stays open and belongs to the
// caller.
bool ReadToEnd(int fd, const std::function<bool(const char* bytes, std::size_t size)>& take) {
  for (;;) {
    char buf[65536];
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    if (!take(buf, static_cast<std::size_t>(got))) return false;
  }
}

bool ReadRegularFile(int fd, std::string& bytes) {
  bytes.clear();
  // A negative descriptor is accepted so that callers can pass the result of an open straight in.
  if (fd < 0) return false;
  struct stat st{};
  // Takes over the descriptor and closes it whatever the outcome. After a read error bytes may
  // hold the part read so far, so the result has to be checked.
  const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadToEnd(fd, [&](const char* b, std::size_t n) {
                      bytes.append(b, n);
                      return true;
                    });
  ::close(fd);
  return read;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) { return ReadFileAt(AT_FDCWD, path, bytes); }

namespace {

// With these flags an open fails on anything but a real folder, a link to one included.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One step down from an open folder (at: AT_FDCWD for a path), following
// no link; with make, a missing folder is made and a link taken away.
int OpenStep(int at, const std::string& name, bool make) {
  int fd = ::openat(at, name.c_str(), kFolderFlags);
  if (fd >= 0 || !make) return fd;
  struct stat st{};
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // A file or other object in the folder's place is left alone and the step fails; only a link
    // is taken away.
    if (!S_ISLNK(st.st_mode)) return -1;
    if (::unlinkat(at, name.c_str(), 0) != 0) return -1;
  } else if (errno != ENOENT) {
    return -1;
  }
  // EEXIST is accepted because another process may have made the entry meanwhile. The open that
  // follows has the same strict flags and decides whether it really is a folder.
  if (::mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  return ::openat(at, name.c_str(), kFolderFlags);
}

}  // namespace

int OpenOwnFolder(const std::string& path, bool make) {
  std::string bare = path;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  if (make) {
    const std::size_t slash = bare.find_last_of('/');
    // The parents are made the ordinary way, and links among them are followed. Only the last
    // folder of the path is opened without following a link. Trailing slashes had to go before
    // that, because "name/" makes the system follow a link despite O_NOFOLLOW.
    if (slash != std::string::npos && slash > 0) CreateDirectoryChain(bare.substr(0, slash), 10);
  }
  return OpenStep(AT_FDCWD, bare, make);
}

int OpenFolderBeneath(int folder, const std::string& relative, bool make) {
  // A duplicate is used because the loop closes each folder after stepping below it, and the
  // caller's descriptor must stay open. An empty relative path returns this duplicate, so the
  // caller has a new descriptor to close in each successful case.
  int fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  std::size_t at = 0;
  while (fd >= 0 && at < relative.size()) {
    std::size_t end = relative.find('/', at);
    if (end == std::string::npos) end = relative.size();
    const std::string name = relative.substr(at, end - at);
    at = end + 1;
    // Doubled slashes and "." are skipped, so "a//b/./c" takes the steps a, b and c.
    if (name.empty() || name == ".") continue;
    // A step upwards could leave the starting folder, so it is refused with EINVAL.
    if (name == "..") {
      ::close(fd);
      errno = EINVAL;
      return -1;
    }
    const int next = OpenStep(fd, name, make);
    // close may change errno, and RemoveFileBeneath reads it to learn why a step failed.
    const int error = errno;
    ::close(fd);
    errno = error;
    fd = next;
  }
  return fd;
}

bool ReadFileAt(int folder, const std::string& name, std::string& bytes) {
  // O_NONBLOCK keeps the open from waiting on a fifo; ReadRegularFile then turns away whatever is
  // no regular file. A link as the last name is refused.
  return ReadRegularFile(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY), bytes);
}

int ReplaceFileAt(int folder, const std::string& name, const std::string& bytes, unsigned mode) {
  win::PartialCopy_t copy;
  const int error = copy.MakeAt(folder, name, mode);
  return error != 0 ? error : Fill(copy, bytes);
}

bool RemoveFileBeneath(const std::string& root, const std::string& relative) {
  const int top = OpenOwnFolder(root, false);
  // The result tells whether the file is absent afterwards, so a root folder that does not exist
  // is a success.
  if (top < 0) return errno == ENOENT;
  const std::size_t slash = relative.find_last_of('/');
  const int folder = slash == std::string::npos ? top : OpenFolderBeneath(top, relative.substr(0, slash), false);
  // If a folder on the way is missing, is a file or is a link, the named file does not exist
  // beneath the root and counts as gone. Other errors, such as missing permission, do not.
  bool gone = folder < 0 && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP);
  if (folder >= 0) {
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    struct stat st{};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      gone = errno == ENOENT;
    } else {
      // A folder of that name is kept and gives false. A link is removed itself, not its target.
      gone = !S_ISDIR(st.st_mode) && ::unlinkat(folder, name.c_str(), 0) == 0;
    }
    // Without a slash in the relative path both variables hold the same descriptor, which must be
    // closed just once.
    if (folder != top) ::close(folder);
  }
  ::close(top);
  return gone;
}

std::string Sha256Hex(const std::string& bytes) {
  // fromRawData does not copy the bytes, which is fine as they outlive the hashing. The result is
  // 64 lower-case hex digits.
  const QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // A line feed at the very end starts no further line: "a\n\nb\n" gives "a", "" and "b". Empty
  // text gives no lines, and carriage returns stay in the lines.
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace setup
