// The records of a traffic file as the trimmer keeps them: countries,
// location records (points, roads, areas), their info records, labels and
// map infos. Each reads itself from the source and encodes itself for the
// new file.
#pragma once

#include "MDB_Trf.h"
#include "TRF_BitBuffer.h"
#include "TRF_Format.h"
#include "TRF_Stream.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace trf {

class TRF_Writer_t;

enum Kind_t : std::uint32_t { kPoint = 0, kRoad = 1, kArea = 2 };

// A country record: table offsets relative to the location section.
struct Country_t {
  std::uint16_t position = 0;  // in the source country table
  std::uint32_t extendedCode = 0, tableNumber = 0, countryCode = 0;
  std::uint32_t coordinateWidth = 1;
  std::uint32_t bounding[4] = {};  // left-aligned in 32 bits
  std::uint32_t tableOffset[3] = {};
  std::uint16_t recordSize[3] = {};
  std::uint32_t count[3] = {};
  std::uint8_t widthByte = 0;
  std::int64_t infoBase[3] = {};

  std::uint32_t InfoWidth(Kind_t kind) const { return ((widthByte >> (2 * kind)) & 3u) + 1; }
  std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> Key() const {
    return {countryCode, tableNumber, extendedCode};
  }
};

struct CountryKeyLess_t {
  bool operator()(const Country_t& a, const Country_t& b) const { return a.Key() < b.Key(); }
};

class InfoTableRecord_t;
class InfoTableRoadRecord_t;
class InfoTableAreaRecord_t;

class LocationBase_t {
 public:
  virtual ~LocationBase_t() = default;
  // The file position at which the location's info record was written.
  virtual std::int64_t GetNewInfoOff() const { return -1; }
  // Roads and areas: id and info offset relative to the country's base.
  void Write(BitBuffer_t& out, std::int64_t infoBase, std::uint32_t width, const Header_t& header) const;

  std::uint16_t locationId = 0;
  std::uint32_t infoOffset = 0;
  std::int32_t newIndex = 0;

 protected:
  // position: where a point's two position values go; none for roads and areas.
  void ReadIdAndOffset(MDB_trf_file_type& trf, const Country_t& country, Kind_t kind, std::uint32_t index,
                       const char* outOfRange, const char* noStream, std::uint32_t* position = nullptr);
};

class LocationRecord_t : public LocationBase_t {
 public:
  void Read(MDB_trf_file_type& trf, const Country_t& country, std::uint32_t index);
  void Write(BitBuffer_t& out, const Country_t& newCountry, const Header_t& header) const;

  std::uint32_t position[2] = {};
  InfoTableRecord_t* info = nullptr;
};

class RoadRecord_t : public LocationBase_t {
 public:
  void Read(MDB_trf_file_type& trf, const Country_t& country, std::uint32_t index);
  std::int64_t GetNewInfoOff() const override;
  InfoTableRoadRecord_t* info = nullptr;
};

class AreaRecord_t : public LocationBase_t {
 public:
  void Read(MDB_trf_file_type& trf, const Country_t& country, std::uint32_t index);
  std::int64_t GetNewInfoOff() const override;
  InfoTableAreaRecord_t* info = nullptr;
};

class InfoRecordBase_t {
 public:
  class LabelLang_t {
   public:
    LabelLang_t(std::uint8_t language, std::uint32_t offset) : language(language), offset(offset) {}
    virtual ~LabelLang_t() = default;
    // Copies the label text to the output's position, noting its new offset.
    virtual void Copy(MDB_trf_file_type& trf, const Header_t& newHeader, TRF_Writer_t& out);

    std::uint8_t language;
    std::uint32_t offset;
    std::int32_t newOffset = -1;
  };

  struct LabelList_t {
    std::uint8_t widthCode = 0;
    std::vector<LabelLang_t*> labels;  // held by the label set
  };

  struct MapInfo_t {
    std::uint32_t sourceMapIndex = 0;
    std::uint32_t direction = 0;
    std::uint32_t linkId = 0;
    std::uint32_t firstSegment = 0, lastSegment = 0;
    std::uint32_t box[4] = {};
    std::uint32_t newMapIndex = 0;

    void Write(BitBuffer_t& out, std::uint16_t mapInfoFlags, std::uint32_t mapCount, bool map0,
               const Header_t& header) const;
  };

  virtual ~InfoRecordBase_t() = default;
  virtual std::int32_t GetNewOffset() const { return newOffset; }

  static void WriteLabelList(BitBuffer_t& out, std::uint8_t widthCode, const std::vector<LabelLang_t*>& labels,
                             const Header_t& header, bool aligned);

  std::int32_t newOffset = -1;
  std::uint8_t flags = 0;
};

// Labels by (source offset, language code); one object per key.
class LabelSet_t {
 public:
  using Key_t = std::pair<std::uint32_t, std::uint8_t>;
  // Yields the label already held under the new one's key, or the new one.
  InfoRecordBase_t::LabelLang_t* Insert(std::unique_ptr<InfoRecordBase_t::LabelLang_t> label);
  std::size_t Size() const { return m_labels.size(); }
  const std::map<Key_t, std::unique_ptr<InfoRecordBase_t::LabelLang_t>>& Labels() const { return m_labels; }
  void Clear() { m_labels.clear(); }

 private:
  std::map<Key_t, std::unique_ptr<InfoRecordBase_t::LabelLang_t>> m_labels;
};

class InfoTableRecord_t : public InfoRecordBase_t {
 public:
  enum Ref_t { kAreaRef = 0, kRoadRef = 1, kFirstPointRef = 2, kSecondPointRef = 3 };

  void Read(MDB_trf_file_type& trf, const Country_t& country, const LocationRecord_t& point, LabelSet_t& labels);
  void FilterMapInfos(const std::vector<std::uint32_t>& allIds, const std::vector<std::uint32_t>& wanted);
  void Write(BitBuffer_t& out, std::int32_t offset, const Header_t& header, std::uint32_t pointCount,
             std::uint32_t roadCount, std::uint32_t areaCount, std::uint32_t mapCount, bool map0);

  std::int64_t refs[4] = {-1, -1, -1, -1};  // stored value + 1, or -1
  AreaRecord_t* area = nullptr;
  RoadRecord_t* road = nullptr;
  LocationRecord_t* firstPoint = nullptr;
  LocationRecord_t* secondPoint = nullptr;
  LabelList_t labels;
  std::uint16_t mapInfoFlags = 0;
  std::uint8_t extraSize = 0;
  std::vector<MapInfo_t> mapInfos;
  std::uint16_t countryPosition = 0;
};

class InfoTableRoadRecord_t : public InfoRecordBase_t {
 public:
  class RoadMainLabelLang_t : public LabelLang_t {
   public:
    using LabelLang_t::LabelLang_t;
    void Copy(MDB_trf_file_type& trf, const Header_t& newHeader, TRF_Writer_t& out) override;
    bool pair = false;
  };
  enum Ref_t { kFirstRoadRef = 0, kSecondRoadRef = 1, kPointRef = 2 };

  void Read(MDB_trf_file_type& trf, const Country_t& country, const RoadRecord_t& road, LabelSet_t& labels);
  void Write(BitBuffer_t& out, std::int32_t offset, std::uint32_t pointCount, std::uint32_t roadCount,
             const Header_t& header);

  std::int64_t refs[3] = {-1, -1, -1};
  LabelList_t lists[5];  // main, second, third, fourth, fifth
  std::uint8_t extendedFlags = 0;
  std::int64_t parent = -1;
  std::uint32_t ex2Flags = 0;
  RoadRecord_t* firstRoad = nullptr;
  RoadRecord_t* secondRoad = nullptr;
  LocationRecord_t* point = nullptr;
  RoadRecord_t* parentRoad = nullptr;
};

class InfoTableAreaRecord_t : public InfoRecordBase_t {
 public:
  void Read(MDB_trf_file_type& trf, const Country_t& country, const AreaRecord_t& area, LabelSet_t& labels);
  void Write(BitBuffer_t& out, std::int32_t offset, const Header_t& header, const Country_t& country);

  std::uint32_t coordinates[4] = {};  // NEC latitude, NEC longitude, SEC latitude, SEC longitude
  LabelList_t labels;
  std::int64_t parent = -1;
};

}  // namespace trf
