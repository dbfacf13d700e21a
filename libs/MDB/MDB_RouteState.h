// Routing-graph records and the caches an open map keeps for them.
#pragma once

#include <cstdint>

// A node of the NOD node area with its header fields.
struct MDB_route_node_type {
  std::uint32_t offset = 0xFFFFFFFF;  // in units of 2^s1
  std::uint16_t flags = 0;
  std::int32_t baseLongitude = 0, baseLatitude = 0;
  std::uint32_t targetBase = 0;
  std::uint16_t linkBits = 0;
  std::uint8_t linkCount = 0, refCount = 0, classCount = 0, valueCount = 0;
  std::uint16_t trailerLow = 0;  // the trailer length, split 16 + 8 bits
  std::uint8_t trailerHigh = 0;
  std::uint8_t linkFlagMask = 0;
  std::uint32_t number = 0xFFFFFFFF;  // the number it was looked up by
};

// A range of node positions covered by one node-offset table entry.
struct MDB_node_range_type {
  std::uint32_t low = 0, high = 0;  // both ends included
  std::uint32_t index = 0, value = 0;
  bool used = false;
};

struct MDB_node_class_type {
  std::uint32_t node = 0xFFFFFFFF;
  std::uint32_t linkClass = 0, low = 0, high = 0;
  bool used = false;
};

struct MDB_route_state_type {
  MDB_route_node_type nodes[4];
  bool nodeUsed[4] = {};
  MDB_node_range_type ranges[4];
  MDB_node_class_type classes[4];
  // The split list of the road being read: per part the own-block bit (the
  // item's top bit) and the node count.
  std::uint16_t splitItems[255] = {};
  std::uint32_t splitCount = 0, splitWidth = 0;
};
