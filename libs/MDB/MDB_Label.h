// Label text of a map: decoding a label reference into 8-bit text in the
// map's code page (6-bit, 7-bit, 8-bit, double-byte and prefix-coded text
// with tokens, escape sequences, second labels) and the formatting of the
// decoded text by flags.
#pragma once

#include "MDB_Map.h"

#include <cstdint>

// Formatting flags.
enum : std::uint32_t {
  MDB_LABEL_WHOLE = 0x1,            // no cut at 0x1D
  MDB_LABEL_SHORT = 0x2,            // the part between 0x1E/0x1B and 0x1F/0x1C
  MDB_LABEL_SHIELD_PREFIX = 0x4,    // a leading shield code 1-6 becomes its prefix text
  MDB_LABEL_AFTER_1D = 0x10,        // keep the part after 0x1D when there is one
  MDB_LABEL_ONLY_AFTER_1D = 0x80,   // keep the part after 0x1D; none gives an empty text
  MDB_LABEL_NUMERIC = 0x100 | 0x200 | 0x1000 | 0x2000,
  MDB_LABEL_MARK_PREFIX = 0x20000,  // end the inserted prefix with 0x1B
  MDB_LABEL_AFTER_1F = 0x40000,
  MDB_LABEL_HWY_SHIELDS = 0x80000,  // shield codes 4-6 get "HWY "
  MDB_LABEL_SECOND = 0x200000,      // the second label instead of the label
  MDB_LABEL_NARROW = 0x800000,      // 8-bit text in the label's code page
};

struct MDB_label_escape_type {
  std::uint8_t code = 0;
  std::uint8_t count = 0;
};

// The state of one decode; it lives on the caller's stack.
struct MDB_label_decoder_type {
  char* out = nullptr;
  std::uint32_t capacity = 0;  // bytes, the terminator included
  std::uint32_t length = 0;    // characters written
  fil::FilePtr_t file;         // LBL, or RGN for references with bit 31
  std::uint32_t start = 0;     // where the label begins
  std::uint32_t end = 0;       // just behind the label, once decoded
  std::uint32_t limit = 0;     // no prefix-coded bytes are taken from here on
  // The current view: its file position, bytes and how many are used.
  std::uint32_t viewAt = 0;
  const std::uint8_t* view = nullptr;
  std::uint32_t viewSize = 0;
  std::uint32_t viewUsed = 0;
  std::uint32_t table = 0;  // prefix-code table of the RGN table area
  bool inMemory = false;    // the text to work on is already in the output
  MDB_label_escape_type escapes[4];
  std::uint32_t escapeCount = 0;
};

// The character of a code of the basic 6-bit set; 1 above 63.
int MDB_6bit_char(std::uint32_t code, char* out);

// The steps of a decode. Each writes behind decoder->length and keeps the
// output terminated.
int MDB_decode_6bit(MDB_label_decoder_type* decoder);
// codePage 0: no double-byte characters (encoding 9).
int MDB_decode_8bit(MDB_label_decoder_type* decoder, std::uint32_t codePage);
int MDB_decode_huffman_label(MDB_work_area_tag_type* map, MDB_label_decoder_type* decoder);
int MDB_expand_label_tokens(MDB_work_area_tag_type* map, MDB_label_decoder_type* decoder);
// codePage 0: no double-byte check (encoding 11).
int MDB_extract_label_escapes(MDB_label_decoder_type* decoder, std::uint32_t codePage);
int MDB_read_second_label(MDB_work_area_tag_type* map, MDB_label_decoder_type* decoder);

// 0; 3 for a reference of -1 or beyond the label area; 1 when the file
// cannot be read; 2 for too many escape sequences or a bad token record size.
// The output is always terminated; end, when given, receives the position
// behind the label and the bytes its escape sequences claim.
int MDB_decode_label(MDB_work_area_tag_type* map, std::uint32_t reference, char* output, std::uint32_t size,
                     std::uint32_t flags, std::uint32_t* end);

// The prefix text of a shield code 1-6 (empty for other codes).
const char* MDB_shield_prefix(std::uint32_t code, std::uint32_t flags);
// Formats decoded text of at most size - 1 characters in place.
void MDB_format_label(const MDB_sort_context_type* sort, char* text, std::uint32_t size, std::uint32_t flags);

// 8-bit text in the buffer (code page 0 reads as 1252) becomes zero-ended
// UTF-16 in the same buffer, cut to fit; 1 when the text does not convert.
int MDB_label_to_utf16(char* buffer, std::uint32_t size, std::uint16_t codePage);
