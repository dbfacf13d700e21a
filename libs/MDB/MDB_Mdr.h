// The MDR search index of a map family: its header, the records of its
// sections, and the texts and places the records name.
#pragma once

#include "MDB_Eplt.h"
#include "MDB_Sort.h"

#include <cstdint>

struct MDB_work_area_tag_type;
struct MDB_mdr_file_type;

// The maps of the family as the index reaches them: opening a map by its
// map index and reading one of its labels. The label utilities supply them.
struct MDB_family_maps_type {
  void* user = nullptr;
  int (*open)(void* user, MDB_mdr_file_type* index, std::uint32_t mapIndex, MDB_work_area_tag_type** map) = nullptr;
  void (*close)(void* user, MDB_mdr_file_type* index, MDB_work_area_tag_type* map) = nullptr;
  // The label of the given kind into buffer (8-bit text), formatted with flags.
  int (*label)(void* user, MDB_work_area_tag_type* map, std::uint32_t kind, std::uint32_t label, std::uint32_t flags,
               char* buffer, std::uint32_t size) = nullptr;
  // While kept (true), the maps opened through the index stay open after
  // their close, so that a pass over many records opens each map once;
  // false releases them. Optional.
  void (*keep)(void* user, MDB_mdr_file_type* index, bool keep) = nullptr;
};

// One section descriptor with what is derived from it.
struct MDB_mdr_section_type {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t recordSize = 0;
  std::uint32_t flags = 0;
  std::uint32_t count = 0;
  std::uint32_t words[2] = {};  // the two stored words of the 22-byte form
};

struct MDB_mdr_file_type {
  char name[11] = {};
  char secondName[11] = {};
  mdb::FileLocation_t location;
  fil::FilePtr_t file;
  std::uint16_t headerLength = 0;
  std::uint16_t codePage = 0;
  std::uint16_t sort1 = 0, sort2 = 0;
  MDB_mdr_section_type sections[44];  // numbered 1-43
  std::uint32_t mapIndexWidth = 1;    // the index width of section 1's count
  std::uint32_t stringOffsetWidth = 3;
  std::uint8_t stringMode = 0;         // section 15: 0 plain, 1 compressed
  std::uint32_t itemCount39 = 0, bitsPerItem39 = 0;
  std::uint32_t word616 = 0, word620 = 0, word640 = 0;
  MDB_sort_context_type sort;
  // Section 16, attached by the caller before MDB_load_mdr16.
  std::uint8_t* mdr16 = nullptr;
  std::uint32_t mdr16Size = 0;
  MDB_family_maps_type maps;  // attached by the caller, kept across opening; else the default
};

// The maps an index gets when it is opened without maps of its own.
void MDB_set_family_maps(const MDB_family_maps_type* maps);
const MDB_family_maps_type& MDB_get_family_maps();

int MDB_open_mdr_file(MDB_mdr_file_type* index, const char* name, const char* secondName,
                      const mdb::FileLocation_t& location);
int MDB_open_mdr(MDB_mdr_file_type* index);
int MDB_open_mdr_sort_table(MDB_mdr_file_type* index, const char* fileName);
int MDB_load_mdr16(MDB_mdr_file_type* index);
int MDB_close_mdr_file(MDB_mdr_file_type* index);

// Section records. An absent field is 0; an absent string offset is -1.
struct MDB_mdr1_record_type {
  std::uint32_t value = 0;
};
// Flag byte of sections 5, 11 and 34.
struct MDB_mdr_kind_type {
  bool flagA = true;
  bool flagB = true;
  std::uint8_t kind = 0;
};
struct MDB_mdr5_record_type {
  std::uint32_t mapIndex = 0;
  std::uint32_t place = 0;
  std::uint32_t label = 0;
  std::uint16_t value16 = 0;
  std::int32_t stringOffset = -1;
  std::uint32_t mdr20Index = 0;   // flags bit 8
  std::uint32_t mdr20Number = 0;  // flags bit 11
  std::uint32_t mdr28Index = 0;   // flags bit 10: of section 28, or 29 when 28 is empty
  bool country = false;
  MDB_mdr_kind_type kind;
  std::uint32_t ownNumber = 0;
  std::uint32_t value42 = 0;
};
struct MDB_mdr6_record_type {
  std::uint32_t mapIndex = 0;
  std::uint32_t place = 0;
  std::int32_t stringOffset = -1;
};
// Sections 7, 20, 21 and 22 (names and their links).
struct MDB_name_record_type {
  std::uint32_t mapIndex = 0;
  std::uint32_t label = 0;
  std::int32_t stringOffset = -1;
  std::uint8_t prefix = 0;  // the optional byte
  std::uint8_t flags = 0;   // packed form: the flag byte
  std::uint32_t index = 0;  // packed form: the linked record
  bool tailFlag = false;
  std::uint32_t tailValue = 0;
  std::uint32_t tailSub = 0;
};
struct MDB_mdr9_record_type {
  std::uint8_t byte = 0;
  std::uint32_t value = 0;
};
struct MDB_mdr11_record_type {
  std::uint32_t mapIndex = 0;
  std::uint32_t object = 0;  // subdivision << 16 | marker << 15 | index
  std::uint32_t label = 0;
  std::uint32_t place = 0;
  std::int32_t stringOffset = -1;
  MDB_mdr_kind_type kind;
};
struct MDB_mdr13_record_type {
  std::uint32_t mapIndex = 0;
  std::uint16_t region = 0;
  std::uint16_t country = 0;
  std::int32_t stringOffset = -1;
};
struct MDB_mdr14_record_type {
  std::uint32_t mapIndex = 0;
  std::uint16_t country = 0;
  std::int32_t stringOffset = -1;
};
struct MDB_mdr23_record_type {
  std::uint32_t mapIndex = 0;
  std::uint16_t region = 0;
  std::uint16_t country = 0;
  std::int32_t label = -1;
};
struct MDB_mdr24_record_type {
  std::uint32_t mapIndex = 0;
  std::uint16_t country = 0;
  std::int32_t label = -1;
};
struct MDB_mdr28_record_type {
  std::uint32_t firstIndex = 0;  // of section 23 (28) or 24 (29)
  std::int32_t stringOffset = -1;
  std::uint32_t index = 0;
  std::uint32_t second = 0;
  std::uint32_t value25 = 0;  // section 29 only
  std::uint32_t value2x = 0;  // section 27's (28) or 26's (29) bytes
  std::uint32_t number = 0;
  std::uint16_t value16 = 0;
  bool flagD = true;
  bool flagE = true;
  std::uint8_t kind = 0;
  std::uint32_t mdr35Index = 0;
  std::uint32_t value42 = 0;    // section 28 only
  std::uint32_t mdr22Index = 0;  // section 29 only
};
using MDB_mdr29_record_type = MDB_mdr28_record_type;
struct MDB_mdr34_record_type {
  std::uint32_t value = 0;
  MDB_mdr_kind_type kind;
};

int MDB_read_mdr1_record(MDB_mdr_file_type* index, MDB_mdr1_record_type* out, std::uint32_t n);
int MDB_read_mdr5_record(MDB_mdr_file_type* index, MDB_mdr5_record_type* out, std::uint32_t n);
int MDB_read_mdr6_record(MDB_mdr_file_type* index, MDB_mdr6_record_type* out, std::uint32_t n);
int MDB_read_mdr7_record(MDB_mdr_file_type* index, MDB_name_record_type* out, std::uint32_t n);
int MDB_read_mdr9_record(MDB_mdr_file_type* index, MDB_mdr9_record_type* out, std::uint32_t n);
int MDB_read_mdr10_record(MDB_mdr_file_type* index, MDB_mdr9_record_type* out, std::uint32_t n);
int MDB_read_mdr11_record(MDB_mdr_file_type* index, MDB_mdr11_record_type* out, std::uint32_t n);
int MDB_read_mdr13_record(MDB_mdr_file_type* index, MDB_mdr13_record_type* out, std::uint32_t n);
int MDB_read_mdr14_record(MDB_mdr_file_type* index, MDB_mdr14_record_type* out, std::uint32_t n);
int MDB_read_mdr20_record(MDB_mdr_file_type* index, MDB_name_record_type* out, std::uint32_t n);
int MDB_read_mdr21_record(MDB_mdr_file_type* index, MDB_name_record_type* out, std::uint32_t n);
int MDB_read_mdr22_record(MDB_mdr_file_type* index, MDB_name_record_type* out, std::uint32_t n);
int MDB_read_mdr23_record(MDB_mdr_file_type* index, MDB_mdr23_record_type* out, std::uint32_t n);
int MDB_read_mdr24_record(MDB_mdr_file_type* index, MDB_mdr24_record_type* out, std::uint32_t n);
int MDB_read_mdr28_record(MDB_mdr_file_type* index, MDB_mdr28_record_type* out, std::uint32_t n);
int MDB_read_mdr29_record(MDB_mdr_file_type* index, MDB_mdr29_record_type* out, std::uint32_t n);
int MDB_read_mdr34_record(MDB_mdr_file_type* index, MDB_mdr34_record_type* out, std::uint32_t n);
// out[1] takes the index read under flags bit 0, out[0] the one under bit 1.
int MDB_read_mdr43_record(MDB_mdr_file_type* index, std::uint32_t n, std::uint32_t out[2]);
int MDB_read_mdr20_bits(MDB_mdr_file_type* index, std::uint32_t* out, std::uint32_t base, std::uint32_t width,
                        std::uint32_t item);

struct MDB_bit_array_type {
  std::uint32_t base = 0;
  std::uint32_t width = 0;
  std::uint32_t start = 0;
};
int MDB_read_name_chain(MDB_mdr_file_type* index, MDB_name_record_type* out, std::uint32_t n, int kind,
                        const MDB_bit_array_type* bits);

// Texts and places. A "text" below is a string offset of section 15 when the
// index carries strings, else a label offset in the map's LBL subfile.
int MDB_resolve_place(MDB_mdr_file_type* index, std::uint32_t mapIndex, std::uint32_t place, std::uint32_t placeBytes,
                      std::int32_t* city, std::int32_t* region, std::int32_t* country, bool forceCity);
int MDB_resolve_country(std::uint32_t country, std::uint32_t mapIndex, MDB_mdr_file_type* index, std::int32_t* out);
int MDB_resolve_region(std::uint32_t mapIndex, MDB_mdr_file_type* index, std::uint32_t region, std::int32_t* outRegion,
                       std::int32_t* outCountry);
int MDB_resolve_city(MDB_mdr_file_type* index, std::uint32_t mapIndex, std::uint32_t place, std::int32_t* city,
                     std::int32_t* region, std::int32_t* country, bool forceCity);

// Label records of a map's LBL subfile, numbered from 1.
int MDB_read_country_record(MDB_work_area_tag_type* map, std::uint32_t n, std::int32_t* label);
int MDB_read_region_record(MDB_work_area_tag_type* map, std::uint32_t n, std::uint32_t* country, std::int32_t* label);
int MDB_resolve_lbl_place(MDB_work_area_tag_type* map, std::uint32_t reference, std::int32_t* countryLabel,
                          std::int32_t* regionLabel);

// Flags: bit 23 keeps the 8-bit text; without it the text is converted from
// the index's code page to UTF-16 in the same buffer.
constexpr std::uint32_t MDB_TEXT_NARROW = 0x800000;
int MDB_read_mdr_string(std::uint32_t size, MDB_mdr_file_type* index, std::int32_t offset, char* buffer,
                        std::uint32_t flags);
int MDB_read_compressed_string(MDB_mdr_file_type* index, std::int32_t offset, char* buffer, std::uint32_t size);
int MDB_read_map_label(MDB_mdr_file_type* index, std::uint32_t mapIndex, std::uint32_t label, char* buffer,
                       std::uint32_t size, std::uint32_t flags);

// What MDB_read_mdr_record reads: a record number (types 0-5, 8-10), a string
// offset (6), a map label (7), a point of a map's LBL point area (16).
struct MDB_mdr_record_ref_type {
  std::uint32_t number = 0;
  std::int32_t stringOffset = -1;
  std::uint32_t mapIndex = 0;
  std::uint32_t label = 0;
  std::uint32_t recordOffset = 0;
  std::uint32_t pointNumber = 0;
};
int MDB_read_mdr_record(MDB_mdr_file_type* index, const MDB_mdr_record_ref_type& record, int type, char* buffer,
                        std::uint32_t size, std::uint32_t flags);

// Point `point` (from 0) of the LBL point record at recordOffset in the point
// area: coordinates as (second, first), the name number, the marker flag and
// the text: the name record's label (read through maps when given) followed
// by the point's characters.
int MDB_decode_lbl_point_record(MDB_work_area_tag_type* map, std::uint32_t recordOffset, std::uint32_t point,
                                std::int32_t coordinates[2], std::uint32_t* nameNumber, bool* marker, char* buffer,
                                std::uint32_t size, std::uint32_t flags, const MDB_family_maps_type* maps = nullptr);
