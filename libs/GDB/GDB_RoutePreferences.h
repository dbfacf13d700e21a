// Routing preferences a route may carry: options, class values, areas to
// avoid and named avoidances along paths. They are stored and copied with
// the route; nothing here interprets them.
#pragma once

#include "GEO_Box.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gdb {

struct RouteAreaAvoidance_t {
  std::wstring name;
  geo::Box_t area;
};

class RouteAreaAvoidancesIntf_t {
 public:
  virtual ~RouteAreaAvoidancesIntf_t() = default;
  virtual void Clear() = 0;
  virtual bool IsEmpty() const = 0;
  // The index must be below Count.
  virtual RouteAreaAvoidance_t Get(std::size_t index) const = 0;
  virtual void Add(const std::wstring& name, const geo::Box_t& area) = 0;
  virtual std::size_t Count() const = 0;
};

class RouteAreaAvoidances_t : public RouteAreaAvoidancesIntf_t {
 public:
  void Clear() override { m_areas.clear(); }
  bool IsEmpty() const override { return m_areas.empty(); }
  RouteAreaAvoidance_t Get(std::size_t index) const override { return m_areas[index]; }
  void Add(const std::wstring& name, const geo::Box_t& area) override { m_areas.push_back({name, area}); }
  std::size_t Count() const override { return m_areas.size(); }

 private:
  std::vector<RouteAreaAvoidance_t> m_areas;
};

// One reference of an avoidance: four words, all 0xFFFFFFFF by default.
struct RouteAvoidance_t {
  std::uint32_t words[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
};

using RouteAvoidanceList_t = std::vector<RouteAvoidance_t>;

struct RouteAvoidanceEntry_t {
  std::wstring name;
  std::uint32_t kind = 0;
  geo::Position_t start;
  geo::Position_t end;
  std::vector<geo::Position_t> shape;
  RouteAvoidanceList_t references;
};

class RouteAvoidancesIntf_t {
 public:
  virtual ~RouteAvoidancesIntf_t() = default;
  virtual void Clear() = 0;
  virtual bool IsEmpty() const = 0;
  // The name-based operations act on the first entry whose name matches
  // without case.
  virtual bool Remove(const std::wstring& name) = 0;
  virtual bool Contains(const std::wstring& name) const = 0;
  virtual void Add(const std::wstring& name, std::uint32_t kind, const geo::Position_t& start,
                   const geo::Position_t& end, const std::vector<geo::Position_t>& shape,
                   const RouteAvoidanceList_t& references) = 0;
  // glo::Assert_t for an index not below Count.
  virtual std::wstring GetName(std::size_t index) const = 0;
  virtual RouteAvoidanceEntry_t Get(std::size_t index) const = 0;
  virtual bool Rename(const std::wstring& oldName, const std::wstring& newName) = 0;
  virtual std::size_t Count() const = 0;
};

class RouteAvoidances_t : public RouteAvoidancesIntf_t {
 public:
  void Clear() override { m_entries.clear(); }
  bool IsEmpty() const override { return m_entries.empty(); }
  bool Remove(const std::wstring& name) override;
  bool Contains(const std::wstring& name) const override;
  void Add(const std::wstring& name, std::uint32_t kind, const geo::Position_t& start, const geo::Position_t& end,
           const std::vector<geo::Position_t>& shape, const RouteAvoidanceList_t& references) override;
  std::wstring GetName(std::size_t index) const override;
  RouteAvoidanceEntry_t Get(std::size_t index) const override;
  bool Rename(const std::wstring& oldName, const std::wstring& newName) override;
  std::size_t Count() const override { return m_entries.size(); }

 private:
  std::vector<RouteAvoidanceEntry_t>::iterator Find(const std::wstring& name);

  std::vector<RouteAvoidanceEntry_t> m_entries;
};

class RoutePreferencesIntf_t {
 public:
  virtual ~RoutePreferencesIntf_t() = default;
  virtual void SetOption1(bool value) = 0;
  virtual bool GetOption1() const = 0;
  virtual void SetOption2(bool value) = 0;
  virtual bool GetOption2() const = 0;
  virtual void SetOption3(bool value) = 0;
  virtual bool GetOption3() const = 0;
  virtual void SetOption4(bool value) = 0;
  virtual bool GetOption4() const = 0;
  virtual void SetOption5(bool value) = 0;
  virtual bool GetOption5() const = 0;
  virtual void SetOption6(bool value) = 0;
  virtual bool GetOption6() const = 0;
  virtual void SetOption7(bool value) = 0;
  virtual bool GetOption7() const = 0;
  virtual void SetFirstWord(std::uint32_t value) = 0;
  virtual std::uint32_t GetFirstWord() const = 0;
  // Index 0 to 4; glo::Assert_t otherwise.
  virtual void SetClassValue(std::size_t index, const double& value) = 0;
  virtual double GetClassValue(std::size_t index) const = 0;
  virtual void SetPreferenceByte(std::uint8_t value) = 0;
  virtual std::uint8_t GetPreferenceByte() const = 0;
  virtual void SetSecondWord(std::uint32_t value) = 0;
  virtual std::uint32_t GetSecondWord() const = 0;
  virtual RouteAreaAvoidancesIntf_t& AreaAvoidances() = 0;
  virtual const RouteAreaAvoidancesIntf_t& AreaAvoidances() const = 0;
  virtual RouteAvoidancesIntf_t& Avoidances() = 0;
  virtual const RouteAvoidancesIntf_t& Avoidances() const = 0;
};

class RoutePreferences_t : public RoutePreferencesIntf_t {
 public:
  static constexpr std::size_t kClassCount = 5;

  void SetOption1(bool value) override { m_options[0] = value; }
  bool GetOption1() const override { return m_options[0]; }
  void SetOption2(bool value) override { m_options[1] = value; }
  bool GetOption2() const override { return m_options[1]; }
  void SetOption3(bool value) override { m_options[2] = value; }
  bool GetOption3() const override { return m_options[2]; }
  void SetOption4(bool value) override { m_options[3] = value; }
  bool GetOption4() const override { return m_options[3]; }
  void SetOption5(bool value) override { m_options[4] = value; }
  bool GetOption5() const override { return m_options[4]; }
  void SetOption6(bool value) override { m_options[5] = value; }
  bool GetOption6() const override { return m_options[5]; }
  void SetOption7(bool value) override { m_options[6] = value; }
  bool GetOption7() const override { return m_options[6]; }
  void SetFirstWord(std::uint32_t value) override { m_firstWord = value; }
  std::uint32_t GetFirstWord() const override { return m_firstWord; }
  void SetClassValue(std::size_t index, const double& value) override;
  double GetClassValue(std::size_t index) const override;
  void SetPreferenceByte(std::uint8_t value) override { m_preferenceByte = value; }
  std::uint8_t GetPreferenceByte() const override { return m_preferenceByte; }
  void SetSecondWord(std::uint32_t value) override { m_secondWord = value; }
  std::uint32_t GetSecondWord() const override { return m_secondWord; }
  RouteAreaAvoidancesIntf_t& AreaAvoidances() override { return m_areaAvoidances; }
  const RouteAreaAvoidancesIntf_t& AreaAvoidances() const override { return m_areaAvoidances; }
  RouteAvoidancesIntf_t& Avoidances() override { return m_avoidances; }
  const RouteAvoidancesIntf_t& Avoidances() const override { return m_avoidances; }

 private:
  bool m_options[7] = {false, false, false, false, false, false, false};
  std::uint32_t m_firstWord = 0;
  std::uint8_t m_preferenceByte = 0;
  std::uint32_t m_secondWord = 0;
  double m_classValues[kClassCount] = {0, 0, 0, 0, 0};
  RouteAreaAvoidances_t m_areaAvoidances;
  RouteAvoidances_t m_avoidances;
};

}  // namespace gdb
