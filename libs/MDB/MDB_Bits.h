// Conventions of the map-image reader and its bit-stream readers. Every
// operation that can fail returns a result code.
#pragma once

#include "MDB_Eplt.h"

#include <cstdint>

enum : int {
  MDB_OK = 0,
  MDB_FAILED = 1,     // bad signature or version, read error, missing file, bad record number, undecodable data
  MDB_NO_MEMORY = 2,
  MDB_NOT_FOUND = 3,  // no match, out of range
};

// Bytes needed to store any index up to count.
int MDB_index_width(std::uint32_t count);

struct MDB_bit_stream_type;
using MDB_refill_type = std::uint32_t (*)(MDB_bit_stream_type* stream);

// A forward (LSB-first) bit stream; also serves MSB-first and backward
// reading, see the functions below.
struct MDB_bit_stream_type {
  std::uint32_t unread = 0;  // forward: bits not consumed; MSB-first and backward: bits consumed
  std::uint32_t cache = 0;
  std::uint32_t position = 0;  // next byte to be taken into the cache
  fil::FilePtr_t file;
  // Forward: the byte at position. Backward: one past the byte at position,
  // so the pointer never leaves its view.
  const std::uint8_t* data = nullptr;
  std::uint32_t end = 0;  // forward: just past the view; backward: lowest position of the view, less 1
  MDB_refill_type refill = nullptr;
  std::uint32_t user = 0;
};

std::uint32_t MDB_refill_forward(MDB_bit_stream_type* stream);
int MDB_open_bit_stream(fil::FilePtr_t file, std::uint32_t position, std::uint32_t skip, MDB_bit_stream_type* stream);
int MDB_start_bit_stream(fil::FilePtr_t file, std::uint32_t position, std::uint32_t skip, MDB_refill_type refill,
                         std::uint32_t user, MDB_bit_stream_type* stream);
int MDB_read_bits(MDB_bit_stream_type* stream, std::uint32_t n, std::uint32_t* out);
int MDB_read_bytes(MDB_bit_stream_type* stream, void* buffer, std::uint32_t count);
int MDB_push_back_bits(MDB_bit_stream_type* stream, std::uint32_t value, std::uint32_t n);
int MDB_read_packed_pair(MDB_bit_stream_type* stream, std::uint32_t* g, std::uint32_t* f, std::uint32_t* fWidth);
int MDB_read_prefix_number(MDB_bit_stream_type* stream, std::uint32_t* out);
int MDB_read_sized_uint(MDB_bit_stream_type* stream, std::uint32_t largest, std::uint32_t* out);
int MDB_read_sized_uint_and_u16(std::uint32_t largest, std::uint16_t* outU16, MDB_bit_stream_type* stream,
                                std::uint32_t* out);
int MDB_close_bit_stream(MDB_bit_stream_type* stream);

// Turns a forward stream at a byte boundary into an MSB-first one.
void MDB_begin_msb_bits(MDB_bit_stream_type* stream);
int MDB_read_msb_bits(MDB_bit_stream_type* stream, std::uint32_t* out, std::uint32_t n);

std::uint32_t MDB_refill_backward(MDB_bit_stream_type* stream);
int MDB_open_bit_stream_backward(fil::FilePtr_t file, std::uint32_t position, std::uint32_t skip,
                                 MDB_bit_stream_type* stream);
int MDB_read_bits_backward(MDB_bit_stream_type* stream, std::uint32_t n, std::uint32_t* out);
int MDB_read_bytes_backward(MDB_bit_stream_type* stream, void* buffer, std::uint32_t count);
int MDB_read_packed_pair_backward(MDB_bit_stream_type* stream, std::uint32_t* g, std::uint32_t* f,
                                  std::uint32_t* fWidth);
int MDB_read_prefix_number_backward(MDB_bit_stream_type* stream, std::uint32_t* out);
