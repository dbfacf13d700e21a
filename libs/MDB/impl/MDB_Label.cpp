// Label text decoding in every encoding of the LBL header, and the
// formatting of decoded text by flags.
#include "MDB_Label.h"

#include "MDB_Huffman.h"
#include "MDB_ObjectLabel.h"

#include "GLO_Exception.h"
#include "GLO_StringConv.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// This reference makes MDB_decode_label return 3, whereas reference 0 succeeds with an empty text.
constexpr std::uint32_t kNoLabel = 0xFFFFFFFFu;
// Indexes of a prefix-coded second label are bytes up to a zero; more than
// this many cannot name a text that fits any label buffer.
constexpr std::uint32_t kMaxSecondIndexes = 256;

// These are the Japanese, Simplified Chinese, Korean and Traditional Chinese Windows code pages,
// in which a character may take two bytes.
bool IsMultiByteCodePage(std::uint32_t cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950; }

// In 932 the gap from 0xA0 to 0xDF holds single-byte characters, so those bytes must not swallow
// the one after them.
bool IsLeadByte(std::uint32_t cp, std::uint8_t b) {
  if (cp == 932) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  if (cp == 936 || cp == 949 || cp == 950) return b >= 0x81 && b <= 0xFE;
  return false;
}

// Control bytes that are no markers become spaces.
char Blank(std::uint8_t b) { return ((b >= 8 && b <= 26) || b == 127) ? ' ' : static_cast<char>(b); }

std::uint32_t Le(const std::uint8_t* b, std::uint32_t n) {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < n; ++i) v |= std::uint32_t{b[i]} << (8 * i);
  return v;
}

// Moves the reader to an absolute file position. The view fields are cleared first, so that after
// a failed seek NextByte finds nothing to read instead of stale bytes.
int OpenView(MDB_label_decoder_type* d, std::uint32_t position) {
  d->viewAt = position;
  d->viewUsed = 0;
  d->view = nullptr;
  d->viewSize = 0;
  if (MDB_eplt_seek(d->file, position, 0) < 0) return 1;
  d->viewSize = MDB_eplt_view(d->file, &d->view, nullptr);
  return d->viewSize == 0 ? 1 : 0;
}

// Opens the view that follows when the current one is used up, so the decoders can read text that
// crosses a view boundary without noticing.
int NextByte(MDB_label_decoder_type* d, std::uint8_t* b) {
  if (d->viewUsed >= d->viewSize && OpenView(d, d->viewAt + d->viewSize) != 0) return 1;
  *b = d->view[d->viewUsed++];
  return 0;
}

// The absolute file position of the next unread byte. Decoders store it as the label's end.
std::uint32_t Consumed(const MDB_label_decoder_type* d) { return d->viewAt + d->viewUsed; }

// One byte stays reserved for the terminator: with capacity 10, length 9 is already full.
bool Room(const MDB_label_decoder_type* d) { return d->length + 1 < d->capacity; }

// Does not check the capacity, so a caller needs a successful Room first. It keeps the text
// terminated after each character.
void Put(MDB_label_decoder_type* d, char c) {
  d->out[d->length++] = c;
  d->out[d->length] = '\0';
}

char Last(const MDB_label_decoder_type* d) { return d->length ? d->out[d->length - 1] : '\0'; }

// Up to count bytes from position through the file's views; 1 when none.
int ReadThroughViews(fil::FilePtr_t file, std::uint32_t position, std::uint32_t count,
                     std::vector<std::uint8_t>* bytes) {
  bytes->clear();
  MDB_label_decoder_type d;
  // A scratch decoder used for its view fields alone. It has no output, so Put must not be called
  // on it.
  d.file = file;
  if (count == 0 || OpenView(&d, position) != 0) return 1;
  while (bytes->size() < count) {
    std::uint8_t b = 0;
    // Running out of file after the first byte is no error, and the caller gets a shorter vector.
    if (NextByte(&d, &b) != 0) break;
    bytes->push_back(b);
  }
  return 0;
}

// Decodes the prefix-coded text at position into out (room bytes, the
// terminator included); written excludes the terminator.
int HuffmanInto(MDB_work_area_tag_type* map, fil::FilePtr_t file, std::uint32_t position, std::uint64_t limit,
                std::uint32_t table, char* out, std::uint32_t room, std::uint32_t* written, std::uint32_t* bitsUsed) {
  *written = 0;
  *bitsUsed = 0;
  if (room == 0) return 0;
  if (room > 0x7FFFFFFFu) room = 0x7FFFFFFFu;  // the run decoder takes a signed size
  out[0] = '\0';
  if (room == 1) return 0;
  // This also keeps limit - position below from wrapping.
  if (position >= limit) return 1;
  // A symbol takes at most 32 bits, so the text needs no more bytes.
  std::uint64_t want = std::uint64_t{room} * 4 + 8;
  // Reading stops at the limit, so a text without a terminator cannot pull in bytes from behind
  // its area.
  if (want > limit - position) want = limit - position;
  std::vector<std::uint8_t> source;
  if (ReadThroughViews(file, position, static_cast<std::uint32_t>(want), &source) != 0) return 1;
  int cached = 0;
  MDB_buffer_type code;
  int rc = MDB_get_table_entry(map, table, &cached, &code);
  if (rc != 0) return rc;
  if (!code.data) return 1;
  std::vector<std::uint8_t> text(room);
  const std::uint32_t got =
      MDB_decode_huffman_run(text.data(), -static_cast<std::int32_t>(room), code.data, code.size, source.data(),
                             static_cast<std::uint32_t>(source.size()), nullptr, nullptr, bitsUsed);
  // The table bytes are needed for this one run, so a copy that is not cached is freed before the
  // result is used.
  if (!cached) std::free(code.data);
  std::uint32_t k = 0;
  // The run decoder may fill the whole room without meeting a zero. Stopping one short leaves
  // space for the terminator.
  while (k < got && k + 1 < room && text[k] != 0) {
    out[k] = static_cast<char>(text[k]);
    ++k;
  }
  out[k] = '\0';
  *written = k;
  return 0;
}

std::uint64_t LabelAreaEnd(const MDB_work_area_tag_type* map) {
  return std::uint64_t{map->lblHeader.labelOffset} + map->lblHeader.labelSize;
}

// Position of an LBL label offset; 0 when it lies outside the label area.
std::uint64_t LabelPosition(const MDB_work_area_tag_type* map, std::uint32_t offset) {
  // With labelOffset 0x200 and a shift of 1, offset 5 becomes 0x20A. The mask keeps the shift
  // count below 64, and the 64-bit sum cannot wrap past the area check.
  const std::uint64_t at = map->lblHeader.labelOffset + (std::uint64_t{offset} << (map->lblHeader.labelShift & 31));
  return at < LabelAreaEnd(map) ? at : 0;
}

// A table of the LBL subfile, read whole once and kept by the work area.
int LoadLblTable(MDB_work_area_tag_type* map, const MDB_table_type& table, std::uint32_t cap, MDB_buffer_type* slot) {
  // A filled slot is returned as it is, without looking at table or cap, so a slot must serve one
  // table.
  if (slot->data) return 0;
  std::uint32_t n = table.size < cap ? table.size : cap;
  const std::int64_t fileSize = MDB_eplt_seek(map->lbl, 0, 2);
  // The whole range is checked against the file before memory is taken for it.
  if (fileSize < 0 || std::int64_t{table.offset} + n > fileSize) return 1;
  void* memory = nullptr;
  if (MDB_allocate(n, &memory) != 0) return 2;
  auto* data = static_cast<std::uint8_t*>(memory);
  if (const int rc = MDB_eplt_read(map->lbl, table.offset, data, n)) {
    std::free(data);
    return rc;
  }
  // The slot is set after a successful read, so a failed one leaves it empty and the next call
  // tries again.
  slot->data = data;
  slot->size = n;
  return 0;
}

// The low six bits of e are the escape's code. The count comes separately because it may sit in
// the top two bits of e or in a byte of its own. most is the caller's limit, and going beyond it
// fails with 2.
int RecordEscape(MDB_label_decoder_type* d, std::uint8_t e, std::uint8_t count, std::uint32_t most) {
  if (d->escapeCount >= most) return 2;
  d->escapes[d->escapeCount].code = e & 0x3F;
  d->escapes[d->escapeCount].count = count;
  ++d->escapeCount;
  return 0;
}

// 6-bit sets: 0 basic, 1 lower case, 2 symbols.
char SetChar(int set, std::uint32_t code) {
  if (set == 1) {
    if (code == 0) return '`';
    if (code <= 26) return static_cast<char>('a' + code - 1);
    if (code <= 30) return "{|}~"[code - 27];
    if (code == 43) return '\x1B';
    // Codes 43 and 44 yield the markers 0x1B and 0x1C, which MDB_format_label later interprets or
    // removes.
    if (code == 44) return '\x1C';
    return ' ';
  }
  if (set == 2) {
    if (code == 0) return '@';
    if (code <= 15) return static_cast<char>('!' + code - 1);
    if (code >= 26 && code <= 31) return static_cast<char>(':' + code - 26);
    if (code == 32) return static_cast<char>(0xB0);
    if (code >= 43 && code <= 47) return "[\\]^_"[code - 43];
    return ' ';
  }
  // The basic set shares its table with the public function, and c stays 0 if that refuses the
  // code.
  char c = 0;
  MDB_6bit_char(code, &c);
  return c;
}

// The top bit marks the last character, which is still written before the loop ends: 0xC1 gives
// 'A' and stops. There is no terminator byte and no escape in this encoding, and byte 7 becomes a
// space.
int Decode7bit(MDB_label_decoder_type* d) {
  if (const int rc = OpenView(d, d->start)) return rc;
  while (Room(d)) {
    std::uint8_t b = 0;
    if (NextByte(d, &b) != 0) return 1;
    const std::uint8_t c = b & 0x7F;
    Put(d, ((c >= 7 && c <= 26) || c == 127) ? ' ' : static_cast<char>(c));
    if (b & 0x80) break;
  }
  d->end = Consumed(d);
  return 0;
}

}  // namespace

// Codes 42 to 47 become the bytes 1 to 6, which MDB_format_label treats as shield codes, and 29 to
// 31 become the markers 0x1D to 0x1F. The switches 27 and 28 and the codes from 48 up give a zero
// character with return 0, so a decoder has to handle them before calling.
int MDB_6bit_char(std::uint32_t code, char* out) {
  if (!out || code > 63) return 1;
  if (code == 0) *out = ' ';
  else if (code <= 26) *out = static_cast<char>('A' + code - 1);
  else if (code <= 28) *out = '\0';  // set switches
  else if (code <= 31) *out = static_cast<char>(code - 29 + 0x1D);
  else if (code <= 41) *out = static_cast<char>('0' + code - 32);
  else if (code <= 47) *out = static_cast<char>(code - 41);
  else *out = '\0';  // end of label
  return 0;
}

// Codes are packed high bit first, four to three bytes. The bytes 04 20 FF split into 1, 2, 3 and
// 63, which gives "ABC" and then the end.
int MDB_decode_6bit(MDB_label_decoder_type* d) {
  if (!d || !d->out) return 1;
  if (const int rc = OpenView(d, d->start)) return rc;
  std::uint32_t acc = 0;
  std::uint32_t accBits = 0;
  std::uint32_t codes = 0;
  int set = 0;
  while (Room(d)) {
    // The carried bits already show a code of 48 or more.
    if (accBits >= 2 && ((acc >> (accBits - 2)) & 3) == 3) break;
    // At most five bits are left at this point, so one more byte is enough for a code.
    if (accBits < 6) {
      std::uint8_t b = 0;
      if (NextByte(d, &b) != 0) return 1;
      acc = ((acc << 8) | b) & 0x3FFF;
      accBits += 8;
    }
    const std::uint32_t code = (acc >> (accBits - 6)) & 63;
    accBits -= 6;
    acc &= (1u << accBits) - 1;
    ++codes;
    if (code >= 48) break;
    // A switch holds for one character, as set returns to 0 after the next Put: 27 followed by 1
    // gives 'a'. In another set 27 and 28 are ordinary characters, hence the test for set 0.
    if (set == 0 && (code == 27 || code == 28)) {
      set = code == 27 ? 1 : 2;
      continue;
    }
    Put(d, SetChar(set, code));
    set = 0;
  }
  // Labels end on whole bytes. In the "ABC" example three codes are counted, as the end was seen
  // in the carried bits, and 18 bits round up to 3 bytes.
  d->end = d->start + (6 * codes + 7) / 8;
  return 0;
}

// Reads up to a zero byte. Code page 0 treats the text as single-byte. Escapes are recorded in
// d->escapes instead of being written to the text, and the data they announce lies behind the
// label, where MDB_decode_label skips it.
int MDB_decode_8bit(MDB_label_decoder_type* d, std::uint32_t codePage) {
  if (!d || !d->out) return 1;
  if (const int rc = OpenView(d, d->start)) return rc;
  const bool dbcs = IsMultiByteCodePage(codePage);
  while (Room(d)) {
    std::uint8_t b = 0;
    if (NextByte(d, &b) != 0) return 1;
    if (b == 0) break;
    // The second byte of a pair is copied unexamined, so a value of 7 there is not mistaken for an
    // escape.
    if (dbcs && IsLeadByte(codePage, b)) {
      Put(d, static_cast<char>(b));
      if (!Room(d)) break;
      std::uint8_t t = 0;
      if (NextByte(d, &t) != 0) return 1;
      Put(d, static_cast<char>(t));
      continue;
    }
    if (b == 7) {
      std::uint8_t e = 0;
      if (NextByte(d, &e) != 0) return 1;
      // The top two bits give a count from 1 to 3, and 0 means that a count byte follows. So 0x85
      // is code 5 with count 2, and 05 09 is code 5 with count 9.
      std::uint8_t count = static_cast<std::uint8_t>(e >> 6);
      if (count == 0 && NextByte(d, &count) != 0) return 1;
      if (const int rc = RecordEscape(d, e, count, 2)) return rc;
      continue;
    }
    Put(d, Blank(b));
  }
  d->end = Consumed(d);
  return 0;
}

// Appends to the text already in d->out. The check on length guarantees at least one byte of room
// for the terminator.
int MDB_decode_huffman_label(MDB_work_area_tag_type* map, MDB_label_decoder_type* d) {
  if (!map || !d || !d->out || d->length >= d->capacity) return 1;
  std::uint32_t written = 0;
  std::uint32_t bits = 0;
  const int rc = HuffmanInto(map, d->file, d->start, d->limit, d->table, d->out + d->length, d->capacity - d->length,
                             &written, &bits);
  if (rc != 0) return rc;
  d->length += written;
  // The text is followed by data on a byte boundary, so 13 used bits count as 2 bytes.
  d->end = d->start + (bits + 7) / 8;
  return 0;
}

// Replaces bytes of the decoded text by words from a dictionary in the LBL file. A zero record
// leaves the byte as it is. Otherwise the low 23 bits are the label offset of a prefix-coded word,
// and bit 0x800000 asks for spaces around it. Inserted words are not expanded again.
int MDB_expand_label_tokens(MDB_work_area_tag_type* map, MDB_label_decoder_type* d) {
  if (!map || !d || !d->out) return 1;
  const MDB_table_type& dict = map->lblHeader.nineTables[6];
  if (dict.size == 0) return 0;
  const std::uint32_t rs = dict.recordSize;
  if (rs == 0) return 1;
  if (rs > 4) return 2;
  // There is one record for each byte value, so 256 of them are enough.
  if (const int rc = LoadLblTable(map, dict, 256 * rs, &map->labelTokens)) return rc;
  const MDB_buffer_type& tokens = map->labelTokens;
  auto record = [&](std::uint8_t b) -> std::uint32_t {
    // Bytes past a short dictionary stand for themselves.
    if ((std::uint32_t{b} + 1) * rs > tokens.size) return 0;
    return Le(tokens.data + std::uint32_t{b} * rs, rs);
  };
  // The result is written over d->out, so the input has to be copied first.
  const std::string text(d->out, d->length);
  d->length = 0;
  d->out[0] = '\0';
  bool spaceAsked = false;
  for (std::size_t i = 0; i < text.size() && Room(d);) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b == 7) {
      // An escape passes through whole, as its code and count bytes must not be looked up as
      // words. It takes two bytes when the count is in the top bits, as in 07 85, and three
      // otherwise. MDB_extract_label_escapes removes it later.
      const std::size_t n = (i + 1 < text.size() && (static_cast<std::uint8_t>(text[i + 1]) & 0xC0)) ? 2 : 3;
      for (std::size_t k = 0; k < n && i < text.size() && Room(d); ++k) Put(d, text[i++]);
      spaceAsked = false;
      continue;
    }
    ++i;
    const std::uint32_t r = record(b);
    if (r != 0) {
      const char last = Last(d);
      // No space is added at the start of the text, after another space or after the markers 0x1B
      // and 0x1E.
      if ((r & 0x800000) && d->length > 0 && last != '\x1B' && last != '\x1E' && last != ' ') Put(d, ' ');
      if (!Room(d)) break;
      const std::uint64_t at = LabelPosition(map, r & 0x7FFFFF);
      if (at == 0) return 1;
      std::uint32_t written = 0;
      std::uint32_t bits = 0;
      const int rc = HuffmanInto(map, map->lbl, static_cast<std::uint32_t>(at), LabelAreaEnd(map), d->table,
                                 d->out + d->length, d->capacity - d->length, &written, &bits);
      if (rc != 0) return rc;
      d->length += written;
      // The space after a word is only noted here and written when a plain character follows, so a
      // text ending in a word gets no trailing space. If another word follows, that word's own bit
      // decides.
      spaceAsked = (r & 0x800000) != 0;
      continue;
    }
    const char last = Last(d);
    // The separating markers 0x1C and 0x1F, like a space, need no extra space before them.
    if (spaceAsked && b != 0x1C && b != 0x1F && b != ' ' && !(d->length > 0 && (last == '\x1E' || last == '\x1B'))) {
      Put(d, ' ');
      if (!Room(d)) break;
    }
    Put(d, static_cast<char>(b));
    spaceAsked = false;
  }
  return 0;
}

// Takes the escapes out of expanded text and blanks stray control bytes. It has to run after
// MDB_expand_label_tokens, so that escapes inside dictionary words are caught too.
int MDB_extract_label_escapes(MDB_label_decoder_type* d, std::uint32_t codePage) {
  if (!d || !d->out) return 1;
  const bool dbcs = IsMultiByteCodePage(codePage);
  const std::string text(d->out, d->length);
  // j cannot pass i, since a step writes no more bytes than it reads. The text therefore fits
  // without a check of the capacity.
  std::uint32_t j = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (dbcs && IsLeadByte(codePage, b)) {
      if (i + 1 >= text.size()) return 1;
      const auto t = static_cast<std::uint8_t>(text[i + 1]);
      if (t == 0 || IsLeadByte(codePage, t)) return 1;
      d->out[j++] = text[i];
      d->out[j++] = text[i + 1];
      i += 2;
      continue;
    }
    if (b == 7) {
      if (i + 1 >= text.size()) break;  // cut by the output's end
      const auto e = static_cast<std::uint8_t>(text[i + 1]);
      std::uint8_t count = static_cast<std::uint8_t>(e >> 6);
      i += 2;
      if (count == 0 && i < text.size()) count = static_cast<std::uint8_t>(text[i++]);
      if (const int rc = RecordEscape(d, e, count, 4)) return rc;
      continue;
    }
    // Bytes 1 to 6 and the markers 0x1B to 0x1F lie outside the blanked range and survive for
    // MDB_format_label.
    d->out[j++] = Blank(b);
    ++i;
  }
  d->length = j;
  d->out[j] = '\0';
  return 0;
}

// Replaces the text in d->out with the second label stored at d->end, so the first label must have
// been decoded and its escape data skipped. The record is a varint length, up to three leading
// bytes and a list of indexes into a table of words. In flags, bit 0 says that second labels
// exist, bit 1 that they are prefix-coded, bits 2 and 3 count the leading bytes, bits 4 to 7 pick
// the code table, and bits 8 to 14 hold a default for k.
int MDB_read_second_label(MDB_work_area_tag_type* map, MDB_label_decoder_type* d) {
  if (!map || !d || !d->out || d->capacity == 0) return 1;
  const MDB_table_type& table = map->lblHeader.nineTables[5];
  const std::uint32_t flags = table.flags;
  d->out[0] = '\0';
  if (d->capacity > 1) d->out[1] = '\0';
  d->length = 0;
  if (!(flags & 1)) return 0;
  std::int64_t at = d->end;
  std::uint32_t length = 0;
  if (const int rc = MDB_read_varint(d->file, &at, &length)) return rc;
  const std::uint64_t after = static_cast<std::uint64_t>(at) + length;
  // The end position is kept in 32 bits, so a length that runs past them is refused.
  if (after > 0xFFFFFFFFu) return 1;
  if (length == 0) {
    d->end = static_cast<std::uint32_t>(after);
    return 0;
  }
  const std::uint32_t leading = (flags >> 2) & 3;
  if (leading > length) return 1;
  std::uint32_t k = (flags >> 8) & 0x7F;
  bool toZero = false;
  if (leading > 0) {
    std::uint8_t first = 0;
    // Just the first leading byte is read, and the others are skipped through indexAt. 0x25 gives
    // k 0x12 with toZero set.
    if (const int rc = MDB_eplt_read(d->file, at, &first, 1)) return rc;
    k = first >> 1;
    toZero = (first & 1) != 0;
  }
  const std::uint32_t indexAt = static_cast<std::uint32_t>(at) + leading;
  const std::uint32_t remaining = length - leading;
  const bool huffman = (flags & 2) != 0;
  const std::uint32_t table2 = (flags >> 4) & 15;

  // The indexes, 1-based into the second-label table.
  std::vector<std::uint8_t> indexes;
  if (huffman) {
    if (!toZero && remaining > 0) {
      // One byte more than the limit leaves space for the terminator HuffmanInto writes.
      std::vector<char> text(kMaxSecondIndexes + 1);
      std::uint32_t written = 0;
      std::uint32_t bits = 0;
      if (const int rc = HuffmanInto(map, d->file, indexAt, std::uint64_t{indexAt} + remaining, table2, text.data(),
                                     static_cast<std::uint32_t>(text.size()), &written, &bits))
        return rc;
      indexes.assign(text.begin(), text.begin() + written);
    }
  } else {
    // A separate reader leaves d's own view and position untouched.
    MDB_label_decoder_type src;
    src.file = d->file;
    if (remaining > 0 || toZero) {
      if (OpenView(&src, indexAt) != 0) return 1;
      // With toZero the length is not used and a zero byte ends the list. The cap stops a list
      // that has no zero.
      for (std::uint32_t i = 0; (toZero || i < remaining) && indexes.size() < kMaxSecondIndexes; ++i) {
        std::uint8_t b = 0;
        if (NextByte(&src, &b) != 0) return 1;
        if (b == 0) break;
        indexes.push_back(b);
      }
    }
  }

  if (const int rc = LoadLblTable(map, table, table.size, &map->secondLabels)) return rc;
  // An entry is read as three bytes, so a smaller record size must not make entries overlap. In
  // longer records the extra bytes are skipped.
  const std::uint32_t stride = table.recordSize >= 3 ? table.recordSize : 3;
  const MDB_buffer_type& entries = map->secondLabels;
  // The text starts with a code byte made from k: 0x12 gives 1 * 8 + 2 = 10.
  if (Room(d)) Put(d, static_cast<char>(((k >> 4) & 7) * 8 + (k & 15)));
  for (const std::uint8_t index : indexes) {
    if (!Room(d)) break;
    // Indexes are 1-based, so 0 names nothing. Requiring index * stride to fit also guarantees
    // that the whole record is present.
    if (index == 0 || std::uint64_t{index} * stride > entries.size) return 1;
    // Without bit 0x800000 the low byte is a literal character. With it, the low 22 bits are a
    // label offset, and bit 0x400000 asks for a space in front.
    const std::uint32_t entry = Le(entries.data + (index - 1u) * stride, 3);
    if (!(entry & 0x800000)) {
      Put(d, static_cast<char>(entry & 0xFF));
      continue;
    }
    const std::uint64_t labelAt = LabelPosition(map, entry & 0x3FFFFF);
    if (labelAt == 0) return 1;
    if ((entry & 0x400000) && d->length > 0) Put(d, ' ');
    if (!Room(d)) break;
    if (huffman) {
      std::uint32_t written = 0;
      std::uint32_t bits = 0;
      if (const int rc = HuffmanInto(map, map->lbl, static_cast<std::uint32_t>(labelAt), LabelAreaEnd(map), table2,
                                     d->out + d->length, d->capacity - d->length, &written, &bits))
        return rc;
      d->length += written;
    } else {
      // The part shares d's buffer and starts at its current length, so the decoder appends. Its
      // end and escapes are dropped, as they belong to the word and not to this record.
      MDB_label_decoder_type part;
      part.out = d->out;
      part.capacity = d->capacity;
      part.length = d->length;
      part.file = map->lbl;
      part.start = static_cast<std::uint32_t>(labelAt);
      if (const int rc = MDB_decode_8bit(&part, 0)) return rc;
      d->length = part.length;
    }
  }
  // The end comes from the stored length and not from what was decoded, so it stays right when the
  // output filled up early.
  d->end = static_cast<std::uint32_t>(after);
  return 0;
}

// Turns a reference into formatted text. Reference 0 gives an empty text with return 0, and a
// missing label or an offset outside the label area gives 3. *end is written only when a label was
// decoded, and a failure empties the output so that no half-decoded text is left.
int MDB_decode_label(MDB_work_area_tag_type* map, std::uint32_t reference, char* output, std::uint32_t size,
                     std::uint32_t flags, std::uint32_t* end) {
  if (!output || size == 0) return 1;
  output[0] = '\0';
  if (!map) return 1;
  if (reference == kNoLabel) return 3;
  if (reference == 0) return 0;
  // A request for the second label drops the other flags, which concern the formatting it skips.
  if (flags & MDB_LABEL_SECOND) flags = MDB_LABEL_SECOND;
  const MDB_lbl_header_type& h = map->lblHeader;
  MDB_label_decoder_type d;
  d.out = output;
  d.capacity = size;
  // With the top bit set, the rest is a byte position in the RGN file. Otherwise the reference is
  // an offset into the LBL label area, scaled by the header's shift.
  if (reference & 0x80000000u) {
    d.file = map->rgn;
    d.start = reference & 0x7FFFFFFFu;
    const std::int64_t fileSize = MDB_eplt_seek(map->rgn, 0, 2);
    if (fileSize < 0) return 1;
    d.limit = static_cast<std::uint32_t>(fileSize);
  } else {
    const std::uint64_t at = LabelPosition(map, reference);
    if (at == 0) return 3;
    d.file = map->lbl;
    d.start = static_cast<std::uint32_t>(at);
    const std::uint64_t areaEnd = LabelAreaEnd(map);
    // The area's end is computed in 64 bits but the limit has 32, so it is clamped instead of
    // being allowed to wrap.
    d.limit = static_cast<std::uint32_t>(areaEnd > 0xFFFFFFFFu ? 0xFFFFFFFFu : areaEnd);
  }
  if (!d.file) return 1;
  int rc = 0;
  switch (h.labelEncoding) {
    case 6: rc = MDB_decode_6bit(&d); break;
    case 7: rc = Decode7bit(&d); break;
    case 9: rc = MDB_decode_8bit(&d, 0); break;
    case 10: rc = MDB_decode_8bit(&d, h.codePage); break;
    case 11:
    case 12:
      d.table = 0;
      rc = MDB_decode_huffman_label(map, &d);
      // The order matters: expansion passes escapes through unchanged, and extraction then removes
      // them from the finished text. Encodings 11 and 12 differ only in the code page used there,
      // as 9 and 10 do above.
      if (rc == 0) rc = MDB_expand_label_tokens(map, &d);
      if (rc == 0) rc = MDB_extract_label_escapes(&d, h.labelEncoding == 12 ? h.codePage : 0);
      break;
    default:  // 8 and unknown encodings carry no text
      d.end = d.start;
      break;
  }
  if (rc == 0) {
    // Each escape announced count bytes of data after the label. They must be skipped before the
    // second label is read, because it starts at d.end.
    for (std::uint32_t i = 0; i < d.escapeCount; ++i) d.end += d.escapes[i].count;
    if (flags & MDB_LABEL_SECOND) rc = MDB_read_second_label(map, &d);
  }
  if (rc != 0) {
    output[0] = '\0';
    return rc;
  }
  // A second label starts with a code byte that formatting would take for a marker.
  if (!(flags & MDB_LABEL_SECOND)) MDB_format_label(&map->sort, output, size, flags);
  if (end) *end = d.end;
  return 0;
}

// Supplies the text for shield codes 1 to 6. An installed shieldPrefix function takes precedence
// over the built-in texts, and a null result from it becomes an empty string, so the return value
// is not null. Other codes give an empty string.
const char* MDB_shield_prefix(std::uint32_t code, std::uint32_t flags) {
  const bool plain = !(flags & MDB_LABEL_HWY_SHIELDS);
  if (code >= 1 && code <= 6) {
    if (const auto shieldPrefix = MDB_get_label_utilities().shieldPrefix) {
      const char* prefix = shieldPrefix(static_cast<std::int8_t>(code), plain ? 1 : 0);
      return prefix ? prefix : "";
    }
  }
  switch (code) {
    case 1: return "I-";
    case 2: return "US ";
    case 3: return "HWY ";
    case 4:
    case 5:
    case 6: return (flags & MDB_LABEL_HWY_SHIELDS) ? "HWY " : " ";
    default: return "";
  }
}

// Works on a copy and writes it back cut to size - 1 characters. First the part before or after
// 0x1D is chosen, then a leading shield code is replaced by its prefix, and last the markers are
// resolved. In that last step numeric wins over short form, and short form over
// MDB_LABEL_AFTER_1F.
void MDB_format_label(const MDB_sort_context_type* /*sort*/, char* text, std::uint32_t size, std::uint32_t flags) {
  if (!text || size == 0) return;
  const std::uint32_t most = size - 1;
  std::string s(text, strnlen(text, size));
  auto isShield = [](char c) { return c >= 1 && c <= 6; };
  auto marked = [&](const std::string& t) { return t.find_first_of("\x1E\x1B") != std::string::npos; };

  if (!(flags & MDB_LABEL_WHOLE)) {
    const std::size_t p = s.find('\x1D');
    if (p != std::string::npos) {
      // Without a 0x1D, MDB_LABEL_AFTER_1D keeps the whole text, while MDB_LABEL_ONLY_AFTER_1D
      // clears it.
      if (flags & (MDB_LABEL_AFTER_1D | MDB_LABEL_ONLY_AFTER_1D)) s.erase(0, p + 1);
      else s.resize(p);
    } else if (flags & MDB_LABEL_ONLY_AFTER_1D) {
      s.clear();
    }
  }

  const bool shortForm = (flags & MDB_LABEL_SHORT) != 0;
  if ((flags & MDB_LABEL_SHIELD_PREFIX) && !s.empty() && isShield(s[0])) {
    std::string prefix = shortForm ? " " : MDB_shield_prefix(static_cast<std::uint32_t>(s[0]), flags);
    // The prefix must not be empty, because the code below overwrites its last character.
    if (prefix.empty()) prefix.assign(1, ' ');
    const std::string rest = s.substr(1);
    const bool hasMark = marked(s);
    if (flags & MDB_LABEL_MARK_PREFIX) {
      if (hasMark) {
        s = prefix + rest;
      } else if (prefix.size() >= most) {
        // The prefix alone fills the buffer, so its last kept character gives way to the mark.
        s = prefix.substr(0, most);
        if (most > 0) s[most - 1] = '\x1B';
      } else if (!rest.empty()) {
        // The 0x1B shows where the prefix ends: code 2 before "101" gives "US ", the mark and
        // "101".
        s = prefix + '\x1B' + rest;
      } else {
        prefix.back() = '\x1B';
        s = prefix;
      }
    } else {
      // The short-form branch below looks for this marker and keeps what follows. Code 1 before
      // "80" becomes 0x1E and "80" here, and ends as "80".
      if (shortForm && !hasMark) prefix.back() = '\x1E';
      s = prefix + rest;
    }
    if (s.size() > most) s.resize(most);
  }

  if (flags & MDB_LABEL_NUMERIC) {
    // Numbers keep their markers.
  } else if (shortForm) {
    // A 0x1B or 0x1E found first means the short name lies between it and the next 0x1C or 0x1F:
    // "Old", 0x1E, "Mill", 0x1F, "Rd" gives "Mill". If 0x1C or 0x1F comes first, the text before
    // it is kept.
    const std::size_t p = s.find_first_of("\x1B\x1C\x1E\x1F");
    if (p != std::string::npos) {
      if (s[p] == '\x1C' || s[p] == '\x1F') {
        s.resize(p);
      } else {
        const std::size_t q = s.find_first_of("\x1F\x1C", p + 1);
        std::string part = s.substr(p + 1, q == std::string::npos ? std::string::npos : q - p - 1);
        // A shield code in front of the marker would be lost with the cut part, so it is put back.
        if (p > 0 && isShield(s[0])) part.insert(part.begin(), s[0]);
        s = part;
      }
    }
  } else if (flags & MDB_LABEL_AFTER_1F) {
    // Keeps the text after the first 0x1F or 0x1C. A 0x1F leaves a space in front and a 0x1C
    // leaves nothing. With neither, the result is empty.
    const std::size_t p = s.find_first_of("\x1F\x1C");
    if (p == std::string::npos) s.clear();
    else if (s[p] == '\x1F') s.replace(0, p + 1, " ");
    else s.erase(0, p + 1);
  } else if (!(flags & (MDB_LABEL_WHOLE | MDB_LABEL_MARK_PREFIX))) {
    // For plain display 0x1B and 0x1C vanish, while 0x1E and 0x1F become spaces: "Old", 0x1E,
    // "Mill" gives "Old Mill".
    std::string t;
    for (const char c : s) {
      if (c == '\x1B' || c == '\x1C') continue;
      t.push_back(c == '\x1E' || c == '\x1F' ? ' ' : c);
    }
    s = t;
  }

  const std::size_t n = s.size() < most ? s.size() : most;
  std::memcpy(text, s.data(), n);
  text[n] = '\0';
}

// Converts in place: buffer holds narrow text on entry and UTF-16 on success, and size counts
// bytes in both cases. Code page 0 means 1252. An installed toWide function does the whole job if
// there is one.
int MDB_label_to_utf16(char* buffer, std::uint32_t size, std::uint16_t codePage) {
  if (const auto toWide = MDB_get_label_utilities().toWide) {
    return toWide(buffer, size, codePage ? codePage : 1252) ? 0 : 1;
  }
  const std::string narrow(buffer, strnlen(buffer, size));
  std::wstring wide;
  try {
    wide = glo::NarrowToWide(narrow, glo::CodePage_t(codePage ? codePage : 1252));
  } catch (const glo::Exception_t&) {
    return 1;
  }
  std::vector<char16_t> units;
  for (const wchar_t ch : wide) {
    const auto cp = static_cast<std::uint32_t>(ch);
    // Where wchar_t has 32 bits, a character beyond 0xFFFF must be split into a surrogate pair:
    // 0x1F600 becomes D83D DE00. With 16-bit wchar_t the units pass through as they are.
    if (cp >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
  }
  // One unit is kept for the terminator, so 10 bytes hold 4 units. Sizes below 2 give 0 instead of
  // wrapping.
  const std::size_t room = size / 2 == 0 ? 0 : size / 2 - 1;
  if (units.size() > room) {
    units.resize(room);
    // Never end on half of a pair.
    if (!units.empty() && units.back() >= 0xD800 && units.back() < 0xDC00) units.pop_back();
  }
  // Zeroing the whole buffer removes the old narrow text and supplies the terminator. The input
  // was copied into narrow beforehand.
  std::memset(buffer, 0, size);
  if (!units.empty()) std::memcpy(buffer, units.data(), units.size() * sizeof(char16_t));
  return 0;
}
