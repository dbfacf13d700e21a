/*
 * Checks the bytes that the POI record writers produce, then checks that a compact point list
 * gives back what was put in. The writer tests run a callback on an in-memory stream and compare
 * the result with bytes spelled out by hand or assembled with the Bytes and Record helpers. Most
 * points come from one builder with a fixed position, so their expected main parts start with 100
 * and 200. The list test uses no stream: it adds, truncates and adds again, then compares every
 * point field by field.
 */
#include "BIN_stringstream.h"
#include "GLO_Exception.h"
#include "POI_PointList.h"
#include "POI_PoiWrite.h"
#include "POI_Record.h"
#include "PoiBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using tstpoi::Bytes;
using tstpoi::Record;

// Builds the string from the buffer's two ends, so zero bytes inside a record stay in the
// comparison.
std::string Written(const std::function<void(bin::ostream&)>& write) {
  bin::stringstream s;
  write(s);
  const auto& b = s.GetBuffer();
  return std::string(b.begin(), b.end());
}

poi::POI_t Poi(const std::wstring& name, const poi::Id_t& category = {},
               const glo::Optional_t<poi::AlertInfo_t>& alert = {}, const poi::ContactData_t& contact = {}) {
  return poi::POI_t(geo::Position_t(100, 200), name, {}, alert, L"", category, {}, contact, {});
}

TEST(PoiRecords, TextsAndHeaders) {
  // The leading 7 counts what follows it: two language bytes, a two-byte text length and three
  // characters. The literal needs its explicit size of 11, because it would otherwise end at the
  // first zero byte.
  EXPECT_EQ(Written([](bin::ostream& o) { poi::WriteLocalisedText(o, L"abc", 1252); }),
            std::string("\x07\x00\x00\x00\x45\x4E\x03\x00\x61\x62\x63", 11));
  // An empty text still gets its language and a zero length, so the outer count is 4.
  EXPECT_EQ(Written([](bin::ostream& o) { poi::WriteLocalisedText(o, L"", 1252); }),
            std::string("\x04\x00\x00\x00\x45\x4E\x00\x00", 8));
  EXPECT_EQ(Written([](bin::ostream& o) { poi::RecordHeader_t(0xFFFF, 0).Write(o); }),
            std::string("\xFF\xFF\x00\x00\x00\x00\x00\x00", 8));
  // The sizes come before the data they describe but are known only afterwards, so EndMainPart
  // must fall between the two parts and Finish after both. Here the main part is 23 and the total
  // 23 + 5 = 28, with the header itself not counted.
  EXPECT_EQ(Written([](bin::ostream& o) {
              poi::FramedRecord_t r(o, 8, 8);
              o.pad(23, 0);
              r.EndMainPart();
              o.pad(5, 1);
              r.Finish();
            }).substr(0, 12),
            Bytes().U16(8).U16(8).U32(28).U32(23).Str());
}

TEST(PoiRecords, CountedStringNeverWrapsItsCount) {
  // That makes 80000 bytes, too many for a 16-bit count, which would wrap to 14464. The largest
  // even number of bytes that fits is 65534, or 32767 characters.
  const std::wstring longText(40000, L'\u00e9');  // two bytes each in UTF-8
  const std::string written = Written([&](bin::ostream& o) { poi::WriteCountedString(o, longText, 65001); });
  ASSERT_EQ(written.size(), 2u + 65534);
  // The count is stored low byte first. The casts stop a signed char from spreading its sign bit
  // over the result.
  EXPECT_EQ(static_cast<unsigned char>(written[0]) | static_cast<unsigned char>(written[1]) << 8, 65534);
  EXPECT_EQ(written.substr(written.size() - 2), "\xC3\xA9");  // whole characters only
}

TEST(PoiRecords, AlertTable) {
  // Speeds are written in hundredths, so 13.89 becomes 1389 and 700 is held at 65535. With no
  // usable sound given, the field is 4100 without a speed and 4101 with one. That choice follows
  // the speed passed in, not the field written: the kind 2 row writes speed 0 yet expects 4101.
  struct Case {
    double distance, speed;
    glo::Optional_t<std::uint16_t> sound;
    std::int32_t kind;
    std::uint32_t distanceField, speedField, soundField;
  } const cases[] = {
      {120.4, 0, {}, 1, 120, 0, 4100},
      {100, 13.89, {}, 1, 100, 1389, 4101},
      {100, 20, {}, 2, 100, 0, 4101},             // Wayteller alerts carry no speed
      {65536.4, 0, {}, 1, 65535, 0, 4100},        // clamped, never the low bits
      {-5, 700, {}, 1, 0, 65535, 4101},
      {300, 0, std::uint16_t{0x2001}, 1, 300, 0, 0x2001},
      {300, 5, std::uint16_t{0x2002}, 1, 300, 500, 4101},  // a sound that is not in the file
  };
  poi::WriteContext_t context(1252);
  // Only this sound is registered, so the row asking for 0x2002 falls back to the default.
  context.AddSound(0x2001);
  for (const Case& c : cases) {
    poi::AlertInfo_t a;
    a.distance = c.distance;
    a.speed = c.speed;
    a.soundId = c.sound;
    a.kind = c.kind;
    const Bytes body = Bytes().U16(c.distanceField).U16(c.speedField).U16(256).U16(256).U8(1).U8(
        static_cast<std::uint32_t>(c.kind)).U16(c.soundField);
    EXPECT_EQ(Written([&](bin::ostream& o) { poi::WriteAlert(o, a, context); }), Record(3, 0, body).Str())
        << c.distance << " " << c.speed;
  }
  poi::AlertInfo_t bad;
  // The kind takes a single byte, where 256 would turn into 0, so the writer must throw instead.
  bad.kind = 256;
  EXPECT_THROW(Written([&](bin::ostream& o) { poi::WriteAlert(o, bad, context); }), glo::OutOfRange_t);
}

TEST(PoiRecords, PlainAndNestedPois) {
  const poi::WriteContext_t context(1252);
  const Bytes plainMain = Bytes().I32(100).I32(200).U16(1).U8(0).Localised("P");
  EXPECT_EQ(Written([&](bin::ostream& o) { poi::WritePoi(o, Poi(L"P"), context); }), Record(2, 0, plainMain).Str());

  poi::AlertInfo_t alert;
  alert.distance = 50;
  // The byte after the 1 tells whether the point has an alert; the contact and address tests
  // expect 0 there although their points carry nested records too.
  const Bytes main = Bytes().I32(100).I32(200).U16(1).U8(1).Localised("P");
  // The category record goes before the alert record. Nested records also change the outer
  // record's second header value from 0 to 8.
  const Bytes nested = Record(6, 0, Bytes().U16(3))
                           .Add(Record(3, 0, Bytes().U16(50).U16(0).U16(256).U16(256).U8(1).U8(1).U16(4100)));
  EXPECT_EQ(Written([&](bin::ostream& o) { poi::WritePoi(o, Poi(L"P", std::uint16_t{3}, alert), context); }),
            Record(2, 8, main, nested).Str());
}

TEST(PoiRecords, ContactSlotsTable) {
  using Entry = gdb::ContactInfo_t;
  // Texts follow the order of the bits, not of the entries: "a@b" comes first but is written after
  // "@x". An untyped entry counts as an email only with text on both sides of the @. A third phone
  // and an unknown type are dropped, a later email replaces an earlier one, and type names ignore
  // case. A typed entry with empty text still sets its bit.
  struct Case {
    std::vector<Entry> entries;
    std::uint16_t bits;
    std::vector<std::string> texts;
  } const cases[] = {
      {{Entry(L"1"), Entry(L"2"), Entry(L"3")}, 0x03, {"1", "2"}},
      {{Entry(L"a@b"), Entry(L"@x")}, 0x09, {"@x", "a@b"}},
      {{Entry(L"x@"), Entry(L"p", std::wstring(L"PHONE2"))}, 0x03, {"x@", "p"}},
      {{Entry(L"f", std::wstring(L"fax")), Entry(L"o", std::wstring(L"other"))}, 0x04, {"f"}},
      {{Entry(L"e1", std::wstring(L"email")), Entry(L"e2", std::wstring(L"Email"))}, 0x08, {"e2"}},
      {{Entry(L"", std::wstring(L"phone"))}, 0x01, {""}},
  };
  const poi::WriteContext_t context(1252);
  for (const Case& c : cases) {
    poi::ContactData_t contact;
    contact.phones = c.entries;
    Bytes rest;
    for (const std::string& t : c.texts) rest.Counted(t);
    const Bytes expected = Record(2, 0, Bytes().I32(100).I32(200).U16(1).U8(0).Localised("P"),
                                  Record(12, 8, Bytes().U16(c.bits), rest));
    EXPECT_EQ(Written([&](bin::ostream& o) { poi::WritePoi(o, Poi(L"P", {}, {}, contact), context); }),
              expected.Str())
        << c.bits;
  }
}

TEST(PoiRecords, AddressWithPostalCodeOnly) {
  poi::ContactData_t contact;
  contact.postalCode = L"12345";
  // Address parts that are empty leave neither a bit nor an empty text behind.
  const Bytes expected = Record(2, 0, Bytes().I32(100).I32(200).U16(1).U8(0).Localised("P"),
                                Record(11, 8, Bytes().U16(0x08), Bytes().Counted("12345")));
  EXPECT_EQ(Written([&](bin::ostream& o) { poi::WritePoi(o, Poi(L"P", {}, {}, contact), poi::WriteContext_t(1252)); }),
            expected.Str());
}

}  // namespace

namespace {

// A point kept compactly comes back with every field it was given, values
// that only a wide character holds included; points taken back leave the
// others as they were.
TEST(PointList, KeepsEveryFieldAsGiven) {
  poi::AlertInfo_t sounded;
  sounded.distance = 123.456;
  // Too small for a float, so storing the speed in less than a double would lose it.
  sounded.speed = 1e-300;
  sounded.soundId = std::uint16_t{0x2001};
  sounded.kind = 2;
  poi::AlertInfo_t silent;
  silent.distance = -0.0;
  poi::ContactData_t contact;
  contact.phones = {gdb::ContactInfo_t(L"555 0100"), gdb::ContactInfo_t(L"", std::wstring(L"fax"))};
  contact.street = L"1 Main St\nUnit 2";
  contact.postalCode = L"0";
  // Written as a character list because a literal would end at the leading zero. The values sit on
  // both sides of the 7-bit and 14-bit limits and include ones that are not valid Unicode, which a
  // text conversion could not carry.
  const std::wstring odd{L'\0', L'\x7F', L'\x80', L'\x3FFF', L'\x4000', L'\xD800', L'\x10FFFF',
                         static_cast<wchar_t>(0x7FFFFFFF), static_cast<wchar_t>(-1)};
  std::vector<poi::POI_t> given;
  // Ids 0 and 65535 and an empty description are all set values here, so none of them may come
  // back as unset.
  given.emplace_back(geo::Position_t(geo::kLatitudeMax, geo::kLongitudeMin, 8848.5), L"", std::uint16_t{0}, sounded,
                     L"comment", std::uint16_t{65535}, std::vector<std::wstring>{L"/a.jpg", odd}, contact,
                     std::wstring());
  given.emplace_back(geo::Position_t(geo::kLatitudeMin, geo::kLongitudeMax), odd, poi::Id_t(), silent, L"",
                     poi::Id_t(), std::vector<std::wstring>(), poi::ContactData_t(), std::wstring(L"d"));
  // The lengths 70000 and 300 are beyond what a 16-bit and an 8-bit count can hold.
  given.emplace_back(geo::Position_t(1, -1), std::wstring(70000, L'x'), poi::Id_t(),
                     glo::Optional_t<poi::AlertInfo_t>(), std::wstring(300, L'\x00E9'), poi::Id_t(),
                     std::vector<std::wstring>(), poi::ContactData_t(), glo::Optional_t<std::wstring>());
  const auto same = [](const poi::POI_t& a, const poi::POI_t& b) {
    EXPECT_EQ(a.GetPosition(), b.GetPosition());
    EXPECT_EQ(a.GetName(), b.GetName());
    EXPECT_TRUE(glo::SameOptional(a.GetSymbolId(), b.GetSymbolId()));
    EXPECT_TRUE(glo::SameOptional(a.GetCategoryId(), b.GetCategoryId()));
    // A failure here leaves only the lambda, before Get is called on an alert that is not set.
    ASSERT_EQ(a.GetAlert().IsSet(), b.GetAlert().IsSet());
    if (a.GetAlert().IsSet()) {
      const poi::AlertInfo_t& x = a.GetAlert().Get();
      const poi::AlertInfo_t& y = b.GetAlert().Get();
      // Compares the bits, since == would accept 0.0 in place of the -0.0 given above.
      EXPECT_EQ(std::memcmp(&x.distance, &y.distance, sizeof x.distance), 0);
      EXPECT_EQ(std::memcmp(&x.speed, &y.speed, sizeof x.speed), 0);
      EXPECT_TRUE(glo::SameOptional(x.soundId, y.soundId));
      EXPECT_EQ(x.kind, y.kind);
    }
    EXPECT_EQ(a.GetComment(), b.GetComment());
    EXPECT_EQ(a.GetImageFiles(), b.GetImageFiles());
    EXPECT_EQ(a.GetContact().phones, b.GetContact().phones);
    // The separators make a value that lands in the wrong field show up, as the first point must
    // give four bars between its street and its postal code.
    EXPECT_EQ(a.GetContact().street + L"|" + a.GetContact().city + L"|" + a.GetContact().state + L"|" +
                  a.GetContact().country + L"|" + a.GetContact().postalCode,
              b.GetContact().street + L"|" + b.GetContact().city + L"|" + b.GetContact().state + L"|" +
                  b.GetContact().country + L"|" + b.GetContact().postalCode);
    EXPECT_TRUE(glo::SameOptional(a.GetDescription(), b.GetDescription()));
  };
  poi::PointList_t list;
  for (const poi::POI_t& point : given) list.Add(point);
  // Drops the last two points, which are then added in swapped order, hence the 0, 2, 1 below.
  list.Truncate(1);
  list.Add(given[2]);
  list.Add(given[1]);
  ASSERT_EQ(list.size(), 3u);
  const std::size_t order[] = {0, 2, 1};
  for (std::size_t i = 0; i < 3; ++i) {
    // Names the point in failures reported from the shared lambda, whose line numbers are the same
    // for all three.
    SCOPED_TRACE(i);
    const poi::PointList_t::Item_t& item = list.GetItems()[i];
    // The position read straight from an item is compared without altitude, although the first
    // point was given 8848.5.
    EXPECT_EQ(poi::PositionOf(item), geo::Position_t(given[order[i]].GetPosition().GetLatitude(),
                                                     given[order[i]].GetPosition().GetLongitude()));
    same(list.Get(item), given[order[i]]);
    std::int32_t kind = 0;
    EXPECT_EQ(list.HasAlert(item, kind), given[order[i]].GetAlert().IsSet());
    if (given[order[i]].GetAlert().IsSet()) {
      EXPECT_EQ(kind, given[order[i]].GetAlert().Get().kind);
    }
  }
}

}  // namespace
