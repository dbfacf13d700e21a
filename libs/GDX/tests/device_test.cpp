#include "GDX_Device.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A unit that offers nothing beyond its name and capabilities.
class PlainUnit_t : public gdx::Device_t {
 public:
  explicit PlainUnit_t(std::set<int> capabilities) : m_caps(std::move(capabilities)) {}
  const std::wstring& GetName() const override { return m_name; }
  const std::set<int>& GetCapabilities() const override { return m_caps; }

 private:
  std::wstring m_name = L"Plain";
  std::set<int> m_caps;
};

TEST(DeviceModel, DefaultsOfferNothing) {
  PlainUnit_t unit({gdx::CapCustomPoi});
  for (const std::set<int>& ids : {std::set<int>{}, std::set<int>{0, 1, 5, 24}, std::set<int>{12, 13, 16, 17}}) {
    EXPECT_FALSE(unit.SupportsCapabilities(ids));
  }
  EXPECT_FALSE(unit.SupportsCapability(gdx::CapCustomPoi));
  EXPECT_FALSE(unit.HasNoStorageLocations());

  const std::vector<std::function<void()>> notOffered = {
      [&] { unit.GetUnitId(); },
      [&] { unit.GetTime(); },
      [&] { unit.SetName(L"New"); },
      [&] { unit.GetMapCapacity(); },
      [&] { unit.ReceiveScreenShot(0, 0); },
  };
  for (const auto& call : notOffered) EXPECT_THROW(call(), glo::Assert_t);
}

TEST(DeviceModel, HasCapabilityReadsTheUnitsSet) {
  PlainUnit_t withId({gdx::CapUnitId, gdx::CapCustomPoi});
  PlainUnit_t without({gdx::CapCustomPoi});
  EXPECT_TRUE(withId.HasCapability(gdx::CapUnitId));
  EXPECT_FALSE(without.HasCapability(gdx::CapUnitId));
  EXPECT_TRUE(without.HasCapability(gdx::CapCustomPoi));
  EXPECT_EQ(gdx::AllDataKinds(), (std::set<int>{0, 1, 2, 3, 4}));
}

}  // namespace
