// Road records of the NET subfile (classic and bit-stream forms) and the
// road-label comparator used to search the road index by name.
#pragma once

#include "MDB_Map.h"

#include <cstdint>

// The search state of MDB_compare_road_label: two key texts (the short and
// the whole form of a road name), the record last compared and the first
// failure met.
struct MDB_road_label_search_type {
  MDB_work_area_tag_type* map = nullptr;
  const char* first = nullptr;
  const char* second = nullptr;
  std::int32_t record = -1;
  int failure = 0;
};

// Comparator for MDB_binary_search over road index entries (from 0): 0 when
// both keys equal the road's label forms, 1 when the key sorts lower, 2 when
// higher, 3 on a failure (kept in the search record).
int MDB_compare_road_label(void* search, std::int32_t record);

// A road as MDB_read_road and MDB_read_road_bits fill it.
struct MDB_road_record_type {
  std::uint32_t netOffset = 0xFFFFFFFF;  // given by the caller
  std::uint32_t labels[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  std::uint32_t labelValues[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  std::uint32_t length = 0;  // the stored length shifted left by 8
  std::uint8_t secondByteBit = 0;
  std::uint8_t flag3Bit = 0;
  std::uint8_t addressData = 0;
  std::uint8_t sidesSwapped = 0;
  std::uint8_t nodeEntries = 0;
  std::uint8_t lastLevel = 0;
  std::uint8_t classByte = 240;
  std::uint8_t levelFlag = 0;
  std::uint16_t referencesAtLevel = 0;
  std::uint16_t referenceIndex = 0;
  std::uint32_t firstReference = 0;  // NET file positions
  std::uint32_t optionalPart = 0;
  std::int32_t north = 0, east = 0, south = 0, west = 0;
  std::uint8_t directions[4] = {};
  std::uint8_t languages[4] = {};
  std::uint8_t flag1Bit = 0;
  std::uint8_t extrasValue = 0;
  std::uint32_t extrasEnd = 0;
  std::uint8_t flag2Bit = 0;
  std::uint32_t trailingValue = 0xFFFFFFFF;
  std::uint32_t skipped[2] = {};
};

struct MDB_line_wrapper_type;

// 0; 3 for an offset of -1 or beyond the road section; other codes from the
// file and the line readers (2 when a line yields no points). With a line
// wrapper the road's box comes from its lines, else it is the whole world.
int MDB_read_road(MDB_work_area_tag_type* map, MDB_road_record_type* road, std::uint8_t levelFlag,
                  MDB_line_wrapper_type* line, std::uint32_t wanted);
// The bit-stream form; 1 when the position lies beyond its section.
int MDB_read_road_bits(MDB_work_area_tag_type* map, MDB_road_record_type* road, std::uint8_t levelFlag);

// A node entry of a road's address data.
struct MDB_road_node_entry_type {
  std::uint32_t references[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  std::uint8_t flags = 255;
  std::uint32_t position = 0, length = 0;  // entries that carry bytes
};

struct MDB_road_address_type {
  std::uint8_t sides[2][2] = {};
  std::uint8_t labelCount[2] = {};
  std::uint32_t trailingValue = 0xFFFFFFFF;
  MDB_road_node_entry_type nodes[7];
  std::uint32_t nodeCount = 0;
  std::uint16_t head = 0;
  std::uint32_t zipRecord = 0, zipCount = 0, zipPosition = 0, zipLength = 0;
  std::uint32_t cityRecord = 0, cityCount = 0, cityPosition = 0, cityLength = 0;
  std::uint8_t classHigh = 0;
  std::uint32_t numberPosition = 0, numberLength = 0;
  std::uint32_t numbers = 0;  // (bits 0-9 of the head) + 1
  std::uint32_t partSize = 0;
  std::uint32_t extraPosition = 0, extraLength = 0;
};

struct MDB_road_index_entry_type;

// The road's address data from its optional part; entry, when given, is
// the road's entry in the road index (else it is searched by the road's name
// when the routing data ask for it).
int MDB_read_road_address(MDB_work_area_tag_type* map, const MDB_road_record_type* road, MDB_road_address_type* out,
                          const MDB_road_index_entry_type* entry);
