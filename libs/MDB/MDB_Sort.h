// Sort tables (".SRT" files): loading one sort description and comparing,
// counting and folding label text in its collation order.
#pragma once

#include "MDB_Bits.h"

#include <cstdint>

struct MDB_work_area_tag_type;

// One loaded sort description; positions are absolute file positions.
struct MDB_sort_context_type {
  fil::FilePtr_t file;
  // The file header.
  std::uint16_t firstCount = 0;
  std::uint32_t firstOffset = 0;
  std::uint16_t firstSize = 0;
  std::uint16_t secondCount = 0;
  std::uint32_t secondOffset = 0;
  std::uint16_t secondSize = 0;
  // The descriptor's two words.
  std::uint32_t word0 = 0, word4 = 0;
  // The description.
  std::uint16_t codePage = 0;
  std::uint16_t sortId = 0;
  std::uint16_t textCodePage = 1252;
  std::uint32_t flags = 0;
  std::uint32_t charTable = 0, value16 = 0, charRecordSize = 0;
  std::uint32_t expansionTable = 0, expansionSize = 0;
  std::uint32_t elementSize = 0, value40 = 0;
  std::uint32_t contractionTable = 0, contractionSize = 0;
  std::uint32_t firstPage = 0, lastPage = 0;
  std::uint32_t pageTable = 0, value64 = 0, pageEntrySize = 0, value72 = 0;
  std::uint32_t pageRecords = 0, value80 = 0, pageRecordSize = 0, value88 = 0;
};

void MDB_clear_sort_context(MDB_sort_context_type* context);
int MDB_read_srt_header(MDB_sort_context_type* context, std::uint32_t descriptor, bool secondTable);
int MDB_load_sort_table(MDB_sort_context_type* context, std::uint32_t codePage, std::uint32_t sortId);
int MDB_open_map_sort_table(MDB_work_area_tag_type* map, const char* fileName);

// -1 (as 255), 0 or 1.
std::uint8_t MDB_compare_strings(const MDB_sort_context_type* context, const char* a, const char* b, std::uint32_t n,
                                 std::uint32_t level);
std::uint32_t MDB_count_chars(const MDB_sort_context_type* context, const char* text, std::uint32_t* elements);
const char* MDB_skip_chars(const MDB_sort_context_type* context, const char* text, std::uint32_t n);
std::uint32_t MDB_prefix_bytes(const MDB_sort_context_type* context, const char* text, std::uint32_t n);
std::uint8_t MDB_fold_char(const MDB_sort_context_type* context, std::uint8_t byte);
// Non-zero for a bad lead byte, a bad continuation byte or a sequence cut by
// the end of the string.
int MDB_decode_utf8(const char* text, std::uint32_t* codePoint, std::uint32_t* length);
