// Reading and encoding of location records, info records and labels.
#include "TRF_Reader.h"
#include "TRF_Records.h"
#include "TRF_Writer.h"

#include <algorithm>

namespace trf {

namespace {

// An info offset relative to its country's base, in the width the country
// declares. Regrouping by map can move a record beyond what that width
// holds; such a file would point into the wrong records, so it is refused.
void PutInfoOffset(BitBuffer_t& out, std::int64_t value, std::uint32_t width) {
  // Width 2 admits 0 to 65535 and refuses 65536. From width 4 on only the sign is tested.
  TRF_CHECK(value >= 0 && (width >= 4 || value < (std::int64_t{1} << (8 * width))),
            "Info offset does not fit its width in new TRF file");
  out.Put(static_cast<std::uint64_t>(value), 8 * width);
}

// Callers add up in 64 bits so that an overflow is still visible here: 0xFFFFFFF0 + 0x20 is
// refused and does not wrap round to 0x10.
std::uint32_t FitPosition(std::uint64_t at, const char* failure) {
  TRF_CHECK(at <= 0xFFFFFFFFu, failure);
  return static_cast<std::uint32_t>(at);
}

template <class Target_t>
std::int32_t TargetIndex(const Target_t* target) {
  // The pointer is filled in while SelectLocations empties its stack, and newIndex by Renumber, so
  // both must have run before a record is written.
  TRF_CHECK(target != nullptr, "Reference without a kept target in location info record");
  return target->newIndex;
}

// Sized for the highest index, count - 1, and not for the count as the map index is. The test for
// 0 keeps the subtraction from wrapping.
std::uint32_t ParentBits(std::uint32_t count) { return B(count ? count - 1 : 0); }

}  // namespace

// Location records.

void LocationBase_t::ReadIdAndOffset(MDB_trf_file_type& trf, const Country_t& country, Kind_t kind,
                                     std::uint32_t index, const char* outOfRange, const char* noStream,
                                     std::uint32_t* position) {
  TRF_CHECK(index < country.count[kind], outOfRange);
  // With a base of 1000, a table offset of 200 and records of 9 bytes, index 3 is read at 1227.
  const std::uint32_t at = FitPosition(std::uint64_t{trf.locationBase} + country.tableOffset[kind] +
                                           std::uint64_t{index} * country.recordSize[kind],
                                       outOfRange);
  Stream_t stream(trf.file, at, noStream);
  locationId = static_cast<std::uint16_t>(stream.Bits(16, "Can't get location id for location record"));
  TRF_CHECK(stream.Le(country.InfoWidth(kind), infoOffset), "Can't get info_offset for location record");
  // Only points pass a position array; for roads and areas it is null and the record ends with the
  // info offset.
  if (position)
    for (int i = 0; i < 2; ++i) position[i] = stream.Bits(country.coordinateWidth, "Can't get position for location record");
}

// Shared by roads and areas, whose info record is reached through GetNewInfoOff. That gives a
// position in the new file, while the stored value counts from the country's base inside the info
// table: 5300 with the table at 5000 and a base of 100 is stored as 200. The info table must
// therefore be written first.
void LocationBase_t::Write(BitBuffer_t& out, std::int64_t infoBase, std::uint32_t width, const Header_t& header) const {
  const std::int64_t at = GetNewInfoOff();
  TRF_CHECK(at != -1, "Invalid location returned by GetNewInfoOff in location base");
  out.Put(locationId, 16);
  PutInfoOffset(out, at - infoBase - header.U32(kInfoOffset), width);
  out.Pad();
}

void LocationRecord_t::Read(MDB_trf_file_type& trf, const Country_t& country, std::uint32_t index) {
  ReadIdAndOffset(trf, country, kPoint, index, "Offset out of range while reading point location record",
                  "Failed to initialize bit buffer while reading location record", position);
}

// Works as LocationBase_t::Write does, but takes the offset from info directly and adds the two
// coordinates, in the same width Read uses for them.
void LocationRecord_t::Write(BitBuffer_t& out, const Country_t& newCountry, const Header_t& header) const {
  TRF_CHECK(info != nullptr, "NULL info pointer used in LocationRecord");
  out.Put(locationId, 16);
  PutInfoOffset(out, std::int64_t{info->GetNewOffset()} - newCountry.infoBase[kPoint] - header.U32(kInfoOffset),
                newCountry.InfoWidth(kPoint));
  out.Put(position[0], newCountry.coordinateWidth);
  out.Put(position[1], newCountry.coordinateWidth);
  out.Pad();
}

void RoadRecord_t::Read(MDB_trf_file_type& trf, const Country_t& country, std::uint32_t index) {
  ReadIdAndOffset(trf, country, kRoad, index, "Offset out of range while reading road record",
                  "Failed to initialize bit buffer while reading road loc record");
}

// The value is what the info record's own Write was given, so it means something only once that
// record is in the new file.
std::int64_t RoadRecord_t::GetNewInfoOff() const {
  TRF_CHECK(info != nullptr, "NULL info pointer used in RoadRecord");
  return info->GetNewOffset();
}

void AreaRecord_t::Read(MDB_trf_file_type& trf, const Country_t& country, std::uint32_t index) {
  ReadIdAndOffset(trf, country, kArea, index, "Country record offset is out of range",
                  "Failed to initialize bit buffer while reading area loc record");
}

std::int64_t AreaRecord_t::GetNewInfoOff() const {
  TRF_CHECK(info != nullptr, "NULL info pointer used in AreaRecord");
  return info->GetNewOffset();
}

// Labels.

InfoRecordBase_t::LabelLang_t* LabelSet_t::Insert(std::unique_ptr<InfoRecordBase_t::LabelLang_t> label) {
  // Labels are shared by offset and language together, so one text listed under two languages
  // makes two entries. On a hit the label passed in is destroyed and the stored one, with its own
  // type, is returned. The pointer belongs to the set and dies with Clear.
  const Key_t key{label->offset, label->language};
  auto it = m_labels.find(key);
  if (it != m_labels.end()) return it->second.get();
  return m_labels.emplace(key, std::move(label)).first->second.get();
}

// Sets newOffset from the position before the text goes out, counted from the start of the new
// label table. That needs kLabelOffset in the new header already, and it must happen before any
// list naming this label is written.
void InfoRecordBase_t::LabelLang_t::Copy(MDB_trf_file_type& trf, const Header_t& newHeader, TRF_Writer_t& out) {
  const char* failure = "Failed to initialize bit buffer while copying label";
  newOffset = static_cast<std::int32_t>(out.Position() - newHeader.U32(kLabelOffset));
  Stream_t stream(trf.file, FitPosition(std::uint64_t{trf.word31} + offset, failure), failure);
  std::string text;
  ReadLabelString(stream, text);
  out.WriteString(text);
}

// A file whose format flags give no ex2 width has one string per road label, so the plain copy
// does. Otherwise two strings are written for each main label; the second is read from the source
// only when pair is set and is empty if not.
void InfoTableRoadRecord_t::RoadMainLabelLang_t::Copy(MDB_trf_file_type& trf, const Header_t& newHeader,
                                                      TRF_Writer_t& out) {
  if (Ex2Width(trf.word69) == 0) {
    LabelLang_t::Copy(trf, newHeader, out);
    return;
  }
  const char* failure = "Failed to initialize bit buffer while copying road labels";
  newOffset = static_cast<std::int32_t>(out.Position() - newHeader.U32(kLabelOffset));
  Stream_t stream(trf.file, FitPosition(std::uint64_t{trf.word31} + offset, failure), failure);
  std::string first, second;
  ReadLabelString(stream, first);
  if (pair) ReadLabelString(stream, second);
  out.WriteString(first);
  out.WriteString(second);
}

void InfoRecordBase_t::WriteLabelList(BitBuffer_t& out, std::uint8_t widthCode, const std::vector<LabelLang_t*>& labels,
                                      const Header_t& header, bool aligned) {
  // The width follows the size of the new label table, so kLabelSize must be final by now. The
  // list must not be empty either, since ReadLabelList expects at least one label with its end
  // bit.
  const std::uint32_t offsetBits = B(header.U32(kLabelSize));
  out.Put(widthCode, 2);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    TRF_CHECK(labels[i]->newOffset >= 0, "Label written before it was copied");
    if (widthCode) out.Put(labels[i]->language, 2u * widthCode);
    out.Put(static_cast<std::uint32_t>(labels[i]->newOffset), offsetBits);
    out.Put(i + 1 == labels.size() ? 1 : 0, 1);
  }
  if (aligned) out.Pad();
}

// Writes one entry without its leading end bit, which the caller puts first. The map index is
// stored only when bit 0 of the flags is set, and it moves up by one when a record for map id 0
// stands in front of the wanted maps: newMapIndex 2 is then stored as 3. mapCount must already
// include that extra record.
void InfoRecordBase_t::MapInfo_t::Write(BitBuffer_t& out, std::uint16_t mapInfoFlags, std::uint32_t mapCount,
                                        bool map0, const Header_t& header) const {
  const std::uint32_t segment = ((mapInfoFlags >> 1) & 0x1F) + 1;
  const std::uint32_t box = ((mapInfoFlags >> 6) & 0x1F) + 1;
  if (mapInfoFlags & 1) out.Put(newMapIndex + (map0 ? 1 : 0), B(mapCount));
  out.Put(direction, 1);
  out.Put(linkId, header.bytes[kLinkIdWidth]);
  out.Put(firstSegment, segment);
  out.Put(lastSegment, segment);
  for (std::uint32_t v : this->box) out.Put(v, box);
  out.Pad();
}

// Point info.

void InfoTableRecord_t::Read(MDB_trf_file_type& trf, const Country_t& country, const LocationRecord_t& point,
                             LabelSet_t& labels) {
  // Point infos are grouped by map, not by country, so each has to remember its country for
  // WriteInfoTable to find it again.
  countryPosition = country.position;
  const char* range = "Offset out of range while reading info table record";
  const std::uint64_t at = std::uint64_t{trf.word41} + static_cast<std::uint64_t>(country.infoBase[kPoint]) + point.infoOffset;
  // The record must start inside the info table, which begins at word41 and is largestTrailing
  // bytes long.
  TRF_CHECK(at <= 0xFFFFFFFFu && at < std::uint64_t{trf.word41} + trf.largestTrailing, range);
  const std::uint32_t start = static_cast<std::uint32_t>(at);
  Stream_t stream(trf.file, start, "Failed to initialize bit buffer while reading location info record");
  flags = static_cast<std::uint8_t>(stream.Bits(8, "Can't read flags for location info record"));
  // The references have no tags of their own, so the order here, area, road, first point, second
  // point, must stay the same as in Write. Each width follows the count of the kind referred to.
  if (flags & 0x04) ReadSizedIndex(stream, country.count[kArea], refs[kAreaRef]);
  if (flags & 0x08) ReadSizedIndex(stream, country.count[kRoad], refs[kRoadRef]);
  if (flags & 0x10) ReadSizedIndex(stream, country.count[kPoint], refs[kFirstPointRef]);
  if (flags & 0x20) ReadSizedIndex(stream, country.count[kPoint], refs[kSecondPointRef]);
  if (flags & 0x01) ReadLabelList(trf, stream, labels, this->labels, true, kPlainLabel);
  // The record's start goes along because entries without a map index are placed by it.
  if (flags & 0x02) ReadMapInfos(trf, stream, mapInfoFlags, extraSize, mapInfos, start);
}

// Drops the entries of maps that are not wanted and gives the others their place in the wanted
// list: with wanted ids 5, 7 and 9, an entry for map 9 gets newMapIndex 2. An entry whose source
// index lies outside the map table is dropped too.
void InfoTableRecord_t::FilterMapInfos(const std::vector<std::uint32_t>& allIds,
                                       const std::vector<std::uint32_t>& wanted) {
  std::vector<MapInfo_t> kept;
  for (MapInfo_t info : mapInfos) {
    if (info.sourceMapIndex >= allIds.size()) continue;
    const auto it = std::find(wanted.begin(), wanted.end(), allIds[info.sourceMapIndex]);
    if (it == wanted.end()) continue;
    info.newMapIndex = static_cast<std::uint32_t>(it - wanted.begin());
    kept.push_back(info);
  }
  mapInfos = std::move(kept);
  // With no entries left the flag must go, or a reader would look for at least one entry after it.
  if ((flags & 0x02) && mapInfos.empty()) flags = static_cast<std::uint8_t>(flags & ~0x02);
  const bool oneMap = std::all_of(mapInfos.begin(), mapInfos.end(),
                                  [&](const MapInfo_t& m) { return m.newMapIndex == mapInfos.front().newMapIndex; });
  // When one map is left its index need not be stored, because a reader finds the map from the
  // record's position. That works because AppendPointInfo files the record under this same map.
  // For an empty list the test is true without front being touched.
  if (oneMap) mapInfoFlags = static_cast<std::uint16_t>(mapInfoFlags & ~1u);
}

void InfoTableRecord_t::Write(BitBuffer_t& out, std::int32_t offset, const Header_t& header, std::uint32_t pointCount,
                              std::uint32_t roadCount, std::uint32_t areaCount, std::uint32_t mapCount, bool map0) {
  // Kept so that the location record written later can point here.
  newOffset = offset;
  out.Put(flags, 8);
  if (flags & 0x04) out.Put(static_cast<std::uint32_t>(TargetIndex(area)), 8 * W(areaCount));
  if (flags & 0x08) out.Put(static_cast<std::uint32_t>(TargetIndex(road)), 8 * W(roadCount));
  if (flags & 0x10) out.Put(static_cast<std::uint32_t>(TargetIndex(firstPoint)), 8 * W(pointCount));
  if (flags & 0x20) out.Put(static_cast<std::uint32_t>(TargetIndex(secondPoint)), 8 * W(pointCount));
  if (flags & 0x01) WriteLabelList(out, labels.widthCode, labels.labels, header, true);
  if (!(flags & 0x02)) return;
  // The size is worked out afresh, as a new map count or a cleared bit 0 changes the entry's
  // width. 100 bits make 13 bytes and a field of 12; 130 bits make 17 bytes, a field of 15 and an
  // extra byte of 1.
  const std::uint32_t size = (MapInfoBits(header.bytes[kLinkIdWidth], mapInfoFlags, mapCount) + 7) / 8;
  const std::uint32_t field = size >= 1 && size <= 15 ? size - 1 : 15;
  mapInfoFlags = static_cast<std::uint16_t>((mapInfoFlags & ~(0xFu << 11)) | (field << 11));
  out.Put(mapInfoFlags, 16);
  if (field == 15) {
    // One extra byte limits an entry to 16 + 255 = 271 bytes. It is written even when it is 0, in
    // keeping with the kExtendedSizes flag that Trim sets.
    TRF_CHECK(size - 16 <= 0xFF, "Map info entry too large for TRF file");
    extraSize = static_cast<std::uint8_t>(size - 16);
    out.Put(extraSize, 8);
  }
  for (std::size_t i = 0; i < mapInfos.size(); ++i) {
    // The end bit opens each entry and is 1 on the last, unlike in label lists, where it closes
    // the label.
    out.Put(i + 1 == mapInfos.size() ? 1 : 0, 1);
    mapInfos[i].Write(out, mapInfoFlags, mapCount, map0, header);
  }
}

// Road info.

void InfoTableRoadRecord_t::Read(MDB_trf_file_type& trf, const Country_t& country, const RoadRecord_t& road,
                                 LabelSet_t& labels) {
  const std::uint64_t at = std::uint64_t{trf.word41} + static_cast<std::uint64_t>(country.infoBase[kRoad]) + road.infoOffset;
  TRF_CHECK(at <= 0xFFFFFFFFu && at < std::uint64_t{trf.word41} + trf.largestTrailing,
            "Offset out of range while reading in road info record");
  Stream_t stream(trf.file, static_cast<std::uint32_t>(at),
                  "Failed to initialize bit buffer while reading location info record");
  flags = static_cast<std::uint8_t>(stream.Bits(8, "Can't read flags for road info record"));
  // ReadSizedIndex added one. With kRoadRefsAsIndex a stored 7 stays at 8 and PushReferences makes
  // it index 7; without the flag it drops to 6 and ends as index 5. References still at -1 were
  // not in the record and are left alone.
  const std::int64_t shift = (trf.word69 & kRoadRefsAsIndex) ? 0 : 2;
  if (flags & 0x08) ReadSizedIndex(stream, country.count[kRoad], refs[kFirstRoadRef]);
  if (flags & 0x10) ReadSizedIndex(stream, country.count[kRoad], refs[kSecondRoadRef]);
  if (flags & 0x20) ReadSizedIndex(stream, country.count[kPoint], refs[kPointRef]);
  for (auto& ref : refs)
    if (ref != -1) ref -= shift;
  if (flags & 0x01) ReadLabelList(trf, stream, labels, lists[0], true, kRoadMainLabel);
  if (flags & 0x02) ReadLabelList(trf, stream, labels, lists[1], true, kPlainLabel);
  if (flags & 0x04) ReadLabelList(trf, stream, labels, lists[2], true, kPlainLabel);
  // The fields from here to SkipToByte run on without alignment, so the two lists inside are read
  // with aligned off. The ex2 flags exist only within this part, even though bit 0x80 sits in the
  // main flags.
  if (flags & 0x40) {
    extendedFlags = static_cast<std::uint8_t>(stream.Bits(3, "Can't read extended info flags for road info record"));
    if (extendedFlags & 1)
      parent = stream.Bits(ParentBits(country.count[kRoad]), "Can't get parent reference for road info record");
    if (extendedFlags & 2) ReadLabelList(trf, stream, labels, lists[3], false, kPlainLabel);
    if (extendedFlags & 4) ReadLabelList(trf, stream, labels, lists[4], false, kPlainLabel);
    if (flags & 0x80) ex2Flags = stream.Bits(Ex2Width(trf.word69), "Can't get ex2 flags for road info record");
    stream.SkipToByte();
  }
  // The ex2 flags come after the labels, so the mark is set on labels already in the set. Copy
  // reads pair, which means this must be done before the label table is written.
  if (ex2Flags & 1) {
    for (LabelLang_t* label : lists[0].labels) {
      auto* main = dynamic_cast<RoadMainLabelLang_t*>(label);
      // Insert may have returned a label stored earlier under the same key, so its type is not
      // certain here.
      TRF_CHECK(main != nullptr, "Unrecognized road label type");
      main->pair = true;
    }
  }
}

void InfoTableRoadRecord_t::Write(BitBuffer_t& out, std::int32_t offset, std::uint32_t pointCount,
                                  std::uint32_t roadCount, const Header_t& header) {
  newOffset = offset;
  out.Put(flags, 8);
  if (flags & 0x08) out.Put(static_cast<std::uint32_t>(TargetIndex(firstRoad)), 8 * W(roadCount));
  if (flags & 0x10) out.Put(static_cast<std::uint32_t>(TargetIndex(secondRoad)), 8 * W(roadCount));
  if (flags & 0x20) out.Put(static_cast<std::uint32_t>(TargetIndex(point)), 8 * W(pointCount));
  // Bits 0, 1 and 2 of the flags match lists 0, 1 and 2 in order.
  for (int i = 0; i < 3; ++i)
    if (flags & (1 << i)) WriteLabelList(out, lists[i].widthCode, lists[i].labels, header, true);
  if (!(flags & 0x40)) return;
  out.Put(extendedFlags, 3);
  if (extendedFlags & 1) out.Put(static_cast<std::uint32_t>(TargetIndex(parentRoad)), ParentBits(roadCount));
  if (extendedFlags & 2) WriteLabelList(out, lists[3].widthCode, lists[3].labels, header, false);
  if (extendedFlags & 4) WriteLabelList(out, lists[4].widthCode, lists[4].labels, header, false);
  // At this point the header still has the source's format flags. Trim changes them afterwards but
  // leaves the bits of kEx2WidthMask, on which this width depends.
  if (flags & 0x80) out.Put(ex2Flags, Ex2Width(header.U32(kFormatFlags)));
  out.Pad();
}

// Area info.

void InfoTableAreaRecord_t::Read(MDB_trf_file_type& trf, const Country_t& country, const AreaRecord_t& area,
                                 LabelSet_t& labels) {
  const std::uint64_t at = std::uint64_t{trf.word41} + static_cast<std::uint64_t>(country.infoBase[kArea]) + area.infoOffset;
  TRF_CHECK(at >= trf.word41 && at <= 0xFFFFFFFFu && at < std::uint64_t{trf.word41} + trf.largestTrailing,
            "Invalid offset while reading in area info record");
  Stream_t stream(trf.file, static_cast<std::uint32_t>(at),
                  "Failed to initialize bit buffer while reading location info record");
  flags = static_cast<std::uint8_t>(stream.Bits(8, "Can't read flags for area info record"));
  const char* messages[4] = {"Can't get NEC latitude for area info record", "Can't get NEC longitude for area info record",
                             "Can't get SEC latitude for area info record", "Can't get SEC longitude for area info record"};
  for (int i = 0; i < 4; ++i) coordinates[i] = stream.Bits(country.coordinateWidth, messages[i]);
  // The four coordinates are packed without gaps and only the group is padded, so the labels start
  // on a byte.
  stream.SkipToByte();
  if (flags & 0x01) ReadLabelList(trf, stream, labels, this->labels, true, kPlainLabel);
  if (flags & 0x02) {
    parent = stream.Bits(ParentBits(country.count[kArea]), "Can't get parent reference for area info record");
    stream.SkipToByte();
  }
}

void InfoTableAreaRecord_t::Write(BitBuffer_t& out, std::int32_t offset, const Header_t& header,
                                  const Country_t& country) {
  newOffset = offset;
  out.Put(flags, 8);
  for (std::uint32_t v : coordinates) out.Put(v, country.coordinateWidth);
  out.Pad();
  if (flags & 0x01) WriteLabelList(out, labels.widthCode, labels.labels, header, true);
  // The parent goes out as the index read from the source, not as a newIndex. This holds only
  // while an area's place is unchanged, which is one reason all areas of a kept country must stay.
  if (flags & 0x02) out.Put(static_cast<std::uint64_t>(parent), ParentBits(country.count[kArea]));
  out.Pad();
}

}  // namespace trf
