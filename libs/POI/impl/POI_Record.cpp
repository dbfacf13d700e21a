/*
 * Writes length-framed records and their texts through a stream that can go back cheaply.
 * FramedRecord_t puts out a provisional header, the caller streams the body, and Finish seeks back
 * to write the header again with the measured lengths. OutputFile_t keeps the file's tail in a
 * window that starts at m_base, so the stream's end is m_base plus the window's size. Its write
 * and close turn output errors into stream state, so callers must test the stream.
 */
#include "POI_Record.h"

#include "FIL_FileError.h"
#include "GLO_StringConv.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace poi {

namespace {
constexpr std::size_t kWindow = 1 << 20;
constexpr std::uint64_t kMaxPosition = 0xFFFFFFFFull;
}  // namespace

void RecordHeader_t::Write(bin::ostream& out) const {
  out << m_type << m_flags << length;
  // The flags alone decide whether this field is present, so both writes of a header take the same
  // room.
  if (m_flags & 0x000A) out << mainLength;
}

FramedRecord_t::FramedRecord_t(bin::ostream& out, std::uint16_t type, std::uint16_t flags)
    : m_out(out), m_header(type, flags), m_start(static_cast<std::uint32_t>(out.tellp())) {
  m_header.Write(out);
  m_body = static_cast<std::uint32_t>(out.tellp());
}

void FramedRecord_t::EndMainPart() {
  if (m_header.flags() & RecordHeader_t::kMainLength) {
    // Counted from the end of the header, so this must run before any nested record is written,
    // and before Finish.
    m_header.mainLength = static_cast<std::uint32_t>(m_out.tellp()) - m_body;
  }
}

void FramedRecord_t::Finish() {
  const auto end = static_cast<std::uint32_t>(m_out.tellp());
  // With a start of 100 and a body from 108 to 150 the length is 42; nested records must be
  // finished first and count towards it.
  m_header.length = end - m_body;
  m_out.seekp(m_start);
  m_header.Write(m_out);
  m_out.seekp(end);
}

namespace {

// Code pages whose first 128 characters are those of ASCII, byte for byte.
bool KeepsAscii(std::uint32_t codePage) {
  // A page left out here only costs the converter's time; one listed wrongly would put wrong bytes
  // in the file.
  return codePage == 65001 || codePage == 20127 || (codePage >= 1250 && codePage <= 1258) ||
         (codePage >= 28591 && codePage <= 28605);
}

// Most names and comments are plain ASCII: they need no converter, which
// took a third of the time a POI file took to write. As the converter
// does, the text ends at its first NUL.
bool TakeAscii(const std::wstring& text, std::uint32_t codePage, std::string& narrow) {
  if (!KeepsAscii(codePage)) return false;
  std::size_t length = 0;
  for (; length < text.size() && text[length] != L'\0'; ++length) {
    // The cast makes a negative wchar_t large, so it is refused too.
    if (static_cast<std::uint32_t>(text[length]) >= 0x80) return false;
  }
  narrow.resize(length);
  for (std::size_t i = 0; i < length; ++i) narrow[i] = static_cast<char>(text[i]);
  return true;
}

}  // namespace

std::string FileText(const std::wstring& text, std::uint32_t codePage) {
  std::string ascii;
  if (TakeAscii(text, codePage, ascii) && ascii.size() <= 0xFFFF) return ascii;
  const glo::CodePage_t cp(codePage);
  std::string narrow = glo::WideToNarrow(text, cp);
  if (narrow.size() <= 0xFFFF) return narrow;
  // Too long for its count: keep the whole characters that fit.
  std::string cut;
  for (wchar_t c : text) {
    const std::string one = glo::WideToNarrow(std::wstring(1, c), cp);
    // Tested before appending: at 65534 bytes a three-byte character would make 65537, so the text
    // ends at 65534.
    if (c == L'\0' || cut.size() + one.size() > 0xFFFF) break;
    cut += one;
  }
  return cut;
}

void WriteCountedString(bin::ostream& out, const std::wstring& text, std::uint32_t codePage) {
  const std::string bytes = FileText(text, codePage);
  out << static_cast<std::uint16_t>(bytes.size());
  out.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

void WriteLocalisedText(bin::ostream& out, const std::wstring& text, std::uint32_t codePage) {
  const std::string bytes = FileText(text, codePage);
  // Language code and 16-bit count take two bytes each: a text of 4 bytes gives 8.
  out << static_cast<std::uint32_t>(2 + 2 + bytes.size()) << 'E' << 'N' << static_cast<std::uint16_t>(bytes.size());
  out.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

void CopyFileBytes(bin::ostream& out, fil::File_t& file, std::uint32_t size) {
  std::uint8_t block[4096];
  std::uint32_t left = size;
  while (left > 0) {
    const std::uint32_t want = std::min<std::uint32_t>(left, sizeof block);
    const std::uint32_t got = file.Read(block, want);
    // A file that shrank since its size was taken would make the record lie.
    if (got < want) throw fil::FileError_t(GLO_HERE, file.GetPath());
    out.write(block, got);
    left -= got;
  }
}

std::uint16_t Clamp16(double value) {
  const double rounded = std::trunc(value >= 0 ? value + 0.5 : value - 0.5);
  // Catches NaN as well as negatives, since converting either to an unsigned integer is undefined;
  // 2.5 gives 3, -0.7 gives 0.
  if (!(rounded > 0)) return 0;
  return rounded >= 65535 ? 0xFFFF : static_cast<std::uint16_t>(rounded);
}

OutputFile_t::OutputFile_t(const std::wstring& path) : m_file(path, fil::File_t::eWrite) {
  m_window.reserve(kWindow);
}

OutputFile_t::~OutputFile_t() {
  try {
    // Errors vanish here; call close() beforehand to learn of them.
    close();
  } catch (...) {
  }
}

void OutputFile_t::seekp(std::uint32_t position) {
  if (fail()) return;
  // A position past the end is refused only by the next non-empty write.
  m_position = position;
}

std::int32_t OutputFile_t::tellp() const {
  if (fail()) return -1;
  // From 2 GiB up the result is negative; FramedRecord_t casts it back to unsigned.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(m_position));
}

void OutputFile_t::write(const void* buffer, std::uint32_t count) {
  if (fail() || count == 0) return;
  if (m_position + count > kMaxPosition + 1) {
    setstate(failbit);
    return;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  try {
    // With m_base at 2000000, 14 bytes at 1999990 put 10 in the file and 4 at the window's start.
    if (m_position < m_base) {
      // A header far behind the window: written in place, up to where the
      // window takes over.
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, m_base - m_position));
      m_file.Seek(static_cast<std::uint32_t>(m_position));
      m_file.Write(bytes, n);
      m_position += n;
      bytes += n;
      count -= n;
      if (count == 0) return;
    }
    if (m_position > m_base + m_window.size()) {  // the stream never leaves holes
      setstate(failbit);
      return;
    }
    const std::size_t offset = static_cast<std::size_t>(m_position - m_base);
    if (offset == m_window.size()) {
      // Nearly every write adds to the end.
      m_window.insert(m_window.end(), bytes, bytes + count);
    } else {
      if (offset + count > m_window.size()) m_window.resize(offset + count);
      std::memcpy(m_window.data() + offset, bytes, count);
    }
    m_position += count;
    if (m_window.size() >= kWindow && m_position == m_base + m_window.size()) Flush();
  } catch (const glo::Exception_t&) {
    setstate(badbit);
  }
}

void OutputFile_t::Flush() {
  if (m_window.empty()) return;
  // Headers written in place move the file's own position, so it is set anew.
  m_file.Seek(static_cast<std::uint32_t>(m_base));
  m_file.Write(m_window.data(), static_cast<std::uint32_t>(m_window.size()));
  // Advanced only after the write succeeded, together with the clear, so the stream's end stays
  // where it was.
  m_base += m_window.size();
  m_window.clear();
}

void OutputFile_t::close() {
  if (!m_file.IsOpen()) return;
  try {
    // A failed stream closes without its window, which is lost.
    if (!fail()) Flush();
    m_file.Close();
  } catch (const glo::Exception_t&) {
    setstate(badbit);
  }
}

}  // namespace poi
