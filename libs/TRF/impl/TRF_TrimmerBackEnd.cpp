// One trim: the points naming a wanted map and everything they reach are
// kept, renumbered by location id and written as a new file.
#include "TRF_TrimmerBackEnd.h"

#include "TRF_Reader.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace trf {

namespace {

// Carries out one trim in two phases, selecting and writing. Selection reads each point of the
// source, keeps those naming a wanted map, and follows their references through a stack until no
// new record turns up; the kept records, their info and their labels gather in maps that belong to
// the object. Writing then numbers the records and puts out labels, info, locations, maps and
// countries in that order, each table filling in offsets or sizes that later ones use. Trim drives
// both phases, and on success, abort or error it ends by clearing the shared state.
template <class Map_t, class Key_t>
std::size_t SizeAt(const Map_t& map, const Key_t& key) {
  const auto it = map.find(key);
  return it == map.end() ? 0 : it->second.size();
}

}  // namespace

// The ids in wanted must be ascending, and those the source lacks are removed from the caller's
// vector. If no id or no point is left, m_empty is set and no file is created.
void TRF_TrimmerBackEnd_t::Trim(const std::string& path, std::vector<std::uint32_t>& wanted, Progress_t callback,
                                void* user) {
  m_callback = callback;
  m_user = user;
  bool opened = false;
  try {
    CountProgressTotal();
    ReadMapIds(m_source, m_allIds);
    DropAbsentMaps(m_allIds, wanted);
    // Copied only after the absent ids are gone, because newMapIndex counts within m_wanted and
    // the map table is written from wanted; the two must match.
    m_wanted = wanted;
    if (wanted.empty()) {
      m_empty = true;
      ReportProgress(-1);
      return;
    }
    SelectLocations(m_allIds, wanted);
    const bool anyPoint =
        std::any_of(m_points.begin(), m_points.end(), [](const auto& entry) { return !entry.second.empty(); });
    if (!anyPoint) {
      m_empty = true;
      Clear();
      ReportProgress(-1);
      return;
    }
    m_empty = false;
    {
      TRF_Writer_t out(path);
      // Set only once the writer exists, so if its constructor throws, whatever is at the path is
      // left alone.
      opened = true;
      Header_t header;
      ReadHeader(m_source, header);
      // This first write takes up the header's room in front of the tables. The second one fills
      // in the offsets and sizes that WriteTables has found.
      out.WriteHeader(header);
      WriteTables(out, header, wanted);
      header.Set(kHeaderLength, 2, kHeaderSize);
      // Only the bits of kEx2WidthMask survive from the source. The two others describe how the
      // records were just written: road references as plain indexes, and an extra size byte after
      // each size field of 15.
      header.SetU32(kFormatFlags, (header.U32(kFormatFlags) & kEx2WidthMask) | kRoadRefsAsIndex | kExtendedSizes);
      out.WriteHeader(header);
      out.Close();
    }
    Clear();
    // The callback can still refuse here. Abort_t then leads to the handler below, which removes
    // the finished file.
    ReportProgress(-1);
  } catch (const std::bad_alloc&) {
    // Clearing comes first so that the memory of the kept records is free again before the error
    // is raised.
    Clear();
    if (opened) std::remove(path.c_str());
    TRF_FAIL("Out of memory");
  } catch (...) {
    Clear();
    // A file the trim did not finish is of no use to anyone; it goes.
    if (opened) std::remove(path.c_str());
    throw;
  }
}

// Adds n steps, or jumps to the end for -1. With 50 of 200 points done the callback gets 25, and a
// source without points gives 100. A callback returning false ends the trim by an exception, which
// Trim passes on after cleaning up.
void TRF_TrimmerBackEnd_t::ReportProgress(std::int64_t n) {
  if (!m_callback) return;
  if (n == -1)
    m_current = m_total;
  else
    m_current += static_cast<std::uint32_t>(n);
  const std::uint32_t percent =
      m_total == 0 ? 100u : static_cast<std::uint32_t>(static_cast<double>(m_current) / m_total * 100.0);
  if (!m_callback(static_cast<std::uint8_t>(percent), m_user)) throw Abort_t();
}

void TRF_TrimmerBackEnd_t::CountProgressTotal() {
  m_total = 0;
  m_current = 0;
  // One step is one point of the source, kept or not. Writing has no steps of its own, so 100 is
  // already reported before the file is begun.
  for (std::uint16_t i = 0; i < m_source.countryCount; ++i) m_total += ReadCountryRecord(m_source, i).count[kPoint];
}

bool TRF_TrimmerBackEnd_t::WantsMap0(const std::vector<std::uint32_t>& wanted) {
  return std::find(wanted.begin(), wanted.end(), 0u) != wanted.end();
}

// The remaining ids keep their order, so a sorted list stays sorted for WriteMapTable.
void TRF_TrimmerBackEnd_t::DropAbsentMaps(const std::vector<std::uint32_t>& all, std::vector<std::uint32_t>& wanted) {
  wanted.erase(std::remove_if(wanted.begin(), wanted.end(),
                              [&](std::uint32_t id) { return std::find(all.begin(), all.end(), id) == all.end(); }),
               wanted.end());
}

// Applies the same test as FilterMapInfos, so a true result means that at least one entry will
// survive the filter. An index outside the map table counts as not wanted.
bool TRF_TrimmerBackEnd_t::HasWantedMap(const InfoTableRecord_t& info) const {
  return std::any_of(info.mapInfos.begin(), info.mapInfos.end(), [&](const InfoRecordBase_t::MapInfo_t& m) {
    return m.sourceMapIndex < m_allIds.size() &&
           std::find(m_wanted.begin(), m_wanted.end(), m_allIds[m.sourceMapIndex]) != m_wanted.end();
  });
}

// References may form chains or cycles, so they are worked off from m_stack and not by recursion.
// The Keep functions enter a record in its set before its references are pushed; a cycle thus
// meets a record that is already there and stops.
void TRF_TrimmerBackEnd_t::SelectLocations(const std::vector<std::uint32_t>&, const std::vector<std::uint32_t>&) {
  for (std::uint16_t i = 0; i < m_source.countryCount; ++i) {
    const Country_t country = ReadCountryRecord(m_source, i);
    for (std::uint32_t j = 0; j < country.count[kPoint]; ++j) {
      KeepPointIfWanted(country, j);
      // The stack has to be empty before the next country, because an entry holds only an index,
      // which is read against the current country.
      while (!m_stack.empty()) {
        // Copied and not held by reference, as the Keep functions push onto the same stack. The
        // info pointer inside stays good, since the info is owned on the heap and does not move
        // when its list grows.
        const Pending_t entry = m_stack.back();
        m_stack.pop_back();
        TRF_CHECK((entry.point != nullptr) != (entry.road != nullptr),
                  "Location offset record invalid while traversing offsets");
        if (entry.point) {
          // The kind names the pointer to fill: 0 to 3 for a point's info, and 0, 1, 4 and 5 for a
          // road's.
          switch (entry.kind) {
            case 0: entry.point->firstPoint = KeepPoint(country, entry.index); break;
            case 1: entry.point->secondPoint = KeepPoint(country, entry.index); break;
            case 2: entry.point->road = KeepRoad(country, entry.index); break;
            case 3: entry.point->area = KeepArea(country, entry.index); break;
            default: break;
          }
        } else {
          switch (entry.kind) {
            case 0: entry.road->firstRoad = KeepRoad(country, entry.index); break;
            case 1: entry.road->secondRoad = KeepRoad(country, entry.index); break;
            case 4: entry.road->point = KeepPoint(country, entry.index); break;
            case 5: entry.road->parentRoad = KeepRoad(country, entry.index); break;
            default: break;
          }
        }
      }
      ReportProgress(1);
    }
  }
}

void TRF_TrimmerBackEnd_t::PushReferences(InfoTableRecord_t* info) {
  const std::pair<std::uint8_t, int> refs[] = {{0x04, InfoTableRecord_t::kAreaRef},
                                               {0x08, InfoTableRecord_t::kRoadRef},
                                               {0x10, InfoTableRecord_t::kFirstPointRef},
                                               {0x20, InfoTableRecord_t::kSecondPointRef}};
  // Matches the table above by place, so area is kind 3, road 2, first point 0 and second point 1.
  // A reference is held one above its index, hence the subtraction: 7 asks for index 6.
  const std::uint8_t kinds[] = {3, 2, 0, 1};
  for (int i = 0; i < 4; ++i)
    if (info->flags & refs[i].first)
      m_stack.push_back({static_cast<std::uint32_t>(info->refs[refs[i].second] - 1), kinds[i], info, nullptr});
}

void TRF_TrimmerBackEnd_t::PushReferences(InfoTableRoadRecord_t* info) {
  if (info->flags & 0x08)
    m_stack.push_back({static_cast<std::uint32_t>(info->refs[InfoTableRoadRecord_t::kFirstRoadRef] - 1), 0, nullptr, info});
  if (info->flags & 0x10)
    m_stack.push_back({static_cast<std::uint32_t>(info->refs[InfoTableRoadRecord_t::kSecondRoadRef] - 1), 1, nullptr, info});
  if (info->flags & 0x20)
    m_stack.push_back({static_cast<std::uint32_t>(info->refs[InfoTableRoadRecord_t::kPointRef] - 1), 4, nullptr, info});
  // The parent is stored as a plain index, so nothing is taken off.
  if ((info->flags & 0x40) && (info->extendedFlags & 1))
    m_stack.push_back({static_cast<std::uint32_t>(info->parent), 5, nullptr, info});
}

// Files a point's info under the map of its first remaining entry. A point lying in several maps
// is therefore written once, and a point kept only because something refers to it goes under id 0.
void TRF_TrimmerBackEnd_t::AppendPointInfo(std::unique_ptr<InfoTableRecord_t> info, bool wantedMap) {
  const std::uint32_t mapId =
      wantedMap && !info->mapInfos.empty() ? m_wanted[info->mapInfos.front().newMapIndex] : 0;
  m_pointInfos[mapId].push_back(std::move(info));
}

void TRF_TrimmerBackEnd_t::KeepPointIfWanted(const Country_t& country, std::uint32_t j) {
  {
    // Labels of points that are not kept stay out of the file's label set.
    LabelSet_t scratchLabels;
    LocationRecord_t scratch;
    scratch.Read(m_source, country, j);
    InfoTableRecord_t scratchInfo;
    scratchInfo.Read(m_source, country, scratch, scratchLabels);
    // Tested on scratch records so that an unwanted point leaves nothing behind, not even an empty
    // set for its country.
    if (!HasWantedMap(scratchInfo)) return;
    // The point may already be here through a reference, or through another record with the same
    // location id; the first one stays.
    if (m_points[country].count(scratch.locationId)) return;
  }
  auto point = std::make_unique<LocationRecord_t>();
  point->Read(m_source, country, j);
  auto info = std::make_unique<InfoTableRecord_t>();
  info->Read(m_source, country, *point, m_labels);
  info->FilterMapInfos(m_allIds, m_wanted);
  point->info = info.get();
  // The plain pointer is taken before ownership moves to m_pointInfos, as the references still
  // have to be pushed for it.
  InfoTableRecord_t* asking = info.get();
  m_points[country].emplace(point->locationId, std::move(point));
  AppendPointInfo(std::move(info), true);
  PushReferences(asking);
}

// Keeps a point something refers to, whether or not it names a wanted map. The record is read
// first because the sets go by location id, which the index alone does not give. The returned
// pointer stays owned by the set.
LocationRecord_t* TRF_TrimmerBackEnd_t::KeepPoint(const Country_t& country, std::uint32_t index) {
  auto point = std::make_unique<LocationRecord_t>();
  point->Read(m_source, country, index);
  auto& set = m_points[country];
  const auto found = set.find(point->locationId);
  if (found != set.end()) return found->second.get();
  auto info = std::make_unique<InfoTableRecord_t>();
  info->Read(m_source, country, *point, m_labels);
  const bool wantedMap = HasWantedMap(*info);
  info->FilterMapInfos(m_allIds, m_wanted);
  point->info = info.get();
  InfoTableRecord_t* asking = info.get();
  LocationRecord_t* kept = set.emplace(point->locationId, std::move(point)).first->second.get();
  AppendPointInfo(std::move(info), wantedMap);
  // Pushed last, when the point is in its set and the info in its list; the entries are worked off
  // by the loop in SelectLocations.
  PushReferences(asking);
  return kept;
}

RoadRecord_t* TRF_TrimmerBackEnd_t::KeepRoad(const Country_t& country, std::uint32_t index) {
  auto road = std::make_unique<RoadRecord_t>();
  road->Read(m_source, country, index);
  auto& set = m_roads[country];
  const auto found = set.find(road->locationId);
  if (found != set.end()) return found->second.get();
  auto info = std::make_unique<InfoTableRoadRecord_t>();
  info->Read(m_source, country, *road, m_labels);
  road->info = info.get();
  InfoTableRoadRecord_t* asking = info.get();
  RoadRecord_t* kept = set.emplace(road->locationId, std::move(road)).first->second.get();
  m_roadInfos[country].push_back(std::move(info));
  PushReferences(asking);
  return kept;
}

// Unlike points and roads, an area pushes no references. Its parent needs no chase because
// BuildCountryList adds the remaining areas of the country.
AreaRecord_t* TRF_TrimmerBackEnd_t::KeepArea(const Country_t& country, std::uint32_t index) {
  auto area = std::make_unique<AreaRecord_t>();
  area->Read(m_source, country, index);
  auto& set = m_areas[country];
  const auto found = set.find(area->locationId);
  if (found != set.end()) return found->second.get();
  auto info = std::make_unique<InfoTableAreaRecord_t>();
  info->Read(m_source, country, *area, m_labels);
  area->info = info.get();
  AreaRecord_t* kept = set.emplace(area->locationId, std::move(area)).first->second.get();
  m_areaInfos[country].push_back(std::move(info));
  return kept;
}

// Writing.

void TRF_TrimmerBackEnd_t::WriteTables(TRF_Writer_t& out, Header_t& header, const std::vector<std::uint32_t>& wanted) {
  // The order matters. BuildCountryList may still add areas and with them labels, so it precedes
  // numbering and the label table. Info records need the new indexes and label offsets, location
  // records need the info positions, the map table needs the info size, and the country table
  // needs the bases and offsets gathered on the way.
  BuildCountryList();
  Renumber();
  WriteLabels(out, header);
  WriteInfoTable(out, header, wanted);
  WriteLocationTables(out, header);
  WriteMapTable(out, header, wanted);
  WriteCountryTable(out, header);
}

void TRF_TrimmerBackEnd_t::BuildCountryList() {
  m_newCountries.clear();
  for (const auto& [country, points] : m_points) {
    if (points.empty()) continue;
    m_newCountries.push_back(country);
    // Areas already kept are found again by location id and not doubled. KeepArea does not touch
    // m_points, so the loop around it is undisturbed.
    if (SizeAt(m_areas, country) != country.count[kArea])
      for (std::uint32_t a = 0; a < country.count[kArea]; ++a) KeepArea(country, a);
  }
}

// A record's new index is its rank in its set: location ids 12, 40 and 41 become 0, 1 and 2.
// WriteLocationTables walks the same sets, so the index is also the record's row in the table.
void TRF_TrimmerBackEnd_t::Renumber() {
  auto number = [](auto& set) {
    std::int32_t n = 0;
    for (auto& [id, record] : set) record->newIndex = n++;
  };
  for (auto& [country, points] : m_points) {
    number(points);
    if (auto it = m_roads.find(country); it != m_roads.end()) number(it->second);
    if (auto it = m_areas.find(country); it != m_areas.end()) number(it->second);
  }
}

Country_t* TRF_TrimmerBackEnd_t::NewCountry(const Country_t& source) {
  // Matched by the country's position in the source. The pointer leads into m_newCountries, which
  // must not grow while it is in use.
  for (Country_t& c : m_newCountries)
    if (c.position == source.position) return &c;
  TRF_FAIL("Can't find country for loc info record in new country table");
}

void TRF_TrimmerBackEnd_t::WriteLabels(TRF_Writer_t& out, Header_t& header) {
  const std::uint32_t offset = out.Position();
  // Set before the loop because Copy subtracts it; the size below can only follow once the labels
  // are out.
  header.SetU32(kLabelOffset, offset);
  for (const auto& [key, label] : m_labels.Labels()) label->Copy(m_source, header, out);
  header.SetU32(kLabelSize, out.Position() - offset);
}

void TRF_TrimmerBackEnd_t::WriteInfoTable(TRF_Writer_t& out, Header_t& header,
                                          const std::vector<std::uint32_t>& wanted) {
  const std::uint32_t offset = out.Position();
  header.SetU32(kInfoOffset, offset);
  // Points of no wanted map go under map id 0, in a record of their own in
  // front of the wanted maps unless 0 is itself a wanted id.
  const bool map0 = !m_pointInfos.empty() && m_pointInfos.begin()->first == 0 && !WantsMap0(wanted);
  const std::uint32_t mapCount = static_cast<std::uint32_t>(wanted.size()) + (map0 ? 1 : 0);
  // Marks a country with no point info written yet. The groups go by map and mix countries, so the
  // base becomes the position of the country's first info, and its later ones lie at or after it.
  for (Country_t& c : m_newCountries) c.infoBase[kPoint] = -1;
  m_starts.clear();
  for (auto& [mapId, list] : m_pointInfos) {
    // Keyed by offset, which gives the map table its starts in file order. A group exists only
    // once it has an info, so no two groups share a start.
    m_starts[out.Position() - offset] = mapId;
    for (auto& info : list) {
      Country_t* country = nullptr;
      for (Country_t& c : m_newCountries)
        if (c.position == info->countryPosition) country = &c;
      TRF_CHECK(country != nullptr, "Can't find country for loc info record in new country table");
      if (country->infoBase[kPoint] == -1) country->infoBase[kPoint] = out.Position() - offset;
      out.WritePointInfo(*info, header, static_cast<std::uint32_t>(SizeAt(m_points, *country)),
                         static_cast<std::uint32_t>(SizeAt(m_roads, *country)),
                         static_cast<std::uint32_t>(SizeAt(m_areas, *country)), mapCount, map0);
    }
  }
  for (auto& [source, list] : m_roadInfos) {
    Country_t* country = NewCountry(source);
    // Road infos lie together by country, so the base is simply where the country's run begins;
    // the areas below work alike.
    country->infoBase[kRoad] = out.Position() - offset;
    for (auto& info : list)
      out.WriteRoadInfo(*info, header, static_cast<std::uint32_t>(SizeAt(m_points, source)),
                        static_cast<std::uint32_t>(SizeAt(m_roads, source)));
  }
  for (auto& [source, list] : m_areaInfos) {
    Country_t* country = NewCountry(source);
    country->infoBase[kArea] = out.Position() - offset;
    for (auto& info : list) out.WriteAreaInfo(*info, header, *country);
  }
  header.SetU32(kInfoSize, out.Position() - offset);
}

void TRF_TrimmerBackEnd_t::WriteLocationTables(TRF_Writer_t& out, Header_t& header) {
  const std::uint32_t offset = out.Position();
  header.SetU32(kLocationOffset, offset);
  for (auto& [source, points] : m_points) {
    if (points.empty()) continue;
    Country_t* country = NewCountry(source);
    // The three tables of a country follow one another, and an offset is set even for a kind with
    // no records. The country table picks these up later.
    country->tableOffset[kPoint] = out.Position() - offset;
    for (auto& [id, point] : points) out.WritePointRecord(*point, *country, header);
    country->tableOffset[kRoad] = out.Position() - offset;
    if (auto it = m_roads.find(source); it != m_roads.end())
      for (auto& [id, road] : it->second) out.WriteRoadRecord(*road, *country, header);
    country->tableOffset[kArea] = out.Position() - offset;
    if (auto it = m_areas.find(source); it != m_areas.end())
      for (auto& [id, area] : it->second) out.WriteAreaRecord(*area, *country, header);
  }
  header.SetU32(kLocationSize, out.Position() - offset);
}

void TRF_TrimmerBackEnd_t::WriteMapTable(TRF_Writer_t& out, Header_t& header,
                                         const std::vector<std::uint32_t>& wanted) {
  const std::uint32_t infoSize = header.U32(kInfoSize);
  // Sized for the whole info table, because a wanted map at the end without points is given
  // infoSize itself as its start.
  const std::uint32_t width = W(infoSize);
  const std::uint32_t offset = out.Position();
  header.SetU32(kMapOffset, offset);
  header.Set(kMapRecordSize, 2, width + 4);
  auto start = m_starts.begin();
  // Puts the record for id 0 in front under the same condition that set map0 in WriteInfoTable;
  // the shifted map indexes depend on the two agreeing.
  if (start != m_starts.end() && start->second == 0 && !WantsMap0(wanted)) {
    out.WriteMapRecord(0, start->first, width);
    ++start;
  }
  for (std::uint32_t id : wanted) {
    if (start != m_starts.end() && start->second == id) {
      out.WriteMapRecord(id, start->first, width);
      ++start;
    } else {
      // A map with no group of its own takes the next group's start and so gets an empty range.
      // With wanted ids 5, 7 and 9, groups for 5 at 0 and 9 at 300, the records are 5 at 0, 7 at
      // 300 and 9 at 300.
      out.WriteMapRecord(id, start != m_starts.end() ? start->first : infoSize, width);
    }
  }
  // Fails if a group was passed by, which happens when wanted is not in the ascending order of the
  // groups.
  TRF_CHECK(start == m_starts.end(), "Failed to write all map table records");
  header.SetU32(kMapTableSize, out.Position() - offset);
}

void TRF_TrimmerBackEnd_t::WriteCountryTable(TRF_Writer_t& out, Header_t& header) {
  const std::uint32_t offset = out.Position();
  header.SetU32(kCountryOffset, offset);
  std::uint32_t recordSize = 0;
  for (std::size_t i = 0; i < m_newCountries.size(); ++i) {
    const std::uint32_t size = out.WriteCountryRecord(m_newCountries[i], header);
    if (i == 0) recordSize = size;
    // The header has room for one record size, so the countries must all come out equally long.
    TRF_CHECK(size == recordSize, "Country/Table record written with wrong size");
  }
  header.Set(kCountryRecordSize, 2, recordSize);
  header.SetU32(kCountryTableSize, out.Position() - offset);
}

// Releases everything together, since points, roads and areas hold plain pointers to infos, and
// infos to labels and to each other. m_empty stays as it is for IsEmpty, and the id lists are
// replaced by the next trim.
void TRF_TrimmerBackEnd_t::Clear() {
  m_stack.clear();
  m_points.clear();
  m_roads.clear();
  m_areas.clear();
  m_pointInfos.clear();
  m_roadInfos.clear();
  m_areaInfos.clear();
  m_newCountries.clear();
  m_starts.clear();
  m_labels.Clear();
}

}  // namespace trf
