// GPX 1.0 bindings: the fixture read into objects, with extensions among
// the foreign children; written back, validated and re-read; invalid
// documents; trees built in code; value checks and copies.
#include "GpxTest.h"

#include "GLO_StringConv.h"
#include "gpx10/GPX10_Gpx_t.h"
#include "gpx11/GPX11_gpxType.h"
#include "gpxx2/GPXX2_RouteExtension_t.h"
#include "gpxx2/GPXX2_TrackPointExtension_t.h"
#include "gpxx2/GPXX2_WaypointExtension_t.h"
#include "gpxx3/GPXX3_WaypointExtension_t.h"

#include <gtest/gtest.h>

namespace {

using gpxtest::ReadText;
using gpxtest::WriteText;

// The type check is a non-fatal EXPECT because the ASSERT macros need a function returning void.
// The result refers into the document's tree, so the document must outlive it.
const gpx10::Gpx_t& Root(const xml::Document_t& document) {
  EXPECT_TRUE(document.GetRoot().Is<gpx10::Gpx_t>());
  return document.GetRoot().As<gpx10::Gpx_t>();
}

// How many entries of the list are placeholders.
std::size_t Placeholders(const gpx::Wildcards_t& entries) {
  std::size_t count = 0;
  for (const xml::WildcardPtr_t& entry : entries) count += entry.Is<xml::UnknownWildcard_t>() ? 1 : 0;
  return count;
}

// Walks the whole fixture. Besides binding children to members, the 1.0 classes list them in
// "any", so the sizes and indices below count ordinary children as well as extensions.
TEST(Gpx10, FixtureReadsIntoObjects) {
  const xml::Document_t document = ReadText(gpxtest::Fixture("gpx10.gpx"));
  // 65001 is the code page number of UTF-8. Read reports it through the optional that ReadText
  // passes on to the document.
  EXPECT_EQ(document.GetCodePage().Get(), 65001);
  const gpx10::Gpx_t& gpx = Root(document);
  // The root of GPX 1.1 has the same local name, "gpx"; the namespace keeps the two classes apart.
  EXPECT_FALSE(document.GetRoot().Is<gpx11::gpxType>());
  EXPECT_EQ(gpx.GetNamespace(), gpx10::NamespaceUri());
  EXPECT_EQ(gpx.version.Get(), L"1.0");
  EXPECT_EQ(gpx.creator.Get(), L"Handmade test 1.0");
  EXPECT_EQ(gpx.name->Get(), L"Ausflüge");
  EXPECT_EQ(gpx.desc->Get(), L"Places & routes");
  EXPECT_EQ(gpx.email->Get(), L"tester@example.invalid");
  EXPECT_EQ(gpx.time->Get().GetSeconds(), glo::Time_t(2009, 3, 7, 8, 5, 9).GetSeconds());
  EXPECT_DOUBLE_EQ(gpx.bounds->minlat.Get(), -90.0);
  EXPECT_DOUBLE_EQ(gpx.bounds->maxlon.Get(), 180.0);
  // Every child of "gpx" is an entry; only the last, foreign one is not a GPX element.
  ASSERT_EQ(gpx.any.size(), 14u);
  EXPECT_EQ(Placeholders(gpx.any), 14u);
  // Indices start at 0, so 12 is the last GPX child and 13 the foreign one. A placeholder still
  // knows its namespace.
  EXPECT_EQ(gpx.any[12]->GetNamespaceURI().Get(), gpx10::NamespaceUri());
  EXPECT_EQ(gpx.any[13]->GetNamespaceURI().Get(), L"urn:example:unknown");

  // Fatal, since the elements are then reached with an unchecked index.
  ASSERT_EQ(gpx.wpt.size(), 2u);
  const gpx10::Wpt_t& cafe = gpx.wpt[0];
  EXPECT_DOUBLE_EQ(cafe.lat.Get(), 47.3769);
  // 360 is a valid value in GPX 1.0; the GPX 1.1 schema refuses it for the same element.
  EXPECT_DOUBLE_EQ(cafe.magvar->Get(), 360.0);
  EXPECT_EQ(cafe.name->Get(), L"Café Grün");
  // Present but empty: the optional is set and holds an empty string, which differs from an
  // element that is missing.
  EXPECT_EQ(cafe.desc->Get(), L"");
  // The text of the URL is kept as it stands. %C3%A9 is the UTF-8 form of é, and the reader does
  // not decode it.
  EXPECT_EQ(cafe.url->Get(), L"file:///home/user/POI/caf%C3%A9.bmp");
  EXPECT_EQ(cafe.fix->Get(), L"3d");
  EXPECT_EQ(cafe.sat->Get(), 7u);
  EXPECT_EQ(cafe.dgpsid->Get(), 1023);
  // 19 ordinary children as placeholders, then the v2 extension.
  ASSERT_EQ(cafe.any.size(), 20u);
  EXPECT_EQ(Placeholders(cafe.any), 19u);
  // 19 placeholders take the indices 0 to 18, which leaves 19 for the extension.
  const auto& v2 = cafe.any[19].As<gpxx2::WaypointExtension_t>();
  EXPECT_DOUBLE_EQ(v2.Proximity->Get(), 250.0);
  EXPECT_EQ(v2.DisplayMode->Get(), L"SymbolAndName");
  ASSERT_EQ(v2.Categories->Category.size(), 2u);  // the same text twice stays twice
  EXPECT_EQ(v2.Categories->Category[1].Get(), L"Food");
  EXPECT_FALSE(v2.Depth.IsSet());

  const gpx10::Wpt_t& pole = gpx.wpt[1];
  EXPECT_DOUBLE_EQ(pole.lon.Get(), 180.0);
  EXPECT_EQ(pole.dgpsid->Get(), 0);
  // Taken with back(), as the extension is the last child of the waypoint; the number of ordinary
  // children before it does not matter then.
  const auto& v3 = pole.any.back().As<gpxx3::WaypointExtension_t>();
  EXPECT_EQ(v3.Address->StreetAddress.at(0).Get(), L"Ice Road 1");
  EXPECT_EQ(v3.Address->City->Get(), L"Amundsen");
  EXPECT_FALSE(v3.Address->State.IsSet());
  ASSERT_EQ(v3.PhoneNumber.size(), 2u);
  EXPECT_EQ(v3.PhoneNumber[0].Category->Get(), L"Work");
  // Category is an optional attribute of the phone number: the first number has it, the second
  // does not.
  EXPECT_FALSE(v3.PhoneNumber[1].Category.IsSet());

  // In a route the foreign elements stand before the points.
  const gpx10::Rte_t& route = gpx.rte.at(0);
  EXPECT_EQ(route.number->Get(), 3u);
  ASSERT_EQ(route.any.size(), 5u);
  EXPECT_TRUE(route.any[2].As<gpxx2::RouteExtension_t>().IsAutoNamed.Get());  // read from "1"
  ASSERT_EQ(route.rtept.size(), 2u);
  EXPECT_EQ(route.rtept[1].name->Get(), L"Turn");

  const gpx10::TrackPoint_t& point = gpx.trk.at(0).trkseg.at(0).trkpt.at(0);
  // A course of 0 is a value, not a missing element.
  EXPECT_DOUBLE_EQ(point.course->Get(), 0.0);
  EXPECT_DOUBLE_EQ(point.speed->Get(), 1.5);
  const auto& trackPoint = point.any.back().As<gpxx2::TrackPointExtension_t>();
  EXPECT_DOUBLE_EQ(trackPoint.Temperature->Get(), -3.5);
  EXPECT_DOUBLE_EQ(trackPoint.Depth->Get(), 12.0);
}

// Compares the first output with the second and not with the fixture, because writing normalises:
// numbers get seven decimals, booleans one spelling, and unknown elements are dropped. What has
// been written once must then stay the same.
TEST(Gpx10, FixtureWritesBackValidAndRereadsEqual) {
  const xml::Document_t document = ReadText(gpxtest::Fixture("gpx10.gpx"));
  const std::string written = WriteText(*document.GetRoot());
  const xml::Document_t again = ReadText(written);
  EXPECT_EQ(WriteText(*again.GetRoot()), written);
  if (gpxtest::HaveXmllint()) {
    EXPECT_EQ(gpxtest::Xmllint(written), "");
  }

  const gpx10::Gpx_t& gpx = Root(again);
  EXPECT_EQ(gpx.creator.Get(), L"Handmade test 1.0");
  // The foreign element of an unknown namespace is gone; the extensions stay.
  EXPECT_EQ(gpx.any.size(), 13u);
  // The extension is still the last entry after the round trip, and its two equal categories have
  // not been merged.
  EXPECT_EQ(gpx.wpt[0].any.back().As<gpxx2::WaypointExtension_t>().Categories->Category.size(), 2u);
  EXPECT_EQ(gpx.wpt[1].any.back().As<gpxx3::WaypointExtension_t>().PhoneNumber[0].Category->Get(), L"Work");
  // The index is the same as in the first reading, so the entries before the extension have kept
  // their places.
  EXPECT_TRUE(gpx.rte[0].any[2].As<gpxx2::RouteExtension_t>().IsAutoNamed.Get());
  EXPECT_EQ(gpx.rte[0].rtept.size(), 2u);

  // The boolean was "1" in the input. An empty string that is set is written as a pair of tags,
  // while an extension element without children closes itself.
  for (const char* expected : {"<x2:IsAutoNamed>true</x2:IsAutoNamed>", "<magvar>360.0000000</magvar>",
                               "<time>2009-03-07T08:05:09Z</time>", "<desc></desc>"}) {
    EXPECT_NE(written.find(expected), std::string::npos) << expected << "\n" << written;
  }
  // The schema wants foreign elements of a route ahead of its points; the refused documents below
  // include one with the reverse order.
  EXPECT_LT(written.find("RouteExtension"), written.find("<rtept"));
  EXPECT_EQ(written.find("urn:example:unknown"), std::string::npos);
}

// Each case makes one change to a fixture that is valid otherwise, so a refusal can be put down to
// that change.
TEST(Gpx10, InvalidDocumentsAreRefused) {
  const std::string fixture = gpxtest::Fixture("gpx10.gpx");
  // "from" must match the fixture to the letter, with line breaks and indentation where it spans
  // two lines. Replaced changes its first occurrence and throws if there is none, so a case cannot
  // quietly test the unchanged fixture.
  struct Case {
    const char* what;
    const char* from;
    const char* to;
  } const cases[] = {
      {"latitude above 90", R"(lat="47.3769")", R"(lat="90.5")"},
      {"longitude above 180", R"(lon="8.5417")", R"(lon="180.5")"},
      {"fix in capitals", "<fix>3d</fix>", "<fix>3D</fix>"},
      {"dgpsid above 1023", "<dgpsid>1023</dgpsid>", "<dgpsid>1024</dgpsid>"},
      {"course above 360", "<course>0</course>", "<course>360.5</course>"},
      {"missing lat", R"(<rtept lat="47.0" lon="8.0"/>)", R"(<rtept lon="8.0"/>)"},
      {"version 1.1", R"(version="1.0" creator)", R"(version="1.1" creator)"},
      {"sat not a number", "<sat>7</sat>", "<sat>seven</sat>"},
      {"v2 display mode in another case", "SymbolAndName", "symbolandname"},
      {"v2 route extension without IsAutoNamed", "<x2:IsAutoNamed>1</x2:IsAutoNamed>", ""},
      {"v2 empty categories", "<x2:Category>Food</x2:Category>\n        <x2:Category>Food</x2:Category>", ""},
      {"v2 depth not a number", "<x2:Depth>12</x2:Depth>", "<x2:Depth>twelve</x2:Depth>"},
      {"foreign element after the route points", "</rte>", "<u:x xmlns:u=\"urn:u\"/></rte>"},
  };
  for (const Case& c : cases) {
    // If the document is accepted after all, ReadError returns "(read)", which fails the check of
    // the prefix.
    const std::wstring error = gpxtest::ReadError(gpxtest::Replaced(fixture, c.from, c.to));
    // rfind with position 0 looks for the text at the very start, so 0 means "begins with" and
    // npos anything else.
    EXPECT_EQ(error.rfind(L"Error: ", 0), 0u) << c.what << ": " << glo::WideToNarrow(error, 65001);
  }
}

TEST(Gpx10, ExtensionWithoutItsMapIsAPlaceholder) {
  // Without the v2 map a v2 element is neither validated nor bound, and is not written.
  const std::string invalid = gpxtest::Replaced(gpxtest::Fixture("gpx10.gpx"), "SymbolAndName", "symbolandname");
  // Puts together the maps of GPX 1.0 and v3 and leaves v2 out.
  xml::SchemaMap_t schemas = gpx10::GetSchemaMap(gpx10::kXsdResourceId);
  const xml::SchemaMap_t v3 = gpxx3::GetSchemaMap(gpxx3::kXsdResourceId);
  schemas.insert(v3.begin(), v3.end());
  const xml::Document_t document = ReadText(invalid, schemas);
  const gpx10::Gpx_t& gpx = Root(document);
  // The 19 placeholders of the full reading plus the v2 extension, which now has no class to
  // become.
  EXPECT_EQ(Placeholders(gpx.wpt[0].any), 20u);
  // The v3 map is there, so extensions of that namespace are still validated and bound in the same
  // document.
  EXPECT_TRUE(gpx.wpt[1].any.back().Is<gpxx3::WaypointExtension_t>());
  const std::string written = WriteText(gpx);
  // Searches for the end of the namespace URI, so a leftover declaration would be found as well as
  // an element.
  EXPECT_EQ(written.find("GpxExtensions/v2"), std::string::npos) << written;
  EXPECT_NE(written.find("GpxExtensions/v3"), std::string::npos);
}

TEST(Gpx10, EmptyRootRoundTrips) {
  const xml::Document_t document =
      ReadText(R"(<gpx xmlns="http://www.topografix.com/GPX/1/0" version="1.0" creator="c"/>)");
  const gpx10::Gpx_t& gpx = Root(document);
  EXPECT_FALSE(gpx.name.IsSet());
  EXPECT_FALSE(gpx.bounds.IsSet());
  EXPECT_TRUE(gpx.wpt.empty());
  EXPECT_TRUE(gpx.any.empty());
  const std::string written = WriteText(gpx);
  // The attributes come out in the writer's own order, creator before version, although the input
  // had them the other way round.
  EXPECT_NE(written.find(R"(creator="c" version="1.0"/>)"), std::string::npos) << written;
}

TEST(Gpx10, TreeBuiltInCodeWritesAValidDocument) {
  const gpx::Wildcards_t noAny;
  // The arguments are positional: the child elements in schema order, then the foreign elements,
  // then the attributes lat and lon. An empty pair of braces leaves that optional unset, so one
  // pair too many or too few shifts the values that follow. Several values sit on their limits:
  // 360, 1023, 90 and 180.
  const gpx10::Wpt_t point(gpx::decimal_t(-12.25), {}, gpx10::degreesType(360.0), {}, gpx::string_t(L"Point"), {},
                           {}, {}, gpx::string_t(L"file:///home/user/a.bmp"), {}, gpx::string_t(L"Flag"), {},
                           gpx10::fixType(L"none"), gpx::unsignedInt_t(0u), {}, {}, {}, {},
                           gpx10::dgpsStationType(1023),
                           noAny, gpx10::latitudeType(90.0), gpx10::longitudeType(180.0));
  // The same order with course and speed after the time; the coordinates are the lower limits.
  const gpx10::TrackPoint_t trackPoint({}, {}, gpx10::degreesType(0.0), gpx::decimal_t(3.0), {}, {}, {}, {}, {}, {},
                                       {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, noAny, gpx10::latitudeType(-90.0),
                                       gpx10::longitudeType(-180.0));
  const gpx10::Trk_t track(gpx::string_t(L"Track"), {}, {}, {}, {}, {}, gpx::unsignedInt_t(1u), noAny,
                           xml::Vector_t<gpx10::TrackSeg_t>{gpx10::TrackSeg_t(
                               xml::Vector_t<gpx10::TrackPoint_t>{trackPoint, trackPoint})});
  // The version is not an argument, yet it is written as "1.0". The last argument is the namespace
  // prefix.
  const gpx10::Gpx_t gpx(gpx::string_t(L"Built"), {}, {}, gpx10::emailType(L"a@b.invalid"), {}, {}, {}, {},
                         gpx10::boundsType(gpx10::latitudeType(-1.0), gpx10::longitudeType(-2.0),
                                           gpx10::latitudeType(1.0), gpx10::longitudeType(2.0)),
                         xml::Vector_t<gpx10::Wpt_t>{point}, {}, xml::Vector_t<gpx10::Trk_t>{track}, noAny,
                         gpx::string_t(L"Zirareroz"), {}, std::wstring(L"g"));
  const std::string written = WriteText(gpx);
  if (gpxtest::HaveXmllint()) {
    EXPECT_EQ(gpxtest::Xmllint(written), "");
  }
  // With a prefix given, the namespace is declared for that prefix and not as the default one.
  EXPECT_NE(written.find(R"(<g:gpx xmlns:g="http://www.topografix.com/GPX/1/0" creator="Zirareroz" version="1.0">)"),
            std::string::npos)
      << written;
  const xml::Document_t again = ReadText(written);
  const gpx10::Gpx_t& read = Root(again);
  // The prefix is read back from the document, so writing the tree again would use it too.
  EXPECT_EQ(read.GetPrefix().Get(), L"g");
  EXPECT_EQ(read.email->Get(), L"a@b.invalid");
  EXPECT_DOUBLE_EQ(read.wpt.at(0).ele->Get(), -12.25);
  EXPECT_EQ(read.wpt[0].dgpsid->Get(), 1023);
  ASSERT_EQ(read.trk.at(0).trkseg.at(0).trkpt.size(), 2u);
  EXPECT_DOUBLE_EQ(read.trk[0].trkseg[0].trkpt[1].lon.Get(), -180.0);
}

TEST(Gpx10, ValueConstructorsCheckTheRange) {
  for (const double ok : {-90.0, 90.0}) EXPECT_NO_THROW(gpx10::latitudeType{ok}) << ok;
  // 90.0000001 exceeds the limit by one unit of the seventh decimal, the last one the writer puts
  // out.
  for (const double bad : {-90.5, 90.0000001}) EXPECT_THROW(gpx10::latitudeType{bad}, glo::OutOfRange_t) << bad;
  // Unlike GPX 1.1, 180.0 is a longitude of GPX 1.0.
  for (const double ok : {-180.0, 180.0}) EXPECT_NO_THROW(gpx10::longitudeType{ok}) << ok;
  for (const double bad : {-180.5, 180.5}) EXPECT_THROW(gpx10::longitudeType{bad}, glo::OutOfRange_t) << bad;
}

// A copy has its own members and its own list "any", but the entries of that list are pointers, so
// both lists lead to the same extension objects.
TEST(Gpx10, CopiesShareOnlyTheForeignElements) {
  const xml::Document_t document = ReadText(gpxtest::Fixture("gpx10.gpx"));
  const gpx10::Wpt_t& source = Root(document).wpt[0];
  gpx10::Wpt_t copy = source;
  // Changes a value and clears an optional in the copy; the source must keep both.
  copy.lat = gpx10::latitudeType(1.0);
  copy.ele.Reset();
  // Goes through the shared pointer, so the source sees the new display mode. Code that wants to
  // change one waypoint's extension has to give it an object of its own.
  copy.any.back().As<gpxx2::WaypointExtension_t>().DisplayMode->Set(L"SymbolOnly");
  EXPECT_DOUBLE_EQ(source.lat.Get(), 47.3769);
  EXPECT_TRUE(source.ele.IsSet());
  EXPECT_EQ(source.any.back().As<gpxx2::WaypointExtension_t>().DisplayMode->Get(), L"SymbolOnly");

  // Starts from a waypoint that has an elevation, so the assignment has something to clear: the
  // second waypoint has none, and a leftover value would show.
  gpx10::Wpt_t target = source;
  target = Root(document).wpt[1];
  EXPECT_FALSE(target.ele.IsSet());
  EXPECT_EQ(target.name->Get(), L"South Pole");
  EXPECT_TRUE(target.any.back().Is<gpxx3::WaypointExtension_t>());
}

}  // namespace
