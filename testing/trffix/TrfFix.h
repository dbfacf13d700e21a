// Builder of traffic files for tests, written from the file layout alone:
// labels, info table, location tables, map table and country table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trffix {

using Bytes_t = std::vector<std::uint8_t>;

struct Label_t {
  std::uint8_t language = 0;
  std::uint32_t text = 0;  // index into File_t::labels
};
struct LabelList_t {
  std::uint8_t widthCode = 0;
  std::vector<Label_t> labels;
};

struct Entry_t {
  std::uint32_t mapIndex = 0;  // written only with an explicit map index
  std::uint32_t direction = 0, linkId = 0, first = 0, last = 0;
  std::uint32_t box[4] = {};
};

// Within their group (map, or country for roads and areas) info records are
// laid out by ascending order, then as listed.
struct PointInfo_t {
  std::uint32_t mapId = 0;  // the map whose range holds the record
  int order = 0;
  std::optional<std::uint32_t> area, road, point1, point2;  // stored values
  std::optional<LabelList_t> labels;
  bool mapInfos = false;
  bool explicitIndex = false;
  std::uint32_t segmentWidth = 1, boxWidth = 1;
  int sizeField = -1;  // forced size field, -1: the right one
  std::vector<Entry_t> entries;
};
struct Point_t {
  std::uint16_t id = 0;
  std::uint32_t x = 0, y = 0;
  PointInfo_t info;
};

struct RoadInfo_t {
  int order = 0;
  std::optional<std::uint32_t> road1, road2, point;  // stored values
  std::optional<LabelList_t> main, second, third;
  bool extended = false;
  std::optional<std::uint32_t> parent;
  std::optional<LabelList_t> fourth, fifth;
  std::optional<std::uint32_t> ex2;  // needs extended
};
struct Road_t {
  std::uint16_t id = 0;
  RoadInfo_t info;
};

struct AreaInfo_t {
  int order = 0;
  std::uint32_t coordinates[4] = {};
  std::optional<LabelList_t> labels;
  std::optional<std::uint32_t> parent;
};
struct Area_t {
  std::uint16_t id = 0;
  AreaInfo_t info;
};

struct Country_t {
  std::uint32_t extendedCode = 0, tableNumber = 0, countryCode = 0;
  std::uint32_t coordinateWidth = 12;
  std::uint32_t bounding[4] = {};  // bounding-width-bit values
  std::uint32_t offsetWidths[3] = {1, 1, 1};  // info offset bytes of points, roads, areas
  std::optional<std::uint32_t> roadInfoBase, areaInfoBase;  // forced, for a country without roads or areas
  std::vector<Point_t> points;
  std::vector<Road_t> roads;
  std::vector<Area_t> areas;
};

struct File_t {
  std::uint8_t boundingWidth = 16;
  std::uint8_t linkIdWidth = 6;
  std::uint32_t formatFlags = 3;
  std::uint16_t headerLength = 73;
  std::uint8_t unused14[7] = {};
  std::uint8_t unused39[2] = {};
  std::vector<std::string> labels;  // each written with a NUL; a pair holds an inner NUL
  std::vector<std::uint32_t> mapIds;  // map table order
  std::vector<Country_t> countries;
};

Bytes_t BuildTrf(const File_t& file);

}  // namespace trffix
