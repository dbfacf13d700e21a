/*
 * Offers the same map file operations over two kinds of storage: the root directory of a disk
 * image and a plain host folder. The image side finds and lists files by walking the root with
 * WalkRoot, while the folder side uses host calls and name patterns. Open gives a block-cached
 * file on both sides. GetMapFiles sets m_container as it lists, and HasContainerFiles searches for
 * itself only while that is unset. Exists keeps a listing made on first need, so it can lag behind
 * later changes to the storage.
 */
#include "MPL_MapsDatabaseImage.h"

#include "DSK_Directory.h"
#include "DSK_File.h"
#include "DSK_FileBuffer.h"
#include "DSK_Partition.h"
#include "GLO_Char.h"
#include "FIL_File.h"
#include "MPL_Exception.h"
#include "MPL_BundleFile.h"
#include "MPL_CachedFile.h"
#include "MPL_FileMedia.h"
#include "WIN_Error.h"
#include "WIN_FoundFile.h"
#include "WIN_Locale.h"
#include "WIN_Path.h"
#include "syserr.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace mpl {

namespace {

// A.B.WDP gives A. Without a dot, find returns npos and substr keeps the whole name.
std::wstring BeforeFirstDot(const std::wstring& name) { return name.substr(0, name.find(L'.')); }

// A.B.WDP gives A.B here, so the folder side keeps inner dots that the image side cuts off.
std::wstring BeforeLastDot(const std::wstring& name) {
  const std::size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos ? name : name.substr(0, dot);
}

std::wstring NoMapsText(const std::wstring& location) {
  return L"No maps found in image.\nImage: " + location + L"\n";
}

}  // namespace

// ---- image ----

MapsDatabaseImage_t::MapsDatabaseImage_t(const glo::SmartPtr_t<dsk::Disk_t>& disk)
    : m_disk(disk), m_partition(disk->GetPartition(0)), m_location(disk->GetImpl().GetMedia()->GetName()) {
  // Checked once here because the walks, Open and GiveUpBlocks dereference m_partition without a
  // test of their own.
  GLO_ASSERT(m_partition != nullptr);
}

namespace {
// The root's own entry and subdirectories are walked too; callers filter.
template <typename Visit>
void WalkRoot(dsk::PrivPartition_t& partition, Visit visit) {
  dsk::Directory_t& root = partition.GetRootDirectory();
  for (auto it = root.Begin(); it != root.End(); ++it) {
    dsk::File_t& file = *it;
    // The visitor returns true to go on and false to end the walk early.
    if (!visit(file)) return;
  }
}
}  // namespace

// Copies the first root entry whose name matches exactly, then ends the walk. If no entry matches,
// nothing is created in the target and no error is raised.
void MapsDatabaseImage_t::CopyFileToImage(const std::wstring& name, dsk::Directory_t& target) {
  WalkRoot(*m_partition, [&](dsk::File_t& source) {
    if (source.GetEntry().GetName() != name) return true;
    dsk::File_t copy(name, target, dsk::File_t::eWrite, dsk::DiskPtr_t());
    copy.CopyFrom(source);
    copy.Close();
    return false;
  });
}

void MapsDatabaseImage_t::CopyFileOut(const std::wstring& name, const std::wstring& path) {
  WalkRoot(*m_partition, [&](dsk::File_t& source) {
    if (source.GetEntry().GetName() != name) return true;
    source.Open(dsk::File_t::eRead);
    // The source is closed on the failure path too, before the exception goes on, so a failed copy
    // does not leave it open.
    try {
      dsk::CopyHostFileOut(source, path);
    } catch (...) {
      source.Close();
      throw;
    }
    source.Close();
    return false;
  });
}

bool MapsDatabaseImage_t::Exists(const std::wstring& name) {
  // The first entry of a name decides, as a walk of the root would.
  std::call_once(m_files->listed, [&] {
    // Folder names are remembered just for this walk, to keep a later file of the same name out of
    // the listing: with folder A before file A, Exists returns false for A.
    std::set<std::wstring> folders;
    WalkRoot(*m_partition, [&](dsk::File_t& file) {
      const std::wstring& entry = file.GetEntry().GetName();
      if (!m_files->names.count(entry) && !folders.count(entry))
        (file.GetEntry().IsDirectory() ? folders : m_files->names).insert(entry);
      return true;
    });
  });
  return m_files->names.count(name) != 0;
}

std::vector<std::wstring>& MapsDatabaseImage_t::GetAllFiles(std::vector<std::wstring>& names) {
  names.clear();
  WalkRoot(*m_partition, [&](dsk::File_t& file) {
    if (!file.GetEntry().IsDirectory()) names.push_back(file.GetEntry().GetName());
    return true;
  });
  return names;
}

std::vector<std::wstring>& MapsDatabaseImage_t::GetMapFiles(std::vector<std::wstring>& names) {
  names.clear();
  WalkRoot(*m_partition, [&](dsk::File_t& file) {
    const std::wstring& name = file.GetEntry().GetName();
    // The extension may stand anywhere in the name, and the last matching entry of the walk
    // decides m_container. A map that has both kinds of file is listed twice, as duplicates are
    // not removed.
    if (name.find(L".WDP") != std::wstring::npos) {
      m_container = true;
    } else if (name.find(L".TRE") != std::wstring::npos) {
      m_container = false;
    } else {
      return true;
    }
    const std::wstring base = BeforeFirstDot(name);
    if (!base.empty()) names.push_back(base);
    return true;
  });
  // An image without maps is an error here, whereas GetMdrFiles and GetSrtFiles return an empty
  // list.
  if (names.empty()) throw MapException_t(GLO_HERE, NoMapsText(GetLocation()));
  return names;
}

std::vector<std::wstring>& MapsDatabaseImage_t::BaseNamesContaining(const wchar_t* extension,
                                                                     std::vector<std::wstring>& names) {
  names.clear();
  WalkRoot(*m_partition, [&](dsk::File_t& file) {
    const std::wstring& name = file.GetEntry().GetName();
    if (name.find(extension) == std::wstring::npos) return true;
    const std::wstring base = BeforeFirstDot(name);
    if (!base.empty()) names.push_back(base);
    return true;
  });
  return names;
}

std::vector<std::wstring>& MapsDatabaseImage_t::GetMdrFiles(std::vector<std::wstring>& names) {
  return BaseNamesContaining(L".MDR", names);
}

std::vector<std::wstring>& MapsDatabaseImage_t::GetSrtFiles(std::vector<std::wstring>& names) {
  return BaseNamesContaining(L".SRT", names);
}

namespace {

// A file inside the image, read in the blocks of the cache a bundle's file
// has: the readers' small reads at scattered places become reads of whole
// blocks of the file, not one read of the medium for every image block
// that the disk's small shared cache has let go.
class ImageFile_t : public CachedFile_t {
 public:
  ImageFile_t(const std::wstring& name, dsk::Directory_t& root, const glo::SmartPtr_t<dsk::Disk_t>& disk)
      : CachedFile_t(name), m_file(name, root, dsk::File_t::eRead, disk) {
    // Set in the body because the base class is constructed before m_file, whose size is not known
    // until then.
    SetSize(m_file.GetSize());
  }

 private:
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) override {
    const std::uint32_t size = m_file.GetSize();
    // Reads past the end give 0 bytes and reads across it are cut short: with a size of 1000,
    // offset 900 and count 512, n is 100. This check also makes the narrowing of offset to 32 bits
    // below lossless.
    if (offset >= size) return 0;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, size - offset));
    m_file.Seek(static_cast<std::uint32_t>(offset));
    return m_file.Read(buffer, n);
  }

  dsk::File_t m_file;
};

}  // namespace

fil::FilePtr_t MapsDatabaseImage_t::Open(const std::wstring& name) {
  return fil::FilePtr_t(new ImageFile_t(name, m_partition->GetRootDirectory(), m_disk));
}

bool MapsDatabaseImage_t::HasContainerFiles() {
  // Ends at the first .WDP entry with a non-empty base name. The answer is kept even when it is
  // false, so later calls do not walk the root again.
  if (!m_container.IsSet()) {
    bool found = false;
    WalkRoot(*m_partition, [&](dsk::File_t& file) {
      const std::wstring& name = file.GetEntry().GetName();
      found = name.find(L".WDP") != std::wstring::npos && !BeforeFirstDot(name).empty();
      return !found;
    });
    m_container = found;
  }
  return m_container.Get();
}

void MapsDatabaseImage_t::GiveUpBlocks() { m_partition->GetCache().GiveUpBlocks(); }

void MapsDatabaseImage_t::SetPromptText(const std::wstring& text) {
  auto* media = dynamic_cast<FileMedia_t*>(m_disk->GetImpl().GetMedia().Get());
  // The prompt text belongs to the medium, so this works only for a disk whose medium is a
  // FileMedia_t.
  GLO_ASSERT(media != nullptr);
  media->SetPromptText(text);
}

// ---- folder ----

MapsDatabaseBundle_t::MapsDatabaseBundle_t(const std::wstring& folder) : m_folder(folder) {
  // The other methods append names and patterns directly to m_folder and need the trailing slash.
  // The empty test comes first because back() on an empty string is undefined.
  if (m_folder.empty() || m_folder.back() != L'/') m_folder += L'/';
  struct stat st {};
  // A path that exists but is not a directory is reported as not found too. OpenMapsDatabase and
  // OpenMdrDatabase catch this exception type and turn it into their own.
  if (::stat(win::FileSystemPath(m_folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw win::FileNotFound_t(GLO_HERE, m_folder);
  }
}

void MapsDatabaseBundle_t::CopyFileToImage(const std::wstring& name, dsk::Directory_t& target) {
  dsk::File_t copy(name, target, dsk::File_t::eWrite, dsk::DiskPtr_t());
  dsk::CopyHostFileIn(m_folder + name, copy);
  copy.Close();
}

void MapsDatabaseBundle_t::CopyFileOut(const std::wstring& name, const std::wstring& path) {
  std::error_code error;
  // An existing target is overwritten. The error_code form reports failure through error, which is
  // then thrown as win::Error_t like other host errors.
  std::filesystem::copy_file(win::FileSystemPath(m_folder + name), win::FileSystemPath(path),
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) throw win::Error_t(GLO_HERE, syserr::FromErrno(error.value()));
}

bool MapsDatabaseBundle_t::Exists(const std::wstring& name) {
  struct stat st {};
  // The exact spelling is tried on the disk first, so a file added after the listing was made is
  // still found that way. A different letter case is found through the listing alone.
  if (::stat(win::FileSystemPath(m_folder + name).c_str(), &st) == 0) return true;
  const glo::Locale_t& locale = win::GetUserLocale();
  std::call_once(m_listing->listed, [&] {
    for (win::FoundFile_t found(m_folder + L"*"); found.IsValid(); found.Next())
      m_listing->upperNames.insert(glo::ToUpper(found.GetName(), locale));
  });
  return m_listing->upperNames.count(glo::ToUpper(name, locale)) != 0;
}

std::vector<std::wstring>& MapsDatabaseBundle_t::GetAllFiles(std::vector<std::wstring>& names) {
  names.clear();
  for (win::FoundFile_t found(m_folder + L"*.*"); found.IsValid(); found.Next()) {
    if (!found.IsDirectory()) names.push_back(found.GetName());
  }
  return names;
}

std::vector<std::wstring>& MapsDatabaseBundle_t::GetMapFiles(std::vector<std::wstring>& names) {
  names.clear();
  for (win::FoundFile_t found(m_folder + L"*.WDP"); found.IsValid(); found.Next()) {
    if (found.IsDirectory()) continue;
    m_container = true;
    names.push_back(BeforeLastDot(found.GetName()));
  }
  // Searched after *.WDP, so a folder holding both kinds ends with m_container false, and the
  // names from both searches stay in the list.
  for (win::FoundFile_t found(m_folder + L"*.TRE"); found.IsValid(); found.Next()) {
    if (found.IsDirectory()) continue;
    m_container = false;
    names.push_back(BeforeLastDot(found.GetName()));
  }
  if (names.empty()) throw MapException_t(GLO_HERE, NoMapsText(GetLocation()));
  return names;
}

std::vector<std::wstring>& MapsDatabaseBundle_t::BaseNamesOf(const wchar_t* pattern, std::vector<std::wstring>& names) {
  names.clear();
  for (win::FoundFile_t found(m_folder + pattern); found.IsValid(); found.Next()) {
    if (!found.IsDirectory()) names.push_back(BeforeLastDot(found.GetName()));
  }
  return names;
}

std::vector<std::wstring>& MapsDatabaseBundle_t::GetMdrFiles(std::vector<std::wstring>& names) {
  return BaseNamesOf(L"*.MDR", names);
}

std::vector<std::wstring>& MapsDatabaseBundle_t::GetSrtFiles(std::vector<std::wstring>& names) {
  return BaseNamesOf(L"*.SRT", names);
}

fil::FilePtr_t MapsDatabaseBundle_t::Open(const std::wstring& name) {
  // Read through a block cache as an image's files are, not a seek and a
  // small read for every record.
  return fil::FilePtr_t(new BundleFile_t(m_folder + name));
}

bool MapsDatabaseBundle_t::HasContainerFiles() {
  if (!m_container.IsSet()) {
    win::FoundFile_t found(m_folder + L"*.WDP");
    m_container = found.IsValid() && !found.IsDirectory();
  }
  return m_container.Get();
}

}  // namespace mpl
