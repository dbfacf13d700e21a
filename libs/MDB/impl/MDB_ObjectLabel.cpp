// Labels of map objects: finding an object's label reference, decoding and
// formatting it, and the rules that pick and finish a road's label.
#include "MDB_ObjectLabel.h"

#include "MDB_Label.h"
#include "MDB_Road.h"
#include "MDB_RoadNet.h"

#include "GLO_Exception.h"
#include "GLO_StringConv.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// All ones means that there is no label, road offset or reference. Zero is a different value:
// MDB_read_zip gives label 0 for number 0, and MDB_get_label passes it on to the decoder.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::uint32_t kWorkBytes = 152;

MDB_label_utilities_type g_utilities;

std::uint32_t Le(const std::uint8_t* b, std::uint32_t n) {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < n; ++i) v |= std::uint32_t{b[i]} << (8 * i);
  return v;
}

// The position comes in as 64 bits so that a table offset plus a record offset cannot wrap; beyond
// 32 bits it is refused with 1.
int ReadLbl(MDB_work_area_tag_type* map, std::uint64_t at, std::uint8_t* out, std::uint32_t n) {
  if (at > 0xFFFFFFFFu) return 1;
  return MDB_eplt_read(map->lbl, static_cast<std::int64_t>(at), out, n);
}

bool IsShield(char c) { return c >= 1 && c <= 6; }

// A label that does not convert leaves nothing behind.
int ToWide(char* buffer, std::uint32_t size, std::uint16_t codePage) {
  const int rc = MDB_label_to_utf16(buffer, size, codePage);
  if (rc != 0) std::memset(buffer, 0, size);
  return rc;
}

// Extra decoding flags that follow from the object's type. Type 73 of a line is split by subtype:
// 2 gives 0x100, 4 gives 0x1000 and 6 nothing.
std::uint32_t FlagsByType(std::uint32_t kind, std::uint32_t type, std::uint32_t subtype) {
  if (kind == MDB_KIND_POINT) {
    switch (type) {
      case 99: return 0x100;
      case 98: return 0x1000;
      case 101: return 0x2000;
      case 100:
      case 102: return 0x200;
      default: return 0;
    }
  }
  if (kind == MDB_KIND_LINE || kind == MDB_KIND_ROAD) {
    if (type >= 32 && type <= 34) return 0x100;
    if (type >= 35 && type <= 37) return 0x1000;
    if (type == 73) return subtype <= 2 ? 0x100 : subtype <= 5 ? 0x1000 : 0;
  }
  return 0;
}

// The label of an extended object in the map language, when asked for and
// the object carries a language list.
int ByLanguage(MDB_work_area_tag_type* map, std::uint16_t indexWord, const std::int32_t slots[4], std::uint32_t flags,
               std::uint32_t* label) {
  // Returning 0 here leaves the label as it was, so an object without a language list keeps its
  // ordinary one.
  if (!(indexWord & MDB_INDEX_EXTENDED) || !(flags & MDB_LABEL_BY_LANGUAGE) || slots[3] == -1) return 0;
  std::uint32_t index = 0;
  return MDB_find_label_for_language(map, slots[3], *label, label, &index);
}

// The label of a road: its first, or the chosen one when the road carries
// language codes.
int RoadLabel(MDB_work_area_tag_type* map, MDB_road_label_ref_type* road) {
  // A reference that already has its label is left alone, so a second call for the same road reads
  // nothing.
  if (road->label != kNone) return 0;
  std::uint32_t labels[4] = {kNone, kNone, kNone, kNone};
  std::uint32_t roadClass = 0;
  const int rc = MDB_read_road_label(map, road->roadOffset, kNone, 0, labels, &roadClass);
  if (rc != 0) return rc;
  road->label = labels[0];
  road->position = 0;
  road->fromRoad = road->roadOffset;
  if (roadClass & 8) return MDB_choose_road_label(map, road->roadOffset, true, true, road);
  return 0;
}

}  // namespace

void MDB_set_label_utilities(const MDB_label_utilities_type* utilities) {
  g_utilities = utilities ? *utilities : MDB_label_utilities_type{};
}

const MDB_label_utilities_type& MDB_get_label_utilities() { return g_utilities; }

// Highways are numbered from 1. A number of 0 or past the table gives 3 and leaves the record
// alone; a failed read of the following record leaves label and firstData set but dataCount
// unchanged.
int MDB_read_highway(MDB_work_area_tag_type* map, MDB_highway_record_type* highway) {
  if (!map || !highway) return 1;
  const MDB_table_type& t = map->lblHeader.tables6to10[2];
  const std::uint32_t n = highway->number;
  if (n == 0 || n > t.count || t.recordSize < 6) return 3;
  std::uint8_t b[9] = {};
  const std::uint64_t at = t.offset + std::uint64_t{t.recordSize} * (n - 1);
  if (const int rc = ReadLbl(map, at, b, 6)) return rc;
  highway->label = Le(b, 3) & 0x3FFFFF;
  highway->firstData = Le(b + 3, 3) & 0x3FFFFF;
  // The record stores where its data begin but not how many there are, so the count is the
  // distance to the next record's start. The last record uses the data table's end instead: with
  // 50 entries numbered from 1, next is 51, and a firstData of 48 gives 3.
  std::uint32_t next = 0;
  if (n < t.count) {
    if (const int rc = ReadLbl(map, at + t.recordSize + 3, b + 6, 3)) return rc;
    next = Le(b + 6, 3) & 0x3FFFFF;
  } else {
    next = map->lblHeader.tables6to10[3].count + 1;
  }
  highway->dataCount = (next - highway->firstData) & 0xFFFF;
  return 0;
}

// Number 0 succeeds with label 0, a number past the table gives 3 and no label, and a failed read
// leaves 0 behind.
int MDB_read_zip(MDB_work_area_tag_type* map, std::uint32_t n, std::uint32_t* label) {
  if (!map || !label) return 1;
  *label = 0;
  if (n == 0) return 0;
  const MDB_table_type& t = map->lblHeader.tables6to10[1];
  if (n > t.count || t.recordSize < 3) {
    *label = kNone;
    return 3;
  }
  std::uint8_t b[3] = {};
  if (const int rc = ReadLbl(map, t.offset + std::uint64_t{t.recordSize} * (n - 1), b, 3)) return rc;
  *label = Le(b, 3) & 0x3FFFFF;
  return 0;
}

// The reference counts in units of two to the power of area5Byte: with 2, reference 5 lies 20
// bytes into the area. The shift is made in 64 bits so that a large reference cannot wrap back
// into range.
int MDB_read_poi_label(MDB_work_area_tag_type* map, std::uint32_t reference, std::uint32_t* label) {
  if (!map || !label) return 1;
  *label = kNone;
  const MDB_lbl_header_type& h = map->lblHeader;
  if (reference == kNone) return 3;
  const std::uint64_t rel = std::uint64_t{reference} << (h.area5Byte & 31);
  if (rel + 3 > h.area5Size) return 3;
  std::uint8_t b[3] = {};
  if (const int rc = ReadLbl(map, h.area5Offset + rel, b, 3)) return rc;
  *label = Le(b, 3) & 0x3FFFFF;
  return 0;
}

// The road offset sits in the last three of an entry's five bytes, so the bound covers all five
// although the first two are not used.
int MDB_read_net_second_area(MDB_work_area_tag_type* map, std::uint32_t index, std::uint32_t* netOffset) {
  if (!map || !netOffset) return 1;
  *netOffset = kNone;
  const MDB_net_header_type& h = map->netHeader;
  if (index == kNone) return 3;
  const std::uint64_t rel = std::uint64_t{index} << (h.secondShift & 31);
  if (rel + 5 > h.secondSize) return 3;
  const std::uint64_t at = h.secondOffset + rel;
  if (at > 0xFFFFFFFFu) return 3;
  std::uint8_t b[5] = {};
  if (const int rc = MDB_eplt_read(map->net[0], static_cast<std::int64_t>(at), b, 5)) return rc;
  *netOffset = Le(b + 2, 3) & 0x3FFFFF;
  return 0;
}

// Decides whether MDB_choose_road_label may rank a label as a preferred name. The low four bits of
// the class byte limit the label positions that qualify: class 1 admits none, class 3 admits
// positions 0 and 1, and class 6 refuses outright.
bool MDB_is_preferred_road_name(MDB_work_area_tag_type* map, std::uint8_t classByte, const char* text,
                                std::uint32_t position) {
  if (!map || !text) return false;
  const std::uint32_t roadClass = classByte & 15;
  if (roadClass == 6) return false;
  if (roadClass >= 1 && roadClass <= 4 && position >= roadClass - 1) return false;
  const std::uint16_t codePage = map->lblHeader.codePage;
  const auto first = static_cast<std::uint8_t>(text[0]);
  // Behind code 1, or code 4 on a road of nonzero class, the rest must be letters and digits
  // throughout, so a space or hyphen disqualifies the label.
  if (first == 1 || (first == 4 && roadClass != 0)) {
    for (const char* p = text + 1; *p; ++p) {
      const auto c = static_cast<std::uint8_t>(*p);
      const bool ok = g_utilities.isLetterOrDigit ? g_utilities.isLetterOrDigit(codePage, c)
                                                  : ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                                                     (c >= 'a' && c <= 'z') || c >= 0x80);
      if (!ok) return false;
    }
    return true;
  }
  if (first >= 1 && first <= 6) return false;
  if (codePage != 1252) return true;
  static const char* const kRoutePrefixes[] = {"BIA-", "BLM-", "CO HWY ", "CO RD ", "CR-", "FOREST RTE ",
                                               "INDIAN RTE ", "NF-", "SH ", "SR-", "TH "};
  for (const char* prefix : kRoutePrefixes) {
    const auto n = static_cast<std::uint32_t>(std::strlen(prefix));
    // The comparison stops after the prefix, whose final space or hyphen counts too: SH 45 is
    // refused while SHORE RD stays.
    if (std::strlen(text) >= n && MDB_compare_strings(&map->sort, text, prefix, n, 0) == 0) return false;
  }
  return true;
}

// Collects the labels of the road and of the one it continues with, then ranks them in one pass.
// In falling order: a shield in first place if preferShields is set, a preferred name in the
// current language, a preferred name in another, any label in the language, the first label.
// Unless one is found, out is not written.
int MDB_choose_road_label(MDB_work_area_tag_type* map, std::uint32_t roadOffset, bool continuing, bool preferShields,
                          MDB_road_label_ref_type* out) {
  if (!map || !out) return 1;
  struct Candidate_t {
    std::uint32_t label;
    std::uint8_t language, position;
    std::uint32_t road;
    std::uint8_t classByte;
  };
  std::vector<Candidate_t> candidates;
  MDB_road_record_type road;
  road.netOffset = roadOffset;
  if (const int rc = MDB_read_road(map, &road, 0, nullptr, 0)) return rc;
  auto add = [&candidates](const MDB_road_record_type& r) {
    for (std::uint8_t k = 0; k < 4; ++k)
      if (r.labels[k] != kNone) candidates.push_back({r.labels[k], r.languages[k], k, r.netOffset, r.classByte});
  };
  add(road);
  if (continuing) {
    std::uint32_t next = road.trailingValue;
    // Without area67 the link to the continuing road comes from the address data instead of the
    // road record.
    if (map->netHeader.area67Size == 0) {
      MDB_road_address_type address;
      next = MDB_read_road_address(map, &road, &address, nullptr) == 0 ? address.trailingValue : kNone;
    }
    MDB_road_record_type more;
    more.netOffset = next & 0x3FFFFF;
    // The test for no link uses the unmasked value, because the mask would turn it into 0x3FFFFF,
    // an ordinary offset. A road linked to itself would enter its labels twice, and an unreadable
    // link is passed over since the road's own labels still serve.
    if (next != kNone && more.netOffset != roadOffset && MDB_read_road(map, &more, 0, nullptr, 0) == 0) add(more);
  }
  const int language = MPL_MdbGetLanguage();
  const Candidate_t* chosen = nullptr;
  bool preferred = false, preferredMatch = false, inLanguage = false;
  for (const Candidate_t& c : candidates) {
    // Twelve bytes hold the longest route prefix, 11 characters with its final space, and the
    // terminator.
    char text[12] = {};
    if (MDB_decode_label(map, c.label, text, sizeof text, 0x800400, nullptr) != 0) text[0] = '\0';
    // Language 0 sets no preference, so every label matches and the first preferred name ends the
    // search.
    const bool match = language == 0 || c.language == language;
    if (preferShields && &c == &candidates.front() && IsShield(text[0])) {
      chosen = &c;
      break;
    }
    if (MDB_is_preferred_road_name(map, c.classByte, text, c.position)) {
      if (preferred && preferredMatch) continue;
      chosen = &c;
      preferred = true;
      preferredMatch = match;
      if (match) break;
    } else if (match && !preferred && !inLanguage) {
      chosen = &c;
      inLanguage = true;
    } else if (!chosen) {
      chosen = &c;
    }
  }
  if (!chosen) return 3;
  out->label = chosen->label;
  out->position = chosen->position;
  out->fromRoad = chosen->road;
  return 0;
}

// Adds a space and a compass letter, so code 4 turns Main St into Main St W. Nothing to add, or
// too little room, counts as success and leaves the text as it is.
int MDB_append_direction_suffix(MDB_work_area_tag_type* map, const MDB_line_wrapper_type* line, std::uint32_t label,
                                char* text, std::uint32_t size) {
  if (!map || !line || !text || size == 0) return 1;
  // Indexed by direction code minus 1, in three groups of four that differ in the letter for west:
  // codes 4, 8 and 12 give W, O and O.
  static const char* const kSuffixes[] = {"N", "S", "E", "W", "N", "S", "E", "O", "N", "S", "E", "O"};
  if (line->roadOffset == kNone || label == kNone) return 0;
  const std::size_t length = strnlen(text, size);
  if (length + 3 >= size) return 0;
  MDB_road_record_type road;
  road.netOffset = line->roadOffset;
  if (const int rc = MDB_read_road(map, &road, 0, nullptr, 0)) return rc;
  for (int k = 0; k < 4; ++k) {
    if (road.labels[k] != label) continue;
    const std::uint8_t code = road.directions[k];
    if (code >= 1 && code <= 12) {
      // Every suffix is one letter, and room for " X" was checked above.
      text[length] = ' ';
      text[length + 1] = kSuffixes[code - 1][0];
      text[length + 2] = '\0';
    }
    break;
  }
  return 0;
}

// The kind tells what object points to and how its label reference is found; the reference is then
// decoded, and the text is finished and, unless MDB_LABEL_NARROW is set, widened. The output is
// emptied first, so unknown kinds succeed with an empty text.
int MDB_get_label(MDB_work_area_tag_type* map, void* object, std::uint32_t kind, char* output, std::uint32_t size,
                  std::uint32_t flags) {
  if (!output || size == 0) return 1;
  std::memset(output, 0, size);
  if (!map) return 1;
  kind &= 0xFF;
  if (kind > MDB_KIND_NET_SECOND) return 0;
  if (!object) return 1;
  // Small outputs are worked on in a buffer of their own.
  std::vector<char> own;
  if (size <= kWorkBytes - 1) own.assign(kWorkBytes, 0);
  char* work = own.empty() ? output : own.data();
  const std::uint32_t capacity = own.empty() ? size : kWorkBytes;
  const std::uint16_t mapCodePage = map->lblHeader.codePage;
  // Follows the text through the hooks, which return the code page they leave it in. Later steps
  // compare it with the map's code page to decide which rules apply.
  std::uint16_t codePage = mapCodePage;

  std::uint32_t reference = kNone;
  std::uint32_t type = 0, subtype = 0;
  // Stays -1 for kinds that never go to the customText hook; the others pass 0 for areas, 2 for
  // lines and roads and 4 for points.
  int customCode = -1;
  MDB_line_wrapper_type* line = nullptr;
  int rc = 0;
  switch (kind) {
    case MDB_KIND_AREA: {
      auto* area = static_cast<MDB_object_record_type*>(object);
      if (area->label == kNone) rc = MDB_read_area(map, area, 0, nullptr);
      if (rc == 2) rc = 0;  // no points were asked for
      if (rc == 0) {
        reference = area->label;
        rc = ByLanguage(map, area->indexWord, area->slots, flags, &reference);
      }
      type = area->type;
      // Subtypes count for extended areas, whose types start at 128; extended lines start at 64 in
      // the same way.
      subtype = type < 128 ? 0 : area->subtype;
      customCode = 0;
      break;
    }
    case MDB_KIND_HIGHWAY: {
      auto* highway = static_cast<MDB_highway_record_type*>(object);
      if (highway->number != kNone) rc = MDB_read_highway(map, highway);
      reference = highway->label;
      break;
    }
    case MDB_KIND_LINE: {
      line = static_cast<MDB_line_wrapper_type*>(object);
      MDB_object_record_type& l = line->line;
      // A line known only by its road is found through the road's data reference: the low half is
      // the index word and the high half the subdivision, so 0x00120005 means object 5 of
      // subdivision 18.
      if (l.label == kNone && line->roadOffset != kNone && map->nodHeader.area103.size == 0) {
        std::uint32_t ref = kNone;
        rc = MDB_read_road_data_ref(map, line->roadOffset, &ref);
        if (rc == 0) {
          l.indexWord = static_cast<std::uint16_t>(ref & 0xFFFF);
          l.subdivision = static_cast<std::uint16_t>(ref >> 16);
          // MDB_read_line sets the road offset to all ones for a line that carries its own label,
          // so the offset is kept and put back.
          const std::uint32_t roadOffset = line->roadOffset;
          rc = MDB_read_line(map, line, 0, nullptr);
          if (rc == 2) rc = 0;
          if (line->roadOffset == kNone) line->roadOffset = roadOffset;
        }
      }
      type = l.type;
      subtype = type < 64 ? 0 : l.subtype;
      customCode = 2;
      if (rc != 0) break;
      if (l.label != kNone) {
        reference = l.label;
        rc = ByLanguage(map, l.indexWord, l.slots, flags, &reference);
        break;
      }
      // The line has no label of its own, so the road supplies one: the ranked choice if asked
      // for, the language-aware one if a language is set, otherwise simply the first.
      MDB_road_label_ref_type road;
      road.roadOffset = line->roadOffset;
      if (flags & MDB_LABEL_BEST_ROAD) {
        rc = MDB_choose_road_label(map, line->roadOffset, true, false, &road);
      } else if ((flags & MDB_LABEL_BY_LANGUAGE) && MPL_MdbGetLanguage() != 0) {
        rc = RoadLabel(map, &road);
      } else {
        std::uint32_t labels[4] = {kNone, kNone, kNone, kNone};
        rc = MDB_read_road_label(map, line->roadOffset, kNone, 0, labels, nullptr);
        road.label = labels[0];
      }
      reference = road.label;
      break;
    }
    case MDB_KIND_ROAD:
    case MDB_KIND_NET_SECOND: {
      MDB_road_label_ref_type second;
      auto* road = &second;
      if (kind == MDB_KIND_ROAD) {
        road = static_cast<MDB_road_label_ref_type*>(object);
      } else {
        rc = MDB_read_net_second_area(map, *static_cast<std::uint32_t*>(object), &second.roadOffset);
      }
      if (rc == 0) rc = RoadLabel(map, road);
      reference = road->label;
      customCode = 2;
      break;
    }
    case MDB_KIND_POINT: {
      auto* point = static_cast<MDB_point_record_type*>(object);
      if (point->label == kNone && point->poiReference == kNone) rc = MDB_read_point(map, point, nullptr);
      // The POI reference is resolved into the point's own label field, so a later call with the
      // same record finds it without reading.
      if (rc == 0 && point->label == kNone && point->poiReference != kNone)
        rc = MDB_read_poi_label(map, point->poiReference, &point->label);
      reference = point->label;
      if (rc == 0) rc = ByLanguage(map, point->indexWord, point->slots, flags, &reference);
      type = point->type;
      subtype = point->subtype;
      customCode = 4;
      break;
    }
    case MDB_KIND_REFERENCE: reference = *static_cast<std::uint32_t*>(object); break;
    case MDB_KIND_ZIP: rc = MDB_read_zip(map, *static_cast<std::uint32_t*>(object), &reference); break;
    default: break;
  }
  // An object without a label is not an error: the result is 0 with an empty text.
  if (rc != 0 || reference == kNone) {
    std::memset(output, 0, size);
    return rc;
  }
  flags |= FlagsByType(kind, type, subtype);
  // MDB_LABEL_SECOND drops every other flag but MDB_LABEL_NARROW, which turns off the custom,
  // conversion, direction and folding steps below.
  if (flags & MDB_LABEL_SECOND) flags &= MDB_LABEL_SECOND | MDB_LABEL_NARROW;
  const std::uint32_t decodeFlags = (flags & MDB_LABEL_SECOND) ? flags : (flags | MDB_LABEL_NARROW);
  rc = MDB_decode_label(map, reference, work, capacity, decodeFlags, nullptr);
  if (rc != 0) {
    std::memset(output, 0, size);
    return rc;
  }

  const bool custom = (flags & MDB_LABEL_CUSTOM) ||
                      ((flags & MDB_LABEL_CUSTOM_LINES) && kind == MDB_KIND_LINE && (type == 8 || type == 9));
  if (custom && customCode >= 0 && g_utilities.customText)
    codePage = g_utilities.customText(map, static_cast<std::uint32_t>(customCode), type, subtype, work, capacity,
                                      codePage);

  if (kind == MDB_KIND_POINT && type >= 32 && type <= 39 && !(flags & (MDB_LABEL_SHORT | MDB_LABEL_SECOND))) {
    const char* exit = g_utilities.shieldPrefix ? g_utilities.shieldPrefix(32, 0) : "EXIT ";
    char converted[76] = {};
    std::memcpy(converted, exit, strnlen(exit, 75));
    if (g_utilities.convertPrefix && !g_utilities.convertPrefix(converted, sizeof converted, codePage)) {
      converted[0] = 0;
    }
    const std::string prefix(converted, strnlen(converted, 75));
    const std::size_t length = strnlen(work, capacity);
    // The prefix goes in whole or not at all. Length plus one moves the terminator too, and
    // memmove is needed because the ranges can overlap.
    if (prefix.size() + length < capacity) {
      std::memmove(work + prefix.size(), work, length + 1);
      std::memcpy(work, prefix.data(), prefix.size());
      if (codePage == mapCodePage) {
        std::size_t n = strnlen(work, capacity);
        while (n > 0 && work[n - 1] == ' ') work[--n] = '\0';
      }
    }
  }

  // One map carries a few labels with a stray code after the name.
  if (map->mapId == 2097537) {
    static const std::uint32_t kFixed[] = {1420, 4636, 4706, 4827, 5320};
    if (std::find(std::begin(kFixed), std::end(kFixed), reference) != std::end(kFixed)) {
      const std::size_t n = strnlen(work, capacity);
      // A C with a colon four places on marks the code, and the text ends one place before the C
      // to take the separator along: Name C123: becomes Name.
      for (std::size_t i = 0; i + 4 < n; ++i) {
        if (work[i] == 'C' && work[i + 4] == ':') {
          work[i > 0 ? i - 1 : 0] = '\0';
          break;
        }
      }
    }
  }

  if ((flags & MDB_LABEL_CONVERT) && g_utilities.convertText)
    codePage = g_utilities.convertText(map, work, capacity, codePage);
  if ((flags & MDB_LABEL_DIRECTION) && kind == MDB_KIND_LINE) {
    if (codePage != mapCodePage) {
      // Text in another code page than the map's takes the suffix from the
      // label utilities.
      if (g_utilities.appendDirection) g_utilities.appendDirection(map, line, reference, work, capacity, codePage);
    } else if ((rc = MDB_append_direction_suffix(map, line, reference, work, capacity)) != 0) {
      std::memset(output, 0, size);
      return rc;
    }
  }
  // Folding looks bytes up in the map's sort table, so text that has left the map's code page is
  // not touched.
  if ((flags & MDB_LABEL_FOLD) && codePage == mapCodePage && MDB_eplt_is_open(map->sort.file) &&
      ((map->sort.flags >> 10) & 7) == 0) {
    for (char* p = work; *p; ++p) *p = static_cast<char>(MDB_fold_char(&map->sort, static_cast<std::uint8_t>(*p)));
  }
  work[capacity - 1] = '\0';
  if (strnlen(work, capacity) >= size) work[size - 1] = '\0';
  if (work != output) std::memcpy(output, work, std::min<std::size_t>(size, strnlen(work, capacity) + 1));
  output[size - 1] = '\0';
  if (flags & MDB_LABEL_NARROW) return 0;
  return ToWide(output, size, codePage);
}
