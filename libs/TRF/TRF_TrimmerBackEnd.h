// One trim of a traffic file: which locations to keep, their new numbers,
// and the new file.
#pragma once

#include "TRF_Records.h"
#include "TRF_Writer.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace trf {

// Percentage 0-100 and the caller's value; false stops the trim.
using Progress_t = bool (*)(std::uint8_t percent, void* user);

class TRF_TrimmerBackEnd_t {
 public:
  explicit TRF_TrimmerBackEnd_t(MDB_trf_file_type& source) : m_source(source) {}
  ~TRF_TrimmerBackEnd_t() { Clear(); }
  TRF_TrimmerBackEnd_t(const TRF_TrimmerBackEnd_t&) = delete;
  TRF_TrimmerBackEnd_t& operator=(const TRF_TrimmerBackEnd_t&) = delete;

  // wanted: sorted ascending; ids the source lacks are removed from it.
  void Trim(const std::string& path, std::vector<std::uint32_t>& wanted, Progress_t callback, void* user);
  bool IsEmpty() const { return m_empty; }
  void ReportProgress(std::int64_t n);

 private:
  template <class T>
  using Sets_t = std::map<Country_t, std::map<std::uint16_t, std::unique_ptr<T>>, CountryKeyLess_t>;
  template <class T>
  using InfoLists_t = std::map<Country_t, std::vector<std::unique_ptr<T>>, CountryKeyLess_t>;

  struct Pending_t {
    std::uint32_t index;
    std::uint8_t kind;
    InfoTableRecord_t* point;
    InfoTableRoadRecord_t* road;
  };

  void CountProgressTotal();
  void DropAbsentMaps(const std::vector<std::uint32_t>& all, std::vector<std::uint32_t>& wanted);
  // Whether map id 0 is among the wanted ids: its points then share the
  // record of the points that name no wanted map.
  static bool WantsMap0(const std::vector<std::uint32_t>& wanted);
  void SelectLocations(const std::vector<std::uint32_t>& all, const std::vector<std::uint32_t>& wanted);
  void KeepPointIfWanted(const Country_t& country, std::uint32_t j);
  LocationRecord_t* KeepPoint(const Country_t& country, std::uint32_t index);
  RoadRecord_t* KeepRoad(const Country_t& country, std::uint32_t index);
  AreaRecord_t* KeepArea(const Country_t& country, std::uint32_t index);
  bool HasWantedMap(const InfoTableRecord_t& info) const;
  void PushReferences(InfoTableRecord_t* info);
  void PushReferences(InfoTableRoadRecord_t* info);
  void AppendPointInfo(std::unique_ptr<InfoTableRecord_t> info, bool wantedMap);

  void WriteTables(TRF_Writer_t& out, Header_t& header, const std::vector<std::uint32_t>& wanted);
  void BuildCountryList();
  void Renumber();
  void WriteLabels(TRF_Writer_t& out, Header_t& header);
  void WriteInfoTable(TRF_Writer_t& out, Header_t& header, const std::vector<std::uint32_t>& wanted);
  void WriteLocationTables(TRF_Writer_t& out, Header_t& header);
  void WriteMapTable(TRF_Writer_t& out, Header_t& header, const std::vector<std::uint32_t>& wanted);
  void WriteCountryTable(TRF_Writer_t& out, Header_t& header);
  Country_t* NewCountry(const Country_t& source);
  void Clear();

  MDB_trf_file_type& m_source;
  Sets_t<LocationRecord_t> m_points;
  Sets_t<RoadRecord_t> m_roads;
  Sets_t<AreaRecord_t> m_areas;
  std::map<std::uint32_t, std::vector<std::unique_ptr<InfoTableRecord_t>>> m_pointInfos;
  InfoLists_t<InfoTableRoadRecord_t> m_roadInfos;
  InfoLists_t<InfoTableAreaRecord_t> m_areaInfos;
  LabelSet_t m_labels;
  std::vector<Country_t> m_newCountries;
  std::vector<Pending_t> m_stack;
  std::vector<std::uint32_t> m_allIds;
  std::vector<std::uint32_t> m_wanted;
  std::map<std::uint32_t, std::uint32_t> m_starts;  // start in the info table -> map id

  Progress_t m_callback = nullptr;
  void* m_user = nullptr;
  std::uint32_t m_total = 0;
  std::uint32_t m_current = 0;
  bool m_empty = false;
};

}  // namespace trf
