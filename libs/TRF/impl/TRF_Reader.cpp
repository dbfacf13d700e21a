// File-level readers of a traffic file.
#include "TRF_Reader.h"

#include <algorithm>
#include <cstring>

namespace trf {

// Decodes single parts of an open source file into memory: the header, a country record, the map
// ids, and the bit-packed lists inside info records. The file-level readers go to the handle by
// absolute offset, while the stream readers work on a Stream_t the caller has already placed and
// read on from there. ReadMapInfos builds on the others: it takes its entry size from the flags or
// from CheckMapInfoSize, and turns to FindMapIndex when the entries carry no map index of their
// own. A failed read ends in TRF_CHECK with a message naming the part.
void ReadHeader(MDB_trf_file_type& trf, Header_t& header) {
  std::uint8_t length[2] = {};
  TRF_CHECK(MDB_eplt_read(trf.file, 0, length, 2) == 0, "Failed to get header size from TRF file");
  // The first two bytes give the header's length, low byte first: 0x34 0x01 is 308. Anything
  // beyond kHeaderSize is cut off, and a shorter header leaves zeros in the bytes it lacks,
  // because the array is cleared before the second read.
  const std::uint32_t n = std::min<std::uint32_t>(length[0] | (length[1] << 8), kHeaderSize);
  header.bytes.fill(0);
  TRF_CHECK(MDB_eplt_read(trf.file, 0, header.bytes.data(), n) == 0, "Can't get TRF header from TRF file");
}

Country_t ReadCountryRecord(MDB_trf_file_type& trf, std::uint16_t index) {
  MDB_country_record_type r;
  r.number = index;
  TRF_CHECK(MDB_read_trf_country_record(&trf, &r) == 0, "Failed to get country record from TRF file");
  Country_t c;
  c.position = index;
  c.extendedCode = r.w;
  c.tableNumber = r.x;
  c.countryCode = r.y;
  c.coordinateWidth = r.z;
  std::copy(std::begin(r.coordinates), std::end(r.coordinates), c.bounding);
  for (int k = 0; k < 3; ++k) {
    // Table starts are held relative to locationBase; ReadIdAndOffset adds the base back when it
    // works out a record's place.
    c.tableOffset[k] = r.tables[k].start - trf.locationBase;
    c.recordSize[k] = r.tables[k].recordSize;
    c.count[k] = r.tables[k].count;
    c.infoBase[k] = r.numbers[k];
  }
  c.widthByte = r.byte;
  return c;
}

void ReadMapIds(MDB_trf_file_type& trf, std::vector<std::uint32_t>& ids) {
  ids.assign(trf.secondCount, 0);
  // Records under four bytes have no room for an id. That counts as a failure only when there are
  // records, since the check at the end lets an empty table pass.
  bool failed = trf.secondRecordSize < 4;
  std::vector<std::uint8_t> record(trf.secondRecordSize);
  for (std::uint32_t i = 0; i < trf.secondCount && !failed; ++i) {
    const std::uint64_t at = std::uint64_t{trf.secondOffset} + std::uint64_t{i} * trf.secondRecordSize;
    if (at > 0xFFFFFFFFu || MDB_eplt_read(trf.file, static_cast<std::int64_t>(at), record.data(), trf.secondRecordSize) != 0) {
      failed = true;
      break;
    }
    // The id is the last four bytes, low byte first, whatever the width of the offset in front of
    // it: in a seven-byte record it starts at byte 3.
    const std::uint8_t* id = record.data() + record.size() - 4;
    ids[i] = id[0] | (std::uint32_t{id[1]} << 8) | (std::uint32_t{id[2]} << 16) | (std::uint32_t{id[3]} << 24);
  }
  TRF_CHECK(!failed || trf.secondCount == 0, "Error reading map id from TRF file");
}

void ReadSizedIndex(Stream_t& stream, std::uint32_t count, std::int64_t& out) {
  std::uint32_t v = 0;
  TRF_CHECK(stream.Le(W(count), v), "Failed to read in variable sized index");
  // Held one above the stored value: a stored 5 becomes 6, and PushReferences takes the one off
  // again.
  out = std::int64_t{v} + 1;
}

// Appends to out without clearing it. The zero byte that ends the text is consumed but not stored,
// so a second call on the same stream starts at the following string, which paired road labels
// rely on.
void ReadLabelString(Stream_t& stream, std::string& out) {
  for (;;) {
    std::uint32_t c = 0;
    TRF_CHECK(stream.Bits(8, c), "Can't get character for label from old trf");
    if (c == 0) return;
    out.push_back(static_cast<char>(c));
  }
}

void ReadLabelList(MDB_trf_file_type& trf, Stream_t& stream, LabelSet_t& set, InfoRecordBase_t::LabelList_t& list,
                   bool aligned, int kind) {
  const char* failure = "Failed to read in labels for location info record";
  list.widthCode = static_cast<std::uint8_t>(stream.Bits(2, failure));
  const std::uint32_t offsetBits = B(trf.word35);
  for (;;) {
    // A width code of 0 stores no language bits and gives language 0; codes 1 to 3 give 2, 4 or 6
    // bits.
    const std::uint32_t language = list.widthCode ? stream.Bits(2 * list.widthCode, failure) : 0;
    const std::uint32_t offset = stream.Bits(offsetBits, failure);
    std::unique_ptr<InfoRecordBase_t::LabelLang_t> label;
    if (kind == kPlainLabel)
      label = std::make_unique<InfoRecordBase_t::LabelLang_t>(static_cast<std::uint8_t>(language), offset);
    else if (kind == kRoadMainLabel)
      label = std::make_unique<InfoTableRoadRecord_t::RoadMainLabelLang_t>(static_cast<std::uint8_t>(language), offset);
    else
      TRF_FAIL("Unrecognized label type");
    list.labels.push_back(set.Insert(std::move(label)));
    // The end bit comes after each label, so a list holds at least one. Without alignment the
    // stream stays in mid-byte, where the road record's extended part has its next field.
    if (stream.Bits(1, failure) == 1) {
      if (aligned) stream.SkipToByte();
      return;
    }
  }
}

// Bits 11 to 14 of the flags hold the entry size less one, which must agree with the size worked
// out from the field widths. For 100 bits that is 13 bytes, so the field must be 12. A field of 15
// means 16 bytes when the entry needs 121 to 128 bits; otherwise one more byte is read and added
// to 16, so 130 bits, or 17 bytes, go with an extra byte of 1.
std::uint32_t CheckMapInfoSize(MDB_trf_file_type& trf, Stream_t& stream, std::uint16_t mapInfoFlags) {
  const std::uint32_t bits = MapInfoBits(trf.byte22, mapInfoFlags, trf.secondCount);
  std::uint32_t size = ((mapInfoFlags >> 11) & 0xF) + 1;
  if (size == 16 && (bits < 121 || bits > 128)) size = 16 + stream.Bits(8, "Failed to read map info size");
  TRF_CHECK(size == (bits + 7) / 8, "Invalid map info size in source TRF file");
  return size;
}

namespace {

// Offset of map record i from the handle's copy of the map table.
std::uint32_t MapStart(MDB_trf_file_type& trf, std::uint32_t i) {
  // What the four-byte id leaves of the record is the offset's width. A record of four bytes or
  // fewer gives 0, which the check refuses.
  const std::uint32_t width = trf.secondRecordSize >= 4 ? trf.secondRecordSize - 4u : 0u;
  TRF_CHECK(width >= 1 && width <= 4, "Invalid size for offset");
  TRF_CHECK(i < trf.secondCount, "Index out of range in map table");
  const std::uint8_t* p = trf.secondTable + std::size_t{i} * trf.secondRecordSize;
  std::uint32_t v = 0;
  for (std::uint32_t b = 0; b < width; ++b) v |= std::uint32_t{p[b]} << (8 * b);
  return v;
}

}  // namespace

// Offsets are relative to word41. With starts 0, 40, 40 and 90 and a position of word41 + 40, the
// search tries record 1, sees that record 2 starts no later than the position, and settles on 2,
// so a record with an empty range is passed over. An empty table leaves matches at 0 and fails.
std::uint32_t FindMapIndex(MDB_trf_file_type& trf, std::uint32_t position) {
  TRF_CHECK(trf.secondTable != nullptr, "Failed to get lock on map location cache buffer");
  // Offsets never decrease, so at most one record's range holds the position.
  std::int64_t low = 0, high = std::int64_t{trf.secondCount} - 1;
  int matches = 0;
  std::uint32_t found = 0;
  while (low <= high) {
    const std::uint32_t i = static_cast<std::uint32_t>((low + high) / 2);
    const std::uint64_t start = std::uint64_t{trf.word41} + MapStart(trf, i);
    if (position < start) {
      high = i - std::int64_t{1};
    } else if (i + 1 == trf.secondCount || position < std::uint64_t{trf.word41} + MapStart(trf, i + 1)) {
      ++matches;
      found = i;
      break;
    } else {
      low = i + std::int64_t{1};
    }
  }
  TRF_CHECK(matches == 1, "Problem locating map id by binary search");
  return found;
}

void ReadMapInfos(MDB_trf_file_type& trf, Stream_t& stream, std::uint16_t& flags, std::uint8_t& extra,
                  std::vector<InfoRecordBase_t::MapInfo_t>& infos, std::uint32_t recordStart) {
  flags = static_cast<std::uint16_t>(stream.Bits(16, "Can't read map info flags in location info record"));
  extra = 0;
  std::uint32_t size = 0;
  // With kExtendedSizes set, a size field of 15 is followed by the extra byte even for exactly 16
  // bytes. Without it the byte is absent for 121 to 128 bits, a case CheckMapInfoSize sorts out.
  if (trf.word69 & kExtendedSizes) {
    size = ((flags >> 11) & 0xF) + 1;
    if (size == 16) {
      extra = static_cast<std::uint8_t>(stream.Bits(8, "Can't read extra map info size byte in location info record"));
      size = 16u + extra;
    }
  } else {
    size = CheckMapInfoSize(trf, stream, flags);
    const std::uint32_t bits = MapInfoBits(trf.byte22, flags, trf.secondCount);
    if (size >= 16 && (bits < 121 || bits > 128)) extra = static_cast<std::uint8_t>(size - 16);
  }
  const std::uint32_t segment = ((flags >> 1) & 0x1F) + 1;
  const std::uint32_t box = ((flags >> 6) & 0x1F) + 1;
  bool haveImplicit = false;
  std::uint32_t implicitIndex = 0;
  for (;;) {
    // The next entry is found by size and not by where the last field ends, which steps over the
    // padding. It has to be worked out before the entry's first bit is read.
    const std::uint32_t next = stream.BytePosition() + size;
    InfoRecordBase_t::MapInfo_t info;
    const std::uint32_t last = stream.Bits(1, "Can't read termination bit for map info record");
    if (flags & 1) {
      info.sourceMapIndex = stream.Bits(B(trf.secondCount), "Can't read map index in map info record");
    } else {
      // Looked up by the record's own start: a position read ahead could lie
      // in the next map's range.
      if (!haveImplicit) implicitIndex = FindMapIndex(trf, recordStart);
      haveImplicit = true;
      info.sourceMapIndex = implicitIndex;
    }
    info.direction = stream.Bits(1, "Can't read direction bit in map info record");
    info.linkId = stream.Bits(trf.byte22, "Can't read link id in map info record");
    info.firstSegment = stream.Bits(segment, "Can't get starting aseg idx for map info record");
    info.lastSegment = stream.Bits(segment, "Can't get ending aseg for map info record");
    for (auto& v : info.box) v = stream.Bits(box, "Can't get bounding box value for map info");
    infos.push_back(info);
    if (last == 1) return;
    TRF_CHECK(stream.MoveTo(next), "Can't move to next map info record");
  }
}

}  // namespace trf
