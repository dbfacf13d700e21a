// The label of a map thing: an area, a highway, a line, a road, a point, a
// bare label reference, a ZIP code or a road of the NET second area, found,
// decoded and formatted by flags; and the rules that pick a road's label.
#pragma once

#include "MDB_Map.h"
#include "MDB_Objects.h"

#include <cstdint>

// Formatting flags beyond those of MDB_Label.h.
enum : std::uint32_t {
  MDB_LABEL_CUSTOM = 0x8,          // custom text through the label utilities
  MDB_LABEL_BEST_ROAD = 0x20,      // lines: choose the best road label
  MDB_LABEL_CUSTOM_LINES = 0x40,   // custom text for lines of type 8 or 9
  MDB_LABEL_QUIET_CUT = 0x400,     // no truncation notice
  MDB_LABEL_CONVERT = 0x800,       // the label utilities' text conversion
  MDB_LABEL_DIRECTION = 0x8000,    // lines: append the direction suffix
  MDB_LABEL_BY_LANGUAGE = 0x10000,  // pick labels by the map language
  MDB_LABEL_FOLD = 0x100000,       // fold every character through the sort table
};

// The kinds of MDB_get_label and the record each takes.
enum : std::uint32_t {
  MDB_KIND_AREA = 0,        // MDB_object_record_type
  MDB_KIND_HIGHWAY = 1,     // MDB_highway_record_type
  MDB_KIND_LINE = 2,        // MDB_line_wrapper_type
  MDB_KIND_ROAD = 3,        // MDB_road_label_ref_type
  MDB_KIND_POINT = 4,       // MDB_point_record_type
  MDB_KIND_REFERENCE = 5,   // std::uint32_t label reference
  MDB_KIND_ZIP = 6,         // std::uint32_t ZIP record number
  MDB_KIND_NET_SECOND = 7,  // std::uint32_t index of the NET second area
};

struct MDB_highway_record_type {
  std::uint32_t number = 0xFFFFFFFF;  // from 1
  std::uint32_t label = 0xFFFFFFFF;
  std::uint32_t firstData = 0;
  std::uint32_t dataCount = 0;
};

// A road by its NET offset, with the label chosen for it, that label's
// position (0-3) and the road record it came from.
struct MDB_road_label_ref_type {
  std::uint32_t roadOffset = 0xFFFFFFFF;
  std::uint32_t label = 0xFFFFFFFF;
  std::uint8_t position = 0;
  std::uint32_t fromRoad = 0xFFFFFFFF;
};

// What the label utilities lend to the labels; a member left empty keeps
// the text as it is (the letter test then takes ASCII letters and digits and
// every byte from 0x80 on, the prefixes are the built-in English ones).
struct MDB_label_utilities_type {
  // Custom text of an object (code 0 area, 2 line, 4 point) in place of or
  // beside its label; returns the code page of the text it leaves.
  std::uint16_t (*customText)(MDB_work_area_tag_type* map, std::uint32_t code, std::uint32_t type,
                              std::uint32_t subtype, char* text, std::uint32_t size, std::uint16_t codePage) = nullptr;
  // The text conversion of flag 0x800; returns the text's code page.
  std::uint16_t (*convertText)(MDB_work_area_tag_type* map, char* text, std::uint32_t size,
                               std::uint16_t codePage) = nullptr;
  bool (*isLetterOrDigit)(std::uint16_t codePage, std::uint8_t byte) = nullptr;
  // The prefix of a shield code (1-6, and 32 for exits) in the system code
  // page; plain asks for a single space for codes 4-6.
  const char* (*shieldPrefix)(std::int8_t code, std::uint8_t plain) = nullptr;
  // A prefix in the system code page converted in place into codePage.
  bool (*convertPrefix)(char* text, std::uint32_t size, std::uint16_t codePage) = nullptr;
  // The direction suffix of a road label whose code page is not the map's.
  bool (*appendDirection)(MDB_work_area_tag_type* map, const MDB_line_wrapper_type* line, std::uint32_t label,
                          char* text, std::uint32_t size, std::uint16_t codePage) = nullptr;
  // 8-bit text in the buffer made UTF-16 in place, at most size / 2 - 1
  // units, the rest zero; false when it does not convert.
  bool (*toWide)(char* buffer, std::uint32_t size, std::uint16_t codePage) = nullptr;
};
void MDB_set_label_utilities(const MDB_label_utilities_type* utilities);
const MDB_label_utilities_type& MDB_get_label_utilities();

// 0 or a result code; the output always holds a terminated, possibly empty
// text (8-bit with MDB_LABEL_NARROW, else UTF-16 of at most size / 2 - 1
// characters), empty on failure.
int MDB_get_label(MDB_work_area_tag_type* map, void* object, std::uint32_t kind, char* output, std::uint32_t size,
                  std::uint32_t flags);

int MDB_read_highway(MDB_work_area_tag_type* map, MDB_highway_record_type* highway);
int MDB_read_zip(MDB_work_area_tag_type* map, std::uint32_t n, std::uint32_t* label);
int MDB_read_poi_label(MDB_work_area_tag_type* map, std::uint32_t reference, std::uint32_t* label);
int MDB_read_net_second_area(MDB_work_area_tag_type* map, std::uint32_t index, std::uint32_t* netOffset);

bool MDB_is_preferred_road_name(MDB_work_area_tag_type* map, std::uint8_t classByte, const char* text,
                                std::uint32_t position);
// continuing: the labels of the road's continuation record (the road at its
// trailing value) are visited after its own.
int MDB_choose_road_label(MDB_work_area_tag_type* map, std::uint32_t roadOffset, bool continuing, bool preferShields,
                          MDB_road_label_ref_type* out);
// Appends a space and the direction suffix of the label's position in the
// line's road when there is room for 3 more bytes.
int MDB_append_direction_suffix(MDB_work_area_tag_type* map, const MDB_line_wrapper_type* line, std::uint32_t label,
                                char* text, std::uint32_t size);
