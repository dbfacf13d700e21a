// The routing graph of the NOD subfile: node records, the node-offset
// table, link records, node positions and the walk along a node's link
// list, and the road cursor that follows a road from node to node.
#pragma once

#include "MDB_Map.h"

#include <cstdint>

struct MDB_route_link_type {
  std::uint32_t index = 0;  // the link number within its node (input)
  std::uint32_t flags = 0;
  std::uint32_t target = 0;
  bool relative = false;
  std::uint32_t position = 0xFFFFFFFF;  // of the link list, in units of 2^s2
  std::uint32_t valueIndex = 0;
  std::uint32_t value = 0xFFFFFFFF;
  std::uint32_t linkClass = 0;
};

// A node's position piece: where it lies (input) and what it gives.
struct MDB_node_position_type {
  std::uint32_t linkPosition = 0;  // in units of 2^s2
  std::uint8_t code = 0;
  std::uint32_t flags = 0;   // code bits 3-6, as a value times 8
  std::uint32_t length = 0;  // bytes of the piece; the link list follows
  std::int32_t longitude = 0, latitude = 0;
  std::int32_t roundedLongitude = 0, roundedLatitude = 0;
};

struct MDB_road_cursor_type {
  MDB_work_area_tag_type* map = nullptr;
  MDB_route_node_type node;
  MDB_node_position_type position;
  // What the walk looks for: a link number, or (-1) the link whose record
  // names the road's target.
  std::int32_t wantedLink = -1;
  std::uint32_t wantedTarget = 0;
  // The walk's result: the next node's position (units of 2^s2), flags
  // (bit 0 the link's shape is stored, bit 1 the target came as a delta),
  // the link number and id of the entry, and how many entries matched.
  std::uint32_t target = 0;
  std::uint32_t resultFlags = 0;
  std::uint32_t linkNumber = 0;
  std::uint32_t id = 0;
  std::uint32_t matches = 0;
  // The road: its link class, link flags bits 17-19 and geometry position
  // in the NET subfile; end once the road has no further node.
  std::uint32_t linkClass = 0;
  std::uint32_t roadFlags = 0;
  std::uint32_t linkFlags = 0, linkTarget = 0;  // of the starting link
  std::uint32_t geometryPosition = 0;
  bool end = false;
};

int MDB_read_route_node(MDB_work_area_tag_type* map, MDB_route_node_type* node);
int MDB_get_route_node(MDB_work_area_tag_type* map, std::uint32_t n, MDB_route_node_type* node);
int MDB_get_route_node_at(MDB_work_area_tag_type* map, MDB_route_node_type* node);
int MDB_read_node_range(MDB_work_area_tag_type* map, MDB_node_range_type* range, std::uint32_t n);
int MDB_find_node_range(MDB_work_area_tag_type* map, std::uint32_t position, MDB_node_range_type* range);
int MDB_find_node_class(MDB_work_area_tag_type* map, const MDB_route_node_type* node, std::uint32_t v,
                        MDB_node_class_type* out);
int MDB_read_node_ref(MDB_work_area_tag_type* map, const MDB_route_node_type* node, std::uint32_t i,
                      std::uint32_t* reference);
int MDB_read_link(MDB_work_area_tag_type* map, const MDB_route_node_type* node, MDB_route_link_type* link,
                  bool wantDetails, bool wantPosition);
int MDB_read_node_coords(MDB_work_area_tag_type* map, const MDB_route_node_type* node,
                         MDB_node_position_type* position, std::uint32_t resolution);
int MDB_walk_links(MDB_road_cursor_type* cursor);
int MDB_start_road_link(MDB_work_area_tag_type* map, std::uint32_t nodeNumber, std::uint32_t linkNumber,
                        MDB_road_cursor_type* cursor);
int MDB_next_road_link(MDB_road_cursor_type* cursor);

// LSB-first bits of a NOD handle, read up to a limit.
struct MDB_route_bits_type {
  fil::FilePtr_t file;
  std::uint64_t at = 0;  // the next byte
  std::uint64_t end = 0;
  std::uint32_t byte = 0;
  std::uint32_t left = 0;  // bits of byte not yet taken
};
int MDB_route_take_bits(MDB_route_bits_type* bits, std::uint32_t n, std::uint32_t* out);
// One byte, and a second when none of the first one's top 3 bits is set.
int MDB_read_link_access(MDB_route_bits_type* bits, std::uint32_t* access);
// mode (NOD flags bits 3-4): 1 skips 8 bits, 2 skips 16, 3 reads 8 and
// skips (low nibble + 1) bytes.
int MDB_skip_link_extras(MDB_route_bits_type* bits, std::uint32_t mode);
