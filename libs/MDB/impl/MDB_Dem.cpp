// The DEM subfile's header and zoom records.
#include "MDB_Map.h"

#include <cstring>

namespace {

std::uint32_t U16(const std::uint8_t* b, std::size_t at) { return b[at] | (std::uint32_t{b[at + 1]} << 8); }
std::uint32_t U32(const std::uint8_t* b, std::size_t at) {
  // Little-endian, built from two 16-bit halves: bytes 78 56 34 12 give 0x12345678.
  return U16(b, at) | (U16(b, at + 2) << 16);
}
std::int32_t S32(const std::uint8_t* b, std::size_t at) { return static_cast<std::int32_t>(U32(b, at)); }

// A full turn is 2^32 units, as the eastward wrap below uses it, so this is a quarter turn and
// latitudes lie within plus or minus 90 degrees.
constexpr std::int64_t kPole = 0x40000000;

}  // namespace

// Returns 0 when at least one zoom record was stored, 3 when the subfile holds nothing this reader
// takes, and 1 for a damaged or unreadable one. The state is filled as reading goes on, so after a
// failure it may be half new. With which equal to 1, just the first record is read.
int MDB_read_dem_header(MDB_work_area_tag_type* map, int which) {
  if (!map) return 1;
  MDB_dem_state_type& d = map->dem;
  if (!MDB_eplt_is_open(d.file)) return 1;
  std::uint8_t head[14] = {};
  if (MDB_eplt_read(d.file, d.base, head, sizeof head) != 0) return 1;
  if (std::memcmp(head + 2, "DAVIZA DEM", 10) != 0) return 1;
  if ((U16(head, 12) & 0x7FFF) != 1) return 3;
  const std::int64_t size = MDB_eplt_seek(d.file, 0, 2);
  if (size < 0) return 1;
  d.fileSize = static_cast<std::uint32_t>(size);
  const std::int32_t headerLength = static_cast<std::int32_t>(U16(head, 0));
  // The header says how much of these 20 bytes exists. A length of 30 gives 9 bytes and the rest
  // stay zero; a length below 21 counts as complete, and anything above 41 is cut to 20.
  std::int32_t n = headerLength < 21 ? 20 : headerLength - 21;
  if (n > 20) n = 20;
  std::uint8_t f[20] = {};
  if (n > 0 && MDB_eplt_read(d.file, std::int64_t{d.base} + 21, f, static_cast<std::uint32_t>(n)) != 0) return 1;
  const std::uint32_t unit = U32(f, 0) & 3;
  if (unit > 1) return 3;
  d.unitFlag = unit == 0 ? 1 : 0;
  d.copiedBit = U32(f, 16) & 1;
  const std::uint32_t count = U16(f, 4);
  const std::uint32_t recordSize = U16(f, 10);
  const std::uint32_t offset = U32(f, 12);
  const std::uint32_t records = which == 1 ? (count > 0 ? 1 : 0) : count;
  bool stored = false;
  for (std::uint32_t i = 0; i < records; ++i) {
    const std::int64_t at = std::int64_t{offset} + std::int64_t{i} * recordSize;
    std::uint8_t r[60] = {};
    if (MDB_eplt_read(d.file, at, r, 1) != 0) return 1;
    // Tested before the other 59 bytes are read, so an unknown table number at the very end of the
    // file is skipped and not a failure.
    if (r[0] > 1) continue;
    if (MDB_eplt_read(d.file, at + 1, r + 1, 59) != 0) return 1;
    const std::uint8_t level = r[1];
    if (level < map->levels.lowest || level > map->levels.highest || level > 8) return 1;
    MDB_dem_zoom_type z;
    z.table = r[0];
    z.level = level;
    const std::uint32_t tc = U32(r, 2), tr = U32(r, 6), lh = U32(r, 10), lw = U32(r, 14);
    const std::uint32_t tw = U32(r, 20), th = U32(r, 24);
    z.tileColumns = static_cast<std::uint16_t>(tc);
    z.tileRows = static_cast<std::uint16_t>(tr);
    z.lastRowHeight = static_cast<std::uint16_t>(lh + 1);
    z.lastColumnWidth = static_cast<std::uint16_t>(lw + 1);
    z.value18 = static_cast<std::uint16_t>(U16(r, 18));
    // The file stores one less than the size: 255 gives 256. The spans below step by the stored
    // value, so tr 2, th 255 and lh 99 reach 2 * 255 + 99 + 1 = 610 latitude steps south.
    z.tileWidth = tw + 1;
    z.tileHeight = th + 1;
    z.value28 = static_cast<std::uint16_t>(U16(r, 28));
    z.value30 = static_cast<std::uint16_t>(U16(r, 30));
    z.value32 = U32(r, 32);
    z.value36 = U32(r, 36);
    z.west = S32(r, 40);
    z.north = S32(r, 44);
    z.latitudeStep = S32(r, 48);
    z.longitudeStep = S32(r, 52);
    z.value56Low = static_cast<std::uint16_t>(U16(r, 56));
    z.value56High = static_cast<std::uint16_t>(U16(r, 58));
    if (z.latitudeStep <= 0 || z.longitudeStep <= 0) return 1;
    if (z.north < -kPole || z.north > kPole) return 1;
    // Spans are formed wider than 64 bits: the factors come from the file.
    const __int128 south = __int128{z.north} -
                           (__int128{tr} * th + lh + 1) * __int128{z.latitudeStep};
    if (south < -kPole || south > kPole) return 1;
    z.south = static_cast<std::int32_t>(south);
    // A table starting at the lowest longitude gets the highest one as its east edge, whatever its
    // columns add up to.
    if (z.west == INT32_MIN) {
      z.east = 0x7FFFFFFF;
    } else {
      __int128 east = __int128{z.west} + (__int128{tc} * tw + lw + 1) * __int128{z.longitudeStep};
      const __int128 turn = __int128{1} << 32;
      // Takes off as many whole turns as bring east back into 32 signed bits. 0x80000000 is 1 too
      // far, which rounds up to one turn and gives -0x80000000.
      if (east > 0x7FFFFFFF) east -= ((east - 0x7FFFFFFF + turn - 1) / turn) * turn;
      z.east = static_cast<std::int32_t>(east);
    }
    z.present = true;
    d.tables[z.table][level] = z;
    stored = true;
  }
  if (!stored) return 3;
  d.currentTable = 0;
  d.currentTile = -1;
  d.tileByte = 9;
  d.tileLongitude = 0x80000000u;
  return 0;
}

int MDB_open_dem_at_open(MDB_work_area_tag_type* map) {
  if (!map) return 1;
  map->dem = MDB_dem_state_type{};
  // A map without elevations is complete.
  if (MDB_find_subfile(map->dem.file, map->mapName, "DEM", map->location, &map->dem.base) != 0) {
    map->dem = MDB_dem_state_type{};
    return 0;
  }
  const int rc = MDB_read_dem_header(map, 0);
  // Drops the file handle together with tables filled before the failure.
  if (rc != 0) map->dem = MDB_dem_state_type{};
  // A subfile without usable records counts as a map without elevations, so opening the map still
  // succeeds.
  return rc == 3 ? 0 : rc;
}
