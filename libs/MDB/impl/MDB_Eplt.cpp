// The file layer of the map-image reader over fil files.
#include "MDB_Eplt.h"

#include "FIL_File.h"
#include "FIL_FileError.h"
#include "GLO_Exception.h"
#include "WIN_StructuredException.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace mdb {

// A block size of 0 becomes 1 because GetBlockView divides by it.
MemoryFile_t::MemoryFile_t(std::vector<std::uint8_t> bytes, std::uint32_t blockSize)
    : m_bytes(std::move(bytes)), m_blockSize(blockSize == 0 ? 1 : blockSize) {}

std::uint32_t MemoryFile_t::GetSize() const { return static_cast<std::uint32_t>(m_bytes.size()); }

std::uint32_t MemoryFile_t::Read(void* buffer, std::uint32_t count) {
  const std::uint32_t size = GetSize();
  // Skip can leave the position beyond the end. Testing that first keeps size - m_position from
  // wrapping to a huge count.
  const std::uint32_t n = m_position >= size ? 0 : std::min(count, size - m_position);
  if (n > 0) std::memcpy(buffer, m_bytes.data() + m_position, n);
  m_position += n;
  return n;
}

void MemoryFile_t::Write(const void* buffer, std::uint32_t count) {
  if (m_position + static_cast<std::uint64_t>(count) > m_bytes.size()) m_bytes.resize(m_position + count);
  if (count > 0) std::memcpy(m_bytes.data() + m_position, buffer, count);
  m_position += count;
}

// Going back relies on unsigned wrap-around: -4 from position 10 gives 6. Nothing is checked here;
// a position past the end shows up as a Read of 0 bytes.
void MemoryFile_t::Skip(std::int32_t count) { m_position += static_cast<std::uint32_t>(count); }

// Hands out the rest of the current block without moving the position. With blocks of 512 and
// position 700 in a larger file, the block starts at 512, the view holds 324 bytes and offset is
// 189, counting the current byte itself. The view points into m_bytes, so a Write that grows the
// file invalidates it.
std::uint32_t MemoryFile_t::GetBlockView(const std::uint8_t*& view, std::uint32_t* offset) {
  view = nullptr;
  const std::uint32_t size = GetSize();
  if (m_position >= size) return 0;
  const std::uint32_t start = m_position - m_position % m_blockSize;
  const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, std::uint64_t{start} + m_blockSize));
  view = m_bytes.data() + m_position;
  if (offset) *offset = m_position - start + 1;
  return end - m_position;
}

namespace {
std::string Upper(const std::string& name) {
  std::string s = name;
  // toupper is undefined for negative values, which a plain char above 0x7F may be.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

// Names are stored and looked up in upper case, so case does not matter, and adding a name again
// replaces its bytes.
void MemoryDatabase_t::Add(const std::string& name, std::vector<std::uint8_t> bytes) { m_files[Upper(name)] = std::move(bytes); }

fil::FilePtr_t MemoryDatabase_t::OpenFile(const std::string& name) {
  const auto it = m_files.find(Upper(name));
  if (it == m_files.end()) return {};
  // The file gets its own copy of the bytes: writes to it do not reach the database, and two open
  // files keep separate positions.
  return fil::FilePtr_t(new MemoryFile_t(it->second, m_blockSize));
}

bool MemoryDatabase_t::HasFile(const std::string& name) { return m_files.count(Upper(name)) != 0; }

bool MemoryDatabase_t::HasContainerFiles() {
  return std::any_of(m_files.begin(), m_files.end(), [](const auto& file) {
    const std::string& name = file.first;
    // Keys are already in upper case, so one spelling is enough. A name that is nothing but the
    // extension does not count.
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".WDP") == 0;
  });
}

}  // namespace mdb

namespace {

// The reader takes names from listings and from file contents; a name that
// could reach outside the database or the folder is never opened.
bool IsPlainName(const char* name) {
  if (!name || !*name) return false;
  const std::string s(name);
  // Two dots are refused anywhere in the name, so "A..B" is turned down as well.
  return s.find('/') == std::string::npos && s.find('\\') == std::string::npos && s.find("..") == std::string::npos;
}

// Errors that must reach the reader's caller pass: a crash report, a broken
// assumption, a file replaced under the reader, one that wants a descriptor
// (a result code would read as a damaged map) and, where mediaPasses, a
// medium taken away. Any other failure becomes the function's failure
// result.
template <typename R, typename Work>
R Guarded(bool mediaPasses, R failure, Work work) {
  // Handlers are tried in order, so the types that pass stand ahead of the general
  // glo::Exception_t. Exceptions of unrelated types, such as std::bad_alloc, are not caught and
  // leave the function too.
  try {
    return work();
  } catch (const fil::FileChanged_t&) {
    throw;
  } catch (const fil::OutOfDescriptors_t&) {
    throw;
  } catch (const fil::MediaUnavailable_t&) {
    if (mediaPasses) throw;
    return failure;
  } catch (const win::StructuredException_t&) {
    throw;
  } catch (const glo::Assert_t&) {
    throw;
  } catch (const glo::Exception_t&) {
    return failure;
  }
}

}  // namespace

int MDB_eplt_open_in_database(const mdb::FileLocation_t& location, const char* name, fil::FilePtr_t& handle) {
  // The handle must come in empty. It is set only after a successful open, so a failure leaves it
  // empty.
  if (handle || !location.database || !IsPlainName(name)) return 1;
  return Guarded(true, 1, [&] {
    if (!location.database->HasFile(name)) return 1;
    fil::FilePtr_t file = location.database->OpenFile(name);
    if (!file) return 1;
    handle = file;
    return 0;
  });
}

int MDB_eplt_open_file(const mdb::FileLocation_t& location, const char* name, fil::FilePtr_t& handle) {
  if (handle || !IsPlainName(name)) return 1;
  std::wstring path = location.folder;
  if (!path.empty() && path.back() != L'/') path += L'/';
  // Each byte becomes the wide character of the same value, 0xE9 turning into U+00E9; no code page
  // is applied.
  for (const char* p = name; *p; ++p) path += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  // Unlike the database variant, a medium that is away counts here as a failed open and returns 1.
  return Guarded(false, 1, [&] {
    handle = fil::FilePtr_t(new fil::File_t(path, fil::File_t::eRead));
    return 0;
  });
}

bool MDB_eplt_exists(const mdb::FileLocation_t& location, const char* name) {
  return location.database && IsPlainName(name) && location.database->HasFile(name);
}

bool MDB_eplt_is_open(fil::FilePtr_t file) { return static_cast<bool>(file); }

bool MDB_eplt_has_container_files(const mdb::FileLocation_t& location) {
  return location.database && location.database->HasContainerFiles();
}

// A negative position reads on from where the file stands. A position beyond 32 bits returns 1
// with the buffer untouched, whereas a short read fills the missing tail with zeros and then
// returns 1.
int MDB_eplt_read(fil::FilePtr_t file, std::int64_t position, void* buffer, std::uint32_t count) {
  if (!file) return 1;
  return Guarded(true, 1, [&] {
    if (position >= 0) {
      if (position > 0xFFFFFFFFll) return 1;
      file->Seek(static_cast<std::uint32_t>(position));
    }
    // Comes after the seek, so a read of 0 bytes still moves the position.
    if (count == 0) return 0;
    const std::uint32_t n = file->Read(buffer, count);
    // Short at the end of the file: the readers treat it as a failure, and
    // what they look at regardless must not be the bytes of an earlier read.
    if (n < count) std::memset(static_cast<std::uint8_t*>(buffer) + n, 0, count - n);
    return n == count ? 0 : 1;
  });
}

// Returns the new position or -1. Origin 0 counts from the start, 1 from the current position, and
// 2 backwards from the end: offset 10 in a file of 1000 bytes leads to 990. Offset 0 with origin 2
// therefore yields the file's size, but also leaves the position there.
std::int64_t MDB_eplt_seek(fil::FilePtr_t file, std::int64_t offset, int origin) {
  if (!file) return -1;
  if ((origin == 0 || origin == 2) && offset < 0) return -1;
  if (origin < 0 || origin > 2) return -1;
  return Guarded(true, std::int64_t{-1}, [&]() -> std::int64_t {
    std::int64_t target = offset;
    if (origin == 1) target = std::int64_t{file->Tell()} + offset;
    if (origin == 2) target = std::int64_t{file->GetSize()} - offset;
    if (target < 0 || target > 0xFFFFFFFFll) return -1;
    file->Seek(static_cast<std::uint32_t>(target));
    return file->Tell();
  });
}

// 0 stands for the start of the file as well as for a closed file or a failure.
std::uint32_t MDB_eplt_tell(fil::FilePtr_t file) {
  if (!file) return 0;
  return Guarded(true, std::uint32_t{0}, [&] { return file->Tell(); });
}

// Both outputs are cleared first, so a caller finds null and 0 after a failure. The block view is
// not wrapped in Guarded, and whatever it throws reaches the caller.
std::uint32_t MDB_eplt_view(fil::FilePtr_t file, const std::uint8_t** view, std::uint32_t* backward) {
  if (view) *view = nullptr;
  if (backward) *backward = 0;
  if (!file || !view) return 0;
  const std::uint8_t* p = nullptr;
  std::uint32_t offset = 0;
  const std::uint32_t n = file->GetBlockView(p, &offset);
  if (n == 0 || !p) return 0;
  *view = p;
  if (backward) *backward = offset;
  return n;
}

int MDB_eplt_close(fil::FilePtr_t& handle) {
  if (!handle) return 1;
  handle = {};
  return 0;
}

int MDB_allocate(std::uint32_t n, void** out) {
  glo::Assert(out != nullptr, "MDB_pub_lib_eplt", 241);
  *out = std::malloc(n == 0 ? 1 : n);
  return *out ? 0 : 1;
}
