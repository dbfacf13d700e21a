// Waypoint data types: exact bodies from the layouts, read back into
// database keys and records, the reading checks and the class rules.
#include "Body.h"
#include "IOG_Exception.h"
#include "IOG_Waypoint.h"
#include "IOA_Time.h"

#include <gtest/gtest.h>

namespace {

using iog_test::Body;
using iog_test::Bytes;

// Drives the waypoint types in both directions: a key and record are filled in and encoded, and
// the bytes are compared with a body built by hand; bodies are then decoded and the stored name,
// key and record examined. Filling has to come before encoding, and decoding before storing. The
// type objects keep what they last decoded, which some tests read afterwards through further
// getters. Small builders supply the leading bytes that several layouts share, so a change in one
// of them moves the expectations of many tests.
const ioa::ProtocolEntry_t kA100{'A', 100};
constexpr std::int32_t kLat = 0x10000000;
// The two coordinates differ in size and sign, so swapped fields or a lost sign would show in the
// bodies.
constexpr std::int32_t kLon = -0x20000000;

// Fields not set here keep their defaults, and the expected bodies rely on that: an untouched
// symbol, for instance, is sent as 18 in the 16-bit symbol fields.
gdb::Waypoint_t Record(const std::wstring& comment = L"") {
  gdb::Waypoint_t record;
  record.SetPosition(geo::Position_t(kLat, kLon));
  record.SetComment(comment);
  return record;
}

Bytes Encoded(const iog::Waypoint_t& type) { return type.Encode().GetBytes(); }

// Holds the three results of StoreTo. The name is separate because the identifier comes back as
// narrow text and is not put into the key.
struct Stored {
  std::string name;
  gdb::WaypointId_t key;
  gdb::Waypoint_t record;
};

// Runs Decode and StoreTo together, so a test that expects an exception here does not say which of
// the two threw it. The frame takes the type's own packet id, and the caller's object stays loaded
// with the body for later getters.
Stored Decoded(iog::Waypoint_t& type, const Bytes& body) {
  type.Decode(iol::Frame_t(type.GetId(), body));
  Stored s;
  type.StoreTo(s.name, s.key, s.record);
  return s;
}

// The D100 part of the fixed-width types.
Body D100Part(const std::string& id, const std::string& comment = "") {
  Body b;
  // The sizes are 6 + 8 + 4 + 40 = 58 bytes, so the next field of a longer type starts at offset
  // 58 and the comment at offset 18.
  b.Fixed(id, 6).Pos(kLat, kLon).U32(0).Fixed(comment, 40);
  return b;
}

TEST(WaypointTypes, PacketIdFollowsTheProtocol) {
  EXPECT_EQ(iog::D100Wpt_t({'A', 100}).GetId(), 35);
  EXPECT_EQ(iog::D100Wpt_t({'A', 200}).GetId(), 30);
  EXPECT_EQ(iog::D100Wpt_t({'A', 201}).GetId(), 30);
  EXPECT_EQ(iog::D100Wpt_t({'A', 400}).GetId(), 19);
  // The constructor itself refuses a number without a packet id, and a tag other than 'A' even
  // when the number is known.
  EXPECT_THROW(iog::D100Wpt_t({'A', 300}), glo::Assert_t);
  EXPECT_THROW(iog::D100Wpt_t({'D', 100}), glo::Assert_t);
}

TEST(WaypointTypes, D100UpperCasesPadsAndDropsBlanks) {
  iog::D100Wpt_t d100(kA100);
  d100.FillFrom(gdb::WaypointId_t(L"ab c"), Record(L"Hi"));
  const Bytes body = D100Part("ABC", "HI");
  ASSERT_EQ(body.size(), 58u);
  EXPECT_EQ(Encoded(d100), body);

  const Stored s = Decoded(d100, body);
  EXPECT_EQ(s.name, "ABC");
  EXPECT_EQ(s.record.GetComment(), L"HI");
  EXPECT_EQ(s.record.GetPosition().GetLatitude(), kLat);
  EXPECT_EQ(s.record.GetPosition().GetLongitude(), kLon);
  // The identifier was returned only as the name, so the key is still equal to an empty one.
  EXPECT_EQ(s.key, gdb::WaypointId_t());
  // Fixed text goes through the ANSI code page, upper-cased.
  d100.FillFrom(gdb::WaypointId_t(L"x"), Record(L"caf\u00e9"));
  const Bytes cafe = Encoded(d100);
  // Offset 18 is the start of the comment. The accented letter 0xE9 has become its capital, 0xC9,
  // and the fifth byte shows the blank padding.
  EXPECT_EQ(Bytes(cafe.begin() + 18, cafe.begin() + 23), (Bytes{'C', 'A', 'F', 0xC9, ' '}));
}

TEST(WaypointTypes, FixedFieldsLoseTrailingBlanksThenUnderscores) {
  // D104 keeps blanks in its identifier, so the field rule shows unchanged.
  const struct {
    std::string field;
    std::string name;
  } cases[] = {{"AB__  ", "AB"}, {"AB _  ", "AB "}, {"      ", ""}, {std::string("A\0B   ", 6), "AB"}};
  // Blanks are cut first and underscores second, with no further pass: "AB _  " becomes "AB _" and
  // then "AB ", whose uncovered blank stays. A NUL inside the field is dropped without ending the
  // text, which is why that case needs a string with an explicit length.
  for (const auto& c : cases) {
    iog::D104Wpt_t d104(kA100);
    Body b;
    // Raw puts the six bytes in as they are, so the padding under test is exactly what the case
    // lists.
    b.Raw(Bytes(c.field.begin(), c.field.end())).Pos(kLat, kLon).U32(0).Fixed("", 40).F32(0).U16(18).U8(1);
    EXPECT_EQ(Decoded(d104, b).name, c.name) << c.field;
  }
}

TEST(WaypointTypes, D101AndD102CarryDistanceAndSymbol) {
  gdb::Waypoint_t record = Record();
  record.SetProximityDistance(25.5);
  record.SetSymbol(gdb::Symbol_t{8});
  iog::D101Wpt_t d101(kA100);
  d101.FillFrom(gdb::WaypointId_t(L"wp1"), record);
  // D101 adds a 4-byte distance and a one-byte symbol to the 58 bytes, 63 in all.
  Bytes body = D100Part("WP1").F32(25.5f).U8(8);
  ASSERT_EQ(body.size(), 63u);
  EXPECT_EQ(Encoded(d101), body);
  Stored s = Decoded(d101, body);
  EXPECT_EQ(s.record.GetSymbol(), gdb::Symbol_t{8});
  EXPECT_EQ(*s.record.GetProximityDistance(), 25.5);
  body.back() = 20;  // no symbol row: the default symbol
  EXPECT_EQ(Decoded(d101, body).record.GetSymbol(), gdb::kDefaultSymbol);

  record.SetProximityDistance({});
  record.SetSymbol(gdb::Symbol_t{117});  // Geocache
  iog::D102Wpt_t d102(kA100);
  d102.FillFrom(gdb::WaypointId_t(L"wp2"), record);
  // Symbol 117 is device number 8255, which does not fit in a byte; D102 has a 16-bit field for it
  // and is one byte longer than D101.
  body = D100Part("WP2").F32(0).U16(8255);
  ASSERT_EQ(body.size(), 64u);
  EXPECT_EQ(Encoded(d102), body);
  s = Decoded(d102, body);
  EXPECT_EQ(s.record.GetSymbol(), gdb::Symbol_t{117});
  // The unset distance went out as 0 and returns as a distance that is set to 0.0. This layout
  // does not bring back the difference.
  EXPECT_EQ(*s.record.GetProximityDistance(), 0.0);
}

TEST(WaypointTypes, D103SymbolAndDisplayTables) {
  gdb::Waypoint_t record = Record();
  record.SetSymbol(gdb::Symbol_t{0});  // Anchor
  record.SetDisplayMode(gdb::DisplayMode_t::SymbolOnly);
  iog::D103Wpt_t d103(kA100);
  d103.FillFrom(gdb::WaypointId_t(L"A"), record);
  // D103 numbers symbols by its own short table: database symbol 0 is sent as 6, not as the 0 that
  // the large symbol table gives.
  const Bytes body = D100Part("A").U8(6).U8(1);
  ASSERT_EQ(body.size(), 60u);
  EXPECT_EQ(Encoded(d103), body);
  Stored s = Decoded(d103, body);
  EXPECT_EQ(s.record.GetSymbol(), gdb::Symbol_t{0});
  EXPECT_EQ(s.record.GetDisplayMode(), gdb::DisplayMode_t::SymbolOnly);

  record.SetSymbol(gdb::Symbol_t{1});  // Bell: no row, sent as 0, read as Waypoint
  d103.FillFrom(gdb::WaypointId_t(L"A"), record);
  // Index 58 is the symbol byte, the first one after the shared part.
  EXPECT_EQ(Encoded(d103)[58], 0);
  EXPECT_EQ(Decoded(d103, Encoded(d103)).record.GetSymbol(), gdb::kDefaultSymbol);

  // Each body has one value outside its table, symbol 16 or display 3. Here the frame is refused,
  // whereas D101 turns an unknown symbol into the default.
  EXPECT_THROW(Decoded(d103, D100Part("A").U8(16).U8(0)), iol::BadFrame_t);
  EXPECT_THROW(Decoded(d103, D100Part("A").U8(0).U8(3)), iol::BadFrame_t);
}

TEST(WaypointTypes, D104And155DisplayBytes) {
  const Body base = D100Part("A").F32(0).U16(18);
  iog::D104Wpt_t d104(kA100);
  // The builder calls append to the object they are made on, so each case starts from a fresh copy
  // of the shared base.
  EXPECT_EQ(Decoded(d104, Body(base).U8(0)).record.GetDisplayMode(), gdb::DisplayMode_t::SymbolAndName);
  EXPECT_EQ(Decoded(d104, Body(base).U8(5)).record.GetDisplayMode(), gdb::DisplayMode_t::SymbolAndDescription);
  EXPECT_EQ(Decoded(d104, Body(base).U8(1)).record.GetDisplayMode(), gdb::DisplayMode_t::SymbolOnly);
  // The accepted numbers are not a continuous range: 0, 1 and 5 are read, but 2 is refused.
  EXPECT_THROW(Decoded(d104, Body(base).U8(2)), iol::BadFrame_t);
  gdb::Waypoint_t record = Record();
  record.SetDisplayMode(gdb::DisplayMode_t::SymbolAndDescription);
  d104.FillFrom(gdb::WaypointId_t(L"a b"), record);
  // The identifier is upper-cased but keeps its blank, unlike in D100, where "ab c" became "ABC".
  EXPECT_EQ(Encoded(d104), Bytes(Body(D100Part("A B")).F32(0).U16(18).U8(5)));
}

TEST(WaypointTypes, D107ColourAndProximityTypes) {
  gdb::Waypoint_t record = Record();
  record.SetColor(gdb::Color_t::Red);
  record.SetProximityDistance(100);
  iog::D107Wpt_t d107(kA100);
  d107.FillFrom(gdb::WaypointId_t(L"B"), record);
  // Red is 1 in this table, while D108 sends the same colour as 9. The untouched symbol goes out
  // as 0, as in D103.
  const Bytes body = D100Part("B").U8(0).U8(0).F32(100).U8(1);
  ASSERT_EQ(body.size(), 65u);
  EXPECT_EQ(Encoded(d107), body);
  EXPECT_EQ(Decoded(d107, body).record.GetColor(), gdb::Color_t::Red);
  record.SetColor(gdb::Color_t::Black);  // no row: 0
  d107.FillFrom(gdb::WaypointId_t(L"B"), record);
  EXPECT_EQ(Encoded(d107).back(), 0);
  EXPECT_THROW(Decoded(d107, D100Part("B").U8(0).U8(0).F32(1).U8(4)), iol::BadFrame_t);

  iog::D400Prx_t d400({'A', 400});
  d400.FillFrom(gdb::WaypointId_t(L"P X"), record);
  // D400 is the D100 part followed by the distance alone. The identifier loses its blank, so "P X"
  // is sent as "PX".
  EXPECT_EQ(Encoded(d400), Bytes(D100Part("PX").F32(100)));
  EXPECT_EQ(*Decoded(d400, Encoded(d400)).record.GetProximityDistance(), 100.0);

  iog::D403Prx_t d403({'A', 400});
  d403.FillFrom(gdb::WaypointId_t(L"P"), record);
  // D403 puts a symbol and a display byte before the distance and has no place for the record's
  // colour.
  EXPECT_EQ(Encoded(d403), Bytes(D100Part("P").U8(0).U8(0).F32(100)));
}

TEST(WaypointTypes, D105TerminatedIdentifier) {
  gdb::Waypoint_t record = Record();
  record.SetSymbol(gdb::Symbol_t{117});
  iog::D105Wpt_t d105({'A', 200});
  d105.FillFrom(gdb::WaypointId_t(std::wstring(70, L'x')), record);
  // Of 70 characters 63 are sent, which with the closing NUL fill 64 bytes. Reading accepts 64
  // characters when no NUL comes first, so the longest name read is one longer than the longest
  // one written.
  const Bytes body = Body().Pos(kLat, kLon).U16(8255).Str(std::string(63, 'X'));
  EXPECT_EQ(Encoded(d105), body);
  const Stored s = Decoded(d105, body);
  EXPECT_EQ(s.name, std::string(63, 'X'));
  EXPECT_EQ(s.record.GetSymbol(), gdb::Symbol_t{117});
  // 64 bytes without a NUL end the field.
  EXPECT_EQ(Decoded(d105, Body().Pos(kLat, kLon).U16(18).Fixed(std::string(64, 'Y'), 64)).name,
            std::string(64, 'Y'));
}

TEST(WaypointTypes, D106ClassesAndLinks) {
  gdb::WaypointId_t key(L"n1");
  key.SetType(static_cast<gdb::WaypointType_t::Type_t>(9));
  iog::D106Wpt_t d106({'A', 201});
  d106.FillFrom(key, Record());
  const auto body = [](std::uint8_t cls, std::uint8_t link) {
    // The link byte stands at offset 7, between two groups of a 32-bit -1 and a 16-bit 0.
    return Bytes(Body().U8(cls).I32(-1).U16(0).U8(link).I32(-1).U16(0).Pos(kLat, kLon).U16(18).Str("N1").Str(""));
  };
  // Type 9 is sent as class 255, although a received 131 also reads as type 9; the two directions
  // are not mirror images.
  EXPECT_EQ(Encoded(d106), body(255, 255));

  const struct {
    std::uint8_t cls;
    std::int32_t type;
    std::uint16_t word;
  } classes[] = {{0, 0, 0}, {129, 8, 0}, {130, 8, 41}, {131, 9, 0}, {144, 11, 0}, {145, 8, 32},
                 {146, 11, 0}, {147, 12, 0}, {148, 10, 0}};
  // Several classes share one database type, and for type 8 the subclass word keeps some of them
  // apart: 129 gives 0, 130 gives 41 and 145 gives 32. Classes 144 and 146 both read as type 11
  // with word 0.
  for (const auto& c : classes) {
    const Stored s = Decoded(d106, body(c.cls, 255));
    EXPECT_EQ(s.key.GetType(), c.type) << int(c.cls);
    EXPECT_EQ(s.key.GetSubclassWord(), c.word) << int(c.cls);
  }
  const struct {
    std::uint8_t link;
    std::uint32_t type, direction;
  } links[] = {{160, 1, 0}, {161, 1, 0}, {162, 1, 1}, {163, 1, 2}, {164, 2, 0},
               {165, 2, 0}, {166, 2, 1}, {167, 2, 2}, {255, 3, 0}};
  for (const auto& l : links) {
    // The stored result is not needed; the call loads the link byte into d106, where GetLink finds
    // it.
    Decoded(d106, body(0, l.link));
    gdb::Path_t path;
    d106.GetLink(path);
    EXPECT_EQ(path.GetType(), l.type) << int(l.link);
    EXPECT_EQ(path.GetDirection(), l.direction) << int(l.link);
  }
  // Class 132 lies in the gap between 131 and 144, and link 168 is one past the last listed value
  // before 255.
  EXPECT_THROW(Decoded(d106, body(132, 255)), iol::BadFrame_t);
  EXPECT_THROW(Decoded(d106, body(0, 168)), iol::BadFrame_t);
}

// D108 body of a plain user waypoint: class 0, default subclass.
Body D108Plain(std::uint8_t color, std::uint8_t display, std::uint16_t symbol) {
  Body b;
  // These fields add up to 32 bytes and end with the position, which is why other tests compare
  // just the first 32 bytes with this helper.
  b.U8(0).U8(color).U8(display).U8(0x60).U16(symbol).U8(0).U8(0).I32(0).I32(-1).Repeat(0xFF, 8).Pos(kLat, kLon);
  return b;
}

TEST(WaypointTypes, D108FullBody) {
  gdb::Waypoint_t record = Record(L"on top caf\u00e9");
  record.SetColor(gdb::Color_t::Red);
  record.SetSymbol(gdb::Symbol_t{106});  // Summit
  record.SetProximityDistance(50);
  iog::D108Wpt_t d108(kA100);
  d108.FillFrom(gdb::WaypointId_t(L"Cairn"), record);
  // Red is 9 in this table and symbol 106 is device number 8246. The text further down keeps its
  // case, and the accented letter stays 0xE9, unlike in the fixed-width types.
  const Bytes body = D108Plain(9, 0, 8246)
                         .Unknown()
                         .Unknown()
                         .F32(50)
                         .Fixed("", 2)
                         .Fixed("", 2)
                         .Str("Cairn")
                         .Str("on top caf\xE9")
                         .Str("")
                         .Str("")
                         .Str("")
                         .Str("");
  EXPECT_EQ(Encoded(d108), body);
  const Stored s = Decoded(d108, body);
  EXPECT_EQ(s.name, "Cairn");
  EXPECT_EQ(s.record.GetComment(), L"on top caf\u00e9");
  // Altitude and depth were sent as unknown and come back unset, so here a missing value is not
  // mistaken for 0.
  EXPECT_FALSE(s.record.GetPosition().GetAltitude().IsSet());
  EXPECT_FALSE(s.record.GetDepth().IsSet());
  EXPECT_EQ(s.record.GetColor(), gdb::Color_t::Red);
  EXPECT_EQ(s.record.GetSymbol(), gdb::Symbol_t{106});
  EXPECT_EQ(*s.record.GetProximityDistance(), 50.0);
}

TEST(WaypointTypes, D108SubclassAboveAByteSendsAPlainWaypoint) {
  gdb::WaypointId_t key(L"Dock", static_cast<gdb::WaypointType_t::Type_t>(9), L"NO", 5, 6, gdb::SubclassBytes_t(8, 1),
                        300, 7);
  gdb::Waypoint_t record = Record(L"keep");
  record.SetFacility(L"gone");
  iog::D108Wpt_t d108(kA100);
  // The subclass word 300 is above 255. Instead of cutting it short, the type gives up the whole
  // subclass: class 0 is sent, and the country code and facility go with it, while name and
  // comment are kept.
  d108.FillFrom(key, record);
  const Bytes body = Encoded(d108);
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 32), Bytes(D108Plain(255, 0, 18)));
  const Stored s = Decoded(d108, body);
  EXPECT_EQ(s.key.GetType(), 0);
  EXPECT_EQ(s.key.GetCountryCode(), L"");
  EXPECT_EQ(s.record.GetComment(), L"keep");
  EXPECT_EQ(s.record.GetFacility(), L"");
}

TEST(WaypointTypes, D108ReadingChecks) {
  const auto body = [](std::uint8_t cls, std::uint8_t color, std::uint8_t display) {
    Body b;
    b.U8(cls).U8(color).U8(display).U8(0x60).U16(18).U8(0).U8(0).I32(0).I32(-1).Repeat(0xFF, 8).Pos(kLat, kLon);
    // The zero bytes at the end are five empty strings, each a lone NUL: the comment and the four
    // texts after it.
    b.Unknown().Unknown().Unknown().Fixed("", 4).Str("X").Repeat(0, 5);
    return Bytes(b);
  };
  iog::D108Wpt_t d108(kA100);
  // Display 2 and colour 15 are accepted here; the refused bodies below use the next number up for
  // each.
  EXPECT_EQ(Decoded(d108, body(132, 15, 2)).key.GetType(), 12);
  EXPECT_EQ(Decoded(d108, body(0, 255, 0)).record.GetColor(), gdb::Color_t::None);
  // Class 255 has no database class: refused rather than looked up.
  for (const Bytes& bad : {body(255, 0, 0), body(71, 0, 0), body(1, 0, 0), body(0, 16, 0), body(0, 0, 3)}) {
    // Each body differs from a valid one in a single byte: three have a class without a database
    // type, one has colour 16 and one has display 3.
    EXPECT_THROW(Decoded(d108, bad), iol::BadFrame_t);
  }
}

// The third byte packs two values, colour in the low five bits and display above them: 0x1F is
// colour 31 with display 0, and 0x40 | 15 is colour 15 with display 2.
Body D109Head(std::uint8_t type, std::uint8_t cls, std::uint8_t colorDisplay, std::uint8_t attribute,
              std::uint16_t w = 0) {
  Body b;
  // As in D108, the head is 32 bytes long and ends with the position.
  b.U8(type).U8(cls).U8(colorDisplay).U8(attribute).U16(18).U16(w).I32(0).I32(-1).Repeat(0xFF, 8).Pos(kLat, kLon);
  return b;
}

TEST(WaypointTypes, D109FullBodyAndClassRules) {
  gdb::WaypointId_t key(L"Well");
  // The key keeps its default type, which is sent as class 0. For that class the subclass word,
  // the high bits and the place texts are left out, so the values set here and below must not show
  // up in the body.
  key.SetSubclassWord(5);
  gdb::Waypoint_t record = Record(L"deep one");
  geo::Position_t position = record.GetPosition();
  position.SetAltitude(120.5);
  record.SetPosition(position);
  record.SetFacility(L"Depot");
  record.SetCity(L"Mossbury");
  record.SetAddress(L"1 Lane");
  record.SetCrossRoad(L"Mill Rd");
  record.SetSubclassHighBits(3);
  // The field holds whole seconds; 90.5 is sent as 91.
  record.SetEstimatedTimeEnRoute(glo::TimeSpan_t(90.5));
  iog::D109Wpt_t d109(kA100);
  d109.FillFrom(key, record);
  const Bytes body = D109Head(1, 0, 0x1F, 0x70)
                         .F32(120.5f)
                         .Unknown()
                         .Unknown()
                         .Fixed("", 4)
                         .U32(91)
                         .Str("Well")
                         .Str("deep one")
                         .Repeat(0, 4);
  EXPECT_EQ(Encoded(d109), body);
  const Stored s = Decoded(d109, body);
  EXPECT_EQ(s.name, "Well");
  EXPECT_EQ(*s.record.GetPosition().GetAltitude(), 120.5);
  EXPECT_EQ(s.record.GetColor(), gdb::Color_t::None);
  EXPECT_EQ(s.record.GetDisplayMode(), gdb::DisplayMode_t::SymbolAndName);
  // The 3 set above was not sent, so reading gives 0.
  EXPECT_EQ(s.record.GetSubclassHighBits(), 0);
}

TEST(WaypointTypes, D109SubclassWordSplitsValueAndFlags) {
  gdb::WaypointId_t key(L"S", static_cast<gdb::WaypointType_t::Type_t>(8), L"", 1, 2, gdb::SubclassBytes_t(8, 3), 0x123,
                        0xFFFFFFFF);
  gdb::Waypoint_t record = Record();
  // The high bits go above the 11 bits of the value: 0x15 shifted left by 11 is 0xA800, and with
  // 0x123 that makes 0xA923. Reading splits the word at the same bit.
  record.SetSubclassHighBits(0x15);
  iog::D109Wpt_t d109(kA100);
  d109.FillFrom(key, record);
  const Bytes body = Encoded(d109);
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 32),
            Bytes(Body().U8(1).U8(128).U8(0x1F).U8(0x70).U16(18).U16(0xA923).I32(1).I32(2).Repeat(3, 8).Pos(kLat,
                                                                                                          kLon)));
  const Stored s = Decoded(d109, body);
  EXPECT_EQ(s.key.GetSubclassWord(), 0x123);
  EXPECT_EQ(s.record.GetSubclassHighBits(), 0x15);
  EXPECT_EQ(s.key.GetType(), 8);
  EXPECT_EQ(s.key.GetSubclassA(), 1u);
  EXPECT_EQ(s.key.GetSubclassB(), 2u);

  // A value that needs more than 11 bits goes as a plain waypoint, never into the flag bits.
  key.SetSubclassWord(2048);
  d109.FillFrom(key, record);
  const Bytes plain = Encoded(d109);
  // The rest of the subclass falls back as well: the two numbers become 0 and -1 and the eight
  // bytes 0xFF, so nothing of the old key is left half valid.
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 32), Bytes(D109Head(1, 0, 0x1F, 0x70)));
}

TEST(WaypointTypes, D109ReadingChecks) {
  const auto body = [](Body head) { return Bytes(head.Unknown().Unknown().Unknown().Fixed("", 4).U32(0).Str("X").Repeat(0, 5)); };
  iog::D109Wpt_t d109(kA100);
  // Attribute 0x74 is accepted although the type itself sends 0x70, so reading does not ask for an
  // exact match; 0x6F below is refused.
  EXPECT_EQ(Decoded(d109, body(D109Head(1, 0, 0x40 | 15, 0x74))).record.GetDisplayMode(),
            gdb::DisplayMode_t::SymbolAndDescription);
  // The bad values in turn are type 2, attribute 0x6F, class 255, class 1, colour 16, and display
  // 3, which is 0x60 shifted right by 5.
  for (const Bytes& bad : {body(D109Head(2, 0, 0, 0x70)), body(D109Head(1, 0, 0, 0x6F)), body(D109Head(1, 255, 0, 0x70)),
                           body(D109Head(1, 1, 0, 0x70)), body(D109Head(1, 0, 16, 0x70)),
                           body(D109Head(1, 0, 0x60, 0x70))}) {
    EXPECT_THROW(Decoded(d109, bad), iol::BadFrame_t);
  }
}

TEST(WaypointTypes, D109BKeepsTheSecondValue) {
  gdb::WaypointId_t key(L"B", static_cast<gdb::WaypointType_t::Type_t>(8), L"", 1, 7, gdb::SubclassBytes_t(8, 0), 0, 99);
  iog::D109BWpt_t d109b(kA100);
  d109b.FillFrom(key, Record());
  const Bytes body = Encoded(d109b);
  // Bytes 12 to 15 are where D109 sends the second subclass number. D109B puts the extra id 99
  // there, so the key's own second number, 7, is not sent and reads back as 0xFFFFFFFF.
  EXPECT_EQ(Bytes(body.begin() + 12, body.begin() + 16), Bytes(Body().I32(99)));
  const Stored s = Decoded(d109b, body);
  EXPECT_EQ(s.key.GetExtraId(), 99u);
  EXPECT_EQ(s.key.GetSubclassB(), 0xFFFFFFFFu);
}

Body D110Tail(Body head, std::uint32_t time) {
  // After the time to arrival D110 adds temperature, time and categories, ahead of the terminated
  // texts. The temperature and categories are fixed at 21.5 and 5, so a record compared with this
  // body needs both.
  head.Unknown().Unknown().Unknown().Fixed("", 4).U32(0).F32(21.5f).U32(time).U16(5).Str("T").Repeat(0, 5);
  return head;
}

TEST(WaypointTypes, D110TimeColourAndCategories) {
  gdb::Waypoint_t record = Record();
  record.SetTemperature(21.5);
  record.SetTime(glo::Time_t(1990, 1, 1, 0, 0, 0));
  record.SetCategories(5);
  iog::D110Wpt_t d110(kA100);
  d110.FillFrom(gdb::WaypointId_t(L"T"), record);
  // The time counts seconds from the start of 31 December 1989, so midnight on 1 January 1990 is
  // one day, 86400. A record without a colour is sent as colour 0 here, not as the 31 that D109
  // uses.
  const Bytes body = D110Tail(D109Head(1, 0, 0, 0x80), 86400);
  EXPECT_EQ(Encoded(d110), body);
  Stored s = Decoded(d110, body);
  EXPECT_EQ(s.record.GetColor(), gdb::Color_t::Black);  // colour 0 reads back as Black
  EXPECT_EQ(*s.record.GetTemperature(), 21.5);
  EXPECT_EQ(*s.record.GetTime(), glo::Time_t(1990, 1, 1, 0, 0, 0));
  EXPECT_EQ(s.record.GetCategories(), 5);

  // A time before the device epoch goes as none instead of failing an assertion.
  record.SetTime(glo::Time_t(1989, 12, 30, 23, 59, 59));
  d110.FillFrom(gdb::WaypointId_t(L"T"), record);
  // This time is one second before the epoch; 0xFFFFFFFF marks it as missing and reads back as
  // unset.
  EXPECT_EQ(Encoded(d110), Bytes(D110Tail(D109Head(1, 0, 0, 0x80), 0xFFFFFFFF)));
  EXPECT_FALSE(Decoded(d110, Encoded(d110)).record.GetTime().IsSet());

  // Colour bits above 16 and display bits above 2 read as 0.
  s = Decoded(d110, D110Tail(D109Head(1, 1, 0x60 | 17, 0x80), 0));
  EXPECT_EQ(s.record.GetColor(), gdb::Color_t::Black);
  EXPECT_EQ(s.record.GetDisplayMode(), gdb::DisplayMode_t::SymbolAndName);
  EXPECT_EQ(s.key.GetType(), 13);
  // The faults in turn are class 255, attribute 0x70, which is what D109 sends, and type 0.
  for (const Bytes& bad : {Bytes(D110Tail(D109Head(1, 255, 0, 0x80), 0)), Bytes(D110Tail(D109Head(1, 0, 0, 0x70), 0)),
                           Bytes(D110Tail(D109Head(0, 0, 0, 0x80), 0))}) {
    EXPECT_THROW(Decoded(d110, bad), iol::BadFrame_t);
  }
  // A subclass value of 2048 or more goes as a plain waypoint here too.
  gdb::WaypointId_t key(L"T", static_cast<gdb::WaypointType_t::Type_t>(8), L"", 0, 0, gdb::SubclassBytes_t(8, 0), 4000,
                        0xFFFFFFFF);
  d110.FillFrom(key, Record());
  const Bytes plain = Encoded(d110);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 32), Bytes(D109Head(1, 0, 0, 0x80)));
}

TEST(WaypointTypes, D150AltitudeOnlyForClassOne) {
  gdb::WaypointId_t key(L"ap");
  key.SetType(static_cast<gdb::WaypointType_t::Type_t>(1));
  key.SetCountryCode(L"de");
  gdb::Waypoint_t record = Record(L"tower");
  geo::Position_t position = record.GetPosition();
  position.SetAltitude(312.7);
  record.SetPosition(position);
  record.SetCity(L"Ostby");
  record.SetState(L"NI");
  record.SetFacility(L"Field");
  iog::D150Wpt_t d150(kA100);
  d150.FillFrom(key, record);
  // Only the class byte varies, so the body for class 4 still carries an altitude and place texts,
  // and leaving them out is up to the reading side.
  const auto body = [](std::uint8_t cls) {
    return Bytes(Body().Fixed("AP", 6).Fixed("DE", 2).U8(cls).Pos(kLat, kLon).U16(312).Fixed("OSTBY", 24).Fixed("NI", 2)
                     .Fixed("FIELD", 30).Fixed("TOWER", 40));
  };
  ASSERT_EQ(body(0).size(), 115u);
  // Type 1 is sent as class 0. The altitude field takes whole numbers, so 312.7 goes out as 312
  // and the fraction is lost.
  EXPECT_EQ(Encoded(d150), body(0));
  Stored s = Decoded(d150, body(0));
  EXPECT_EQ(s.key.GetType(), 1);
  EXPECT_EQ(s.key.GetCountryCode(), L"DE");
  EXPECT_EQ(*s.record.GetPosition().GetAltitude(), 312.0);
  EXPECT_EQ(s.record.GetFacility(), L"FIELD");
  s = Decoded(d150, body(4));  // the user class keeps neither altitude nor place
  EXPECT_EQ(s.key.GetType(), 0);
  EXPECT_FALSE(s.record.GetPosition().GetAltitude().IsSet());
  EXPECT_EQ(s.record.GetCity(), L"");
  EXPECT_EQ(s.key.GetCountryCode(), L"");
  EXPECT_THROW(Decoded(d150, body(7)), iol::BadFrame_t);
}

Body D151Body(std::uint8_t cls, const std::string& id = "PIER7") {
  Body b = D100Part(id);
  // These fields bring the 58 shared bytes to 124. The class is the last of them, at index 123,
  // and D154 and D155 append their extra fields after it.
  b.F32(0).Fixed("HARBOUR", 30).Fixed("LUNDE", 24).Fixed("NS", 2).U16(12).Fixed("NO", 2).U8(0).U8(cls);
  return b;
}

TEST(WaypointTypes, D151FamilyBodiesAndClasses) {
  gdb::WaypointId_t key(L"Pier 7");
  key.SetType(static_cast<gdb::WaypointType_t::Type_t>(1));
  key.SetCountryCode(L"no");
  gdb::Waypoint_t record = Record();
  geo::Position_t position = record.GetPosition();
  position.SetAltitude(12.9);
  record.SetPosition(position);
  record.SetFacility(L"Harbour");
  record.SetCity(L"Lunde");
  record.SetState(L"ns");
  iog::D151Wpt_t d151(kA100);
  d151.FillFrom(key, record);
  ASSERT_EQ(D151Body(0).bytes.size(), 124u);
  // The blank in "Pier 7" is dropped, the texts are upper-cased, and altitude 12.9 is cut to 12.
  EXPECT_EQ(Encoded(d151), Bytes(D151Body(0)));
  Stored s = Decoded(d151, D151Body(0));
  EXPECT_EQ(s.name, "PIER7");
  EXPECT_EQ(s.key.GetType(), 1);
  EXPECT_EQ(*s.record.GetPosition().GetAltitude(), 12.0);
  EXPECT_EQ(s.record.GetComment(), L"HARBOUR");  // an empty comment takes the facility name
  // A locked waypoint has its own exception, so a caller can tell it from a class number that is
  // not valid at all.
  EXPECT_THROW(Decoded(d151, D151Body(3)), iog::WaypointLocked_t);
  EXPECT_THROW(Decoded(d151, D151Body(4)), iol::BadFrame_t);

  iog::D152Wpt_t d152(kA100);
  // The same class number means different things in the family: 3 is locked in D151 but type 4 in
  // D152, where 5 is the locked one. In D154 it is 9.
  EXPECT_EQ(Decoded(d152, D151Body(3)).key.GetType(), 4);
  EXPECT_THROW(Decoded(d152, D151Body(5)), iog::WaypointLocked_t);
  EXPECT_THROW(Decoded(d152, D151Body(6)), iol::BadFrame_t);

  // D154: database class 5 goes as 4, which is the user class.
  key.SetType(static_cast<gdb::WaypointType_t::Type_t>(5));
  iog::D154Wpt_t d154(kA100);
  d154.FillFrom(key, record);
  const Bytes sent = Encoded(d154);
  ASSERT_EQ(sent.size(), 126u);
  EXPECT_EQ(sent[123], 4);
  s = Decoded(d154, sent);
  EXPECT_EQ(s.key.GetType(), 0);
  // Reading class 4 gives a user waypoint, so the facility is dropped even though the body
  // contains it.
  EXPECT_EQ(s.record.GetFacility(), L"");
  EXPECT_TRUE(d154.GetRouteStoreFlag());
  for (std::uint8_t cls = 5; cls <= 8; ++cls) {
    // The call is made for its effect on d154: the flag belongs to the body decoded last.
    Decoded(d154, Body(D151Body(cls)).U16(18));
    EXPECT_FALSE(d154.GetRouteStoreFlag()) << int(cls);
  }
  // Class 8 gives type 0 just as class 4 does, so the stored type alone does not separate them;
  // the route flag does.
  EXPECT_EQ(Decoded(d154, Body(D151Body(8)).U16(18)).key.GetType(), 0);
  EXPECT_THROW(Decoded(d154, Body(D151Body(9)).U16(18)), iog::WaypointLocked_t);

  // D155 keeps blanks and carries a display byte.
  iog::D155Wpt_t d155(kA100);
  // The key still holds type 5 from the D154 case and has to return to type 1, which is sent as
  // class 0.
  key.SetType(static_cast<gdb::WaypointType_t::Type_t>(1));
  d155.FillFrom(key, record);
  // The default display mode is written as 3, although reading also accepts 0.
  EXPECT_EQ(Encoded(d155), Bytes(Body(D151Body(0, "PIER 7")).U16(18).U8(3)));
  EXPECT_EQ(Decoded(d155, Body(D151Body(0, "PIER 7")).U16(18).U8(0)).name, "PIER 7");
  EXPECT_THROW(Decoded(d155, Body(D151Body(0)).U16(18).U8(2)), iol::BadFrame_t);
}

TEST(WaypointTypes, PositionOutsideTheEarthIsInvalidUserData) {
  iog::D100Wpt_t d100(kA100);
  const Bytes body = Body().Fixed("X", 6).Pos(0x40000001, 0).U32(0).Fixed("", 40);
  // The reason code has to be examined, so the exception is caught by hand; FAIL reports the case
  // where nothing is thrown.
  try {
    Decoded(d100, body);
    FAIL();
  } catch (const iog::InvalidUserData_t& e) {
    EXPECT_EQ(e.GetReason(), 0);
  }
  // The limit is inclusive: latitude 0x40000000 is accepted, and one unit more is refused.
  EXPECT_NO_THROW(Decoded(d100, Body().Fixed("X", 6).Pos(0x40000000, 0).U32(0).Fixed("", 40)));
}

TEST(WaypointTypes, SubclassBytesReadOnlyWhenComplete) {
  gdb::SubclassBytes_t bytes(8, 0xAA);
  iol::Frame_t frame(1, Bytes{1, 2, 3, 4, 5, 6, 7});
  iol::FrameStream_t shortStream(frame);
  iog::ReadSubclassData(shortStream, bytes);
  // Seven bytes are one too few, so the target keeps its old contents and is not partly
  // overwritten.
  EXPECT_EQ(bytes, gdb::SubclassBytes_t(8, 0xAA));
  iol::Frame_t full(1, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9});
  iol::FrameStream_t stream(full);
  iog::ReadSubclassData(stream, bytes);
  // With nine bytes available only the first eight are taken, and the 9 does not reach the target.
  EXPECT_EQ(bytes, (gdb::SubclassBytes_t{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
