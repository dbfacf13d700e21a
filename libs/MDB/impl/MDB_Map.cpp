// Subfile headers and opening a map, plain or from a ".WDP" container. Every
// offset and count taken from a header is checked before it is used.
#include "MDB_Map.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Values are put together byte by byte, low byte first, so they may start at an odd offset. The
// caller makes sure the buffer reaches at + 1, at + 2 or at + 3.
std::uint32_t U16(const std::uint8_t* b, std::size_t at) { return b[at] | (std::uint32_t{b[at + 1]} << 8); }
std::uint32_t U24(const std::uint8_t* b, std::size_t at) { return U16(b, at) | (std::uint32_t{b[at + 2]} << 16); }
std::uint32_t U32(const std::uint8_t* b, std::size_t at) { return U24(b, at) | (std::uint32_t{b[at + 3]} << 24); }
// Sign-extends a 24-bit value and moves it to the top of 32 bits, so the low 8 bits are 0: bytes
// FF FF FF become -256, and 00 00 40 become 0x40000000.
std::int32_t Coord(const std::uint8_t* b, std::size_t at) {
  std::uint32_t v = U24(b, at);
  if (v & 0x800000u) v |= 0xFF000000u;
  return static_cast<std::int32_t>(v << 8);
}

bool SignatureOk(const std::uint8_t* b, const char* kind) {
  return std::memcmp(b + 2, "DAVIZA ", 7) == 0 && std::memcmp(b + 9, kind, 3) == 0;
}

// Takes 10 bytes: offset, size, record size. The count drops a partial record at the end and is 0
// for a record size of 0. Flags are left to the caller, since their place and width differ between
// tables.
MDB_table_type Table(const std::uint8_t* b, std::size_t at) {
  MDB_table_type t;
  t.offset = U32(b, at);
  t.size = U32(b, at + 4);
  t.recordSize = static_cast<std::uint16_t>(U16(b, at + 8));
  t.count = t.recordSize ? t.size / t.recordSize : 0;
  return t;
}

std::string WithExtension(const char* name, const char* ext) { return std::string(name) + "." + ext; }

// Reads min(H, most) header bytes into a zeroed buffer after the 2-byte
// length; 1 when the header does not hold the common part.
int ReadHeader(fil::FilePtr_t file, std::uint32_t base, std::uint8_t* buf, std::size_t most, std::int16_t* length) {
  std::memset(buf, 0, most);
  std::uint8_t h[2] = {};
  if (MDB_eplt_read(file, base, h, 2) != 0) return 1;
  const std::int16_t len = static_cast<std::int16_t>(U16(h, 0));
  *length = len;
  // The length is signed, so values from 0x8000 up are negative and refused here too, before the
  // cast to an unsigned size. 14 bytes cover the length, signature and version.
  if (len < 14) return 1;
  // Reading starts again at base, so an index into buf equals the offset in the header. Bytes past
  // the header's length stay 0, and fields there decode as 0.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len), most);
  return MDB_eplt_read(file, base, buf, static_cast<std::uint32_t>(n));
}

// dst must have room for 11 bytes. Longer names are cut to 10 characters, and the cleared eleventh
// byte ends the string; a null src gives an empty name.
void CopyName(char* dst, const char* src) {
  std::memset(dst, 0, 11);
  if (src) std::strncpy(dst, src, 10);
}

}  // namespace

void MDB_reset_work_area(MDB_work_area_tag_type* map) {
  if (!map) return;
  // The buffers have to be freed before the assignment below, which overwrites the pointers to
  // them.
  for (auto& slot : map->tableCache) std::free(slot.data);
  std::free(map->labelTokens.data);
  std::free(map->secondLabels.data);
  // The filter belongs to the work area's owner, not to the map in it.
  const MDB_object_filter_type filter = map->filter;
  *map = MDB_work_area_tag_type{};
  map->filter = filter;
}

// Without a map or a filter callback everything is accepted.
bool MDB_object_accepted(MDB_work_area_tag_type* map, std::uint8_t kind, std::uint16_t type, std::uint8_t subtype) {
  return !map || !map->filter.accepts || map->filter.accepts(map->filter.owner, kind, type, subtype);
}

// Leaves handle open on the file that holds the subfile and sets base to where its header starts:
// 0 for a plain file, the offset from the directory for a container. A container takes precedence
// over a plain file of the same name.
int MDB_find_subfile(fil::FilePtr_t& handle, const char* name, const char* extension,
                     const mdb::FileLocation_t& location, std::uint32_t* base) {
  if (!name || !extension || !base) return 1;
  *base = 0;
  const std::string container = WithExtension(name, "WDP");
  if (!MDB_eplt_exists(location, container.c_str())) {
    return MDB_eplt_open_in_database(location, WithExtension(name, extension).c_str(), handle);
  }
  int rc = MDB_eplt_open_in_database(location, container.c_str(), handle);
  if (rc != 0) return rc;
  std::uint8_t dir[25] = {};
  // From here on the container is open, so each refusal has to close it again.
  auto fail = [&] {
    MDB_eplt_close(handle);
    return 1;
  };
  if (MDB_eplt_read(handle, 0, dir, 25) != 0) return fail();
  const std::uint32_t dirLength = U16(dir, 0);
  if ((U16(dir, 12) & 0x7FFF) != 1) return fail();
  if ((U32(dir, 21) & 7) > 1) return fail();
  const char c0 = static_cast<char>(std::toupper(static_cast<unsigned char>(extension[0])));
  const char c1 = c0 ? static_cast<char>(std::toupper(static_cast<unsigned char>(extension[1]))) : 0;
  std::uint32_t slot = 0;
  // The first letter picks the directory slot, each slot being 4 bytes wide. NET and NOD share
  // theirs, so the second letter decides: 'O' gives 41, anything else 37.
  switch (c0) {
    case 'T': slot = 25; break;
    case 'R': slot = 29; break;
    case 'L': slot = 33; break;
    case 'N': slot = c1 == 'O' ? 41 : 37; break;
    case 'D': slot = 45; break;
    case 'M': slot = 49; break;
    default: return fail();
  }
  // A shorter directory may end before the slot. With a length of 41, the slot at 37 is still
  // accepted but the one at 41 is refused.
  if (!(slot > 21 && slot < dirLength)) return fail();
  std::uint8_t w[4] = {};
  if (MDB_eplt_read(handle, slot, w, 4) != 0) return fail();
  *base = U32(w, 0);
  // A zero entry means the container has no such subfile.
  if (*base == 0) return fail();
  return 0;
}

namespace {

// The map id of an old header, from the map name or else from the date.
std::uint32_t IdFromName(const char* name, const MDB_tre_header_type& h) {
  // With a colon in the name, the digits start after it, past one optional 'I'; otherwise the
  // whole name is tried.
  const char* digits = name;
  if (const char* colon = std::strchr(name, ':')) {
    digits = colon + 1;
    if (*digits == 'I') ++digits;
  }
  bool hex = false;
  bool bad = *digits == '\0';
  // One letter from a to f makes the whole text hexadecimal, while any other non-digit rejects it
  // and the date is used instead.
  for (const char* p = digits; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!std::isxdigit(c)) bad = true;
    else if (!std::isdigit(c)) hex = true;
  }
  // Minutes counted with 31-day months, cut to 16 bits: month 2, day 3, 04:05 gives 47765. A
  // result of 0 is replaced, so the id from the date is not 0.
  if (bad) {
    const std::uint32_t minutes =
        ((((std::uint32_t{h.month} - 1) * 31 + h.day - 1) * 24 + h.hour) * 60 + h.minute) & 0xFFFF;
    return minutes == 0 ? 0xFFFF : minutes;
  }
  std::uint32_t v = 0;
  for (const char* p = digits; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const std::uint32_t d = std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10);
    // Long digit strings wrap modulo 2^32, which leaves the 18 bits kept below correct.
    v = v * (hex ? 16 : 10) + d;
  }
  // The low two bits of the month go above 18 bits of the number: "12A" in month 5 gives 298 + (1
  // << 18) = 262442.
  return (v & 0x3FFFF) + ((std::uint32_t{h.month} & 3) << 18);
}

}  // namespace

// Has to run before the other subfiles are opened through MDB_open_map: MDB_open_net numbers its
// levels from the subdivision counts found here. The map's name and location must already be set.
int MDB_open_tre(MDB_work_area_tag_type* map, std::uint32_t* mapId) {
  if (!map) return 1;
  int rc = MDB_find_subfile(map->tre, map->mapName, "TRE", map->location, &map->treBase);
  if (rc != 0) return rc;
  std::uint8_t b[202] = {};
  // Reads the full 202 bytes whatever length the header states, so bytes past its end may belong
  // to other data. That is why the later fields are tested against H before they are taken.
  if (MDB_eplt_read(map->tre, map->treBase, b, sizeof b) != 0) return 1;
  if (!SignatureOk(b, "TRE")) return 1;
  MDB_tre_header_type& h = map->treHeader;
  h = MDB_tre_header_type{};
  h.headerLength = static_cast<std::int16_t>(U16(b, 0));
  h.version = static_cast<std::uint16_t>(U16(b, 12));
  if (h.version != 1 && h.version != 0x8001) return 1;
  const int H = h.headerLength;
  h.year = static_cast<std::uint16_t>(U16(b, 14));
  h.month = b[16];
  h.day = b[17];
  h.hour = b[18];
  h.minute = b[19];
  h.levelsOffset = U32(b, 33);
  h.levelsSize = U32(b, 37) & 0xFFFF;
  h.subdivisionOffset = U32(b, 41);

  // Levels: at most 10 entries, level numbers 0-8; anything else is refused.
  MDB_levels_type& lv = map->levels;
  lv = MDB_levels_type{};
  if (h.levelsSize % 4 != 0 || h.levelsSize / 4 > 10) return 1;
  std::uint8_t levels[40] = {};
  // treBase serves to find the header; offsets stored in the header are used as they stand,
  // without adding it.
  if (h.levelsSize > 0 && MDB_eplt_read(map->tre, h.levelsOffset, levels, h.levelsSize) != 0) return 1;
  lv.present = static_cast<std::uint8_t>(h.levelsSize / 4);
  // Each entry is 4 bytes: level and a top flag bit, resolution, then a 16-bit subdivision count.
  // 82 12 05 00 means level 2, resolution 18, 5 subdivisions, and its mask bit is left as it was;
  // with 02 in front the bit would be cleared.
  for (std::uint32_t i = 0; i < lv.present; ++i) {
    const std::uint8_t* e = levels + 4 * i;
    const std::uint8_t level = e[0] & 0x7F;
    if (level > 8) return 1;
    lv.subdivisions[level] = static_cast<std::uint16_t>(U16(e, 2));
    lv.resolution[level] = e[1];
    lv.effectiveResolution[level] = e[1];
    if (!(e[0] & 0x80)) lv.mask = static_cast<std::uint16_t>(lv.mask & ~(1u << level));
    lv.lowest = std::min(lv.lowest, level);
    lv.highest = std::max(lv.highest, level);
  }
  // Subdivisions are numbered from 1, beginning with the highest level. Counts of 1, 4 and 20 on
  // levels 3, 2 and 1 give first numbers 1, 2 and 6; levels without subdivisions are passed over.
  std::uint32_t running = 1;
  for (int level = 8; level >= 0; --level) {
    lv.total += lv.subdivisions[level];
    if (lv.subdivisions[level] == 0) continue;
    lv.firstSubdivision[level] = running;
    running += lv.subdivisions[level];
  }

  h.north = Coord(b, 21);
  h.east = Coord(b, 24);
  h.south = Coord(b, 27);
  h.west = Coord(b, 30);
  if (h.east == h.west) h.east = h.west - 1;
  if (H > 63) {
    h.flags = U32(b, 63);
    h.a = ((h.flags >> 18) & 0xFF) + ((h.flags & (1u << 26)) ? 64 : 0);
    h.b = (h.flags >> 13) & 0x1F;
  }
  auto flagTable = [&](std::size_t at) {
    MDB_table_type t = Table(b, at);
    t.flags = b[at + 10] & 0x3F;
    return t;
  };
  if (H > 74) h.t1 = flagTable(74);
  if (H > 88) h.t2 = flagTable(88);
  if (H > 112) h.t3 = flagTable(102);
  // The fallback mixes in the date of the header, so month, day, hour and minute must be decoded
  // before this point.
  if (H > 116) h.mapId = U32(b, 116) & 0x0FFFFFFF;
  else h.mapId = IdFromName(map->mapName, h);
  if (H > 134 && h.year >= 2001) {
    h.t4 = Table(b, 124);
    const std::uint32_t n = h.t4.count;
    h.t4Last = n - 1;
    h.t4Rest = lv.total - (n - 1) + 1;
    h.word134 = U32(b, 134);
  }
  if (H > 148 && h.year >= 2001) {
    h.recordTables = U32(b, 138);
    h.recordTablesSize = static_cast<std::uint16_t>(U16(b, 146));
    for (int i = 0; i < 3; ++i) h.recordTableCounts[i] = static_cast<std::uint16_t>(U16(b, 148 + 2 * i) & 0xFFF);
  }
  if (H > 198) {
    h.levelBytes = Table(b, 188);
    std::uint32_t n = h.levelBytes.count;
    // One byte per level from lowest to highest, and no more, however long the table is: levels 1
    // to 4 use at most 4 bytes. This keeps lowest + i within the level arrays.
    if (lv.present > 0) n = std::min<std::uint32_t>(n, lv.highest - lv.lowest + 1u);
    else n = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint8_t v = 0;
      if (MDB_eplt_read(map->tre, std::int64_t{h.levelBytes.offset} + std::int64_t{i} * h.levelBytes.recordSize, &v, 1) != 0) return 1;
      // A byte of 0 keeps the resolution taken from the level entry above.
      if (v != 0) lv.effectiveResolution[lv.lowest + i] = v;
    }
  }
  if (h.year == 2001 && h.month == 2 && h.day == 2 && U32(b, 116) != 2125566) {
    // This step replaces a and b, so it has to follow the place where they are taken from the
    // flags.
    const std::uint32_t w67 = U32(b, 67);
    if (w67 >= 0xB0000 && w67 <= 0xBFFFF) {
      h.a = 71;
      h.b = 6;
    }
  }
  if (mapId) *mapId = h.mapId;
  return 0;
}

// Relies on ReadHeader zeroing the buffer, so that a field past the end of a short header reads as
// 0.
int MDB_open_rgn(MDB_work_area_tag_type* map) {
  if (!map) return 1;
  int rc = MDB_find_subfile(map->rgn, map->mapName, "RGN", map->location, &map->rgnBase);
  if (rc != 0) return rc;
  std::uint8_t b[125];
  MDB_rgn_header_type& h = map->rgnHeader;
  h = MDB_rgn_header_type{};
  if (ReadHeader(map->rgn, map->rgnBase, b, sizeof b, &h.headerLength) != 0) return 1;
  if (!SignatureOk(b, "RGN") || U16(b, 12) != 1) return 1;
  const int H = h.headerLength;
  h.dataOffset = U32(b, 21);
  h.dataSize = U32(b, 25);
  // Three groups of seven words, 28 bytes apart: group 1, word 2 is at 29 + 28 + 8 = 65. A
  // 105-byte header ends before the last two words, at 105 and 109, which then stay 0.
  if (H >= 105)
    for (int a = 0; a < 3; ++a)
      for (int w = 0; w < 7; ++w) h.areas[a][w] = U32(b, 29 + 28 * a + 4 * w);
  if (H >= 113) {
    h.tableAreaOffset = U32(b, 113);
    h.tableAreaSize = U32(b, 117);
    h.flags = U32(b, 121);
  }
  // Flag bit 0 announces a second header directly behind the first, at rgnBase + H.
  if (h.flags & 1) {
    if (H > 125) return 1;
    std::uint8_t s[14] = {};
    if (MDB_eplt_read(map->rgn, std::int64_t{map->rgnBase} + H, s, 2) != 0) return 1;
    h.secondLength = static_cast<std::uint16_t>(U16(s, 0));
    // The first read fetched just the length. The second starts at the same place, so the words
    // sit at 2, 6 and 10, and those beyond a short second header remain 0.
    const std::uint32_t n = std::min<std::uint32_t>(h.secondLength, 14);
    if (n > 2 && MDB_eplt_read(map->rgn, std::int64_t{map->rgnBase} + H, s, n) != 0) return 1;
    for (int i = 0; i < 3; ++i) h.secondWords[i] = U32(s, 2 + 4 * i);
  }
  return 0;
}

int MDB_open_lbl(MDB_work_area_tag_type* map) {
  if (!map) return 1;
  int rc = MDB_find_subfile(map->lbl, map->mapName, "LBL", map->location, &map->lblBase);
  if (rc != 0) return rc;
  MDB_lbl_header_type& h = map->lblHeader;
  h = MDB_lbl_header_type{};
  // The header is read straight into the map's own copy and decoded from there, so the clearing
  // below also changes what stays in raw.
  std::uint8_t* b = h.raw;
  if (ReadHeader(map->lbl, map->lblBase, b, sizeof h.raw, &h.headerLength) != 0) return 1;
  if (!SignatureOk(b, "LBL") || U16(b, 12) != 1) return 1;
  // Blocks are taken only when the header holds them whole; the first one
  // missing ends the header.
  static const std::uint16_t kBlockEnds[] = {31,  45,  59,  73,  87,  100, 114, 128, 142, 156, 170, 192, 196,
                                             208, 222, 236, 250, 264, 278, 292, 306, 320, 334, 346, 360, 374,
                                             388, 410, 422};
  std::uint32_t covered = 21;
  for (const std::uint16_t end : kBlockEnds) {
    if (h.headerLength < end) break;
    covered = end;
  }
  // A block cut short by the header's end is wiped as a whole, so that half a table can't be
  // decoded. With a length of 50, covered is 45: bytes 45 to 49 are cleared and regions comes out
  // empty. The decoding below therefore needs no length tests.
  std::memset(b + covered, 0, sizeof h.raw - covered);
  h.labelOffset = U32(b, 21);
  h.labelSize = U32(b, 25);
  h.labelShift = b[29];
  h.labelEncoding = b[30];
  h.countries = Table(b, 31);
  // The flag word follows the 10 bytes that Table takes, here at 31 + 10.
  h.countries.flags = U32(b, 41) & 3;
  h.regions = Table(b, 45);
  h.regions.flags = U32(b, 55) & 1;
  h.cities = Table(b, 59);
  h.cities.flags = U32(b, 69) & 1;
  h.citiesBit31Clear = (U32(b, 69) & 0x80000000u) == 0;
  h.table4 = Table(b, 73);
  h.area5Offset = U32(b, 87);
  h.area5Size = U32(b, 91);
  h.area5Byte = b[95];
  h.area5Word = U32(b, 96);
  for (int i = 0; i < 5; ++i) h.tables6to10[i] = Table(b, 100 + 14 * i);
  h.tables6to10[3].flags = U32(b, 152);
  const std::uint16_t cp = static_cast<std::uint16_t>(U16(b, 170));
  // 1252 stands in when the block ending at 192 is absent or names no code page.
  h.codePage = (covered < 192 || cp == 0) ? 1252 : cp;
  h.sort1 = static_cast<std::uint16_t>(U16(b, 172));
  h.sort2 = static_cast<std::uint16_t>(U16(b, 174) & 0x7FFF);
  for (int i = 0; i < 4; ++i) h.words176[i] = U32(b, 176 + 4 * i);
  h.word192 = U32(b, 192);
  for (int i = 0; i < 3; ++i) h.words196[i] = U32(b, 196 + 4 * i);
  // Entries are 14 bytes apart, 10 for the table and 4 for the flags, the ninth ending at 334
  // where the point area fields start. The count is set back to 0, so readers of these tables
  // can't take it as the number of records.
  for (int i = 0; i < 9; ++i) {
    h.nineTables[i] = Table(b, 208 + 14 * i);
    h.nineTables[i].count = 0;
    h.nineTables[i].flags = U32(b, 218 + 14 * i);
  }
  h.pointAreaOffset = U32(b, 334);
  h.pointAreaSize = U32(b, 338);
  h.pointAreaFlags = U32(b, 342);
  for (int i = 0; i < 4; ++i) {
    h.tables346[i] = Table(b, 346 + 14 * i);
    if (i < 2) h.tables346[i].count = 0;
    h.tables346[i].flags = U32(b, 356 + 14 * i);
  }
  h.words402[0] = U32(b, 402);
  h.words402[1] = U32(b, 406);
  for (int i = 0; i < 3; ++i) h.words410[i] = U32(b, 410 + 4 * i);
  return 0;
}

// Needs map->levels from MDB_open_tre for the level numbering at the end. MDB_open_map treats a
// failure here as a map without this subfile.
int MDB_open_net(MDB_work_area_tag_type* map) {
  if (!map) return 1;
  int rc = MDB_find_subfile(map->net[0], map->mapName, "NET", map->location, &map->netBase);
  if (rc != 0) return rc;
  // The second handle opens the same subfile again under the same name, so its base is dropped and
  // netBase serves for both.
  std::uint32_t base2 = 0;
  rc = MDB_find_subfile(map->net[1], map->mapName, "NET", map->location, &base2);
  if (rc != 0) return rc;
  std::uint8_t b[100];
  MDB_net_header_type& h = map->netHeader;
  h = MDB_net_header_type{};
  if (ReadHeader(map->net[0], map->netBase, b, sizeof b, &h.headerLength) != 0) return 1;
  if (!SignatureOk(b, "NET") || U16(b, 12) != 1) return 1;
  const int H = h.headerLength;
  if (H >= 30) {
    h.roadOffset = U32(b, 21);
    h.roadSize = U32(b, 25);
    h.roadShift = b[29];
  }
  if (H >= 39) {
    h.secondOffset = U32(b, 30);
    h.secondSize = U32(b, 34);
    h.secondShift = b[38];
  }
  if (H >= 55) {
    h.roadIndex = Table(b, 39);
    if (b[53] == 1) h.indexShift = static_cast<std::uint8_t>(b[54] + 5);
  }
  if (H > 55) h.word55 = U32(b, 55);
  if (H > 59) {
    h.option = U32(b, 59);
    h.flags = U32(b, 63);
  }
  if (H > 67) {
    h.area67Offset = U32(b, 67);
    h.area67Size = U32(b, 71);
    h.area67Byte = b[75];
    // Used in place of roadIndex when that has no records. Here the record size counts bits: 100
    // bytes with 12-bit records hold 800 / 12 = 66. The product is formed in 64 bits because size
    // * 8 may not fit in 32.
    if (h.roadIndex.count == 0) {
      h.bitIndex.offset = U32(b, 76);
      h.bitIndex.size = U32(b, 80);
      h.bitIndex.recordSize = static_cast<std::uint16_t>(U16(b, 84));
      h.bitIndex.count = h.bitIndex.recordSize
                             ? static_cast<std::uint32_t>(std::uint64_t{h.bitIndex.size} * 8 / h.bitIndex.recordSize)
                             : 0;
    }
    h.further = Table(b, 86);
    h.word96 = U32(b, 96);
  }
  // Levels with subdivisions get consecutive numbers from the lowest level up, others 0xFF. With
  // subdivisions on levels 0, 1 and 3 these become 0, 1 and 2, and level 2 gets 0xFF.
  std::uint8_t ordinal = 0;
  for (int level = 0; level < 9; ++level)
    h.levelIndex[level] = map->levels.subdivisions[level] ? ordinal++ : 0xFF;
  // Looks at option bits 5 to 13 and folds them into flags: bit 6 adds 0x400010, bits 11 to 13 add
  // 0x4000000, and bits 5 and 7 to 10 add 0x442010. Flags must therefore have been read from the
  // header before.
  for (int i = 0; i <= 8; ++i) {
    if (!(h.option & (1u << (i + 5)))) continue;
    if (i == 1) h.flags |= 0x400010;
    else if (i >= 6) h.flags |= 0x4000000;
    else h.flags |= 0x442010;
  }
  return 0;
}

// words8 is optional and must have room for 8 words. It is cleared before anything can fail, so
// after an error the caller finds zeros there.
int MDB_open_nod(MDB_work_area_tag_type* map, std::uint32_t* words8) {
  if (!map) return 1;
  if (words8) std::memset(words8, 0, 8 * sizeof *words8);
  int rc = MDB_find_subfile(map->nod[0], map->mapName, "NOD", map->location, &map->nodBase);
  if (rc != 0) return rc;
  // As with NET, both handles refer to the same subfile, and nodBase is the base kept.
  std::uint32_t base2 = 0;
  rc = MDB_find_subfile(map->nod[1], map->mapName, "NOD", map->location, &base2);
  if (rc != 0) return rc;
  std::uint8_t b[128];
  MDB_nod_header_type& h = map->nodHeader;
  h = MDB_nod_header_type{};
  if (ReadHeader(map->nod[0], map->nodBase, b, sizeof b, &h.headerLength) != 0) return 1;
  if (!SignatureOk(b, "NOD") || U16(b, 12) != 1) return 1;
  const int H = h.headerLength;
  if (H >= 49) {
    h.nodeOffset = U32(b, 21);
    h.nodeSize = U32(b, 25);
    h.flags = U32(b, 29);
    h.byte33 = b[33];
    h.byte34 = b[34];
    h.value35 = static_cast<std::uint16_t>(U16(b, 35));
    h.secondOffset = U32(b, 37);
    h.secondSize = U32(b, 41);
  }
  if (H >= 63) h.third = Table(b, 49);
  if (H >= 71) {
    h.low3 = b[59] & 7;
    h.fourthOffset = U32(b, 63);
    h.fourthSize = U32(b, 67);
  }
  if (H > 67 && words8) {
    // A word is taken only if the header holds it whole: with H = 80 the first two end at 75 and
    // 79, the third would end at 83 and stays 0. The limit of 128 is the size of b.
    for (int i = 0; i < 8 && 71 + 4 * (i + 1) <= std::min(H, 128); ++i) words8[i] = U32(b, 71 + 4 * i);
  }
  if (H > 103) {
    h.area103 = Table(b, 103);
    h.area113 = Table(b, 113);
    h.word123 = U32(b, 123);
    // The routing caches start empty with each newly opened node file.
    map->routes = MDB_route_state_type{};
  }
  return 0;
}

// Drops the file handles and the buffers loaded from them but leaves the names, headers and levels
// in place. MDB_open_map uses it both to clear out the previous map and to back out of a failed
// opening.
int MDB_close_map_files(MDB_work_area_tag_type* map) {
  if (!map) return 1;
  for (fil::FilePtr_t* f : {&map->tre, &map->rgn, &map->lbl, &map->net[0], &map->net[1], &map->nod[0], &map->nod[1],
                            &map->srt, &map->dem.file})
    *f = {};
  for (int i = 0; i < 4; ++i) {
    // Emptying the slot after the free matters: MDB_open_map calls MDB_reset_work_area right
    // afterwards, which frees the same pointers again.
    std::free(map->tableCache[i].data);
    map->tableCache[i] = MDB_buffer_type{};
    map->tableLoading[i] = 0;
  }
  map->dem = MDB_dem_state_type{};
  MDB_clear_sort_context(&map->sort);
  for (MDB_buffer_type* b : {&map->labelTokens, &map->secondLabels}) {
    std::free(b->data);
    *b = MDB_buffer_type{};
  }
  return 0;
}

namespace {

// The sort table named by the second name, loaded for the labels' code page
// and sort id.
int OpenSortFile(MDB_work_area_tag_type* map) {
  const int rc = MDB_open_map_sort_table(map, WithExtension(map->secondName, "SRT").c_str());
  // The map keeps the sort file's handle in a second place, so closing has to clear both srt and
  // the sort context.
  if (rc == 0) map->srt = map->sort.file;
  return rc;
}

}  // namespace

// TRE, RGN and LBL must open, in that order, while NET and NOD may fail without failing the map.
// The sort table comes after LBL because it is chosen by the labels' code page and sort id. On a
// later error the files are closed and the code of the failing step is returned.
int MDB_open_map(MDB_work_area_tag_type* map, const char* name, const char* secondName,
                 const mdb::FileLocation_t& location) {
  if (!map || !name) return 1;
  MDB_close_map_files(map);
  // Clears the whole work area except the filter, so names and location can be stored only after
  // it.
  MDB_reset_work_area(map);
  CopyName(map->mapName, name);
  CopyName(map->secondName, secondName);
  map->location = location;
  auto fail = [&](int rc) {
    MDB_close_map_files(map);
    return rc;
  };
  std::uint32_t mapId = 0;
  int rc = MDB_open_tre(map, &mapId);
  if (rc == 0) rc = MDB_open_rgn(map);
  if (rc == 0) rc = MDB_open_lbl(map);
  if (rc != 0) return fail(rc);
  // MDB_open_net can fail halfway, with handles open and part of the header filled, so both are
  // put back to empty.
  if (MDB_open_net(map) != 0) {
    map->net[0] = {};
    map->net[1] = {};
    map->netHeader = MDB_net_header_type{};
  }
  if (MDB_open_nod(map, nullptr) == 0) {
    // Bit 8 of the NOD flags becomes bit 5 of the TRE flags, replacing what the TRE header had
    // there. If NOD does not open, the TRE bit stays as read.
    map->treHeader.flags = (map->treHeader.flags & ~0x20u) | (((map->nodHeader.flags >> 8) & 1u) << 5);
  } else {
    map->nod[0] = {};
    map->nod[1] = {};
    map->nodHeader = MDB_nod_header_type{};
  }
  // An empty second name means no sort table is loaded; once one is named, failing to load it
  // fails the whole opening.
  if (map->secondName[0] != '\0') {
    rc = OpenSortFile(map);
    if (rc != 0) return fail(rc);
  }
  rc = MDB_open_dem_at_open(map);
  if (rc != 0) return fail(rc);
  // Viewing state starts at the lowest level present with an empty search box. The id is stored
  // here, so after a failed opening map->mapId is not set from the header.
  map->currentLevel = map->levels.lowest;
  map->searchBoxEmpty = true;
  std::memset(map->searchBox, 0, sizeof map->searchBox);
  map->mapId = mapId;
  return 0;
}
