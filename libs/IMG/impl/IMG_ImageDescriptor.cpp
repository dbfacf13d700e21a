// Loading, laying out and summing the directory of one image.
#include "IMG_ImageDescriptor.h"

#include "IMG_Exception.h"
#include "IMG_FileBuffer.h"
#include "IMG_FileIO.h"

#include <algorithm>
#include <cstring>

namespace {

// Keeps the layout of one image: the boot record with its geometry, the table of used blocks and
// the list of files, whose first entry is the root directory itself. Load fills all three from an
// existing image, while Relayout chooses a geometry, rebuilds the root and adds the files again
// through AddFile. Both leave the directory in memory; the bytes of the files are moved by
// IMG_FileIO. The checksum is kept in two parts, data and structure, so StampChecksum must run
// after the last change to header or records.
std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

bool SignatureMatches(const std::uint8_t* header) {
  return std::memcmp(header + 16, "DSKIMG", 6) == 0 || std::memcmp(header + 16, "DSDIMG", 6) == 0;
}

// Blocks of up to 16 MiB (exponent 15 over 512-byte sectors) are all a
// layout of this library can make; larger ones only come from damaged bytes.
constexpr std::uint32_t kMaxBlockShift = 24;

}  // namespace

IMG_ImageDescriptor::IMG_ImageDescriptor() : m_bootRecord(std::make_shared<IMG_BootRecord>(4)) {}

// Takes over the settings but not the files, the table or the capacity, so the copy needs Load or
// Relayout before its directory can be used. It gets a boot record of its own, because a shared
// one would let a new layout here change the other image.
IMG_ImageDescriptor::IMG_ImageDescriptor(const IMG_ImageDescriptor& other)
    : m_path(other.m_path),
      m_compact(other.m_compact),
      m_scrambled(other.m_scrambled),
      m_checksumStale(other.m_checksumStale),
      m_bootRecord(std::make_shared<IMG_BootRecord>(other.m_bootRecord->GetTemplateIndex())) {
  m_bootRecord->TakeUserFields(*other.m_bootRecord);
}

IMG_ImageDescriptor::~IMG_ImageDescriptor() = default;

void IMG_ImageDescriptor::SetPath(const char* path) {
  if (path == nullptr) IMG_THROW(24);
  m_path = path;
}

// Both exponents are powers of two: 9 and 3 give 1 << 12, or 4096 bytes. A shift of 32 or more is
// undefined in C++, hence the 0.
std::uint32_t IMG_ImageDescriptor::GetBlockSize() const {
  const std::uint32_t shift = m_bootRecord->GetSectorExponent() + m_bootRecord->GetBlockExponent();
  return shift < 32 ? 1u << shift : 0;
}

std::uint64_t IMG_ImageDescriptor::GetTotalBytes() const {
  return std::uint64_t{m_bootRecord->GetTotalBlocks()} * GetBlockSize();
}

std::uint64_t IMG_ImageDescriptor::GetUsedBytes() const { return std::uint64_t{m_table.GetUsedCount()} * GetBlockSize(); }

std::uint64_t IMG_ImageDescriptor::GetFreeBytes() const {
  const std::uint32_t total = m_bootRecord->GetTotalBlocks();
  // Limiting the used count to the total keeps the unsigned subtraction from wrapping to a huge
  // number.
  const std::uint32_t used = std::min(m_table.GetUsedCount(), total);
  return std::uint64_t{total - used} * GetBlockSize();
}

void IMG_ImageDescriptor::MarkRecordBlocks(const IMG_Record& record) {
  for (std::size_t i = 0; i < IMG_FileDescriptor::kBlocksPerRecord; ++i) {
    const std::uint32_t b = record[32 + 2 * i] | (std::uint32_t{record[33 + 2 * i]} << 8);
    if (b == 0xFFFF) break;
    m_table.Use(b);
  }
}

// Needs a reader that is open with scrambling off: if it were already decoding, a scrambled header
// would match at once and m_scrambled would stay false.
void IMG_ImageDescriptor::Load(const std::shared_ptr<IMG_FileIO>& io) {
  if (m_path.empty()) IMG_THROW(36);
  m_capacity = 0;
  m_recordsInUse = 0;
  m_compact = false;
  m_scrambled = false;
  m_bootRecord->Reset();
  m_table.Reset();
  m_files.clear();

  IMG_FileBuffer header(512);
  io->ReadAt(header, 0);
  if (!SignatureMatches(header.Data())) {
    // Tries the other form of the same bytes. When that matches, the header is readable as it now
    // stands, and the reader is switched so that the directory is decoded as well.
    header.Scramble();
    if (!SignatureMatches(header.Data())) IMG_THROW(4);
    m_scrambled = true;
    io->SetReadScrambled(true);
  }
  m_bootRecord->Parse(header.Data());
  const IMG_BootRecord& h = *m_bootRecord;
  // Has to come before GetBlockSize is used: within this limit the size cannot be 0, and the
  // divisions below depend on that.
  if (h.GetSectorExponent() + h.GetBlockExponent() > kMaxBlockShift) IMG_THROW(2);
  const std::uint32_t blockSize = GetBlockSize();

  std::uint64_t offset = std::uint64_t{h.GetReservedSectors()} << h.GetSectorExponent();
  auto record = std::make_shared<IMG_Record>();
  // The view borrows the record's own array, so ReadAt fills the record directly and there is
  // nothing to copy or free.
  IMG_FileBuffer view(record->data(), 512);
  io->ReadAt(view, offset);
  std::vector<IMG_RecordPtr> records{record};

  // The first record is the root, whose size covers the reserved sectors as well as the records.
  const std::uint32_t rootSize = record->at(12) | (std::uint32_t{record->at(13)} << 8) |
                                 (std::uint32_t{record->at(14)} << 16) | (std::uint32_t{record->at(15)} << 24);
  const std::uint64_t rootBlocks = CeilDiv(rootSize, blockSize);
  // The root region never reaches past the image's blocks, whatever the
  // size field claims; a save writes every record up to the capacity.
  const std::uint64_t rootSectors = std::min<std::uint64_t>(rootBlocks, h.GetTotalBlocks()) << h.GetBlockExponent();
  // With 4 root blocks of 8 sectors and 2 reserved sectors, 32 - 2 = 30 records fit. The
  // comparison keeps the unsigned difference from wrapping when the reserved count is larger.
  m_capacity = rootSectors > h.GetReservedSectors()
                   ? static_cast<std::uint32_t>(std::min<std::uint64_t>(rootSectors - h.GetReservedSectors(), 0xFFFFFFFFu))
                   : 0;
  m_table.Init(h.GetTotalBlocks(), static_cast<std::uint32_t>(std::min<std::uint64_t>(rootBlocks, 0xFFFFFFFFu)));
  MarkRecordBlocks(*record);
  m_recordsInUse = 1;

  const std::uint64_t size = io->GetFileSize();
  // The counter i runs over slots, not over files. Slot 0 is the root, and unused slots count too,
  // since they take up room in the region.
  for (std::uint32_t i = 1; offset + 512 <= size && i < m_capacity;) {
    offset += 512;
    record = std::make_shared<IMG_Record>();
    IMG_FileBuffer next(record->data(), 512);
    io->ReadAt(next, offset);
    ++i;
    if ((*record)[0] != 1) continue;
    // Byte 17 numbers the records of one file from 0, so a 0 starts the next file and the records
    // gathered so far form the one before. The first group closed this way is the root.
    if ((*record)[17] == 0 && !records.empty()) {
      m_files.push_back(IMG_FileDescriptor::FromRecords(m_path.c_str(), blockSize, m_scrambled, records));
      records.clear();
    }
    MarkRecordBlocks(*record);
    ++m_recordsInUse;
    records.push_back(record);
  }
  // No further record follows to close the last group, so it is closed here.
  if (!records.empty()) {
    m_files.push_back(IMG_FileDescriptor::FromRecords(m_path.c_str(), blockSize, m_scrambled, records));
  }
  // The root entry is always there; only other files make a total of 0 or
  // an old writer's total unusable.
  if (m_files.size() > 1 && NeedsChecksum()) {
    m_checksumStale = true;
  } else {
    // What remains of the stored total is the share of the file data: a total of 1000 with a
    // structure sum of 300 leaves 700. It allows a new total after a change to records or header
    // without reading the data again.
    m_carriedDataSum = h.GetChecksumTotal() - GetStructureSum();
  }
  // An image is compact when its file ends before its last block: 1000 blocks of 4096 bytes in a
  // file of 1000000 bytes, for example.
  m_compact = std::uint64_t{blockSize} * h.GetTotalBlocks() > size;
}

// Appends to the list. The root carries the directory flag too, so without directories only
// ordinary files are returned.
void IMG_ImageDescriptor::GetFiles(std::vector<IMG_FileDescriptorPtr>& files, bool withDirectories) const {
  for (const IMG_FileDescriptorPtr& f : m_files) {
    if (withDirectories || !f->IsDirectory()) files.push_back(f);
  }
}

IMG_FileDescriptorPtr IMG_ImageDescriptor::AddFile(const IMG_FileDescriptorPtr& source) {
  if (!source) IMG_THROW(32);
  // The blocks a sub-directory lists for its own entries are not marked in
  // the table: a new file could be given them and overwrite those files.
  for (std::size_t i = 1; i < m_files.size(); ++i) {
    if (m_files[i]->IsDirectory()) IMG_THROW(26);
  }
  const std::uint32_t blockSize = GetBlockSize();
  const std::uint64_t nb = CeilDiv(source->GetSize(), blockSize);
  // A file takes one record for every kBlocksPerRecord blocks, rounded up.
  m_recordsInUse += static_cast<std::uint32_t>(CeilDiv(nb, IMG_FileDescriptor::kBlocksPerRecord));
  std::vector<std::uint32_t> blocks;
  m_table.Allocate(static_cast<std::uint32_t>(nb), blocks);
  // This settles only where the file will lie; CopyFileData moves its bytes.
  IMG_FileDescriptorPtr file = IMG_FileDescriptor::FromSource(m_path.c_str(), blockSize, source, blocks);
  m_files.push_back(file);
  return file;
}

void IMG_ImageDescriptor::Relayout(std::int32_t mode, std::int32_t templateIndex) {
  // The list has to be a separate one, since the other overload clears m_files before it adds the
  // files again.
  std::vector<IMG_FileDescriptorPtr> files;
  GetFiles(files, false);
  Relayout(files, mode, templateIndex);
}

void IMG_ImageDescriptor::Relayout(const std::vector<IMG_FileDescriptorPtr>& files, std::int32_t mode,
                                   std::int32_t templateIndex) {
  // A sub-directory lists blocks of its own entries, which a new layout
  // would move or overwrite: refuse rather than drop it at the next save.
  for (std::size_t i = 1; i < m_files.size(); ++i) {
    if (m_files[i]->IsDirectory()) IMG_THROW(26);
  }
  IMG_BootRecord& h = *m_bootRecord;
  if (templateIndex == kCurrentTemplate) templateIndex = h.GetTemplateIndex();
  // This value stands only for an image without files; otherwise ChooseGeometry replaces it. The
  // limit of 31 keeps the shift valid for a 32-bit number.
  std::uint32_t rootBlocks = h.GetTemplateSectors() >> std::min<std::uint32_t>(h.GetBlockExponent() + 7, 31);
  if (files.empty()) {
    h.ChangeTemplate(templateIndex);
  } else {
    ChooseGeometry(files, mode, templateIndex, rootBlocks);
  }
  // Cleared only after the geometry is settled: ChooseGeometry throws when the files do not fit,
  // and the present list is then still whole.
  m_files.clear();
  m_capacity = 0;
  m_recordsInUse = 0;
  m_carriedDataSum = 0;

  const std::uint32_t blockSize = GetBlockSize();
  const std::uint32_t n = static_cast<std::uint32_t>(CeilDiv(rootBlocks, IMG_FileDescriptor::kBlocksPerRecord));
  std::vector<IMG_RecordPtr> records;
  for (std::uint32_t k = 0; k < n; ++k) {
    auto r = std::make_shared<IMG_Record>();
    r->fill(0);
    (*r)[0] = 1;
    std::memset(r->data() + 1, ' ', 11);
    // The size written here is what Load later divides by the block size to find the root region
    // again. Byte 16 marks the root as a read-only directory.
    if (k == 0) {
      const std::uint32_t size = blockSize * rootBlocks;
      for (int i = 0; i < 4; ++i) (*r)[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
      (*r)[16] = 3;
    }
    (*r)[17] = static_cast<std::uint8_t>(k);
    // The root lists its own blocks, 0 up to rootBlocks - 1, and the remaining places get the end
    // mark.
    for (std::uint32_t i = 0; i < IMG_FileDescriptor::kBlocksPerRecord; ++i) {
      const std::uint32_t b = k * IMG_FileDescriptor::kBlocksPerRecord + i;
      const std::uint32_t v = b < rootBlocks ? b : 0xFFFF;
      (*r)[32 + 2 * i] = static_cast<std::uint8_t>(v);
      (*r)[33 + 2 * i] = static_cast<std::uint8_t>(v >> 8);
    }
    records.push_back(r);
  }
  m_files.push_back(IMG_FileDescriptor::FromRecords(m_path.c_str(), blockSize, m_scrambled, records));
  // A damaged header's reserved count may exceed the root region: no room.
  const std::uint64_t rootSectors = std::uint64_t{rootBlocks} << h.GetBlockExponent();
  m_capacity = rootSectors > h.GetReservedSectors()
                   ? static_cast<std::uint32_t>(rootSectors - h.GetReservedSectors())
                   : 0;
  m_recordsInUse = n;
  m_table.Init(h.GetTotalBlocks(), rootBlocks);
  // The root's blocks must be taken before the first AddFile, or a file could be placed over the
  // directory.
  for (std::uint32_t b = 0; b < rootBlocks; ++b) m_table.Use(b);
  // A file that was laid out before is added from its source, because its own block numbers belong
  // to the layout just dropped and say nothing about where its bytes can be read.
  for (const IMG_FileDescriptorPtr& f : files) AddFile(f->GetSource() ? f->GetSource() : f);
}

// Counts data blocks and root blocks for one block size. The root must also hold records listing
// its own blocks, so its size depends partly on itself. A 10000-byte file with blocks of 4096 and
// 2 reserved sectors takes 3 data blocks and 1 record; with the reserved sectors and one root
// record that makes 4 sectors, so 1 root block and 4 blocks in all.
void IMG_ImageDescriptor::ComputeLayout(std::uint32_t blockSize, const std::vector<IMG_FileDescriptorPtr>& files,
                                        std::uint32_t& neededBlocks, std::uint32_t& rootBlocks) const {
  std::uint64_t data = 0;
  std::uint64_t records = m_bootRecord->GetReservedSectors();
  for (const IMG_FileDescriptorPtr& f : files) {
    const std::uint64_t blocks = CeilDiv(f->GetSize(), blockSize);
    data += blocks;
    records += CeilDiv(blocks, IMG_FileDescriptor::kBlocksPerRecord);
  }
  const std::uint64_t spb = std::max<std::uint64_t>(blockSize / 512, 1);
  const std::uint64_t x = CeilDiv(records, spb);
  // From 240 blocks on, one root record is no longer enough. The 2 leaves at least one record
  // beyond the rounded-up count, as these records enlarge the root in turn.
  records += x < 240 ? 1 : x / 240 + 2;
  const std::uint64_t root = CeilDiv(records * 512, blockSize);
  // Values too large for 32 bits stop at the maximum, so they fail the comparison with the
  // available blocks instead of wrapping to a small number that would fit.
  rootBlocks = static_cast<std::uint32_t>(std::min<std::uint64_t>(root, 0xFFFFFFFFu));
  neededBlocks = static_cast<std::uint32_t>(std::min<std::uint64_t>(data + root, 0xFFFFFFFFu));
}

// Stops at the first template in which the files fit, but tries all 16 exponents within it and
// keeps the one needing the fewest bytes. On a tie the smaller block size stays, because only a
// strictly smaller result replaces it.
void IMG_ImageDescriptor::ChooseGeometry(const std::vector<IMG_FileDescriptorPtr>& files, std::int32_t mode,
                                         std::int32_t templateIndex, std::uint32_t& rootBlocks) {
  const std::int32_t firstTemplate = mode == kKeepTemplate ? templateIndex : 0;
  const std::int32_t lastTemplate = mode == kKeepTemplate ? templateIndex : IMG_BootRecord::kTemplateCount - 1;
  bool found = false;
  std::int32_t bestTemplate = 0;
  std::uint32_t bestExponent = 0, bestAvailable = 0;
  std::uint64_t bestBytes = 0;
  for (std::int32_t t = firstTemplate; t <= lastTemplate && !found; ++t) {
    const IMG_BootRecord scratch(t);
    for (std::uint32_t e = 0; e <= 15; ++e) {
      const std::uint32_t blockSize = 1u << (e + scratch.GetSectorExponent());
      std::uint32_t need = 0, root = 0;
      ComputeLayout(blockSize, files, need, root);
      // Converts the template's blocks to sectors and then to blocks of the size being tried: 1024
      // blocks with exponent 3 are 8192 sectors, or 512 blocks with exponent 4.
      std::uint64_t available = (std::uint64_t{scratch.GetTotalBlocks()} << scratch.GetBlockExponent()) >> e;
      if (t == 14) available -= 1;
      // Block numbers then end at 0xFFFE, which keeps 0xFFFF free as the end mark of block lists.
      if (available >= 0xFFFF) available = 0xFFFF;
      const std::uint64_t bytes = std::uint64_t{need} * blockSize;
      if (need <= available && (!found || bytes < bestBytes)) {
        found = true;
        bestTemplate = t;
        bestExponent = e;
        bestAvailable = static_cast<std::uint32_t>(available);
        bestBytes = bytes;
        rootBlocks = root;
      }
    }
  }
  // Thrown before the boot record is touched, so the old geometry survives.
  if (!found) IMG_THROW(23);
  IMG_BootRecord& h = *m_bootRecord;
  h.ChangeTemplate(bestTemplate);
  h.SetBlockExponent(bestExponent);
  h.SetTotalBlocks(bestAvailable);
  if (mode != kLargestBlocks) return;
  // Goes from large to small and takes the first block size that still fits. If none above the
  // chosen exponent does, the choice already stored remains.
  for (std::uint32_t e = 10; e > h.GetBlockExponent(); --e) {
    const std::uint32_t blockSize = 1u << (e + h.GetSectorExponent());
    std::uint32_t need = 0, root = 0;
    ComputeLayout(blockSize, files, need, root);
    std::uint64_t available = (std::uint64_t{h.GetTotalBlocks()} << h.GetBlockExponent()) >> e;
    if (available >= 0xFFFF) available = 0xFFFF;
    if (need <= available) {
      h.SetBlockExponent(e);
      h.SetTotalBlocks(static_cast<std::uint32_t>(available));
      // Relayout builds the root records from this number, so it has to belong to the exponent
      // just set.
      rootBlocks = root;
      break;
    }
  }
}

// Adds every byte of every record, the root's included, to the header's sum; wrapping at 32 bits
// is intended, as the data sum wraps in the same way.
std::uint32_t IMG_ImageDescriptor::GetStructureSum() const {
  std::uint32_t sum = m_bootRecord->GetHeaderSum();
  for (const IMG_FileDescriptorPtr& f : m_files) {
    for (const IMG_RecordPtr& r : f->Records()) {
      for (std::uint8_t b : *r) sum += b;
    }
  }
  return sum;
}

void IMG_ImageDescriptor::StampChecksum(std::uint32_t dataSum) {
  // The version goes in before GetStructureSum asks the header for its sum.
  m_bootRecord->SetWriterVersion();
  m_bootRecord->SetChecksum(dataSum + GetStructureSum());
  // Kept so that a later change to names or flags can be stamped again with the same data sum.
  m_carriedDataSum = dataSum;
  m_checksumStale = false;
}

// A total of 0 counts as no checksum at all, and totals written by versions 3.1 and 3.2 are not
// relied on.
bool IMG_ImageDescriptor::NeedsChecksum() const {
  const IMG_BootRecord& h = *m_bootRecord;
  if (h.GetChecksumTotal() == 0) return true;
  return h.GetWriterMajor() == 3 && (h.GetWriterMinor() == 1 || h.GetWriterMinor() == 2);
}
