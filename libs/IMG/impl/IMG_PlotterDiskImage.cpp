// Opening, changing and saving map disk images.
#include "IMG_PlotterDiskImage.h"

#include "IMG_Exception.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace {

// Folds ASCII a to z and passes other bytes through, so the result does not depend on the locale.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  // A string of nothing but spaces has no first character to cut from and becomes empty.
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Rounds up: 4097 bytes in 2048-byte blocks give 3, and 0 bytes give 0. The divisor must not be
// zero.
std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// Removes the first file with that key; tells whether there was one.
bool RemoveFirst(std::vector<IMG_FileDescriptorPtr>& files, const std::string& key) {
  for (auto it = files.begin(); it != files.end(); ++it) {
    if (IMG_SameKey((*it)->GetKey(), key)) {
      // Erasing invalidates the iterator, so the loop has to end here.
      files.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

double IMG_LibraryVersion() { return 3.05; }

// ---- IMG_BlockCache ----

std::shared_ptr<IMG_FileBuffer> IMG_BlockCache::Find(std::uint32_t block) const {
  const auto it = m_blocks.find(block);
  return it == m_blocks.end() ? nullptr : it->second;
}

// Eviction follows the order of insertion, not of use. ReadBlock inserts only after Find has
// missed, which keeps each block number in the queue once; inserting a block that is still cached
// would queue it twice, and the older entry would then evict it early. kDrop must not exceed
// kLimit + 1, or the loop would pop an empty queue.
void IMG_BlockCache::Insert(std::uint32_t block, const std::shared_ptr<IMG_FileBuffer>& buffer) {
  m_blocks[block] = buffer;
  m_order.push_back(block);
  if (m_order.size() > kLimit) {
    for (std::size_t i = 0; i < kDrop; ++i) {
      m_blocks.erase(m_order.front());
      m_order.pop_front();
    }
  }
}

void IMG_BlockCache::Clear() {
  m_blocks.clear();
  m_order.clear();
}

// ---- IMG_PlotterDiskImage ----

IMG_PlotterDiskImage::IMG_PlotterDiskImage()
    : m_descriptor(std::make_shared<IMG_ImageDescriptor>()), m_io(std::make_shared<IMG_FileIO>()) {}

// Delegates first so that the descriptor and the I/O object exist before OpenImage uses them. A
// null path leaves an object with no image, which Create can then set up.
IMG_PlotterDiskImage::IMG_PlotterDiskImage(const char* path) : IMG_PlotterDiskImage() {
  if (path != nullptr) OpenImage(path);
}

IMG_PlotterDiskImage::~IMG_PlotterDiskImage() = default;

// The reader starts with block size 0 and no scrambling because the descriptor can report both
// only after Load. The two save settings are copied last for the same reason: they start out equal
// to the form of the loaded image.
void IMG_PlotterDiskImage::OpenImage(const char* path) {
  m_io->OpenReader(path, 0, false);
  m_descriptor->SetPath(path);
  m_descriptor->Load(m_io);
  m_writeScrambled = m_descriptor->IsScrambled();
  m_compact = m_descriptor->IsCompact();
}

bool IMG_PlotterDiskImage::Open(const char* path) { return Open(path, 0, 0); }

bool IMG_PlotterDiskImage::Open(const char* path, std::int32_t, std::int32_t) {
  if (m_io->IsReaderOpen()) m_io->CloseReader();
  OpenImage(path);
  // Cache entries are keyed by block number alone, so blocks of the previous image would otherwise
  // be served as blocks of this one.
  m_cache.Clear();
  return m_compact;
}

// Setting m_relayout has two effects: later additions go through a full relayout instead of being
// placed in the present layout, and the next save writes a whole new file beside the old one.
// WriteImage clears it after a successful save.
void IMG_PlotterDiskImage::RelayoutCurrent(std::int32_t mode, std::int32_t templateIndex) {
  m_descriptor->Relayout(mode, templateIndex);
  m_relayout = true;
}

void IMG_PlotterDiskImage::RelayoutWith(const std::vector<IMG_FileDescriptorPtr>& files) {
  m_descriptor->Relayout(files, m_sizingMode, IMG_ImageDescriptor::kCurrentTemplate);
  m_relayout = true;
}

void IMG_PlotterDiskImage::AddFile(const char* path) {
  if (path == nullptr) IMG_THROW(24);
  AddFiles({path});
}

// Works on a list of the present files and touches the descriptor only in AddNewFiles, after every
// path has been read. An exception on one path therefore leaves the image's layout as it was.
void IMG_PlotterDiskImage::AddFiles(const std::vector<std::string>& paths) {
  std::vector<IMG_FileDescriptorPtr> existing;
  m_descriptor->GetFiles(existing, false);
  std::vector<IMG_FileDescriptorPtr> added;
  bool replaced = false;
  for (const std::string& path : paths) {
    IMG_FileDescriptorPtr file = IMG_FileDescriptor::FromDiskFile(path.c_str());
    added.push_back(file);
    if (RemoveFirst(existing, file->GetKey())) replaced = true;
  }
  AddNewFiles(existing, added, replaced);
}

void IMG_PlotterDiskImage::AddImage(const char* path) {
  if (path == nullptr) IMG_THROW(24);
  AddImages({path});
}

void IMG_PlotterDiskImage::AddImages(const std::vector<std::string>& paths) {
  std::vector<IMG_FileDescriptorPtr> existing;
  m_descriptor->GetFiles(existing, false);
  std::vector<IMG_FileDescriptorPtr> added;
  bool replaced = false;
  for (const std::string& path : paths) {
    auto io = std::make_shared<IMG_FileIO>();
    io->OpenReader(path.c_str(), 0, false);
    IMG_ImageDescriptor other;
    other.SetPath(path.c_str());
    other.Load(io);
    // Just the directory is needed here. The file data is copied during the save, when
    // WriteContents opens each source location again.
    io->CloseReader();
    std::vector<IMG_FileDescriptorPtr> files;
    other.GetFiles(files, false);
    for (const IMG_FileDescriptorPtr& file : files) {
      // When several of the added images hold the same key, the last one wins: the earlier entry
      // is dropped before the new one is appended.
      RemoveFirst(added, file->GetKey());
      added.push_back(file);
      if (RemoveFirst(existing, file->GetKey())) replaced = true;
    }
  }
  AddNewFiles(existing, added, replaced);
}

// New files go into the present layout only if no relayout is pending, no existing file was
// replaced and FitsInPlace agrees. Otherwise the whole list is laid out again, with the existing
// files first and the added ones after them. The existing list must already be free of the
// replaced files.
void IMG_PlotterDiskImage::AddNewFiles(std::vector<IMG_FileDescriptorPtr>& existing,
                                       const std::vector<IMG_FileDescriptorPtr>& added, bool replaced) {
  if (m_relayout || replaced || !FitsInPlace(added)) {
    existing.insert(existing.end(), added.begin(), added.end());
    RelayoutWith(existing);
    return;
  }
  for (const IMG_FileDescriptorPtr& file : added) m_descriptor->AddFile(file);
}

// Estimates, for present and added files together, the data blocks, directory sectors and root
// blocks the image would need, without changing anything. The sums are 64-bit, so large images do
// not wrap. A block size of 0 is refused before it can be used as a divisor.
bool IMG_PlotterDiskImage::FitsInPlace(const std::vector<IMG_FileDescriptorPtr>& added) const {
  const IMG_BootRecord& h = m_descriptor->GetBootRecord();
  const std::uint64_t blockSize = GetBlockSize();
  if (blockSize == 0) return false;
  std::vector<IMG_FileDescriptorPtr> present;
  m_descriptor->GetFiles(present, false);
  std::uint64_t data = 0, records = 0;
  for (const IMG_FileDescriptorPtr& f : present) {
    data += CeilDiv(f->GetSize(), blockSize);
    records += f->Records().size();
  }
  for (const IMG_FileDescriptorPtr& f : added) {
    const std::uint64_t blocks = CeilDiv(f->GetSize(), blockSize);
    data += blocks;
    // An added file has no records laid out yet, so their number comes from its blocks,
    // kBlocksPerRecord to a record. An empty file counts as no blocks and no records here.
    records += CeilDiv(blocks, IMG_FileDescriptor::kBlocksPerRecord);
  }
  if (data * blockSize > m_descriptor->GetFreeBytes()) return false;
  // Blocks smaller than 512 bytes would give 0 sectors per block and a division by zero below.
  const std::uint64_t spb = std::max<std::uint64_t>(blockSize / 512, 1);
  const std::uint64_t reserved = h.GetReservedSectors();
  const std::uint64_t x = CeilDiv(reserved + records, spb);
  // Below 240 the records need one extra sector, from there on x / 240 + 2. With 2048-byte blocks,
  // 8 reserved sectors and 100 records, x is 27, sectors is 101 and root is 109 * 512 / 2048
  // rounded up, which is 28. An x of 240 would add 3 sectors instead of 1.
  const std::uint64_t sectors = records + (x < 240 ? 1 : x / 240 + 2);
  const std::uint64_t root = CeilDiv((reserved + sectors) * 512, blockSize);
  return h.GetTotalBlocks() >= data + root && m_descriptor->GetCapacity() >= sectors;
}

void IMG_PlotterDiskImage::RemoveFile(const char* name) {
  if (name == nullptr) IMG_THROW(24);
  RemoveFiles({name});
}

void IMG_PlotterDiskImage::RemoveFiles(const std::vector<std::string>& names) {
  std::vector<IMG_FileDescriptorPtr> existing;
  m_descriptor->GetFiles(existing, false);
  bool removed = false;
  for (const std::string& name : names) {
    if (RemoveFirst(existing, IMG_MakeFileKey(name.c_str()))) removed = true;
  }
  // Names that match nothing are ignored. If none matched, no relayout is requested, so the next
  // save is not turned into a full rewrite.
  if (removed) RelayoutWith(existing);
}

// Compares normalised keys and returns the first match, or null when there is none. Callers check
// the name for null before they come here.
IMG_FileDescriptorPtr IMG_PlotterDiskImage::FindFile(const char* name) const {
  const std::string key = IMG_MakeFileKey(name);
  std::vector<IMG_FileDescriptorPtr> files;
  m_descriptor->GetFiles(files, false);
  for (const IMG_FileDescriptorPtr& f : files) {
    if (IMG_SameKey(f->GetKey(), key)) return f;
  }
  return nullptr;
}

void IMG_PlotterDiskImage::ExtractFile(const char* name, const char* destination) {
  if (name == nullptr || destination == nullptr) IMG_THROW(24);
  const IMG_FileDescriptorPtr file = FindFile(name);
  // A missing file ends the call before any output is created, so the destination is not touched.
  if (!file) return;
  // A descriptor with a source has its data at that source's location and blocks; one without is
  // read through its own.
  const IMG_FileDescriptorPtr source = file->GetSource() ? file->GetSource() : file;
  // A file added since the last save is read from where it came from:
  // another image, or the computer's file itself.
  const bool own = m_io->IsReaderOpen() && source->GetLocation() == m_io->GetReaderPath() && !source->IsFromDisk();
  std::shared_ptr<IMG_FileIO> io = m_io;
  if (!own) {
    io = std::make_shared<IMG_FileIO>();
    io->OpenReader(source->GetLocation().c_str(), source->IsFromDisk() ? 0 : source->GetBlockSize(),
                   source->IsScrambled());
  }
  // Written beside the destination and renamed over it once complete, so a
  // failed read leaves what was there untouched.
  io->CreateOutputBeside(destination);
  try {
    io->ExtractTo(*source);
    io->FinishWriter();
    io->CommitCopy(13);
  } catch (...) {
    // Dropping the copy removes the partial output, and the rethrow keeps the original error for
    // the caller.
    io->DropCopy();
    throw;
  }
}

// Returns null for an unknown name and also for a file added from the computer's disk, which has
// no image blocks to read. Without inMemory, a file of the open image gets a view that reads
// through this object, so this object must outlive the view. Otherwise the data is read at once
// into a buffer that the view takes over.
std::shared_ptr<IMG_ImageFile> IMG_PlotterDiskImage::OpenFile(const char* name, bool inMemory) {
  if (name == nullptr) IMG_THROW(24);
  const IMG_FileDescriptorPtr file = FindFile(name);
  if (!file) return nullptr;
  const IMG_FileDescriptorPtr source = file->GetSource() ? file->GetSource() : file;
  if (source->IsFromDisk()) return nullptr;
  // The block size has to match as well, because ReadBlock turns block numbers into positions with
  // the current one. After a relayout to another block size, the source's numbers still count in
  // the old size, and the file is read through a separate reader.
  const bool own = m_io->IsReaderOpen() && source->GetLocation() == m_io->GetReaderPath() &&
                   source->GetBlockSize() == GetBlockSize();
  std::vector<std::uint32_t> blocks;
  source->GetBlocks(blocks);
  if (own && !inMemory) {
    // Both forms carry the read-only bit as their flag.
    return std::make_shared<IMG_ImageFile>(this, blocks, source->GetKey(), source->GetSize(),
                                           static_cast<std::uint8_t>(file->IsReadOnly() ? 1 : 0));
  }
  std::shared_ptr<IMG_FileIO> io = m_io;
  if (!own) {
    io = std::make_shared<IMG_FileIO>();
    io->OpenReader(source->GetLocation().c_str(), source->GetBlockSize(), source->IsScrambled());
  }
  // Never more than the file's blocks hold, whatever its size field says.
  const std::uint32_t size = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(file->GetSize(), std::uint64_t{source->GetBlockSize()} * blocks.size()));
  IMG_FileBuffer buffer(size);
  io->ReadFileData(*source, buffer);
  return std::make_shared<IMG_ImageFile>(size, buffer.Detach(), file->GetKey(),
                                         static_cast<std::uint8_t>(file->IsReadOnly() ? 1 : 0));
}

// Loads and caches the whole block even for a short request, so that small successive reads of one
// block go to the file once. The local shared pointer keeps the buffer alive even if Insert evicts
// it.
void IMG_PlotterDiskImage::ReadBlock(std::uint32_t block, std::uint32_t offset, std::uint8_t* destination,
                                     std::uint32_t count) {
  const std::uint32_t blockSize = GetBlockSize();
  std::shared_ptr<IMG_FileBuffer> buffer = m_cache.Find(block);
  if (!buffer) {
    buffer = std::make_shared<IMG_FileBuffer>(blockSize);
    // The block number is widened before multiplying: block 3000000 of 2048 bytes starts at
    // 6144000000, past the 32-bit range.
    m_io->ReadAt(*buffer, std::uint64_t{block} * blockSize);
    m_cache.Insert(block, buffer);
  }
  // Nothing is copied for an offset past the block, and a count running over its end is cut. The
  // caller is not told, so it must split its range by block, as IMG_ImageFile::Read does.
  if (offset >= blockSize) return;
  std::memcpy(destination, buffer->Data() + offset, std::min(count, blockSize - offset));
}

std::uint32_t IMG_PlotterDiskImage::GetBlockSize() const { return m_descriptor->GetBlockSize(); }

// Appends to the caller's vector without clearing it. The returned number is the size of that
// vector, so names already in it are counted too.
std::size_t IMG_PlotterDiskImage::GetFileNames(std::vector<std::string>& names) const {
  std::vector<IMG_FileDescriptorPtr> files;
  m_descriptor->GetFiles(files, false);
  for (const IMG_FileDescriptorPtr& f : files) names.push_back(f->GetKey());
  return names.size();
}

void IMG_PlotterDiskImage::GetDateA(std::uint16_t* month, std::uint16_t* day, std::uint16_t* year) const {
  if (month == nullptr || day == nullptr || year == nullptr) IMG_THROW(24);
  m_descriptor->GetBootRecord().GetDateA(*month, *day, *year);
}

void IMG_PlotterDiskImage::GetDateB(std::uint16_t* month, std::uint16_t* day, std::uint16_t* year) const {
  if (month == nullptr || day == nullptr || year == nullptr) IMG_THROW(24);
  m_descriptor->GetBootRecord().GetDateB(*month, *day, *year);
}

std::uint32_t IMG_PlotterDiskImage::GetUsedSize() const {
  return static_cast<std::uint32_t>(m_descriptor->GetUsedBytes());
}

// Appends like GetFileNames and returns the total size of the vector. Block lists are filled in
// only on request and stay empty otherwise.
std::size_t IMG_PlotterDiskImage::GetFileInfo(std::vector<IMG_FileInfo>& infos, bool withBlocks) const {
  for (const IMG_FileDescriptorPtr& f : m_descriptor->Files()) {
    IMG_FileInfo info;
    info.key = f->GetKey();
    info.directory = f->IsDirectory();
    info.readOnly = f->IsReadOnly();
    info.size = f->GetSize();
    if (withBlocks) f->GetBlocks(info.blocks);
    infos.push_back(std::move(info));
  }
  return infos.size();
}

std::string IMG_PlotterDiskImage::GetImagePath() const { return m_descriptor->GetPath(); }
std::uint32_t IMG_PlotterDiskImage::GetCreationTime() const { return m_descriptor->GetBootRecord().GetCreationTime(); }
double IMG_PlotterDiskImage::GetWriterVersion() const { return m_descriptor->GetBootRecord().GetWriterVersion(); }
std::uint32_t IMG_PlotterDiskImage::GetMpsEntrySector() const {
  return m_descriptor->GetBootRecord().GetMpsEntrySector();
}
std::int32_t IMG_PlotterDiskImage::GetSizeIndex() const { return m_descriptor->GetBootRecord().GetTemplateIndex(); }
std::string IMG_PlotterDiskImage::GetPartNumber() const { return m_descriptor->GetBootRecord().GetPartNumber(); }
float IMG_PlotterDiskImage::GetVersion() const { return m_descriptor->GetBootRecord().GetVersion(); }
std::string IMG_PlotterDiskImage::GetLabel() const { return m_descriptor->GetBootRecord().GetLabel(); }

// The used figure is derived from the other two instead of being asked of the descriptor, as
// GetUsedSize does, so the three results add up.
void IMG_PlotterDiskImage::GetSpace(std::uint32_t* total, std::uint32_t* used, std::uint32_t* free) const {
  if (total == nullptr || used == nullptr || free == nullptr) IMG_THROW(24);
  *total = static_cast<std::uint32_t>(m_descriptor->GetTotalBytes());
  *free = static_cast<std::uint32_t>(m_descriptor->GetFreeBytes());
  *used = *total - *free;
}

// Ignores case, dots and trailing spaces, so ".tx" is compared as "TX". An empty argument matches
// a file whose extension is blank.
bool IMG_PlotterDiskImage::HasFileType(const char* extension) const {
  if (extension == nullptr) IMG_THROW(24);
  std::string wanted;
  for (const char* p = extension; *p; ++p) {
    if (*p != '.') wanted.push_back(*p);
  }
  // The stored extension is padded with spaces to 3 characters: "TX" finds "TX ".
  auto trimmed = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return Upper(s);
  };
  wanted = trimmed(wanted);
  std::vector<IMG_FileDescriptorPtr> files;
  m_descriptor->GetFiles(files, false);
  for (const IMG_FileDescriptorPtr& f : files) {
    if (trimmed(f->GetExtension()) == wanted) return true;
  }
  return false;
}

bool IMG_PlotterDiskImage::IsDsdImage() const { return m_descriptor->GetBootRecord().IsDsd(); }
bool IMG_PlotterDiskImage::IsScrambled() const { return m_descriptor->IsScrambled(); }
// Reports the setting for the next save, which SetCompact may already have changed, not the form
// of the loaded image.
bool IMG_PlotterDiskImage::IsCompact() const { return m_compact; }
bool IMG_PlotterDiskImage::GetLayoutFlag() const { return m_descriptor->GetBootRecord().GetLayoutFlag(); }

// The mode is stored as well as applied, so relayouts caused by later additions, removals or saves
// keep using it until SetAutoSize replaces it.
IMG_PlotterDiskImage* IMG_PlotterDiskImage::UseLargestBlocks() {
  m_sizingMode = IMG_ImageDescriptor::kLargestBlocks;
  RelayoutCurrent(m_sizingMode, IMG_ImageDescriptor::kCurrentTemplate);
  return this;
}

void IMG_PlotterDiskImage::SetAutoSize(bool on) {
  m_sizingMode = on ? IMG_ImageDescriptor::kSmallest : IMG_ImageDescriptor::kKeepTemplate;
  RelayoutCurrent(m_sizingMode, IMG_ImageDescriptor::kCurrentTemplate);
}

// Compares the trimmed name exactly, case included, not the key that FindFile uses. The loop does
// not stop at a match, so every file of that name is renamed.
void IMG_PlotterDiskImage::RenameFile(const char* oldName, const char* newName) {
  if (oldName == nullptr || newName == nullptr) IMG_THROW(24);
  std::vector<IMG_FileDescriptorPtr> files;
  m_descriptor->GetFiles(files, false);
  for (const IMG_FileDescriptorPtr& f : files) {
    if (Trim(f->GetName()) == oldName) f->Rename(newName);
  }
}

void IMG_PlotterDiskImage::SetDsdImage(bool on) { m_descriptor->GetBootRecord().SetSignature(on); }

void IMG_PlotterDiskImage::SetDateA(std::uint16_t month, std::uint16_t day, std::uint16_t year) {
  m_descriptor->GetBootRecord().SetDateA(month, day, year);
}

void IMG_PlotterDiskImage::SetReadOnly(const char* name, bool on) {
  if (name == nullptr) IMG_THROW(24);
  if (const IMG_FileDescriptorPtr file = FindFile(name)) file->SetReadOnly(on);
}

// Applies the template for this relayout without changing m_sizingMode. A later relayout again
// follows the stored mode, starting from the template chosen here.
void IMG_PlotterDiskImage::SetSizeIndex(std::int32_t templateIndex) {
  RelayoutCurrent(IMG_ImageDescriptor::kKeepTemplate, templateIndex);
}

void IMG_PlotterDiskImage::SetPartNumber(const char* text) { m_descriptor->GetBootRecord().SetPartNumber(text); }

void IMG_PlotterDiskImage::SetDateB(std::uint16_t month, std::uint16_t day, std::uint16_t year) {
  m_descriptor->GetBootRecord().SetDateB(month, day, year);
}

// Only records the wish. Save compares it with the descriptor's form and requests the relayout if
// they differ.
IMG_PlotterDiskImage* IMG_PlotterDiskImage::SetCompact(bool on) {
  m_compact = on;
  return this;
}

void IMG_PlotterDiskImage::SetLayoutFlag(bool on) { m_descriptor->GetBootRecord().SetLayoutFlag(on); }
void IMG_PlotterDiskImage::SetVersion(float version) { m_descriptor->GetBootRecord().SetVersion(version); }
void IMG_PlotterDiskImage::SetLabel(const char* text) { m_descriptor->GetBootRecord().SetLabel(text); }
void IMG_PlotterDiskImage::Reserved(std::int32_t) {}

// Lays out the image in memory; no file is written until a save. m_create makes that save build a
// new file beside the path and rename it into place, even when no relayout is pending.
IMG_PlotterDiskImage* IMG_PlotterDiskImage::Create(const char* path, bool compact) {
  m_descriptor->SetPath(path);
  m_descriptor->Relayout(m_sizingMode, IMG_ImageDescriptor::kCurrentTemplate);
  m_compact = compact;
  m_create = true;
  return this;
}

// Sums the open image chunk by chunk and stamps the result in the descriptor, not in the file. The
// reader must be open.
void IMG_PlotterDiskImage::UpdateChecksum() {
  const std::uint32_t size = m_io->GetFileSize();
  // The floor of 512 keeps the loop moving when the block size is 0.
  const std::uint32_t blockSize = std::max<std::uint32_t>(GetBlockSize(), 512);
  std::uint32_t sum = 0;
  for (std::uint64_t at = 0; at < size; at += blockSize) {
    IMG_FileBuffer chunk(static_cast<std::uint32_t>(std::min<std::uint64_t>(blockSize, size - at)));
    m_io->ReadAt(chunk, at);
    for (std::uint32_t i = 0; i < chunk.Size(); ++i) {
      const std::uint64_t offset = at + i;
      // Bytes 36 to 39 store the sum itself, so counting them would make the result depend on its
      // previous value. Byte 15 is left out as well.
      if (offset == 15 || (offset >= 36 && offset <= 39)) continue;
      sum += chunk.Data()[i];
    }
  }
  // StampChecksum expects the data part alone, as in WriteContents, so the structure's share is
  // taken off. Unsigned wrap-around does not disturb the difference.
  m_descriptor->StampChecksum(sum - m_descriptor->GetStructureSum());
}

void IMG_PlotterDiskImage::Save(bool scrambled, IMG_ProgressSink* progress) {
  m_writeScrambled = scrambled;
  // Changing between scrambled and plain, or compact and full, affects the whole image, so it is
  // laid out again and rebuilt.
  if (scrambled != m_descriptor->IsScrambled() || m_compact != m_descriptor->IsCompact()) {
    RelayoutCurrent(m_sizingMode, IMG_ImageDescriptor::kCurrentTemplate);
  }
  WriteImage(progress);
}

void IMG_PlotterDiskImage::SaveAs(bool compact, bool scrambled, const char* path, IMG_ProgressSink* progress) {
  m_descriptor->SetPath(path);
  m_compact = compact;
  m_writeScrambled = scrambled;
  // Everything has to be written to the new path, which an in-place save would not do. A relayout
  // that is already pending serves the purpose and is not repeated.
  if (!m_relayout) RelayoutCurrent(m_sizingMode, IMG_ImageDescriptor::kCurrentTemplate);
  WriteImage(progress);
}

void IMG_PlotterDiskImage::WriteImage(IMG_ProgressSink* progress) {
  // Without a path the temporary file would land in the working folder.
  if (m_descriptor->GetPath().empty()) IMG_THROW(20);
  m_io->CloseReader();
  // This must come before the block size is read and before the choice of writer, because
  // RelayoutCurrent can change the first and sets the flag that decides the second.
  if (!m_relayout && (m_descriptor->IsChecksumStale() || m_descriptor->NeedsChecksum())) {
    RelayoutCurrent(m_sizingMode, IMG_ImageDescriptor::kCurrentTemplate);
  }
  IMG_BootRecord& header = m_descriptor->GetBootRecord();
  header.StampDates();
  const std::string path = m_descriptor->GetPath();
  // A new or rebuilt image goes to a file beside the old one and replaces it
  // in one rename, so a failure on the way leaves the old image whole; that
  // file is made as an extraction's is, and removed when the save fails.
  const bool beside = m_relayout || m_create;
  const std::uint32_t blockSize = GetBlockSize();
  if (!beside) {
    m_io->OpenWriter(path.c_str(), blockSize, m_writeScrambled);
    WriteContents(progress);
  } else {
    m_io->OpenWriterBeside(path.c_str(), blockSize, m_writeScrambled);
    try {
      WriteContents(progress);
      // The rename is inside the try block, so if it fails the temporary file is dropped as well.
      m_io->CommitCopy(35);
    } catch (...) {
      m_io->DropCopy();
      throw;
    }
  }
  // Reached only after success. A save that throws keeps its pending flags, and the next attempt
  // rebuilds the image again.
  m_create = false;
  m_writeScrambled = false;
  m_relayout = false;
  m_io->OpenReader(path.c_str(), 0, false);
  // Reloading makes the descriptor describe the file just written, and the cache is emptied
  // because its blocks came from the old one.
  m_descriptor->Load(m_io);
  m_cache.Clear();
}

// Copies the file data first and writes the directory after it, since the header needs the sum of
// the copied bytes and the MPS sector. Readers are opened as needed, one source at a time, while
// the writer stays open.
void IMG_PlotterDiskImage::WriteContents(IMG_ProgressSink* progress) {
  IMG_BootRecord& header = m_descriptor->GetBootRecord();
  const std::vector<IMG_FileDescriptorPtr> files = m_descriptor->Files();
  const std::int32_t n = static_cast<std::int32_t>(files.size());
  if (progress != nullptr) {
    progress->SetRange(0, n - 1);
    progress->SetPos(0);
  }
  std::uint32_t mps = 0, before = 0, dataSum = 0;
  std::set<std::string> saved;
  std::string current;
  for (const IMG_FileDescriptorPtr& f : files) {
    if (mps == 0) {
      if (f->GetExtension() != "MPS") {
        before += static_cast<std::uint32_t>(f->Records().size());
      } else {
        // The entry sector is the reserved sectors plus the records of the files before the first
        // MPS file. With 8 reserved sectors and earlier files of 1 and 3 records it is 12. It
        // stays 0 when there is no such file.
        mps = header.GetReservedSectors() + before;
      }
    }
    const IMG_FileDescriptorPtr& source = f->GetSource();
    // No source means there is nothing to copy for this entry; the carried sum below stands in for
    // data that is not copied.
    if (!source) continue;
    // The reader is kept while neighbouring files share a location, so an image adding many files
    // in a row is opened once.
    if (source->GetLocation() != current) {
      current = source->GetLocation();
      m_io->CloseReader();
      m_io->OpenReader(current.c_str(), source->GetBlockSize(), source->IsScrambled());
    }
    // Two sources with the same key, ignoring case, stop the save with error 38.
    if (!saved.insert(Upper(source->GetKey())).second) IMG_THROW(38);
    dataSum += m_io->CopyFileData(*source, *f);
    if (progress != nullptr) progress->DeltaPos(1);
  }
  m_io->CloseReader();
  header.SetMpsEntrySector(mps);
  // The sector and checksum must be set before WriteDirectory, which writes this header out.
  m_descriptor->StampChecksum(m_descriptor->GetCarriedDataSum() + dataSum);
  m_io->WriteDirectory(header, m_descriptor->GetCapacity(), files);
  // A full image also gets its free blocks written; a compact one leaves them out.
  if (!m_compact) {
    std::vector<std::uint32_t> free;
    m_descriptor->GetAllocationTable().GetFreeBlocks(free);
    m_io->WriteEmptyBlocks(free);
  }
  m_io->FinishWriter();
}
