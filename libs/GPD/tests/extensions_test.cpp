// Extension values: colour and display-mode tables, the 18-byte subclass
// block against hand-written bytes, and the v3 elements built from records.
#include <gtest/gtest.h>

#include "GLO_Exception.h"
#include "GPD_Extensions.h"
#include "gpxx3/GPXX3_RouteExtension_t.h"
#include "gpxx3/GPXX3_TrackExtension_t.h"
#include "gpxx3/GPXX3_TrackPointExtension_t.h"
#include "gpxx3/GPXX3_WaypointExtension_t.h"

namespace {

using gdb::Color_t;

// Turns each pair of hex digits into one byte, in order, so "2198" gives 0x21, 0x98. Text of no or
// one character gives an empty block, and i + 1 < size() avoids the unsigned wrap that size() - 1
// would have on empty text. std::stoul throws on a pair that does not start as a number.
gpx::SubclassBytes_t Hex(const std::string& text) {
  gpx::SubclassBytes_t bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

TEST(Extensions, ColourTableBothWays) {
  const struct {
    Color_t color;
    const wchar_t* name;
  } rows[] = {{Color_t::Black, L"Black"},
              {Color_t::DarkRed, L"DarkRed"},
              {Color_t::DarkGreen, L"DarkGreen"},
              {Color_t::DarkYellow, L"DarkYellow"},
              {Color_t::DarkBlue, L"DarkBlue"},
              {Color_t::DarkMagenta, L"DarkMagenta"},
              {Color_t::DarkCyan, L"DarkCyan"},
              {Color_t::LightGray, L"LightGray"},
              {Color_t::DarkGray, L"DarkGray"},
              {Color_t::Red, L"Red"},
              {Color_t::Green, L"Green"},
              {Color_t::Yellow, L"Yellow"},
              {Color_t::Blue, L"Blue"},
              {Color_t::Magenta, L"Magenta"},
              {Color_t::Cyan, L"Cyan"},
              {Color_t::White, L"White"},
              {Color_t::Transparent, L"Transparent"}};
  // The loop below sees just the rows listed here, so the size check is what fails when a colour
  // is added to the table but not to this test.
  EXPECT_EQ(gpx::GetColorTable().size(), std::size(rows));
  for (const auto& row : rows) {
    // The two directions get different defaults on purpose. A colour missing from the table would
    // come back as "Magenta" here and as White on the next line, and no row can match both, so a
    // fallback cannot pass for a real entry.
    EXPECT_EQ(gpx::ColorName(row.color, gpx::kRouteDefaultColor), row.name);
    EXPECT_EQ(gpx::ColorFromName(row.name, gpx::kTrackDefaultColor), row.color);
  }
}

TEST(Extensions, ColoursOutsideTheTableTakeTheDefaults) {
  // Colour 0 has no name: routes are written magenta, tracks white.
  EXPECT_EQ(gpx::ColorName(Color_t::None, gpx::kRouteDefaultColor), L"Magenta");
  EXPECT_EQ(gpx::ColorName(Color_t::None, gpx::kTrackDefaultColor), L"White");
  // A number without a table entry takes the default just as None does; it does not throw, unlike
  // an unknown display mode.
  EXPECT_EQ(gpx::ColorName(static_cast<Color_t>(18), gpx::kTrackDefaultColor), L"White");
  // Names compare exactly.
  EXPECT_EQ(gpx::ColorFromName(L"magenta", gpx::kTrackDefaultColor), Color_t::White);
  // The default comes from the caller and not from the table: an unknown name gives Magenta with
  // the route default and White with the track default.
  EXPECT_EQ(gpx::ColorFromName(L"Purple", gpx::kRouteDefaultColor), Color_t::Magenta);
}

TEST(Extensions, DisplayModes) {
  EXPECT_EQ(gpx::DisplayModeName(gdb::DisplayMode_t::SymbolOnly), L"SymbolOnly");
  EXPECT_EQ(gpx::DisplayModeName(gdb::DisplayMode_t::SymbolAndName), L"SymbolAndName");
  EXPECT_EQ(gpx::DisplayModeName(gdb::DisplayMode_t::SymbolAndDescription), L"SymbolAndDescription");
  // Writing and reading treat the unknown differently: a mode value without a name is an error,
  // while an unknown name quietly becomes SymbolAndName.
  EXPECT_THROW(gpx::DisplayModeName(static_cast<gdb::DisplayMode_t>(3)), glo::Assert_t);
  EXPECT_EQ(gpx::DisplayModeFromName(L"SymbolOnly"), gdb::DisplayMode_t::SymbolOnly);
  EXPECT_EQ(gpx::DisplayModeFromName(L"SymbolAndDescription"), gdb::DisplayMode_t::SymbolAndDescription);
  EXPECT_EQ(gpx::DisplayModeFromName(L"SymbolAndName"), gdb::DisplayMode_t::SymbolAndName);
  // Had the comparison ignored case, the result would be SymbolOnly, so SymbolAndName shows that
  // the fallback was taken.
  EXPECT_EQ(gpx::DisplayModeFromName(L"symbolonly"), gdb::DisplayMode_t::SymbolAndName);
}

TEST(Extensions, SubclassEncodesToTheLayout) {
  // After the type and the empty text come the first value 7, the second value 0x12345678, the 8
  // bytes, the low part of the word 0x021 and the file value 17.
  gdb::WaypointId_t key(L"Via", static_cast<gdb::WaypointType_t::Type_t>(8), L"", 7, 0x12345678,
                        {0x21, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}, 0x021, 17);
  gdb::Waypoint_t waypoint;
  // The word is split between two objects: the key holds its low 11 bits and the record the bits
  // above them, so encoding needs both.
  waypoint.SetSubclassHighBits(19);
  // Word 19 << 11 | 0x21, first value 7, the file value 17, the 8 bytes.
  EXPECT_EQ(gpx::EncodeSubclass(key, waypoint), Hex("2198070000001100000021AABBCCDDEEFF00"));
  // Without a file value the second value is written.
  key.SetExtraId(0xFFFFFFFF);
  // 0xFFFFFFFF marks the file value as unset. The same four bytes then carry 0x12345678, low byte
  // first as 78563412.
  EXPECT_EQ(gpx::EncodeSubclass(key, waypoint), Hex("2198070000007856341221AABBCCDDEEFF00"));
  // A new key: word 0, first 0, second -1, bytes 0xFF.
  EXPECT_EQ(gpx::EncodeSubclass(gdb::WaypointId_t(L"New"), gdb::Waypoint_t()),
            Hex("000000000000FFFFFFFFFFFFFFFFFFFFFFFF"));
}

TEST(Extensions, SubclassDecodesIntoKeyAndRecord) {
  gdb::WaypointId_t key;
  gdb::Waypoint_t waypoint;
  // The reverse split: 0x9821 & 0x7FF is 0x021 for the key, and 0x9821 >> 11 is 19 for the record.
  gpx::DecodeSubclass(Hex("2198070000001100000021AABBCCDDEEFF00"), key, waypoint);
  EXPECT_EQ(key.GetSubclassWord(), 0x021);
  EXPECT_EQ(waypoint.GetSubclassHighBits(), 19);
  EXPECT_EQ(key.GetSubclassA(), 7u);
  EXPECT_EQ(key.GetExtraId(), 17u);
  // The third field always lands in the file value, so the key's second value keeps the 0xFFFFFFFF
  // it started with.
  EXPECT_EQ(key.GetSubclassB(), 0xFFFFFFFFu);  // untouched
  EXPECT_EQ(key.GetSubclassBytes(), (gdb::SubclassBytes_t{0x21, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}));
  EXPECT_TRUE(key.HasMarkedSubclass());

  // A second value of -1 leaves the file value unset, so the key's own
  // second value is what is written again.
  gdb::WaypointId_t other(L"X", gdb::WaypointType_t::User, L"", 0, 0x0000BEEF, gdb::SubclassBytes_t(8, 0xFF), 0,
                          0xFFFFFFFF);
  // The waypoint still holds high bits 19 from the first decode. Decoding must overwrite them with
  // 0, or the word written below would start 0098 and not 0000.
  gpx::DecodeSubclass(Hex("000001000000FFFFFFFF1F00000000000000"), other, waypoint);
  EXPECT_EQ(other.GetExtraId(), 0xFFFFFFFFu);
  EXPECT_EQ(gpx::EncodeSubclass(other, waypoint), Hex("000001000000EFBE00001F00000000000000"));

  // These are blocks of 0, 1 and 19 bytes; a block one byte too long is refused just like a short
  // one.
  for (const char* bad : {"", "00", "000001000000FFFFFFFF1F0000000000000000"}) {
    EXPECT_THROW(gpx::DecodeSubclass(Hex(bad), key, waypoint), glo::OutOfRange_t) << bad;
  }
}

TEST(Extensions, WaypointExtensionCarriesOnlyWhatIsSet) {
  gdb::Waypoint_t plain;
  plain.SetDisplayMode(gdb::DisplayMode_t::SymbolAndDescription);
  // Keep the pointer in a variable while bare is in use, because bare is a reference to the
  // element it points to.
  const xml::WildcardPtr_t barePtr = gpx::MakeWaypointExtension(gdb::WaypointId_t(L"A"), plain);
  const auto& bare = barePtr.As<gpxx3::WaypointExtension_t>();
  EXPECT_EQ(bare.DisplayMode->Get(), L"SymbolAndDescription");
  EXPECT_FALSE(bare.Proximity.IsSet());
  EXPECT_FALSE(bare.Temperature.IsSet());
  EXPECT_FALSE(bare.Depth.IsSet());
  EXPECT_FALSE(bare.Categories.IsSet());
  EXPECT_FALSE(bare.Address.IsSet());
  EXPECT_TRUE(bare.PhoneNumber.empty());
  EXPECT_FALSE(bare.Extensions.IsSet());
  EXPECT_EQ(bare.GetPrefix().Get(), L"gpxx");
  EXPECT_EQ(bare.GetSchemaLocation().Get(), L"http://www.daviza.com/xmlschemas/GpxExtensions/v3/GpxExtensionsv3.xsd");

  gdb::Waypoint_t full;
  // Zero is a real distance: the element depends on whether the value is set, not on its being
  // non-zero.
  full.SetProximityDistance(0.0);
  full.SetTemperature(-4.5);
  full.SetDepth(2.0);
  // Bit n stands for category n + 1: 0x0009 has bits 0 and 3 set, hence "Category 1" and "Category
  // 4" below.
  full.SetCategories(0x0009);  // categories 1 and 4
  full.SetContacts(
      {gdb::ContactInfo_t(L"+99 5", glo::Optional_t<gdb::String_t>(L"fax")), gdb::ContactInfo_t(L"+99 6")});
  const xml::WildcardPtr_t extPtr = gpx::MakeWaypointExtension(gdb::WaypointId_t(L"B"), full);
  const auto& ext = extPtr.As<gpxx3::WaypointExtension_t>();
  EXPECT_DOUBLE_EQ(ext.Proximity->Get(), 0.0);
  EXPECT_DOUBLE_EQ(ext.Temperature->Get(), -4.5);
  EXPECT_DOUBLE_EQ(ext.Depth->Get(), 2.0);
  EXPECT_EQ(ext.DisplayMode->Get(), L"SymbolAndName");
  ASSERT_EQ(ext.Categories->Category.size(), 2u);
  EXPECT_EQ(ext.Categories->Category[0].Get(), L"Category 1");
  EXPECT_EQ(ext.Categories->Category[1].Get(), L"Category 4");
  ASSERT_EQ(ext.PhoneNumber.size(), 2u);
  EXPECT_EQ(ext.PhoneNumber[0].Get(), L"+99 5");
  EXPECT_EQ(ext.PhoneNumber[0].Category->Get(), L"fax");
  // A contact without a category leaves the attribute out and does not write it empty.
  EXPECT_FALSE(ext.PhoneNumber[1].Category.IsSet());
}

TEST(Extensions, AddressSplitsAtTheFirstLineFeed) {
  // Only the first line feed splits, so a third line stays inside the second street entry. Empty
  // parts are dropped: "\nSecond Floor" and "Quay Road 4\n" give one entry each.
  const struct {
    const wchar_t* address;
    const wchar_t* city;
    std::vector<std::wstring> streets;  // empty and no city: no Address at all
  } cases[] = {
      {L"", L"", {}},
      {L"Quay Road 4", L"", {L"Quay Road 4"}},
      {L"Quay Road 4\nSecond Floor", L"", {L"Quay Road 4", L"Second Floor"}},
      {L"Quay Road 4\nSecond Floor\nRoom 9", L"", {L"Quay Road 4", L"Second Floor\nRoom 9"}},
      {L"\nSecond Floor", L"", {L"Second Floor"}},
      {L"Quay Road 4\n", L"", {L"Quay Road 4"}},
      {L"", L"Orbelune", {}},
  };
  for (const auto& c : cases) {
    gdb::Waypoint_t waypoint;
    waypoint.SetAddress(c.address);
    waypoint.SetCity(c.city);
    const xml::WildcardPtr_t extPtr = gpx::MakeWaypointExtension(gdb::WaypointId_t(L"A"), waypoint);
    const auto& ext = extPtr.As<gpxx3::WaypointExtension_t>();
    // Address is left out only when there is neither street nor city. The last case has a city
    // alone and so must have an Address with no street entries.
    if (c.streets.empty() && std::wstring(c.city).empty()) {
      EXPECT_FALSE(ext.Address.IsSet()) << c.address;
      continue;
    }
    ASSERT_TRUE(ext.Address.IsSet()) << c.address;
    // The sizes must agree before the loop indexes both lists, so a mismatch ends the test here.
    ASSERT_EQ(ext.Address->StreetAddress.size(), c.streets.size()) << c.address;
    for (std::size_t i = 0; i < c.streets.size(); ++i) EXPECT_EQ(ext.Address->StreetAddress[i].Get(), c.streets[i]);
    EXPECT_EQ(ext.Address->City.IsSet(), !std::wstring(c.city).empty());
    EXPECT_FALSE(ext.Address->State.IsSet());
  }
}

TEST(Extensions, RouteAndTrackElements) {
  gdb::Route_t route;
  route.SetColor(Color_t::None);
  // The flag false marks the name as given by the user; the default key further down counts as
  // automatically named.
  const xml::WildcardPtr_t namedPtr = gpx::MakeRouteExtension(gdb::RouteId_t(L"R", false), route);
  const auto& named = namedPtr.As<gpxx3::RouteExtension_t>();
  EXPECT_FALSE(named.IsAutoNamed.Get());
  EXPECT_EQ(named.DisplayColor->Get(), L"Magenta");
  route.SetColor(Color_t::DarkCyan);
  const xml::WildcardPtr_t automaticPtr = gpx::MakeRouteExtension(gdb::RouteId_t(), route);
  const auto& automatic = automaticPtr.As<gpxx3::RouteExtension_t>();
  EXPECT_TRUE(automatic.IsAutoNamed.Get());
  EXPECT_EQ(automatic.DisplayColor->Get(), L"DarkCyan");

  gdb::Track_t track;
  const xml::WildcardPtr_t trackExtension = gpx::MakeTrackExtension(track);
  EXPECT_EQ(trackExtension.As<gpxx3::TrackExtension_t>().DisplayColor->Get(), L"White");

  const geo::Position_t here(1, 2);
  // A point with neither depth nor temperature gives a null pointer instead of an empty element,
  // so test the result before using As on it.
  EXPECT_EQ(gpx::MakeTrackPointExtension(gdb::Trackpoint_t(here)).Get(), nullptr);
  // The arguments after the position are time, depth and temperature; depth alone is enough to get
  // an element.
  const xml::WildcardPtr_t depthOnlyPtr = gpx::MakeTrackPointExtension(gdb::Trackpoint_t(here, {}, 7.5, {}));
  const auto& depthOnly = depthOnlyPtr.As<gpxx3::TrackPointExtension_t>();
  EXPECT_DOUBLE_EQ(depthOnly.Depth->Get(), 7.5);
  EXPECT_FALSE(depthOnly.Temperature.IsSet());
}

}  // namespace
