// 8.3 names and keys, and the directory records of one file.
#include "IMG_FileDescriptor.h"

#include "IMG_Exception.h"
#include "IMG_FileIO.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Builds and reads the directory records that describe one file, and the padded, upper-case key by
// which files are compared. A descriptor comes from one of three factories: a file on the
// computer, records read from an image, or another descriptor plus the blocks given to it in a new
// image. The records hold the size, flags and block numbers, and the getters decode these on each
// call, while the name, extension and key are copies that must be refreshed when the name bytes
// change.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// "%-N.Ns": at most n characters, padded with spaces to n.
std::string Field(const std::string& s, std::size_t n) {
  std::string out = s.substr(0, n);
  out.resize(n, ' ');
  return out;
}

// "%-N.Ns" of a record's bytes: the field ends at a zero byte.
std::string RecordField(const IMG_Record& r, std::size_t at, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n && r[at + i] != 0; ++i) out.push_back(static_cast<char>(r[at + i]));
  out.resize(n, ' ');
  return out;
}

// Splits at the last dot of the last path part, then cleans and cuts. "/tmp/my.disk file.text"
// gives the name "MY.DISK " and the extension "TEX": earlier dots stay in the name, and the cut to
// 8 and 3 comes last. Without a dot the extension is empty.
void MakeName(const char* path, std::string& name, std::string& extension) {
  const std::string p = path;
  const auto slash = p.find_last_of("/\\");
  const std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  const auto dot = last.rfind('.');
  name = dot == std::string::npos ? last : last.substr(0, dot);
  extension = dot == std::string::npos ? std::string() : last.substr(dot + 1);
  name = Upper(name);
  extension = Upper(extension);
  IMG_CleanName(&name);
  IMG_CleanName(&extension);
  name = name.substr(0, 8);
  extension = extension.substr(0, 3);
}

// Byte 0 set to 1 marks the record as in use; Load skips a record with another value there. The 11
// spaces fill the name (bytes 1 to 8) and the extension (9 to 11), so shorter texts copied over
// them are already padded.
IMG_RecordPtr NewRecord() {
  auto r = std::make_shared<IMG_Record>();
  r->fill(0);
  (*r)[0] = 1;
  std::memset(r->data() + 1, ' ', 11);
  return r;
}

// Low byte first, as GetBlocks reads it back; bits above 16 are dropped.
void Put16(std::uint8_t* b, std::uint32_t v) {
  b[0] = static_cast<std::uint8_t>(v);
  b[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

void IMG_CleanName(std::string* text) {
  if (text == nullptr) IMG_THROW(24);
  for (char& c : *text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == ' ' || c == '.';
    if (!keep) c = '_';
  }
}

// The key is 12 characters long whatever the path: "a/b.c" gives "B", seven spaces, a dot, "C" and
// two spaces. NamesFromFirstRecord builds the same shape, so keys from paths and from records can
// be compared.
std::string IMG_MakeFileKey(const char* path) {
  if (path == nullptr) IMG_THROW(24);
  std::string name, extension;
  MakeName(path, name, extension);
  return Field(name, 8) + "." + Field(extension, 3);
}

bool IMG_SameKey(const std::string& a, const std::string& b) {
  return a.size() == b.size() && Upper(a) == Upper(b);
}

IMG_FileDescriptor::~IMG_FileDescriptor() = default;

// Works from the record bytes, so it must run after the name and extension have been stored there.
void IMG_FileDescriptor::NamesFromFirstRecord() {
  m_name = RecordField(First(), 1, 8);
  m_extension = RecordField(First(), 9, 3);
  m_key = m_name + "." + m_extension;
}

const IMG_Record& IMG_FileDescriptor::First() const {
  if (m_records.empty()) IMG_THROW(32);
  return *m_records.front();
}

IMG_FileDescriptorPtr IMG_FileDescriptor::FromDiskFile(const char* path) {
  if (path == nullptr) IMG_THROW(24);
  IMG_FileDescriptorPtr f(new IMG_FileDescriptor());
  IMG_RecordPtr r = NewRecord();
  std::string name, extension;
  MakeName(path, name, extension);
  std::memcpy(r->data() + 1, name.data(), name.size());
  std::memcpy(r->data() + 9, extension.data(), extension.size());
  f->m_records.push_back(r);
  f->NamesFromFirstRecord();
  IMG_FileIO io;
  // Block size 0 is enough here, since only the length of the file is asked for.
  io.OpenReader(path, 0, false);
  const std::uint32_t size = io.GetFileSize();
  io.CloseReader();
  for (int i = 0; i < 4; ++i) (*r)[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
  // As a signed number a size of 0x80000000 or more is negative, so this refuses files of 2 GiB
  // and up as well as empty ones.
  if (static_cast<std::int32_t>(size) <= 0) IMG_THROW(6);
  // No block of an image belongs to the file yet. 0xFFFF ends a block list, so GetBlocks returns
  // nothing for it.
  for (std::size_t i = 0; i < kBlocksPerRecord; ++i) Put16(r->data() + 32 + 2 * i, 0xFFFF);
  f->m_location = path;
  f->m_fromDisk = 1;
  return f;
}

IMG_FileDescriptorPtr IMG_FileDescriptor::FromRecords(const char* imagePath, std::uint32_t blockSize, bool scrambled,
                                                      const std::vector<IMG_RecordPtr>& records) {
  if (imagePath == nullptr || blockSize == 0 || records.empty()) IMG_THROW(32);
  IMG_FileDescriptorPtr f(new IMG_FileDescriptor());
  // Only the pointers are copied: Rename and SetReadOnly change the very records the caller passed
  // in.
  f->m_records = records;
  f->NamesFromFirstRecord();
  f->m_location = imagePath;
  f->m_blockSize = blockSize;
  f->m_scrambled = scrambled ? 1 : 0;
  return f;
}

IMG_FileDescriptorPtr IMG_FileDescriptor::FromSource(const char* imagePath, std::uint32_t blockSize,
                                                     const IMG_FileDescriptorPtr& source,
                                                     const std::vector<std::uint32_t>& blocks) {
  if (!source) IMG_THROW(32);
  IMG_FileDescriptorPtr f(new IMG_FileDescriptor());
  f->m_name = source->m_name;
  f->m_extension = source->m_extension;
  f->m_key = source->m_key;
  f->m_blockSize = blockSize;
  f->m_scrambled = source->m_scrambled;
  // The source is kept because the new records say only where the data will go, while the source
  // tells where it can be read now.
  f->m_source = source;
  if (imagePath == nullptr || blockSize == 0 || blocks.empty()) IMG_THROW(32);
  f->m_location = imagePath;
  // Rounds up, so a file with kBlocksPerRecord + 1 blocks gets two records.
  const std::size_t n = (blocks.size() + kBlocksPerRecord - 1) / kBlocksPerRecord;
  const std::uint32_t size = source->GetSize();
  for (std::size_t k = 0; k < n; ++k) {
    IMG_RecordPtr r = NewRecord();
    std::memcpy(r->data() + 1, source->m_name.data(), std::min<std::size_t>(source->m_name.size(), 8));
    std::memcpy(r->data() + 9, source->m_extension.data(), std::min<std::size_t>(source->m_extension.size(), 3));
    // Only the first record carries the size, and GetSize looks at no other.
    if (k == 0) {
      for (int i = 0; i < 4; ++i) (*r)[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    (*r)[17] = static_cast<std::uint8_t>(k);
    for (std::size_t i = 0; i < kBlocksPerRecord; ++i) {
      const std::size_t at = k * kBlocksPerRecord + i;
      // Places after the last block get the end mark 0xFFFF, which is why no block may have that
      // number.
      Put16(r->data() + 32 + 2 * i, at < blocks.size() ? blocks[at] : 0xFFFF);
    }
    f->m_records.push_back(r);
  }
  return f;
}

// Appends to the caller's list without clearing it. The first 0xFFFF ends the whole file, not just
// the record. Numbers are stored low byte first: 0x34, 0x02 is block 0x0234.
void IMG_FileDescriptor::GetBlocks(std::vector<std::uint32_t>& blocks) const {
  for (const IMG_RecordPtr& r : m_records) {
    for (std::size_t i = 0; i < kBlocksPerRecord; ++i) {
      const std::uint32_t b = (*r)[32 + 2 * i] | (std::uint32_t{(*r)[33 + 2 * i]} << 8);
      if (b == 0xFFFF) return;
      blocks.push_back(b);
    }
  }
}

void IMG_FileDescriptor::GetRecords(std::vector<IMG_RecordPtr>& records) const {
  records.insert(records.end(), m_records.begin(), m_records.end());
}

// Each record repeats the name, so all are changed. Spaces go in first to remove the rest of a
// longer old name; a new name is cut to 8 bytes and the extension stays.
void IMG_FileDescriptor::Rename(const char* name) {
  if (name == nullptr) IMG_THROW(24);
  const std::size_t n = std::min<std::size_t>(std::strlen(name), 8);
  for (const IMG_RecordPtr& r : m_records) {
    std::memset(r->data() + 1, ' ', 8);
    std::memcpy(r->data() + 1, name, n);
  }
  m_name = RecordField(First(), 1, 8);
  m_key = m_name + "." + m_extension;
}

std::uint32_t IMG_FileDescriptor::GetSize() const {
  const IMG_Record& r = First();
  return r[12] | (std::uint32_t{r[13]} << 8) | (std::uint32_t{r[14]} << 16) | (std::uint32_t{r[15]} << 24);
}

// Bit 0 of byte 16 marks a directory and bit 1 a read-only file; Relayout gives the root the value
// 3, both at once.
bool IMG_FileDescriptor::IsDirectory() const { return (First()[16] & 1) != 0; }

bool IMG_FileDescriptor::IsReadOnly() const { return (First()[16] & 2) != 0; }

void IMG_FileDescriptor::SetReadOnly(bool on) {
  // Called for its check alone: it throws when there are no records, before front() is used on an
  // empty list.
  First();
  std::uint8_t& flags = (*m_records.front())[16];
  flags = static_cast<std::uint8_t>(on ? (flags | 2) : (flags & ~2));
}
