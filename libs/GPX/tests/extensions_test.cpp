// The maker's GPX extensions v2 and v3: empty elements, the same local
// names in both namespaces, nested extensions, the v3 value checks, the
// defined results for numbers the readers cannot hold, and the schema maps.
#include "GpxTest.h"

#include "GLO_StringConv.h"
#include "XML_Namespaces.h"
#include "gpx11/GPX11_gpxType.h"
#include "gpxx2/GPXX2_RouteExtension_t.h"
#include "gpxx2/GPXX2_TrackPointExtension_t.h"
#include "gpxx2/GPXX2_WaypointExtension_t.h"
#include "gpxx3/GPXX3_RouteExtension_t.h"
#include "gpxx3/GPXX3_RoutePointExtension_t.h"
#include "gpxx3/GPXX3_TrackPointExtension_t.h"
#include "gpxx3/GPXX3_WaypointExtension_t.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace {

using gpxtest::ReadText;
using gpxtest::WriteText;

// A GPX 1.1 document with the given waypoint extensions, route extensions
// and track point extensions.
std::string Document(const std::string& waypoint, const std::string& route = "", const std::string& point = "") {
  // The arguments are pasted in unescaped, so they must be well-formed XML, and may use the
  // prefixes x2 and x3 declared on the root. An empty argument still leaves an "extensions"
  // element in its place. The start tag of the waypoint is also the search text of a Replaced call
  // further down; if it changes here, that call throws.
  return R"(<gpx xmlns="http://www.topografix.com/GPX/1/1" version="1.1" creator="t"
     xmlns:x2="http://www.daviza.com/xmlschemas/GpxExtensions/v2"
     xmlns:x3="http://www.daviza.com/xmlschemas/GpxExtensions/v3">
  <wpt lat="1" lon="2"><extensions>)" +
         waypoint + R"(</extensions></wpt>
  <rte><extensions>)" +
         route + R"(</extensions></rte>
  <trk><trkseg><trkpt lat="1" lon="2"><extensions>)" +
         point + R"(</extensions></trkpt></trkseg></trk>
</gpx>)";
}

// The reference points into the tree held by the document, so the document has to be a named
// variable that outlives it.
const gpx::Wildcards_t& WaypointExtensions(const xml::Document_t& document) {
  return document.GetRoot().As<gpx11::gpxType>().wpt.at(0).extensions->any;
}

// Reads extension elements without children: optional members must be unset and lists empty, and
// writing must still produce the elements instead of dropping them.
TEST(Extensions, EmptyElementsReadAbsentAndWriteBackEmpty) {
  const xml::Document_t document =
      ReadText(Document("<x2:WaypointExtension/><x3:WaypointExtension/>", "", "<x3:TrackPointExtension/>"));
  const gpx::Wildcards_t& entries = WaypointExtensions(document);
  ASSERT_EQ(entries.size(), 2u);
  // Entries keep document order, so index 0 is the v2 element and index 1 the v3 one.
  const auto& v2 = entries[0].As<gpxx2::WaypointExtension_t>();
  EXPECT_FALSE(v2.Proximity.IsSet() || v2.Temperature.IsSet() || v2.Depth.IsSet() || v2.DisplayMode.IsSet() ||
               v2.Categories.IsSet());
  const auto& v3 = entries[1].As<gpxx3::WaypointExtension_t>();
  EXPECT_FALSE(v3.Proximity.IsSet() || v3.Temperature.IsSet() || v3.Depth.IsSet() || v3.DisplayMode.IsSet() ||
               v3.Categories.IsSet() || v3.Address.IsSet() || v3.Extensions.IsSet());
  // PhoneNumber is a list, not an optional, so its absence shows as an empty list.
  EXPECT_TRUE(v3.PhoneNumber.empty());

  const std::string written = WriteText(*document.GetRoot());
  // The input declares x2 on the root, but the writer puts the declaration on the extension
  // element itself. With no children to write, the element closes itself.
  EXPECT_NE(written.find(R"(<x2:WaypointExtension xmlns:x2="http://www.daviza.com/xmlschemas/GpxExtensions/v2"/>)"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find(R"(<x3:WaypointExtension xmlns:x3="http://www.daviza.com/xmlschemas/GpxExtensions/v3"/>)"),
            std::string::npos);
  EXPECT_NE(written.find("<x3:TrackPointExtension"), std::string::npos);
}

// The class is chosen by namespace and local name together. The route has v3 before v2 and the
// track point v2 before v3, so a binding that went by position or by local name alone would fail
// in one of them.
TEST(Extensions, SameLocalNamesInBothNamespaces) {
  const xml::Document_t document = ReadText(Document(
      "", "<x3:RouteExtension><x3:IsAutoNamed>true</x3:IsAutoNamed></x3:RouteExtension>"
          "<x2:RouteExtension><x2:IsAutoNamed>0</x2:IsAutoNamed></x2:RouteExtension>",
      "<x2:TrackPointExtension><x2:Depth>1</x2:Depth></x2:TrackPointExtension>"
      "<x3:TrackPointExtension><x3:Depth>2</x3:Depth></x3:TrackPointExtension>"));
  const gpx11::gpxType& gpx = document.GetRoot().As<gpx11::gpxType>();
  const gpx::Wildcards_t& route = gpx.rte.at(0).extensions->any;
  ASSERT_EQ(route.size(), 2u);
  // IsAutoNamed is a plain member, not an optional: the schemas require it, so it is read without
  // "->".
  EXPECT_TRUE(route[0].As<gpxx3::RouteExtension_t>().IsAutoNamed.Get());
  EXPECT_FALSE(route[0].Is<gpxx2::RouteExtension_t>());
  // The input has "0" here and "true" in the v3 element; both spellings of a boolean are read.
  EXPECT_FALSE(route[1].As<gpxx2::RouteExtension_t>().IsAutoNamed.Get());
  EXPECT_EQ(route[1].As<gpxx2::RouteExtension_t>().GetNamespace(), gpxx2::NamespaceUri());
  const gpx::Wildcards_t& point = gpx.trk.at(0).trkseg.at(0).trkpt.at(0).extensions->any;
  EXPECT_DOUBLE_EQ(point.at(0).As<gpxx2::TrackPointExtension_t>().Depth->Get(), 1.0);
  EXPECT_DOUBLE_EQ(point.at(1).As<gpxx3::TrackPointExtension_t>().Depth->Get(), 2.0);

  const std::string written = WriteText(gpx);
  // The writer has one spelling for a boolean, so the "0" that was read comes out as "false".
  EXPECT_NE(written.find("<x2:IsAutoNamed>false</x2:IsAutoNamed>"), std::string::npos) << written;
  // Compares offsets to show that the input order, v3 before v2, survives. A missing v3 element
  // would give npos, the largest value, and fail too.
  EXPECT_LT(written.find("x3:RouteExtension"), written.find("x2:RouteExtension"));
}

TEST(Extensions, NestedExtensionsKeepOnlyWhatIsRegistered) {
  // A v2 extension inside the v3 "Extensions" is an object of its own; the
  // unknown element next to it and the one in the address are placeholders.
  const xml::Document_t document = ReadText(Document(
      R"(<x3:WaypointExtension>
           <x3:Address><x3:City>C</x3:City><x3:Extensions><u:a xmlns:u="urn:u"/></x3:Extensions></x3:Address>
           <x3:Extensions>
             <u:b xmlns:u="urn:u"><u:c/></u:b>
             <x2:WaypointExtension><x2:Temperature>-40</x2:Temperature></x2:WaypointExtension>
           </x3:Extensions>
         </x3:WaypointExtension>)"));
  const auto& v3 = WaypointExtensions(document).at(0).As<gpxx3::WaypointExtension_t>();
  // After reading, the placeholder still counts as an entry; it disappears with the writing
  // further down.
  ASSERT_EQ(v3.Address->Extensions->any.size(), 1u);
  EXPECT_TRUE(v3.Address->Extensions->any[0].Is<xml::UnknownWildcard_t>());
  const gpx::Wildcards_t& nested = v3.Extensions->any;
  // The inner u:c adds no entry of its own: the two entries are u:b and the v2 element.
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_TRUE(nested[0].Is<xml::UnknownWildcard_t>());
  EXPECT_DOUBLE_EQ(nested[1].As<gpxx2::WaypointExtension_t>().Temperature->Get(), -40.0);

  const std::string written = WriteText(*document.GetRoot());
  // The address had just a placeholder in its "Extensions", so the element is written empty. It is
  // still written, because the optional itself is set.
  EXPECT_NE(written.find("<x3:Extensions/>"), std::string::npos) << written;
  EXPECT_EQ(written.find("urn:u"), std::string::npos);
  // Re-reading shows what was lost: the list in the address shrinks from one entry to none, the
  // outer one from two to one.
  const xml::Document_t again = ReadText(written);
  const auto& reread = WaypointExtensions(again).at(0).As<gpxx3::WaypointExtension_t>();
  EXPECT_TRUE(reread.Address->Extensions->any.empty());
  ASSERT_EQ(reread.Extensions->any.size(), 1u);
  EXPECT_TRUE(reread.Extensions->any[0].Is<gpxx2::WaypointExtension_t>());
  // xmllint is optional on the machine; without it this part is skipped. The value -40 is written
  // with seven decimals, and Replaced throws if that text is not found, so a new number format has
  // to be followed here.
  if (gpxtest::HaveXmllint()) {
    EXPECT_EQ(gpxtest::Xmllint(written), "");
    // xmllint too validates the extension elements of known namespaces.
    EXPECT_NE(gpxtest::Xmllint(gpxtest::Replaced(written, "-40.0000000", "cold")), "");
  }
}

TEST(Extensions, V3ValueConstructorsCheckTheRestrictions) {
  // NaN compares false with every bound, so a check of the form "below minimum or above maximum"
  // would let it pass. The range types below have to refuse it explicitly or test for being inside
  // the range.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NO_THROW(gpxx3::DisplayMode_t(L"SymbolAndDescription"));
  // Enumerated values are compared with case: "symbolonly" is not "SymbolOnly".
  EXPECT_THROW(gpxx3::DisplayMode_t(L"symbolonly"), glo::OutOfRange_t);
  for (const wchar_t* colour : {L"Black", L"DarkRed", L"LightGray", L"Transparent"}) {
    EXPECT_NO_THROW(gpxx3::DisplayColor_t{colour}) << glo::WideToNarrow(colour, 65001);
  }
  // The constructor does not trim or default: the empty string and a leading blank are refused
  // like an unknown colour.
  for (const wchar_t* colour : {L"darkred", L"Purple", L"", L" Red"}) {
    EXPECT_THROW(gpxx3::DisplayColor_t{colour}, glo::OutOfRange_t) << glo::WideToNarrow(colour, 65001);
  }
  // The length must be exactly 18 bytes; the next two lines try one byte less and one more.
  EXPECT_NO_THROW(gpxx3::Subclass_t(std::vector<std::uint8_t>(18, 0xFF)));
  EXPECT_THROW(gpxx3::Subclass_t(std::vector<std::uint8_t>(17)), glo::OutOfRange_t);
  EXPECT_THROW(gpxx3::Subclass_t(std::vector<std::uint8_t>(19)), glo::OutOfRange_t);
  // Both ends of the latitude range belong to it.
  for (const double ok : {-90.0, 90.0}) EXPECT_NO_THROW(gpxx3::Latitude_t{ok}) << ok;
  for (const double bad : {-90.1, 90.1, nan}) EXPECT_THROW(gpxx3::Latitude_t{bad}, glo::OutOfRange_t) << bad;
  // The longitude range is half open: -180 is in it and 180, the same meridian, is not.
  EXPECT_NO_THROW(gpxx3::Longitude_t{-180.0});
  for (const double bad : {-180.1, 180.0, nan}) EXPECT_THROW(gpxx3::Longitude_t{bad}, glo::OutOfRange_t) << bad;
  // EXPECT_THROW would not give access to the exception, so the test catches it itself to see that
  // it names the header of the value type as its source.
  try {
    gpxx3::DisplayColor_t{L"Purple"};
    ADD_FAILURE() << "accepted";
  } catch (const glo::OutOfRange_t& e) {
    EXPECT_NE(std::string(e.GetSourceFile()).find("GPXX3_DisplayColor_t.h"), std::string::npos);
  }
  // Types without facets keep any value.
  EXPECT_DOUBLE_EQ(gpxx3::Meters_t(-1.0).Get(), -1.0);
  EXPECT_DOUBLE_EQ(gpxx3::DegreesCelsius_t(-273.15).Get(), -273.15);
}

TEST(Extensions, NumbersThatTheReadersCannotHoldReadAsZero) {
  // Valid to the schemas, outside what a double reader or a 32-bit count
  // takes: they read as 0.
  const xml::Document_t document = ReadText(Document(
      "<x3:WaypointExtension><x3:Proximity>INF</x3:Proximity><x3:Temperature>NaN</x3:Temperature>"
      "<x3:Depth>-INF</x3:Depth></x3:WaypointExtension>"));
  // The members are read through "->", so they are set: the element counts as present with the
  // value 0, and a caller cannot tell it from a 0 in the document.
  const auto& v3 = WaypointExtensions(document).at(0).As<gpxx3::WaypointExtension_t>();
  EXPECT_EQ(v3.Proximity->Get(), 0.0);
  EXPECT_EQ(v3.Temperature->Get(), 0.0);
  EXPECT_EQ(v3.Depth->Get(), 0.0);
  // "sat" is a child of the waypoint and not of its extensions, so it is spliced in after the
  // start tag, ahead of "extensions" as the schema's order demands. 4294967296 is one more than
  // the largest unsigned 32-bit number, 4294967295.
  const xml::Document_t big = ReadText(gpxtest::Replaced(Document(""), "<wpt lat=\"1\" lon=\"2\">",
                                                         "<wpt lat=\"1\" lon=\"2\"><sat>4294967296</sat>"));
  EXPECT_EQ(big.GetRoot().As<gpx11::gpxType>().wpt[0].sat->Get(), 0u);
}

TEST(Extensions, SchemaMapsAndSchemaTexts) {
  // The ids and element names are literals and not the bindings' constants, so a renumbered
  // resource or a factory added or dropped fails here and the table must be updated with it.
  struct Case {
    xml::SchemaMap_t map;
    std::wstring namespaceUri;
    std::int32_t id;
    std::set<std::wstring> elements;
  } const cases[] = {
      {gpx10::GetSchemaMap(gpx10::kXsdResourceId), L"http://www.topografix.com/GPX/1/0", 25100, {L"gpx"}},
      {gpx11::GetSchemaMap(gpx11::kXsdResourceId), L"http://www.topografix.com/GPX/1/1", 25101, {L"gpx"}},
      {gpxx2::GetSchemaMap(gpxx2::kXsdResourceId), std::wstring(xml::kMakerWebHost) + L"/xmlschemas/GpxExtensions/v2",
       25102, {L"WaypointExtension", L"RouteExtension", L"TrackPointExtension"}},
      {gpxx3::GetSchemaMap(gpxx3::kXsdResourceId), std::wstring(xml::kMakerWebHost) + L"/xmlschemas/GpxExtensions/v3",
       25103,
       {L"WaypointExtension", L"RouteExtension", L"RoutePointExtension", L"TrackExtension", L"TrackPointExtension"}},
  };
  for (const Case& c : cases) {
    const std::string uri = glo::WideToNarrow(c.namespaceUri, 65001);
    // Fatal, because the next line dereferences begin(), which an empty map does not allow.
    ASSERT_EQ(c.map.size(), 1u) << uri;
    const auto& [namespaceUri, schema] = *c.map.begin();
    EXPECT_EQ(namespaceUri, c.namespaceUri);
    EXPECT_EQ(schema.GetResourceId(), c.id);
    std::set<std::wstring> elements;
    // Collected into a set, so the comparison does not depend on the order of the factories and
    // fails on a missing name as well as on an extra one.
    for (const auto& [name, factory] : schema.GetFactories()) elements.insert(name);
    EXPECT_EQ(elements, c.elements) << uri;
    // The schema text carried under that id declares the same namespace.
    const std::string text = xml::ReadCustomResource(c.id, L"XSD");
    EXPECT_NE(text.find("targetNamespace=\"" + uri + "\""), std::string::npos) << uri;
  }
  // The id given is the one registered.
  EXPECT_EQ(gpx11::GetSchemaMap(7).begin()->second.GetResourceId(), 7);
}

}  // namespace
