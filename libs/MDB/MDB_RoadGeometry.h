// Roads of the routing graph: a road object follows its links from node to
// node, and its shape comes from the node positions or from prefix-coded
// blocks of the NET geometry area, read backwards.
#pragma once

#include "MDB_Map.h"
#include "MDB_Objects.h"
#include "MDB_Route.h"

#include <cstdint>

// The geometry area read downwards from a byte, bit by bit (MSB first),
// bytes, packed pairs and prefix codes, never below the area's first byte
// nor below the end of the block being read.
struct MDB_road_bits_type {
  fil::FilePtr_t file;
  std::int64_t low = 0;    // the area's first byte
  std::int64_t next = 0;   // the next byte to take (moves down)
  std::int64_t floor = 0;  // the lowest byte the current block may use
  bool exhausted = false;   // next has gone below floor
  std::uint64_t window = 0;  // pending bits, left-aligned
  std::uint32_t fill = 0;
};

// The block flags and length of a packed pair, and the head bits of a points
// block.
struct MDB_road_block_type {
  std::uint32_t flags = 0, width = 0, length = 0;
  bool nodeBits = false, backward = false, endBits = false;
  std::int32_t signs[2] = {0, 0};  // 0: own sign bits; 1 or -1: shared
};

int MDB_read_road_object(MDB_work_area_tag_type* map, MDB_line_wrapper_type* road, std::uint32_t wanted);
int MDB_decode_road_geometry(MDB_work_area_tag_type* map, MDB_road_cursor_type* cursor, std::uint32_t partIndex,
                             std::uint32_t wanted, MDB_object_record_type* object);
// Appends node positions and moves on, for count nodes of the part (-1: to
// the road's end, whose last node is appended too). continued: the points
// before are the road's, so every node appended is marked; startShown: the
// part's start node is already the object's last point.
int MDB_repeat_node_points(MDB_road_cursor_type* cursor, std::int32_t count, std::uint32_t wanted, bool lastPart,
                           MDB_object_record_type* object, bool continued = false, bool startShown = false);
// One part's points block, count links long (-1: to the road's end).
// continued: the part's start node is already the object's last point.
// blockFlags, when given, receives the block's flags.
int MDB_read_compressed_points(MDB_work_area_tag_type* map, MDB_road_bits_type* bits, MDB_road_cursor_type* cursor,
                               std::int32_t count, bool firstPart, std::uint32_t wanted,
                               MDB_object_record_type* object, bool continued = false,
                               std::uint32_t* blockFlags = nullptr);
int MDB_read_compressed_polyline(MDB_work_area_tag_type* map, MDB_road_bits_type* bits, std::uint32_t wanted,
                                 MDB_object_record_type* object);
// Fills the map's split list; 3 when it holds no items.
int MDB_read_split_list(MDB_work_area_tag_type* map, MDB_road_bits_type* bits);
int MDB_skip_compressed_block(MDB_road_bits_type* bits, MDB_road_block_type* block);
