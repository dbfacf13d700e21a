/*
 * Makes the product's temporary files and folders and clears away what earlier runs left behind.
 * The makers create the entry on disk while choosing its name, so a returned path already belongs
 * to the caller, and a failure is thrown as an Error_t that names the folder. The two holder
 * classes delete their files when they are destroyed. The sweep recognises leftovers by matching
 * names against own_temp::kAll, so a name made here must keep the shape that IsMadeName tests:
 * prefix, six letters or digits, suffix.
 */
#include "WIN_SmartTempFile.h"

#include "GLO_Exception.h"
#include "GLO_WinError.h"
#include "WIN_BuildInfo.h"
#include "WIN_Folders.h"
#include "WIN_Path.h"
#include "WIN_Random.h"
#include "WIN_SiblingTempFile.h"
#include "syserr.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace win {

namespace {

std::wstring Widened(const char* ascii) { return std::wstring(ascii, ascii + std::strlen(ascii)); }

// A unique, empty file made with mkstemps: prefix, six letters or digits,
// suffix; the error names the folder.
std::wstring MakeUnique(const std::wstring& folder, const std::wstring& prefix, const char* suffix = "") {
  // Closing the descriptor leaves the empty file in place, which keeps the name taken for the
  // caller. An Error_t caught here and a failed mkstemps both lead to the single throw below.
  // Folder and prefix are joined as they are, so the folder must already end with a separator.
  try {
    std::string tmpl = FileSystemPath(folder + prefix) + "XXXXXX" + suffix;
    const int fd = ::mkstemps(tmpl.data(), static_cast<int>(std::strlen(suffix)));
    if (fd >= 0) {
      ::close(fd);
      return FromFileSystemPath(tmpl);
    }
    syserr::SetLastErrorFromErrno();
  } catch (const Error_t&) {
  }
  Error_t e(GLO_HERE);
  e.AppendMessage(L"\n" + folder);
  throw e;
}

}  // namespace

std::wstring OwnTempFileName(const OwnTempName_t& fixed) {
  GLO_ASSERT(fixed.shape == OwnTempName_t::kFixed);
  return Widened(fixed.prefix);
}

std::wstring OwnTempPath(const OwnTempName_t& fixed) { return GetProductTempFolder() + OwnTempFileName(fixed); }

std::wstring MakeOwnTempFolder(const OwnTempName_t& name) {
  GLO_ASSERT(name.shape == OwnTempName_t::kFolder);
  const std::wstring folder = GetProductTempFolder();
  // mkdtemp takes no suffix: the random part is drawn here, and mkdir
  // refuses a name that is taken.
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  try {
    const std::string base = FileSystemPath(folder);
    // A taken name (EEXIST) leads to a new draw, up to 100 times; another error ends the loop at
    // once, since a new name would not cure it.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string made = base + name.prefix;
      unsigned char random[6];
      DrawRandom(random, sizeof random);
      // The array's size counts its closing NUL, so the divisor is 62: a drawn byte of 255 gives
      // 255 % 62 = 7, the letter H.
      for (const unsigned char r : random) made += kLetters[r % (sizeof kLetters - 1)];
      made += name.suffix;
      if (::mkdir(made.c_str(), 0700) == 0) return FromFileSystemPath(made) + kPathSeparator;
      if (errno != EEXIST) break;
    }
    syserr::SetLastErrorFromErrno();
  } catch (const Error_t&) {
  }
  Error_t e(GLO_HERE);
  e.AppendMessage(L"\n" + folder);
  throw e;
}

std::wstring MakeOwnTempFile(const OwnTempName_t& name) {
  GLO_ASSERT(name.shape == OwnTempName_t::kFile);
  return MakeUnique(GetProductTempFolder(), Widened(name.prefix), name.suffix);
}

SmartTempFile_t::SmartTempFile_t(const OwnTempName_t& name) : m_name(MakeOwnTempFile(name)) {}

SmartTempFile_t::~SmartTempFile_t() { DeleteFile(m_name); }

SmartTempFileList_t::~SmartTempFileList_t() { Clear(); }

std::wstring SmartTempFileList_t::Create(const std::wstring& folder, const std::wstring& prefix) {
  std::wstring dir = folder;
  if (!dir.empty() && dir.back() != kPathSeparator) dir += kPathSeparator;
  // Three characters of the prefix at most are used: "track" gives "tra" and six random
  // characters, without a suffix.
  m_names.push_back(MakeUnique(dir, prefix.substr(0, 3)));
  return m_names.back();
}

void SmartTempFileList_t::Clear() {
  for (const std::wstring& name : m_names) DeleteFile(name);
  m_names.clear();
}

bool detail::IsMadeName(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // The exact length comes first, so that prefix and suffix cannot overlap and the six characters
  // between them exist: "in-" with ".tmp" needs 3 + 6 + 4 = 13.
  if (name.size() != prefix.size() + 6 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return false;
  }
  for (const char c : name.substr(prefix.size(), 6)) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

namespace {

bool IsNamed(const std::string& name, const OwnTempName_t& own) {
  if (own.shape == OwnTempName_t::kFixed) return name == own.prefix;
  return detail::IsMadeName(name, own.prefix, own.suffix);
}

// Calls each(name, type) for the entries of an open folder; the folder's
// descriptor stays the caller's.
template <typename Each>
void ForEachEntry(int folder, Each each) {
  // closedir closes the descriptor that fdopendir took over, so the listing works on a duplicate
  // and the caller's stays open for fstatat and unlinkat.
  const int copy = ::dup(folder);
  if (copy < 0) return;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return;
  }
  // The names are gathered before the first callback, because the callbacks remove entries and
  // readdir need not cope with a folder that changes under it.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
  ::closedir(dir);
  for (const std::string& name : names) {
    struct stat st {};
    // Without following links, a link reports its own type and so passes neither the regular-file
    // nor the folder test of the sweep. An entry that vanished since the listing is skipped.
    if (name == "." || name == ".." || ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    each(name, st.st_mode);
  }
}

}  // namespace

void RemoveStaleTempFiles() {
  try {
    const std::string path = FileSystemPath(GetTempFolder() + BuildInfo_t::Instance().GetProductName() + L"/");
    const int folder = OpenPrivateFolder(path, ::getuid(), false);
    if (folder < 0) return;
    ForEachEntry(folder, [&](const std::string& name, mode_t mode) {
      // A writer's partial copy beside a file of ours (an image written
      // beside its temporary target), where its writer was killed: taken by
      // its mark and only when no writer holds its lock.
      const std::string target = PartialCopyTarget(name);
      if (!target.empty()) {
        for (const OwnTempName_t& own : own_temp::kAll) {
          if (own.shape != OwnTempName_t::kFolder && IsNamed(target, own)) {
            RemoveAbandonedCopyAt(folder, name);
            break;
          }
        }
        // This ends the callback for one entry, not the sweep: a marked copy of a target that is
        // not ours stays.
        return;
      }
      for (const OwnTempName_t& own : own_temp::kAll) {
        if (!IsNamed(name, own)) continue;
        const bool isFolder = own.shape == OwnTempName_t::kFolder;
        // Name and type must both fit: a folder called "poi-AB12cd.tmp" stays, as does a plain
        // file with a map-set folder's name.
        if (!isFolder && S_ISREG(mode)) {
          ::unlinkat(folder, name.c_str(), 0);
        } else if (isFolder && S_ISDIR(mode)) {
          // O_NOFOLLOW makes the open fail if a link took the folder's place after its type was
          // read.
          const int inner = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (inner < 0) continue;
          ForEachEntry(inner, [inner](const std::string& file, mode_t fileMode) {
            if (S_ISREG(fileMode)) ::unlinkat(inner, file.c_str(), 0);
          });
          ::close(inner);
          // Only an emptied folder goes.
          ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
        }
      }
    });
    ::close(folder);
  } catch (...) {
    // Nothing to clear where there is no temporary folder.
  }
}

}  // namespace win
