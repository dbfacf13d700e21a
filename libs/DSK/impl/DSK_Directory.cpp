// Directories: reading the records into entries, writing them back,
// creating entries, iterating.
#include "DSK_Directory.h"

#include "DSK_Disk.h"
#include "DSK_Exception.h"
#include "DSK_File.h"
#include "DSK_FileBufStream.h"
#include "DSK_FileBuffer.h"
#include "DSK_Partition.h"
#include "FIL_FileError.h"

#include <algorithm>
#include <tuple>

namespace dsk {

namespace {

// Restores the root directory's read-only flag when a flush ends.
class ReadOnlyLift_t {
 public:
  // The flag is lifted only if asked for and set, so the destructor never sets it on a buffer that
  // was writable before.
  ReadOnlyLift_t(FileBuffer_t& buffer, bool lift) : m_buffer(buffer), m_restore(lift && buffer.IsReadOnly()) {
    if (m_restore) m_buffer.SetReadOnlyFlag(false);
  }
  // Runs on exceptions too, so a failed flush does not leave a read-only root writable.
  ~ReadOnlyLift_t() {
    if (m_restore) m_buffer.SetReadOnlyFlag(true);
  }
  bool WasReadOnly() const { return m_restore; }

 private:
  FileBuffer_t& m_buffer;
  bool m_restore;
};

}  // namespace

DirectoryImpl_t::SubDirList_t::~SubDirList_t() = default;

// Reads the whole tree below this directory: Read builds a Directory_t for each subdirectory,
// which reads its own records in turn. An exception from any level ends the construction.
DirectoryImpl_t::DirectoryImpl_t(FileBuffer_t& buffer, Directory_t& owner) : m_buffer(buffer), m_owner(owner) {
  Read();
}

// The subdirectories refer to buffers in m_owned and m_entries points to them, so the owner of the
// buffers is cleared last.
DirectoryImpl_t::~DirectoryImpl_t() {
  m_subDirectories.clear();
  m_entries.clear();
  m_owned.clear();
}

// The root's buffer also covers the reserved sectors at the start of the partition; its records
// begin behind them. Other directories start at 0.
std::uint32_t DirectoryImpl_t::BodyStart() const {
  return m_buffer.IsRoot() ? std::uint32_t{m_buffer.GetPartition().GetBootRecord().reservedSectors} * kSectorSize : 0;
}

void DirectoryImpl_t::Read() {
  if (!m_buffer.IsDirectory() || m_buffer.GetSize() % kSectorSize != 0) {
    throw fil::BadFile_t(GLO_HERE, m_buffer.GetName());
  }
  const bool root = m_buffer.IsRoot();
  // Entered before the size test, so that even an empty root lists itself.
  if (root) m_entries[kRootName] = &m_buffer;
  if (m_buffer.GetSize() == 0) return;

  std::vector<DirectoryRecord_t> records;
  m_buffer.Open(false);
  try {
    // A root shorter than its reserved area starts at its end and yields no records.
    IFileBufStream_t in(m_buffer, std::min(BodyStart(), m_buffer.GetSize()));
    std::uint8_t bytes[kSectorSize];
    while (in.available() >= kSectorSize) {
      in.read(bytes, kSectorSize);
      if (in.fail()) break;
      // Unused records, and records that list no block, are skipped unparsed.
      if (bytes[0] == 0 || (bytes[32] == 0xFF && bytes[33] == 0xFF)) continue;
      records.push_back(DirectoryRecord_t::Parse(bytes));
    }
  } catch (...) {
    // Closed on both ways out, to balance the Open above.
    m_buffer.Close();
    throw;
  }
  m_buffer.Close();

  // Records of one entry may lie anywhere in the directory; sorting by name and sequence brings
  // them together in order. The sort is stable, so of two records with the same name and sequence
  // the earlier one survives the removal below.
  std::stable_sort(records.begin(), records.end(), [](const DirectoryRecord_t& a, const DirectoryRecord_t& b) {
    return std::tie(a.name, a.sequence) < std::tie(b.name, b.sequence);
  });
  records.erase(std::unique(records.begin(), records.end(),
                            [](const DirectoryRecord_t& a, const DirectoryRecord_t& b) {
                              return a.name == b.name && a.sequence == b.sequence;
                            }),
                records.end());

  PrivPartition_t& partition = m_buffer.GetPartition();
  const std::uint64_t blockSize = partition.GetBlockSize();
  // Each round takes all records of one name, from i up to j, and joins their block lists into one
  // entry.
  for (std::size_t i = 0; i < records.size();) {
    const DirectoryRecord_t& head = records[i];
    if (head.sequence != 0) throw BadStream_t(GLO_HERE);
    std::vector<std::uint16_t> blocks;
    std::size_t j = i;
    for (; j < records.size() && records[j].name == head.name; ++j) {
      // The sequence must run 0, 1, 2 without a gap: with 0 and 2, the second record has j - i = 1
      // and is rejected.
      if (records[j].sequence != j - i) throw BadStream_t(GLO_HERE);
      for (std::uint16_t b : records[j].blocks) {
        if (b >= partition.GetBlockCount()) throw BadStream_t(GLO_HERE);
        blocks.push_back(b);
      }
    }
    // The size comes from the first record. The blocks may hold more than that but not less: two
    // blocks of 1024 bytes allow a size up to 2048.
    if (head.size > blocks.size() * blockSize) throw BadStream_t(GLO_HERE);
    // The empty name is the root's own entry, which is the buffer read here.
    if (!head.name.empty()) {
      m_owned.push_back(std::make_unique<FileBuffer_t>(head.name, partition, this, head.size, head.directory,
                                                       head.readOnly, std::move(blocks)));
      FileBuffer_t& entry = *m_owned.back();
      m_entries[head.name] = &entry;
      if (entry.IsDirectory()) {
        // The claim comes before the subdirectory is built, because building it reads it at once;
        // a refused claim stops the descent here.
        if (!partition.ClaimDirectoryBlock(entry.GetBlocks().front())) throw BadStream_t(GLO_HERE);
        m_subDirectories[head.name] = std::make_unique<Directory_t>(entry);
      }
    }
    i = j;
  }
}

// Normalizes first, so "A." finds the entry "A". An absent name gives null, but a name that is too
// long throws.
FileBuffer_t* DirectoryImpl_t::Lookup(const std::wstring& name) const {
  const auto found = m_entries.find(NormalizeName(name));
  return found == m_entries.end() ? nullptr : found->second;
}

// Returns an existing entry of that name as it is, whether file or directory; the directory
// argument counts only for a new one. A read-only flag on the root does not prevent new entries,
// since Flush lifts it for the writing.
FileBuffer_t& DirectoryImpl_t::CreateEntry(const std::wstring& name, bool directory) {
  if (!m_buffer.IsRoot() && m_buffer.IsReadOnly()) throw fil::BadFile_t(GLO_HERE, m_buffer.GetName());
  const std::wstring normalized = NormalizeName(name);
  // The empty name marks the root's own records; an entry of that name
  // would read back as part of the root directory.
  if (normalized.empty()) throw fil::BadFileName_t(GLO_HERE, name);
  FileBuffer_t* entry = nullptr;
  const auto found = m_entries.find(normalized);
  if (found != m_entries.end()) {
    entry = found->second;
  } else {
    // A new entry starts with size 0 and no blocks.
    m_owned.push_back(std::make_unique<FileBuffer_t>(normalized, m_buffer.GetPartition(), this, 0, directory, false,
                                                     std::vector<std::uint16_t>()));
    entry = m_owned.back().get();
    m_entries[normalized] = entry;
    if (directory) m_subDirectories[normalized] = std::make_unique<Directory_t>(*entry);
  }
  Flush();
  return *entry;
}

// Writes the whole directory anew from m_entries, not just what changed. For the root this
// includes the records that describe the root itself, whose number depends on the blocks it
// occupies.
void DirectoryImpl_t::Flush() {
  const bool root = m_buffer.IsRoot();
  ReadOnlyLift_t lift(m_buffer, root);
  const bool rootReadOnly = lift.WasReadOnly();

  std::vector<DirectoryRecord_t> records;
  for (const auto& [name, entry] : m_entries) {
    // The root's own records are made further down, once its final block list is known.
    if (entry == &m_buffer) continue;
    std::vector<DirectoryRecord_t> own =
        MakeRecords(name, entry->GetSize(), entry->IsDirectory(), entry->IsReadOnly(), entry->GetBlocks());
    records.insert(records.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  }

  std::uint64_t total = records.size();
  if (root) {
    PrivPartition_t& partition = m_buffer.GetPartition();
    const std::uint64_t reserved = partition.GetBootRecord().reservedSectors;
    const std::uint64_t blockSize = partition.GetBlockSize();
    // Grow first, so that the root's own records list every block they need.
    for (;;) {
      // Counted afresh in every round, because a grown root may need another record for itself.
      // With 4 blocks of 2 sectors and 2 reserved sectors, 6 remain: one own record and 5 others
      // fit, and a sixth makes the root grow.
      const std::uint64_t blocks = m_buffer.GetBlocks().size();
      const std::uint64_t own = std::max<std::uint64_t>(1, (blocks + kBlocksPerRecord - 1) / kBlocksPerRecord);
      const std::uint64_t sectors = blocks * blockSize / kSectorSize;
      // The first comparison guards the unsigned subtraction in the second.
      if (sectors >= reserved && sectors - reserved >= own + records.size()) break;
      m_buffer.GrowRoot();
    }
    const std::uint64_t bytes = m_buffer.GetBlocks().size() * blockSize;
    // Checked before the casts below, since the records and the buffer take 32-bit sizes.
    if (bytes > 0xFFFFFFFFu) throw RootDirFull_t(GLO_HERE);
    std::vector<DirectoryRecord_t> own = MakeRecords(kRootName, static_cast<std::uint32_t>(bytes), true,
                                                     rootReadOnly, m_buffer.GetBlocks());
    records.insert(records.begin(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    // The root is written over its full length, so that unused records overwrite old ones behind
    // the last entry.
    total = bytes / kSectorSize - reserved;
  }

  std::vector<std::uint8_t> bytes(total * kSectorSize);
  const DirectoryRecord_t unused;
  for (std::uint64_t i = 0; i < total; ++i) {
    (i < records.size() ? records[i] : unused).Serialize(bytes.data() + i * kSectorSize);
  }
  m_buffer.Open(true);
  try {
    // Starting at BodyStart leaves the root's reserved sectors untouched.
    OFileBufStream_t out(m_buffer, BodyStart());
    out.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // A subdirectory shrinks to its records. The root keeps its length, which its own records have
    // just stated.
    if (!root && m_buffer.GetSize() > bytes.size()) m_buffer.Truncate(static_cast<std::uint32_t>(bytes.size()));
  } catch (...) {
    m_buffer.Close();
    throw;
  }
  m_buffer.Close();
  if (root) m_buffer.MarkClean();
}

DirectoryIterator_t::DirectoryIterator_t(DirectoryImpl_t::Entries_t::const_iterator at, Disk_t* disk)
    : m_at(at), m_disk(disk) {}

DirectoryIterator_t::~DirectoryIterator_t() = default;

// The File_t is not shared with the copy: each iterator makes its own on first use, so using one
// does not rebind the file of the other.
DirectoryIterator_t::DirectoryIterator_t(const DirectoryIterator_t& other) : m_at(other.m_at), m_disk(other.m_disk) {}

DirectoryIterator_t& DirectoryIterator_t::operator=(const DirectoryIterator_t& other) {
  m_at = other.m_at;
  m_disk = other.m_disk;
  // Dropped for the same reason; the next dereference makes a new one.
  m_file = nullptr;
  return *this;
}

// One File_t serves all steps of this iterator, so a reference obtained earlier is bound to the
// new entry by the next dereference. The file is attached but not open; the caller opens it.
File_t& DirectoryIterator_t::operator*() {
  if (!m_file) m_file = new File_t();
  m_file->Close();
  m_file->Attach(m_at->second, DiskPtr_t(m_disk));
  return *m_file;
}

DirectoryIterator_t& DirectoryIterator_t::operator++() {
  ++m_at;
  return *this;
}

Directory_t::Directory_t(FileBuffer_t& buffer) : m_impl(std::make_unique<DirectoryImpl_t>(buffer, *this)) {}

Directory_t::~Directory_t() = default;

FileBuffer_t* Directory_t::Lookup(const std::wstring& name) const { return m_impl->Lookup(name); }

// False both for a directory and for an absent name, but a name that is too long still throws.
bool Directory_t::IsFile(const std::wstring& name) const {
  const FileBuffer_t* entry = Lookup(name);
  return entry != nullptr && !entry->IsDirectory();
}

FileBuffer_t& Directory_t::CreateEntry(const std::wstring& name, bool directory) {
  return m_impl->CreateEntry(name, directory);
}

void Directory_t::Flush() { m_impl->Flush(); }

// On the root the iteration also yields the root's own entry, which Read puts into m_entries under
// kRootName.
DirectoryIterator_t Directory_t::Begin() const {
  return DirectoryIterator_t(m_impl->GetEntries().begin(), m_impl->GetBuffer().GetPartition().GetDisk());
}

DirectoryIterator_t Directory_t::End() const {
  return DirectoryIterator_t(m_impl->GetEntries().end(), m_impl->GetBuffer().GetPartition().GetDisk());
}

}  // namespace dsk
