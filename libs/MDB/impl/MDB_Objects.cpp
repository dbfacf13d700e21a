// Points, lines and areas of a subdivision: the classic records, the
// extended lines and areas, and the road-reference blocks.
#include "MDB_Objects.h"
#include "MDB_RoadGeometry.h"
#include "MDB_Geometry.h"

#include <algorithm>
#include <cstring>

namespace {

std::uint32_t Le(const std::uint8_t* b, std::uint32_t n) {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < n; ++i) v |= std::uint32_t{b[i]} << (8 * i);
  return v;
}

// Scales a stored 16-bit distance from the subdivision centre to full 32-bit units: at 24 bits of
// resolution the shift is 8, so -2 becomes -512. The shift is made unsigned because the value can
// be negative, and masked so that resolution 0 does not shift by 32.
std::int32_t Offset16(const std::uint8_t* b, std::uint8_t r) {
  const std::int32_t d = static_cast<std::int16_t>(Le(b, 2));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(d) << ((32u - r) & 31));
}

std::int32_t Add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int64_t ObjectBase(const MDB_work_area_tag_type* map) {
  return std::int64_t{map->rgnHeader.dataOffset} + map->objects.subdivision.dataOffset;
}

// Objects are numbered from 1. A section's cursor and its precision cursor have to be rewound
// together, or the blobs would no longer belong to the records.
void Rewind(MDB_section_cursor_type& c) {
  c.position = c.start;
  c.nextIndex = 1;
}

int PrecisionSectionOf(int section) {
  switch (section) {
    case MDB_SECTION_LINES:
      return MDB_PRECISION_LINES;
    case MDB_SECTION_AREAS:
      return MDB_PRECISION_AREAS;
    case MDB_SECTION_EXT_LINES:
      return MDB_PRECISION_EXT_LINES;
    case MDB_SECTION_EXT_AREAS:
      return MDB_PRECISION_EXT_AREAS;
    default:
      return MDB_PRECISION_POINTS;
  }
}

// The blob of one object in its precision part: where its bytes start and
// how many there are. blob is the precision-area-relative position.
int ReadBlobLength(MDB_work_area_tag_type* map, std::uint32_t blob, std::uint32_t* dataAt, std::uint32_t* length) {
  std::int64_t at = std::int64_t{MDB_precision_area_offset(map)} + blob;
  // Reading the length moves the position past it, to the first data byte. That is a file
  // position, so callers take off the precision area's offset before storing it in a cursor.
  if (int rc = MDB_read_varint(map->rgn, &at, length)) return rc;
  *dataAt = static_cast<std::uint32_t>(at);
  return 0;
}

// Corrects decoded points with the object's precision blob.
int PrecisionPass(MDB_work_area_tag_type* map, std::uint32_t blob, MDB_object_record_type* object) {
  const MDB_subdivision_type& s = map->objects.subdivision;
  std::uint32_t dataAt = 0, length = 0;
  if (int rc = ReadBlobLength(map, blob, &dataAt, &length)) return rc;
  std::uint32_t corrected = 0;
  MDB_box_type box;
  // Layout 0 reads the blob as a second packed stream at the finer resolution, and layout 1 as
  // deltas added to the points; with any other layout the points stay as they are.
  switch (MDB_precision_layout(map)) {
    case 0: {
      MDB_coord_stream_type st;
      st.map = map;
      st.file = map->rgn;
      st.filePosition = dataAt;
      st.bytesLeft = length;
      st.resolution = static_cast<std::uint8_t>(s.resolution + s.precisionBits);
      corrected =
          MDB_decode_packed_coords(&st, &object->points, static_cast<std::uint32_t>(object->points.size()), true);
      box = st.box;
      break;
    }
    case 1: {
      MDB_precision_stream_type ps;
      ps.bits.map = map;
      ps.bits.file = map->rgn;
      ps.bits.filePosition = dataAt;
      ps.bits.bytesLeft = length;
      ps.precisionBits = s.precisionBits;
      corrected = MDB_add_precision_deltas(&ps, &object->points);
      box = ps.box;
      break;
    }
    default:
      return 0;
  }
  // When the blob covers all points but one, the last point is dropped: 12 points with 11
  // corrected become 11. The box changes only if something was corrected.
  if (object->points.size() == corrected + 1) object->points.pop_back();
  if (corrected > 0) object->box = box;
  return 0;
}

// Decodes the points of a classic stream behind its record.
int DecodeStream(MDB_work_area_tag_type* map, MDB_object_record_type* object, std::uint32_t streamAt,
                 std::uint32_t streamLength, std::uint8_t mode, std::int32_t lat, std::int32_t lon,
                 std::uint32_t wanted) {
  const std::uint32_t n = wanted & MDB_WANT_ALL_POINTS;
  object->points.clear();
  if (n == 1) {
    object->points.push_back(MDB_point_type{lat, lon});
    object->box = MDB_box_type{lat, lon, lat, lon};
    return 0;
  }
  MDB_coord_stream_type st;
  st.map = map;
  st.file = map->rgn;
  st.modeFlags = mode;
  st.bytesLeft = streamLength;
  st.filePosition = streamAt;
  st.startLatitude = lat;
  st.startLongitude = lon;
  st.resolution = map->objects.subdivision.resolution;
  const std::uint32_t got = MDB_decode_packed_coords(&st, &object->points, n, false);
  object->box = st.box;
  object->hasExtraBits = st.hasExtraBits;
  return got == 0 ? 2 : 0;
}

}  // namespace

int MDB_make_subdivision_current(MDB_work_area_tag_type* map, std::uint16_t subdivision, bool extended) {
  MDB_subdivision_type& s = map->objects.subdivision;
  if (s.number != subdivision) {
    if (int rc = MDB_select_subdivision(map, subdivision, extended)) return rc;
  } else if (extended && !s.extrasLoaded) {
    if (int rc = MDB_load_subdivision_extras(map, subdivision)) return rc;
  }
  return MDB_load_object_sections(map);
}

// Reads the header of the record under the cursor and leaves the cursor behind its stream, so a
// caller finds the stream at the new position minus streamLength.
int MDB_read_object_record(MDB_work_area_tag_type* map, int section, std::uint8_t header[10],
                           std::uint32_t* streamLength) {
  MDB_object_state_type& o = map->objects;
  MDB_section_cursor_type& c = o.cursors[section];
  MDB_section_cursor_type& pc = o.cursors[PrecisionSectionOf(section)];
  // Past the last record lie other sections' bytes, never a record.
  if (c.position >= c.start + c.size) return 3;
  // Blobs are stored in record order and found by walking, so the precision cursor has to step
  // over one blob for each record passed.
  if (o.subdivision.precisionBits > 0) {
    std::uint32_t dataAt = 0, length = 0;
    if (int rc = ReadBlobLength(map, pc.position, &dataAt, &length)) return rc;
    pc.position = dataAt - MDB_precision_area_offset(map) + length;
    ++pc.nextIndex;
  }
  const std::int64_t at = ObjectBase(map) + c.position;
  if (int rc = MDB_eplt_read(map->rgn, at, header, 9)) return rc;
  std::uint32_t headerLength = 9;
  // The stored length is one less than the bytes that follow: 20 means 21, so a record with a
  // nine-byte header takes 30. Bit 7 of the type byte widens the length field to two bytes.
  std::uint32_t stored = header[8];
  if (header[0] & 0x80) {
    if (int rc = MDB_eplt_read(map->rgn, at + 9, header + 9, 1)) return rc;
    headerLength = 10;
    stored = Le(header + 8, 2);
  }
  *streamLength = stored + 1;
  const std::uint64_t end = std::uint64_t{c.position} + headerLength + *streamLength;
  if (end > std::uint64_t{c.start} + c.size) return 1;
  c.position = static_cast<std::uint32_t>(end);
  ++c.nextIndex;
  return 0;
}

// Records vary in length, so object i is reached by walking. The type and label fields are handed
// back raw, flag bits included, for ReadLine and ReadArea to take apart.
int MDB_read_classic_object(MDB_work_area_tag_type* map, MDB_object_record_type* object, int section,
                            std::uint32_t wanted) {
  if (int rc = MDB_make_subdivision_current(map, object->subdivision, false)) return rc;
  MDB_object_state_type& o = map->objects;
  MDB_section_cursor_type& c = o.cursors[section];
  MDB_section_cursor_type& pc = o.cursors[PrecisionSectionOf(section)];
  if (c.size == 0) return 3;
  const std::uint32_t i = object->indexWord & MDB_INDEX_MASK;
  if (i == 0) return 3;
  // The walk goes on only if the wanted object is the very next one, which makes reading in
  // ascending order cheap; any other index starts again from the first record.
  if (c.nextIndex != i) {
    Rewind(c);
    Rewind(pc);
  }
  std::uint8_t header[10] = {};
  std::uint32_t streamLength = 0, blob = 0;
  while (c.nextIndex <= i) {
    // Noted before the read, because MDB_read_object_record moves the precision cursor on; after
    // the loop it is the blob of object i.
    blob = pc.position;
    if (int rc = MDB_read_object_record(map, section, header, &streamLength)) return rc;
  }
  const MDB_subdivision_type& s = o.subdivision;
  object->type = header[0];
  object->subtype = 0;
  object->label = Le(header + 1, 3);
  const std::uint32_t n = wanted & MDB_WANT_ALL_POINTS;
  if (n == 0) return 0;
  const std::int32_t lon = Add(s.centreLongitude, Offset16(header + 4, s.resolution));
  const std::int32_t lat = Add(s.centreLatitude, Offset16(header + 6, s.resolution));
  std::uint8_t mode = 0;
  // In a line's label field, the top two bits set together select decoding with an extra bit,
  // which is kept only if the caller asks for it.
  if (section == MDB_SECTION_LINES && (object->label & 0xC00000u) == 0xC00000u)
    mode = MDB_COORD_EXTRA_BIT | ((wanted & MDB_WANT_EXTRA_BITS) ? MDB_COORD_KEEP_EXTRA : 0);
  const std::uint32_t streamAt = static_cast<std::uint32_t>(ObjectBase(map) + c.position - streamLength);
  if (int rc = DecodeStream(map, object, streamAt, streamLength, mode, lat, lon, wanted)) return rc;
  if (s.precisionBits > 0) return PrecisionPass(map, blob, object);
  return 0;
}

// Walks the extended section much as MDB_read_classic_object does a classic one, but the record
// has no total length to skip by. Unwanted records must therefore be parsed to their end too, with
// the results thrown away.
int MDB_read_extended_object(MDB_work_area_tag_type* map, MDB_object_record_type* object, bool line,
                             std::uint32_t wanted, MDB_extra_data_type* extra) {
  object->label = 0;
  std::fill(std::begin(object->slots), std::end(object->slots), -1);
  object->kind = line ? 2 : 0;
  if (int rc = MDB_make_subdivision_current(map, object->subdivision, true)) return rc;
  MDB_object_state_type& o = map->objects;
  const int section = line ? MDB_SECTION_EXT_LINES : MDB_SECTION_EXT_AREAS;
  const int area = line ? 1 : 0;
  MDB_section_cursor_type& c = o.cursors[section];
  MDB_section_cursor_type& pc = o.cursors[PrecisionSectionOf(section)];
  if (c.size == 0) return 3;
  const std::uint32_t i = object->indexWord & MDB_INDEX_MASK;
  if (i == 0) return 3;
  if (c.nextIndex != i) {
    Rewind(c);
    Rewind(pc);
  }
  const MDB_subdivision_type& s = o.subdivision;
  const std::int64_t sectionBase = std::int64_t{map->rgnHeader.areas[area][0]} + s.extendedOffset[area];
  // In this mode the geometry decoder is given the precision bits directly, so neither the
  // precision cursor nor PrecisionPass is used.
  const bool huffman = (map->rgnHeader.flags & 0x1E) != 0;
  std::uint8_t head[6] = {};
  std::uint32_t streamAt = 0, streamLength = 0, blob = 0;
  while (c.nextIndex <= i) {
    if (c.position >= c.size) return 3;
    const bool isWanted = c.nextIndex == i;
    std::int64_t pos = sectionBase + c.position;
    if (int rc = MDB_eplt_read(map->rgn, pos, head, 6)) return rc;
    pos += 6;
    std::uint32_t length = 0;
    if (int rc = MDB_read_varint(map->rgn, &pos, &length)) return rc;
    const std::uint32_t at = static_cast<std::uint32_t>(pos);
    pos += length;
    // Extended types lie above the classic ones, which end at 0x3F for lines and 0x7F for areas: a
    // stored 5 becomes 0x45 for a line and 0x85 for an area.
    const std::uint32_t type = head[0] + (line ? 0x40u : 0x80u);
    const std::uint32_t subtype = head[1] & 0x1Fu;
    if (isWanted) {
      object->type = static_cast<std::uint16_t>(type);
      object->subtype = static_cast<std::uint8_t>(subtype);
      streamAt = at;
      streamLength = length;
    }
    // Three flags in the second byte tell which parts follow, in fixed order: label, extra data,
    // optional fields. A part that is present moves pos on even for an unwanted record, since the
    // next part starts where it ends.
    if (head[1] & 0x20) {
      if (isWanted) {
        std::uint8_t b[3] = {};
        if (int rc = MDB_eplt_read(map->rgn, pos, b, 3)) return rc;
        const std::uint32_t label = Le(b, 3);
        object->label = (label & 0xC00000u) ? 0 : label;
      }
      pos += 3;
    }
    if (head[1] & 0x80) {
      if (int rc = MDB_read_extra_data(map, line ? MDB_CLASS_EXT_LINE : MDB_CLASS_EXT_AREA, type, subtype, &pos,
                                       isWanted ? extra : nullptr))
        return rc;
    }
    if (head[1] & 0x40) {
      std::int32_t scratch[4] = {-1, -1, -1, -1};
      if (int rc =
              MDB_read_optional_fields(map, section, object->kind, &pos, isWanted ? object->slots : scratch, nullptr))
        return rc;
    }
    MDB_skip_trailing_fields(map, section, &pos);
    if (s.precisionBits > 0 && !huffman) {
      blob = pc.position;
      std::uint32_t dataAt = 0, blobLength = 0;
      if (int rc = ReadBlobLength(map, pc.position, &dataAt, &blobLength)) return rc;
      pc.position = dataAt - MDB_precision_area_offset(map) + blobLength;
      ++pc.nextIndex;
    }
    const std::int64_t end = pos - sectionBase;
    if (end > std::int64_t{c.size}) return 1;
    c.position = static_cast<std::uint32_t>(end);
    ++c.nextIndex;
  }
  const std::uint32_t n = wanted & MDB_WANT_ALL_POINTS;
  if (n == 0) return 0;
  const std::int32_t lon = Add(s.centreLongitude, Offset16(head + 2, s.resolution));
  const std::int32_t lat = Add(s.centreLatitude, Offset16(head + 4, s.resolution));
  if (huffman) {
    object->points.assign(1, MDB_point_type{lat, lon});
    object->box = MDB_box_type{lat, lon, lat, lon};
    return MDB_decode_extended_geometry(map, map->rgn, streamAt, s.resolution, s.precisionBits, streamLength, object,
                                        wanted, false);
  }
  const std::uint8_t mode = line ? MDB_COORD_SELF_DESCRIBED : (MDB_COORD_SELF_DESCRIBED | MDB_COORD_KEEP_EXTRA);
  if (int rc = DecodeStream(map, object, streamAt, streamLength, mode, lat, lon, wanted)) return rc;
  if (s.precisionBits > 0) return PrecisionPass(map, blob, object);
  return 0;
}

namespace {

// Indexed points come first in the numbering and the others follow: with 10 indexed points, index
// 12 is the second of the others. The fields are reset at the start so that a failed read leaves
// no label from an earlier point.
int ReadPoint(MDB_work_area_tag_type* map, MDB_point_record_type* point, MDB_extra_data_type* extra) {
  if (extra) *extra = MDB_extra_data_type{};
  point->label = 0xFFFFFFFF;
  point->poiReference = 0xFFFFFFFF;
  std::fill(std::begin(point->slots), std::end(point->slots), -1);
  point->extraStart = 0;
  point->memberValue = 0xFFFF;
  point->blockPosition = 0;
  point->groupFlags = 0;
  const bool extended = (point->indexWord & MDB_INDEX_EXTENDED) != 0;
  if (int rc = MDB_make_subdivision_current(map, point->subdivision, extended)) return rc;
  MDB_object_state_type& o = map->objects;
  if (extended) {
    if (o.cursors[MDB_SECTION_EXT_POINTS].size == 0) return 3;
    return MDB_read_extended_points(map, point, extra);
  }
  MDB_section_cursor_type& ind = o.cursors[MDB_SECTION_INDEXED_POINTS];
  MDB_section_cursor_type& pts = o.cursors[MDB_SECTION_POINTS];
  if (ind.size == 0 && pts.size == 0) return 3;
  const std::uint32_t i = point->indexWord & MDB_INDEX_MASK;
  if (i == 0) return 3;
  const MDB_subdivision_type& s = o.subdivision;
  const std::uint32_t m = ind.size / 8;
  std::uint8_t b[9] = {};
  if (i <= m) {
    if (int rc = MDB_eplt_read(map->rgn, ObjectBase(map) + ind.start + 8 * (i - 1), b, 8)) return rc;
    ind.position = ind.start + 8 * i;
    ind.nextIndex = static_cast<std::uint16_t>(i + 1);
    // Reading the first point starts a new pass, so the ordinary points begin again too.
    if (i == 1) Rewind(pts);
    point->type = b[0];
    point->subtype = 0;
    point->label = Le(b + 1, 3) & 0x3FFFFF;
  } else {
    const std::uint32_t j = i - m;
    if (pts.nextIndex != j) Rewind(pts);
    for (;;) {
      // Standing exactly at the section's end means that there is no such point, while a leftover
      // of fewer than eight bytes means a damaged section.
      if (pts.position >= pts.start + pts.size) return 3;
      if (pts.position + 8 > pts.start + pts.size) return 1;
      if (int rc = MDB_eplt_read(map->rgn, ObjectBase(map) + pts.position, b, 8)) return rc;
      // Bit 7 of the fourth byte announces a ninth byte, which holds the subtype. The length must
      // be right for points that are only passed over too, or the walk would lose its place.
      const std::uint32_t length = (b[3] & 0x80) ? 9 : 8;
      if (pts.position + length > pts.start + pts.size) return 1;
      const bool found = pts.nextIndex == j;
      if (found && length == 9) {
        if (int rc = MDB_eplt_read(map->rgn, ObjectBase(map) + pts.position + 8, b + 8, 1)) return rc;
      }
      pts.position += length;
      ++pts.nextIndex;
      if (found) break;
    }
    point->type = b[0];
    const std::uint32_t field = Le(b + 1, 3);
    point->subtype = (field & 0x800000u) ? static_cast<std::uint8_t>(b[8] & 0x3F) : 0;
    if (field & 0x400000u)
      point->poiReference = field & 0x3FFFFF;
    else
      point->label = field & 0x3FFFFF;
  }
  point->longitude = Add(s.centreLongitude, Offset16(b + 4, s.resolution));
  point->latitude = Add(s.centreLatitude, Offset16(b + 6, s.resolution));
  const std::uint32_t p = s.precisionBits;
  if (p > 0) {
    // Precision values have a fixed width, p + 1 bits for longitude and as many for latitude,
    // packed without gaps, so point i is found by its index. With p = 2 and i = 4 the bit is 18:
    // byte 2, shift 2, and one byte is enough.
    const std::uint32_t bit = (2 * p + 2) * (i - 1);
    const std::uint32_t count = ((bit % 8) + 2 * p + 2 + 7) / 8;
    std::uint8_t bytes[4] = {};
    const std::int64_t at = std::int64_t{MDB_precision_area_offset(map)} + s.precisionOffset[5] + bit / 8;
    if (int rc = MDB_eplt_read(map->rgn, at, bytes, count)) return rc;
    const std::uint32_t v = Le(bytes, count) >> (bit % 8);
    const std::uint32_t w = p + 1;
    // Extends the sign of a w-bit value by flipping and then subtracting the top bit: with w = 3,
    // 6 becomes 2 - 4 = -2, and 3 becomes 7 - 4 = 3.
    const auto signedPart = [w](std::uint32_t x) {
      const std::uint32_t m1 = 1u << (w - 1);
      return static_cast<std::int32_t>(((x & ((1u << w) - 1)) ^ m1) - m1);
    };
    // A step of precision is worth 2 to the power of 8 - p units, so with p = 2 the value -2 moves
    // the point by -128.
    point->longitude =
        Add(point->longitude, static_cast<std::int32_t>(static_cast<std::uint32_t>(signedPart(v)) << (8 - p)));
    point->latitude =
        Add(point->latitude, static_cast<std::int32_t>(static_cast<std::uint32_t>(signedPart(v >> w)) << (8 - p)));
  }
  return 0;
}

int ReadLine(MDB_work_area_tag_type* map, MDB_line_wrapper_type* wrapper, std::uint32_t wanted,
             MDB_extra_data_type* extra) {
  if (extra) *extra = MDB_extra_data_type{};
  MDB_object_record_type& line = wrapper->line;
  std::fill(std::begin(line.slots), std::end(line.slots), -1);
  line.hasExtraBits = 0;
  if (line.indexWord & MDB_INDEX_ROAD_REFERENCE) {
    MDB_object_state_type& o = map->objects;
    if (o.subdivision.number != line.subdivision) {
      if (int rc = MDB_select_subdivision(map, line.subdivision, false)) return rc;
    }
    if (int rc = MDB_load_object_sections(map)) return rc;
    if (int rc = MDB_find_road_reference(map, line.indexWord & MDB_INDEX_MASK, &wrapper->routingIndex, &wrapper->low,
                                         &wrapper->high))
      return rc;
    // The road is read at the level of the subdivision that names it.
    const std::uint8_t saved = map->currentLevel;
    map->currentLevel = o.subdivision.level;
    // The result is held back so that the level is restored whether or not the road could be read.
    const int rc = MDB_read_road_object(map, wrapper, wanted);
    map->currentLevel = saved;
    return rc;
  }
  if (line.indexWord & MDB_INDEX_EXTENDED) {
    wrapper->oneWay = 0;
    wrapper->roadOffset = 0xFFFFFFFF;
    return MDB_read_extended_object(map, &line, true, wanted, extra);
  }
  line.kind = 2;
  const int rc = MDB_read_classic_object(map, &line, MDB_SECTION_LINES, wanted);
  if (rc != 0 && rc != 2) return rc;
  // Bit 6 of the type byte is the one-way flag and bit 7 the length flag, leaving six bits of
  // type: 0x46 is a one-way line of type 6.
  const std::uint32_t typeByte = line.type;
  wrapper->oneWay = (typeByte & 0x40) ? 1 : 0;
  line.type = static_cast<std::uint16_t>(typeByte & 0x3F);
  // The top bit says that the rest is a road offset and not a label, so 0x800123 yields road
  // offset 0x123. The field that is not given is set to all ones, which sends MDB_get_label to the
  // road for its label.
  if (line.label & 0x800000u) {
    wrapper->roadOffset = line.label & 0x3FFFFF;
    line.label = 0xFFFFFFFF;
  } else {
    line.label &= 0x3FFFFF;
    wrapper->roadOffset = 0xFFFFFFFF;
  }
  return rc;
}

int ReadArea(MDB_work_area_tag_type* map, MDB_object_record_type* area, std::uint32_t wanted,
             MDB_extra_data_type* extra) {
  if (extra) *extra = MDB_extra_data_type{};
  std::fill(std::begin(area->slots), std::end(area->slots), -1);
  area->hasExtraBits = 0;
  if (area->indexWord & MDB_INDEX_EXTENDED) return MDB_read_extended_object(map, area, false, wanted, extra);
  area->kind = 0;
  const int rc = MDB_read_classic_object(map, area, MDB_SECTION_AREAS, wanted);
  if (rc != 0 && rc != 2) return rc;
  area->type = static_cast<std::uint16_t>(area->type & 0x7F);
  area->label &= 0x3FFFFF;
  return rc;
}

// An object that the work area's filter refuses is not there for the caller.
int Filtered(MDB_work_area_tag_type* map, int rc, std::uint8_t kind, std::uint16_t type, std::uint8_t subtype) {
  // A refused object gives the same 3 as a missing one, though its fields have been filled. Other
  // results pass unchanged, since the type may not have been read.
  if ((rc == 0 || rc == 2) && !MDB_object_accepted(map, kind, type, subtype)) return 3;
  return rc;
}

}  // namespace

int MDB_read_point(MDB_work_area_tag_type* map, MDB_point_record_type* point, MDB_extra_data_type* extra) {
  if (!map || !point) return 1;
  const int rc = ReadPoint(map, point, extra);
  return Filtered(map, rc, 4, point->type, point->subtype);
}

int MDB_read_line(MDB_work_area_tag_type* map, MDB_line_wrapper_type* wrapper, std::uint32_t wanted,
                  MDB_extra_data_type* extra) {
  if (!map || !wrapper) return 1;
  const int rc = ReadLine(map, wrapper, wanted, extra);
  return Filtered(map, rc, 2, wrapper->line.type, wrapper->line.subtype);
}

int MDB_read_area(MDB_work_area_tag_type* map, MDB_object_record_type* area, std::uint32_t wanted,
                  MDB_extra_data_type* extra) {
  if (!map || !area) return 1;
  const int rc = ReadArea(map, area, wanted, extra);
  return Filtered(map, rc, 0, area->type, area->subtype);
}

// --- Road-reference blocks --------------------------------------------------

int MDB_load_road_reference_block(MDB_work_area_tag_type* map, std::int32_t block) {
  MDB_object_state_type& o = map->objects;
  const MDB_table_type& routing = map->nodHeader.area113;
  if (routing.recordSize == 0 || routing.count == 0 || routing.count > 16777216u) return 1;
  const MDB_section_cursor_type& c = o.cursors[MDB_SECTION_ROAD_REFERENCES];
  if (c.size == 0) return 3;
  MDB_road_reference_block_type& rb = o.roadBlock;
  if (block < 0) return 1;
  std::uint32_t start = 0, before = 0;
  if (block > 0) {
    // Blocks are found only by walking from the first one.
    if (rb.number < 0 || rb.number >= block) {
      if (int rc = MDB_load_road_reference_block(map, 0)) return rc;
    }
    while (rb.number < block - 1) {
      if (int rc = MDB_load_road_reference_block(map, rb.number + 1)) return rc;
    }
    start = rb.end;
    before = rb.entriesBefore + rb.countX + rb.countY + rb.countZ;
  }
  if (start >= c.size) return 3;
  const std::int64_t base = ObjectBase(map) + c.start;
  std::int64_t pos = base + start;
  std::uint32_t length = 0;
  if (int rc = MDB_read_varint(map->rgn, &pos, &length)) return rc;
  if (length == 0) return 1;
  const std::uint32_t bodyStart = static_cast<std::uint32_t>(pos - base);
  if (std::uint64_t{bodyStart} + length > c.size) return 1;
  std::uint8_t head[8] = {};
  const std::uint32_t headRead = std::min<std::uint32_t>(length, 8);
  if (int rc = MDB_eplt_read(map->rgn, pos, head, headRead)) return rc;
  static const std::uint32_t kWidth[4] = {0, 4, 8, 10};
  // The first byte holds three two-bit codes for the widths of the count fields. They add up to at
  // most 30 bits, so the header is no longer than 1 + 3 + 4 = 8 bytes, the size of head.
  const std::uint32_t X = kWidth[head[0] & 3], Y = kWidth[(head[0] >> 2) & 3], Z = kWidth[(head[0] >> 4) & 3];
  if (X + Y + Z >= 33) return 1;
  const std::uint32_t w = routing.count <= 256 ? 1 : routing.count <= 65536 ? 2 : 3;
  const std::uint32_t countBytes = (X + Y + Z + 7) / 8;
  const std::uint32_t headerLength = 1 + w + countBytes;
  if (headerLength > length) return 1;
  const std::uint32_t counts = Le(head + 1 + w, countBytes);
  // Counts are stored minus one, and a width of 0 means none: with four bits, 0 stands for 1 entry
  // and 15 for 16.
  auto field = [&](std::uint32_t at, std::uint32_t width) {
    return width == 0 ? 0u : ((counts >> at) & ((1u << width) - 1)) + 1;
  };
  // Built aside and copied at the end, so a block that fails its checks leaves the one before it
  // current.
  MDB_road_reference_block_type next;
  next.number = block;
  next.start = start;
  next.end = bodyStart + length;
  next.entriesBefore = before;
  next.routingIndex = Le(head + 1, w);
  next.countX = field(0, X);
  next.countY = field(X, Y);
  next.countZ = field(X + Y, Z);
  next.entriesAt = bodyStart + headerLength;
  // X entries take one byte, Z entries two and Y entries ten bits: 3, 2 and 5 of them make 3 + 4 +
  // 7 = 14 bytes.
  const std::uint64_t entryBytes = std::uint64_t{next.countX} + 2ull * next.countZ + (10ull * next.countY + 7) / 8;
  if (next.entriesAt + entryBytes > next.end) return 1;
  rb = next;
  return 0;
}

namespace {

// Counts k from 0 in stored order, which is X, Z, Y although the header gives the counts as X, Y,
// Z. X entries have a high of 0, Y entries one from 1 to 4.
int ReadEntry(MDB_work_area_tag_type* map, std::uint32_t k, std::uint32_t* low, std::uint32_t* high) {
  const MDB_road_reference_block_type& rb = map->objects.roadBlock;
  const std::int64_t at = ObjectBase(map) + map->objects.cursors[MDB_SECTION_ROAD_REFERENCES].start + rb.entriesAt;
  std::uint8_t b[3] = {};
  if (k < rb.countX) {
    if (int rc = MDB_eplt_read(map->rgn, at + k, b, 1)) return rc;
    *low = b[0];
    *high = 0;
  } else if (k < rb.countX + rb.countZ) {
    if (int rc = MDB_eplt_read(map->rgn, at + rb.countX + 2 * (k - rb.countX), b, 2)) return rc;
    *low = b[0];
    *high = b[1];
  } else {
    // Ten bits are taken across byte borders: the fourth entry starts at bit 30, so two bytes from
    // byte 3 are read and shifted by 6. A value of 0x2A5 gives low 0xA5 and high 3.
    const std::uint32_t bit = 10 * (k - rb.countX - rb.countZ);
    const std::int64_t area = at + rb.countX + 2 * rb.countZ;
    const std::uint32_t n = (bit % 8 + 10 + 7) / 8;
    if (int rc = MDB_eplt_read(map->rgn, area + bit / 8, b, n)) return rc;
    const std::uint32_t v = (Le(b, n) >> (bit % 8)) & 0x3FF;
    *low = v & 0xFF;
    *high = (v >> 8) + 1;
  }
  return 0;
}

}  // namespace

// Entries are numbered from 1 across all blocks. The search starts at the current block if i lies
// beyond the entries before it, otherwise at block 0; an index past the last entry ends with the 3
// of the failed load.
int MDB_find_road_reference(MDB_work_area_tag_type* map, std::uint32_t i, std::uint32_t* routingIndex,
                            std::uint32_t* low, std::uint32_t* high) {
  if (!map || i == 0) return 3;
  MDB_road_reference_block_type& rb = map->objects.roadBlock;
  std::int32_t block = 0;
  if (rb.number >= 0 && i > rb.entriesBefore) block = rb.number;
  for (;;) {
    if (rb.number != block) {
      if (int rc = MDB_load_road_reference_block(map, block)) return rc;
    }
    const std::uint32_t total = rb.countX + rb.countY + rb.countZ;
    if (i <= rb.entriesBefore + total) break;
    ++block;
  }
  const std::uint32_t k = i - rb.entriesBefore - 1;
  if (int rc = ReadEntry(map, k, low, high)) return rc;
  *routingIndex = rb.routingIndex;
  // Leaves the block set so that MDB_read_road_reference_entry goes on with the entry after this
  // one.
  rb.entry = k + 1;
  return 0;
}

// Steps through the entries in order from where the last call or MDB_find_road_reference stopped,
// and moves on only after a successful read. Past the last block the load fails with 3 and leaves
// the state alone, so a repeated call gives 3 again.
int MDB_read_road_reference_entry(MDB_work_area_tag_type* map, std::uint32_t* routingIndex, std::uint32_t* low,
                                  std::uint32_t* high) {
  if (!map) return 1;
  MDB_road_reference_block_type& rb = map->objects.roadBlock;
  if (rb.number < 0) {
    if (int rc = MDB_load_road_reference_block(map, 0)) return rc;
    rb.entry = 0;
  }
  while (rb.entry >= rb.countX + rb.countY + rb.countZ) {
    if (int rc = MDB_load_road_reference_block(map, rb.number + 1)) return rc;
    rb.entry = 0;
  }
  if (int rc = ReadEntry(map, rb.entry, low, high)) return rc;
  *routingIndex = rb.routingIndex;
  ++rb.entry;
  return 0;
}
