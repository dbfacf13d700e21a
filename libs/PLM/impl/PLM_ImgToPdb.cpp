// The 'data' and 'strm' database writers.
#include "PLM_ImgToPdb.h"

#include "GLO_Clock.h"
#include "GLO_NumericCast.h"
#include "PLM_Libraries.h"
#include "WIN_Error.h"
#include "WIN_File.h"
#include "WIN_SmartTempFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace plm {

namespace {

// Writes two kinds of handheld database file from a source file, front to back and without
// seeking. The 72 bytes of PdbHeader_t come first, then six bytes ending in the record count, a
// list of 8-byte entries with file offsets, and the records. The offsets go out before the data
// they point at, so they are computed from the source's size and must agree with what the copy
// loop then writes. Writer_t stores numbers big-endian and turns a short write into an exception.
constexpr std::int64_t kSince1904 = 2082844800;
constexpr std::uint32_t kDataRecord = 32768;
constexpr std::uint32_t kStreamRecord = 4096;
constexpr std::uint32_t kStreamBlock = kStreamRecord + 8;
constexpr std::uint8_t kRecordAttributes = 0x40;

void Put16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

void Put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

class Writer_t {
 public:
  explicit Writer_t(win::File_t& file) : m_file(file) {}
  void Bytes(const void* data, std::size_t count) {
    if (count != 0 && m_file.Write(data, count) != count) throw win::FileError_t(GLO_HERE, m_file.GetPath());
  }
  void U8(std::uint8_t value) { Bytes(&value, 1); }
  void U16(std::uint16_t value) {
    std::uint8_t b[2];
    Put16(b, value);
    Bytes(b, 2);
  }
  void U32(std::uint32_t value) {
    std::uint8_t b[4];
    Put32(b, value);
    Bytes(b, 4);
  }
  // One record list entry.
  void Entry(std::uint32_t offset, std::uint32_t id) {
    // An entry is 8 bytes: 4 of offset, 1 of attributes and the low 24 bits of the id. The 78 + 8
    // * n in both writers relies on that size.
    U32(offset);
    U8(kRecordAttributes);
    U8(static_cast<std::uint8_t>(id >> 16));
    U16(static_cast<std::uint16_t>(id));
  }

 private:
  win::File_t& m_file;
};

std::uint16_t RecordCount(std::uint64_t count) {
  return glo::NumericCast<std::uint16_t>(count, GLO_HERE);
}

}  // namespace

PdbHeader_t::PdbHeader_t(const std::wstring& name, std::uint32_t type) {
  const std::string narrow = ToDesktop(name);
  // At most 31 of the field's 32 bytes are filled, so a zero from m_bytes{} always ends the name.
  std::memcpy(m_bytes.data(), narrow.data(), std::min<std::size_t>(narrow.size(), 31));
  Put16(&m_bytes[32], type == kTypeStrm ? 0x0080 : 0x0000);
  Put16(&m_bytes[34], 1);
  const auto now = static_cast<std::uint32_t>(glo::GetClock().UtcSeconds() + kSince1904);
  Put32(&m_bytes[36], now);
  Put32(&m_bytes[40], now);
  Put32(&m_bytes[60], type);
  std::memcpy(&m_bytes[64], "TRVX", 4);
}

void ImgToPdb(const std::wstring& imagePath, const std::wstring& pdbPath, const std::wstring& name) {
  win::File_t pdb(pdbPath, win::GENERIC_WRITE, win::CREATE_ALWAYS);
  Writer_t out(pdb);
  const PdbHeader_t header(name, kTypeData);
  out.Bytes(header.GetBytes().data(), header.GetBytes().size());
  win::File_t image(imagePath, win::GENERIC_READ, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL,
                    win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
  const auto size = glo::NumericCast<std::uint32_t>(image.GetSize(), GLO_HERE);
  // One record for the size block, one per full slice and one for a remainder: 65536 bytes give 2
  // + 1 + 0 = 3, 3 bytes give 0 + 1 + 1 = 2, an empty image gives 1.
  const std::uint16_t n = RecordCount(std::uint64_t{size / kDataRecord} + 1 + (size % kDataRecord != 0 ? 1 : 0));
  out.U32(0);
  out.U16(n);
  const std::uint32_t first = 78 + 8u * n;
  out.Entry(first, 0);
  // Record 0 takes 6 bytes, so with n = 3 it sits at 102 and the slices at 108 and 32876.
  for (std::uint32_t i = 1; i < n; ++i) out.Entry(first + 6 + (i - 1) * kDataRecord, i);
  out.U32(size);
  out.U8(15);
  out.U8(0);
  std::vector<char> buffer(1 << 16);
  // The slices lie back to back with nothing between them, so the buffer size need not match
  // kDataRecord.
  for (std::size_t read; (read = image.Read(buffer.data(), buffer.size())) != 0;) out.Bytes(buffer.data(), read);
}

void FileToStreamPdb(const std::wstring& sourcePath, const std::wstring& pdbPath, const std::wstring& name) {
  win::File_t pdb(pdbPath, win::GENERIC_WRITE, win::CREATE_ALWAYS);
  Writer_t out(pdb);
  const PdbHeader_t header(name, kTypeStrm);
  out.Bytes(header.GetBytes().data(), header.GetBytes().size());
  win::File_t source(sourcePath, win::GENERIC_READ, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL,
                     win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
  const auto size = glo::NumericCast<std::uint32_t>(source.GetSize(), GLO_HERE);
  const std::uint16_t n = RecordCount(std::uint64_t{size / kStreamRecord} + (size % kStreamRecord != 0 ? 1 : 0));
  out.U32(0);
  out.U16(n);
  // The 2 added are the bytes 00 04 written after the list; with n = 2 the records start at 96 and
  // 4200.
  const std::uint32_t first = 78 + 8u * n + 2;
  for (std::uint32_t i = 0; i < n; ++i) out.Entry(first + i * kStreamBlock, 0);
  out.U8(0x00);
  out.U8(0x04);
  std::vector<char> buffer(kStreamRecord);
  for (;;) {
    std::size_t read = 0;
    // Read may return less than asked for, so a slice is gathered until it is full or the file
    // ends. A block cut short in mid-file would shift the following records off their listed
    // offsets.
    while (read < kStreamRecord) {
      const std::size_t got = source.Read(buffer.data() + read, kStreamRecord - read);
      if (got == 0) break;
      read += got;
    }
    // A size that is zero or a multiple of 4096 ends with a pass that reads nothing, and that pass
    // must not add an empty block.
    if (read != 0) {
      out.Bytes("DBLK", 4);
      out.U32(static_cast<std::uint32_t>(read));
      out.Bytes(buffer.data(), read);
    }
    if (read < kStreamRecord) break;
  }
}

std::wstring MakeMapSetPdbPath(const std::wstring& folder) {
  return folder + win::OwnTempFileName(win::own_temp::kPalmMapSet);
}
std::wstring MakeMapSetImgPath(const std::wstring& folder) {
  return folder + win::OwnTempFileName(win::own_temp::kPalmMapSetImage);
}

}  // namespace plm
