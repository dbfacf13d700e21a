// Units and finders for the tests: units with a chosen name, capability
// set, unit id and settings panel that count how many of them are alive,
// and a finder that appends what a test hands it.
#pragma once

#include "GDX_DeviceFinder.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace gdxtest {

inline int g_liveUnits = 0;

struct PanelSize_t {
  int cx;
  int cy;
};

class TestUnit_t : public gdx::Device_t {
 public:
  TestUnit_t(std::wstring name, std::set<int> capabilities) : m_name(std::move(name)), m_caps(std::move(capabilities)) {
    ++g_liveUnits;
  }
  ~TestUnit_t() override { --g_liveUnits; }

  TestUnit_t* WithUnitId(std::uint32_t id) {
    m_unitId = id;
    return this;
  }
  // The unit's panel applies to custom POI files.
  TestUnit_t* WithPanel(int cx, int cy) {
    m_panel = PanelSize_t{cx, cy};
    return this;
  }
  TestUnit_t* NameFails() {
    m_nameFails = true;
    return this;
  }
  TestUnit_t* UnitIdFails() {
    m_unitIdFails = true;
    return this;
  }

  const std::wstring& GetName() const override {
    if (m_nameFails) throw glo::CommunicationsError_t(GLO_HERE, L"no answer");
    return m_name;
  }
  const std::set<int>& GetCapabilities() const override { return m_caps; }
  bool SupportsCapabilities(const std::set<int>& capabilities) const override {
    return m_panel.has_value() && capabilities.count(gdx::CapCustomPoi) != 0;
  }
  bool SupportsCapability(int capability) const override {
    return m_panel.has_value() && capability == gdx::CapCustomPoi;
  }
  std::uint32_t GetUnitId() override {
    if (m_unitIdFails) throw glo::Timeout_t(GLO_HERE);
    if (!m_unitId) throw glo::Assert_t(GLO_HERE);  // as the model's default
    return *m_unitId;
  }

  void PrepareSettingsWindow(const std::set<int>&) override { ++prepared; }

  const std::optional<PanelSize_t>& Panel() const { return m_panel; }
  int prepared = 0;

 private:
  std::wstring m_name;
  std::set<int> m_caps;
  std::optional<std::uint32_t> m_unitId;
  std::optional<PanelSize_t> m_panel;
  bool m_nameFails = false;
  bool m_unitIdFails = false;
};

inline TestUnit_t* Unit(const std::wstring& name, std::set<int> capabilities = {gdx::CapCustomPoi}) {
  return new TestUnit_t(name, std::move(capabilities));
}

// Appends what find() gives it; find may throw.
class ScriptFinder_t : public gdx::Finder_t {
 public:
  ScriptFinder_t(std::wstring tag, std::vector<std::wstring>* log, std::function<void(std::vector<gdx::Device_t*>&)> find)
      : m_tag(std::move(tag)), m_log(log), m_find(std::move(find)) {}

  void Find(std::vector<gdx::Device_t*>& devices) override {
    if (m_log) m_log->push_back(L"find " + m_tag);
    m_find(devices);
  }
  void Reset() override {
    if (m_log) m_log->push_back(L"reset " + m_tag);
  }

 private:
  std::wstring m_tag;
  std::vector<std::wstring>* m_log;
  std::function<void(std::vector<gdx::Device_t*>&)> m_find;
};

// A finder that appends the units of a list, handing them over once.
inline ScriptFinder_t Appending(std::vector<gdx::Device_t*> units) {
  auto shared = std::make_shared<std::vector<gdx::Device_t*>>(std::move(units));
  return ScriptFinder_t(L"", nullptr, [shared](std::vector<gdx::Device_t*>& devices) {
    devices.insert(devices.end(), shared->begin(), shared->end());
    shared->clear();
  });
}

}  // namespace gdxtest
