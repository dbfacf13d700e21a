/*
 * Pins down what a unit gets from the device base class when it overrides only its name and
 * capability set, and how a set of data kinds answers for its members. The first two tests build
 * such a minimal unit with a chosen set and query it; the last runs a table of kind sets and needs
 * no unit. The tests share no state, so their order does not matter.
 */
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
  // The empty set is refused as well: the default does not count a request for nothing as met.
  for (const std::set<int>& ids : {std::set<int>{}, std::set<int>{0, 1, 5, 24}, std::set<int>{12, 13, 16, 17}}) {
    EXPECT_FALSE(unit.SupportsCapabilities(ids));
  }
  // The unit lists this very capability, yet the answer is no, since the default does not go by
  // the unit's set. HasCapability does.
  EXPECT_FALSE(unit.SupportsCapability(gdx::CapCustomPoi));
  EXPECT_FALSE(unit.HasNoStorageLocations());

  // One callable for each call, so that every one must throw by itself. GetMapCapacity too throws
  // here instead of returning an unset value.
  const std::vector<std::function<void()>> notOffered = {
      [&] { unit.GetUnitId(); },
      [&] { unit.GetTime(); },
      [&] { unit.SetName(L"New"); },
      [&] { unit.GetMapCapacity(); },
      [&] {
        std::vector<std::uint8_t> info, pixels;
        unit.ReceiveScreenShot(info, pixels);
      },
  };
  for (const auto& call : notOffered) EXPECT_THROW(call(), glo::Assert_t);
}

TEST(DeviceModel, HasCapabilityReadsTheUnitsSet) {
  // The two units differ in CapUnitId alone, so the differing answers can only come from the sets.
  PlainUnit_t withId({gdx::CapUnitId, gdx::CapCustomPoi});
  PlainUnit_t without({gdx::CapCustomPoi});
  EXPECT_TRUE(withId.HasCapability(gdx::CapUnitId));
  EXPECT_FALSE(without.HasCapability(gdx::CapUnitId));
  EXPECT_TRUE(without.HasCapability(gdx::CapCustomPoi));
  EXPECT_EQ(gdx::AllDataKinds(), (gdx::DataKindSet_t{0, 1, 2, 3, 4}));
}

TEST(DataKindSet, FlagsAndMembershipTests) {
  struct Case {
    // The five flags stand for the numbers 0 to 4 in this order: waypoints and tracks set gives
    // {1, 4}. Parentheses take flags, braces take the numbers themselves.
    gdx::DataKindSet_t kinds;
    std::set<int> numbers;
    bool maps, waypoints, proximity, routes, tracks;
  } const cases[] = {
      {gdx::DataKindSet_t(), {}, false, false, false, false, false},
      {gdx::AllDataKinds(), {0, 1, 2, 3, 4}, true, true, true, true, true},
      {gdx::DataKindSet_t(true, false, false, false, false), {0}, true, false, false, false, false},
      {gdx::DataKindSet_t(false, true, false, false, true), {1, 4}, false, true, false, false, true},
      {gdx::DataKindSet_t(false, false, true, true, false), {2, 3}, false, false, true, true, false},
      // Kinds are numbers: one the tests do not know is held but answers none of them.
      {gdx::DataKindSet_t{3, 7}, {3, 7}, false, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.numbers));
    // Compared as a plain set, so that a number without a query of its own, such as 7, is checked
    // too.
    EXPECT_EQ(static_cast<const std::set<int>&>(c.kinds), c.numbers);
    EXPECT_EQ(c.kinds.HasMaps(), c.maps);
    EXPECT_EQ(c.kinds.HasWaypoints(), c.waypoints);
    EXPECT_EQ(c.kinds.HasProximityWaypoints(), c.proximity);
    EXPECT_EQ(c.kinds.HasRoutes(), c.routes);
    EXPECT_EQ(c.kinds.HasTracks(), c.tracks);
  }
}

}  // namespace
