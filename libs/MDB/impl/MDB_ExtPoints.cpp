// Extended points: the walk over a subdivision's records, their optional and
// trailing fields, extra-precision bits, and point groups that stand for
// several points.
#include <algorithm>

#include "MDB_Huffman.h"
#include "MDB_Objects.h"

namespace {

// Little-endian for up to 4 bytes: 34 12 with n = 2 gives 0x1234.
std::uint32_t Le(const std::uint8_t* b, std::uint32_t n) {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < n; ++i) v |= std::uint32_t{b[i]} << (8 * i);
  return v;
}

// n must not exceed 4, the size of the buffer. On failure the output keeps its earlier value.
int ReadLe(MDB_work_area_tag_type* map, std::int64_t at, std::uint32_t n, std::uint32_t* v) {
  std::uint8_t b[4] = {};
  if (int rc = MDB_eplt_read(map->rgn, at, b, n)) return rc;
  *v = Le(b, n);
  return 0;
}

// Goes through unsigned because signed overflow is undefined; a longitude that passes the half
// turn wraps round to the other side.
std::int32_t Add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

const std::uint32_t* Descriptor(const MDB_work_area_tag_type* map, int section) {
  return map->rgnHeader.areas[section - MDB_SECTION_EXT_AREAS];
}

// Slot (1-4) that optional field f fills, per object kind: area, line, point.
int SlotOf(std::uint32_t f, int kind) {
  // Rows are fields 0 to 3, columns are area, line and point. Field 0 of a point goes to slot 3
  // and field 2 to slot 1. Kinds other than 0 and 2 use the point column.
  static const int kSlots[4][3] = {{1, 1, 3}, {4, 4, 4}, {2, 3, 1}, {3, 2, 2}};
  if (f > 3) return 0;
  return kSlots[f][kind == 0 ? 0 : kind == 2 ? 1 : 2];
}

void ClearGroupFields(MDB_point_record_type* p) {
  p->groupFlags = 0;
  p->blockPosition = 0xFFFFFFFF;
}

// The group is part of the walk, so restarting the walk also drops a group that was half read.
MDB_point_group_state_type& Group(MDB_work_area_tag_type* map) { return map->objects.walk.group; }

}  // namespace

// Steps over the optional fields of one record and notes in slots where they lie in the file, not
// what they hold. Slots 3 and 4 are reset to -1; slots 1 and 2 keep the caller's values when their
// fields are absent. After a failure the position may already have moved.
int MDB_read_optional_fields(MDB_work_area_tag_type* map, int section, int kind, std::int64_t* position,
                             std::int32_t slots[4], std::uint32_t* field5) {
  const std::uint32_t* d = Descriptor(map, section);
  const std::uint32_t defined = d[4];
  slots[2] = slots[3] = -1;
  if (field5) *field5 = 0;
  // Without bit 29 no presence word is stored, and every defined field counts as present.
  std::uint32_t presence = 0xFFFFFFFF;
  if (defined & (1u << 29)) {
    if (int rc = MDB_read_varint(map->rgn, position, &presence)) return rc;
  }
  std::uint32_t code = 0, bit = 0;
  for (std::uint32_t f = 0; f < 29; ++f) {
    if (!(defined & (1u << f))) continue;
    // Size codes are packed by defined field, not by field number. With fields 0, 2 and 5 defined,
    // field 5 is the third, so its code sits in bits 4 and 5 of d[5]. The seventeenth code onwards
    // comes from d[6]. The code must be counted even for an absent field, or later ones would use
    // the wrong size.
    const std::uint32_t size = (code < 16 ? d[5] >> (2 * code) : d[6] >> (2 * (code - 16))) & 3;
    ++code;
    // Presence bits are also numbered by defined field: in the same example bit 2 speaks for field
    // 5.
    const bool present = bit < 32 && ((presence >> bit) & 1);
    ++bit;
    if (!present) continue;
    // Taken before a length is read, so the slot of a field with variable length points at that
    // length and not at its data.
    const std::int64_t fieldAt = *position;
    // Codes 0 to 2 mean 1 to 3 bytes; code 3 means that a length is stored in front of the data.
    std::uint32_t length = size + 1;
    if (size == 3) {
      if (int rc = MDB_read_varint(map->rgn, position, &length)) return rc;
    } else if (f == 5 && size == 1 && kind == 4 && field5) {
      // Peeks at the value without moving the position. Anything but the four accepted values is
      // reported as 0, the same as an absent field.
      std::uint32_t v = 0;
      if (int rc = ReadLe(map, *position, 2, &v)) return rc;
      *field5 = (v == 0x0D0D || v == 0x0E0D || v == 0x0F0D || v == 0x100D) ? v : 0;
    }
    if (const int slot = SlotOf(f, kind)) slots[slot - 1] = static_cast<std::int32_t>(fieldAt);
    *position += length;
  }
  return 0;
}

void MDB_skip_trailing_fields(const MDB_work_area_tag_type* map, int section, std::int64_t* position) {
  // The descriptor word holds sizes of 2 bits each, and only their sum matters: binary 1001 stands
  // for 1 + 2 = 3 bytes.
  std::uint32_t w = Descriptor(map, section)[3];
  std::uint32_t sum = 0;
  while (w != 0) {
    sum += w & 3;
    w >>= 2;
  }
  *position += sum;
}

// The two lowest bits choose between headers of 1, 2 and 3 bytes with 2, 6 and 10 flag bits. Byte
// 0x2A is the short form with flags 1 and length 5. Byte 0x07 followed by 0x0123 is the long form:
// flags 1 | 3 << 6 = 0xC1, length 0x12. The position moves only on success.
int MDB_read_block_header(MDB_work_area_tag_type* map, std::uint32_t* position, std::uint32_t* flags,
                          std::uint32_t* length, std::uint32_t* flagBits) {
  std::uint32_t b = 0;
  if (int rc = ReadLe(map, *position, 1, &b)) return rc;
  std::uint32_t more = 0;
  std::uint32_t size = 1;
  if (b & 1) {
    size = (b & 2) ? 3 : 2;
    if (int rc = ReadLe(map, *position + 1, size - 1, &more)) return rc;
  }
  if (!(b & 1)) {
    *flags = (b >> 1) & 3;
    *length = b >> 3;
    *flagBits = 2;
  } else if (!(b & 2)) {
    *flags = b >> 2;
    *length = more;
    *flagBits = 6;
  } else {
    *flags = (b >> 2) | ((more & 0xF) << 6);
    *length = (more >> 4) & 0xFFF;
    *flagBits = 10;
  }
  *position += size;
  return 0;
}

// Does not know where the group ends, so the caller must compare the new position with it.
int MDB_skip_block(MDB_work_area_tag_type* map, std::uint32_t* position) {
  std::uint32_t flags = 0, length = 0, bits = 0;
  if (int rc = MDB_read_block_header(map, position, &flags, &length, &bits)) return rc;
  *position += length;
  return 0;
}

namespace {

// One member block: its label (or a reference to the block itself) and value.
int ReadMemberBlock(MDB_work_area_tag_type* map, std::uint32_t* position, std::uint32_t* label, std::uint16_t* value) {
  MDB_point_group_state_type& g = Group(map);
  const std::uint32_t blockAt = *position;
  std::uint32_t flags = 0, length = 0, bits = 0;
  if (int rc = MDB_read_block_header(map, position, &flags, &length, &bits)) return rc;
  const std::uint32_t end = *position + length;
  // The block must lie within its group; the reads below are then checked against the block alone.
  if (end > g.end) return 1;
  // A separate offset, because the position finally moves to the block's end even if some of its
  // bytes were not used.
  std::uint32_t at = *position;
  *value = 0xFFFF;
  if (flags & 2) {
    // Gives 4, 6, 8 or 10 bits, chosen by the two lowest bits of the group's optional flag byte,
    // which the group header shifts up by 17.
    const std::uint32_t valueBits = ((g.flags >> 16) & 6) + 4;
    const std::uint32_t inFlags = bits - 2;
    std::uint32_t v = flags >> 2;
    // The low bits of the value sit in the header flags and the rest follows in whole bytes. A
    // 10-bit value with 6 flag bits has 4 bits there, so (6 + 7) / 8 = 1 more byte is read and
    // placed above them.
    if (valueBits > inFlags) {
      const std::uint32_t n = (valueBits - inFlags + 7) / 8;
      std::uint32_t more = 0;
      if (at + n > end) return 1;
      if (int rc = ReadLe(map, at, n, &more)) return rc;
      at += n;
      v |= more << inFlags;
    }
    v &= (1u << valueBits) - 1;
    *value = static_cast<std::uint16_t>(v);
    g.lastValue = v;
  }
  // Either the block itself serves as the label, marked by the top bit, or 3 bytes follow of which
  // 22 bits are kept. The mask keeps a stored label from being mistaken for a block reference.
  if (flags & 1) {
    *label = blockAt | 0x80000000u;
  } else {
    if (at + 3 > end) return 1;
    std::uint32_t l = 0;
    if (int rc = ReadLe(map, at, 3, &l)) return rc;
    *label = l & 0x3FFFFF;
  }
  *position = end;
  return 0;
}

// Bits of the group's coordinate area, MSB first, left-aligned; bits past
// the group's end read as 0.
std::uint32_t PeekBits(MDB_work_area_tag_type* map, std::uint32_t start, std::uint32_t bit, std::uint32_t end) {
  // 32 bits that start up to 7 bits into a byte can touch 39 bits, hence five bytes. For bit 3 the
  // 40-bit value is shifted right by 5, and the cast drops the 3 bits already used.
  std::uint8_t b[5] = {};
  const std::uint32_t at = start + bit / 8;
  if (at < end) MDB_eplt_read(map->rgn, at, b, std::min<std::uint32_t>(5, end - at));
  std::uint64_t v = 0;
  for (int i = 0; i < 5; ++i) v = (v << 8) | b[i];
  return static_cast<std::uint32_t>(v >> (8 - bit % 8));
}

int TakeBits(MDB_work_area_tag_type* map, std::uint32_t n, std::uint32_t* out) {
  MDB_point_group_state_type& g = Group(map);
  // The coordinate bits follow the type bytes, one for each member.
  const std::uint32_t start = g.typeBytes + g.count;
  // PeekBits pads with zeros past the end, so the check has to be made here, in 64 bits because
  // bit positions can exceed 32.
  if (std::uint64_t{start} * 8 + g.coordinateBits + n > std::uint64_t{g.end} * 8) return 1;
  *out = n == 0 ? 0 : PeekBits(map, start, g.coordinateBits, g.end) >> (32 - n);
  g.coordinateBits += n;
  return 0;
}

}  // namespace

// Reads one member's offset from the member before it, longitude first. The outputs are written
// only when both axes succeed, though the bit position may have moved before a failure.
int MDB_read_group_coord(MDB_work_area_tag_type* map, std::int32_t* dLongitude, std::int32_t* dLatitude) {
  MDB_point_group_state_type& g = Group(map);
  MDB_huffman_table_type table;
  if (int rc = MDB_load_huffman_table(map, (map->netHeader.word55 >> 2) & 15, &table)) return rc;
  const MDB_subdivision_type& s = map->objects.subdivision;
  // Scales a symbol to map units. Resolution 20 with 2 precision bits gives a shift of 10, so
  // symbol 3 means 3072.
  const std::uint32_t shift = (32u - s.resolution - s.precisionBits) & 31;
  const std::uint32_t start = g.typeBytes + g.count;
  int rc = 0;
  std::int32_t out[2] = {};
  const std::int8_t signs[2] = {g.longitudeSign, g.latitudeSign};
  for (int axis = 0; axis < 2 && rc == 0; ++axis) {
    std::uint32_t symbol = 0, length = 0;
    const std::uint32_t bits = PeekBits(map, start, g.coordinateBits, g.end);
    // Failures from here on leave the loop and do not return, so that the table is released below.
    if ((rc = MDB_huffman_lookup(&table, bits, &symbol, &length)) != 0) break;
    if (std::uint64_t{start} * 8 + g.coordinateBits + length > std::uint64_t{g.end} * 8) {
      rc = 1;
      break;
    }
    g.coordinateBits += length;
    std::int32_t v = static_cast<std::int32_t>(symbol << shift);
    // Zero has no sign bit in the stream; reading one would put every later member out of step.
    if (v != 0) {
      if (signs[axis] < 0) {
        v = -v;
      } else if (signs[axis] == 0) {
        // A shared sign of 0 means that each value carries its own sign bit.
        std::uint32_t negative = 0;
        if ((rc = TakeBits(map, 1, &negative)) != 0) break;
        if (negative) v = -v;
      }
    }
    out[axis] = v;
  }
  MDB_release_huffman_table(&table);
  if (rc != 0) return rc;
  *dLongitude = out[0];
  *dLatitude = out[1];
  return 0;
}

// Sets up the group whose data begins at dataStart. The point must already hold the record's
// coordinates, since the members are offsets from it. If the wanted index lies beyond the group,
// entered stays false and the caller can step over all of it using just end and count.
int MDB_read_group_header(MDB_work_area_tag_type* map, MDB_point_record_type* point, std::uint32_t dataStart,
                          std::uint8_t subtype, std::uint32_t wanted, bool* entered) {
  MDB_extended_point_walk_type& walk = map->objects.walk;
  MDB_point_group_state_type& g = walk.group;
  g = MDB_point_group_state_type{};
  *entered = false;
  std::uint32_t h = 0;
  if (int rc = ReadLe(map, dataStart, 1, &h)) return rc;
  if ((h & 0xE0) != 0xE0) return 1;
  std::int64_t pos = dataStart + 1;
  std::uint32_t length = 0;
  if (int rc = MDB_read_varint(map->rgn, &pos, &length)) return rc;
  g.end = static_cast<std::uint32_t>(pos + length);
  std::uint32_t code = 0;
  const std::uint32_t codeBytes = (h & 2) ? 2 : 1;
  if (pos + codeBytes > g.end) return 1;
  if (int rc = ReadLe(map, pos, codeBytes, &code)) return rc;
  pos += codeBytes;
  // Adding 1 gives at most 0x10000, so bits 17 and up stay free for the optional byte below.
  g.flags = (code + 1) & 0x1FFFF;
  g.count = subtype + 1u;
  // Subtypes 0 to 30 stand for 1 to 31 members. Subtype 31 says that the count is in a byte of its
  // own, which allows up to 256.
  if (subtype == 31) {
    std::uint32_t c = 0;
    if (pos + 1 > g.end) return 1;
    if (int rc = ReadLe(map, pos, 1, &c)) return rc;
    ++pos;
    g.count = c + 1;
  }
  if (h & 4) {
    std::uint32_t f = 0;
    if (pos + 1 > g.end) return 1;
    if (int rc = ReadLe(map, pos, 1, &f)) return rc;
    ++pos;
    g.flags |= f << 17;
  }
  // A group of 3 at index 5 covers 5 to 7, so a wanted 8 returns here.
  if (wanted >= walk.nextIndex + g.count) return 0;
  *entered = true;
  // The first member is the record itself; its block is read only when it
  // is the one wanted.
  std::uint32_t blocks = static_cast<std::uint32_t>(pos);
  std::uint32_t label = 0;
  std::uint16_t value = 0xFFFF;
  const bool firstWanted = wanted == walk.nextIndex;
  const std::uint32_t firstBlock = blocks;
  if (firstWanted) {
    if (int rc = ReadMemberBlock(map, &blocks, &label, &value)) return rc;
  } else {
    if (int rc = MDB_skip_block(map, &blocks)) return rc;
    if (blocks > g.end) return 1;
  }
  g.nextBlock = blocks;
  std::uint32_t scan = blocks;
  // The start of the type bytes is not stored; it is found by stepping over the blocks of all the
  // remaining members.
  for (std::uint32_t k = 1; k < g.count; ++k) {
    if (int rc = MDB_skip_block(map, &scan)) return rc;
    if (scan > g.end) return 1;
  }
  g.typeBytes = scan;
  if (std::uint64_t{g.typeBytes} + g.count > g.end) return 1;
  std::uint32_t typeByte = 0;
  if (int rc = ReadLe(map, g.typeBytes, 1, &typeByte)) return rc;
  g.nextType = g.typeBytes + 1;
  g.latitude = point->latitude;
  g.longitude = point->longitude;
  g.length = 0;
  if (g.count > 1) {
    std::uint32_t same = 0, negative = 0;
    // For each axis one bit tells whether all members share a sign, and only then does a second
    // bit give it: 1 1 means all negative. The order is fixed, longitude before latitude, and the
    // members' coordinates start right after these bits.
    if (int rc = TakeBits(map, 1, &same)) return rc;
    if (same) {
      if (int rc = TakeBits(map, 1, &negative)) return rc;
      g.longitudeSign = negative ? -1 : 1;
    }
    if (int rc = TakeBits(map, 1, &same)) return rc;
    if (same) {
      if (int rc = TakeBits(map, 1, &negative)) return rc;
      g.latitudeSign = negative ? -1 : 1;
    }
  }
  g.membersRead = 1;
  if (firstWanted) {
    // The top three bits choose the type and the low five the subtype: 0x45 gives type 269 and
    // subtype 5.
    point->type = static_cast<std::uint16_t>(267 + (typeByte >> 5));
    point->subtype = static_cast<std::uint8_t>(typeByte & 31);
    point->label = label;
    point->memberValue = value;
    point->blockPosition = firstBlock;
    point->groupFlags = g.flags;
  }
  return 0;
}

// Takes the next member from its three streams: block, type byte and coordinates. Coordinates are
// differences, so members that are not wanted must be decoded as well; a null point does that
// without output.
int MDB_read_group_member(MDB_work_area_tag_type* map, MDB_point_record_type* point) {
  MDB_point_group_state_type& g = Group(map);
  const std::uint32_t blockAt = g.nextBlock;
  std::uint32_t label = 0;
  std::uint16_t value = 0xFFFF;
  if (int rc = ReadMemberBlock(map, &g.nextBlock, &label, &value)) return rc;
  std::uint32_t typeByte = 0;
  if (int rc = ReadLe(map, g.nextType, 1, &typeByte)) return rc;
  ++g.nextType;
  std::int32_t dlon = 0, dlat = 0;
  if (int rc = MDB_read_group_coord(map, &dlon, &dlat)) return rc;
  g.longitude = Add(g.longitude, dlon);
  g.latitude = Add(g.latitude, dlat);
  if (point) {
    point->type = static_cast<std::uint16_t>(267 + (typeByte >> 5));
    point->subtype = static_cast<std::uint8_t>(typeByte & 31);
    point->label = label;
    point->memberValue = value;
    point->latitude = g.latitude;
    point->longitude = g.longitude;
    point->blockPosition = blockAt;
    point->groupFlags = g.flags;
  }
  ++g.membersRead;
  return 0;
}

// Finds the extended point with the wanted index in the subdivision held in map->objects. Returns
// 0 when found and 3 for index 0 or one past the last point. The walk is kept between calls, so
// asking in rising order continues where the last call stopped.
int MDB_read_extended_points(MDB_work_area_tag_type* map, MDB_point_record_type* point, MDB_extra_data_type* extra) {
  if (!map || !point) return 1;
  MDB_object_state_type& o = map->objects;
  MDB_extended_point_walk_type& walk = o.walk;
  const MDB_subdivision_type& s = o.subdivision;
  const std::uint32_t wanted = point->indexWord & MDB_INDEX_MASK;
  if (wanted == 0) return 3;
  // A wanted index behind the walk starts it again from the subdivision's
  // first record, so that any order of requests is answered.
  if (walk.subdivision != s.number || wanted < walk.nextIndex) {
    walk = MDB_extended_point_walk_type{};
    walk.subdivision = s.number;
    walk.length = s.extendedSize[2];
  }
  const std::int64_t sectionBase = std::int64_t{map->rgnHeader.areas[2][0]} + s.extendedOffset[2];
  const std::uint32_t p = s.precisionBits;
  const std::uint32_t defined = map->rgnHeader.areas[2][4];
  for (;;) {
    // Reached once the wanted point has been passed, which means that the point has been filled
    // in.
    if (wanted < walk.nextIndex) return 0;
    const bool isWanted = wanted == walk.nextIndex;
    MDB_point_group_state_type& g = walk.group;
    // A nonzero typeBytes marks a group in progress, whose members are used up before the next
    // record is read.
    if (g.typeBytes != 0) {
      if (int rc = MDB_read_group_member(map, isWanted ? point : nullptr)) return rc;
      if (g.membersRead >= g.count) {
        // The offset stays at the group's record until its last member is read, and then jumps
        // over the whole record.
        walk.offset += g.length;
        g = MDB_point_group_state_type{};
      }
      ++walk.nextIndex;
      continue;
    }
    if (walk.offset >= walk.length) {
      ClearGroupFields(point);
      return 3;
    }
    const std::int64_t recordAt = sectionBase + walk.offset;
    std::uint8_t b[6] = {};
    if (int rc = MDB_eplt_read(map->rgn, recordAt, b, 6)) return rc;
    // Counts records, not indices, since a group takes several indices but has a single entry
    // among the precision bits.
    const std::uint32_t record = walk.recordsRead++;
    const std::uint32_t t = b[0];
    const std::uint32_t type = 0x100 + t, subtype = b[1] & 31u;
    const bool group = t == 10;
    // A group is filled in even when its first point is not the wanted one, because its position
    // is the base for the members.
    if (isWanted || group) {
      point->type = static_cast<std::uint16_t>(type);
      point->subtype = static_cast<std::uint8_t>(subtype);
      point->label = 0;
      // A signed 16-bit offset from the centre, scaled by the resolution: at 20, the stored 0xFFFE
      // is -2 and becomes -8192.
      point->longitude =
          Add(s.centreLongitude,
              static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int16_t>(Le(b + 2, 2)))
                                        << ((32u - s.resolution) & 31)));
      point->latitude =
          Add(s.centreLatitude,
              static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int16_t>(Le(b + 4, 2)))
                                        << ((32u - s.resolution) & 31)));
    }
    // Records do not store their length. Each part has to be stepped over, wanted or not, to learn
    // where the next record begins.
    std::int64_t pos = recordAt + 6;
    if (b[1] & 0x20) {
      if (isWanted) {
        std::uint32_t label = 0;
        if (int rc = ReadLe(map, pos, 3, &label)) return rc;
        // A label has 22 bits, so one whose top byte exceeds 63 is treated as absent.
        point->label = (label >> 16) > 63 ? 0 : label;
      }
      pos += 3;
    }
    const std::uint32_t dataStart = static_cast<std::uint32_t>(pos);
    if (b[1] & 0x80) {
      MDB_extra_data_type local;
      // The label below is taken from the extra data, so a wanted point needs it even when the
      // caller passes none.
      MDB_extra_data_type* out = isWanted ? (extra ? extra : &local) : nullptr;
      if (int rc = MDB_read_extra_data(map, MDB_CLASS_EXT_POINT, type, subtype, &pos, out)) return rc;
      // For these types the label comes from extra data of kind 14 with bit 31 clear; otherwise it
      // becomes all ones, replacing a label read above.
      if (isWanted && ((type >= 0x10B && type <= 0x111) || type == 0x114)) {
        point->extraStart = dataStart;
        point->label =
            (out->kind == 14 && !(out->value & 0x80000000)) ? static_cast<std::uint32_t>(out->value) : 0xFFFFFFFF;
      }
    }
    if (b[1] & 0x40) {
      std::int32_t scratch[4] = {-1, -1, -1, -1};
      std::uint32_t field5 = 0;
      if (int rc = MDB_read_optional_fields(map, MDB_SECTION_EXT_POINTS, 4, &pos, isWanted ? point->slots : scratch,
                                            &field5))
        return rc;
      // Field 5 overrides the type with its low byte and the subtype with its high byte: 0x0E0D
      // gives type 0x10D and subtype 14.
      if (isWanted && !group && (defined & 0x20) && field5 != 0) {
        point->type = static_cast<std::uint16_t>(0x100 + (field5 & 0xFF));
        point->subtype = static_cast<std::uint8_t>((field5 >> 8) & 31);
      }
    }
    MDB_skip_trailing_fields(map, MDB_SECTION_EXT_POINTS, &pos);
    const std::uint32_t recordLength = static_cast<std::uint32_t>(pos - recordAt);
    // How many indices a group takes is known only from its header, so its step is made further
    // down.
    if (!group) {
      walk.offset += recordLength;
      ++walk.nextIndex;
    }
    if (p > 0 && (isWanted || group)) {
      // Each record has p + 1 bits per axis. With p = 2 that is 6 bits, so record 3 starts at bit
      // 18, which is bit 2 of byte 2, and a single byte is enough.
      const std::uint32_t bit = (2 * p + 2) * record;
      const std::uint32_t count = ((bit % 8) + 2 * p + 2 + 7) / 8;
      std::uint32_t v = 0;
      const std::int64_t at = std::int64_t{MDB_precision_area_offset(map)} + s.precisionOffset[2] + bit / 8;
      if (int rc = ReadLe(map, at, count, &v)) return rc;
      v >>= bit % 8;
      const std::uint32_t w = p + 1, m1 = 1u << p;
      const auto part = [&](std::uint32_t x) {
        // Extends the sign of a value of p + 1 bits: with p = 2, 6 becomes (6 ^ 4) - 4 = -2, and
        // shifting by 6 gives -128. Longitude is in the lower bits.
        return static_cast<std::int32_t>(
            static_cast<std::uint32_t>(static_cast<std::int32_t>(((x & ((1u << w) - 1)) ^ m1) - m1)) << (8 - p));
      };
      point->longitude = Add(point->longitude, part(v));
      point->latitude = Add(point->latitude, part(v >> w));
    }
    if (group) {
      bool entered = false;
      if (!(b[1] & 0x80)) return 1;  // a group without its data
      // Comes after the precision bits were added, since the group copies the point's coordinates
      // as its base. It goes back to dataStart, while pos has already passed the optional fields.
      if (int rc = MDB_read_group_header(map, point, dataStart, static_cast<std::uint8_t>(subtype), wanted, &entered))
        return rc;
      g.length = recordLength;
      // A group that ends before the wanted index, or has a single member, leaves nothing to
      // continue, so its record and all its indices are passed at once.
      if (!entered || g.count == 1) {
        walk.offset += recordLength;
        walk.nextIndex += g.count;
        g = MDB_point_group_state_type{};
      } else {
        // The record itself was the first member; the others follow in the next turns of the loop.
        ++walk.nextIndex;
      }
    }
  }
}
