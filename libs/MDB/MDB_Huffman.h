// Prefix-code tables stored in map files, and decoding with them.
#pragma once

#include "MDB_Bits.h"

#include <cstdint>

struct MDB_work_area_tag_type;

struct MDB_huffman_table_type {
  std::uint32_t lookupBits = 0;  // L
  bool bitPacked = false;
  std::uint32_t maxCode = 0;       // M
  std::uint32_t codeBytes = 0;     // (M + 7) / 8
  std::uint32_t entries = 0;       // N
  std::uint32_t symbolBits = 0;    // S
  std::uint32_t symbolBytes = 0;   // (S + 7) / 8
  std::uint32_t indexBytes = 0;    // I
  std::uint32_t entrySize = 0;
  std::uint32_t directSize = 0;
  const std::uint8_t* codes = nullptr;
  const std::uint8_t* direct = nullptr;
  const std::uint8_t* symbols = nullptr;
  std::uint32_t symbolAreaSize = 0;  // bytes from symbols to the end of the table
  std::uint8_t* owned = nullptr;     // a loaded entry the table must free
};

// Parses a stored table in place; 1 when it does not fit its bytes.
int MDB_prepare_huffman_table(const std::uint8_t* bytes, std::uint32_t size, MDB_huffman_table_type* table);
int MDB_load_huffman_table(MDB_work_area_tag_type* map, std::uint32_t entry, MDB_huffman_table_type* table);
void MDB_release_huffman_table(MDB_huffman_table_type* table);
// bits: the code left-aligned. 1 when the table does not hold the code.
int MDB_huffman_lookup(const MDB_huffman_table_type* table, std::uint32_t bits, std::uint32_t* symbol,
                       std::uint32_t* length);

struct MDB_huffman_stream_type {
  MDB_bit_stream_type* stream = nullptr;  // read MSB-first
  std::uint32_t taken = 0;
  std::uint32_t limit = 0;
  std::uint32_t window = 0;  // left-aligned
  std::uint32_t fill = 0;
  const MDB_huffman_table_type* table = nullptr;
  bool overrun = false;
};

int MDB_read_huffman_symbol(MDB_huffman_stream_type* state, std::uint32_t* symbol);
int MDB_read_sign(MDB_huffman_stream_type* state, std::int32_t* sign);

struct MDB_msb_source_type {
  const std::uint8_t* bytes = nullptr;
  std::uint32_t bit = 0;
  std::uint32_t limit = 0;  // in bits
};
struct MDB_bit_writer_type {
  std::uint8_t* out = nullptr;
  std::uint32_t room = 0;
  std::uint32_t written = 0;  // whole bytes
  std::uint32_t acc = 0;
  std::uint32_t accBits = 0;
  bool stopAtZero = false;
  bool sawZero = false;
};
std::uint32_t MDB_take_msb_bits(MDB_msb_source_type* source, std::uint32_t n);
// 1 when the writer is full.
int MDB_put_bits(MDB_bit_writer_type* writer, std::uint32_t value, std::uint32_t n);

// A negative outputSize also stops after the first zero byte written.
// carriedBits/carriedCount, when given, carry undecoded bits in and out.
std::uint32_t MDB_decode_huffman_run(std::uint8_t* output, std::int32_t outputSize, const std::uint8_t* table,
                                     std::uint32_t tableSize, const std::uint8_t* source, std::uint32_t sourceLength,
                                     std::uint32_t* carriedBits, std::uint32_t* carriedCount,
                                     std::uint32_t* bitsUsed);
