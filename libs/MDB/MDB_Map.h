// One open map: the work area with its subfile headers, opening a map, the
// RGN table area, language label lists and the DEM header.
#pragma once

#include "MDB_Bits.h"
#include "MDB_ObjectState.h"
#include "MDB_RouteState.h"
#include "MDB_Sort.h"

#include <cstdint>

struct MDB_work_area_tag_type;
struct MDB_line_wrapper_type;

// The road hook, set by the library's caller: called before (stage
// MDB_ROAD_HOOK_BEFORE) and after (MDB_ROAD_HOOK_AFTER, with the result) a
// road object is read through the routing graph. Before, a result other than
// MDB_ROAD_HOOK_CONTINUE takes over the read and becomes its result.
enum : int { MDB_ROAD_HOOK_BEFORE = 0, MDB_ROAD_HOOK_AFTER = 1, MDB_ROAD_HOOK_CONTINUE = -1 };
using MDB_road_hook_type = int (*)(void* user, MDB_work_area_tag_type* map, MDB_line_wrapper_type* road,
                                   std::uint32_t wanted, int stage, int result);

// The object-type filter of a work area, set by whoever owns the work area:
// asked with the kind (0 area, 2 line, 4 point), type and subtype of every
// object the reader reads; an object it refuses is read as not there (3).
// None lets every object through. A reset keeps it.
struct MDB_object_filter_type {
  bool (*accepts)(void* owner, std::uint8_t kind, std::uint16_t type, std::uint8_t subtype) = nullptr;
  void* owner = nullptr;
};
// Whether the work area's filter lets the object through.
bool MDB_object_accepted(MDB_work_area_tag_type* map, std::uint8_t kind, std::uint16_t type, std::uint8_t subtype);

struct MDB_buffer_type {
  std::uint8_t* data = nullptr;  // process heap; free with std::free
  std::uint32_t size = 0;
};

// {offset, size, record size} with its count, and a flags word where the
// layout has one.
struct MDB_table_type {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint16_t recordSize = 0;
  std::uint32_t count = 0;
  std::uint32_t flags = 0;
};

struct MDB_tre_header_type {
  std::int16_t headerLength = 0;
  std::uint16_t version = 0;
  std::uint16_t year = 0;
  std::uint8_t month = 0, day = 0, hour = 0, minute = 0;
  std::int32_t north = 0, east = 0, south = 0, west = 0;
  std::uint32_t levelsOffset = 0, levelsSize = 0, subdivisionOffset = 0;
  std::uint32_t flags = 0;
  std::uint32_t a = 0, b = 0;
  MDB_table_type t1, t2, t3;  // flags: the low 6 bits of the flag byte
  std::uint32_t mapId = 0;
  MDB_table_type t4;
  std::uint32_t t4Last = 0, t4Rest = 0;
  std::uint32_t word134 = 0;
  std::uint32_t recordTables = 0;
  std::uint16_t recordTablesSize = 0;
  std::uint16_t recordTableCounts[3] = {};
  MDB_table_type levelBytes;
};

struct MDB_levels_type {
  std::uint16_t subdivisions[9] = {};
  std::uint8_t resolution[9] = {};
  std::uint8_t effectiveResolution[9] = {};
  std::uint32_t firstSubdivision[9] = {};
  std::uint32_t total = 0;
  std::uint16_t mask = 0xFFFF;
  std::uint8_t lowest = 8;
  std::uint8_t highest = 0;
  std::uint8_t present = 0;  // entries in the levels table
};

struct MDB_rgn_header_type {
  std::int16_t headerLength = 0;
  std::uint32_t dataOffset = 0, dataSize = 0;
  std::uint32_t areas[3][7] = {};
  std::uint32_t tableAreaOffset = 0, tableAreaSize = 0;
  std::uint32_t flags = 0;
  std::uint16_t secondLength = 0;
  std::uint32_t secondWords[3] = {};
};

struct MDB_lbl_header_type {
  std::int16_t headerLength = 0;
  std::uint8_t raw[422] = {};  // the header, zero past the last whole block
  std::uint32_t labelOffset = 0, labelSize = 0;
  std::uint8_t labelShift = 0, labelEncoding = 0;
  MDB_table_type countries, regions, cities, table4;
  bool citiesBit31Clear = false;
  std::uint32_t area5Offset = 0, area5Size = 0;
  std::uint8_t area5Byte = 0;
  std::uint32_t area5Word = 0;
  MDB_table_type tables6to10[5];
  std::uint16_t codePage = 1252;
  std::uint16_t sort1 = 0, sort2 = 0;
  std::uint32_t words176[4] = {};
  std::uint32_t word192 = 0;
  std::uint32_t words196[3] = {};
  MDB_table_type nineTables[9];
  std::uint32_t pointAreaOffset = 0, pointAreaSize = 0, pointAreaFlags = 0;
  MDB_table_type tables346[4];
  std::uint32_t words402[2] = {};
  std::uint32_t words410[3] = {};
};

struct MDB_net_header_type {
  std::int16_t headerLength = 0;
  std::uint32_t roadOffset = 0, roadSize = 0;
  std::uint8_t roadShift = 0;
  std::uint32_t secondOffset = 0, secondSize = 0;
  std::uint8_t secondShift = 0;
  MDB_table_type roadIndex;
  std::uint8_t indexShift = 0;
  std::uint32_t word55 = 0, option = 0, flags = 0;
  std::uint32_t area67Offset = 0, area67Size = 0;
  std::uint8_t area67Byte = 0;
  MDB_table_type bitIndex;  // record size in bits
  MDB_table_type further;
  std::uint32_t word96 = 0;
  std::uint8_t levelIndex[9] = {};
};

struct MDB_nod_header_type {
  std::int16_t headerLength = 0;
  std::uint32_t nodeOffset = 0, nodeSize = 0, flags = 0;
  std::uint8_t byte33 = 0, byte34 = 0;
  std::uint16_t value35 = 0;
  std::uint32_t secondOffset = 0, secondSize = 0;
  MDB_table_type third;
  std::uint8_t low3 = 0;
  std::uint32_t fourthOffset = 0, fourthSize = 0;
  MDB_table_type area103, area113;
  std::uint32_t word123 = 0;
};

struct MDB_dem_zoom_type {
  std::uint8_t table = 0, level = 0;
  std::uint16_t tileColumns = 0, tileRows = 0;  // both minus 1
  std::uint16_t lastRowHeight = 0, lastColumnWidth = 0;
  std::uint16_t value18 = 0;
  std::uint32_t tileWidth = 0, tileHeight = 0;
  std::uint16_t value28 = 0, value30 = 0;
  std::uint32_t value32 = 0, value36 = 0;
  std::int32_t west = 0, north = 0, latitudeStep = 0, longitudeStep = 0;
  std::uint16_t value56Low = 0, value56High = 0;
  std::int32_t east = 0, south = 0;
  bool present = false;
};

struct MDB_dem_state_type {
  fil::FilePtr_t file;
  std::uint32_t base = 0;
  std::uint32_t fileSize = 0;
  std::uint8_t unitFlag = 0;
  std::uint8_t copiedBit = 0;
  MDB_dem_zoom_type tables[2][9];
  // Tile reading, set up after a good header.
  int currentTable = -1;
  std::int32_t currentTile = -1;
  std::uint8_t tileByte = 0;
  std::uint32_t tileLongitude = 0;
};

struct MDB_work_area_tag_type {
  char mapName[11] = {};
  char secondName[11] = {};
  mdb::FileLocation_t location;
  fil::FilePtr_t tre, rgn, lbl, net[2], nod[2], srt;
  std::uint32_t treBase = 0, rgnBase = 0, lblBase = 0, netBase = 0, nodBase = 0;
  MDB_tre_header_type treHeader;
  MDB_levels_type levels;
  MDB_rgn_header_type rgnHeader;
  MDB_lbl_header_type lblHeader;
  MDB_net_header_type netHeader;
  MDB_nod_header_type nodHeader;
  MDB_dem_state_type dem;
  MDB_buffer_type tableCache[4];
  std::uint8_t tableLoading[4] = {};
  std::uint8_t currentLevel = 0;
  std::int32_t searchBox[4] = {};
  bool searchBoxEmpty = true;
  std::uint32_t mapId = 0;
  MDB_object_state_type objects;
  MDB_sort_context_type sort;  // loaded from the file named by the second name
  MDB_buffer_type labelTokens;   // LBL token dictionary, loaded on first use
  MDB_buffer_type secondLabels;  // LBL second-label table, loaded on first use
  MDB_route_state_type routes;   // emptied whenever the NOD header is read
  MDB_road_hook_type roadHook = nullptr;
  void* roadHookUser = nullptr;
  MDB_object_filter_type filter;
};

void MDB_reset_work_area(MDB_work_area_tag_type* map);

// Variable-length numbers, the RGN table area and language label lists.
int MDB_read_varint(fil::FilePtr_t file, std::int64_t* position, std::uint32_t* value);
int MDB_locate_table_entry(MDB_work_area_tag_type* map, std::uint32_t k, std::uint32_t* offset,
                           std::uint32_t* length);
int MDB_load_table_entry(MDB_work_area_tag_type* map, std::uint32_t k, MDB_buffer_type* buffer);
int MDB_get_table_entry(MDB_work_area_tag_type* map, std::uint32_t k, int* cached, MDB_buffer_type* buffer);

struct MDB_label_record_type {
  std::uint8_t language = 0xFF;
  std::uint8_t kind = 0xFF;
  std::uint32_t label = 0xFFFFFFFF;
};
struct MDB_label_cursor_type {
  std::int64_t primary = -1;
  std::uint8_t primaryLanguage = 0;
  std::int64_t next = -1;
  std::int64_t end = 0;
};
int MDB_open_label_list(MDB_work_area_tag_type* map, std::int64_t position, std::uint32_t primary,
                        MDB_label_cursor_type* cursor);
int MDB_read_label_list(MDB_work_area_tag_type* map, MDB_label_cursor_type* cursor, MDB_label_record_type* records,
                        std::uint32_t n, std::uint32_t* count);
int MDB_find_label_for_language(MDB_work_area_tag_type* map, std::int64_t position, std::uint32_t primary,
                                std::uint32_t* label, std::uint32_t* index);
// The user's map language (0: no preference); the label utilities set it.
int MPL_MdbGetLanguage();
void MDB_set_language_source(int (*source)());
int (*MDB_get_language_source())();

// Opening a map.
int MDB_find_subfile(fil::FilePtr_t& handle, const char* name, const char* extension,
                     const mdb::FileLocation_t& location, std::uint32_t* base);
int MDB_open_tre(MDB_work_area_tag_type* map, std::uint32_t* mapId);
int MDB_open_rgn(MDB_work_area_tag_type* map);
int MDB_open_lbl(MDB_work_area_tag_type* map);
int MDB_open_net(MDB_work_area_tag_type* map);
int MDB_open_nod(MDB_work_area_tag_type* map, std::uint32_t* words8);
int MDB_open_dem_at_open(MDB_work_area_tag_type* map);
// which 1: the first zoom record only.
int MDB_read_dem_header(MDB_work_area_tag_type* map, int which);
int MDB_close_map_files(MDB_work_area_tag_type* map);
int MDB_open_map(MDB_work_area_tag_type* map, const char* name, const char* secondName,
                 const mdb::FileLocation_t& location);
