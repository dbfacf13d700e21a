// Map objects of the RGN subfile: subdivisions and their object sections,
// points, lines and areas, packed coordinate streams, extended points and
// point groups, extra data and the span and pair lists behind it.
#pragma once

#include <cstdint>
#include <vector>

#include "MDB_Map.h"
#include "MDB_Util.h"

using MDB_point_vector_type = std::vector<MDB_point_type>;

// --- Subdivisions -----------------------------------------------------------

int MDB_select_subdivision(MDB_work_area_tag_type* map, std::uint32_t n, bool wantExtras);
int MDB_load_subdivision_extras(MDB_work_area_tag_type* map, std::uint32_t n);
int MDB_load_object_sections(MDB_work_area_tag_type* map);
// Where the precision data begin and how they are laid out (0-3), from the
// block that follows the RGN header.
std::uint32_t MDB_precision_area_offset(const MDB_work_area_tag_type* map);
std::uint32_t MDB_precision_layout(const MDB_work_area_tag_type* map);

// --- Packed coordinate streams ----------------------------------------------

enum : std::uint8_t {
  MDB_COORD_EXTRA_BIT = 1,      // each point carries one extra bit
  MDB_COORD_KEEP_EXTRA = 2,     // the extra bits go into the low bits of the latitude
  MDB_COORD_SELF_DESCRIBED = 4  // the header says whether points carry extra bits
};

struct MDB_coord_stream_type {
  std::uint8_t modeFlags = 0;
  std::uint32_t bytesLeft = 0;  // the stream length; counts down as bytes are taken
  std::int32_t startLatitude = 0, startLongitude = 0;
  MDB_work_area_tag_type* map = nullptr;  // its RGN file is read unless file is set
  fil::FilePtr_t file;
  std::uint32_t filePosition = 0;  // the stream's first byte; moves on as views are used up
  std::uint8_t resolution = 24;
  // Bit cache, filled from the file's block views.
  std::uint8_t bitsInCache = 0;
  std::uint64_t cache = 0;
  const std::uint8_t* view = nullptr;
  std::uint32_t viewLeft = 0;
  // Axis forms: low 5 bits the width; bit 6 one sign for every value; bit 7
  // that sign is negative.
  std::int32_t longitudeForm = 0, latitudeForm = 0;
  std::uint8_t extraLayout = 0;  // high nibble: extra bits per point; bit 2 presence bit; bit 3 keep
  std::int32_t currentLatitude = 0, currentLongitude = 0;
  MDB_box_type box;  // north/south: latitude extremes; east/west: longitude extremes
  std::uint8_t hasExtraBits = 0;
};

// Append mode: returns the points appended (at most n; n = 0 decodes without
// appending). Add mode: adds one delta pair to each of the first n points
// and returns how many were corrected. 0 when the file cannot be viewed.
std::uint32_t MDB_decode_packed_coords(MDB_coord_stream_type* stream, MDB_point_vector_type* points, std::uint32_t n,
                                       bool addMode);
std::uint32_t MDB_decode_points(MDB_coord_stream_type* stream, MDB_point_vector_type* points, std::uint32_t n,
                                std::uint32_t extraBits, bool presenceBit);
std::uint32_t MDB_add_point_deltas(MDB_coord_stream_type* stream, MDB_point_vector_type* points, std::uint32_t n);
// One delta scaled to map units; 1 when the bits have run out.
int MDB_read_coord_delta(std::int32_t form, MDB_coord_stream_type* stream, std::int32_t* delta);
// Moves up to 4 stream bytes into the cache; 0 when none is left.
std::uint32_t MDB_stream_next_word(MDB_coord_stream_type* stream);
// n bits (at most 32), LSB first; 1 when the stream has fewer.
int MDB_stream_take_bits(MDB_coord_stream_type* stream, std::uint32_t n, std::uint32_t* out);

// The second layout of extra-precision data: per point a longitude and a
// latitude correction of precisionBits + 1 bits.
struct MDB_precision_stream_type {
  MDB_coord_stream_type bits;  // only its file, position, byte count and cache are used
  std::uint8_t precisionBits = 0;
  MDB_box_type box;
};
int MDB_read_precision_delta(MDB_precision_stream_type* stream, std::int32_t* value);
std::uint32_t MDB_add_precision_deltas(MDB_precision_stream_type* stream, MDB_point_vector_type* points);

// --- Extra data -----------------------------------------------------------

enum : std::uint8_t { MDB_CLASS_EXT_AREA = 2, MDB_CLASS_EXT_LINE = 12, MDB_CLASS_EXT_POINT = 18 };

// The decoded block. Which fields a kind fills is listed per kind beside
// MDB_read_extra_data.
struct MDB_extra_data_type {
  std::uint8_t kind = 0;
  std::uint32_t a = 0, b = 0, e = 0;
  std::int32_t value = 0;
  std::uint32_t mark = 0;
  std::uint32_t first = 0, second = 0, group = 0;  // kind 13
  std::uint32_t count = 0;
  std::uint32_t number = 0;  // a 16-bit (or 9-16 bit) number
  std::uint8_t nibbleLow = 8, nibbleHigh = 0;
  std::uint8_t hasCount = 0, hasNumber = 0;
  std::uint32_t index = 0;
  std::uint32_t overlay = 0;  // kind 16: the index written over a (byte 0) and b (byte 1)
  std::uint32_t byte = 0, shiftedByte = 0;
  std::uint32_t numbers[4] = {};
  std::uint32_t position = 0;  // kind 15: the position after the fields
  std::int32_t references[3] = {-1, -1, -1};
  std::uint32_t number12 = 0, nibble = 0, high3 = 0, low5 = 0, byte7 = 0;
  std::uint32_t listPosition = 0, secondListPosition = 0, flagPosition = 0;
  std::uint32_t listCount = 0, secondListCount = 0;
  std::uint32_t flags = 0;
  std::uint32_t start = 0;  // file position of the block's head byte
};

std::uint8_t MDB_extra_data_kind(std::uint32_t objectClass, std::uint32_t type, std::uint32_t subtype);
std::uint32_t MDB_extra_data_length(std::uint32_t n);
// Reads the block at *position and moves *position past it; decodes it when
// out is given.
int MDB_read_extra_data(MDB_work_area_tag_type* map, std::uint32_t objectClass, std::uint32_t type,
                        std::uint32_t subtype, std::int64_t* position, MDB_extra_data_type* out);

// --- Span and pair lists --------------------------------------------------

struct MDB_span_type {
  std::uint16_t start = 0, end = 0;
  std::uint8_t code = 0, extra = 0;
};
struct MDB_span_cursor_type {
  std::uint32_t position = 0, nibblePosition = 0;
  std::uint16_t firstValue = 0, previousValue = 0, start = 0;
  std::uint8_t code = 0, extra = 0;
  bool last = false, finished = false;
  std::uint32_t produced = 0;
};
struct MDB_pair_cursor_type {
  std::uint32_t position[2] = {};
  std::uint32_t repeat[2] = {};
  std::uint32_t word[2] = {};
  std::uint32_t left = 0;
};
int MDB_first_span(MDB_work_area_tag_type* map, const MDB_extra_data_type* extra, MDB_span_cursor_type* cursor,
                   MDB_span_type* span);
int MDB_next_span(MDB_work_area_tag_type* map, MDB_span_cursor_type* cursor, MDB_span_type* span);
int MDB_first_pair(MDB_work_area_tag_type* map, const MDB_extra_data_type* extra, MDB_pair_cursor_type* cursor,
                   std::uint32_t* first, std::uint32_t* second);
int MDB_next_pair(MDB_work_area_tag_type* map, MDB_pair_cursor_type* cursor, std::uint32_t* first,
                  std::uint32_t* second);

// --- Points, lines and areas ----------------------------------------------

enum : std::uint16_t {
  MDB_INDEX_MASK = 0x0FFF,
  MDB_INDEX_ROAD_REFERENCE = 0x2000,
  MDB_INDEX_EXTENDED = 0x8000,
};
enum : std::uint32_t { MDB_WANT_EXTRA_BITS = 0x8000, MDB_WANT_ALL_POINTS = 0x7FFF };

struct MDB_point_record_type {
  std::uint16_t type = 0;
  std::uint8_t subtype = 0;
  std::uint16_t indexWord = 0, subdivision = 0;
  std::uint32_t label = 0xFFFFFFFF;
  std::int32_t latitude = 0, longitude = 0;
  std::uint32_t poiReference = 0xFFFFFFFF;
  // Filled only by extended points: reference slots 1-4 of the optional
  // fields, the extra-data start (0 when none), and a group member's value.
  std::int32_t slots[4] = {-1, -1, -1, -1};
  std::uint32_t extraStart = 0;
  std::uint16_t memberValue = 0xFFFF;
  std::uint32_t blockPosition = 0, groupFlags = 0;
};

struct MDB_object_record_type {
  std::uint16_t type = 0;
  std::uint8_t subtype = 0;
  std::uint16_t indexWord = 0, subdivision = 0;
  std::uint32_t label = 0;
  MDB_box_type box;
  std::uint8_t kind = 0;  // 0 area, 2 line
  std::int32_t slots[4] = {-1, -1, -1, -1};
  std::uint8_t hasExtraBits = 0;
  MDB_point_vector_type points;
};

struct MDB_line_wrapper_type {
  std::uint8_t oneWay = 0;
  std::uint32_t roadOffset = 0xFFFFFFFF;
  MDB_object_record_type line;
  // A road reference: the routing-table index and the entry pair found.
  std::uint32_t routingIndex = 0, low = 0, high = 0;
  std::uint32_t linkTarget = 0xFFFFFFFF;  // of a road's starting link
};

int MDB_read_point(MDB_work_area_tag_type* map, MDB_point_record_type* point, MDB_extra_data_type* extra);
int MDB_read_line(MDB_work_area_tag_type* map, MDB_line_wrapper_type* line, std::uint32_t wanted,
                  MDB_extra_data_type* extra);
int MDB_read_area(MDB_work_area_tag_type* map, MDB_object_record_type* area, std::uint32_t wanted,
                  MDB_extra_data_type* extra);

// The steps behind them.
int MDB_make_subdivision_current(MDB_work_area_tag_type* map, std::uint16_t subdivision, bool extended);
int MDB_read_object_record(MDB_work_area_tag_type* map, int section, std::uint8_t header[10],
                           std::uint32_t* streamLength);
int MDB_read_classic_object(MDB_work_area_tag_type* map, MDB_object_record_type* object, int section,
                            std::uint32_t wanted);
int MDB_read_extended_object(MDB_work_area_tag_type* map, MDB_object_record_type* object, bool line,
                             std::uint32_t wanted, MDB_extra_data_type* extra);
int MDB_load_road_reference_block(MDB_work_area_tag_type* map, std::int32_t block);
int MDB_find_road_reference(MDB_work_area_tag_type* map, std::uint32_t i, std::uint32_t* routingIndex,
                            std::uint32_t* low, std::uint32_t* high);
int MDB_read_road_reference_entry(MDB_work_area_tag_type* map, std::uint32_t* routingIndex, std::uint32_t* low,
                                  std::uint32_t* high);

// --- Extended points and point groups --------------------------------------

// The optional fields of one object; kind 0 area, 2 line, 4 point picks the
// slots. The section is MDB_SECTION_EXT_AREAS/LINES/POINTS.
int MDB_read_optional_fields(MDB_work_area_tag_type* map, int section, int kind, std::int64_t* position,
                             std::int32_t slots[4], std::uint32_t* field5);
void MDB_skip_trailing_fields(const MDB_work_area_tag_type* map, int section, std::int64_t* position);
int MDB_read_extended_points(MDB_work_area_tag_type* map, MDB_point_record_type* point, MDB_extra_data_type* extra);
int MDB_read_block_header(MDB_work_area_tag_type* map, std::uint32_t* position, std::uint32_t* flags,
                          std::uint32_t* length, std::uint32_t* flagBits);
int MDB_skip_block(MDB_work_area_tag_type* map, std::uint32_t* position);
int MDB_read_group_header(MDB_work_area_tag_type* map, MDB_point_record_type* point, std::uint32_t dataStart,
                          std::uint8_t subtype, std::uint32_t wanted, bool* entered);
int MDB_read_group_member(MDB_work_area_tag_type* map, MDB_point_record_type* point);
int MDB_read_group_coord(MDB_work_area_tag_type* map, std::int32_t* dLongitude, std::int32_t* dLatitude);
