// Records of the MDR sections, decoded field by field as the section flags
// switch them on, and the name chain through sections 20-22 and 7.
#include "MDB_Mdr.h"

#include "MDB_Util.h"

namespace {

// Reads the fields of record n of one section, little-endian; the first
// failure sticks and later fields are left as they are.
class Fields_t {
 public:
  // Record numbers start at 1, so record 3 of a section at offset 1000 with 6-byte records begins
  // at 1012. On 0, a number past the count or a null m the reader stays unopened, and the stored 1
  // makes the later field reads return at once without touching it.
  Fields_t(MDB_mdr_file_type* m, const MDB_mdr_section_type& s, std::uint32_t n) {
    if (!m || n == 0 || n > s.count) {
      m_rc = 1;
      return;
    }
    // The position is worked out in 64 bits so that a large record number cannot wrap before the
    // test against the 32-bit offset the reader takes.
    const std::uint64_t at = s.offset + std::uint64_t{n - 1} * s.recordSize;
    if (at > 0xFFFFFFFFu) {
      m_rc = 1;
      return;
    }
    m_rc = MDB_open_record_reader(&m_reader, m->file, static_cast<std::uint32_t>(at), m_buffer, sizeof m_buffer);
  }
  int Rc() const { return m_rc; }
  // Widths above 4 are read whole and keep their low 32 bits.
  bool Num(std::uint32_t width, std::uint32_t* out) {
    std::uint64_t v = 0;
    // On failure *out is not written, so callers can reset a record first and read field after
    // field without a check between them; one look at Rc() at the end covers the whole run.
    if (!Wide(width, &v)) return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
  }
  bool Wide(std::uint32_t width, std::uint64_t* out) {
    if (m_rc != 0) return false;
    std::uint64_t v = 0;
    // Bytes are taken lowest first, so 34 12 gives 0x1234. A width of 0 reads nothing and succeeds
    // with 0. Bytes past the eighth are consumed but dropped, which keeps the next field at its
    // right place.
    for (std::uint32_t i = 0; i < width; ++i) {
      std::uint8_t b = 0;
      m_rc = MDB_read_record_bytes(&m_reader, &b, 1);
      if (m_rc != 0) return false;
      if (i < 8) v |= std::uint64_t{b} << (8 * i);
    }
    *out = v;
    return true;
  }
  bool U16(std::uint16_t* out) {
    std::uint32_t v = 0;
    if (!Num(2, &v)) return false;
    *out = static_cast<std::uint16_t>(v);
    return true;
  }
  // The number is zero-extended, not sign-extended: three bytes FF FF FF give 16777215. A negative
  // result needs a width of at least 4.
  bool Signed(std::uint32_t width, std::int32_t* out) {
    std::uint32_t v = 0;
    if (!Num(width, &v)) return false;
    *out = static_cast<std::int32_t>(v);
    return true;
  }

 private:
  int m_rc = 0;
  MDB_record_reader_type m_reader;
  std::uint8_t m_buffer[8] = {};
};

// References to another section are stored in a byte width that follows from that section's count,
// so the count passed here must be the one of the section pointed to, or every later field of the
// record shifts.
std::uint32_t Width(std::uint32_t count) { return static_cast<std::uint32_t>(MDB_index_width(count)); }
// Takes count bits of flags starting at bit low: flags 0x60000 with low 17 and count 2 give 3.
// count must stay below 32 for the shift to be defined.
std::uint32_t Bits(std::uint32_t flags, int low, int count) { return (flags >> low) & ((1u << count) - 1); }

// One byte holds two flags and a 6-bit kind: 0xC5 sets both flags and gives kind 5.
void KindByte(std::uint8_t b, MDB_mdr_kind_type* k) {
  k->flagA = (b & 0x80) != 0;
  k->flagB = (b & 0x40) != 0;
  k->kind = b & 0x3F;
}

// A tail of `bytes` bytes: bit 0 a flag, then a sub-value of n bits and the
// value above it.
void SplitTail(Fields_t& f, std::uint32_t bytes, std::uint32_t n, MDB_name_record_type* out) {
  std::uint64_t v = 0;
  if (bytes == 0 || !f.Wide(bytes, &v)) return;
  out->tailFlag = (v & 1) != 0;
  v >>= 1;
  // With n = 3 a tail of 0x2B splits into flag 1, sub-value 5 and value 2. The work is done in 64
  // bits because the tail can be up to 7 bytes long and n up to 31.
  out->tailSub = n ? static_cast<std::uint32_t>(v & ((std::uint64_t{1} << n) - 1)) : 0;
  out->tailValue = static_cast<std::uint32_t>(v >> n);
}

// The value of section 28 flags bit 8 and of section 5 flags bit 13.
void Value42(MDB_mdr_file_type* m, Fields_t& f, std::uint32_t* out) {
  // With a single record in section 42 the reference takes no bytes in the record and is implied
  // to be 1; with none the caller's default stays. Reading a byte in either case would misplace
  // the fields after it.
  const std::uint32_t count = m->sections[42].count;
  if (count == 1) *out = 1;
  else if (count > 1) f.Num(Width(count), out);
}

// Shared by sections 7, 20, 21 and 22. A record is either packed, one number of the full record
// size holding flag bits and an index into the next section, or full, with map index, label and
// optional string offset, prefix and tail.
int ReadNameRecord(MDB_mdr_file_type* m, int section, MDB_name_record_type* out, std::uint32_t n) {
  *out = MDB_name_record_type{};
  if (!m) return 1;
  const MDB_mdr_section_type& s = m->sections[section];
  const std::uint32_t fl = s.flags;
  if (section == 20 && Bits(fl, 17, 2) == 3 && !(fl & (1u << 11))) return 1;  // only readable as a bit array
  const bool packed = section == 20 ? ((fl & (1u << 11)) || Bits(fl, 17, 2) == 1) : (fl & (1u << 12)) != 0;
  Fields_t f(m, s, n);
  if (f.Rc() != 0) return f.Rc();
  if (packed) {
    std::uint32_t v = 0;
    if (!f.Num(s.recordSize, &v)) return f.Rc();
    const int first = section == 20 ? 15 : 16;
    // g counts the flag bits present at the bottom of the number, and the index is what lies above
    // them. With both flags switched on, 0x2B gives index 43 >> 2 = 10; with neither, the whole
    // number is the index.
    std::uint32_t g = 0;
    if (fl & (1u << first)) {
      out->flags |= v & 1;
      g = 1;
    }
    if (fl & (1u << (first + 1))) {
      out->flags |= static_cast<std::uint8_t>((v & (1u << g)) * 2);
      ++g;
    }
    out->index = v >> g;
    return 0;
  }
  // The results of these reads can be ignored: after a failure the later calls do nothing, and the
  // check at the end reports the first error.
  f.Num(m->mapIndexWidth, &out->mapIndex);
  f.Num(3, &out->label);
  if (section == 7) {
    if (fl & 1) f.Signed(m->stringOffsetWidth, &out->stringOffset);
    if (fl & (1u << 5)) {
      std::uint32_t b = 0;
      if (f.Num(1, &b)) out->prefix = static_cast<std::uint8_t>(b);
    }
    SplitTail(f, Bits(fl, 6, 3), Bits(fl, 9, 5), out);
  } else {
    if (fl & 1) f.Signed(m->stringOffsetWidth, &out->stringOffset);
    if (fl & 4) {
      std::uint32_t b = 0;
      if (f.Num(1, &b)) out->prefix = static_cast<std::uint8_t>(b);
    }
    SplitTail(f, Bits(fl, 3, 3), Bits(fl, 6, 5), out);
  }
  // An offset of -1 makes MDB_read_mdr_string answer 3, so a half-read record cannot lead to the
  // text at offset 0.
  if (f.Rc() != 0) out->stringOffset = -1;
  return f.Rc();
}

// Sections 9 and 10: one byte, then the rest of the record as a number.
int ReadByteAndValue(MDB_mdr_file_type* m, int section, MDB_mdr9_record_type* out, std::uint32_t n) {
  *out = MDB_mdr9_record_type{};
  if (!m) return 1;
  const MDB_mdr_section_type& s = m->sections[section];
  Fields_t f(m, s, n);
  std::uint32_t b = 0;
  if (f.Num(1, &b)) out->byte = static_cast<std::uint8_t>(b);
  // The width is whatever the record has left after its first byte. A one-byte record keeps the
  // default value, and of a rest longer than 4 bytes the low 32 bits are kept.
  if (s.recordSize > 1) f.Num(s.recordSize - 1, &out->value);
  return f.Rc();
}

}  // namespace

int MDB_read_mdr1_record(MDB_mdr_file_type* m, MDB_mdr1_record_type* out, std::uint32_t n) {
  if (!out) return 1;
  *out = MDB_mdr1_record_type{};
  if (!m) return 1;
  Fields_t f(m, m->sections[1], n);
  f.Num(4, &out->value);
  return f.Rc();
}

// The fields stand in the fixed order of these reads, and a flag that is off means its field takes
// no bytes. The order of the tests therefore mirrors the stored layout and must not be changed.
int MDB_read_mdr5_record(MDB_mdr_file_type* m, MDB_mdr5_record_type* out, std::uint32_t n) {
  if (!out) return 1;
  *out = MDB_mdr5_record_type{};
  if (!m) return 1;
  const std::uint32_t fl = m->sections[5].flags;
  Fields_t f(m, m->sections[5], n);
  const std::uint32_t placeWidth = (fl & 3) + 1;
  f.Num(m->mapIndexWidth, &out->mapIndex);
  f.Num(placeWidth, &out->place);
  f.Num(3, &out->label);
  if (fl & 4) f.U16(&out->value16);
  if (fl & 8) f.Signed(m->stringOffsetWidth, &out->stringOffset);
  // Bits 8 and 11 both describe a reference to section 20, with bit 8 taking precedence. The first
  // is as wide as the section's record count needs, the second as wide as its size in bytes needs.
  if (fl & (1u << 8)) f.Num(Width(m->sections[20].count), &out->mdr20Index);
  else if (fl & (1u << 11)) f.Num(Width(m->sections[20].size), &out->mdr20Number);
  if (fl & (1u << 10)) {
    // mdr28Index refers to section 28, or to section 29 when section 28 is empty.
    // RegionOfFlaggedCity makes the same choice when it follows the index.
    const std::uint32_t count = m->sections[28].count ? m->sections[28].count : m->sections[29].count;
    f.Num(Width(count), &out->mdr28Index);
  }
  if (fl & (1u << 9)) {
    // The top bit of the stored place is a flag, and its position depends on the place width: with
    // 2 bytes it is 0x8000, so 0x8005 becomes place 5 with country set.
    const std::uint32_t top = 1u << (placeWidth * 8 - 1);
    if (out->place & top) {
      out->place &= ~top;
      out->country = true;
    }
  }
  out->ownNumber = n;
  if (fl & (1u << 12)) {
    std::uint32_t b = 0;
    if (f.Num(1, &b)) KindByte(static_cast<std::uint8_t>(b), &out->kind);
    // With flagA clear the record's own number gives way to its section 20 reference. The
    // mdr20Index is moved and cleared, mdr20Number is copied and stays, and without either
    // reference the own number is 0.
    if (!out->kind.flagA) {
      if (fl & (1u << 8)) {
        out->ownNumber = out->mdr20Index;
        out->mdr20Index = 0;
      } else {
        out->ownNumber = (fl & (1u << 11)) ? out->mdr20Number : 0;
      }
    }
  }
  if (fl & (1u << 13)) Value42(m, f, &out->value42);
  if (f.Rc() != 0) out->stringOffset = -1;
  return f.Rc();
}

int MDB_read_mdr6_record(MDB_mdr_file_type* m, MDB_mdr6_record_type* out, std::uint32_t n) {
  if (!out) return 1;
  *out = MDB_mdr6_record_type{};
  if (!m) return 1;
  const std::uint32_t fl = m->sections[6].flags;
  Fields_t f(m, m->sections[6], n);
  f.Num(m->mapIndexWidth, &out->mapIndex);
  f.Num((fl & 3) + 1, &out->place);
  if (fl & 4) f.Signed(m->stringOffsetWidth, &out->stringOffset);
  if (f.Rc() != 0) out->stringOffset = -1;
  return f.Rc();
}

int MDB_read_mdr7_record(MDB_mdr_file_type* m, MDB_name_record_type* out, std::uint32_t n) {
  return out ? ReadNameRecord(m, 7, out, n) : 1;
}
int MDB_read_mdr20_record(MDB_mdr_file_type* m, MDB_name_record_type* out, std::uint32_t n) {
  return out ? ReadNameRecord(m, 20, out, n) : 1;
}
int MDB_read_mdr21_record(MDB_mdr_file_type* m, MDB_name_record_type* out, std::uint32_t n) {
  return out ? ReadNameRecord(m, 21, out, n) : 1;
}
int MDB_read_mdr22_record(MDB_mdr_file_type* m, MDB_name_record_type* out, std::uint32_t n) {
  return out ? ReadNameRecord(m, 22, out, n) : 1;
}

int MDB_read_mdr9_record(MDB_mdr_file_type* m, MDB_mdr9_record_type* out, std::uint32_t n) {
  return out ? ReadByteAndValue(m, 9, out, n) : 1;
}
int MDB_read_mdr10_record(MDB_mdr_file_type* m, MDB_mdr9_record_type* out, std::uint32_t n) {
  return out ? ReadByteAndValue(m, 10, out, n) : 1;
}

int MDB_read_mdr34_record(MDB_mdr_file_type* m, MDB_mdr34_record_type* out, std::uint32_t n) {
  if (!out) return 1;
  *out = MDB_mdr34_record_type{};
  if (!m) return 1;
  Fields_t f(m, m->sections[34], n);
  // The width comes from section 11, not from section 34, because this value takes the place of a
  // section 11 label and has the width of one.
  f.Num((m->sections[11].flags & (1u << 9)) ? 4 : 3, &out->value);
  std::uint32_t b = 0;
  if (f.Num(1, &b)) KindByte(static_cast<std::uint8_t>(b), &out->kind);
  return f.Rc();
}

int MDB_read_mdr11_record(MDB_mdr_file_type* m, MDB_mdr11_record_type* out, std::uint32_t n) {
  if (!out) return 1;
  *out = MDB_mdr11_record_type{};
  if (!m) return 1;
  const std::uint32_t fl = m->sections[11].flags;
  Fields_t f(m, m->sections[11], n);
  f.Num(m->mapIndexWidth, &out->mapIndex);
  std::uint32_t object = 0;
  if (fl & (1u << 8)) {
    if (f.Num(4, &object)) {
      // Bits 12 to 27 go to the upper half, bit 31 to bit 15, and the low 12 bits stay: 0x80123045
      // becomes 0x01238045.
      out->object = (((object >> 12) & 0xFFFF) << 16) | ((object >> 31) << 15) | (object & 0xFFF);
    }
  } else if (f.Num(3, &object)) {
    // The three-byte form is brought to the same split, with the upper 16 bits above and the low
    // byte below: 0x123456 becomes 0x12340056.
    out->object = ((object >> 8) << 16) | (object & 0xFF);
  }
  const bool wideLabel = (fl & (1u << 9)) != 0;
  // The top bit of a three-byte label moves from bit 23 to bit 31, where the four-byte form has
  // it, so callers test one position for both: 0x800010 becomes 0x80000010.
  if (f.Num(wideLabel ? 4 : 3, &out->label) && !wideLabel && (out->label & 0x800000)) {
    out->label = (out->label & 0x7FFFFF) | 0x80000000u;
  }
  if (fl & 1) f.Num(Bits(fl, 2, 2) + 2, &out->place);
  if (fl & 2) f.Signed(m->stringOffsetWidth, &out->stringOffset);
  if (fl & (1u << 10)) {
    std::uint32_t b = 0;
    if (f.Num(1, &b)) KindByte(static_cast<std::uint8_t>(b), &out->kind);
  }
  int rc = f.Rc();
  const std::uint32_t second = wideLabel ? (1u << 30) : (1u << 22);
  // When section 11 flags bit 11 is on, this bit marks the label as a record number of section 34.
  // A narrow label 0x400007 names record 7, whose value and kind then replace both fields here.
  if (rc == 0 && (fl & (1u << 11)) && (out->label & second)) {
    MDB_mdr34_record_type r34;
    rc = MDB_read_mdr34_record(m, &r34, out->label & (second - 1));
    if (rc == 0) {
      out->label = r34.value;
      out->kind = r34.kind;
    }
  }
  // This covers a failure in either section, so that no kind or string offset from the first read
  // outlives a failed second one.
  if (rc != 0) {
    out->kind = MDB_mdr_kind_type{};
    out->stringOffset = -1;
  }
  return rc;
}

int MDB_read_mdr13_record(MDB_mdr_file_type* m, MDB_mdr13_record_type* out, std::uint32_t n) {
  if (!out) return 1;
  *out = MDB_mdr13_record_type{};
  if (!m) return 1;
  Fields_t f(m, m->sections[13], n);
  f.Num(m->mapIndexWidth, &out->mapIndex);
  f.U16(&out->region);
  f.U16(&out->country);
  f.Signed(m->stringOffsetWidth, &out->stringOffset);
  if (f.Rc() != 0) out->stringOffset = -1;
  return f.Rc();
}

int MDB_read_mdr14_record(MDB_mdr_file_type* m, MDB_mdr14_record_type* out, std::uint32_t n) {
  if (!out) return 1;
  *out = MDB_mdr14_record_type{};
  if (!m) return 1;
  Fields_t f(m, m->sections[14], n);
  f.Num(m->mapIndexWidth, &out->mapIndex);
  f.U16(&out->country);
  f.Signed(m->stringOffsetWidth, &out->stringOffset);
  if (f.Rc() != 0) out->stringOffset = -1;
  return f.Rc();
}

int MDB_read_mdr23_record(MDB_mdr_file_type* m, MDB_mdr23_record_type* out, std::uint32_t n) {
  if (!out) return 1;
  *out = MDB_mdr23_record_type{};
  if (!m) return 1;
  Fields_t f(m, m->sections[23], n);
  f.Num(m->mapIndexWidth, &out->mapIndex);
  f.U16(&out->region);
  f.U16(&out->country);
  f.Signed(3, &out->label);
  // A label read from three bytes is at most 16777215, so -1 cannot come from the record and marks
  // the failure clearly.
  if (f.Rc() != 0) out->label = -1;
  return f.Rc();
}

int MDB_read_mdr24_record(MDB_mdr_file_type* m, MDB_mdr24_record_type* out, std::uint32_t n) {
  if (!out) return 1;
  *out = MDB_mdr24_record_type{};
  if (!m) return 1;
  Fields_t f(m, m->sections[24], n);
  f.Num(m->mapIndexWidth, &out->mapIndex);
  f.U16(&out->country);
  f.Signed(3, &out->label);
  if (f.Rc() != 0) out->label = -1;
  return f.Rc();
}

namespace {

// The byte B6 of sections 28 and 29.
void PlaceByte(Fields_t& f, MDB_mdr28_record_type* out) {
  std::uint32_t b = 0;
  if (!f.Num(1, &b)) return;
  out->flagD = (b & 0x80) != 0;
  // With flagD clear, the index read just before belongs in second. The byte must therefore be
  // read after index is filled: 0x45 with index 12 gives second 12, index 0, flagE set and kind 5.
  if (!out->flagD) {
    out->second = out->index;
    out->index = 0;
  }
  out->flagE = (b & 0x40) != 0;
  out->kind = static_cast<std::uint8_t>(b & 0x3F);
}

}  // namespace

int MDB_read_mdr28_record(MDB_mdr_file_type* m, MDB_mdr28_record_type* out, std::uint32_t n) {
  if (!out) return 1;
  *out = MDB_mdr28_record_type{};
  if (!m) return 1;
  const MDB_mdr_section_type& s = m->sections[28];
  const std::uint32_t fl = s.flags;
  Fields_t f(m, s, n);
  // The first section 23 record of this group. No length is stored; the run ends where the next
  // group's firstIndex begins.
  f.Num(Width(m->sections[23].count), &out->firstIndex);
  if (fl & 1) f.Signed(m->stringOffsetWidth, &out->stringOffset);
  if (fl & 2) {
    std::uint32_t count = m->sections[21].count;
    // When a place byte can redirect the index, its width has to fit the larger of the two counts:
    // with 200 records in section 21 and 70000 here, it is sized for 70000.
    if ((fl & (1u << 6)) && s.count > count) count = s.count;
    f.Num(Width(count), &out->index);
  }
  if (fl & 4) f.Num(m->sections[27].recordSize, &out->value2x);
  f.Num(Bits(fl, 3, 2), &out->number);
  if (fl & (1u << 5)) f.U16(&out->value16);
  if (fl & (1u << 6)) PlaceByte(f, out);
  if (fl & (1u << 7)) f.Num(Width(m->sections[35].count), &out->mdr35Index);
  if (fl & (1u << 8)) Value42(m, f, &out->value42);
  if (f.Rc() != 0) out->stringOffset = -1;
  return f.Rc();
}

int MDB_read_mdr29_record(MDB_mdr_file_type* m, MDB_mdr29_record_type* out, std::uint32_t n) {
  if (!out) return 1;
  *out = MDB_mdr29_record_type{};
  if (!m) return 1;
  const MDB_mdr_section_type& s = m->sections[29];
  const std::uint32_t fl = s.flags;
  Fields_t f(m, s, n);
  f.Num(Width(m->sections[24].count), &out->firstIndex);
  if (fl & 1) f.Signed(m->stringOffsetWidth, &out->stringOffset);
  if (fl & 2) {
    std::uint32_t count = m->sections[22].count;
    if ((fl & (1u << 7)) && s.count > count) count = s.count;
    f.Num(Width(count), &out->index);
  }
  if (fl & 4) f.Num(m->sections[25].recordSize, &out->value25);
  if (fl & 8) f.Num(m->sections[26].recordSize, &out->value2x);
  // The width comes from two flag bits, so the number has 0 to 3 bytes; at 0 nothing is read and
  // it is 0.
  f.Num(Bits(fl, 4, 2), &out->number);
  if (fl & (1u << 6)) f.U16(&out->value16);
  if (fl & (1u << 7)) PlaceByte(f, out);
  if (fl & (1u << 8)) f.Num(Width(m->sections[35].count), &out->mdr35Index);
  if (fl & (1u << 9)) f.Num(Width(m->sections[22].count), &out->mdr22Index);
  if (f.Rc() != 0) out->stringOffset = -1;
  return f.Rc();
}

int MDB_read_mdr43_record(MDB_mdr_file_type* m, std::uint32_t n, std::uint32_t out[2]) {
  if (!out || !m) return 1;
  out[0] = out[1] = 0;
  const MDB_mdr_section_type& s = m->sections[43];
  // A number past the end answers 3, while 0 is refused by the field reader with 1.
  if (n > s.count) return 3;
  Fields_t f(m, s, n);
  const std::uint32_t width = Width(m->sections[29].count);
  // The first stored field goes to out[1] and the second to out[0]. A field that is switched off
  // takes no bytes and stays 0.
  if (s.flags & 1) f.Num(width, &out[1]);
  if (s.flags & 2) f.Num(width, &out[0]);
  return f.Rc();
}

int MDB_read_mdr20_bits(MDB_mdr_file_type* m, std::uint32_t* out, std::uint32_t base, std::uint32_t width,
                        std::uint32_t item) {
  if (!out) return 1;
  *out = 0;
  if (!m || Bits(m->sections[20].flags, 17, 2) != 3 || width == 0 || width > 32) return 1;
  // Items count from 0 and are packed without gaps. Item 3 of width 10 starts at bit 30, so it is
  // read from byte 3 with a shift of 6 over 2 bytes. The worst case, shift 7 with width 32, needs
  // 5 bytes, the size of b.
  const std::uint64_t firstBit = std::uint64_t{item} * width;
  const std::uint64_t at = std::uint64_t{m->sections[20].offset} + base + firstBit / 8;
  const std::uint32_t shift = static_cast<std::uint32_t>(firstBit % 8);
  const std::uint32_t bytes = (shift + width + 7) / 8;
  if (at > 0xFFFFFFFFu) return 1;
  std::uint8_t b[5] = {};
  const int rc = MDB_eplt_read(m->file, static_cast<std::int64_t>(at), b, bytes);
  if (rc != 0) return rc;
  std::uint64_t v = 0;
  for (int i = static_cast<int>(bytes) - 1; i >= 0; --i) v = (v << 8) | b[i];
  *out = static_cast<std::uint32_t>((v >> shift) & ((std::uint64_t{1} << width) - 1));
  return 0;
}

int MDB_read_name_chain(MDB_mdr_file_type* m, MDB_name_record_type* out, std::uint32_t n, int kind,
                        const MDB_bit_array_type* bits) {
  if (!m || !out) return 1;
  *out = MDB_name_record_type{};
  // Section 21 or 22 record `number`, then its section 7 record when linked.
  auto through = [&](int section, std::uint32_t number) {
    // Each step overwrites *out, so the caller ends up with the last record of the chain. The
    // index survives the reset in ReadNameRecord because it is passed by value.
    const int rc = ReadNameRecord(m, section, out, number);
    if (rc != 0 || !(m->sections[section].flags & (1u << 12))) return rc;
    return ReadNameRecord(m, 7, out, out->index);
  };
  auto either = [&](std::uint32_t number) {
    // Section 21 is preferred, and section 22 serves when section 21 has no records; with both
    // empty the chain cannot go on.
    if (m->sections[21].count != 0) return through(21, number);
    if (m->sections[22].count == 0) return 1;
    return through(22, number);
  };
  switch (kind) {
    case 0: return ReadNameRecord(m, 7, out, n);
    case 2: return through(21, n);
    case 3: return through(22, n);
    case 1: {
      const std::uint32_t fl = m->sections[20].flags;
      if (bits) {
        if (!(fl & (1u << 17)) || n == 0) return 1;
        std::uint32_t item = 0;
        // Record numbers start at 1 but packed items at 0, hence n - 1. The item is relative to
        // bits->start: item 5 with start 100 leads to record 105.
        const int rc = MDB_read_mdr20_bits(m, &item, bits->base, bits->width, n - 1);
        if (rc != 0) return rc;
        return either(item + bits->start);
      }
      const int rc = ReadNameRecord(m, 20, out, n);
      if (rc != 0) return rc;
      // Bit 17 leads on through section 21 or 22 and bit 11 straight to section 7. With neither,
      // the section 20 record is the result itself.
      if (fl & (1u << 17)) return either(out->index);
      if (fl & (1u << 11)) return ReadNameRecord(m, 7, out, out->index);
      return 0;
    }
    default: return 1;
  }
}
