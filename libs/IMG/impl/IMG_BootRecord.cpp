// Size templates, header fields and the checksum byte of the image library.
#include "IMG_BootRecord.h"

#include "GLO_Clock.h"
#include "IMG_Exception.h"
#include "IMG_FileBuffer.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

// In every row sectors equals spt * heads * cylinders and also blocks << blockExponent, as in 4 *
// 16 * 32 = 512 << 2 = 2048. A new row must keep both equalities and the rising order of sectors,
// because Parse takes the first row that is large enough.
struct Template_t {
  std::uint32_t sectors;
  std::uint16_t spt, heads, cylinders;
  std::uint8_t blockExponent;
  std::uint16_t blocks;
};

constexpr Template_t kTemplates[IMG_BootRecord::kTemplateCount] = {
    {2048, 4, 16, 32, 2, 512},          {3072, 8, 16, 24, 2, 768},          {4096, 8, 16, 32, 2, 1024},
    {6144, 16, 16, 24, 2, 1536},        {8192, 16, 16, 32, 2, 2048},        {16384, 16, 16, 64, 3, 2048},
    {32768, 16, 16, 128, 4, 2048},      {65536, 16, 16, 256, 5, 2048},      {131072, 16, 16, 512, 6, 2048},
    {262144, 16, 16, 1024, 7, 2048},    {524288, 32, 16, 1024, 8, 2048},    {1048576, 32, 32, 1024, 9, 2048},
    {2097152, 32, 64, 1024, 10, 2048},  {4194304, 32, 128, 1024, 11, 2048}, {8388608, 32, 256, 1024, 12, 2048},
};

// These helpers fix the byte order as low byte first whatever the host's order is. Bits of v above
// the sixteenth are dropped.
void Put16(std::uint8_t* b, std::uint32_t v) {
  b[0] = static_cast<std::uint8_t>(v);
  b[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get16(const std::uint8_t* b) { return b[0] | (std::uint32_t{b[1]} << 8); }
std::uint32_t Get32(const std::uint8_t* b) {
  return b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
}

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

bool InTable(std::int32_t t) { return t >= 0 && t < IMG_BootRecord::kTemplateCount; }

// The twelve 6-bit groups of the part number in bytes 48-56: the first
// character takes the top six bits of byte 56, the rest follow downwards.
constexpr std::size_t kPartNumberAt = 48;
// Twelve groups of six bits fill the 72 bits of the nine bytes exactly. Groups cross byte borders:
// character 1 starts at bit 60, so it has four bits in byte 55 and two in byte 56. The character
// index must stay below 12, or the subtraction wraps.
std::uint32_t GroupBit(std::size_t character, std::size_t bit) { return static_cast<std::uint32_t>(66 - 6 * character + bit); }

}  // namespace

// An index outside the table gives 0 here, whereas ApplyTemplate throws for it.
std::uint32_t IMG_BootRecord::TemplateSectors(std::int32_t t) { return InTable(t) ? kTemplates[t].sectors : 0; }

IMG_BootRecord::IMG_BootRecord(std::int32_t templateIndex) { ApplyTemplate(templateIndex); }

IMG_BootRecord::~IMG_BootRecord() = default;

// Builds the header from zero, so label, dates, version and part number bytes are lost unless the
// caller puts them back with TakeUserFields. The index is checked before anything is changed.
void IMG_BootRecord::ApplyTemplate(std::int32_t t) {
  if (!InTable(t)) IMG_THROW(37);
  const Template_t& p = kTemplates[t];
  m_templateIndex = t;
  m_header.fill(0);
  std::uint8_t* h = m_header.data();
  std::memcpy(h + 16, "DSKIMG", 6);
  Put16(h + 22, 512);
  Put16(h + 24, p.spt);
  Put16(h + 26, p.heads);
  Put16(h + 28, p.cylinders);
  h[64] = 8;
  std::memcpy(h + 65, "DAVIZA", 6);
  std::memset(h + 73, ' ', 20);
  Put16(h + 93, p.heads);
  Put16(h + 95, p.spt);
  h[97] = 9;
  h[98] = p.blockExponent;
  Put16(h + 99, p.blocks);
  std::memset(h + 101, ' ', 30);
  SetWriterVersion();
  // One partition from sector 0 over the whole capacity; CHS as head,
  // sector | cylinder bits 8-9 << 6, cylinder low byte.
  std::uint8_t* e = h + 446;
  e[1] = 0;
  e[2] = 1;
  e[3] = 0;
  const std::uint32_t lastCylinder = p.cylinders - 1u;
  e[5] = static_cast<std::uint8_t>(p.heads - 1);
  // The sector number needs only the low six bits, which leaves the top two for the cylinder. With
  // 1024 cylinders and 32 sectors the last cylinder is 1023, giving 0xC0 | 32 = 0xE0 here and 0xFF
  // in the next byte.
  e[6] = static_cast<std::uint8_t>(p.spt | ((lastCylinder >> 8) << 6));
  e[7] = static_cast<std::uint8_t>(lastCylinder & 0xFF);
  Put32(e + 8, 0);
  Put32(e + 12, p.sectors);
  h[510] = 0x55;
  h[511] = 0xAA;
}

// The same index leaves the header untouched. A real change also clears what TakeUserFields does
// not carry over, such as the creation time, the checksum and the MPS entry sector.
void IMG_BootRecord::ChangeTemplate(std::int32_t t) {
  if (t == m_templateIndex) return;
  if (!InTable(t)) IMG_THROW(37);
  // A full copy is needed because ApplyTemplate zeroes the very bytes that are to be kept.
  const IMG_BootRecord old = *this;
  ApplyTemplate(t);
  TakeUserFields(old);
}

// Copies only fields that do not depend on the size, so the geometry of this header stays valid.
// The label goes in two pieces because heads, sectors and block counts lie between them. The two
// text members are copied along so that they match the bytes.
void IMG_BootRecord::TakeUserFields(const IMG_BootRecord& other) {
  auto keep = [&](std::size_t from, std::size_t count) {
    std::memcpy(m_header.data() + from, other.m_header.data() + from, count);
  };
  keep(73, 20);
  keep(101, 30);
  keep(14, 1);
  keep(32, 2);
  keep(34, 2);
  keep(8, 2);
  keep(48, 9);
  keep(16, 6);
  m_partNumber = other.m_partNumber;
  m_label = other.m_label;
}

void IMG_BootRecord::Reset() {
  m_header.fill(0);
  ApplyTemplate(4);
}

// The caller must supply at least 512 bytes. The template is not stored in the header, so it is
// derived as the smallest one that holds the partition: 600 blocks with exponent 2 make 2400
// sectors, which selects template 1 with 3072.
void IMG_BootRecord::Parse(const std::uint8_t* bytes) {
  std::memcpy(m_header.data(), bytes, 512);
  // The limit of 40 keeps the shift defined for whatever exponent a damaged header holds, and a
  // 16-bit count shifted that far still fits 64 bits.
  const std::uint64_t size = std::uint64_t{GetTotalBlocks()} << std::min<std::uint32_t>(GetBlockExponent(), 40);
  std::int32_t t = 0;
  while (t < kTemplateCount && kTemplates[t].sectors < size) ++t;
  if (t == kTemplateCount) IMG_THROW(37);
  m_templateIndex = t;
  ReadPartNumber();
  ReadLabel();
}

void IMG_BootRecord::CopyTo(IMG_FileBuffer& buffer) const {
  std::memcpy(buffer.Data(), m_header.data(), std::min<std::uint32_t>(buffer.Size(), 512));
}

std::uint32_t IMG_BootRecord::GetHeaderSum() const {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 512; ++i) {
    // These five bytes are written by SetChecksum from a total that includes this sum, so they
    // cannot be part of it.
    if (i == 15 || (i >= 36 && i <= 39)) continue;
    sum += m_header[i];
  }
  return sum;
}

// Byte 15 is chosen so that all bytes add up to 0 modulo 256, given that total is the sum of the
// others. The low byte of total counts twice, once for the summed bytes and once as the stored
// byte 36. For total 0x1234, s is 2 * 52 + 18 = 122 and byte 15 becomes 134.
void IMG_BootRecord::SetChecksum(std::uint32_t total) {
  Put32(m_header.data() + 36, total);
  const std::uint32_t s = 2u * m_header[36] + m_header[37] + m_header[38] + m_header[39];
  m_header[15] = static_cast<std::uint8_t>((256 - s % 256) % 256);
}

void IMG_BootRecord::StampDates() {
  const std::time_t now = static_cast<std::time_t>(glo::GetClock().UtcSeconds());
  std::tm local{};
  localtime_r(&now, &local);
  const int year = local.tm_year + 1900;
  const int twoDigits = year % 100;
  m_header[10] = static_cast<std::uint8_t>(local.tm_mon + 1);
  // Years 80 to 99 stay as they are and lower ones gain 100, so 1999 is stored as 99 and 2025 as
  // 125.
  m_header[11] = static_cast<std::uint8_t>(twoDigits < 80 ? twoDigits + 100 : twoDigits);
  Put16(m_header.data() + 57, static_cast<std::uint32_t>(year));
  m_header[59] = static_cast<std::uint8_t>(local.tm_mon + 1);
  m_header[60] = static_cast<std::uint8_t>(local.tm_mday);
  m_header[61] = static_cast<std::uint8_t>(local.tm_hour);
  m_header[62] = static_cast<std::uint8_t>(local.tm_min);
  m_header[63] = static_cast<std::uint8_t>(local.tm_sec);
}

void IMG_BootRecord::SetSignature(bool dsd) { std::memcpy(m_header.data() + 16, dsd ? "DSDIMG" : "DSKIMG", 6); }

bool IMG_BootRecord::IsDsd() const { return std::memcmp(m_header.data() + 16, "DSDIMG", 6) == 0; }

void IMG_BootRecord::SetWriterVersion() {
  // GetWriterVersion reports a version only behind this marker; the two bytes after it read as
  // 3.05.
  Put16(m_header.data() + 131, 0xDEAD);
  m_header[133] = 3;
  m_header[134] = 5;
}

void IMG_BootRecord::SetMpsEntrySector(std::uint32_t sector) {
  // A parsed header may lack the marker, so storing the sector also makes the header report this
  // library's version.
  SetWriterVersion();
  Put32(m_header.data() + 135, sector);
}

std::uint32_t IMG_BootRecord::GetMpsEntrySector() const { return Get32(m_header.data() + 135); }

void IMG_BootRecord::SetPartNumber(const char* text) {
  if (text == nullptr) {
    // A zero group decodes to a space, so nine zero bytes read back as an empty part number.
    std::memset(m_header.data() + kPartNumberAt, 0, 9);
    return;
  }
  std::string chars(text, std::min<std::size_t>(std::strlen(text), 12));
  for (char& c : chars) {
    // Lower-case letters lie outside the 64 codes that fit: 'a' would be stored as group 1 and
    // read back as '!'.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  chars.resize(12, ' ');
  for (std::size_t i = 0; i < 12; ++i) {
    // Codes outside 32-95 keep only their low six bits after the offset.
    const std::uint32_t group = (static_cast<std::uint8_t>(chars[i]) - 32u) & 63u;
    for (std::size_t bit = 0; bit < 6; ++bit) {
      const std::uint32_t at = GroupBit(i, bit);
      std::uint8_t& byte = m_header[kPartNumberAt + at / 8];
      const std::uint8_t mask = static_cast<std::uint8_t>(1u << (at % 8));
      // Bits are set or cleared one by one because a byte can hold parts of two characters. An 'A'
      // in first place is group 33, which sets bits 66 and 71, making the top six bits of byte 56
      // those of 0x84.
      byte = static_cast<std::uint8_t>(((group >> bit) & 1u) ? byte | mask : byte & ~mask);
    }
  }
  // Decoding again makes the text member show what was really stored: upper case, at most 12
  // characters, outer spaces removed.
  ReadPartNumber();
}

void IMG_BootRecord::ReadPartNumber() {
  std::string chars;
  for (std::size_t i = 0; i < 12; ++i) {
    std::uint32_t group = 0;
    for (std::size_t bit = 0; bit < 6; ++bit) {
      const std::uint32_t at = GroupBit(i, bit);
      group |= ((m_header[kPartNumberAt + at / 8] >> (at % 8)) & 1u) << bit;
    }
    chars.push_back(static_cast<char>(group + 32));
  }
  m_partNumber = Trim(chars);
}

void IMG_BootRecord::SetLabel(const char* text) {
  std::memset(m_header.data() + 73, ' ', 20);
  std::memset(m_header.data() + 101, ' ', 30);
  if (text == nullptr) return;
  const std::size_t n = std::min<std::size_t>(std::strlen(text), 50);
  std::memcpy(m_header.data() + 73, text, std::min<std::size_t>(n, 20));
  // A text of 25 characters puts 20 in the first field and 5 here; anything past 50 is cut.
  if (n > 20) std::memcpy(m_header.data() + 101, text + 20, n - 20);
  ReadLabel();
}

void IMG_BootRecord::ReadLabel() {
  std::string chars(reinterpret_cast<const char*>(m_header.data() + 73), 20);
  chars.append(reinterpret_cast<const char*>(m_header.data() + 101), 30);
  // A zero byte ends the label even inside the first field, and the second field is then ignored.
  const auto zero = chars.find('\0');
  if (zero != std::string::npos) chars.resize(zero);
  m_label = Trim(chars);
}

std::uint32_t IMG_BootRecord::GetTotalBlocks() const { return Get16(m_header.data() + 99); }

// The field has 16 bits, so the count must not exceed 65535.
void IMG_BootRecord::SetTotalBlocks(std::uint32_t blocks) { Put16(m_header.data() + 99, blocks); }

std::uint32_t IMG_BootRecord::GetChecksumTotal() const { return Get32(m_header.data() + 36); }

void IMG_BootRecord::SetLayoutFlag(bool on) {
  // Only bit 0 is the flag; the other seven bits of the byte are preserved.
  m_header[14] = static_cast<std::uint8_t>(on ? (m_header[14] | 1) : (m_header[14] & ~1));
}

float IMG_BootRecord::GetVersion() const {
  return static_cast<float>(m_header[8]) + static_cast<float>(m_header[9]) / 100.0f;
}

void IMG_BootRecord::SetVersion(float version) {
  const double x = version;
  const std::uint8_t major = static_cast<std::uint8_t>(static_cast<int>(x));
  m_header[8] = major;
  // Rounding is needed because 2.29 as a float is slightly less, and plain truncation would store
  // 28 hundredths instead of 29.
  m_header[9] = static_cast<std::uint8_t>(static_cast<int>((x - major) * 100.0 + 0.5));
}

double IMG_BootRecord::GetWriterVersion() const {
  if (Get16(m_header.data() + 131) != 0xDEAD) return 0.0;
  return m_header[133] + m_header[134] / 100.0;
}

// Month takes the top four bits, day the next five and years since 2000 the low seven: 26521 is 6,
// 15 and 2025. An unset field of 0 reads as month 0, day 0, year 2000.
void IMG_BootRecord::GetDate(std::size_t at, std::uint16_t& month, std::uint16_t& day, std::uint16_t& year) const {
  const std::uint32_t v = Get16(m_header.data() + at);
  month = static_cast<std::uint16_t>(v >> 12);
  day = static_cast<std::uint16_t>((v >> 7) & 31);
  year = static_cast<std::uint16_t>((v & 127) + 2000);
}

void IMG_BootRecord::SetDate(std::size_t at, std::uint16_t month, std::uint16_t day, std::uint16_t year) {
  std::uint16_t v = 0;
  // Three zeros clear the field. Otherwise the year must lie between 2000 and 2127 to fit its
  // seven bits.
  if (month != 0 || day != 0 || year != 0) v = static_cast<std::uint16_t>(month * 4096 + day * 128 + (year - 2000));
  Put16(m_header.data() + at, v);
}

void IMG_BootRecord::GetDateA(std::uint16_t& m, std::uint16_t& d, std::uint16_t& y) const { GetDate(34, m, d, y); }
void IMG_BootRecord::SetDateA(std::uint16_t m, std::uint16_t d, std::uint16_t y) { SetDate(34, m, d, y); }
void IMG_BootRecord::GetDateB(std::uint16_t& m, std::uint16_t& d, std::uint16_t& y) const { GetDate(32, m, d, y); }
void IMG_BootRecord::SetDateB(std::uint16_t m, std::uint16_t d, std::uint16_t y) { SetDate(32, m, d, y); }

// Counts seconds from the start of 1990 as if every month had 31 days, so values order correctly
// but are not calendar time: the start of 1991 gives 12 * 31 * 86400 = 32140800. A year of 0 means
// no time was stamped.
std::uint32_t IMG_BootRecord::GetCreationTime() const {
  const std::uint32_t year = Get16(m_header.data() + 57);
  if (year == 0) return 0;
  const std::uint8_t* t = m_header.data() + 59;
  std::uint32_t v = (year - 1990u) * 12u + t[0] - 1u;
  v = v * 31u + t[1] - 1u;
  v = v * 24u + t[2];
  v = v * 60u + t[3];
  return v * 60u + t[4];
}
