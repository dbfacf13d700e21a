// The map layer's answers to the reader's label and index code.
#include "MPL_ReaderServices.h"

#include "GLO_Exception.h"
#include "GLO_StringConv.h"
#include "MPL_LabelUtils.h"
#include "MPL_MapFactory.h"
#include "MPL_MdbGetLanguage.h"
#include "WIN_Locale.h"

#include <cstring>
#include <string>

namespace mpl {

std::uint16_t GetCustomLabel(MDB_work_area_tag_type* map, std::uint32_t code, std::uint32_t type,
                             std::uint32_t subtype, char* text, std::uint32_t size, std::uint16_t codePage) {
  // Text already in the buffer wins: only an empty string is filled in, and otherwise the caller's
  // code page comes back unchanged.
  if (!text || size == 0 || text[0] != '\0') return codePage;
  // The casts keep the low 8 bits of code and subtype and the low 16 of type, so a code of 0x123
  // is looked up as 0x23.
  return MDB_eplt_get_type_name(map, static_cast<std::uint8_t>(code), static_cast<std::uint16_t>(type),
                                static_cast<std::uint8_t>(subtype), text, size);
}

std::uint16_t ConvertTextForCodePage(MDB_work_area_tag_type*, char* text, std::uint32_t size,
                                     std::uint16_t codePage) {
  // MDB_eplt_capitalise is not told the size, so it gets the text only when a terminator lies
  // within the buffer.
  if (text && size > 0 && std::memchr(text, '\0', size)) MDB_eplt_capitalise(codePage, text);
  return codePage;
}

bool IsLetterOrDigit(std::uint16_t codePage, std::uint8_t byte) {
  try {
    const std::string one(1, static_cast<char>(byte));
    const std::wstring wide = glo::NarrowToWide(one, glo::CodePage_t(codePage), true);
    // The widened character is judged, not the byte: 0xE9 in code page 1252 is asked about as
    // U+00E9.
    return wide.size() == 1 && MDB_eplt_is_alnum(static_cast<std::uint16_t>(wide[0]), codePage) != 0;
  } catch (...) {
    // A lead byte alone, or a code page the system lacks.
    return false;
  }
}

bool ConvertPrefixText(char* text, std::uint32_t size, std::uint16_t codePage) {
  if (!text || size == 0) return false;
  try {
    const glo::CodePage_t from(static_cast<std::uint32_t>(win::GetResourceCodePage()));
    // strnlen bounds the read, so a buffer filled to its last byte without a terminator is still
    // converted.
    const std::wstring wide = glo::NarrowToWide(std::string(text, strnlen(text, size)), from);
    std::string narrow;
    for (const wchar_t c : wide) {
      // Converting one wide character at a time lets the cut fall between characters, not inside a
      // multibyte one. With a size of 4 and 2-byte characters only the first is kept, since 2 + 2
      // exceeds the 3 bytes left beside the terminator.
      const std::string one = glo::WideToNarrow(std::wstring(1, c), glo::CodePage_t(codePage));
      if (narrow.size() + one.size() > size - 1) break;
      narrow += one;
    }
    // The buffer is first written here, after all conversions, so one that throws leaves the text
    // as it was. The zero fill also supplies the terminator.
    std::memset(text, 0, size);
    std::memcpy(text, narrow.data(), narrow.size());
    return true;
  } catch (...) {
    return false;
  }
}

bool AppendDirectionSuffix(MDB_work_area_tag_type* map, const MDB_line_wrapper_type* line, std::uint32_t label,
                           char* text, std::uint32_t size, std::uint16_t codePage) {
  if (!line) return false;
  MDB_eplt_label_ref_type reference;
  reference.road = static_cast<std::int32_t>(line->roadOffset);
  reference.label = static_cast<std::int32_t>(label);
  return MDB_eplt_append_direction(map, reference, text, size, codePage);
}

bool ConvertLabelToWide(char* buffer, std::uint32_t size, std::uint16_t codePage) {
  try {
    // Only glo::Exception_t turns into false; anything else thrown passes on to the caller, unlike
    // in ConvertPrefixText.
    return MDB_eplt_to_wide(buffer, size, codePage);
  } catch (const glo::Exception_t&) {
    return false;
  }
}

int OpenIndexMap(void*, MDB_mdr_file_type* index, std::uint32_t mapIndex, MDB_work_area_tag_type** map) {
  if (!map) return 1;
  *map = nullptr;
  // The map handed out is the one the index holds, and it stays null when the open fails.
  // CloseIndexMap accordingly closes through the index and ignores the map it is given.
  const int rc = MDB_eplt_open_index_map(index, mapIndex);
  if (rc == 0) *map = MDB_eplt_get_index_map(index);
  return rc;
}

void CloseIndexMap(void*, MDB_mdr_file_type* index, MDB_work_area_tag_type*) { MDB_eplt_close_index_map(index, 0); }

void KeepIndexMaps(void*, MDB_mdr_file_type* index, bool keep) { MDB_eplt_keep_index_maps(index, keep); }

int ReadIndexMapLabel(void*, MDB_work_area_tag_type* map, std::uint32_t kind, std::uint32_t label,
                      std::uint32_t flags, char* buffer, std::uint32_t size) {
  // MDB_get_label takes the label by address, so it works on a copy and the caller's value cannot
  // change.
  std::uint32_t value = label;
  return MDB_get_label(map, &value, kind, buffer, size, flags);
}

const MDB_label_utilities_type& GetLabelUtilities() {
  static const MDB_label_utilities_type utilities = [] {
    MDB_label_utilities_type u;
    u.customText = &GetCustomLabel;
    u.convertText = &ConvertTextForCodePage;
    u.isLetterOrDigit = &IsLetterOrDigit;
    u.shieldPrefix = &MDB_eplt_get_shield_prefix;
    u.convertPrefix = &ConvertPrefixText;
    u.appendDirection = &AppendDirectionSuffix;
    u.toWide = &ConvertLabelToWide;
    return u;
  }();
  return utilities;
}

const MDB_family_maps_type& GetFamilyMaps() {
  static const MDB_family_maps_type maps = [] {
    MDB_family_maps_type m;
    m.open = &OpenIndexMap;
    m.close = &CloseIndexMap;
    m.keep = &KeepIndexMaps;
    m.label = &ReadIndexMapLabel;
    return m;
  }();
  return maps;
}

// The first two calls pass addresses of function-local statics, built on first use, so the tables
// outlive this call.
void InstallReaderServices() {
  MDB_set_label_utilities(&GetLabelUtilities());
  MDB_set_family_maps(&GetFamilyMaps());
  MDB_set_language_source(&ReaderLanguage);
}

}  // namespace mpl
