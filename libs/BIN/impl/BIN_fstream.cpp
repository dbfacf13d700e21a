// The streams over files; file errors become the bad bit.
#include "BIN_fstream.h"

#include "FIL_FileError.h"

#include <algorithm>

namespace bin {

// Runs the stream operations on m_file and turns a caught fil::FileError_t into badbit, so callers
// test the state instead of catching. The file itself holds the position, so the methods compare
// m_file.Tell() with GetSize() to choose the bits. For input, eofbit means that the position
// stands at the end, not that a read went past it. Both open() methods close the previous file
// first and then clear the state that closing left.
ifstream::ifstream(const std::wstring& path) { open(path); }

void ifstream::open(const std::wstring& path) {
  close();
  clear();
  try {
    m_file.Open(path, fil::File_t::eRead);
    // An empty file starts at its end, so eofbit is set here, before any read has failed.
    if (m_file.GetSize() == 0) setstate(eofbit);
  } catch (const fil::FileError_t&) {
    setstate(badbit);
  }
}

void ifstream::close() {
  clear();
  try {
    m_file.Close();
  } catch (const fil::FileError_t&) {
    setstate(badbit);
  }
}

void ifstream::ignore(std::uint32_t count) {
  if (!m_file.IsOpen() || fail() || count == 0) return;
  if (eof()) {
    setstate(failbit);
    return;
  }
  try {
    const std::uint32_t size = m_file.GetSize();
    // The sum is taken in 64 bits: from position 10, a count of 0xFFFFFFFF would wrap to 9 in 32
    // bits and move backwards. The minimum then stops it at the end.
    const auto target = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{m_file.Tell()} + count, size));
    m_file.Seek(target);
    if (target == size) setstate(eofbit);
  } catch (const fil::FileError_t&) {
    setstate(badbit);
  }
}

std::int32_t ifstream::peek() {
  if (!m_file.IsOpen() || !good()) return -1;
  try {
    std::uint8_t byte = 0;
    if (m_file.Read(&byte, 1) != 1) return -1;
    // The byte was really read, so the file steps back by one to keep tellg() unchanged.
    m_file.Skip(-1);
    return byte;
  } catch (const fil::FileError_t&) {
    setstate(badbit);
    return -1;
  }
}

void ifstream::seekg(std::uint32_t position) {
  if (!m_file.IsOpen() || fail()) return;
  try {
    if (position > m_file.GetSize()) {
      setstate(failbit);
      return;
    }
    m_file.Seek(position);
    if (position == m_file.GetSize()) {
      setstate(eofbit);
    } else {
      // Moving away from the end makes the stream readable again without clear(); BoundedSeek,
      // used by the memory streams, leaves eofbit set.
      unsetstate(eofbit);
    }
  } catch (const fil::FileError_t&) {
    setstate(badbit);
  }
}

std::int32_t ifstream::tellg() const {
  if (!m_file.IsOpen() || fail()) return -1;
  return static_cast<std::int32_t>(m_file.Tell());
}

void ifstream::read(void* buffer, std::uint32_t count) {
  // A count of zero fails here too, while BoundedRead accepts it as long as neither eof nor a
  // failure is set.
  if (!m_file.IsOpen() || fail() || count == 0 || eof()) {
    setstate(failbit);
    return;
  }
  try {
    const std::uint32_t size = m_file.GetSize();
    if (std::uint64_t{m_file.Tell()} + count > size) {
      setstate(failbit);
      return;
    }
    // A short count means the file shrank under us: no silent partial read.
    if (m_file.Read(buffer, count) != count) setstate(badbit);
    if (m_file.Tell() == size) setstate(eofbit);
  } catch (const fil::FileError_t&) {
    setstate(badbit);
  }
}

std::uint32_t ifstream::available() const {
  if (!m_file.IsOpen()) return 0;
  return m_file.GetSize() - m_file.Tell();
}

ofstream::ofstream(const std::wstring& path) { open(path); }

void ofstream::open(const std::wstring& path) {
  close();
  clear();  // the new file starts afresh even when the old one failed to close
  try {
    m_file.Open(path, fil::File_t::eWrite);
  } catch (const fil::FileError_t&) {
    setstate(badbit);
  }
}

// The state is cleared first, so afterwards it tells only how closing went. Check for an earlier
// failed write before calling this.
void ofstream::close() {
  clear();
  try {
    m_file.Close();
  } catch (const fil::FileError_t&) {
    setstate(badbit);  // what was written did not all reach the file
  }
}

void ofstream::seekp(std::uint32_t position) {
  if (!m_file.IsOpen() || fail()) return;
  try {
    // A position equal to the size is allowed: writing there appends.
    if (position > m_file.GetSize()) {
      setstate(failbit);
      return;
    }
    m_file.Seek(position);
  } catch (const fil::FileError_t&) {
    setstate(badbit);
  }
}

std::int32_t ofstream::tellp() const {
  if (!m_file.IsOpen() || fail()) return -1;
  return static_cast<std::int32_t>(m_file.Tell());
}

void ofstream::write(const void* buffer, std::uint32_t count) {
  if (!m_file.IsOpen() || fail()) return;
  try {
    m_file.Write(buffer, count);
  } catch (const fil::FileError_t&) {
    setstate(badbit);
  }
}

void ofstream::AppendFill(std::uint32_t count, std::uint8_t byte) {
  if (!m_file.IsOpen() || fail() || count == 0) return;
  try {
    // pad() writes through write(), which moves the file position, so the old one is kept to
    // return to. With position 2 in a file of 5 bytes, a fill of 3 makes 8 bytes and leaves the
    // position at 2.
    const std::uint32_t position = m_file.Tell();
    m_file.Seek(m_file.GetSize());
    pad(count, byte);
    // pad() reports trouble by the state, not by an exception, and after a failure the position is
    // not restored.
    if (!fail()) m_file.Seek(position);
  } catch (const fil::FileError_t&) {
    setstate(badbit);
  }
}

}  // namespace bin
