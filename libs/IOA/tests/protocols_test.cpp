// The protocol array, the unit-id record and the product-id table.
#include "IOA_Exception.h"
#include "IOA_Protocols.h"
#include "IOA_Time.h"
#include "IOA_UnitAVDInfo.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Protocols, DecodeAppendsEntriesAndIgnoresATrailingRemainder) {
  ioa::Protocols_t protocols{{'P', 0}};
  // An entry takes three bytes, the tag and a 16-bit number with its low byte first, so 0x90, 0x01
  // is 400. The last two bytes are too few for an entry and are dropped, and P000, held before the
  // decode, stays in front.
  protocols.Decode(iol::Frame_t(253, Bytes{'A', 100, 0, 'D', 108, 0, 'A', 0x90, 0x01, 'D', 1}));
  const ioa::Protocols_t expected{{'P', 0}, {'A', 100}, {'D', 108}, {'A', 400}};
  EXPECT_EQ(static_cast<const std::vector<ioa::ProtocolEntry_t>&>(protocols),
            static_cast<const std::vector<ioa::ProtocolEntry_t>&>(expected));
  EXPECT_EQ(expected.Encode().GetBytes(), (Bytes{'P', 0, 0, 'A', 100, 0, 'D', 108, 0, 'A', 0x90, 0x01}));
}

TEST(Protocols, IsSupportedMatchesTheDataTypesInOrder) {
  const ioa::Protocols_t holds{{'A', 908}, {'D', 911}, {'A', 601}};
  // The wanted data types must stand directly after the protocol: D911 follows A908, so this
  // holds. Another D number there gives false, as does a protocol not held at all.
  EXPECT_TRUE((holds.IsSupported('A', 908, {{911}})));
  EXPECT_TRUE(holds.SupportsA601());
  EXPECT_FALSE((ioa::Protocols_t{{'A', 908}, {'D', 910}}.IsSupported('A', 908, {{911}})));
  EXPECT_FALSE(holds.IsSupported('A', 100));
  // An array that ends where a data type is due, or has an A entry there, is malformed and throws
  // instead of answering false.
  EXPECT_THROW((ioa::Protocols_t{{'A', 908}}.IsSupported('A', 908, {{911}})), ioa::Exception_t);
  EXPECT_THROW((ioa::Protocols_t{{'A', 908}, {'A', 100}}.IsSupported('A', 908, {{911}})), ioa::Exception_t);
}

TEST(UnitAVDInfo, WireLayoutAndShortBody) {
  // Three 32-bit numbers with the low byte first, a block of seven bytes and one last byte make 20
  // bytes. The constructor asserts on a block of another length and on a last value above 255.
  const ioa::UnitAVDInfo_t record(1, 2, 0x03040506, Bytes{9, 8, 7, 6, 5, 4, 3}, 255);
  const Bytes bytes{1, 0, 0, 0, 2, 0, 0, 0, 6, 5, 4, 3, 9, 8, 7, 6, 5, 4, 3, 255};
  EXPECT_EQ(record.Encode().GetBytes(), bytes);
  ioa::UnitAVDInfo_t read;
  read.Decode(iol::Frame_t(38, bytes));
  EXPECT_EQ(read.GetThird(), 0x03040506u);
  EXPECT_EQ(read.GetBlock(), (Bytes{9, 8, 7, 6, 5, 4, 3}));
  EXPECT_EQ(read.GetFourth(), 255);
  EXPECT_THROW(read.Decode(iol::Frame_t(38, Bytes(bytes.begin(), bytes.end() - 1))), iol::BadFrame_t);
  EXPECT_THROW(ioa::UnitAVDInfo_t(0, 0, 0, Bytes(6), 0), glo::Assert_t);
  EXPECT_THROW(ioa::UnitAVDInfo_t(0, 0, 0, Bytes(7), 256), glo::Assert_t);
}

TEST(ProductIds, TableMembership) {
  for (std::uint16_t id : {22, 36, 39, 45, 48, 53, 71, 112}) EXPECT_TRUE(ioa::IsKnownProductId(id)) << id;
  for (std::uint16_t id : {0, 23, 113}) EXPECT_FALSE(ioa::IsKnownProductId(id)) << id;
  EXPECT_EQ(ioa::GetProductIdMap().size(), 8u);
}

TEST(DeviceTime, NoneValuesAndSeconds) {
  // These three raw values mean no time at all. Other values count seconds from Epoch(), as 1
  // shows below.
  for (std::uint32_t none : {0u, 0x7FFFFFFFu, 0xFFFFFFFFu}) EXPECT_FALSE(ioa::Time_t::ToTime(none).IsSet()) << none;
  const auto one = ioa::Time_t::ToTime(1);
  ASSERT_TRUE(one.IsSet());
  EXPECT_EQ(one->GetSeconds(), ioa::Time_t::Epoch().GetSeconds() + 1);
}

}  // namespace
