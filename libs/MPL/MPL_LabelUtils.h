// The map layer's answers to the label code of the map-image reader: type
// names of map objects, shield prefixes, letter tests, copies and code-page
// conversions of label texts, direction letters and capitalisation.
#pragma once

#include "MDB_Map.h"
#include "MDB_Road.h"

#include <cstdint>

namespace mpl {

// Built-in names in the resource code page, valid until exit. A text whose
// string cannot be loaded throws win::Error_t and is tried again next time.
const char* AreaTypeName(std::uint16_t type, std::uint8_t subtype);
const char* LineTypeName(std::uint16_t type, std::uint8_t subtype);
const char* PointTypeName(std::uint16_t type, std::uint8_t subtype);

// The road record reader behind MDB_eplt_append_direction; tests put their
// own in its place. Returns the previous one.
using NetRecordReader_t = int (*)(MDB_work_area_tag_type* map, std::uint32_t road, MDB_road_record_type* out);
NetRecordReader_t SetNetRecordReader(NetRecordReader_t reader);

}  // namespace mpl

// Object kinds: 0 area, 2 line, 4 point.
enum : std::uint8_t { MDB_EPLT_AREA = 0, MDB_EPLT_LINE = 2, MDB_EPLT_POINT = 4 };

// A label's place in the road network; -1 marks either as absent.
struct MDB_eplt_label_ref_type {
  std::int32_t road = -1;
  std::int32_t label = -1;
};

// The family's custom name when its TYP file has one (then the TYP code
// page is returned), else the built-in name in the resource code page. The
// buffer is filled with zeros behind the text.
std::uint16_t MDB_eplt_get_type_name(const MDB_work_area_tag_type* map, std::uint8_t kind, std::uint16_t type,
                                     std::uint8_t subtype, char* buffer, std::uint32_t size);
const char* MDB_eplt_get_shield_prefix(std::int8_t code, std::uint8_t plain);
int MDB_eplt_is_alnum(std::uint16_t c, std::uint16_t codePage);
int MDB_eplt_char_size();
std::uint32_t MDB_eplt_text_length(const char* text, std::uint16_t codePage);
std::uint16_t MDB_eplt_unicode_code_page();
void MDB_eplt_copy_text(char* destination, const char* source, std::uint32_t size);
// The buffer holds UTF-16 (little-endian) in, the code page's text out, cut
// at a character boundary. Conversion failures throw win::Error_t and leave
// the buffer as it was.
bool MDB_eplt_to_narrow(char* buffer, std::uint32_t size, std::uint16_t codePage);
bool MDB_eplt_to_wide(char* buffer, std::uint32_t size, std::uint16_t codePage);
bool MDB_eplt_append_direction(MDB_work_area_tag_type* map, const MDB_eplt_label_ref_type& label, char* text,
                               std::uint32_t size, std::uint16_t codePage);
void MDB_eplt_capitalise(std::uint16_t codePage, char* text);
