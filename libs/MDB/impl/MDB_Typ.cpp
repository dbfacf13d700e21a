// Draw-type (TYP) files: header, the three sorted type indexes, style
// records and label blocks; and the table-layout block of an MDR index.
// Every record read stays inside its data block.
#include "MDB_Typ.h"

#include "MDB_Map.h"
#include "MDB_Mdr.h"

#include <algorithm>
#include <cstring>

namespace {

// Looks up drawing styles by type and subtype and decodes their packed records. MDB_open_typ fills
// the struct with block offsets and indexes; the point, line and polygon readers then go through
// Locate, which turns a type into a key, searches the index in the file and yields a cursor
// bounded by the data block. Cursor errors stick, so the readers decode straight through and
// return the cursor's code at the end. Labels are only noted as file positions, for
// MDB_read_typ_label to resolve later. The MDR layout reader is separate from that path.
constexpr std::uint32_t kTypHeaderMost = 110;
// The shortest header accepted reaches through the draw-order index, 10 bytes at 81; the fields
// behind it then read as 0.
constexpr std::uint32_t kTypHeaderLeast = 91;

std::uint32_t U16(const std::uint8_t* b, std::size_t at) { return b[at] | (std::uint32_t{b[at + 1]} << 8); }
std::uint32_t U32(const std::uint8_t* b, std::size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }

MDB_typ_index_type Index(const std::uint8_t* h, std::size_t at) {
  MDB_typ_index_type t;
  t.offset = U32(h, at);
  t.itemSize = static_cast<std::uint16_t>(U16(h, at + 4));
  t.size = U32(h, at + 6);
  t.count = t.itemSize ? t.size / t.itemSize : 0;
  return t;
}

// Reads forward inside [pos, end); the first overrun or failed read sticks.
class Cursor_t {
 public:
  Cursor_t(fil::FilePtr_t file, std::uint64_t pos, std::uint64_t end) : m_file(std::move(file)), m_pos(pos), m_end(end) {}
  int Rc() const { return m_rc; }
  std::uint64_t Pos() const { return m_pos; }
  // Refuses without touching the file when the bytes would cross the end, and advances only after
  // a successful read. Once m_rc is set later calls fail too, so a chain of reads needs one check.
  bool Bytes(void* out, std::uint32_t n) {
    if (m_rc != 0) return false;
    if (m_pos + n > m_end || m_pos > 0xFFFFFFFFu) {
      m_rc = 1;
      return false;
    }
    m_rc = MDB_eplt_read(m_file, static_cast<std::int64_t>(m_pos), out, n);
    if (m_rc != 0) return false;
    m_pos += n;
    return true;
  }
  // n may be at most 4, the size of the local array. Failure gives 0, which looks like a real
  // value, so Rc() has to decide.
  std::uint32_t Le(std::uint32_t n) {
    std::uint8_t b[4] = {};
    if (!Bytes(b, n)) return 0;
    std::uint32_t v = 0;
    for (int i = static_cast<int>(n) - 1; i >= 0; --i) v = (v << 8) | b[i];
    return v;
  }
  bool Skip(std::uint64_t n) {
    if (m_rc != 0) return false;
    if (m_pos + n > m_end) {
      m_rc = 1;
      return false;
    }
    m_pos += n;
    return true;
  }
  // A label block: its position is recorded and the block skipped.
  std::int32_t LabelBlock() {
    if (m_rc != 0) return -1;
    const std::uint64_t start = m_pos;
    std::int64_t at = static_cast<std::int64_t>(m_pos);
    std::uint32_t size = 0;
    m_rc = MDB_read_varint(m_file, &at, &size);
    if (m_rc != 0) return -1;
    m_pos = static_cast<std::uint64_t>(at);
    if (m_pos > m_end) {
      m_rc = 1;
      return -1;
    }
    Skip(size);
    // The position is that of the length code, because MDB_read_typ_label parses the block again
    // from there; -1 stands for no label.
    return m_rc == 0 ? static_cast<std::int32_t>(start) : -1;
  }
  std::uint32_t Colour() { return m_rc == 0 ? Le(3) : 0; }

 private:
  fil::FilePtr_t m_file;
  std::uint64_t m_pos;
  std::uint64_t m_end;
  int m_rc = 0;
};

// The text-style block: the font style and the text colours it carries.
std::uint8_t TextStyle(Cursor_t& c, std::uint32_t* day, std::uint32_t* night) {
  const std::uint32_t s = c.Le(1);
  std::uint8_t font = s & 7;
  if (font > 4) font = 0;
  if (s & 0x08) *day = c.Colour();
  if (s & 0x10) *night = c.Colour();
  return font;
}

std::uint32_t PowerOfTwoAtLeast(std::uint32_t v) {
  std::uint32_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

struct ColourWord_t {
  std::uint32_t count = 0;
  std::uint32_t bitsPerColour = 24;
  bool transparent = false;
};

// The low 12 bits hold the count, the next two choose the colour size, and choice 1 also marks
// transparency. 0x1005 means 5 colours of 24 bits with transparency.
ColourWord_t Colours(std::uint32_t w) {
  static const std::uint32_t bits[4] = {24, 24, 28, 32};
  ColourWord_t c;
  c.count = w & 0xFFF;
  c.bitsPerColour = bits[(w >> 12) & 3];
  c.transparent = ((w >> 12) & 3) == 1;
  return c;
}

// An image without a colour table: every pixel holds its colour.
std::uint64_t TrueColourBytes(std::uint32_t width, std::uint32_t height, const ColourWord_t& c) {
  // Pixels are packed without row padding, and transparency adds one more colour: 2 by 2 at 24
  // bits is (4 + 1) * 24 = 120 bits, or 15 bytes.
  return ((std::uint64_t{width} * height + (c.transparent ? 1 : 0)) * c.bitsPerColour + 7) / 8;
}

// Rows are padded to whole bytes here: 9 pixels at 1 bit take 2 bytes a row, so two rows take 4.
std::uint64_t BitmapBytes(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel) {
  return std::uint64_t{height} * ((std::uint64_t{width} * bitsPerPixel + 7) / 8);
}

// Index keys put a 9-bit type above a 5-bit subtype, with 0x100 marking types from the upper
// range, which starts at 256 for points, 64 for lines and 128 for polygons. Line type 70, subtype
// 3: 70 - 64 = 6, base 0x106, key 0x20C3. Kind 8 takes the type itself as the key and ignores the
// subtype.
int KeyOf(int kind, std::uint32_t type, std::uint32_t subtype, std::uint32_t* key) {
  const std::uint32_t s = subtype & 0x1F;
  std::uint32_t base = 0;
  switch (kind) {
    case 4: base = type < 256 ? type : ((type & 0xFF) | 0x100); break;
    case 2: base = type < 64 ? type : (((type - 64) & 0xFF) | 0x100); break;
    case 0: base = type < 128 ? type : (((type - 128) & 0xFF) | 0x100); break;
    case 8: *key = type; return 0;
    default: return 1;
  }
  *key = ((base << 5) | s) & 0xFFFF;
  return 0;
}

// Locates the record of a type inside its data block; 3 when absent or
// beyond the block.
int Locate(MDB_typ_file_type* t, int kind, std::uint32_t type, std::uint32_t subtype, std::uint32_t blockOffset,
           std::uint32_t blockSize, Cursor_t** cursor, Cursor_t* storage) {
  std::uint32_t offset = 0xFFFFFFFFu;
  const int rc = MDB_find_typ_record(t, kind, type, subtype, &offset);
  if (rc != 0) return rc;
  // A search that finds nothing still returns 0 and leaves the marker value, which becomes 3 here.
  // The cursor is bounded by the block, as the index gives no record length.
  if (offset == 0xFFFFFFFFu || offset >= blockSize) return 3;
  *storage = Cursor_t(t->file, std::uint64_t{blockOffset} + offset, std::uint64_t{blockOffset} + blockSize);
  *cursor = storage;
  return 0;
}

}  // namespace

// Zero counts as one bit wide. The n < 32 test comes first because shifting a 32-bit value by 32
// is undefined. 255 gives 8, 256 gives 9.
std::uint32_t MDB_bit_width(std::uint32_t v) {
  std::uint32_t n = 1;
  while (n < 32 && (v >> n) != 0) ++n;
  return n;
}

int MDB_typ_clear(MDB_typ_file_type* t) {
  if (!t) return 1;
  const int rc = MDB_eplt_close(t->file);
  *t = MDB_typ_file_type{};
  return rc;
}

int MDB_open_typ(MDB_typ_file_type* t, const mdb::FileLocation_t& location, const char* name) {
  if (!t || !name) return 1;
  if (MDB_eplt_is_open(t->file)) MDB_typ_clear(t);
  *t = MDB_typ_file_type{};
  int rc = MDB_eplt_open_file(location, name, t->file);
  if (rc != 0) return rc;
  auto fail = [&](int code) {
    MDB_typ_clear(t);
    return code;
  };
  std::uint8_t h[kTypHeaderMost] = {};
  if (MDB_eplt_read(t->file, 0, h, 2) != 0) return fail(1);
  const std::uint32_t length = U16(h, 0);
  if (length < kTypHeaderLeast) return fail(1);
  if (MDB_eplt_read(t->file, 0, h, std::min(length, kTypHeaderMost)) != 0) return fail(1);
  if (std::memcmp(h + 2, "DAVIZA TYP", 10) != 0 || U16(h, 12) != 1) return fail(1);
  t->headerLength = static_cast<std::uint16_t>(length);
  t->codePage = static_cast<std::uint16_t>(U16(h, 21));
  t->pointOffset = U32(h, 23);
  t->pointSize = U32(h, 27);
  t->lineOffset = U32(h, 31);
  t->lineSize = U32(h, 35);
  t->polygonOffset = U32(h, 39);
  t->polygonSize = U32(h, 43);
  t->familyId = static_cast<std::uint16_t>(U16(h, 47));
  t->productId = static_cast<std::uint8_t>(U16(h, 49) & 0xFF);
  t->points = Index(h, 51);
  t->lines = Index(h, 61);
  t->polygons = Index(h, 71);
  t->drawOrder = Index(h, 81);
  t->extra = Index(h, 91);
  t->extraKeyBits = h[101] & 0x1F;
  t->extraDataOffset = U32(h, 102);
  t->extraDataSize = U32(h, 106);
  return 0;
}

// Returns 0 both when the record is found and when it is absent; absence shows as 0xFFFFFFFF in
// offset.
int MDB_find_typ_record(MDB_typ_file_type* t, int kind, std::uint32_t type, std::uint32_t subtype,
                        std::uint32_t* offset) {
  if (!t || !offset) return 1;
  *offset = 0xFFFFFFFFu;
  std::uint32_t key = 0;
  if (KeyOf(kind, type, subtype, &key) != 0) return 1;
  const MDB_typ_index_type* index = nullptr;
  std::uint32_t dataSize = 0;
  std::uint32_t keyBytes = 2;
  switch (kind) {
    case 4: index = &t->points; dataSize = t->pointSize; break;
    case 2: index = &t->lines; dataSize = t->lineSize; break;
    case 0: index = &t->polygons; dataSize = t->polygonSize; break;
    default:
      index = &t->extra;
      dataSize = t->extraDataSize;
      keyBytes = (t->extraKeyBits + 7u) / 8;
      break;
  }
  // Offsets in the index are just wide enough for the data size: 0x1234 needs 13 bits, so 2 bytes;
  // 255 needs 8, so 1 byte.
  const std::uint32_t offsetBytes = (MDB_bit_width(dataSize) + 7) / 8;
  // An item too small for key and offset is an error in a filled index, but simply no match in an
  // empty one. Keys and offsets of at most 4 bytes each fit the entry array below.
  if (keyBytes == 0 || keyBytes > 4 || keyBytes + offsetBytes > index->itemSize) return index->count ? 1 : 0;
  std::uint32_t low = 0;
  std::uint32_t high = index->count;
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    const std::uint64_t at = index->offset + std::uint64_t{middle} * index->itemSize;
    std::uint8_t entry[8] = {};
    if (at > 0xFFFFFFFFu) return 1;
    const int rc = MDB_eplt_read(t->file, static_cast<std::int64_t>(at), entry, keyBytes + offsetBytes);
    if (rc != 0) return rc;
    std::uint32_t k = 0;
    for (int i = static_cast<int>(keyBytes) - 1; i >= 0; --i) k = (k << 8) | entry[i];
    if (k > key) {
      high = middle;
    } else if (k < key) {
      low = middle + 1;
    } else {
      std::uint32_t v = 0;
      for (int i = static_cast<int>(offsetBytes) - 1; i >= 0; --i) v = (v << 8) | entry[keyBytes + i];
      *offset = v;
      return 0;
    }
  }
  return 0;
}

int MDB_read_typ_point(MDB_typ_file_type* t, std::uint32_t type, std::uint32_t subtype, MDB_typ_cpnt_info_type* out) {
  if (!t || !out) return 1;
  *out = MDB_typ_cpnt_info_type{};
  Cursor_t storage(t->file, 0, 0);
  Cursor_t* c = nullptr;
  int rc = Locate(t, 4, type, subtype, t->pointOffset, t->pointSize, &c, &storage);
  if (rc != 0) return rc;
  const std::uint32_t f = c->Le(1);
  // Either low bit brings the day image, and bit 1 adds night colours. When those form a colour
  // table, a night bitmap follows only if both bits are set; with bit 1 alone no second bitmap is
  // stored.
  if (f & 3) {
    out->width = static_cast<std::uint8_t>(c->Le(1));
    out->height = static_cast<std::uint8_t>(c->Le(1));
    const ColourWord_t day = Colours(c->Le(2));
    // Taken before the skip, so it points at the colour table or, without one, at the pixels.
    if (c->Rc() == 0) out->dayData = static_cast<std::int32_t>(c->Pos());
    if (day.transparent) out->flags |= 1;
    std::uint64_t bytes = 0;
    if (day.count != 0) {
      // The transparent colour counts towards the pixel width but takes no room in the table.
      // Three colours plus transparency make 4, which needs 3 bits and rounds up to 4 per pixel; a
      // 16 by 16 image at 24 bits per colour then takes 9 + 16 * 8 = 137 bytes.
      out->dayColours = day.count + (day.transparent ? 1 : 0);
      out->dayBitsPerColour = static_cast<std::uint8_t>(day.bitsPerColour);
      out->dayBitsPerPixel = static_cast<std::uint8_t>(PowerOfTwoAtLeast(MDB_bit_width(out->dayColours)));
      bytes = (std::uint64_t{day.count} * day.bitsPerColour + 7) / 8 + BitmapBytes(out->width, out->height, out->dayBitsPerPixel);
    } else {
      out->dayBitsPerPixel = static_cast<std::uint8_t>(day.bitsPerColour);
      bytes = TrueColourBytes(out->width, out->height, day);
    }
    c->Skip(bytes);
  }
  if (f & 2) {
    const ColourWord_t night = Colours(c->Le(2));
    if (night.transparent) out->flags |= 2;
    std::uint64_t bytes = 0;
    if (night.count != 0) {
      out->nightColours = night.count + (night.transparent ? 1 : 0);
      out->nightBitsPerColour = static_cast<std::uint8_t>(night.bitsPerColour);
      out->nightBitsPerPixel = static_cast<std::uint8_t>(PowerOfTwoAtLeast(MDB_bit_width(out->nightColours)));
      bytes = (std::uint64_t{night.count} * night.bitsPerColour + 7) / 8;
      if ((f & 3) == 3) bytes += BitmapBytes(out->width, out->height, out->nightBitsPerPixel);
    } else {
      out->nightBitsPerPixel = static_cast<std::uint8_t>(night.bitsPerColour);
      bytes = TrueColourBytes(out->width, out->height, night);
    }
    c->Skip(bytes);
  }
  if (f & 4) out->label = c->LabelBlock();
  // Bits 0 and 1 already hold day and night transparency, so the font style goes in from bit 2.
  if (f & 8) out->flags = static_cast<std::uint8_t>(out->flags | (TextStyle(*c, &out->dayText, &out->nightText) << 2));
  return c->Rc();
}

int MDB_read_typ_polygon(MDB_typ_file_type* t, std::uint32_t type, std::uint32_t subtype, MDB_typ_carea_type* out) {
  if (!t || !out) return 1;
  *out = MDB_typ_carea_type{};
  Cursor_t storage(t->file, 0, 0);
  Cursor_t* c = nullptr;
  int rc = Locate(t, 0, type, subtype, t->polygonOffset, t->polygonSize, &c, &storage);
  if (rc != 0) return rc;
  const std::uint32_t f = c->Le(1);
  out->day[0] = c->Colour();
  // Bit 1 drops the second day colour and bit 2 the second night colour. Without bit 0 the record
  // has no night colours and the day ones are copied.
  if (!(f & 2)) out->day[1] = c->Colour();
  if (f & 1) {
    out->night[0] = c->Colour();
    if (!(f & 4)) out->night[1] = c->Colour();
  } else {
    out->night[0] = out->day[0];
    out->night[1] = out->day[1];
  }
  if (f & 8) {
    c->Bytes(out->pattern, sizeof out->pattern);
    out->flags |= 2;
  } else {
    out->flags |= 1;
  }
  if (f & 0x10) out->label = c->LabelBlock();
  if (f & 0x20) out->flags = static_cast<std::uint8_t>(out->flags | (TextStyle(*c, &out->dayText, &out->nightText) << 2));
  return c->Rc();
}

int MDB_read_typ_line(MDB_typ_file_type* t, std::uint32_t type, std::uint32_t subtype, MDB_typ_cline_type* out) {
  if (!t || !out) return 1;
  *out = MDB_typ_cline_type{};
  Cursor_t storage(t->file, 0, 0);
  Cursor_t* c = nullptr;
  int rc = Locate(t, 2, type, subtype, t->lineOffset, t->lineSize, &c, &storage);
  if (rc != 0) return rc;
  // One 16-bit word holds the switches: bits 0 to 2 for the colours as in polygons, 3 to 7 for the
  // pattern rows, 8 for a label, 9 for a flag kept only with a pattern, 10 for a text style. 0x118
  // gives (0x118 >> 3) & 0x1F = 3 rows and a label.
  const std::uint32_t w = c->Le(2);
  out->day[0] = c->Colour();
  if (!(w & 2)) out->day[1] = c->Colour();
  if (w & 1) {
    out->night[0] = c->Colour();
    if (!(w & 4)) out->night[1] = c->Colour();
  } else {
    out->night[0] = out->day[0];
    out->night[1] = out->day[1];
  }
  const std::uint32_t rows = (w >> 3) & 0x1F;
  if (rows != 0) {
    out->patternRows = static_cast<std::uint8_t>(rows);
    for (std::uint32_t i = 0; i < rows; ++i) out->pattern[i] = c->Le(4);
    out->flags |= (w >> 9) & 1;
  } else {
    out->lineWidth = static_cast<std::uint8_t>(c->Le(1));
    // The border byte is left out when both second colours are dropped.
    if ((w & 6) != 6) out->borderWidth = static_cast<std::uint8_t>(c->Le(1));
  }
  if (w & 0x100) out->label = c->LabelBlock();
  // Only bit 0 of the flags is taken here, so the font style starts at bit 1, not at bit 2 as for
  // points and polygons.
  if (w & 0x400) out->flags = static_cast<std::uint8_t>(out->flags | (TextStyle(*c, &out->dayText, &out->nightText) << 1));
  return c->Rc();
}

// Prefers the entry in the wanted language, then the last one with language 0, then the first in
// the block. A position below 0, meaning no label, gives 3.
int MDB_read_typ_label(MDB_typ_file_type* t, std::int32_t position, std::uint8_t language, char* buffer,
                       std::uint32_t capacity) {
  if (!t || !buffer || capacity == 0) return 1;
  std::memset(buffer, 0, capacity);
  if (position < 0) return 3;
  std::int64_t at = position;
  std::uint32_t size = 0;
  int rc = MDB_read_varint(t->file, &at, &size);
  if (rc != 0) return rc;
  const std::int64_t fileSize = MDB_eplt_seek(t->file, 0, 2);
  const std::int64_t end = std::min<std::int64_t>(at + size, fileSize < 0 ? 0 : fileSize);
  bool any = false;
  while (at < end) {
    std::uint8_t lang = 0;
    if ((rc = MDB_eplt_read(t->file, at, &lang, 1)) != 0) return rc;
    ++at;
    // The text runs to its terminator or to the end of the block.
    std::uint32_t n = 0;
    char text[256];
    bool ended = false;
    while (at < end) {
      std::uint8_t ch = 0;
      if ((rc = MDB_eplt_read(t->file, at, &ch, 1)) != 0) return rc;
      ++at;
      if (ch == 0) {
        ended = true;
        break;
      }
      // Surplus characters are read but dropped, so at still lands on the next entry. The capacity
      // - 1 limit leaves room for the terminator: capacity 4 turns Road into Roa.
      if (n < capacity - 1 && n < sizeof text) text[n++] = static_cast<char>(ch);
    }
    // A language byte with nothing behind it is no entry, whereas an empty text with its
    // terminator is.
    if (!ended && n == 0) break;
    if (!any || lang == language || lang == 0) {
      std::memset(buffer, 0, capacity);
      std::memcpy(buffer, text, n);
      any = true;
      if (lang == language) break;
    }
  }
  return any ? 0 : 3;
}

int MDB_read_mdr_table_layouts(MDB_mdr_file_type* mdr, MDB_mdr_table_layouts_type* out) {
  if (!mdr || !out) return 1;
  *out = MDB_mdr_table_layouts_type{};
  out->mdr = mdr;
  const MDB_mdr_section_type& block = mdr->sections[41];
  if (block.count == 0) return 3;
  if (block.count > 6) return 1;  // the output holds six layouts
  int rc = 0;
  for (std::uint32_t i = 0; i < block.count; ++i) {
    std::uint8_t r[20] = {};
    const std::uint64_t at = block.offset + std::uint64_t{i} * block.recordSize;
    if (at > 0xFFFFFFFFu) return 1;
    // Longer records are read only for their first 20 bytes; shorter ones leave the rest of r at
    // 0.
    rc = MDB_eplt_read(mdr->file, static_cast<std::int64_t>(at), r, std::min<std::uint32_t>(block.recordSize, 20));
    if (rc != 0) return rc;
    MDB_mdr_table_layout_type& e = out->entries[i];
    e.value = U32(r, 0);
    e.byteSize = U32(r, 4);
    e.itemCount = U32(r, 8);
    const std::uint32_t w = U32(r, 12);
    // The 6-bit widths are not stored in output order: entry 0 comes from bit 18 and entry 1 from
    // bit 24.
    const int shifts[5] = {18, 24, 12, 6, 0};
    for (int k = 0; k < 5; ++k) e.widths[k] = static_cast<std::uint8_t>((w >> shifts[k]) & 0x3F);
    e.widths[5] = r[16] & 0x3F;
    e.flags[0] = (w >> 30) & 1;
    e.flags[1] = (w >> 31) & 1;
    // Rounded down: 10 bytes for 16 items give 80 / 16 = 5. The product is 64-bit because byteSize
    // * 8 can exceed 32 bits.
    e.bitsPerItem = e.itemCount ? static_cast<std::uint32_t>(std::uint64_t{e.byteSize} * 8 / e.itemCount) : 0;
    // Updated per entry, so after a failed read it tells how many layouts are filled.
    out->count = i + 1;
  }
  return rc;
}
