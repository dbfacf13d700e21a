// Custom draw-type files (TYP: point, line and polygon styles with their
// labels) and the table-layout block of an MDR index.
#pragma once

#include "MDB_Eplt.h"

#include <cstdint>

struct MDB_mdr_file_type;

std::uint32_t MDB_bit_width(std::uint32_t v);

struct MDB_typ_index_type {
  std::uint32_t offset = 0;
  std::uint16_t itemSize = 0;
  std::uint32_t size = 0;
  std::uint32_t count = 0;
};

struct MDB_typ_file_type {
  fil::FilePtr_t file;
  std::uint16_t headerLength = 0;
  std::uint16_t codePage = 0;
  std::uint32_t pointOffset = 0, pointSize = 0;
  std::uint32_t lineOffset = 0, lineSize = 0;
  std::uint32_t polygonOffset = 0, polygonSize = 0;
  std::uint16_t familyId = 0;
  std::uint8_t productId = 0;
  MDB_typ_index_type points, lines, polygons;
  MDB_typ_index_type drawOrder;
  MDB_typ_index_type extra;
  std::uint8_t extraKeyBits = 0;
  std::uint32_t extraDataOffset = 0, extraDataSize = 0;
};

constexpr std::uint32_t MDB_TYP_NO_COLOUR = 0xFF000000u;

struct MDB_typ_cpnt_info_type {
  std::int32_t dayData = -1;
  std::int32_t label = -1;
  std::uint32_t dayColours = 0;
  std::uint32_t nightColours = 0;
  std::uint8_t dayBitsPerColour = 0;
  std::uint8_t nightBitsPerColour = 0;
  std::uint8_t dayBitsPerPixel = 0;
  std::uint8_t nightBitsPerPixel = 0;
  std::uint8_t flags = 0;  // bit 0 day transparent, bit 1 night transparent, bits 2-4 font style
  std::uint8_t width = 0;
  std::uint8_t height = 0;
  std::uint8_t spare = 0;
  std::uint32_t dayText = MDB_TYP_NO_COLOUR;
  std::uint32_t nightText = MDB_TYP_NO_COLOUR;
};

// The image of a point's draw type: where its day data begin and how its
// pixels are laid out.
struct MDB_typ_image_info_type {
  std::int32_t dayData = -1;
  std::uint8_t width = 0;
  std::uint8_t height = 0;
  std::uint8_t dayBitsPerPixel = 0;
  std::uint8_t nightBitsPerPixel = 0;
  std::uint32_t dayColours = 0;
  std::uint32_t nightColours = 0;
};

struct MDB_typ_carea_type {
  std::int32_t label = -1;
  std::uint32_t day[2] = {MDB_TYP_NO_COLOUR, MDB_TYP_NO_COLOUR};
  std::uint32_t night[2] = {MDB_TYP_NO_COLOUR, MDB_TYP_NO_COLOUR};
  std::uint8_t flags = 0;  // bit 0 solid, bit 1 patterned, bits 2-4 font style
  std::uint8_t spare[3] = {};
  std::uint32_t dayText = MDB_TYP_NO_COLOUR;
  std::uint32_t nightText = MDB_TYP_NO_COLOUR;
  std::uint8_t pattern[128] = {};
};

struct MDB_typ_cline_type {
  std::int32_t label = -1;
  std::uint32_t day[2] = {MDB_TYP_NO_COLOUR, MDB_TYP_NO_COLOUR};
  std::uint32_t night[2] = {MDB_TYP_NO_COLOUR, MDB_TYP_NO_COLOUR};
  std::uint8_t flags = 0;  // bit 0 pattern bit, bits 1-3 font style
  std::uint8_t lineWidth = 0;
  std::uint8_t borderWidth = 0;
  std::uint8_t patternRows = 0;
  std::uint32_t dayText = MDB_TYP_NO_COLOUR;
  std::uint32_t nightText = MDB_TYP_NO_COLOUR;
  std::uint32_t pattern[31] = {};
};

int MDB_typ_clear(MDB_typ_file_type* typ);
int MDB_open_typ(MDB_typ_file_type* typ, const mdb::FileLocation_t& location, const char* name);
// kind: 4 points, 2 lines, 0 polygons, 8 the extra index (type is then the
// whole key). offset stays 0xFFFFFFFF when the type is absent.
int MDB_find_typ_record(MDB_typ_file_type* typ, int kind, std::uint32_t type, std::uint32_t subtype,
                        std::uint32_t* offset);
int MDB_read_typ_point(MDB_typ_file_type* typ, std::uint32_t type, std::uint32_t subtype, MDB_typ_cpnt_info_type* out);
int MDB_read_typ_line(MDB_typ_file_type* typ, std::uint32_t type, std::uint32_t subtype, MDB_typ_cline_type* out);
int MDB_read_typ_polygon(MDB_typ_file_type* typ, std::uint32_t type, std::uint32_t subtype, MDB_typ_carea_type* out);
int MDB_read_typ_label(MDB_typ_file_type* typ, std::int32_t position, std::uint8_t language, char* buffer,
                       std::uint32_t capacity);

struct MDB_mdr_table_layout_type {
  std::uint32_t bitsPerItem = 0;
  std::uint32_t itemCount = 0;
  std::uint32_t value = 0;
  std::uint32_t byteSize = 0;
  std::uint8_t widths[6] = {};
  bool flags[2] = {};
};
struct MDB_mdr_table_layouts_type {
  std::uint32_t count = 0;
  MDB_mdr_table_layout_type entries[6];
  MDB_mdr_file_type* mdr = nullptr;
};
// More than 6 records is refused with 1.
int MDB_read_mdr_table_layouts(MDB_mdr_file_type* mdr, MDB_mdr_table_layouts_type* out);
