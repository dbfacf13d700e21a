// TRF traffic files: the header and the country records.
#pragma once

#include "MDB_Bits.h"

#include <cstdint>

// Keeps the state of one TRF traffic file, and the functions below all take it by pointer, from
// reset and header reading to country records and closing. A country record goes into a separate
// struct from the caller, which describes three tables by start, record size and count.
struct MDB_trf_file_type {
  fil::FilePtr_t file;
  std::uint16_t headerLength = 0;
  std::uint8_t coordinateBits = 0;
  std::uint8_t byte22 = 0;
  std::uint32_t locationBase = 0;
  std::uint32_t locationSize = 0;
  std::uint32_t word31 = 0, word35 = 0;
  std::uint16_t value39 = 0;
  std::uint32_t word41 = 0;
  std::uint32_t largestTrailing = 0;
  std::uint32_t countryOffset = 0;
  std::uint16_t countryRecordSize = 0;
  std::uint32_t countryTableSize = 0;
  std::uint16_t countryCount = 0;
  std::uint32_t secondOffset = 0;
  std::uint16_t secondRecordSize = 0;
  std::uint32_t secondTableSize = 0;
  std::uint16_t secondCount = 0;
  std::uint32_t word69 = 0;
  // A raw pointer in a struct without a destructor: copying the struct shares this buffer, and
  // leaving scope does not free it.
  std::uint8_t* secondTable = nullptr;  // record size x count bytes
};

struct MDB_country_table_type {
  std::uint32_t start = 0;
  std::uint16_t recordSize = 0;
  // Widen to 64 bits before multiplying by recordSize: 16 x 0x10000000 wraps to 0 in 32 bits.
  std::uint32_t count = 0;
};

struct MDB_country_record_type {
  std::uint16_t number = 0;
  std::uint32_t w = 0, x = 0, y = 0, z = 0;
  std::uint32_t coordinates[4] = {};
  MDB_country_table_type tables[3];
  std::uint8_t byte = 0;
  std::uint32_t numbers[3] = {};
};

void MDB_reset_trf_file(MDB_trf_file_type* trf);
int MDB_read_trf_header(MDB_trf_file_type* trf, const mdb::FileLocation_t& location, const char* name);
int MDB_read_trf_country_record(MDB_trf_file_type* trf, MDB_country_record_type* record);
int MDB_close_trf_file(MDB_trf_file_type* trf);
