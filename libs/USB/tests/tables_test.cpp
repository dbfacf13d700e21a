// Data-card tables: geometry look-up with its fall-back, creators, names,
// prefixes and the card marker.
#include "USB_Tables.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

// The 16 bytes of a geometry, as a card's user receives them.
std::array<std::uint8_t, 16> Bytes(const usb::CardGeometry_t& g) {
  std::array<std::uint8_t, 16> b{};
  std::memcpy(b.data(), &g, 16);
  return b;
}

}  // namespace

TEST(UsbTablesTest, GeometryLookUp) {
  using B = std::array<std::uint8_t, 16>;
  const B small = {0x18, 0, 0x0E, 0x09, 0x10, 2, 3, 1, 0, 2, 0, 0, 0, 2, 0, 0};
  const B smallMode0 = {0x18, 0, 0x0E, 0x09, 0x10, 2, 3, 0, 0, 2, 0, 0, 0, 2, 0, 0};
  const B large = {0x1E, 0, 0x11, 0x0B, 0x40, 3, 5, 0, 0, 8, 0, 0, 0, 8, 0, 0};
  const B e5 = {0x16, 0, 0x0D, 0x09, 0x10, 2, 3, 1, 0, 2, 0, 0, 0, 2, 0, 0};
  const B f1 = {0x1B, 0, 0x11, 0x0B, 0x40, 2, 4, 0, 0, 8, 0, 0, 0, 8, 0, 0};
  const B seventy9 = {0x1B, 0, 0x0E, 0x09, 0x10, 3, 4, 1, 0, 2, 0, 0, 0, 2, 0, 0};
  struct Case_t {
    std::optional<std::uint8_t> maker;
    std::uint8_t device;
    std::optional<B> want;
  } cases[] = {
      {0x20, 0x73, smallMode0},     // the maker's own entry
      {0x98, 0x73, small},          // any other maker
      {std::nullopt, 0x73, small},  // no maker code
      {0x20, 0x79, seventy9},       // no maker-20 entry: falls back
      {0x20, 0xE3, e5},             // E3 and E5 share a geometry
      {0x20, 0xE5, e5},
      {0x01, 0xD3, large},
      {0x01, 0xF1, f1},
      {0x20, 0x78, std::nullopt},  // unknown whatever the maker
      {std::nullopt, 0x78, std::nullopt},
  };
  for (const Case_t& c : cases) {
    const auto g = usb::FindCardGeometry(c.maker, c.device);
    ASSERT_EQ(g.has_value(), c.want.has_value()) << int(c.device);
    if (g) {
      EXPECT_EQ(Bytes(*g), *c.want) << int(c.device);
    }
  }
  EXPECT_EQ(usb::CardGeometries().size(), 15u);
}

TEST(UsbTablesTest, CreatorsNamesPrefixesAndMarker) {
  using Creator_t = usb::BadBlockTable_t::Creator_t;
  EXPECT_EQ(usb::FindCreator(0), Creator_t::kKind0);
  EXPECT_EQ(usb::FindCreator(2), Creator_t::kKind2);
  EXPECT_FALSE(usb::FindCreator(3).has_value());
  EXPECT_FALSE(usb::FindCreator(0xFF).has_value());

  EXPECT_EQ(usb::CardTypeNames().size(), 8u);
  EXPECT_EQ(usb::CardTypeNames().at("9999"), L"Any Use");
  EXPECT_EQ(usb::CardTypeNames().at("4"), L"Inland");
  EXPECT_EQ(usb::CardTypeNames().at("7"), L"Citymap Large");

  EXPECT_EQ(usb::kDataCardPrefix, std::wstring(LR"(\\.\trvx1200-)"));
  EXPECT_EQ(usb::kAvtnDataCardPrefix, std::wstring(LR"(\\.\trvx1300-)"));
  EXPECT_EQ(usb::kDataCardPrefix.size(), 13u);
  for (char c : usb::kCardMarker) EXPECT_TRUE(c >= 0x20 && c < 0x7F);
  EXPECT_EQ(sizeof usb::kCardMarker, 18u);
}
