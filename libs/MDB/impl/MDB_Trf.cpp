// TRF traffic files. The second table is sized by the file, never by the
// header alone.
#include "MDB_Trf.h"

#include <cstdlib>
#include <cstring>

namespace {
// Opens a traffic file, copies its header fields and loads the second table into memory, while
// country records are fetched one at a time from the file. MDB_read_trf_header must succeed first,
// since the record reader takes offsets, counts and the coordinate width from the struct it fills.
// The struct owns the second table, which both reset and close free; reset keeps the file handle.
std::uint32_t U16(const std::uint8_t* b, std::size_t at) { return b[at] | (std::uint32_t{b[at + 1]} << 8); }
std::uint32_t U32(const std::uint8_t* b, std::size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }
}  // namespace

void MDB_reset_trf_file(MDB_trf_file_type* trf) {
  if (!trf) return;
  std::free(trf->secondTable);
  fil::FilePtr_t file = std::move(trf->file);
  *trf = MDB_trf_file_type{};
  trf->file = std::move(file);
}

int MDB_close_trf_file(MDB_trf_file_type* trf) {
  if (!trf) return 1;
  std::free(trf->secondTable);
  *trf = MDB_trf_file_type{};
  return 0;
}

int MDB_read_trf_header(MDB_trf_file_type* trf, const mdb::FileLocation_t& location, const char* name) {
  if (!trf) return 1;
  // Whatever trf held is released first, so the struct must be initialised: its secondTable goes
  // to std::free.
  MDB_close_trf_file(trf);
  auto fail = [&] {
    MDB_close_trf_file(trf);
    return 1;
  };
  if (MDB_eplt_open_file(location, name, trf->file) != 0) return fail();
  // Zero-filled so that fields beyond a short header read as 0.
  std::uint8_t b[73] = {};
  if (MDB_eplt_read(trf->file, 0, b, 2) != 0) return fail();
  const std::uint32_t h = U16(b, 0);
  const std::uint32_t n = h < 73 ? h : 73;
  if (n < 14 || MDB_eplt_read(trf->file, 0, b, n) != 0) return fail();
  if (std::memcmp(b + 2, "DAVIZA TRF", 10) != 0 || U16(b, 12) != 1) return fail();
  trf->headerLength = static_cast<std::uint16_t>(h);
  trf->coordinateBits = b[21];
  trf->byte22 = b[22];
  trf->locationBase = U32(b, 23);
  trf->locationSize = U32(b, 27);
  trf->word31 = U32(b, 31);
  trf->word35 = U32(b, 35);
  trf->value39 = static_cast<std::uint16_t>(U16(b, 39));
  trf->word41 = U32(b, 41);
  trf->largestTrailing = U32(b, 45);
  trf->countryOffset = U32(b, 49);
  trf->countryRecordSize = static_cast<std::uint16_t>(U16(b, 53));
  trf->countryTableSize = U32(b, 55);
  // Division drops a partial last record, and a record size of 0 gives no records: 70 bytes of
  // 20-byte records make 3.
  trf->countryCount =
      static_cast<std::uint16_t>(trf->countryRecordSize ? trf->countryTableSize / trf->countryRecordSize : 0);
  trf->secondOffset = U32(b, 59);
  trf->secondRecordSize = static_cast<std::uint16_t>(U16(b, 63));
  trf->secondTableSize = U32(b, 65);
  trf->secondCount =
      static_cast<std::uint16_t>(trf->secondRecordSize ? trf->secondTableSize / trf->secondRecordSize : 0);
  trf->word69 = U32(b, 69);
  if (trf->secondRecordSize != 0) {
    // Counts whole records, not secondTableSize. Both factors are 16-bit, so the product is at
    // most 65535 * 65535 = 4294836225 and fits the 32-bit casts below.
    const std::uint64_t bytes = std::uint64_t{trf->secondRecordSize} * trf->secondCount;
    const std::int64_t fileSize = MDB_eplt_seek(trf->file, 0, 2);
    if (fileSize < 0 || std::uint64_t{trf->secondOffset} + bytes > static_cast<std::uint64_t>(fileSize)) return fail();
    void* memory = nullptr;
    if (MDB_allocate(static_cast<std::uint32_t>(bytes), &memory) != 0) return fail();
    trf->secondTable = static_cast<std::uint8_t*>(memory);
    if (bytes > 0 && MDB_eplt_read(trf->file, trf->secondOffset, trf->secondTable, static_cast<std::uint32_t>(bytes)) != 0)
      return fail();
  }
  return 0;
}

// rec->number is the input; the caller sets it, and the rest of rec is overwritten.
int MDB_read_trf_country_record(MDB_trf_file_type* trf, MDB_country_record_type* rec) {
  if (!trf || !rec) return 1;
  if (rec->number >= trf->countryCount) return 3;
  const std::uint32_t t = trf->coordinateBits;
  if (t > 32) return 1;
  const std::uint16_t number = rec->number;
  *rec = MDB_country_record_type{};
  rec->number = number;
  const std::uint64_t at = std::uint64_t{trf->countryOffset} + std::uint64_t{number} * trf->countryRecordSize;
  if (at > 0xFFFFFFFFu) return 1;
  MDB_bit_stream_type s;
  auto done = [&](int rc) {
    MDB_close_bit_stream(&s);
    return rc;
  };
  if (MDB_open_bit_stream(trf->file, static_cast<std::uint32_t>(at), 0, &s) != 0) return done(1);
  std::uint32_t head = 0;
  if (MDB_read_bits(&s, 24, &head) != 0) return done(1);
  rec->w = head & 0xFF;
  rec->x = (head >> 8) & 0x3F;
  rec->y = (head >> 14) & 0xF;
  rec->z = ((head >> 18) & 0x1F) + 1;
  for (auto& c : rec->coordinates) {
    std::uint32_t v = 0;
    if (t > 0 && MDB_read_bits(&s, t, &v) != 0) return done(1);
    // Left-aligns the value to 32 bits whatever its stored width: with t = 24, 1 becomes 256.
    c = t == 0 ? 0 : static_cast<std::uint32_t>(std::uint64_t{v} << (32 - t));
  }
  // The fields after the coordinates start on a byte boundary. With t = 21, 24 + 4 * 21 = 108 bits
  // are used and 4 more are skipped.
  if (s.unread % 8) {
    std::uint32_t dummy = 0;
    if (MDB_read_bits(&s, s.unread % 8, &dummy) != 0) return done(1);
  }
  for (auto& table : rec->tables)
    if (MDB_read_sized_uint_and_u16(trf->locationSize, &table.recordSize, &s, &table.start) != 0) return done(1);
  if (MDB_read_bytes(&s, &rec->byte, 1) != 0) return done(1);
  for (auto& v : rec->numbers)
    if (MDB_read_sized_uint(&s, trf->largestTrailing, &v) != 0) return done(1);
  MDB_close_bit_stream(&s);

  std::uint32_t lastEnd = trf->locationSize;
  if (number + 1u < trf->countryCount) {
    // The next record's first table start lies behind its 3-byte head and the coordinates rounded
    // up to whole bytes: 3 + 11 = 14 bytes in for t = 21.
    const std::uint64_t next = at + trf->countryRecordSize + 3 + (4 * t + 7) / 8;
    if (next > 0xFFFFFFFFu) return 1;
    if (MDB_open_bit_stream(trf->file, static_cast<std::uint32_t>(next), 0, &s) != 0) return done(1);
    if (MDB_read_sized_uint(&s, trf->locationSize, &lastEnd) != 0) return done(1);
    MDB_close_bit_stream(&s);
  }
  // A table ends where the following one starts, the last at the next country's first table or at
  // locationSize. The starts are copied now because the loop adds locationBase to them, and the
  // counts need both ends relative to the same base.
  const std::uint32_t ends[3] = {rec->tables[1].start, rec->tables[2].start, lastEnd};
  for (int i = 0; i < 3; ++i) {
    MDB_country_table_type& table = rec->tables[i];
    if (table.recordSize != 0 && ends[i] >= table.start) table.count = (ends[i] - table.start) / table.recordSize;
    table.start += trf->locationBase;
  }
  return 0;
}
