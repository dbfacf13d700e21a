// fil::File_t over fopen/fread/fwrite/fseeko, with 32-bit sizes and positions.
#include "FIL_File.h"

#include "FIL_FileError.h"
#include "WIN_Error.h"
#include "WIN_InputFile.h"
#include "WIN_Path.h"
#include "syserr.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

namespace fil {

namespace {

constexpr std::uint32_t kBlockSize = 512;
constexpr std::uint64_t kMaxSize = std::numeric_limits<std::uint32_t>::max();

const char* ModeString(File_t::Mode_t mode) {
  static const char* const kModes[] = {"rb", "wb", "ab", "r+b", "w+b", "a+b"};
  glo::Assert(mode >= File_t::eRead && mode <= File_t::eAppendUpdate, GLO_HERE);
  return kModes[mode];
}

}  // namespace

File_t::File_t(const std::wstring& path, Mode_t mode) { Open(path, mode); }

File_t::~File_t() {
  try {
    Close();
  } catch (...) {
    // Nothing can be reported from here.
  }
}

void File_t::Open(const std::wstring& path, Mode_t mode) {
  Close();
  const char* modeString = ModeString(mode);
  // The conversion stops at a NUL, which would open another file.
  if (path.find(L'\0') != std::wstring::npos) throw BadFileName_t(GLO_HERE, path);

  std::FILE* file = nullptr;
  if (mode == eRead) {
    // What is only read comes from outside: a pipe or device in its place
    // would block or never end, so it counts as a file that is not there.
    try {
      win::Handle_t handle = win::OpenInputFile(path, std::numeric_limits<std::uint64_t>::max());  // size checked below
      file = ::fdopen(handle.Get(), modeString);
      if (file) handle.Release();
    } catch (const win::FileError_t&) {
    }
  } else {
    file = std::fopen(win::FileSystemPath(path).c_str(), modeString);
  }
  if (!file) throw FileNotFound_t(GLO_HERE, path);
  struct stat st {};
  if (::fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {  // a folder is not a file
    std::fclose(file);
    throw FileNotFound_t(GLO_HERE, path);
  }
  if (fseeko(file, 0, SEEK_END) != 0) {
    std::fclose(file);
    throw FileError_t(GLO_HERE, path);
  }
  const off_t end = ftello(file);
  if (end < 0) {
    std::fclose(file);
    throw FileError_t(GLO_HERE, path);
  }
  // Sizes are 32-bit; a larger file would wrap around.
  if (static_cast<std::uint64_t>(end) > kMaxSize) {
    std::fclose(file);
    throw BadFile_t(GLO_HERE, path);
  }
  const bool append = mode == eAppend || mode == eAppendUpdate;
  if (!append && fseeko(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    throw FileError_t(GLO_HERE, path);
  }
  m_file = file;
  m_path = path;
  m_size = static_cast<std::uint32_t>(end);
  m_position = append ? m_size : 0;
  m_append = append;
  m_lastOp = LastOp_t::eNone;
}

void File_t::Close() {
  if (!m_file) return;
  std::FILE* file = std::exchange(m_file, nullptr);
  const std::wstring path = std::move(m_path);
  m_path.clear();
  m_size = 0;
  m_position = 0;
  m_append = false;
  m_lastOp = LastOp_t::eNone;
  m_blockStart.Reset();  // the next file must not see this one's block
  if (std::fclose(file) != 0) {
    // The system's reason stays the thread's last error for whoever tells it.
    syserr::SetLastErrorFromErrno();
    throw FileError_t(GLO_HERE, path);
  }
}

void File_t::RequireOpen(const char* sourceFile, std::uint16_t line) const {
  if (!m_file) throw FileNotOpen_t(sourceFile, line, m_path);
}

void File_t::SwitchTo(LastOp_t op) {
  if (m_lastOp != LastOp_t::eNone && m_lastOp != op && fseeko(m_file, 0, SEEK_CUR) != 0) {
    throw FileError_t(GLO_HERE, m_path);
  }
  m_lastOp = op;
}

std::uint32_t File_t::GetSize() const {
  RequireOpen(GLO_HERE);
  return m_size;
}

std::uint32_t File_t::Read(void* buffer, std::uint32_t count) {
  RequireOpen(GLO_HERE);
  if (count == 0) return 0;
  SwitchTo(LastOp_t::eRead);
  std::clearerr(m_file);
  const std::size_t got = std::fread(buffer, 1, count, m_file);
  m_position += static_cast<std::uint32_t>(got);
  if (got < count && !std::feof(m_file)) throw FileError_t(GLO_HERE, m_path);
  return static_cast<std::uint32_t>(got);
}

void File_t::Write(const void* buffer, std::uint32_t count) {
  RequireOpen(GLO_HERE);
  if (count == 0) return;
  // Append modes write at the end whatever the position.
  const std::uint64_t start = m_append ? m_size : m_position;
  if (start + count > kMaxSize) throw BadFile_t(GLO_HERE, m_path);
  SwitchTo(LastOp_t::eWrite);
  std::clearerr(m_file);
  const std::size_t written = std::fwrite(buffer, 1, count, m_file);
  if (written < count) {
    syserr::SetLastErrorFromErrno();
    // Leave the handle where the position says, as if nothing was written.
    fseeko(m_file, m_position, SEEK_SET);
    m_lastOp = LastOp_t::eNone;
    throw FileError_t(GLO_HERE, m_path);
  }
  m_position = static_cast<std::uint32_t>(start + count);
  m_size = std::max(m_size, m_position);
}

std::uint32_t File_t::Tell() const {
  RequireOpen(GLO_HERE);
  return m_position;
}

void File_t::Skip(std::int32_t count) {
  RequireOpen(GLO_HERE);
  const std::int64_t target = static_cast<std::int64_t>(m_position) + count;
  if (target < 0 || static_cast<std::uint64_t>(target) > kMaxSize || fseeko(m_file, target, SEEK_SET) != 0) {
    throw FileError_t(GLO_HERE, m_path);
  }
  m_position = static_cast<std::uint32_t>(target);
  m_lastOp = LastOp_t::eNone;
}

void File_t::Seek(std::uint32_t position) {
  RequireOpen(GLO_HERE);
  if (position == m_position) return;
  if (fseeko(m_file, position, SEEK_SET) != 0) throw BadFilePosition_t(GLO_HERE, m_path, position);
  m_position = position;
  m_lastOp = LastOp_t::eNone;
}

std::uint32_t File_t::GetBlockView(const std::uint8_t*& view, std::uint32_t* offset) {
  view = nullptr;
  try {
    if (m_block.empty()) m_block.resize(kBlockSize);
    const std::uint32_t size = GetSize();
    const std::uint32_t position = m_position;
    const std::uint32_t blockSize = static_cast<std::uint32_t>(m_block.size());
    const std::uint32_t start = position - position % blockSize;
    const std::uint32_t in = position - start;
    const std::uint32_t count = start < size ? std::min(size - start, blockSize) : 0;
    if (in > count) return 0;  // past the end: nothing to show
    if (!m_blockStart.IsSet() || *m_blockStart != start) {
      m_blockStart.Reset();  // remembered only once the block is in
      try {
        Seek(start);
        Read(m_block.data(), count);
        Seek(position);
      } catch (const glo::Exception_t&) {
        if (m_file) {
          try {
            Seek(position);
          } catch (const glo::Exception_t&) {
          }
        }
        return 0;  // the caller sees the failure as an empty view
      }
      m_blockStart = start;
    }
    view = m_block.data() + in;
    if (offset) *offset = in + 1;
    return count - in;
  } catch (const glo::Exception_t&) {
    return 0;
  }
}

}  // namespace fil
