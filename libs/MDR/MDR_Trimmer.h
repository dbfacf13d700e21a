// The index trimmer: writes a copy of a map family's MDR index that holds
// only the records of the kept maps, renumbered, with a rebuilt header.
#pragma once

#include "MDR_Exception.h"
#include "MDR_Output.h"
#include "MDR_Source.h"
#include "MDR_Util.h"
#include "UTL_BitBuffer.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace mdr {

// Progress 0-100 and the caller's context; false asks to stop.
using ProgressFn_t = bool (*)(std::uint8_t percent, void* context);

constexpr std::uint32_t kHeaderSize = 660;
constexpr std::uint32_t kSubHeaderSize = 70;
constexpr std::uint32_t kSecondBlockSize = 10;

// One item of a sorted-prefix group: its key and the record it names.
struct PrefixItem_t {
  std::uint8_t key[16] = {};
  std::uint32_t value = 0;
};

// A group of section 17, in the order the section writers add them.
struct PrefixTable_t {
  std::uint16_t flags = 0;
  std::uint16_t second = 0;
  std::uint8_t type = 255;
  std::vector<PrefixItem_t> items;
};

// Where the items of one table start in the layout data of a group whose
// flag word has bit 0 clear, and how wide their keys and values are.
struct LayoutEntry_t {
  std::uint32_t start = 0;
  std::uint32_t keyWidth = 0;
  std::uint32_t valueWidth = 0;
};

struct MapEntry_t {
  std::uint32_t oldIndex = 0;
  std::uint32_t offset = 0;  // of the map's sub-header in the source
  std::uint8_t sub[kSubHeaderSize] = {};
};

struct SecondEntry_t {
  std::uint32_t offset = 0;
  std::uint8_t bytes[kSecondBlockSize] = {};
};

// A kept region-name or country-name record; it begins with the source
// number of its section-28 or section-29 record. The rest serves the newer
// layout, where one name level carries the street runs. Runs are 1-based
// starts into section 21 or 22 (0: none) and into 37 or 38.
struct NameDetail_t {
  std::uint32_t sourceNumber = 0;
  std::int32_t ownName = -1;     // region name reference; -1 for a country
  std::int32_t parentName = 0;   // country name reference
  std::uint32_t runStart = 0, runLength = 0;
  std::uint32_t secondStart = 0, secondLength = 0;  // countries: the second street list
  std::uint32_t newRunStart = 0, newRunLength = 0;
  std::uint32_t newSecondStart = 0, newSecondLength = 0;
  std::uint8_t prefixKeyLength = 0;  // 0: no street-prefix block
  std::uint32_t prefixBlockOffset = 0;
  std::uint32_t prefixItems = 0;
  std::uint8_t positionBits = 0;  // for a position inside the new street run
  std::uint8_t itemIndexWidth = 0;
  std::uint32_t bitRunStart = 0, bitRunLength = 0;  // in section 37 or 38
  std::uint32_t newBitRunStart = 0, newBitRunLength = 0;
  std::uint8_t flags = 0;          // bit 7: own street run
  std::uint32_t referred = 0;      // source number of the record referred to; 0: none
  std::uint32_t newReferred = 0;   // its new number; 0 when it was dropped
  std::uint32_t block624 = 0;
};

class Trimmer_t {
 public:
  explicit Trimmer_t(const MDB_mdr_file_type& context);
  explicit Trimmer_t(std::unique_ptr<Source_t> source);
  ~Trimmer_t();
  Trimmer_t(const Trimmer_t&) = delete;
  Trimmer_t& operator=(const Trimmer_t&) = delete;

  std::uint32_t EstimateSize(const std::vector<unsigned>& kept);
  // Writes the trimmed index at path; returns only when all of it was written.
  void Trim(const std::string& path, const std::vector<unsigned>& kept, ProgressFn_t progress, void* context);

  bool CompactSection21() const { return m_compact21; }
  bool CompactSection22() const { return m_compact22; }
  bool V2Layout() const { return m_v2; }
  bool SortedStrings() const { return m_sortedStrings; }

  // --- Working parts; Trim calls them in order, tests call them one by one.
  void ReadAt(std::int64_t position, void* buffer, std::uint32_t count);
  void WriteAt(std::int64_t position, const void* buffer, std::uint32_t count);
  void OpenOutput(const std::string& path);
  void CloseOutput();
  void SetProgress(ProgressFn_t progress, void* context, std::uint32_t total);
  void ReportProgress(std::uint64_t position);
  std::uint8_t PercentOf(std::uint64_t position) const;

  void ReadSourceHeader();
  void PrepareNewHeader();
  std::uint32_t SectionOnePass(const std::vector<unsigned>& kept, bool estimateOnly);
  void CollectIndexList(std::vector<std::uint32_t>& list, std::uint32_t kind, std::uint32_t map);
  std::uint32_t CopyKeyedRecords(std::int64_t position, std::uint32_t kind);
  std::uint32_t CopyRange(std::uint32_t source, std::uint32_t length, std::int64_t position);
  std::uint32_t CopySection30(std::int64_t position);
  std::uint32_t CopySection31(std::int64_t position);
  std::uint32_t WriteSection17(std::int64_t position);
  int ReadListRecord(std::uint32_t kind, std::uint32_t n, MDB_name_record_type* out);
  bool IsMapKept(std::uint32_t sourceMapIndex) const { return m_mapIndex.count(sourceMapIndex) != 0; }

  std::uint32_t WriteSection6(std::int64_t position);
  std::uint32_t WriteSection8(std::int64_t position);
  std::uint32_t WriteSection5(std::int64_t position);
  std::uint32_t WriteIndexSection(std::int64_t position, std::uint32_t kind);
  std::uint32_t WriteLayoutSection(std::int64_t position);
  std::uint32_t RepackLayoutTable(std::int64_t position, std::uint32_t table, std::uint8_t record[20],
                                  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t>& renumbered);
  std::uint64_t WriteSection36(std::int64_t position);
  std::uint64_t WriteSection35(std::int64_t position);
  // Newer layout: everything from the region and country names to the
  // points and the trailing copies, in place of the older writers.
  void TrimNewerLayout(std::int64_t& position);
  void TrimOlderPlacesAndPoints(std::uint32_t& position);
  // Newer layout: the bit-packed sections 38 and 37 (they return bits),
  // the new runs of the detail records and the pair section at header 644.
  std::uint64_t WriteSection38(std::int64_t position);
  std::uint64_t WriteSection37(std::int64_t position);
  void PrepareRegionDetails();
  void PrepareCountryDetails();
  std::uint32_t WritePairSection(std::int64_t position);
  // Returns the bytes the blocks take in section 17.
  std::uint32_t BuildStreetPrefixBlocks();
  void WriteSections23And28Newer(std::int64_t position, std::uint32_t& size23, std::uint32_t& size28);
  void WriteSections24And29Newer(std::int64_t position, std::uint32_t& size24, std::uint32_t& size29);
  // Section 20 at position, section 5 behind it; returns the size of 20.
  std::uint32_t WriteSections20And5Newer(std::int64_t position, std::uint32_t& size5);
  // Sections 11, 9, 10 and 34 one after another; position moves past them.
  void WritePoiSectionsNewer(std::int64_t& position);
  // 0-based position of the detail record with its own street run that names
  // region (-1 at the country level) in country.
  std::uint32_t FindRegionDetail(std::int32_t region, std::int32_t country) const;
  // Kept entries of sections 37 and 38 (1-based source positions); null
  // until the newer-layout driver makes them.
  std::unique_ptr<std::vector<std::uint32_t>>& KeptEntries37() { return m_entries37; }
  std::unique_ptr<std::vector<std::uint32_t>>& KeptEntries38() { return m_entries38; }
  std::vector<std::uint32_t>& KeptList35() { return m_list35; }
  void SetHaveList35(bool have) { m_haveList35 = have; }
  std::uint32_t CopyHeaderString(std::int64_t position);
  std::uint32_t CopyHeaderBlock(std::int64_t position);

  // Point-of-interest sections and the feature table.
  std::uint32_t WriteSection11(std::int64_t position);
  std::uint32_t WriteSection12(std::int64_t position);
  void WriteSections9And10(std::int64_t position, std::uint32_t& size10, std::uint32_t& size9);
  void WriteSections19And18(std::int64_t position, std::uint32_t& size18, std::uint32_t& size19);
  std::uint32_t WriteFeatureTable(std::int64_t position);
  std::uint32_t NewCityNumber(std::uint32_t n) const;

  // Region and country sections 23-29.
  struct PlaceNameRecord_t {
    std::uint32_t index = 0;     // into 23 (28) or 24 (29)
    std::uint32_t streets = 0;   // into 21 (28) or 22 (29)
    std::uint32_t cities = 0;    // into 27 (28) or 25 (29)
    std::uint32_t regions = 0;   // into 26 (29 only)
    std::uint32_t prefix = 0;    // street-prefix start
  };
  int CollectRegions(bool details);
  int CollectCountries(bool details);
  void WriteSections23And28(std::int64_t position, std::uint32_t& size23, std::uint32_t& size28);
  void WriteSections24And29(std::int64_t position, std::uint32_t& size24, std::uint32_t& size29);
  std::uint32_t WriteSection23Records(std::int64_t position);
  std::uint32_t WriteSection24Records(std::int64_t position);
  std::uint32_t WriteSection25(std::int64_t position);
  std::uint32_t WriteSection26(std::int64_t position);
  std::uint32_t WriteSection27(std::int64_t position);
  std::uint32_t WriteSection28Records(const std::vector<PlaceNameRecord_t>& records, std::int64_t position,
                                      std::uint32_t w23, std::uint32_t w21, std::uint32_t wPrefix);
  std::uint32_t WriteSection29Records(const std::vector<PlaceNameRecord_t>& records, std::int64_t position,
                                      std::uint32_t w24, std::uint32_t w22, std::uint32_t wPrefix);
  std::vector<std::uint32_t>& KeptRegions() { return m_keptPlaces[0]; }
  std::vector<std::uint32_t>& KeptCountries() { return m_keptPlaces[1]; }
  std::vector<std::uint32_t>& KeptRegionNames() { return m_keptPlaceNames[0]; }
  std::vector<std::uint32_t>& KeptCountryNames() { return m_keptPlaceNames[1]; }
  std::vector<std::uint32_t>& KeptList21() { return m_list21; }
  std::vector<std::uint32_t>& KeptList22() { return m_list22; }
  std::multimap<std::uint32_t, std::uint32_t>& CountryTable() { return m_countries; }
  std::multimap<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t>& RegionTable() { return m_regions; }
  const std::multimap<std::uint32_t, std::uint32_t>& RegionNamesByCountry() const { return m_regionNamesByCountry; }
  // (category code, new section-11 index with its name-run flag), one per kept section-10 entry.
  std::vector<std::pair<std::uint16_t, std::uint32_t>>& CategoryPairs() { return m_categoryPairs; }
  // Null once the point-of-interest writers are done with it.
  std::vector<std::uint32_t>* KeptPois() { return m_keptPois.get(); }

  // Header access: the little-endian fields of the new and the source header.
  std::uint8_t* NewHeader() { return m_newHeader; }
  const std::uint8_t* SourceHeader() const { return m_sourceHeader; }
  static std::uint32_t DescriptorAt(int section);
  std::uint32_t SourceU32(std::uint32_t at) const;
  std::uint16_t SourceU16(std::uint32_t at) const;
  void PutU32(std::uint32_t at, std::uint32_t v);
  void PutU16(std::uint32_t at, std::uint16_t v);
  std::uint32_t NewU32(std::uint32_t at) const;
  void SetDescriptor(int section, std::uint32_t offset, std::uint32_t size);

  std::uint32_t KeptMaps() const { return static_cast<std::uint32_t>(m_maps.size()); }
  std::uint32_t NewMapIndex(std::uint32_t oldIndex) const;
  std::uint32_t NewMapWidth() const { return m_newMapWidth; }
  std::uint32_t OldMapWidth() const { return m_oldMapWidth; }
  std::uint32_t StringOffsetWidth() const { return m_stringWidth; }
  std::uint32_t KeptCount(int section) const;

  std::vector<PrefixTable_t>& PrefixTables() { return m_prefixTables; }
  std::set<std::uint32_t>& WantedKeys() { return m_wantedKeys; }
  std::vector<LayoutEntry_t>& LayoutEntries() { return m_layoutEntries; }
  std::vector<NameDetail_t>& Details() { return m_details; }
  std::vector<std::uint32_t>& KeptList7() { return m_list7; }
  std::vector<std::uint32_t>& KeptList20() { return m_list20; }
  std::vector<std::uint32_t>& CityToSection20() { return m_city20; }
  std::map<std::uint32_t, std::uint32_t>& CityRenumbering() { return m_cityRenumber; }
  const std::multimap<std::uint32_t, std::uint32_t>& Countries() const { return m_countries; }
  const std::multimap<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t>& Regions() const { return m_regions; }
  std::vector<std::uint32_t>& StreetPrefixCounts() { return m_streetPrefixCounts; }
  std::vector<std::uint32_t>& Boundaries(int which) { return which == 0 ? m_bounds[0] : m_bounds[1]; }
  void SetLayoutDataSize(std::uint32_t size) { m_layoutDataSize = size; }

 private:
  std::uint32_t ListCount(const MapEntry_t& map, std::uint32_t kind) const;
  void AppendList(std::vector<std::uint32_t>& list, std::uint32_t at, std::uint32_t count, std::uint32_t width);
  void FreeLists();
  std::uint32_t EstimateFromTables();
  std::uint32_t GroupCount();
  void ReportIfChanged(std::uint64_t position, int& last);
  void WriteEmpty(int section, std::uint32_t position);
  struct City_t;
  struct NameEntry_t;
  class Boundaries_t;
  int MeasureIdentifiers(std::uint32_t* v, std::uint32_t* s, std::uint64_t* progress);
  std::uint32_t ConvertIndexRecords(std::int64_t position, std::uint32_t kind, const std::vector<std::uint32_t>& kept,
                                    Boundaries_t& bounds, std::uint32_t v, std::uint32_t s);
  std::uint32_t WriteIndexRecords(std::int64_t position, std::uint32_t kind, const std::vector<std::uint32_t>& kept,
                                  Boundaries_t& bounds, std::uint32_t v, std::uint32_t s, bool reuse);
  std::uint32_t WriteGroupRecords(const std::vector<NameEntry_t>& group, std::int64_t position, std::uint32_t v);
  void ReadNameText(int section, std::uint32_t n, const MDB_name_record_type& record, std::uint32_t options,
                    char* buffer);
  // Cities and points name themselves by strings of the index, or, in an
  // index without strings, by labels of their maps: both layouts read them here.
  void ReadPlaceText(bool strings, std::int32_t reference, std::uint32_t mapIndex, char* buffer);
  void ReadPointText(std::uint32_t number, const std::uint8_t* nameField, std::uint32_t nameWidth, char* buffer);
  std::uint32_t m_recordSize7 = 0;  // the output record size that sections 7, 20, 21 and 22 share
  bool m_extra7 = false;
  int CollectPlaces(int side, bool details);
  std::int32_t CountryNameOf(std::uint32_t n);
  void WriteNamesNewer(int side, std::int64_t position, std::uint32_t& sizeRecords, std::uint32_t& sizeNames);
  NameDetail_t DetailOf(int side, std::uint32_t number, const MDB_mdr28_record_type& name, std::uint32_t firstKept);
  void SetRunLengths(int side, const std::vector<std::array<std::uint32_t, 3>>& starts);
  void WritePlaceNames(int side, std::int64_t position, std::uint32_t& sizeRecords, std::uint32_t& sizeNames);
  std::uint32_t WritePlaceRecords(int side, std::int64_t position);
  std::uint32_t WritePlaceNameRecords(int side, const std::vector<PlaceNameRecord_t>& records, std::int64_t position,
                                      std::uint32_t wIndex, std::uint32_t wStreets, std::uint32_t wPrefix);
  std::uint64_t WriteEntrySection(int section, std::int64_t position);
  void PrepareDetails(const std::vector<std::uint32_t>& streets, std::size_t cursor,
                      const std::vector<std::uint32_t>& entries);
  std::uint32_t FlushSection5Records(const std::vector<City_t>& run, std::int64_t position, std::uint32_t cityWidth);

  std::unique_ptr<Source_t> m_source;
  ProgressFn_t m_progress = nullptr;
  void* m_context = nullptr;
  std::uint32_t m_total = 0;
  std::uint8_t m_sourceHeader[kHeaderSize] = {};
  std::uint8_t m_newHeader[kHeaderSize] = {};
  Output_t m_out;

  std::map<std::uint32_t, std::uint32_t> m_mapIndex;  // old 1-based -> new 1-based
  std::vector<MapEntry_t> m_maps;
  std::vector<SecondEntry_t> m_second;
  std::uint32_t m_sourceMaps = 0;
  std::uint32_t m_newMapWidth = 0;
  std::uint32_t m_oldMapWidth = 0;
  std::uint32_t m_stringWidth = 3;
  double m_rho = 0;

  std::set<std::uint32_t> m_wantedKeys;
  std::vector<PrefixTable_t> m_prefixTables;
  std::vector<LayoutEntry_t> m_layoutEntries;
  std::uint32_t m_layoutDataSize = 0;
  std::vector<NameDetail_t> m_details;
  std::map<std::uint32_t, std::uint32_t> m_renumber36;  // old 0-based -> new 0-based
  std::vector<std::uint32_t> m_list35;
  std::vector<std::uint32_t> m_list7, m_list20, m_list21, m_list22;
  std::vector<std::uint32_t> m_city20;
  std::map<std::uint32_t, std::uint32_t> m_cityRenumber;
  std::multimap<std::uint32_t, std::uint32_t> m_countries;
  std::multimap<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> m_regions;
  std::vector<std::uint32_t> m_streetPrefixCounts;
  std::vector<std::uint32_t> m_bounds[2];  // parent boundaries of sections 20-22
  // [0] regions (23/28), [1] countries (24/29): kept source numbers.
  std::vector<std::uint32_t> m_keptPlaces[2], m_keptPlaceNames[2];
  std::multimap<std::uint32_t, std::uint32_t> m_regionNamesByCountry;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> m_regionKeys;
  std::vector<std::uint32_t> m_countryKeys;
  std::uint32_t m_width25 = 0, m_width26 = 0, m_width27 = 0;
  bool m_haveList35 = false;
  std::unique_ptr<std::vector<std::uint32_t>> m_keptPois;
  std::vector<std::pair<std::uint16_t, std::uint32_t>> m_categoryPairs;
  std::unique_ptr<std::vector<std::uint32_t>> m_entries37, m_entries38;
  std::uint32_t m_nameRunMask = 0;

  bool m_compact21 = false;
  bool m_compact22 = false;
  bool m_v2 = false;
  bool m_sortedStrings = false;
};

}  // namespace mdr
