// Sort tables: loading a sort description and collating text with it. All
// positions come from the file, so every table lookup is a checked read.
#include "MDB_Sort.h"

#include "MDB_Map.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads little-endian sort descriptions from a file and uses their weights to compare strings,
// count and skip characters and fold bytes. A context is filled from the file header first and
// then from one description. NextChar is the centre: it turns the bytes at a pointer into one
// character with its weights at one level, and the comparing, counting and skipping code steps
// through text with it. Weights are fetched from the file on demand, so the file must stay open as
// long as the context is used.
std::uint32_t U16(const std::uint8_t* b, std::size_t at) { return b[at] | (std::uint32_t{b[at + 1]} << 8); }
std::uint32_t U32(const std::uint8_t* b, std::size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }

constexpr std::uint32_t kHeaderMost = 37;
constexpr std::uint32_t kDescriptorMost = 16;
constexpr std::uint32_t kDescriptionMost = 92;
constexpr int kMostElements = 8;
// The weight layouts hold five levels; a description asking for more would
// have its weights read past them.
constexpr std::uint32_t kMostLevels = 5;

// The flag word is shared out by bits: 0 to 2 hold the level count less one, 3 to 7 the backward
// marks per level, 8, 9 and 14 the weight widths, and 10 to 12 the text mode.
int TextMode(const MDB_sort_context_type& c) { return static_cast<int>((c.flags >> 10) & 7); }
std::uint32_t LevelsOf(std::uint32_t flags) { return (flags & 7) + 1; }
std::uint32_t Levels(const MDB_sort_context_type& c) { return LevelsOf(c.flags); }

// Bit 14 selects a fixed layout that fills the 64 bits of an element (16 + 10 + 6 + 16 + 16).
// Otherwise bit 8 widens the first level and bit 9 the other four, for at most 16 + 4 * 8 = 48
// bits.
void LevelWidths(std::uint32_t flags, std::uint32_t w[kMostLevels]) {
  if (flags & 0x4000) {
    const std::uint32_t wide[5] = {16, 10, 6, 16, 16};
    std::memcpy(w, wide, sizeof wide);
    return;
  }
  w[0] = (flags & 0x100) ? 16 : 8;
  for (int k = 1; k < 5; ++k) w[k] = (flags & 0x200) ? 8 : 4;
}

int Read(const MDB_sort_context_type& c, std::uint64_t position, void* out, std::uint32_t n) {
  if (position > 0xFFFFFFFFu) return 1;
  return MDB_eplt_read(c.file, static_cast<std::int64_t>(position), out, n);
}

// The first two bytes give the header's own length. h starts zeroed, so a shorter header leaves
// the later counts at 0 and their tables empty; under 14 bytes the signature and the word after it
// would not fit.
int ReadHeader(MDB_sort_context_type* c) {
  std::uint8_t h[kHeaderMost] = {};
  if (!MDB_eplt_is_open(c->file)) return 1;
  if (Read(*c, 0, h, 2) != 0) return 1;
  const std::uint32_t length = std::min(U16(h, 0), kHeaderMost);
  if (length < 14 || Read(*c, 0, h, length) != 0) return 1;
  if (std::memcmp(h + 2, "DAVIZA SRT", 10) != 0 || U16(h, 12) != 1) return 1;
  c->firstCount = static_cast<std::uint16_t>(U16(h, 21));
  c->firstOffset = U32(h, 23);
  c->firstSize = static_cast<std::uint16_t>(U16(h, 27));
  c->secondCount = static_cast<std::uint16_t>(U16(h, 29));
  c->secondOffset = U32(h, 31);
  c->secondSize = static_cast<std::uint16_t>(U16(h, 35));
  return 0;
}

// Reads descriptor i of a table and its description into c (header fields
// already in c).
int ReadDescription(MDB_sort_context_type* c, std::uint32_t i, bool second) {
  const std::uint32_t count = second ? c->secondCount : c->firstCount;
  const std::uint32_t offset = second ? c->secondOffset : c->firstOffset;
  const std::uint32_t size = second ? c->secondSize : c->firstSize;
  if (i >= count) return 3;
  std::uint8_t d[kDescriptorMost] = {};
  if (Read(*c, std::uint64_t{offset} + std::uint64_t{i} * size, d, std::min(size, kDescriptorMost)) != 0) return 1;
  const std::uint32_t p = U32(d, 8);
  std::uint8_t r[kDescriptionMost] = {};
  if (Read(*c, p, r, 2) != 0) return 1;
  if (Read(*c, p, r, std::min(U16(r, 0), kDescriptionMost)) != 0) return 1;
  // This check comes before the first write to c, so a failing call leaves the context as it was.
  if (LevelsOf(U32(r, 8)) > kMostLevels) return 1;
  c->word0 = U32(d, 0);
  c->word4 = U32(d, 4);
  c->codePage = static_cast<std::uint16_t>(U16(r, 2));
  c->sortId = static_cast<std::uint16_t>(U16(r, 4));
  c->textCodePage = static_cast<std::uint16_t>(U16(r, 6) ? U16(r, 6) : 1252);
  c->flags = U32(r, 8);
  // Offsets in the description count from its own start p; adding p turns them into file
  // positions.
  c->charTable = p + U32(r, 12);
  c->value16 = U32(r, 16);
  c->charRecordSize = U32(r, 20);
  c->expansionTable = p + U32(r, 28);
  c->expansionSize = U32(r, 32);
  c->elementSize = U32(r, 36);
  c->value40 = U32(r, 40);
  c->contractionTable = p + U32(r, 44);
  c->contractionSize = U32(r, 48);
  c->firstPage = U32(r, 52);
  c->lastPage = U32(r, 56);
  c->pageTable = p + U32(r, 60);
  c->value64 = U32(r, 64);
  c->pageEntrySize = U32(r, 68);
  c->value72 = U32(r, 72);
  c->pageRecords = p + U32(r, 76);
  c->value80 = U32(r, 80);
  c->pageRecordSize = U32(r, 84);
  c->value88 = U32(r, 88);
  return 0;
}

// One character as the collation sees it, with its weights at one level.
struct Char_t {
  std::uint32_t bytes = 0;
  std::uint32_t elements = 0;
  std::uint32_t weights[kMostElements] = {};
};

enum : int { kCharOk = 0, kCharFailed = 1, kCharNoRecord = 3 };

// Packs the eight element bytes into a little-endian integer and cuts out one level, the first
// lying in the lowest bits. With widths 8, 4, 4, 4, 4 and bytes 41 23 (hex) the integer is 2341:
// level 0 gives 41, level 1 skips 8 bits and gives 3, level 2 skips 12 and gives 2.
std::uint32_t WeightAt(const MDB_sort_context_type& c, const std::uint8_t* element, std::uint32_t level) {
  std::uint32_t w[kMostLevels];
  if (level >= kMostLevels) return 0;
  LevelWidths(c.flags, w);
  std::uint32_t shift = 0;
  for (std::uint32_t k = 0; k < level; ++k) shift += w[k];
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | element[i];
  return static_cast<std::uint32_t>((bits >> shift) & ((std::uint64_t{1} << w[level]) - 1));
}

// Weights of `elements` elements stored from position on.
int ReadWeights(const MDB_sort_context_type& c, std::uint64_t position, std::uint32_t elements, std::uint32_t level,
                Char_t* out) {
  out->elements = elements;
  const std::uint32_t take = std::min<std::uint32_t>(c.elementSize, 8);
  for (std::uint32_t j = 0; j < elements; ++j) {
    std::uint8_t e[8] = {};
    if (take > 0 && Read(c, position + std::uint64_t{j} * c.elementSize, e, take) != 0) return kCharFailed;
    out->weights[j] = WeightAt(c, e, level);
  }
  return kCharOk;
}

// The character record at position: its flags, its contraction list offset
// and where its weights start.
struct Record_t {
  // Bit 2 says that a list offset follows, bits 4 to 6 hold the element count less one, and bit 7
  // marks a lead byte whose trail bytes have a description of their own.
  std::uint8_t flags = 0;
  std::uint32_t listOffset = 0;
  std::uint64_t weights = 0;
  std::uint32_t Elements() const { return ((flags >> 4) & 7u) + 1; }
};

int ReadRecord(const MDB_sort_context_type& c, std::uint64_t position, Record_t* r) {
  if (Read(c, position, &r->flags, 1) != 0) return kCharFailed;
  r->weights = position + 1;
  if (r->flags & 4) {
    // The stored offset's width follows from the size of the contraction table. The weights start
    // right after it, so a wrong width would misplace them too; b has room for 4 bytes.
    const int width = MDB_index_width(c.contractionSize);
    std::uint8_t b[4] = {};
    if (Read(c, position + 1, b, static_cast<std::uint32_t>(width)) != 0) return kCharFailed;
    r->listOffset = 0;
    for (int i = width - 1; i >= 0; --i) r->listOffset = (r->listOffset << 8) | b[i];
    r->weights += static_cast<std::uint32_t>(width);
  }
  return kCharOk;
}

// Records are numbered from code 1; the text loops stop at the terminator, so they do not ask for
// byte 0.
std::uint64_t CharRecordPosition(const MDB_sort_context_type& c, std::uint32_t code) {
  return c.charTable + std::uint64_t{code - 1} * c.charRecordSize;
}

// A single byte, or a contraction that starts with it.
int SingleByteChar(const MDB_sort_context_type& c, const std::uint8_t* s, std::uint32_t level, Char_t* out) {
  Record_t r;
  if (ReadRecord(c, CharRecordPosition(c, s[0]), &r) != kCharOk) return kCharFailed;
  if ((r.flags & 0x0C) == 0x0C && c.contractionSize > 0) {
    const std::uint64_t end = std::uint64_t{c.contractionTable} + c.contractionSize;
    std::uint64_t at = std::uint64_t{c.contractionTable} + r.listOffset;
    // Entries lie one after another as a head byte, the key and its elements. A head of 9 means a
    // key of 1 + 2 = 3 bytes and 1 + 1 = 2 elements, so with 4-byte elements the next entry is 1 +
    // 3 + 8 = 12 bytes on.
    while (at < end) {
      std::uint8_t head[10] = {};
      if (Read(c, at, head, 1) != 0) return kCharFailed;
      const std::uint32_t keyLength = ((head[0] >> 3) & 7u) + 2;
      const std::uint32_t elements = (head[0] & 7u) + 1;
      if (keyLength > 9 || Read(c, at + 1, head + 1, keyLength) != 0) return kCharFailed;
      // Another first byte ends the search, so entries that share one must stand together. The
      // first full match wins, which lets file order decide between a key and a longer one that
      // starts with it.
      if (head[1] != s[0]) break;
      // Byte 0 was compared above. The loop also stops at the text's terminator, so a key longer
      // than the remaining text fails without reading past the end.
      std::uint32_t i = 1;
      while (i < keyLength && s[i] != 0 && s[i] == head[1 + i]) ++i;
      if (i == keyLength) {
        out->bytes = keyLength;
        return ReadWeights(c, at + 1 + keyLength, elements, level, out);
      }
      at += 1 + keyLength + std::uint64_t{elements} * c.elementSize;
    }
  }
  out->bytes = 1;
  return ReadWeights(c, r.weights, r.Elements(), level, out);
}

bool IsLeadByte(std::uint32_t codePage, std::uint8_t b) {
  switch (codePage) {
    case 936:
    case 949:
    case 950: return b >= 0x81 && b <= 0xFE;
    case 932: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    default: return false;
  }
}

// Needs s[0] to be other than the terminator. Bytes that do not lead a pair go to SingleByteChar,
// as does a lead byte right before the terminator, where taking two bytes would step over the end.
// On kCharOk bytes is at least 1, which keeps the callers' loops moving.
int NextChar(const MDB_sort_context_type& c, const std::uint8_t* s, std::uint32_t level, Char_t* out) {
  *out = Char_t{};
  const int mode = TextMode(c);
  if ((mode == 1 || mode == 2) && IsLeadByte(c.textCodePage, s[0]) && s[1] != 0) {
    if (mode == 2) {
      Record_t lead;
      if (ReadRecord(c, CharRecordPosition(c, s[0]), &lead) != kCharOk) return kCharFailed;
      if (lead.flags & 0x80) {
        Char_t own;
        if (ReadWeights(c, lead.weights, 1, level, &own) != kCharOk) return kCharFailed;
        // The lead byte's weight is the index of a description in the second table. It is loaded
        // into a copy, because the caller's context must keep its own tables, and the trail byte
        // is looked up there.
        MDB_sort_context_type sub = c;
        if (ReadDescription(&sub, own.weights[0], true) != 0) return kCharFailed;
        const int rc = SingleByteChar(sub, s + 1, level, out);
        out->bytes += 1;
        return rc;
      }
    }
    out->bytes = 2;
    out->elements = 1;
    // The pair serves as its own weight, the same at each level: bytes 81 40 (hex) give 8140.
    out->weights[0] = (std::uint32_t{s[0]} << 8) | s[1];
    return kCharOk;
  }
  if (mode == 3) {
    std::uint32_t code = 0, length = 0;
    if (MDB_decode_utf8(reinterpret_cast<const char*>(s), &code, &length) != 0) return kCharFailed;
    Record_t r;
    if (code < 255) {
      if (ReadRecord(c, CharRecordPosition(c, code), &r) != kCharOk) return kCharFailed;
    } else {
      const std::uint32_t page = code >> 8;
      if (page < c.firstPage || page > c.lastPage) {
        out->bytes = length;
        return kCharNoRecord;
      }
      std::uint8_t b[4] = {};
      if (Read(c, c.pageTable + std::uint64_t{page - c.firstPage} * c.pageEntrySize, b, 4) != 0) return kCharFailed;
      // The page entry holds an offset from pageRecords, and the low byte of the code picks the
      // record. U+0416 is page 4 and record 0x16, so its record lies 22 * pageRecordSize past the
      // page's start.
      const std::uint64_t at = std::uint64_t{c.pageRecords} + U32(b, 0) + std::uint64_t{code & 255} * c.pageRecordSize;
      if (ReadRecord(c, at, &r) != kCharOk) return kCharFailed;
    }
    out->bytes = length;
    return ReadWeights(c, r.weights, r.Elements(), level, out);
  }
  return SingleByteChar(c, s, level, out);
}

bool WalksByChars(const MDB_sort_context_type* c) {
  return c && MDB_eplt_is_open(c->file) && (TextMode(*c) != 0 || c->expansionSize != 0 || c->contractionSize != 0);
}

// The non-zero weights of a string at one level. `ended` tells that the walk
// stopped early (no record, or a failure).
struct Weights_t {
  std::vector<std::uint32_t> list;
  bool ended = false;
  bool failed = false;
};

// Going forward, n limits the weights, as the comparison looks at no more than n of them. A
// backward level counts characters instead: its comparison starts from the end, so the whole
// stretch must be gathered first. Zero weights are dropped, so a character that has none at this
// level does not affect the order.
Weights_t Collect(const MDB_sort_context_type& c, const std::uint8_t* s, std::uint32_t n, std::uint32_t level,
                  bool backward) {
  Weights_t w;
  std::uint32_t chars = 0;
  while (*s != 0) {
    if (backward ? chars >= n : w.list.size() >= n) break;
    Char_t ch;
    const int rc = NextChar(c, s, level, &ch);
    if (rc != kCharOk) {
      w.ended = true;
      w.failed = rc == kCharFailed;
      break;
    }
    for (std::uint32_t j = 0; j < ch.elements; ++j)
      if (ch.weights[j] != 0) w.list.push_back(ch.weights[j]);
    s += ch.bytes;
    ++chars;
  }
  return w;
}

// -1, 0 or 1; *failed when a read failed.
int CompareLevel(const MDB_sort_context_type& c, const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n,
                 std::uint32_t level, bool* failed) {
  const bool backward = (c.flags >> (3 + level)) & 1u;
  Weights_t wa = Collect(c, a, n, level, backward);
  Weights_t wb = Collect(c, b, n, level, backward);
  *failed = wa.failed || wb.failed;
  // On a backward level the last difference decides. Weights 1 2 1 against 1 1 2 give 1 when read
  // forward, but reversed they are 1 2 1 against 2 1 1 and give -1.
  if (backward) {
    std::reverse(wa.list.begin(), wa.list.end());
    std::reverse(wb.list.begin(), wb.list.end());
  }
  for (std::size_t i = 0; i < n; ++i) {
    const bool aEnd = i >= wa.list.size();
    const bool bEnd = i >= wb.list.size();
    // A list cut short says nothing about what would follow, so running out of it is a tie,
    // whereas a string that really ends sorts first.
    if ((aEnd && wa.ended) || (bEnd && wb.ended)) return 0;
    if (aEnd) return bEnd ? 0 : -1;
    if (bEnd) return 1;
    if (wa.list[i] != wb.list[i]) return wa.list[i] < wb.list[i] ? -1 : 1;
  }
  return 0;
}

// The result type is unsigned, so "less" comes back as 255 and callers cannot test for a negative
// value.
std::uint8_t AsResult(int r) { return r < 0 ? 255 : static_cast<std::uint8_t>(r > 0 ? 1 : 0); }

int ByteCompare(const char* a, const char* b, std::uint32_t n) { return std::strncmp(a, b, n); }

}  // namespace

void MDB_clear_sort_context(MDB_sort_context_type* context) {
  if (context) *context = MDB_sort_context_type{};
}

int MDB_read_srt_header(MDB_sort_context_type* context, std::uint32_t descriptor, bool secondTable) {
  if (!context) return 1;
  const int rc = ReadHeader(context);
  if (rc != 0) return rc;
  return ReadDescription(context, descriptor, secondTable);
}

// Takes the first entry in file order, first table before second, whose code page matches and
// whose sortId is not below the request. With ids 3, 7, 6 and 5 wanted, 7 is chosen, not the
// nearer 6. A description that cannot be read ends the search with its error.
int MDB_load_sort_table(MDB_sort_context_type* context, std::uint32_t codePage, std::uint32_t sortId) {
  if (!context) return 1;
  int rc = ReadHeader(context);
  if (rc != 0) return rc;
  for (const bool second : {false, true}) {
    const std::uint32_t count = second ? context->secondCount : context->firstCount;
    for (std::uint32_t i = 0; i < count; ++i) {
      MDB_sort_context_type candidate = *context;
      rc = ReadDescription(&candidate, i, second);
      if (rc != 0) return rc;
      if (candidate.codePage == codePage && candidate.sortId >= sortId) {
        *context = candidate;
        return 0;
      }
    }
  }
  return 3;
}

int MDB_open_map_sort_table(MDB_work_area_tag_type* map, const char* fileName) {
  if (!map || !fileName) return 1;
  MDB_clear_sort_context(&map->sort);
  int rc = MDB_eplt_open_in_database(map->location, fileName, map->sort.file);
  if (rc != 0) return rc;
  rc = MDB_load_sort_table(&map->sort, map->lblHeader.sort1, map->lblHeader.sort2 & 0x7FFFu);
  if (rc != 0) {
    // The close has to come first, because clearing overwrites the handle it needs.
    MDB_eplt_close(map->sort.file);
    MDB_clear_sort_context(&map->sort);
  }
  return rc;
}

// Works up from level 0, so a later level matters once the earlier ones tie. Without an open file
// the bytes are compared, and n then counts bytes.
std::uint8_t MDB_compare_strings(const MDB_sort_context_type* context, const char* a, const char* b, std::uint32_t n,
                                 std::uint32_t level) {
  if (!a || !b) return AsResult(a == b ? 0 : (a ? 1 : -1));
  if (!context || !MDB_eplt_is_open(context->file)) return AsResult(ByteCompare(a, b, n));
  const std::uint32_t levels = Levels(*context);
  const auto* ua = reinterpret_cast<const std::uint8_t*>(a);
  const auto* ub = reinterpret_cast<const std::uint8_t*>(b);
  for (std::uint32_t k = 0; k <= level && k < levels; ++k) {
    bool failed = false;
    const int r = CompareLevel(*context, ua, ub, n, k, &failed);
    if (r != 0 || failed) return AsResult(r);
  }
  // A level beyond the last adds a byte comparison as tie-break: with three levels, level 2 can
  // report a tie for differing strings, while level 3 goes on to their bytes.
  return level >= levels ? AsResult(ByteCompare(a, b, n)) : 0;
}

std::uint32_t MDB_count_chars(const MDB_sort_context_type* context, const char* text, std::uint32_t* elements) {
  if (elements) *elements = 0;
  if (!text) return 0;
  if (!WalksByChars(context)) {
    const auto n = static_cast<std::uint32_t>(std::strlen(text));
    if (elements) *elements = n;
    return n;
  }
  const auto* s = reinterpret_cast<const std::uint8_t*>(text);
  std::uint32_t count = 0;
  while (*s != 0) {
    Char_t ch;
    if (NextChar(*context, s, 0, &ch) == kCharFailed || ch.bytes == 0) break;
    if (ch.elements == 0) ch.elements = 1;  // a character without a record still counts once
    if (elements) *elements += ch.elements;
    s += ch.bytes;
    ++count;
  }
  return count;
}

const char* MDB_skip_chars(const MDB_sort_context_type* context, const char* text, std::uint32_t n) {
  if (!text) return text;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text);
  for (std::uint32_t i = 0; i < n && *s != 0; ++i) {
    if (!WalksByChars(context)) {
      ++s;
      continue;
    }
    Char_t ch;
    if (NextChar(*context, s, 0, &ch) == kCharFailed || ch.bytes == 0) {
      // MDB_count_chars stops at such a failure, but this goes on by one byte and counts it as a
      // character, so the two can disagree on malformed text.
      ++s;
      continue;
    }
    s += ch.bytes;
  }
  return reinterpret_cast<const char*>(s);
}

std::uint32_t MDB_prefix_bytes(const MDB_sort_context_type* context, const char* text, std::uint32_t n) {
  if (!text) return 0;
  return static_cast<std::uint32_t>(MDB_skip_chars(context, text, n) - text);
}

// Maps a byte to the lowest code with the same first-level weight, codes 30 and 31 aside: if 'a'
// and 'A' share it, 97 becomes 65. A byte with several elements, or one whose record cannot be
// read, comes back unchanged.
std::uint8_t MDB_fold_char(const MDB_sort_context_type* context, std::uint8_t byte) {
  if (!context || !MDB_eplt_is_open(context->file) || byte < 32) return byte;
  if (context->textCodePage == 1252 && byte < 91) return byte;
  Record_t r;
  Char_t own;
  if (ReadRecord(*context, CharRecordPosition(*context, byte), &r) != kCharOk || r.Elements() > 1) return byte;
  if (ReadWeights(*context, r.weights, 1, 0, &own) != kCharOk) return byte;
  for (std::uint32_t code = 1; code < 256; ++code) {
    if (code == 30 || code == 31) continue;
    Record_t other;
    Char_t ch;
    if (ReadRecord(*context, CharRecordPosition(*context, code), &other) != kCharOk) continue;
    if (ReadWeights(*context, other.weights, 1, 0, &ch) != kCharOk) continue;
    if (ch.weights[0] == own.weights[0]) return static_cast<std::uint8_t>(code);
  }
  return byte;
}

// Writes the outputs once the whole sequence has passed, so a failure leaves them untouched. Bytes
// D0 96 (hex) contribute 0x10 and 0x16, and (0x10 << 6) | 0x16 is 0x416, with length 2.
int MDB_decode_utf8(const char* text, std::uint32_t* codePoint, std::uint32_t* length) {
  if (!text || !codePoint || !length) return 1;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text);
  std::uint32_t n = 0;
  std::uint32_t cp = 0;
  if (s[0] < 0x80) {
    n = 1;
    cp = s[0];
  } else if ((s[0] & 0xE0) == 0xC0) {
    n = 2;
    cp = s[0] & 0x1Fu;
  } else if ((s[0] & 0xF0) == 0xE0) {
    n = 3;
    cp = s[0] & 0x0Fu;
  } else if ((s[0] & 0xF8) == 0xF0) {
    n = 4;
    cp = s[0] & 0x07u;
  } else {
    return 1;
  }
  // A terminator is no continuation byte, so a cut sequence fails here.
  for (std::uint32_t i = 1; i < n; ++i) {
    if (s[i] < 0x80 || s[i] > 0xBF) return 1;
    cp = (cp << 6) | (s[i] & 0x3Fu);
  }
  *codePoint = cp;
  *length = n;
  return 0;
}
