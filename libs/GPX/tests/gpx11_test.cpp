// GPX 1.1 bindings: the fixture read into objects (with v2 and v3
// extensions), written back, validated and re-read; invalid documents; trees
// built in code; value checks and copies.
#include "GpxTest.h"

#include "GLO_StringConv.h"
#include "XML_Namespaces.h"

#include "gpx11/GPX11_gpxType.h"
#include "gpxx2/GPXX2_WaypointExtension_t.h"
#include "gpxx3/GPXX3_RouteExtension_t.h"
#include "gpxx3/GPXX3_RoutePointExtension_t.h"
#include "gpxx3/GPXX3_TrackExtension_t.h"
#include "gpxx3/GPXX3_TrackPointExtension_t.h"
#include "gpxx3/GPXX3_WaypointExtension_t.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using gpxtest::ReadText;
using gpxtest::WriteText;

// Reports a wrong root type without stopping, since ASSERT macros need a function returning void.
// The reference lives as long as the document: a call on a temporary, as in
// Root(ReadText(written)), may be used up to the end of that expression, and what is needed longer
// must be copied.
const gpx11::gpxType& Root(const xml::Document_t& document) {
  EXPECT_TRUE(document.GetRoot().Is<gpx11::gpxType>());
  return document.GetRoot().As<gpx11::gpxType>();
}

// Covers what stands beside the waypoints, routes and tracks: the attributes of the root, the
// metadata and the two "extensions" of document level.
TEST(Gpx11, MetadataOfTheFixture) {
  const xml::Document_t document = ReadText(gpxtest::Fixture("gpx11.gpx"));
  const gpx11::gpxType& gpx = Root(document);
  EXPECT_EQ(gpx.GetNamespaceURI().Get(), gpx11::NamespaceUri());
  EXPECT_EQ(gpx.GetNamespace(), gpx11::NamespaceUri());
  EXPECT_EQ(gpx.version.Get(), L"1.1");
  EXPECT_EQ(gpx.creator.Get(), L"Handmade test 1.1");

  const gpx11::metadataType& metadata = *gpx.metadata;
  EXPECT_EQ(metadata.name->Get(), L"Hotels");
  EXPECT_EQ(metadata.author->name->Get(), L"Tester");
  // GPX 1.1 splits the address into the attributes id and domain, where GPX 1.0 keeps one string
  // with the @ in it.
  EXPECT_EQ(metadata.author->email->id.Get(), L"tester");
  EXPECT_EQ(metadata.author->email->domain.Get(), L"example.invalid");
  EXPECT_EQ(metadata.author->link->href.Get(), L"http://example.invalid/tester");
  EXPECT_EQ(metadata.author->link->text->Get(), L"Home");
  EXPECT_EQ(metadata.copyright->year->Get(), 2009);
  EXPECT_EQ(metadata.copyright->license->Get(), L"http://example.invalid/licence");
  EXPECT_EQ(metadata.copyright->author.Get(), L"Tester");
  ASSERT_EQ(metadata.link.size(), 2u);
  // Link text is optional; href is a plain member and must be there, as one of the refused
  // documents below shows.
  EXPECT_FALSE(metadata.link[0].text.IsSet());
  EXPECT_EQ(metadata.link[1].type->Get(), L"text/html");
  // Compared as seconds, so both sides are reduced to one number.
  EXPECT_EQ(metadata.time->Get().GetSeconds(), glo::Time_t(2009, 3, 7, 8, 5, 9).GetSeconds());
  EXPECT_DOUBLE_EQ(metadata.bounds->maxlon.Get(), 9.5);
  ASSERT_EQ(metadata.extensions->any.size(), 1u);
  // No class is registered for this element, so it is kept as a placeholder: it counts as an entry
  // but has no content to read as an object.
  EXPECT_TRUE(metadata.extensions->any[0].Is<xml::UnknownWildcard_t>());
  ASSERT_EQ(gpx.extensions->any.size(), 1u);
  EXPECT_TRUE(gpx.extensions->any[0].Is<xml::UnknownWildcard_t>());
}

TEST(Gpx11, WaypointsOfTheFixture) {
  // Reads from the file instead of from text. ReadFile opens the stream with an empty map and adds
  // the schemas afterwards, so this test also covers registering them late.
  const xml::Document_t document = gpxtest::ReadFile(gpxtest::FixturePath("gpx11.gpx"));
  // 65001 is the code page number of UTF-8.
  EXPECT_EQ(document.GetCodePage().Get(), 65001);
  const gpx11::gpxType& gpx = Root(document);
  ASSERT_EQ(gpx.wpt.size(), 3u);

  const gpx11::wptType& hotel = gpx.wpt[0];
  EXPECT_DOUBLE_EQ(hotel.lat.Get(), 47.3779);
  EXPECT_DOUBLE_EQ(hotel.lon.Get(), 8.5403);
  EXPECT_DOUBLE_EQ(hotel.ele->Get(), 410.25);
  // Zero is a value here: the element is present, and "->" reaches it.
  EXPECT_DOUBLE_EQ(hotel.magvar->Get(), 0.0);
  EXPECT_EQ(hotel.name->Get(), L"Hotel Bahnhof");
  EXPECT_EQ(hotel.desc->Get(), L"Two stars");
  // In GPX 1.1 a waypoint has a list of links, where GPX 1.0 has a single url.
  ASSERT_EQ(hotel.link.size(), 3u);
  EXPECT_EQ(hotel.link[0].href.Get(), L"file:///home/user/POI/hotel.bmp");
  // A relative reference stays relative. It is not resolved against the folder of the file,
  // although this document was read from one.
  EXPECT_EQ(hotel.link[1].href.Get(), L"hotel.wav");
  EXPECT_EQ(hotel.link[2].text->Get(), L"Photo");
  EXPECT_EQ(hotel.link[2].type->Get(), L"image/jpeg");
  EXPECT_EQ(hotel.fix->Get(), L"dgps");
  EXPECT_EQ(hotel.sat->Get(), 9u);
  EXPECT_DOUBLE_EQ(hotel.ageofdgpsdata->Get(), 1.5);
  EXPECT_EQ(hotel.dgpsid->Get(), 1023);

  // Only the children of "extensions" are entries: the v3 extension and the unknown element.
  const gpx::Wildcards_t& entries = hotel.extensions->any;
  ASSERT_EQ(entries.size(), 2u);
  // Fatal, because everything below goes through As on this entry. The next line shows that the v2
  // class of the same name is told apart by its namespace.
  ASSERT_TRUE(entries[0].Is<gpxx3::WaypointExtension_t>());
  EXPECT_FALSE(entries[0].Is<gpxx2::WaypointExtension_t>());
  EXPECT_TRUE(entries[1].Is<xml::UnknownWildcard_t>());
  // The placeholder remembers the namespace of the element it stands for.
  EXPECT_EQ(entries[1]->GetNamespaceURI().Get(), L"urn:example:unknown");

  const auto& v3 = entries[0].As<gpxx3::WaypointExtension_t>();
  // The prefix of the input is kept with the object and used again when it is written.
  EXPECT_EQ(v3.GetPrefix().Get(), L"gpxx");
  EXPECT_EQ(v3.GetNamespace(), gpxx3::NamespaceUri());
  EXPECT_DOUBLE_EQ(v3.Proximity->Get(), 150.5);
  EXPECT_DOUBLE_EQ(v3.Temperature->Get(), 21.25);
  EXPECT_DOUBLE_EQ(v3.Depth->Get(), 3.0);
  EXPECT_EQ(v3.DisplayMode->Get(), L"SymbolAndDescription");
  ASSERT_EQ(v3.Categories->Category.size(), 2u);
  EXPECT_EQ(v3.Categories->Category[1].Get(), L"Stadt Zürich");
  const gpxx3::Address_t& address = *v3.Address;
  ASSERT_EQ(address.StreetAddress.size(), 2u);
  EXPECT_EQ(address.StreetAddress[0].Get(), L"Bahnhofplatz 1");
  EXPECT_EQ(address.StreetAddress[1].Get(), L"Postfach 12");
  // A token reaches the class whitespace-normalised by the validating parser.
  EXPECT_EQ(address.City->Get(), L"Zürich City");
  EXPECT_EQ(address.State->Get(), L"ZH");
  EXPECT_EQ(address.Country->Get(), L"Schweiz");
  EXPECT_EQ(address.PostalCode->Get(), L"8001");
  // The three numbers cover both forms: the first two carry a Category, the third has no such
  // attribute and leaves the optional unset.
  ASSERT_EQ(v3.PhoneNumber.size(), 3u);
  EXPECT_EQ(v3.PhoneNumber[0].Get(), L"+41 44 000 00 00");
  EXPECT_EQ(v3.PhoneNumber[0].Category->Get(), L"phone");
  EXPECT_EQ(v3.PhoneNumber[1].Category->Get(), L"fax");
  EXPECT_EQ(v3.PhoneNumber[2].Get(), L"+41 79 000 00 02");
  EXPECT_FALSE(v3.PhoneNumber[2].Category.IsSet());
  EXPECT_FALSE(v3.Extensions.IsSet());

  // A v2 extension with a proximity of 0: present, not absent.
  const gpx11::wptType& camping = gpx.wpt[1];
  ASSERT_EQ(camping.extensions->any.size(), 1u);
  const auto& v2 = camping.extensions->any[0].As<gpxx2::WaypointExtension_t>();
  ASSERT_TRUE(v2.Proximity.IsSet());
  EXPECT_DOUBLE_EQ(v2.Proximity->Get(), 0.0);
  EXPECT_EQ(v2.DisplayMode->Get(), L"SymbolOnly");
  EXPECT_FALSE(v2.Temperature.IsSet());
  EXPECT_FALSE(v2.Categories.IsSet());

  // Only "lat" and "lon": every other member absent, no links.
  const gpx11::wptType& bare = gpx.wpt[2];
  EXPECT_DOUBLE_EQ(bare.lat.Get(), 90.0);
  // -180 is the lowest longitude allowed; its counterpart 180 is refused in GPX 1.1.
  EXPECT_DOUBLE_EQ(bare.lon.Get(), -180.0);
  EXPECT_FALSE(bare.ele.IsSet());
  EXPECT_FALSE(bare.name.IsSet());
  EXPECT_TRUE(bare.link.empty());
  // A waypoint without the element has no "extensions" object at all, so code that walks the
  // entries must ask IsSet first.
  EXPECT_FALSE(bare.extensions.IsSet());
}

// Goes down from route to route point and from track to track point, with a different v3 class at
// each of the four levels.
TEST(Gpx11, RoutesAndTracksOfTheFixture) {
  const xml::Document_t document = ReadText(gpxtest::Fixture("gpx11.gpx"));
  const gpx11::gpxType& gpx = Root(document);
  ASSERT_EQ(gpx.rte.size(), 1u);
  const gpx11::rteType& route = gpx.rte[0];
  EXPECT_EQ(route.number->Get(), 2u);
  EXPECT_EQ(route.type->Get(), L"Walk");
  const auto& routeExtension = route.extensions->any.at(0).As<gpxx3::RouteExtension_t>();
  // IsAutoNamed is required and so read directly, while the colour next to it is optional.
  EXPECT_FALSE(routeExtension.IsAutoNamed.Get());
  EXPECT_EQ(routeExtension.DisplayColor->Get(), L"Magenta");
  ASSERT_EQ(route.rtept.size(), 2u);
  const auto& point = route.rtept[0].extensions->any.at(0).As<gpxx3::RoutePointExtension_t>();
  // The document has 36 hexadecimal digits, two to a byte, which makes 18 bytes: 12 zeros give six
  // bytes of 0, and 24 times F gives twelve bytes of 0xFF.
  const std::vector<std::uint8_t> subclass = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(point.Subclass->Get(), subclass);
  // These points belong to the extension and not to the route: they are not counted in rtept,
  // which still has its two entries.
  ASSERT_EQ(point.rpt.size(), 2u);
  EXPECT_DOUBLE_EQ(point.rpt[0].lat.Get(), 47.37);
  EXPECT_EQ(point.rpt[0].Subclass->Get().size(), 18u);
  // Bytes are in the order of the text: byte 15 comes from the digits at positions 30 and 31,
  // counted from 0.
  EXPECT_EQ(point.rpt[0].Subclass->Get()[15], 0xef);
  EXPECT_DOUBLE_EQ(point.rpt[1].lon.Get(), -180.0);
  // Unlike the coordinates, the subclass of such a point may be missing.
  EXPECT_FALSE(point.rpt[1].Subclass.IsSet());

  ASSERT_EQ(gpx.trk.size(), 1u);
  const gpx11::trkType& track = gpx.trk[0];
  // This extension belongs to the track as a whole; that of the single track point is another
  // class, read below.
  EXPECT_EQ(track.extensions->any.at(0).As<gpxx3::TrackExtension_t>().DisplayColor->Get(), L"DarkBlue");
  ASSERT_EQ(track.trkseg.size(), 1u);
  ASSERT_EQ(track.trkseg[0].trkpt.size(), 2u);
  const auto& trackPoint = track.trkseg[0].trkpt[0].extensions->any.at(0).As<gpxx3::TrackPointExtension_t>();
  EXPECT_DOUBLE_EQ(trackPoint.Temperature->Get(), 12.5);
  EXPECT_DOUBLE_EQ(trackPoint.Depth->Get(), 0.5);
}

// Reads, writes, reads and writes again. The two outputs must be equal, while the first need not
// equal the fixture, because numbers, hexadecimal digits and white space are normalised and
// placeholders are dropped.
TEST(Gpx11, FixtureWritesBackValidAndRereadsEqual) {
  const xml::Document_t document = ReadText(gpxtest::Fixture("gpx11.gpx"));
  const std::string written = WriteText(*document.GetRoot());
  const xml::Document_t again = ReadText(written);  // validates against all four schemas
  EXPECT_EQ(WriteText(*again.GetRoot()), written);
  if (gpxtest::HaveXmllint()) {
    EXPECT_EQ(gpxtest::Xmllint(written), "");
  }

  const gpx11::gpxType& gpx = Root(again);
  EXPECT_EQ(gpx.creator.Get(), L"Handmade test 1.1");
  ASSERT_EQ(gpx.wpt.size(), 3u);
  ASSERT_EQ(gpx.wpt[0].link.size(), 3u);
  // The order of the links is kept, as the third one still has its own type.
  EXPECT_EQ(gpx.wpt[0].link[2].type->Get(), L"image/jpeg");
  // The unknown element is not written; the v3 extension is.
  ASSERT_EQ(gpx.wpt[0].extensions->any.size(), 1u);
  const auto& v3 = gpx.wpt[0].extensions->any[0].As<gpxx3::WaypointExtension_t>();
  // The inner blank of the city name is kept; the white space normalised at the first reading does
  // not come back.
  EXPECT_EQ(v3.Address->City->Get(), L"Zürich City");
  ASSERT_EQ(v3.PhoneNumber.size(), 3u);
  EXPECT_EQ(v3.PhoneNumber[1].Category->Get(), L"fax");
  EXPECT_FALSE(v3.PhoneNumber[2].Category.IsSet());
  // A proximity of 0 is written and read again as 0. Had the writer treated it as absent, there
  // would be nothing to dereference here.
  EXPECT_DOUBLE_EQ(gpx.wpt[1].extensions->any[0].As<gpxx2::WaypointExtension_t>().Proximity->Get(), 0.0);
  EXPECT_EQ(gpx.rte[0].rtept[0].extensions->any[0].As<gpxx3::RoutePointExtension_t>().rpt.size(), 2u);
  // The metadata had nothing but a placeholder in its "extensions". The element is written without
  // content, so on re-reading it is present with an empty list.
  EXPECT_TRUE(gpx.metadata->extensions.IsSet());
  EXPECT_TRUE(gpx.metadata->extensions->any.empty());

  // Exact pieces of the output. 410.25 gets seven decimals, the subclass turns from capital to
  // small hexadecimal digits, a phone number without a category gets no attribute, and a waypoint
  // without children closes itself.
  for (const char* expected : {
           R"(creator="Handmade test 1.1")",
           R"(version="1.1")",
           "<ele>410.2500000</ele>",
           "<time>2009-03-07T08:05:09Z</time>",
           R"(<wpt lat="90.0000000" lon="-180.0000000"/>)",
           R"(<gpxx:PhoneNumber Category="fax">+41 44 000 00 01</gpxx:PhoneNumber>)",
           "<gpxx:PhoneNumber>+41 79 000 00 02</gpxx:PhoneNumber>",
           "<gpxx:Subclass>000000000000ffffffffffffffffffffffff</gpxx:Subclass>",
           "<gpxx:IsAutoNamed>false</gpxx:IsAutoNamed>",
       }) {
    EXPECT_NE(written.find(expected), std::string::npos) << expected << "\n" << written;
  }
  // Placeholders write nothing, and the schema hint of the input is not kept.
  EXPECT_EQ(written.find("urn:example:unknown"), std::string::npos);
  EXPECT_EQ(written.find("schemaLocation"), std::string::npos);
}

// Changes one thing at a time in a valid fixture. Some values refused here are accepted by GPX
// 1.0, such as a longitude of 180 and a magvar of 360, so the two lists of cases are not
// interchangeable.
TEST(Gpx11, InvalidDocumentsAreRefused) {
  const std::string fixture = gpxtest::Fixture("gpx11.gpx");
  // "from" has to be found in the fixture exactly, with line breaks and indentation; otherwise
  // Replaced throws. When the fixture is laid out anew, these texts must follow.
  struct Case {
    const char* what;
    const char* from;
    const char* to;
  } const cases[] = {
      {"latitude above 90", R"(lat="47.3779")", R"(lat="90.5")"},
      {"longitude of 180", R"(lon="8.5403")", R"(lon="180.0")"},
      {"magvar of 360", "<magvar>0</magvar>", "<magvar>360</magvar>"},
      {"fix in capitals", "<fix>dgps</fix>", "<fix>DGPS</fix>"},
      {"dgpsid above 1023", "<dgpsid>1023</dgpsid>", "<dgpsid>1024</dgpsid>"},
      {"missing lat", R"(<wpt lat="46.5" lon="7.5">)", R"(<wpt lon="7.5">)"},
      {"missing href", R"(<link href="hotel.wav"/>)", "<link/>"},
      {"missing creator", R"(creator="Handmade test 1.1")", ""},
      {"version 1.0", R"(version="1.1")", R"(version="1.0")"},
      {"children out of order", "<ele>410.25</ele>\n    <time>2009-03-07T08:05:09Z</time>",
       "<time>2009-03-07T08:05:09Z</time>\n    <ele>410.25</ele>"},
      {"colour not in the enumeration", "Magenta", "Purple"},
      {"colour in another case", "DarkBlue", "darkblue"},
      {"v2 display mode in another case", "<x2:DisplayMode>SymbolOnly", "<x2:DisplayMode>symbolonly"},
      {"v3 depth not a number", "<gpxx:Depth>3</gpxx:Depth>", "<gpxx:Depth>deep</gpxx:Depth>"},
      {"subclass of 17 bytes", "000000000000FFFFFFFFFFFFFFFFFFFFFFFF", "000000000000FFFFFFFFFFFFFFFFFFFFFF"},
      {"autoroute point without lat", R"(<gpxx:rpt lat="-90.0" lon="-180.0"/>)", R"(<gpxx:rpt lon="-180.0"/>)"},
      {"autoroute latitude of 91", R"(<gpxx:rpt lat="-90.0")", R"(<gpxx:rpt lat="91")"},
      {"third street line", "<gpxx:StreetAddress>Postfach 12</gpxx:StreetAddress>",
       "<gpxx:StreetAddress>a</gpxx:StreetAddress><gpxx:StreetAddress>b</gpxx:StreetAddress>"
       "<gpxx:StreetAddress>c</gpxx:StreetAddress>"},
      {"empty categories",
       "<gpxx:Category>Hotels</gpxx:Category>\n          <gpxx:Category>Stadt Zürich</gpxx:Category>", ""},
      {"route extension without IsAutoNamed", "<gpxx:IsAutoNamed>false</gpxx:IsAutoNamed>", ""},
  };
  // First proves that the unchanged fixture is read, so the refusals below come from the
  // replacements.
  EXPECT_EQ(gpxtest::ReadError(fixture), L"(read)");
  for (const Case& c : cases) {
    // ReadError gives the message of the exception, or "(read)" if the document was accepted, and
    // that lacks the expected start.
    const std::wstring error = gpxtest::ReadError(gpxtest::Replaced(fixture, c.from, c.to));
    // rfind from position 0 can match nowhere but at the start, so 0 means that the message begins
    // with "Error: ".
    EXPECT_EQ(error.rfind(L"Error: ", 0), 0u) << c.what << ": " << glo::WideToNarrow(error, 65001);
  }

  // A refused file is named in the message with the line and column of the waypoint.
  const tst::TempDir_t dir;
  // The blank in the file name is deliberate input for the message, which must show the path as it
  // is, without escaping it.
  const auto path =
      dir.Write("no lat.gpx", gpxtest::Replaced(fixture, R"(<wpt lat="46.5" lon="7.5">)", R"(<wpt lon="7.5">)"));
  try {
    gpxtest::ReadFile(path.string());
    ADD_FAILURE() << "read";
  } catch (const xml::Exception_t& e) {
    const std::string message = glo::WideToNarrow(e.GetMessage(), 65001);
    // Line and column belong to the fixture's layout: one line added above this waypoint turns 84
    // into 85 and must be followed here. What comes after "Message: " is left open, as the check
    // stops at the start of the text.
    const std::string start = "Error: \nFile Path: " + path.string() + ", line: 84, char: 18\nMessage: ";
    EXPECT_EQ(message.rfind(start, 0), 0u) << message;
  }
}

TEST(Gpx11, ExtensionsOfUnregisteredSchemasArePlaceholders) {
  // Without the extension maps their elements are lax wildcards: not
  // validated, kept as placeholders and not written.
  const std::string invalidColour = gpxtest::Replaced(gpxtest::Fixture("gpx11.gpx"), "Magenta", "Purple");
  // With the map of GPX 1.1 alone, the colour "Purple" passes; with the v3 map registered, the
  // same replacement is among the refused documents above.
  const xml::Document_t document = ReadText(invalidColour, gpx11::GetSchemaMap(gpx11::kXsdResourceId));
  const gpx11::gpxType& gpx = Root(document);
  // The count is the same as with all maps registered; what differs is that the v3 element is now
  // a placeholder too.
  ASSERT_EQ(gpx.wpt[0].extensions->any.size(), 2u);
  EXPECT_TRUE(gpx.wpt[0].extensions->any[0].Is<xml::UnknownWildcard_t>());
  EXPECT_FALSE(gpx.wpt[0].extensions->any[0].Is<gpxx3::WaypointExtension_t>());
  EXPECT_TRUE(gpx.rte[0].extensions->any[0].Is<xml::UnknownWildcard_t>());

  const std::string written = WriteText(gpx);
  // Neither the elements nor a declaration of their namespaces may be left in the output.
  EXPECT_EQ(written.find("WaypointExtension"), std::string::npos);
  EXPECT_EQ(written.find("GpxExtensions"), std::string::npos);
  // Read with all four maps this time: what remains is an empty "extensions", which is valid and
  // present with no entries.
  const xml::Document_t reread = ReadText(written);
  const gpx11::gpxType& again = Root(reread);
  EXPECT_TRUE(again.wpt[0].extensions.IsSet());
  EXPECT_TRUE(again.wpt[0].extensions->any.empty());
}

TEST(Gpx11, EmptyDocumentRoundTrips) {
  // The smallest useful document: a root with its required attributes and one waypoint with an
  // empty name.
  const xml::Document_t document = ReadText(
      R"(<gpx xmlns="http://www.topografix.com/GPX/1/1" version="1.1" creator="c">)"
      R"(<wpt lat="1" lon="2"><name/></wpt></gpx>)");
  const gpx11::gpxType& gpx = Root(document);
  EXPECT_FALSE(gpx.metadata.IsSet());
  EXPECT_FALSE(gpx.extensions.IsSet());
  EXPECT_TRUE(gpx.rte.empty());
  EXPECT_TRUE(gpx.trk.empty());
  // An empty "name" is present and empty.
  ASSERT_TRUE(gpx.wpt[0].name.IsSet());
  EXPECT_EQ(gpx.wpt[0].name->Get(), L"");
  const std::string written = WriteText(gpx);
  // The self-closed name of the input is written as a pair of tags, because the string is set and
  // merely empty.
  EXPECT_NE(written.find("<name></name>"), std::string::npos) << written;
  // The temporary document lives until the end of this expression, long enough for the comparison.
  EXPECT_EQ(Root(ReadText(written)).wpt[0].name->Get(), L"");
}

// A document as the user-data documents build it: a waypoint with links and
// a v3 extension carrying its own schema location and prefix; a route with
// a v3 route extension.
xml::WildcardPtr_t BuildDocument() {
  xml::Vector_t<gpx11::linkType> links;
  // The href is passed already percent-encoded. It comes last because it is an attribute; text and
  // type, the child elements, come first.
  links.push_back(gpx11::linkType(gpx::string_t(L"Photo"), {}, gpx::string_t(L"file:///home/user/a%20b.jpg")));
  xml::Vector_t<gpxx3::PhoneNumber_t> phones;
  phones.push_back(gpxx3::PhoneNumber_t(L"+1 555 0100", gpx::string_t(L"phone")));
  // The empty braces leave the category unset, so no attribute is written for this number.
  phones.push_back(gpxx3::PhoneNumber_t(L"+1 555 0101", {}));
  xml::Vector_t<gpx::string_t> streets{gpx::string_t(L"Main Street 1")};
  // Positional like the other constructors: after the city come two omitted members, then the
  // postal code and the omitted extensions. The checks after re-reading confirm that the code
  // landed in PostalCode and that State is absent.
  const gpxx3::Address_t address(streets, gpx::string_t(L"Springfield"), {}, {}, gpx::string_t(L"12345"), {});
  // The new object goes straight into a list of counted pointers, which takes care of its
  // lifetime, so there is no delete. The last two arguments are the schema location and the
  // prefix; the location later has to appear next to the root's own.
  const gpx::Wildcards_t extensions{new gpxx3::WaypointExtension_t(
      gpxx3::Meters_t(400.0), {}, {}, gpxx3::DisplayMode_t(L"SymbolAndName"),
      gpxx3::Categories_t(xml::Vector_t<gpx::string_t>{gpx::string_t(L"Shops")}), address, phones, {},
      std::wstring(xml::kMakerWebHost) + L"/xmlschemas/GpxExtensions/v3/GpxExtensionsv3.xsd", std::wstring(L"gpxx"))};
  xml::Vector_t<gpx11::wptType> waypoints;
  // The name contains the characters that XML must escape, to be compared after re-reading. The
  // coordinates, given last, are the lowest ones allowed.
  waypoints.push_back(gpx11::wptType(gpx::decimal_t(12.5), gpx::dateTime_t(glo::Time_t(2009, 3, 7, 8, 5, 9)), {}, {},
                                     gpx::string_t(L"Shop <&>"), {}, {}, {}, links, gpx::string_t(L"Flag"), {},
                                     gpx11::fixType(L"3d"), gpx::unsignedInt_t(4u), {}, {}, {}, {},
                                     gpx11::dgpsStationType(0), gpx11::extensionsType(extensions),
                                     gpx11::latitudeType(-90.0), gpx11::longitudeType(-180.0)));
  xml::Vector_t<gpx11::rteType> routes;
  // The waypoint is copied twice as a route point. Copies share their extension objects, so one v3
  // object is reached from three places in this tree, and changing it through one of them changes
  // it for the others.
  routes.push_back(gpx11::rteType(
      gpx::string_t(L"Route"), {}, {}, {}, {}, gpx::unsignedInt_t(1u), {},
      gpx11::extensionsType(gpx::Wildcards_t{new gpxx3::RouteExtension_t(
          gpx::boolean_t(true), gpxx3::DisplayColor_t(L"Transparent"), {}, {}, std::wstring(L"gpxx"))}),
      xml::Vector_t<gpx11::wptType>{waypoints[0], waypoints[0]}));
  // The omitted arguments are the metadata, the tracks, the extensions and the prefix. The version
  // is not passed, yet the output has it. The returned counted pointer keeps the tree alive for
  // the caller.
  return new gpx11::gpxType({}, waypoints, routes, {}, {}, gpx::string_t(L"Zirareroz"),
                            std::wstring(L"http://www.topografix.com/GPX/1/1/gpx.xsd"), {});
}

// Checks a tree that no parser has seen: first with xmllint where installed, then by its text,
// then by reading it back through the validating reader.
TEST(Gpx11, TreeBuiltInCodeWritesAValidDocument) {
  const xml::WildcardPtr_t root = BuildDocument();
  const std::string written = WriteText(*root);
  if (gpxtest::HaveXmllint()) {
    EXPECT_EQ(gpxtest::Xmllint(written), "");
  }
  EXPECT_NE(written.find(R"(creator="Zirareroz")"), std::string::npos) << written;
  EXPECT_NE(written.find(R"(version="1.1")"), std::string::npos);
  // Both schema locations, ordered by namespace URI.
  const std::wstring locations = gpxx3::NamespaceUri() + L" " + gpxx3::NamespaceUri() + L"/GpxExtensionsv3.xsd " +
                                 gpx11::NamespaceUri() + L" http://www.topografix.com/GPX/1/1/gpx.xsd";
  // The attribute is a list of pairs, a namespace and the place of its schema. The locations given
  // to the extension and to the root are joined in a single attribute, so the text is compared as
  // a whole.
  EXPECT_NE(written.find(glo::WideToNarrow(L"xsi:schemaLocation=\"" + locations + L"\"", 65001)), std::string::npos)
      << written;

  const xml::Document_t reread = ReadText(written);
  const gpx11::gpxType& gpx = Root(reread);
  // The angle brackets and the ampersand come back as they were set, so writing escaped them and
  // reading undid it.
  EXPECT_EQ(gpx.wpt[0].name->Get(), L"Shop <&>");
  EXPECT_EQ(gpx.wpt[0].time->Get().GetSeconds(), glo::Time_t(2009, 3, 7, 8, 5, 9).GetSeconds());
  const auto& v3 = gpx.wpt[0].extensions->any.at(0).As<gpxx3::WaypointExtension_t>();
  EXPECT_DOUBLE_EQ(v3.Proximity->Get(), 400.0);
  EXPECT_EQ(v3.Address->PostalCode->Get(), L"12345");
  EXPECT_FALSE(v3.Address->State.IsSet());
  EXPECT_EQ(v3.PhoneNumber[0].Category->Get(), L"phone");
  // What was left out with empty braces is absent after the round trip too, not present and empty.
  EXPECT_FALSE(v3.PhoneNumber[1].Category.IsSet());
  ASSERT_EQ(gpx.rte[0].rtept.size(), 2u);
  EXPECT_TRUE(gpx.rte[0].extensions->any.at(0).As<gpxx3::RouteExtension_t>().IsAutoNamed.Get());
}

TEST(Gpx11, ValueConstructorsCheckTheRange) {
  // NaN is neither below nor above a limit, so a check that asks just for those two would accept
  // it. The constructors must refuse it as well.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const double ok : {-90.0, 0.0, 90.0}) EXPECT_NO_THROW(gpx11::latitudeType{ok}) << ok;
  // -90.0000001 is below the limit by one unit of the seventh decimal, the last one the writer
  // puts out.
  for (const double bad : {-90.0000001, 90.5, nan}) EXPECT_THROW(gpx11::latitudeType{bad}, glo::OutOfRange_t) << bad;
  // The upper end is open: 179.9999999 is the largest value with seven decimals that is still
  // accepted, and 180 is refused on the next line.
  for (const double ok : {-180.0, 179.9999999}) EXPECT_NO_THROW(gpx11::longitudeType{ok}) << ok;
  for (const double bad : {-180.1, 180.0, nan}) EXPECT_THROW(gpx11::longitudeType{bad}, glo::OutOfRange_t) << bad;
  // Caught by hand to look into the exception. Its message is empty; what it carries is the source
  // file of the check, so a caller that wants to report the failure has to supply its own words.
  try {
    gpx11::latitudeType{91.0};
    ADD_FAILURE() << "accepted";
  } catch (const glo::OutOfRange_t& e) {
    EXPECT_EQ(e.GetMessage(), L"");
    EXPECT_NE(std::string(e.GetSourceFile()).find("GPX11_latitudeType.h"), std::string::npos);
  }
  // A copy takes the value over unchecked; the range matters only for new values.
  const gpx11::latitudeType read = Root(ReadText(gpxtest::Fixture("gpx11.gpx"))).wpt[2].lat;
  EXPECT_DOUBLE_EQ(gpx11::latitudeType(read).Get(), 90.0);
}

// Copying a waypoint copies its members, its links and the list of its extensions, but the list
// holds pointers, so the extension objects stay shared.
TEST(Gpx11, CopiesShareOnlyTheExtensionObjects) {
  const xml::Document_t document = ReadText(gpxtest::Fixture("gpx11.gpx"));
  const gpx11::wptType& source = Root(document).wpt[0];
  gpx11::wptType copy = source;
  // Three changes to what the copy owns: a string, the list of links and the list of entries. The
  // null entry merely makes that list longer.
  copy.name->Set(L"changed");
  copy.link.clear();
  copy.extensions->any.push_back(nullptr);
  // Here the change goes through a pointer that both lists hold, and so the proximity of the
  // source becomes 1 as well.
  copy.extensions->any[0].As<gpxx3::WaypointExtension_t>().Proximity->Set(1.0);
  EXPECT_EQ(source.name->Get(), L"Hotel Bahnhof");
  EXPECT_EQ(source.link.size(), 3u);
  // Still two entries, so the optional "extensions" was copied together with its list and not
  // referred to.
  EXPECT_EQ(source.extensions->any.size(), 2u);
  EXPECT_DOUBLE_EQ(source.extensions->any[0].As<gpxx3::WaypointExtension_t>().Proximity->Get(), 1.0);

  // Assignment makes absent what the source lacks and copies what it has.
  gpx11::wptType target = source;
  target = Root(document).wpt[2];
  EXPECT_FALSE(target.name.IsSet());
  EXPECT_FALSE(target.extensions.IsSet());
  EXPECT_TRUE(target.link.empty());
  EXPECT_DOUBLE_EQ(target.lat.Get(), 90.0);

  // A copied root starts with its own reference count and keeps its namespace.
  const gpx11::gpxType rootCopy(Root(document));
  // Counting references belongs to the single object: the original is held by the document, while
  // this copy is a local variable that no counted pointer holds. Taking over the count would claim
  // owners it does not have.
  EXPECT_EQ(rootCopy.GetRefCount(), 0);
  EXPECT_EQ(rootCopy.GetNamespaceURI().Get(), gpx11::NamespaceUri());
  // Equal output shows that the copy is complete, with the shared extensions included.
  EXPECT_EQ(WriteText(rootCopy), WriteText(Root(document)));
}

}  // namespace
