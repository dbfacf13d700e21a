// Codecs of the on-medium structures of a disk image.
#include "DSK_Format.h"

#include "DSK_Exception.h"
#include "GLO_StringConv.h"
#include "GLO_Time.h"
#include "WIN_Locale.h"

#include <algorithm>
#include <cstring>

namespace dsk {

// Converts between the bytes on the medium and the structures used in memory: the first image
// sector with its partition table, the boot record inside it, and the directory records. Numbers
// of two and four bytes are stored low byte first, and text goes through one code page. The
// parsers expect bytes that are already unscrambled; the header parsers throw BadStream_t where
// fields contradict each other. Serialize methods write the same offsets that the parsers read, so
// both sides must change together.
const std::wstring kRootName;

namespace {

constexpr char kSignature[] = "DSKIMG";
// Accepted when reading; Serialize writes kSignature.
constexpr char kOldSignature[] = "DSDIMG";
constexpr char kMaker[] = "DAVIZA";
constexpr std::size_t kLabelLength = 50;

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool IsSignature(const std::uint8_t* bytes) {
  return std::memcmp(bytes, kSignature, 6) == 0 || std::memcmp(bytes, kOldSignature, 6) == 0;
}

const glo::CodePage_t& MediumCodePage() {
  // Built at the first call and kept, so text is read and written with the same code page for the
  // whole run.
  static const glo::CodePage_t codePage(static_cast<std::uint32_t>(win::GetAsciiCodePage()));
  return codePage;
}

// Text of a fixed field up to its first space.
std::string FieldText(const std::uint8_t* field, std::size_t length) {
  std::string text(reinterpret_cast<const char*>(field), length);
  const std::size_t space = text.find(' ');
  if (space != std::string::npos) text.resize(space);
  return text;
}

void PutPadded(std::uint8_t* field, std::size_t length, const std::string& text) {
  std::memset(field, ' ', length);
  // Longer text is cut to the field; shorter text keeps the spaces set above.
  std::memcpy(field, text.data(), std::min(length, text.size()));
}

}  // namespace

std::string ToMediumText(const std::wstring& text) { return glo::WideToNarrow(text, MediumCodePage()); }

std::wstring FromMediumText(const std::string& text) {
  // A NUL inside a field ends the text, as it would for the conversion.
  return glo::NarrowToWide(std::string(text.c_str()), MediumCodePage());
}

// ---- geometry and CHS ----

Geometry_t::Geometry_t(std::uint8_t sectorsPerTrack, std::uint16_t heads, std::uint16_t cylinders)
    : m_sectorsPerTrack(sectorsPerTrack), m_heads(heads), m_cylinders(cylinders) {
  GLO_ASSERT(sectorsPerTrack >= 1 && heads >= 1 && cylinders >= 1);
}

Geometry_t::Geometry_t(std::uint64_t byteSize) {
  // A part of a sector at the end does not count.
  const std::uint64_t needed = byteSize / kSectorSize;
  while (GetCapacity() < needed) {
    if (m_cylinders < 1024) {
      ++m_cylinders;
    } else if (m_sectorsPerTrack < 32) {
      m_sectorsPerTrack = static_cast<std::uint8_t>(m_sectorsPerTrack * 2);
      // Doubling the sectors per track halves the cylinders needed: 512 cylinders now hold what
      // 1024 held before, so 513 is the first step up. The heads below follow the same pattern.
      m_cylinders = 513;
    } else if (m_heads < 256) {
      m_heads = static_cast<std::uint16_t>(m_heads * 2);
      m_cylinders = 513;
    } else {
      throw glo::OutOfRange_t(GLO_HERE, L"");
    }
  }
  if (GetCapacity() > needed) {
    if (m_cylinders >= 2) {
      // When the loop overshot the size, one cylinder less brings the capacity back below it, so
      // no address lies past the end. A few last sectors may then stay outside the geometry.
      --m_cylinders;
    } else if (m_sectorsPerTrack >= 2) {
      m_sectorsPerTrack = static_cast<std::uint8_t>(m_sectorsPerTrack / 2);
      m_cylinders = 1024;
    } else if (m_heads >= 2) {
      m_heads = static_cast<std::uint16_t>(m_heads / 2);
      m_cylinders = 1024;
    } else {
      throw glo::OutOfRange_t(GLO_HERE, L"");
    }
  }
}

std::array<std::uint8_t, 3> EncodeChs(std::uint64_t sector, const Geometry_t& geometry) {
  const std::uint64_t s = geometry.GetSectorsPerTrack();
  const std::uint64_t perCylinder = s * geometry.GetHeads();
  GLO_ASSERT(sector < kMaxSectors);
  // With 32 sectors per track and 2 heads, a cylinder has 64 sectors. Sector 100 is then cylinder
  // 1, head 1, sector 5, since sectors count from 1.
  const std::uint64_t cylinder = sector / perCylinder;
  const std::uint64_t head = (sector % perCylinder) / s;
  const std::uint64_t sec = sector % s + 1;
  GLO_ASSERT(cylinder < geometry.GetCylinders());
  // The sector number has only the low six bits of its byte; the upper two carry bits 8 and 9 of
  // the cylinder. Cylinder 300 with sector 5 gives the bytes 69 and 44.
  GLO_ASSERT(sec < 64);
  return {static_cast<std::uint8_t>(head), static_cast<std::uint8_t>(sec | ((cylinder >> 8) << 6)),
          static_cast<std::uint8_t>(cylinder & 0xFF)};
}

std::int64_t DecodeChs(const std::uint8_t* chs, const Geometry_t& geometry) {
  const std::int64_t head = chs[0];
  const std::int64_t sector = chs[1] & 0x3F;
  const std::int64_t cylinder = chs[2] | ((chs[1] >> 6) << 8);
  // Sectors count from 1, so 0 is invalid. The result -1 matches no real sector, which makes the
  // comparisons in the header parser fail.
  if (sector == 0) return -1;
  // Reverses EncodeChs: cylinder 1, head 1, sector 5 with 2 heads and 32 sectors gives (1 * 2 + 1)
  // * 32 + 5 - 1 = 100.
  return (cylinder * geometry.GetHeads() + head) * geometry.GetSectorsPerTrack() + sector - 1;
}

// ---- part number, scrambling, sums ----

std::array<std::uint8_t, 9> EncodePartNumber(const std::wstring& partNumber) {
  // Twelve characters of six bits fill the nine bytes exactly. The length is checked after
  // conversion, because the bytes count.
  std::string text = ToMediumText(partNumber);
  if (text.size() > 12) throw glo::OutOfRange_t(GLO_HERE, partNumber);
  text.resize(12, ' ');
  std::array<std::uint8_t, 9> bytes{};
  for (int i = 0; i < 12; ++i) {
    const auto code = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
    // Six bits hold 64 values, so only codes 32 to 95 fit; lower-case letters are refused.
    if (code < 32 || code > 95) throw glo::OutOfRange_t(GLO_HERE, partNumber);
    const unsigned value = code - 32u;
    // The first character takes the highest bits, 66 to 71, and the last takes 0 to 5. A leading
    // 'A' has the value 33, which sets bits 66 and 71 and makes the last byte 0x84.
    const int at = 66 - 6 * i;
    for (int b = 0; b < 6; ++b) {
      if (value & (1u << b)) bytes[static_cast<std::size_t>((at + b) / 8)] |= static_cast<std::uint8_t>(1u << ((at + b) % 8));
    }
  }
  return bytes;
}

std::wstring DecodePartNumber(const std::uint8_t* bytes) {
  std::string text;
  // Yields twelve characters each time, so a shorter number comes back with its padding spaces.
  for (int i = 0; i < 12; ++i) {
    const int at = 66 - 6 * i;
    unsigned value = 0;
    for (int b = 0; b < 6; ++b) {
      if (bytes[(at + b) / 8] & (1u << ((at + b) % 8))) value |= 1u << b;
    }
    text.push_back(static_cast<char>(value + 32));
  }
  return FromMediumText(text);
}

std::uint8_t FindScrambleKey(const std::uint8_t* signature) {
  if (IsSignature(signature)) return 0;
  // Both signatures start with 'D', which is 0x44, so the first byte alone gives the key: 0x57
  // gives 0x13. The other five bytes then have to confirm it.
  const auto key = static_cast<std::uint8_t>(signature[0] ^ 0x44);
  std::uint8_t plain[6];
  for (int i = 0; i < 6; ++i) {
    plain[i] = static_cast<std::uint8_t>(signature[i] ^ key);
    if (plain[i] == 0) throw BadStream_t(GLO_HERE);
  }
  if (!IsSignature(plain)) throw BadStream_t(GLO_HERE);
  return key;
}

// XOR undoes itself, so the same call scrambles and unscrambles. Key 0 stands for plain bytes.
void Scramble(std::uint8_t* bytes, std::size_t count, std::uint8_t key) {
  if (key == 0) return;
  for (std::size_t i = 0; i < count; ++i) bytes[i] ^= key;
}

std::uint8_t ByteSum(const std::uint8_t* bytes, std::size_t count) {
  // A wide accumulator lets the compiler sum many bytes per instruction; only
  // the low 8 bits count.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<std::uint8_t>(sum);
}

// ---- boot record ----

BootRecord_t BootRecord_t::Parse(const std::uint8_t* sector) {
  BootRecord_t r;
  // The record starts 64 bytes into the sector, behind the fields of the image header.
  const std::uint8_t* p = sector + 64;
  r.reservedSectors = p[0];
  if (std::memcmp(p + 1, kMaker, 6) != 0) throw BadStream_t(GLO_HERE);
  // The label is stored in two pieces, 20 bytes here and 30 behind the numeric fields.
  std::string label(reinterpret_cast<const char*>(p + 9), 20);
  label.append(reinterpret_cast<const char*>(p + 37), 30);
  // For a label of spaces only, the search returns npos, and adding 1 wraps to 0, so the whole
  // text is erased.
  label.erase(label.find_last_not_of(' ') + 1);
  r.label = FromMediumText(label);
  r.heads = Get16(p + 29);
  r.sectorsPerTrack = Get16(p + 31);
  r.sectorExponent = p[33];
  r.blockExponent = p[34];
  r.blockCount = Get16(p + 35);
  // The range is tested first, because the exponent is a raw byte and a shift by 64 or more is
  // undefined.
  if (r.sectorExponent >= 32 || (std::uint64_t{1} << r.sectorExponent) != kSectorSize) throw BadStream_t(GLO_HERE);
  // An exponent that shifts the block size out of 32 bits leaves no valid size.
  if (r.blockExponent > 22) throw BadStream_t(GLO_HERE);
  return r;
}

void BootRecord_t::Serialize(std::uint8_t* sector) const {
  std::uint8_t* p = sector + 64;
  p[0] = reservedSectors;
  std::memcpy(p + 1, kMaker, 6);
  p[7] = p[8] = 0;
  std::string text = ToMediumText(label);
  // Cut after conversion, since the limit is in bytes on the medium.
  if (text.size() > kLabelLength) text.resize(kLabelLength);
  text.resize(kLabelLength, ' ');
  std::memcpy(p + 9, text.data(), 20);
  Put16(p + 29, heads);
  Put16(p + 31, sectorsPerTrack);
  p[33] = sectorExponent;
  p[34] = blockExponent;
  Put16(p + 35, blockCount);
  std::memcpy(p + 37, text.data() + 20, 30);
}

std::array<std::uint8_t, kSectorSize> BootRecord_t::MakeBootSector() const {
  // Bytes outside the boot record stay zero.
  std::array<std::uint8_t, kSectorSize> sector{};
  Serialize(sector.data());
  return sector;
}

// ---- first image sector ----

FirstImageSector_t::FirstImageSector_t(const Geometry_t& g) : geometry(g) {
  const std::tm t = glo::Time_t().GetFields(glo::TimeSpan_t(0));
  // std::tm counts years from 1900 and months from 0.
  time.year = static_cast<std::uint16_t>(t.tm_year + 1900);
  time.month = static_cast<std::uint8_t>(t.tm_mon + 1);
  time.day = static_cast<std::uint8_t>(t.tm_mday);
  time.hour = static_cast<std::uint8_t>(t.tm_hour);
  time.minute = static_cast<std::uint8_t>(t.tm_min);
  time.second = static_cast<std::uint8_t>(t.tm_sec);
}

// The sector must already be unscrambled; the key is only stored here. An exception at any check
// leaves no object behind.
FirstImageSector_t::FirstImageSector_t(const std::uint8_t* s, std::uint8_t k) : key(k) {
  if (!IsSignature(s + 16)) throw BadStream_t(GLO_HERE);
  if (Get16(s + 22) != kSectorSize) throw BadStream_t(GLO_HERE);
  const std::uint16_t spt = Get16(s + 24);
  const std::uint16_t heads = Get16(s + 26);
  const std::uint16_t cylinders = Get16(s + 28);
  // Tested before Geometry_t is built, because its constructor asserts on zeros and the cast to 8
  // bits would turn 256 sectors into 0.
  if (spt == 0) throw BadStream_t(GLO_HERE);
  if (heads == 0) throw BadStream_t(GLO_HERE);
  if (cylinders == 0) throw BadStream_t(GLO_HERE);
  if (spt > 255) throw BadStream_t(GLO_HERE);
  geometry = Geometry_t(static_cast<std::uint8_t>(spt), heads, cylinders);
  // Two decimal parts in one number: the bytes 1 and 25 give 125, which Serialize splits again.
  version = static_cast<std::uint16_t>(s[8] * 100 + s[9]);
  flags = s[14];
  checksum = s[15];
  partNumber = DecodePartNumber(s + 48);
  time.year = Get16(s + 57);
  time.month = s[59];
  time.day = s[60];
  time.hour = s[61];
  time.minute = s[62];
  time.second = s[63];

  bootRecord = BootRecord_t::Parse(s);
  // The geometry is stored in the header and in the boot record, and both must agree.
  if (bootRecord.heads != heads || bootRecord.sectorsPerTrack != spt) throw BadStream_t(GLO_HERE);

  std::uint64_t nextSector = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* e = s + 446 + 16 * i;
    if (e[0] != 0) throw BadStream_t(GLO_HERE);
    if (e[4] != 0) throw BadStream_t(GLO_HERE);
    PartitionDescriptor_t d{Get32(e + 8), Get32(e + 12)};
    // An empty slot is skipped and leaves nextSector alone, so it may stand between used ones.
    if (d.sectorCount == 0) continue;
    if (DecodeChs(e + 1, geometry) != std::int64_t{d.firstSector}) throw BadStream_t(GLO_HERE);
    // An entry gives its range twice, as CHS addresses and as numbers. For first sector 0 and
    // count 100, the end address must decode to 99.
    if (DecodeChs(e + 5, geometry) + 1 != std::int64_t{d.firstSector} + d.sectorCount) throw BadStream_t(GLO_HERE);
    // Partitions must follow one another from sector 0 without gaps or overlaps.
    if (d.firstSector != nextSector) throw BadStream_t(GLO_HERE);
    // The entry must encode again with this geometry, or the header could
    // never be written back.
    if (std::uint64_t{d.firstSector} + d.sectorCount > std::min(kMaxSectors, geometry.GetCapacity()) ||
        geometry.GetSectorsPerTrack() > 63) {
      throw BadStream_t(GLO_HERE);
    }
    nextSector += d.sectorCount;
    partitions.push_back(d);
  }
  if (Get16(s + 510) != 0xAA55) throw BadStream_t(GLO_HERE);
}

std::array<std::uint8_t, kSectorSize> FirstImageSector_t::Serialize() const {
  std::array<std::uint8_t, kSectorSize> sector{};
  std::uint8_t* s = sector.data();
  s[8] = static_cast<std::uint8_t>(version / 100);
  s[9] = static_cast<std::uint8_t>(version % 100);
  s[10] = time.month;
  // A short date beside the full time at 57, with the year in one byte: 2024 is stored as 124. The
  // parser reads the full time only.
  s[11] = static_cast<std::uint8_t>(time.year - 1900);
  s[14] = flags;
  // Written as stored; it is not computed here.
  s[15] = checksum;
  std::memcpy(s + 16, kSignature, 6);
  Put16(s + 22, kSectorSize);
  Put16(s + 24, geometry.GetSectorsPerTrack());
  Put16(s + 26, geometry.GetHeads());
  Put16(s + 28, geometry.GetCylinders());
  const auto part = EncodePartNumber(partNumber);
  std::memcpy(s + 48, part.data(), part.size());
  Put16(s + 57, time.year);
  s[59] = time.month;
  s[60] = time.day;
  s[61] = time.hour;
  s[62] = time.minute;
  s[63] = time.second;
  // Fills bytes 64 to 130, clear of the header fields before it and the partition table after it.
  bootRecord.Serialize(s);
  for (std::size_t i = 0; i < partitions.size() && i < 4; ++i) {
    // Four slots of 16 bytes from 446 end right at the mark at 510.
    std::uint8_t* e = s + 446 + 16 * i;
    const PartitionDescriptor_t& d = partitions[i];
    const auto first = EncodeChs(d.firstSector, geometry);
    // The end address names the last sector inside the partition, hence the - 1.
    const auto last = EncodeChs(std::uint64_t{d.firstSector} + d.sectorCount - 1, geometry);
    std::memcpy(e + 1, first.data(), 3);
    std::memcpy(e + 5, last.data(), 3);
    Put32(e + 8, d.firstSector);
    Put32(e + 12, d.sectorCount);
  }
  Put16(s + 510, 0xAA55);
  return sector;
}

std::uint64_t FirstImageSector_t::GetUsedSectors() const {
  std::uint64_t used = 0;
  for (const PartitionDescriptor_t& d : partitions) used += d.sectorCount;
  return used;
}

// ---- directory records ----

DirectoryRecord_t DirectoryRecord_t::Parse(const std::uint8_t* p) {
  DirectoryRecord_t r;
  r.inUse = p[0] != 0;
  const std::string name = FieldText(p + 1, 8);
  const std::string ext = FieldText(p + 9, 3);
  // The dot is not stored. It is added only when the extension field does not begin with a space.
  r.name = FromMediumText(p[9] == ' ' ? name : name + "." + ext);
  r.size = Get32(p + 12);
  r.directory = (p[16] & 1) != 0;
  r.readOnly = (p[16] & 2) != 0;
  r.sequence = p[17];
  for (std::uint32_t i = 0; i < kBlocksPerRecord; ++i) {
    const std::uint16_t block = Get16(p + 32 + 2 * i);
    // The block list ends at the first kNoBlock; later slots are not looked at.
    if (block == kNoBlock) break;
    r.blocks.push_back(block);
  }
  return r;
}

void DirectoryRecord_t::Serialize(std::uint8_t* p) const {
  // Fills the whole sector first, so an unused record needs only its zero first byte.
  std::memset(p, kEmptyByte, kSectorSize);
  if (!inUse) {
    p[0] = 0;
    return;
  }
  p[0] = 1;
  const std::string text = ToMediumText(name);
  // Splits at the first dot: "DATA.BIN" gives "DATA" and "BIN", each padded with spaces. Without a
  // dot, substr takes the whole text as the name.
  const std::size_t dot = text.find('.');
  PutPadded(p + 1, 8, text.substr(0, dot));
  PutPadded(p + 9, 3, dot == std::string::npos ? std::string() : text.substr(dot + 1));
  // Size and flags belong to record 0; the following records of the same entry carry zeros.
  Put32(p + 12, sequence == 0 ? size : 0);
  p[16] = sequence == 0 ? static_cast<std::uint8_t>((directory ? 1 : 0) | (readOnly ? 2 : 0)) : 0;
  p[17] = sequence;
  for (std::size_t i = 0; i < blocks.size() && i < kBlocksPerRecord; ++i) Put16(p + 32 + 2 * i, blocks[i]);
}

std::vector<DirectoryRecord_t> MakeRecords(const std::wstring& name, std::uint32_t size, bool directory,
                                           bool readOnly, const std::vector<std::uint16_t>& blocks) {
  std::vector<DirectoryRecord_t> records;
  if (blocks.empty()) {
    // Without blocks the result is a single default record, not an empty list.
    records.emplace_back();
    return records;
  }
  // Rounded up, so one block more than fills a record starts a second one.
  const std::size_t count = (blocks.size() + kBlocksPerRecord - 1) / kBlocksPerRecord;
  if (count > kMaxRecordsPerFile) throw glo::OutOfRange_t(GLO_HERE, name);
  for (std::size_t k = 0; k < count; ++k) {
    DirectoryRecord_t r;
    r.inUse = true;
    r.name = name;
    // Numbers the records of an entry from 0; loading the root directory checks this order.
    r.sequence = static_cast<std::uint8_t>(k);
    if (k == 0) {
      r.size = size;
      r.directory = directory;
      r.readOnly = readOnly;
    }
    const auto from = blocks.begin() + static_cast<std::ptrdiff_t>(k * kBlocksPerRecord);
    const auto to = blocks.begin() + static_cast<std::ptrdiff_t>(std::min(blocks.size(), (k + 1) * kBlocksPerRecord));
    r.blocks.assign(from, to);
    records.push_back(std::move(r));
  }
  return records;
}

}  // namespace dsk
