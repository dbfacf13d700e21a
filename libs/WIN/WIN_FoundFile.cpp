/*
 * Takes a snapshot of one folder: Find reads it whole, keeps the entries that match the pattern's
 * last part and sorts them. Next and the getters then work on that list alone, without going back
 * to the disk. They assert a current entry, so a caller tests IsValid before each use.
 */
#include "WIN_FoundFile.h"
#include "WIN_FoundFileTesting.h"

#include "GLO_Char.h"
#include "GLO_Exception.h"
#include "WIN_Error.h"
#include "WIN_Locale.h"
#include "WIN_Path.h"
#include "syserr.h"
#include "vol.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>

namespace win {

namespace {

std::mutex g_searchMutex;
FolderSearch_t g_search;

// The hook is copied under the mutex but called outside it, so one that blocks or sets another
// hook does not hold or deadlock the mutex.
void LookBeforeSearch(const std::string& folder) {
  FolderSearch_t search;
  {
    const std::lock_guard<std::mutex> lock(g_searchMutex);
    search = g_search;
  }
  if (search) search(folder);
}

}  // namespace

FolderSearch_t SetFolderSearchForTests(FolderSearch_t search) {
  const std::lock_guard<std::mutex> lock(g_searchMutex);
  return std::exchange(g_search, std::move(search));
}

FoundFile_t::FoundFile_t(const std::wstring& pattern) { Find(pattern); }

void FoundFile_t::Find(const std::wstring& pattern) {
  m_entries.clear();
  m_index = 0;
  if (pattern.empty()) return;
  std::string p = FileSystemPath(pattern);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::size_t slash = p.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);

  // A folder standing for a reader without its card answers as the reader would.
  vol::FolderDrive_t drive;
  if (vol::FindFolderDrive(folder, drive) && !drive.ready)
    throw DeviceNotReadyError_t(GLO_HERE, pattern, syserr::kNotReady);
  LookBeforeSearch(folder);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) {
    if (errno == ENOMEDIUM) throw DeviceNotReadyError_t(GLO_HERE, pattern, syserr::kNotReady);
    return;
  }
  const glo::Locale_t& locale = GetUserLocale();
  while (const dirent* d = readdir(dir.get())) {
    // Without FNM_PERIOD a "*" also matches names with a leading dot, "." and ".." among them.
    if (fnmatch(name.c_str(), d->d_name, FNM_CASEFOLD) != 0) continue;
    const std::string full = (folder == "/" ? "" : folder) + "/" + d->d_name;
    struct stat st {};
    // A link whose target is missing is described by the link itself; an entry gone since readdir
    // is skipped.
    if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0) continue;
    Entry_t e;
    e.name = FromFileSystemPath(d->d_name);
    e.sortKey = glo::ToUpper(e.name, locale);
    e.directory = S_ISDIR(st.st_mode);
    e.size = e.directory ? 0 : static_cast<std::uint64_t>(st.st_size);
    e.lastWrite = static_cast<std::int64_t>(st.st_mtime);
    m_entries.push_back(std::move(e));
  }
  std::sort(m_entries.begin(), m_entries.end(), [](const Entry_t& a, const Entry_t& b) {
    // Names that differ only in case share a sort key, so the name itself settles their order.
    return a.sortKey != b.sortKey ? a.sortKey < b.sortKey : a.name < b.name;
  });
}

void FoundFile_t::Next() {
  glo::Assert(IsValid(), GLO_HERE);
  ++m_index;
}

const FoundFile_t::Entry_t& FoundFile_t::Current() const {
  glo::Assert(IsValid(), GLO_HERE);
  return m_entries[m_index];
}

const std::wstring& FoundFile_t::GetName() const { return Current().name; }
bool FoundFile_t::IsDirectory() const { return Current().directory; }
std::uint64_t FoundFile_t::GetSize() const { return Current().size; }
// Times before 1970 are negative and come back as 0.
glo::Time_t FoundFile_t::GetLastWriteTime() const { return glo::Time_t(std::max<std::int64_t>(Current().lastWrite, 0)); }

}  // namespace win
