// Files inside a disk image and the whole-file copies.
#include "DSK_File.h"

#include "BIN_fstream.h"
#include "DSK_Directory.h"
#include "DSK_FileBuffer.h"
#include "FIL_FileError.h"
#include "WIN_SiblingTempFile.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace dsk {

namespace {

constexpr std::uint32_t kCopyChunk = 2048;
// A multiple of kCopyChunk, so that 128 full chunks fill the buffer exactly.
constexpr std::uint32_t kHostChunk = 256 * 1024;
constexpr std::uint32_t kWindow = 512;

}  // namespace

// Splits at the first dot into at most 8 and 3 characters and drops a dot with nothing behind it.
// "A." becomes "A"; "A.B.C" passes with "B.C" as its second part, while "A.B.CD" is rejected.
// Letter case is not changed, and an empty name is returned as empty.
std::wstring NormalizeName(const std::wstring& name) {
  const std::size_t dot = name.find(L'.');
  const std::wstring first = name.substr(0, dot);
  const std::wstring second = dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
  if (first.size() > 8) throw fil::BadFileName_t(GLO_HERE, name);
  if (second.size() > 3) throw fil::BadFileName_t(GLO_HERE, name);
  if (second.empty()) return first;
  std::wstring normalized = first;
  normalized.append(1, L'.').append(second);
  return normalized;
}

File_t::File_t() = default;

// A missing file is an error only for reading; any other mode creates it, which also rewrites the
// directory. Opening for writing does not cut existing content.
File_t::File_t(const std::wstring& name, Directory_t& directory, int mode, const DiskPtr_t& disk) : m_disk(disk) {
  const std::wstring normalized = NormalizeName(name);
  FileBuffer_t* entry = directory.Lookup(normalized);
  if (entry == nullptr) {
    if (mode == eRead) throw fil::FileNotFound_t(GLO_HERE, normalized);
    entry = &directory.CreateEntry(normalized, false);
  }
  m_entry = entry;
  Open(mode);
}

File_t::~File_t() {
  try {
    Close();
  } catch (...) {
    // a destructor never throws
  }
}

std::wstring File_t::EntryName() const { return m_entry ? m_entry->GetName() : std::wstring(); }

// Takes the caller's source position, so that the exception names the failing method and not this
// helper.
void File_t::RequireOpen(const char* sourceFile, std::uint16_t line) const {
  if (!m_open) throw fil::FileNotOpen_t(sourceFile, line, EntryName());
}

std::uint32_t File_t::GetSize() const {
  if (!m_entry) throw fil::FileNotOpen_t(GLO_HERE, std::wstring());
  return m_entry->GetSize();
}

std::uint32_t File_t::Read(void* buffer, std::uint32_t count) {
  RequireOpen(GLO_HERE);
  // The entry moves m_position on by itself; the copy loops rely on this to reach the end.
  m_entry->Read(buffer, count, m_position);
  return count;
}

// The order of the checks decides the exception: a read-only entry gives BadFile_t even when the
// file is not open.
void File_t::Write(const void* buffer, std::uint32_t count) {
  if (!m_entry) throw fil::FileNotOpen_t(GLO_HERE, std::wstring());
  if (m_entry->IsReadOnly()) throw fil::BadFile_t(GLO_HERE, m_entry->GetName());
  RequireOpen(GLO_HERE);
  if (m_mode == eRead) throw fil::BadFile_t(GLO_HERE, m_entry->GetName());
  m_entry->Write(buffer, count, m_position);
}

std::uint32_t File_t::Tell() const {
  RequireOpen(GLO_HERE);
  return m_position;
}

void File_t::Skip(std::int32_t count) {
  RequireOpen(GLO_HERE);
  // Computed in 64 bits so that a step before the start shows as negative: from 10, a step of -20
  // gives -10 and throws. The end itself is a valid position.
  const std::int64_t target = std::int64_t{m_position} + count;
  if (target < 0 || target > m_entry->GetSize()) {
    throw fil::BadFilePosition_t(GLO_HERE, m_entry->GetName(), static_cast<std::uint32_t>(target));
  }
  m_position = static_cast<std::uint32_t>(target);
}

void File_t::Seek(std::uint32_t position) {
  RequireOpen(GLO_HERE);
  if (position > m_entry->GetSize()) throw fil::BadFilePosition_t(GLO_HERE, m_entry->GetName(), position);
  m_position = position;
}

// Gives direct sight of the bytes from the position to the end of its 512-byte window, without
// moving the position. At 1300 in a file of 1400 bytes the window starts at 1024, the view begins
// 276 bytes in and 100 bytes are returned. A file not open for reading gives null and 0.
std::uint32_t File_t::GetBlockView(const std::uint8_t*& view, std::uint32_t* offset) {
  view = nullptr;
  if (!m_open || m_mode != eRead) return 0;
  const std::uint32_t base = m_position - m_position % kWindow;
  const std::uint32_t at = m_position - base;
  const std::uint32_t available = std::min(m_entry->GetSize() - base, kWindow);
  if (!m_windowStart.IsSet() || m_windowStart.Get() != base) {
    // Forgotten before the read, so that a failed read cannot leave a half-filled window marked as
    // valid.
    m_windowStart.Reset();
    // A separate variable, since the entry's Read advances the position it is given.
    std::uint32_t position = base;
    m_entry->Read(m_window.data(), available, position);  // errors reach the caller
    m_windowStart = base;
  }
  view = m_window.data() + at;
  // The offset within the window counts from 1.
  if (offset) *offset = at + 1;
  return available - at;
}

// Also detaches the entry, so a new Attach is needed before the file can be opened again. All
// members are reset before the entry is closed; if that throws, the object is already closed and
// its destructor does not close the entry twice.
void File_t::Close() {
  FileBuffer_t* entry = m_entry;
  const bool wasOpen = m_open;
  m_entry = nullptr;
  m_open = false;
  m_position = 0;
  m_windowStart.Reset();
  if (wasOpen) entry->Close();
}

void File_t::Open(int mode) {
  if (!m_entry) throw fil::BadFile_t(GLO_HERE, std::wstring());
  if (m_open) throw fil::FileIsOpen_t(GLO_HERE, m_entry->GetName());
  m_entry->Open(mode != eRead);
  m_mode = mode;
  m_open = true;
  // Only appending starts at the end. Other write modes start at 0, over the old content.
  m_position = mode == eAppend ? m_entry->GetSize() : 0;
  m_windowStart.Reset();
  if (mode == eRead) {
    try {
      std::uint32_t position = 0;
      // The first window is loaded at once, so that an unreadable start fails in Open and not at
      // the first use. An empty file asks for 0 bytes.
      m_entry->Read(m_window.data(), std::min(m_entry->GetSize(), kWindow), position);
      m_windowStart = 0u;
    } catch (...) {
      // Undoes the opening but keeps the entry attached, so Open can be tried again.
      m_open = false;
      m_entry->Close();
      throw;
    }
  }
}

// Closes what was attached before and leaves the new entry closed until Open is called.
void File_t::Attach(FileBuffer_t* entry, const DiskPtr_t& disk) {
  Close();
  m_disk = disk;
  m_entry = entry;
}

FileBuffer_t& File_t::GetEntry() const {
  if (!m_entry) throw fil::FileNotOpen_t(GLO_HERE, std::wstring());
  return *m_entry;
}

bool File_t::IsReadOnly() const { return GetEntry().IsReadOnly(); }

bool File_t::GetEntryFlag() const { return GetEntry().IsDirectory(); }

int File_t::GetMode() const {
  RequireOpen(GLO_HERE);
  return m_mode;
}

bool File_t::IsAtEnd() const {
  RequireOpen(GLO_HERE);
  return m_position == m_entry->GetSize();
}

void File_t::RequireWritable(const char* sourceFile, std::uint16_t line) const {
  if (!m_entry || m_entry->IsReadOnly() || !m_open || m_mode == eRead) {
    throw fil::BadFile_t(sourceFile, line, EntryName());
  }
}

// Overwrites this file from the start. A source that was closed is opened for the copy and closed
// again, which also detaches it from its entry; one that was already open stays open, with its
// position moved.
void File_t::CopyFrom(File_t& source) {
  RequireWritable(GLO_HERE);
  const bool opened = !source.IsOpen();
  if (opened) source.Open(eRead);
  try {
    source.Seek(0);
    Seek(0);
    std::vector<std::uint8_t> buffer(kCopyChunk);
    while (!source.IsAtEnd()) {
      const std::uint32_t n = std::min(kCopyChunk, source.GetSize() - source.Tell());
      source.Read(buffer.data(), n);
      Write(buffer.data(), n);
    }
    // A longer old file must not keep its tail behind the copy.
    if (GetSize() > m_position) m_entry->Truncate(m_position);
  } catch (...) {
    if (opened) source.Close();
    throw;
  }
  if (opened) source.Close();
}

// The target must already be open for writing. Its old content is overwritten in place, so a
// failure midway leaves a mixture of new and old bytes.
void CopyHostFileIn(const std::wstring& hostPath, File_t& file) {
  if (!file.IsOpen() || file.IsReadOnly() || file.GetMode() == File_t::eRead) {
    throw fil::BadFile_t(GLO_HERE, file.IsOpen() ? file.GetEntry().GetName() : std::wstring());
  }
  bin::ifstream in(hostPath);
  if (in.bad()) throw glo::FileError_t(GLO_HERE, hostPath);
  file.Seek(0);
  // The computer file is read in large chunks; the image file still gets at
  // most 2048 bytes per call.
  std::vector<std::uint8_t> buffer(kHostChunk);
  std::uint64_t copied = 0;
  while (in.available() > 0) {
    const std::uint32_t got = in.readsome(buffer.data(), kHostChunk);
    if (in.fail() || got == 0) break;
    // The last piece may be shorter: 5000 bytes go in as 2048, 2048 and 904.
    for (std::uint32_t at = 0; at < got; at += kCopyChunk) {
      file.Write(buffer.data() + at, std::min(kCopyChunk, got - at));
    }
    copied += got;
  }
  // The loop also ends on an error, so this tells a failed read from the end of the file before
  // the old tail is cut.
  if (in.bad()) throw glo::FileError_t(GLO_HERE, hostPath);
  // A longer old file must not keep its tail behind the copy.
  if (file.GetSize() > copied) file.GetEntry().Truncate(static_cast<std::uint32_t>(copied));
}

// Writes to a temporary file and renames it at the end, so the target keeps its old content until
// the copy is complete. The image file must already be open, since Seek throws otherwise.
void CopyHostFileOut(File_t& file, const std::wstring& hostPath) {
  const std::filesystem::path target(hostPath);
  // A partial copy of the program's mark, locked until renamed: one that a
  // copy killed midway left goes here, and no file of another name does.
  win::PartialCopy_t copy;
  if (copy.Make(target.string(), 0644) != 0) throw glo::FileError_t(GLO_HERE, hostPath);
  const std::filesystem::path tempPath(copy.GetPath());
  bin::ofstream out(tempPath.wstring());
  if (out.fail()) throw glo::FileError_t(GLO_HERE, hostPath);
  file.Seek(0);
  // At most 2048 bytes per read of the image file, gathered into large
  // writes of the computer file.
  std::vector<std::uint8_t> buffer(kHostChunk);
  std::uint32_t held = 0;
  // The test stands at the end because an empty file still needs one round, which reads and writes
  // 0 bytes.
  do {
    const std::uint32_t n = std::min(kCopyChunk, file.GetSize() - file.Tell());
    file.Read(buffer.data() + held, n);
    held += n;
    // Written out once another full chunk would no longer fit, or at the end with whatever is
    // held.
    if (held + kCopyChunk > kHostChunk || file.IsAtEnd()) {
      out.write(buffer.data(), held);
      if (out.fail()) throw glo::FileError_t(GLO_HERE, hostPath);
      held = 0;
    }
  } while (!file.IsAtEnd());
  // Closed and checked before the rename, since buffered bytes may fail to reach the disk only
  // now.
  out.close();
  if (out.fail()) throw glo::FileError_t(GLO_HERE, hostPath);
  // Synced, then renamed over the target; the copy's destructor removes it
  // on any failure before.
  if (copy.Commit() != 0) throw glo::FileError_t(GLO_HERE, hostPath);
}

}  // namespace dsk
