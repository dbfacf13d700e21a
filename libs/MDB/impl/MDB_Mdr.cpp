// Opening an MDR index: its header with every section descriptor, the sort
// table named by the second name, and section 16.
#include "MDB_Mdr.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The end of the last block in kBlocks, 644 + 16. A block added behind it needs a larger value, as
// the header buffer has this size.
constexpr std::uint32_t kFullHeader = 660;

std::uint32_t U16(const std::uint8_t* b, std::size_t at) { return b[at] | (std::uint32_t{b[at + 1]} << 8); }
std::uint32_t U32(const std::uint8_t* b, std::size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }

// The forms differ in what follows offset and size. A has a 16-bit record size and flags; B the
// same room but no flags taken, and a 16-bit count; E adds two words to A; D has a 32-bit record
// size. Plain12 has flags alone, Strings one mode byte, Items an item count and flags.
enum class Form_t { A, B, E, D, Plain12, Strings, Items };

// Section 0 marks a single 4-byte word rather than a section, whatever its form says; at counts
// from the start of the header.
struct Block_t {
  int section;
  std::uint32_t at;
  Form_t form;
};

// The section descriptors in file order.
constexpr Block_t kBlocks[] = {
    {1, 29, Form_t::A},         {2, 43, Form_t::B},   {3, 57, Form_t::B},   {4, 71, Form_t::B},
    {5, 85, Form_t::A},         {6, 99, Form_t::A},   {7, 113, Form_t::A},  {8, 127, Form_t::A},
    {9, 141, Form_t::A},        {10, 155, Form_t::Plain12}, {11, 167, Form_t::A}, {12, 181, Form_t::A},
    {13, 195, Form_t::A},       {14, 209, Form_t::A}, {15, 223, Form_t::Strings}, {16, 232, Form_t::A},
    {17, 246, Form_t::Plain12}, {18, 258, Form_t::A}, {19, 272, Form_t::A}, {20, 286, Form_t::A},
    {21, 300, Form_t::A},       {22, 314, Form_t::A}, {23, 328, Form_t::A}, {24, 342, Form_t::A},
    {25, 356, Form_t::A},       {26, 370, Form_t::A}, {27, 384, Form_t::A}, {28, 398, Form_t::A},
    {29, 412, Form_t::A},       {30, 426, Form_t::E}, {31, 448, Form_t::E}, {32, 470, Form_t::B},
    {33, 484, Form_t::B},       {34, 498, Form_t::A}, {35, 512, Form_t::A}, {36, 526, Form_t::A},
    {37, 540, Form_t::A},       {38, 554, Form_t::A}, {39, 568, Form_t::Items}, {40, 584, Form_t::D},
    {41, 600, Form_t::D},       {0, 616, Form_t::Plain12}, {0, 620, Form_t::Plain12}, {42, 624, Form_t::D},
    {0, 640, Form_t::Plain12},
    {43, 644, Form_t::D},
};

// The sizes must agree with the offsets in kBlocks: section 1 at 29 with 14 bytes ends at 43,
// where section 2 starts.
std::uint32_t BlockSize(const Block_t& b) {
  if (b.section == 0) return 4;
  switch (b.form) {
    case Form_t::A:
    case Form_t::B: return 14;
    case Form_t::E: return 22;
    case Form_t::D:
    case Form_t::Items: return 16;
    case Form_t::Plain12: return 12;
    case Form_t::Strings: return 9;
  }
  return 0;
}

// The caller has checked that the header holds the whole block. Sections of the forms Plain12,
// Strings and Items get no count here; MDB_open_mdr fills in that of section 10.
void DecodeBlock(MDB_mdr_file_type* m, const Block_t& b, const std::uint8_t* h) {
  if (b.section == 0) {
    (b.at == 616 ? m->word616 : b.at == 620 ? m->word620 : m->word640) = U32(h, b.at);
    return;
  }
  MDB_mdr_section_type& s = m->sections[b.section];
  s.offset = U32(h, b.at);
  s.size = U32(h, b.at + 4);
  switch (b.form) {
    case Form_t::A:
    case Form_t::B:
    case Form_t::E:
      s.recordSize = U16(h, b.at + 8);
      if (b.form != Form_t::B) s.flags = U32(h, b.at + 10);
      s.count = s.recordSize ? s.size / s.recordSize : 0;
      if (b.form == Form_t::B) s.count &= 0xFFFF;
      if (b.form == Form_t::E) {
        s.words[0] = U32(h, b.at + 14);
        s.words[1] = U32(h, b.at + 18);
      }
      break;
    case Form_t::D:
      s.recordSize = U32(h, b.at + 8);
      s.flags = U32(h, b.at + 12);
      s.count = s.recordSize ? s.size / s.recordSize : 0;
      break;
    case Form_t::Plain12: s.flags = U32(h, b.at + 8); break;
    case Form_t::Strings:
      m->stringMode = h[b.at + 8];
      // Offsets into the strings take 3 bytes as long as the size fits in 24 bits.
      m->stringOffsetWidth = s.size > 0xFFFFFF ? 4 : 3;
      break;
    case Form_t::Items: {
      const std::uint32_t n = U32(h, b.at + 8);
      s.flags = U32(h, b.at + 12);
      m->itemCount39 = n;
      // Whole bits per item, dividing before multiplying so that size * 8 is not formed in 32
      // bits: 10 bytes for 4 items give 2 * 8 + 16 / 4 = 20. Without items it is 0.
      m->bitsPerItem39 = n ? (s.size / n) * 8 + ((s.size % n) * 8) / n : 0;
      break;
    }
  }
}

// Bytes needed for values up to v, with 5 meaning "does not fit 32 bits".
int WideIndexWidth(std::uint64_t v) { return v > 0xFFFFFFFFull ? 5 : MDB_index_width(static_cast<std::uint32_t>(v)); }

void CopyName(char* dst, const char* src) {
  std::memset(dst, 0, 11);
  if (src) std::strncpy(dst, src, 10);
}

}  // namespace

// Uses m->name and m->location, which MDB_open_mdr_file sets first. A file that is already open is
// not opened again, but its header is read anew. On an error the file is left open for the caller
// to close.
int MDB_open_mdr(MDB_mdr_file_type* m) {
  if (!m) return 1;
  if (!MDB_eplt_is_open(m->file)) {
    const std::string name = std::string(m->name) + ".MDR";
    const int rc = MDB_eplt_open_in_database(m->location, name.c_str(), m->file);
    if (rc != 0) return rc;
  }
  std::uint8_t h[kFullHeader] = {};
  if (MDB_eplt_read(m->file, 0, h, 14) != 0) return 1;
  const std::uint32_t length = U16(h, 0);
  if (std::memcmp(h + 2, "DAVIZA MDR", 10) != 0 || U16(h, 12) != 1) return 1;
  // A longer header than the layout knows keeps its unknown tail unread.
  const std::uint32_t covered = std::min(length, kFullHeader);
  if (covered > 14 && MDB_eplt_read(m->file, 14, h + 14, covered - 14) != 0) return 1;
  m->headerLength = static_cast<std::uint16_t>(length);
  if (length > 28) {
    m->codePage = static_cast<std::uint16_t>(U16(h, 21));
    m->sort1 = static_cast<std::uint16_t>(U16(h, 23));
    m->sort2 = static_cast<std::uint16_t>(U16(h, 25));
  }
  for (const Block_t& b : kBlocks) {
    // Stops at the first block not held whole, which relies on kBlocks being in file order.
    // Section 2 ends at byte 56, so a length of 56 yields section 1 alone and 57 yields both.
    if (length <= b.at + BlockSize(b) - 1) break;
    DecodeBlock(m, b, h);
  }
  const int mapWidth = MDB_index_width(m->sections[1].count);
  const std::uint32_t count11 = m->sections[11].count;
  // Doubling is done in 64 bits, since a count of 0x80000000 would wrap to 0 in 32 and pass the
  // test below.
  const int width10 = WideIndexWidth(std::uint64_t{count11} * 2);
  if (mapWidth > 4 || width10 > 4) return 1;
  m->mapIndexWidth = static_cast<std::uint32_t>(mapWidth);
  // 155 + 11 is the last byte of section 10's block, so this holows the same test as the loop.
  // That block has no record size: the count is taken from section 11, and a record is one byte
  // plus an index wide enough for twice that count.
  if (length > 155 + 11) {
    m->sections[10].count = count11;
    m->sections[10].recordSize = 1 + static_cast<std::uint32_t>(width10);
  }
  MDB_mdr_section_type& s7 = m->sections[7];
  // Section 7 loses flag 0x4000 when section 20, 21 or 22 has one of the bits 0x38. The test needs
  // those sections decoded, so it can't move into the loop.
  if ((s7.flags & 0x4000) && ((m->sections[20].flags | m->sections[21].flags | m->sections[22].flags) & 0x38))
    s7.flags &= ~0x4000u;
  return 0;
}

// The table is chosen by the sort ids from the index header, so MDB_open_mdr must have run before.
// If loading fails, the file is closed and the context cleared, leaving no half-loaded table.
int MDB_open_mdr_sort_table(MDB_mdr_file_type* m, const char* fileName) {
  if (!m || !fileName) return 1;
  MDB_clear_sort_context(&m->sort);
  int rc = MDB_eplt_open_in_database(m->location, fileName, m->sort.file);
  if (rc != 0) return rc;
  rc = MDB_load_sort_table(&m->sort, m->sort1, m->sort2 & 0x7FFFu);
  if (rc != 0) {
    MDB_eplt_close(m->sort.file);
    MDB_clear_sort_context(&m->sort);
  }
  return rc;
}

namespace {
// Shared by the whole process: the maps given to an index that is opened without its own.
MDB_family_maps_type g_familyMaps;
}  // namespace

// Null goes back to the empty default. Indexes already open hold their own copy and keep it.
void MDB_set_family_maps(const MDB_family_maps_type* maps) { g_familyMaps = maps ? *maps : MDB_family_maps_type{}; }

const MDB_family_maps_type& MDB_get_family_maps() { return g_familyMaps; }

// Starts from a cleared object, keeping just the section 16 buffer, its size and the family maps,
// so these may be attached before the call. An index still open in m is closed first. If the
// header or the sort table fails, everything opened here is closed again.
int MDB_open_mdr_file(MDB_mdr_file_type* m, const char* name, const char* secondName,
                      const mdb::FileLocation_t& location) {
  if (!m || !name) return 1;
  if (MDB_eplt_is_open(m->file)) MDB_close_mdr_file(m);
  std::uint8_t* mdr16 = m->mdr16;
  const std::uint32_t mdr16Size = m->mdr16Size;
  const MDB_family_maps_type maps = m->maps;
  *m = MDB_mdr_file_type{};
  m->mdr16 = mdr16;  // what the caller attached stays
  m->mdr16Size = mdr16Size;
  // Maps without an open callback count as not attached, and the shared ones are copied in.
  m->maps = maps.open ? maps : g_familyMaps;
  CopyName(m->name, name);
  CopyName(m->secondName, secondName);
  m->location = location;
  int rc = MDB_open_mdr(m);
  if (rc == 0 && m->secondName[0] != '\0') {
    const std::string srt = std::string(m->secondName) + ".SRT";
    rc = MDB_open_mdr_sort_table(m, srt.c_str());
  }
  if (rc != 0) MDB_close_mdr_file(m);
  return rc;
}

// Call after the header is decoded, with mdr16 and mdr16Size set. An empty section succeeds
// without a buffer.
int MDB_load_mdr16(MDB_mdr_file_type* m) {
  if (!m) return 1;
  const MDB_mdr_section_type& s = m->sections[16];
  // Whole records are counted, so a partial one at the end of the section is not read. The product
  // is 64-bit so that it can't wrap and slip past the size test.
  const std::uint64_t bytes = std::uint64_t{s.recordSize} * s.count;
  if (bytes == 0) return 0;
  // The buffer is sized by the caller from the same header; a short one is
  // never written past.
  if (!m->mdr16 || bytes > m->mdr16Size) return 1;
  return MDB_eplt_read(m->file, s.offset, m->mdr16, static_cast<std::uint32_t>(bytes));
}

// Reports the result for the index file; that of the sort file is dropped. The section 16 buffer
// is not freed, as it belongs to the caller.
int MDB_close_mdr_file(MDB_mdr_file_type* m) {
  if (!m) return 1;
  const int rc = MDB_eplt_close(m->file);
  MDB_eplt_close(m->sort.file);
  MDB_clear_sort_context(&m->sort);
  return rc;
}
