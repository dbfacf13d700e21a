// Small services of the map-image reader: binary search over numbered
// records, a buffered record reader, fixed-point trigonometry and geometry.
#pragma once

#include "MDB_Bits.h"

#include <cstdint>

// compare(user, index): 0 match, 1 the record lies after the key, 2 before
// it; anything else ends the current phase.
using MDB_compare_type = int (*)(void* user, std::int32_t index);
// Returns the length of the run of matching records and their first index,
// or 0 and the index where the key would go.
std::int32_t MDB_binary_search(MDB_compare_type compare, void* user, std::int32_t first, std::int32_t last,
                               std::int32_t* outIndex);

struct MDB_record_reader_type {
  fil::FilePtr_t file;
  std::uint32_t position = 0;  // just past the buffered bytes
  std::uint32_t fileSize = 0;
  std::uint8_t capacity = 0;
  std::uint8_t index = 0;  // == capacity when empty
  std::uint8_t* buffer = nullptr;
  std::uint8_t lastFill = 0;  // bytes brought by the last fill
};

int MDB_open_record_reader(MDB_record_reader_type* reader, fil::FilePtr_t file, std::uint32_t position,
                           std::uint8_t* buffer, std::uint32_t bufferSize);
int MDB_read_record_bytes(MDB_record_reader_type* reader, void* out, std::uint32_t count);
int MDB_seek_record_reader(MDB_record_reader_type* reader, std::uint32_t position);

// Angles: 2^32 is a full turn. Results in Q31.
std::int32_t MDB_sin(std::uint32_t angle);
std::int32_t MDB_cos(std::uint32_t angle);

std::int64_t MDB_fix_mul(std::int32_t a, std::int32_t b);
std::int32_t MDB_fix_div(std::int32_t a, std::int32_t b);
std::uint64_t MDB_isqrt64(std::uint64_t n);
std::uint64_t MDB_scaled_distance(std::int32_t a, std::int32_t b, std::int32_t k);
std::uint64_t MDB_leg_length(std::int32_t a, std::int32_t b);

struct MDB_point_type {
  std::int32_t latitude = 0;
  std::int32_t longitude = 0;
};
struct MDB_box_type {
  std::int32_t north = 0;
  std::int32_t east = 0;
  std::int32_t south = 0;
  std::int32_t west = 0;
};
void MDB_segment_box(const MDB_point_type& p, const MDB_point_type& q, std::int32_t length, MDB_box_type* box);
