// The type factory: every known number to its class, unknown numbers refused.
#include "IOA_Exception.h"
#include "IOG_TypeFactory.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace {

// The class of the object made, read from the object once it is made.
template <typename Made>
const std::type_info& DynamicType(const Made& made) {
  // The reference gives typeid a plain name as its operand, so dereferencing the owner is not part
  // of the typeid expression. The returned type_info has static storage duration, so it stays
  // valid when the caller passes a temporary owner, as the D109B and route tests do.
  const auto& object = *made;
  return typeid(object);
}

TEST(TypeFactory, WaypointTypes) {
  // This list has no A904 entry, which is why number 109 is expected to give D109Wpt_t in the
  // table below and not D109BWpt_t.
  const ioa::Protocols_t plain{{'A', 100}, {'D', 109}};
  const struct {
    std::uint16_t number;
    const std::type_info& type;
  } cases[] = {{100, typeid(iog::D100Wpt_t)}, {101, typeid(iog::D101Wpt_t)}, {102, typeid(iog::D102Wpt_t)},
               {103, typeid(iog::D103Wpt_t)}, {104, typeid(iog::D104Wpt_t)}, {105, typeid(iog::D105Wpt_t)},
               {106, typeid(iog::D106Wpt_t)}, {107, typeid(iog::D107Wpt_t)}, {108, typeid(iog::D108Wpt_t)},
               {109, typeid(iog::D109Wpt_t)}, {110, typeid(iog::D110Wpt_t)}, {150, typeid(iog::D150Wpt_t)},
               {151, typeid(iog::D151Wpt_t)}, {152, typeid(iog::D152Wpt_t)}, {154, typeid(iog::D154Wpt_t)},
               {155, typeid(iog::D155Wpt_t)}, {400, typeid(iog::D400Prx_t)}, {403, typeid(iog::D403Prx_t)}};
  for (const auto& c : cases) {
    const auto made = iog::MakeWaypointType({'A', 100}, {'D', c.number}, plain);
    EXPECT_EQ(DynamicType(made), c.type) << c.number;
  }
  // The refused numbers sit at the edges of the known ones: 99 and 111 around 100 to 110, 153 and
  // 156 around 154 and 155, and 401 and 402 between 400 and 403.
  for (std::uint16_t unknown : {99, 111, 153, 156, 401, 402}) {
    EXPECT_THROW(iog::MakeWaypointType({'A', 100}, {'D', unknown}, plain), ioa::DataTypeNotFound_t) << unknown;
  }
  // A data type whose letter is not D breaks a precondition, so it raises glo::Assert_t. That is a
  // different error from the DataTypeNotFound_t given for a D number without a class.
  EXPECT_THROW(iog::MakeWaypointType({'A', 100}, {'A', 100}, plain), glo::Assert_t);
}

TEST(TypeFactory, D109BWhenTheUnitListsA904) {
  const ioa::Protocols_t a904{{'A', 100}, {'D', 109}, {'A', 904}};
  EXPECT_EQ(DynamicType(iog::MakeWaypointType({'A', 100}, {'D', 109}, a904)), typeid(iog::D109BWpt_t));
  // The letter counts as well as the number: D904 in the list leaves 109 as the ordinary
  // D109Wpt_t, and only A904 switches the class.
  const ioa::Protocols_t d904{{'A', 100}, {'D', 109}, {'D', 904}};
  EXPECT_EQ(DynamicType(iog::MakeWaypointType({'A', 100}, {'D', 109}, d904)), typeid(iog::D109Wpt_t));
}

TEST(TypeFactory, TheProtocolDecidesThePacketId) {
  // The data type stays D108 and the list stays empty in all four calls, so the first argument
  // alone accounts for the change of packet ID: 35 for A100, 30 for both A200 and A201, 19 for
  // A400.
  const ioa::Protocols_t none;
  EXPECT_EQ(iog::MakeWaypointType({'A', 100}, {'D', 108}, none)->GetId(), 35);
  EXPECT_EQ(iog::MakeWaypointType({'A', 200}, {'D', 108}, none)->GetId(), 30);
  EXPECT_EQ(iog::MakeWaypointType({'A', 201}, {'D', 108}, none)->GetId(), 30);
  EXPECT_EQ(iog::MakeWaypointType({'A', 400}, {'D', 108}, none)->GetId(), 19);
}

TEST(TypeFactory, RouteAndTrackTypes) {
  EXPECT_EQ(DynamicType(iog::MakeRouteHeaderType({'D', 200})), typeid(iog::D200RteHdr_t));
  EXPECT_EQ(DynamicType(iog::MakeRouteHeaderType({'D', 201})), typeid(iog::D201RteHdr_t));
  EXPECT_EQ(DynamicType(iog::MakeRouteHeaderType({'D', 202})), typeid(iog::D202RteHdr_t));
  EXPECT_EQ(DynamicType(iog::MakeRouteLinkType({'D', 210})), typeid(iog::D210RteLink_t));
  EXPECT_EQ(DynamicType(iog::MakeTrackPointType({'D', 300})), typeid(iog::D300TrkPt_t));
  EXPECT_EQ(DynamicType(iog::MakeTrackPointType({'D', 301})), typeid(iog::D301TrkPt_t));
  EXPECT_EQ(DynamicType(iog::MakeTrackPointType({'D', 302})), typeid(iog::D302TrkPt_t));
  EXPECT_EQ(DynamicType(iog::MakeTrackPointType({'D', 303})), typeid(iog::D303TrkPt_t));
  EXPECT_EQ(DynamicType(iog::MakeTrackPointType({'D', 304})), typeid(iog::D304TrkPt_t));
  EXPECT_EQ(DynamicType(iog::MakeTrackHeaderType({'D', 310})), typeid(iog::D310TrkHdr_t));
  EXPECT_EQ(DynamicType(iog::MakeTrackHeaderType({'D', 311})), typeid(iog::D311TrkHdr_t));
  EXPECT_EQ(DynamicType(iog::MakeTrackHeaderType({'D', 312})), typeid(iog::D312TrkHdr_t));

  // Each number here is one past the highest that its maker accepts above, for example 305 after
  // 304.
  EXPECT_THROW(iog::MakeRouteHeaderType({'D', 203}), ioa::DataTypeNotFound_t);
  EXPECT_THROW(iog::MakeRouteLinkType({'D', 211}), ioa::DataTypeNotFound_t);
  EXPECT_THROW(iog::MakeTrackPointType({'D', 305}), ioa::DataTypeNotFound_t);
  EXPECT_THROW(iog::MakeTrackHeaderType({'D', 313}), ioa::DataTypeNotFound_t);
  // These four numbers are all known ones, so it is the letter that gets them refused, and with
  // the assertion error.
  EXPECT_THROW(iog::MakeTrackPointType({'A', 301}), glo::Assert_t);
  EXPECT_THROW(iog::MakeRouteHeaderType({'A', 200}), glo::Assert_t);
  EXPECT_THROW(iog::MakeRouteLinkType({'P', 210}), glo::Assert_t);
  EXPECT_THROW(iog::MakeTrackHeaderType({'T', 310}), glo::Assert_t);
}

}  // namespace
