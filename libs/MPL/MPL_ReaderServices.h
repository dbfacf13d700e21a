// The map layer's side of the map-image reader: the label utilities, the
// maps behind index records and the map language, as the reader calls them,
// and the one call by which a program puts them in place.
#pragma once

#include "MDB_Mdr.h"
#include "MDB_ObjectLabel.h"

#include <cstdint>

namespace mpl {

// Custom text (flags 0x8 and 0x40): an object without label text gets the
// name of its type, from the family's custom draw types or the built-in
// tables; a label with text stays. Returns the code page of the text left.
std::uint16_t GetCustomLabel(MDB_work_area_tag_type* map, std::uint32_t code, std::uint32_t type,
                             std::uint32_t subtype, char* text, std::uint32_t size, std::uint16_t codePage);
// The conversion of flag 0x800: the words capitalised for the language of
// the code page.
std::uint16_t ConvertTextForCodePage(MDB_work_area_tag_type* map, char* text, std::uint32_t size,
                                     std::uint16_t codePage);
// The byte read in the code page is a letter or a digit of its language;
// false when the byte is no character there.
bool IsLetterOrDigit(std::uint16_t codePage, std::uint8_t byte);
// A prefix in the resource code page made the code page's, in place, cut at
// a character boundary; false when it does not convert.
bool ConvertPrefixText(char* text, std::uint32_t size, std::uint16_t codePage);
bool AppendDirectionSuffix(MDB_work_area_tag_type* map, const MDB_line_wrapper_type* line, std::uint32_t label,
                           char* text, std::uint32_t size, std::uint16_t codePage);
// The label's UTF-16 form in place; false, the buffer untouched, when the
// code page is unknown.
bool ConvertLabelToWide(char* buffer, std::uint32_t size, std::uint16_t codePage);

// The maps of an index: its current map, opened by map index, and a label
// read from it.
int OpenIndexMap(void* user, MDB_mdr_file_type* index, std::uint32_t mapIndex, MDB_work_area_tag_type** map);
void CloseIndexMap(void* user, MDB_mdr_file_type* index, MDB_work_area_tag_type* map);
// While kept, the maps opened through the index stay open (see MDB_eplt_keep_index_maps).
void KeepIndexMaps(void* user, MDB_mdr_file_type* index, bool keep);
int ReadIndexMapLabel(void* user, MDB_work_area_tag_type* map, std::uint32_t kind, std::uint32_t label,
                      std::uint32_t flags, char* buffer, std::uint32_t size);

const MDB_label_utilities_type& GetLabelUtilities();
const MDB_family_maps_type& GetFamilyMaps();

// Installs all of the above and the map language in the reader.
void InstallReaderServices();

}  // namespace mpl
