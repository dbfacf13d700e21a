#include "BuildFixture.h"
#include "ChangingInput.h"
#include "CpuTime.h"
#include "GLO_Exception.h"
#include "GLO_StringConv.h"
#include "HeapPeak.h"
#include "POI_Alert.h"
#include "POI_VlxFileTesting.h"
#include "XML_StreamReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

const char kGpx11Head[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"test\"\n"
    "     xmlns:x3=\"http://www.daviza.com/xmlschemas/GpxExtensions/v3\"\n"
    "     xmlns:x2=\"http://www.daviza.com/xmlschemas/GpxExtensions/v2\">\n";
const char kGpx10Head[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gpx xmlns=\"http://www.topografix.com/GPX/1/0\" version=\"1.0\" creator=\"test\"\n"
    "     xmlns:x3=\"http://www.daviza.com/xmlschemas/GpxExtensions/v3\">\n";

std::string Gpx11(const std::string& body) { return kGpx11Head + body + "</gpx>\n"; }

// The text, read as ISO-8859-1, in UTF-16 of either byte order, with or
// without the byte order mark first.
std::string Utf16(const std::string& latin1, bool bigEndian, bool mark) {
  std::string out;
  const auto unit = [&](unsigned u) {
    const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  };
  if (mark) unit(0xFEFF);
  for (const unsigned char c : latin1) unit(c);
  return out;
}
std::string Gpx10(const std::string& body) { return kGpx10Head + body + "</gpx>\n"; }

class GpxBuildTest : public BuildTest {
 protected:
  // Message 11304 for the file, with or without the reason that follows it.
  bool AsksAboutInvalidFile(const std::wstring& shown, const std::wstring& path) const {
    const std::wstring ask = Message(11304, {path});
    return shown == ask || shown.rfind(ask + L"\n\n", 0) == 0;
  }

  // The points of the only group, by name.
  std::map<std::wstring, poi::POI_t> Build() {
    Scan();
    m_vlx.Build();
    EXPECT_EQ(m_vlx.GetGroups().size(), 1u);
    std::map<std::wstring, poi::POI_t> byName;
    for (poi::POI_t& p : Points(*m_vlx.GetGroups()[0])) byName.emplace(p.GetName(), std::move(p));
    return byName;
  }
};

TEST_F(GpxBuildTest, Gpx11FieldsLinksAndExtensions) {
  m_dir.Write("media/pic.jpg", "jpg");
  m_dir.Write("media/icon.bmp", "BM");
  m_dir.Write("media/Wayteller hello.wav", "RIFF");
  m_dir.Write("media/notes.txt", "ignored");
  m_dir.Write("media/inner.jpg/deep.jpg", "a folder named like a picture is not one");
  const tst::TempDir_t elsewhere;
  elsewhere.Write("secret.jpg", "jpg");
  m_dir.Write("points.gpx", Gpx11(R"(
  <wpt lat="48.5" lon="-3.25"><ele>120.5</ele><name>Both</name><cmt>the comment</cmt><desc>the description</desc>
    <link href="media/"/>
    <link href="file:///nonexistent/elsewhere.jpg"/>
    <link href="file://)" + elsewhere.Path().string() + R"(/secret.jpg"/>
    <link href="../secret.jpg"/>
  </wpt>
  <wpt lat="1" lon="2"><name>DescOnly</name><desc>just a desc</desc></wpt>
  <wpt lat="3" lon="4"/>
  <wpt lat="5" lon="6"><name>Contact</name>
    <extensions>
      <x2:WaypointExtension><x2:Proximity>999</x2:Proximity></x2:WaypointExtension>
      <x3:WaypointExtension>
        <x3:Proximity>150</x3:Proximity>
        <x3:Address>
          <x3:StreetAddress>1 Main St</x3:StreetAddress><x3:StreetAddress>Unit 2</x3:StreetAddress>
          <x3:City>Brest</x3:City><x3:Country>France</x3:Country><x3:PostalCode>29200</x3:PostalCode>
        </x3:Address>
        <x3:PhoneNumber>555 0100</x3:PhoneNumber>
        <x3:PhoneNumber Category="fax">555 0101</x3:PhoneNumber>
      </x3:WaypointExtension>
    </extensions>
  </wpt>
  <wpt lat="7" lon="8"><name>OnlyV2</name>
    <extensions><x2:WaypointExtension><x2:Proximity>250</x2:Proximity></x2:WaypointExtension></extensions>
  </wpt>
  <rte><rtept lat="9" lon="9"><name>RoutePoint</name></rtept></rte>
  <trk><trkseg><trkpt lat="9" lon="9"><name>TrackPoint</name></trkpt></trkseg></trk>
)"));
  const auto points = Build();
  ASSERT_EQ(points.size(), 5u);
  const poi::PoiDb_t& group = *m_vlx.GetGroups()[0];

  const poi::POI_t& both = points.at(L"Both");
  EXPECT_EQ(both.GetPosition().GetLatitude(), geo::DegreesToUnits(48.5));
  EXPECT_EQ(both.GetPosition().GetLongitude(), geo::DegreesToUnits(-3.25));
  EXPECT_DOUBLE_EQ(both.GetPosition().GetAltitude().Get(), 120.5);
  EXPECT_EQ(both.GetComment(), L"the comment");
  EXPECT_EQ(both.GetDescription().Get(), L"the description");
  // The folder link brings the picture, the symbol and the sound; the links
  // that lead nowhere or out of the input folder bring nothing.
  EXPECT_EQ(both.GetImageFiles(), std::vector<std::wstring>{Folder() + L"/media/pic.jpg"});
  EXPECT_EQ(both.GetSymbolId().Get(), group.GetSymbols().at(Folder() + L"/media/icon.bmp"));
  const poi::AlertInfo_t& wayteller = both.GetAlert().Get();
  EXPECT_EQ(wayteller.kind, 2);
  EXPECT_DOUBLE_EQ(wayteller.speed, 0);
  EXPECT_DOUBLE_EQ(wayteller.distance, poi::DefaultAlertDistance());
  EXPECT_EQ(wayteller.soundId.Get(), group.GetSounds().at(Folder() + L"/media/Wayteller hello.wav"));

  const poi::POI_t& descOnly = points.at(L"DescOnly");
  EXPECT_EQ(descOnly.GetComment(), L"just a desc");
  EXPECT_FALSE(descOnly.GetDescription().IsSet());
  EXPECT_FALSE(descOnly.GetAlert().IsSet());
  EXPECT_FALSE(descOnly.GetPosition().GetAltitude().IsSet());
  EXPECT_FALSE(descOnly.GetSymbolId().IsSet());
  EXPECT_EQ(points.count(L"POI"), 1u);

  const poi::POI_t& contact = points.at(L"Contact");
  const poi::ContactData_t& data = contact.GetContact();
  EXPECT_EQ(data.street, L"1 Main St\nUnit 2");
  EXPECT_EQ(data.city, L"Brest");
  EXPECT_EQ(data.state, L"");
  EXPECT_EQ(data.country, L"France");
  EXPECT_EQ(data.postalCode, L"29200");
  EXPECT_EQ(data.phones,
            (std::vector<gdb::ContactInfo_t>{gdb::ContactInfo_t(L"555 0100"), gdb::ContactInfo_t(L"555 0101", std::wstring(L"fax"))}));
  // The v3 extension wins over the v2 one before it.
  const poi::AlertInfo_t& proximity = contact.GetAlert().Get();
  EXPECT_DOUBLE_EQ(proximity.distance, 150);
  EXPECT_DOUBLE_EQ(proximity.speed, 0);
  EXPECT_EQ(proximity.kind, 1);

  EXPECT_DOUBLE_EQ(points.at(L"OnlyV2").GetAlert().Get().distance, 250);
  EXPECT_TRUE(points.at(L"OnlyV2").GetContact().phones.empty());
}

TEST_F(GpxBuildTest, Gpx10InSubFolderWithFileAlert) {
  // A bare link name is read against the input folder, not the file's own.
  m_dir.Write("Speed 50.bmp", "BM");
  m_dir.Write("Cameras/shop.bmp", "BM");
  m_dir.Write("Cameras/Speed 50.gpx", Gpx10(R"(
  <wpt lat="10" lon="20"><name>Shop @80</name><url>Speed%2050.bmp</url>
    <x3:WaypointExtension><x3:Proximity>300</x3:Proximity></x3:WaypointExtension>
  </wpt>
  <wpt lat="11" lon="21"><name>Near</name>
    <x3:WaypointExtension><x3:Proximity>120</x3:Proximity></x3:WaypointExtension>
  </wpt>
  <wpt lat="12" lon="22"><name>Plain</name><url>shop.bmp</url></wpt>
)"));
  const auto points = Build();
  ASSERT_EQ(points.size(), 3u);
  const poi::PoiDb_t& group = *m_vlx.GetGroups()[0];
  EXPECT_EQ(group.GetName(), L"Cameras");
  EXPECT_EQ(group.GetCategories(), (poi::IdTable_t{{L"Speed 50", 0}}));

  // Speed marker and proximity together: the marker's speed at the proximity.
  const poi::POI_t& shop = points.at(L"Shop ");
  EXPECT_NEAR(shop.GetAlert().Get().speed, 80 / 3.6, 1e-9);
  EXPECT_DOUBLE_EQ(shop.GetAlert().Get().distance, 300);
  EXPECT_EQ(shop.GetSymbolId().Get(), group.GetSymbols().at(Folder() + L"/Speed 50.bmp"));
  EXPECT_EQ(shop.GetCategoryId().Get(), 0);

  // Proximity alone: the file's speed at the proximity.
  const poi::AlertInfo_t& near = points.at(L"Near").GetAlert().Get();
  EXPECT_NEAR(near.speed, 50 / 3.6, 1e-9);
  EXPECT_DOUBLE_EQ(near.distance, 120);

  // Nothing of its own: the file's alert; "shop.bmp" is not at the top of
  // the input folder, so the point keeps the file's symbol (none here).
  const poi::AlertInfo_t& plain = points.at(L"Plain").GetAlert().Get();
  EXPECT_NEAR(plain.speed, 50 / 3.6, 1e-9);
  EXPECT_DOUBLE_EQ(plain.distance, poi::AlertDistanceForSpeed(50 / 3.6));
  EXPECT_FALSE(points.at(L"Plain").GetSymbolId().IsSet());
}

// Well-formed documents that are no GPX the program can read, each told
// with why; a file that is not XML at all is read as CSV.
TEST_F(GpxBuildTest, UnreadableDocumentsAsk) {
  struct Case {
    const char* name;
    std::string text;
    const wchar_t* said;
  } const cases[] = {
      {"invalid latitude", Gpx11("<wpt lat=\"91\" lon=\"2\"/>"), L"91"},
      {"element of no schema", Gpx11("<wpt lat=\"1\" lon=\"2\"><bogus/></wpt>"), L"bogus"},
      {"root of no schema", "<?xml version=\"1.0\"?><kml xmlns=\"urn:other\"/>", L"kml"},
      {"an extension element as root",
       "<?xml version=\"1.0\"?><WaypointExtension xmlns=\"http://www.daviza.com/xmlschemas/GpxExtensions/v3\"/>",
       L"\"WaypointExtension\" of the namespace \"http://www.daviza.com/xmlschemas/GpxExtensions/v3\" is neither"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tst::TempDir_t dir;
    dir.Write("bad.gpx", c.text);
    dir.Write("good.csv", "1,1,x\n");
    tst::ScriptedMessageBox_t boxes;
    poi::VlxFile_t vlx;
    vlx.SetInputFolder(dir.Path().wstring());
    boxes.Answer(afx::IDYES);
    vlx.Build();
    EXPECT_EQ(vlx.GetPoiCount(), 1);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_TRUE(AsksAboutInvalidFile(boxes.Shown()[0].text, dir.WPath("bad.gpx")));
    EXPECT_NE(boxes.Shown()[0].text.find(c.said), std::wstring::npos)
        << glo::WideToNarrow(boxes.Shown()[0].text, 65001);

    boxes.Answer(afx::IDNO);
    EXPECT_THROW(vlx.Build(), glo::InvalidInput_t);
  }
}

// A refused file says why after the question: the first error the parser
// found, with its line, or what made the file unreadable at all. Files
// built to cost minutes and gigabytes (an entity that 999 references make
// 300 MB of comment; 100,000 levels of unknown elements in extensions, even
// behind an earlier error) are refused in a moment and add nothing.
TEST_F(GpxBuildTest, InvalidFileSaysWhy) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<o:e>";
  for (int i = 0; i < 100000; ++i) deep += "</o:e>";
  deep = "<extensions>" + deep + "</extensions>";
  std::string named;
  for (int i = 0; i < 999; ++i) named += "&e;";
  // The prefix of the nested elements is declared on the root.
  const auto other = [](std::string text) {
    return text.replace(text.find("\n<gpx "), 6, "\n<gpx xmlns:o=\"urn:example:other\" ");
  };
  const auto declared = [](std::string text, const std::string& encoding) {
    return text.replace(text.find("UTF-8"), 5, encoding);
  };
  const std::string latin = "<wpt lat=\"1\" lon=\"2\"><name>Caf\xE9 \xB0</name></wpt>\n<wpt lat=\"95.5\" lon=\"2\"/>";
  std::string texts;
  for (int i = 0; i < 17; ++i) texts += "<o:t>" + std::string(250000, 't') + "</o:t>";
  // Damaged as files from elsewhere come: 50 waypoints on one line, one of
  // them named with an unescaped ampersand, or the line cut short; 52 lines
  // with a tag left open on line 30.
  const auto oneLine = [](const std::string& odd) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><gpx xmlns=\"http://www.topografix.com/GPX/1/1\" "
                       "version=\"1.1\" creator=\"test\">";
    for (int i = 0; i < 50; ++i) {
      text += "<wpt lat=\"1\" lon=\"2\"><name>" + (i == 30 ? odd : "Stop " + std::to_string(i)) + "</name></wpt>";
    }
    return text + "</gpx>";
  };
  const std::string cut = oneLine("Stop").substr(0, 1500);
  std::string open;
  for (int i = 0; i < 47; ++i) {
    open += "<wpt lat=\"1\" lon=\"2\"><name>Stop " + std::to_string(i) + (i == 25 ? "" : "</name>") + "</wpt>\n";
  }
  open = Gpx11(open);
  const wchar_t* const amp = L"expected entity name for reference";
  const wchar_t* const cutShort = L"input ended before all started tags were ended";
  const wchar_t* const openTag = L"expected end of tag 'name'";
  struct Case {
    const char* name;
    std::string text;
    int line;  // of the error, 0 where the reason names none
    const wchar_t* said;
  } const cases[] = {
      {"invalid latitude", Gpx11("<wpt lat=\"1\" lon=\"2\"/>\n<wpt lat=\"91\" lon=\"2\"/>"), 6, L"91"},
      {"GPX element in extensions", Gpx11("<wpt lat=\"1\" lon=\"2\">\n<extensions><name>n</name></extensions></wpt>"), 6,
       L"name"},
      // A file read as UTF-8 whose bytes are not, past its root: no CSV.
      {"a byte that is no UTF-8", Gpx11("<wpt lat=\"1\" lon=\"2\"/>\n<wpt lat=\"1\" lon=\"2\"><name>Caf\xE9</name></wpt>"),
       6, L"The text is not UTF-8: it holds the byte 0xE9."},
      // In a file of another encoding the same byte is a letter, and what
      // is wrong after it is told.
      {"an invalid latitude after letters of ISO-8859-1", declared(Gpx11(latin), "ISO-8859-1"), 6, L"95.5"},
      {"an invalid latitude after letters of windows-1252", declared(Gpx11(latin), "windows-1252"), 6, L"95.5"},
      // Each text within its bound, together far more than any point holds.
      {"a waypoint of many long texts", other(Gpx11("<wpt lat=\"1\" lon=\"2\"><extensions>" + texts + "</extensions></wpt>")),
       0, L"The element \"wpt\" holds more than 4,194,304 characters."},
      {"internal entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE gpx [<!ENTITY e \"" + std::string(300 * 1024, 'x') + "\">]>\n" +
           Gpx11("<wpt lat=\"1\" lon=\"2\"><cmt>" + named + "</cmt></wpt>").substr(39),
       0, L"DOCTYPE"},
      {"outside DTD", "<!DOCTYPE gpx SYSTEM \"gpx.dtd\">" + Gpx11("<wpt lat=\"1\" lon=\"2\"/>").substr(39), 0,
       L"DOCTYPE"},
      {"deep in a waypoint", other(Gpx11("<wpt lat=\"1\" lon=\"2\">" + deep + "</wpt>")), 0,
       L"nested"},
      {"deep in the metadata", other(Gpx11("<metadata>" + deep + "</metadata>")), 0,
       L"nested"},
      {"deep in a track", other(Gpx11("<trk>" + deep + "</trk>")), 0, L"nested"},
      // The parser stops at the latitude; the look at whether the file is
      // XML at all must not walk the nesting either.
      {"one line, an ampersand", oneLine("Fish & Chips"), 1, amp},
      {"one line cut short", cut, 1, cutShort},
      {"52 lines, a tag left open", open, 30, openTag},
      {"ISO-8859-1, an ampersand", declared(oneLine("Caf\xE9 & Bar"), "ISO-8859-1"), 1, amp},
      {"windows-1252, an ampersand", declared(oneLine("Caf\xE9 \x80 & Bar"), "windows-1252"), 1, amp},
      {"windows-1252, a tag left open", declared(open, "windows-1252"), 30, openTag},
      {"UTF-16 with its mark, an ampersand", Utf16(declared(oneLine("Caf\xE9 & Bar"), "UTF-16"), false, true), 1, amp},
      {"UTF-16 big-endian, cut short", Utf16(declared(cut, "UTF-16"), true, false), 1, cutShort},
      {"UTF-16 big-endian with its mark, a tag left open", Utf16(declared(open, "UTF-16"), true, true), 30, openTag},
      {"the UTF-8 mark, an ampersand", "\xEF\xBB\xBF" + oneLine("Fish & Chips"), 1, amp},
      {"the UTF-8 mark and blank lines, no declaration, cut short",
       "\xEF\xBB\xBF\n  \n" + cut.substr(cut.find("<gpx")), 3, cutShort},
      {"no declaration, cut short", cut.substr(cut.find("<gpx")), 1, cutShort},
      {"a comment before the root, cut short", "<!-- made by Velmora -->\n" + cut.substr(cut.find("<gpx")), 2,
       cutShort},
      // Comments and instructions before the root are read past however
      // long, in every encoding, also where one ends across two reads.
      {"a 20 kB comment, no declaration, cut short",
       "<!-- " + std::string(20 * 1024, 'c') + " -->\n" + cut.substr(cut.find("<gpx")), 2, cutShort},
      {"a 20 kB comment in the code page, no declaration", "<!-- Caf\xE9 " + std::string(20 * 1024, 'c') + " -->\n" +
       cut.substr(cut.find("<gpx")), 1, L"invalid byte"},
      {"a comment ending across two reads", "<!--" + std::string(65531, 'c') + "-->" + cut.substr(cut.find("<gpx")), 1,
       cutShort},
      {"UTF-16 big-endian with its mark, long comments and an instruction, cut short",
       Utf16("<!--" + std::string(70000, 'c') + "-->\n<?velmora layout?>\n<!--" + std::string(70001, 'c') + "-->\n" +
                 cut.substr(cut.find("<gpx")),
             true, true),
       4, cutShort},
      // Without a mark or a declaration the parser cannot tell this
      // encoding: the user hears what it made of it.
      {"UTF-16 big-endian, a 20 kB comment",
       Utf16("<!--" + std::string(20 * 1024, 'c') + "-->\n" + cut.substr(cut.find("<gpx")), true, false), 1,
       L"invalid document structure"},
      {"UTF-16 little-endian, a 20 kB comment",
       Utf16("<!--" + std::string(20 * 1024, 'c') + "-->\n" + cut.substr(cut.find("<gpx")), false, false), 1,
       L"element name expected"},
      {"UTF-16 little-endian with its mark, a 20 kB comment, cut short",
       Utf16("<!--" + std::string(20 * 1024, 'c') + "-->\n" + cut.substr(cut.find("<gpx")), false, true), 2, cutShort},
      {"deep after an error",
       other(Gpx11("<wpt lat=\"91\" lon=\"2\"/>\n<wpt lat=\"1\" lon=\"2\">" + deep + "</wpt>")),
       5, L"91"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tst::TempDir_t dir;
    dir.Write("bad.gpx", c.text);
    dir.Write("good.csv", "1,1,x\n");
    tst::ScriptedMessageBox_t boxes;
    boxes.Answer(afx::IDYES);
    poi::VlxFile_t vlx;
    vlx.SetInputFolder(dir.Path().wstring());
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const tst::CpuTimer_t timer;
    vlx.Build();
    EXPECT_TRUE(timer.Spent().Within(5.0));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024) << "kB more at the peak";
    EXPECT_EQ(vlx.GetPoiCount(), 1);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    const std::wstring& shown = boxes.Shown()[0].text;
    std::wstring reason = Message(11304, {dir.WPath("bad.gpx")}) + L"\n\n";
    ASSERT_EQ(shown.substr(0, reason.size()), reason);
    if (c.line > 0) reason += Message(11331, {std::to_wstring(c.line), L""});
    EXPECT_EQ(shown.substr(0, reason.size()), reason) << glo::WideToNarrow(shown, 65001);
    EXPECT_NE(shown.find(c.said, reason.size()), std::wstring::npos) << glo::WideToNarrow(shown, 65001);
  }
}

// Waypoints are taken as they are read; a document that fails its check
// after some of them takes back everything it brought (points, symbols,
// sounds), while the files read before it keep theirs.
TEST_F(GpxBuildTest, InvalidHalfwayAddsNothing) {
  m_dir.Write("media/icon.bmp", "BM");
  m_dir.Write("media/own.bmp", "BM");
  m_dir.Write("media/sound.wav", "RIFF");
  m_dir.Write("a.gpx", Gpx11("<wpt lat=\"1\" lon=\"2\"><name>kept</name><link href=\"media/icon.bmp\"/></wpt>"));
  const std::string linked =
      "<wpt lat=\"3\" lon=\"4\"><name>early</name><link href=\"media/own.bmp\"/>"
      "<link href=\"media/sound.wav\"/></wpt><wpt lat=\"5\" lon=\"6\"><name>second</name></wpt>";
  struct Case {
    const char* name;
    std::string text;
  } const cases[] = {
      {"invalid value", Gpx11(linked + "<wpt lat=\"91\" lon=\"2\"/>")},
      {"content out of order", Gpx11(linked + "<wpt lat=\"1\" lon=\"2\"><cmt>c</cmt><name>n</name></wpt>")},
      {"element of no schema", Gpx11(linked + "<wpt lat=\"1\" lon=\"2\"><bogus/></wpt>")},
      {"after the waypoints", Gpx11(linked + "<trk><trkseg><trkpt lat=\"1\"/></trkseg></trk>")},
      {"GPX 1.0", Gpx10("<wpt lat=\"3\" lon=\"4\"><name>early</name><url>media/own.bmp</url></wpt>"
                        "<wpt lat=\"5\" lon=\"6\"><name>second</name></wpt><wpt lat=\"1\"/>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_dir.Write("b.gpx", c.text);
    tst::ScriptedMessageBox_t boxes;
    boxes.Answer(afx::IDYES);
    poi::VlxFile_t vlx;
    vlx.SetInputFolder(m_dir.Path().wstring());
    vlx.Build();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_TRUE(AsksAboutInvalidFile(boxes.Shown()[0].text, m_dir.WPath("b.gpx")));
    ASSERT_EQ(vlx.GetGroups().size(), 1u);
    const poi::PoiDb_t& group = *vlx.GetGroups()[0];
    const auto points = Points(group);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].GetName(), L"kept");
    EXPECT_EQ(group.GetSymbols(), (poi::IdTable_t{{Folder() + L"/media/icon.bmp", 0}}));
    EXPECT_TRUE(group.GetSounds().empty());
  }
}

TEST_F(GpxBuildTest, FullCategoryTableKeepsReading) {
  for (int i = 0; i < 33; ++i) {
    std::ostringstream name;
    name << "Sub/f" << (i < 10 ? "0" : "") << i << ".gpx";
    m_dir.Write(name.str(), Gpx11("<wpt lat=\"1\" lon=\"2\"><name>p" + std::to_string(i) + "</name></wpt>"));
  }
  const auto points = Build();
  EXPECT_EQ(points.size(), 33u);
  ASSERT_EQ(m_boxes.Shown().size(), 1u);
  EXPECT_EQ(m_boxes.Shown()[0].text, Message(11303, {Folder() + L"/Sub"}));
  EXPECT_EQ(points.at(L"p31").GetCategoryId().Get(), 31);
  EXPECT_FALSE(points.at(L"p32").GetCategoryId().IsSet());
}

// A track log beside the waypoints is checked as it streams but never held:
// what a build needs at its peak does not grow with the track. The file is
// read in small pieces up to the track, which no piece can hold, and by one
// parser from there.
TEST_F(GpxBuildTest, TrackIsCheckedButNotHeld) {
  if (!tst::HeapPeak_t::IsAvailable()) GTEST_SKIP() << "no allocation hooks in this build";
  struct Pieces_t {
    Pieces_t() { xml::detail::SetRecordPieces(300, 3); }
    ~Pieces_t() { xml::detail::SetRecordPieces(0, 0); }
  } const pieces;
  const auto peakOfBuild = [](int trackPoints) {
    std::string body;
    for (int i = 0; i < 20; ++i) body += "<wpt lat=\"1\" lon=\"2\"><name>w" + std::to_string(i) + "</name></wpt>\n";
    body += "<trk><name>Log</name><trkseg>\n";
    for (int i = 0; i < trackPoints; ++i) {
      body += "<trkpt lat=\"47." + std::to_string(100000 + i) + "\" lon=\"8.5\"><ele>" + std::to_string(i % 900) +
              "</ele></trkpt>\n";
    }
    body += "</trkseg></trk>\n";
    tst::TempDir_t dir;
    dir.Write("log.gpx", Gpx11(body));
    poi::VlxFile_t vlx;
    vlx.SetInputFolder(dir.Path().wstring());
    const tst::HeapPeak_t peak;
    vlx.Build();
    EXPECT_EQ(vlx.GetPoiCount(), 20);
    return peak.Get();
  };
  const std::int64_t small = peakOfBuild(500);
  const std::int64_t large = peakOfBuild(20000);
  EXPECT_LT(large - small, 512 * 1024) << "bytes more at the peak for 19,500 more track points";
}

// A point file saved anew while the build reads it (another program saving
// into the input folder): every look at it reads the file that was opened,
// never the name again. It is replaced here when its 33rd symbol is
// refused, in the middle of its waypoints (all on one line, which the CSV
// reader takes for a header). An invalid GPX file read again from the start
// after a piece failed is still invalid, and so is one that proves no XML
// (never the CSV file saved in its place). A file written again in place is
// told as changed, and adds nothing.
TEST_F(GpxBuildTest, AFileSavedDuringItsReadIsReadAsItWasOpened) {
  struct Pieces_t {
    Pieces_t() { xml::detail::SetRecordPieces(300, 3); }
    ~Pieces_t() { xml::detail::SetRecordPieces(0, 0); }
  } const pieces;
  class SavingBox_t : public tst::ScriptedMessageBox_t {
   public:
    int Show(const std::wstring& text, unsigned type) override {
      if (save) std::exchange(save, nullptr)();
      return ScriptedMessageBox_t::Show(text, type);
    }
    std::function<void()> save;
  };
  std::string linked;
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(100 + i);
    linked += "<wpt lat=\"1\" lon=\"2\"><name>old " + n + "</name><link href=\"s" + n + ".bmp\"/></wpt>";
  }
  std::string others;
  for (int i = 0; i < 40; ++i) others += "<wpt lat=\"1\" lon=\"2\"><name>new " + std::to_string(i) + "</name></wpt>\n";
  struct Case {
    const char* name;
    std::string old;
    std::string saved;
    bool inPlace;                      // else saved under another name and renamed
    std::vector<std::wstring> points;  // of the file
    bool asked;                        // message 11304
  } const cases[] = {
      {"invalid GPX saved valid", Gpx11(linked + others + "<wpt lat=\"91\" lon=\"2\"/>\n" + others),
       Gpx11(linked + others + others), false, {}, true},
      {"broken GPX saved as CSV", std::string(kGpx11Head) + linked + "<wpt>\n5,6,from old\n", "7,8,from new\n", false,
       {}, true},
      {"valid GPX written in place", Gpx11(linked + others), Gpx11(others + others), true, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tst::TempDir_t dir;
    for (int i = 0; i < 40; ++i) dir.Write("s" + std::to_string(100 + i) + ".bmp", "BM");
    dir.Write("f.gpx", c.old);
    dir.Write("g.csv", "7,8,other\n");
    SavingBox_t boxes;
    boxes.save = [&] {
      if (c.inPlace) {
        std::ofstream(dir.Path("f.gpx"), std::ios::binary | std::ios::trunc) << c.saved;
        return;
      }
      dir.Write("f.new", c.saved);
      std::filesystem::rename(dir.Path("f.new"), dir.Path("f.gpx"));
    };
    poi::VlxFile_t vlx;
    vlx.SetInputFolder(dir.Path().wstring());
    vlx.Build();
    ASSERT_FALSE(boxes.save) << "saved while read";
    std::vector<std::wstring> names;
    for (const auto& group : vlx.GetGroups()) {
      if (group->GetName() != L"f") continue;
      for (const poi::POI_t& p : Points(*group)) names.push_back(p.GetName());
    }
    EXPECT_EQ(names, c.points);
    std::size_t asks = 0;
    for (const auto& shown : boxes.Shown()) asks += AsksAboutInvalidFile(shown.text, dir.WPath("f.gpx")) ? 1 : 0;
    EXPECT_EQ(asks, c.asked ? 1u : 0u);
  }
}

// A point file another program writes while the build reads it, by either
// road, in place with the same size (its times set back, as a save within
// one tick of a coarse clock leaves them), cut or grown, halfway or after
// the read that found its end: none of its points is taken, the user is
// asked as for an invalid file and told why, and the other files are read
// as ever. A read that fails halfway is told as well.
TEST_F(GpxBuildTest, AFileWrittenWhileItIsReadAddsNothingAndSaysWhy) {
  // The CSV file is read a block of 64 kB at a time, and is written after
  // its first block, which the look whether it is XML reads no further than.
  std::string csv, csvSaved;
  for (int i = 0; csv.size() < 150 * 1024; ++i) {
    const std::string n = std::to_string(10000 + i);
    csv += "1,2,old " + n + "\n";
    csvSaved += "5,6,new " + n + "\n";
  }
  struct Road {
    const char* name;
    std::string old;
    std::string sameSize;
    std::uint64_t halfway;  // where a read from on is followed by the write
  } const roads[] = {
      {"f.gpx", Gpx11("<wpt lat=\"1\" lon=\"2\"><name>old a</name></wpt><wpt lat=\"3\" lon=\"4\"><name>old b</name></wpt>\n"),
       Gpx11("<wpt lat=\"5\" lon=\"6\"><name>new a</name></wpt><wpt lat=\"7\" lon=\"8\"><name>new b</name></wpt>\n"), 0},
      {"f.csv", csv, csvSaved, 64 * 1024},
  };
  for (const Road& road : roads) {
    ASSERT_EQ(road.old.size(), road.sameSize.size());
    const struct {
      const char* name;
      std::function<void(const std::filesystem::path&)> change;
    } changes[] = {
        {"same size in place", [&](const std::filesystem::path& p) { tst::WriteInPlace(p, road.sameSize); }},
        {"cut", [&](const std::filesystem::path& p) { tst::CutTo(p, road.old.size() / 2); }},
        {"appended", [&](const std::filesystem::path& p) { tst::Append(p, road.sameSize.substr(0, 200)); }},
    };
    for (const auto& change : changes) {
      for (const std::uint64_t from : {road.halfway, std::uint64_t{road.old.size()}}) {
        SCOPED_TRACE(std::string(road.name) + ", " + change.name + (from == road.halfway ? ", halfway" : ", at the end"));
        tst::TempDir_t dir;
        const std::filesystem::path path = dir.Write(road.name, road.old);
        dir.Write("g.csv", "9,9,other\n");
        const std::size_t shownBefore = m_boxes.Shown().size();
        poi::VlxFile_t vlx;
        std::shared_ptr<const tst::ChangingInput_t> changing;
        poi::VlxFileTesting_t::SetInputOpener(
            vlx, [&](const std::wstring& name, std::uint64_t limit) -> std::shared_ptr<const win::InputHandle_t> {
              if (name != path.wstring()) return std::make_shared<const win::InputHandle_t>(name, limit);
              changing = std::make_shared<const tst::ChangingInput_t>(name, limit, from, [&] { change.change(path); });
              return changing;
            });
        vlx.SetInputFolder(dir.Path().wstring());
        vlx.Build();
        ASSERT_TRUE(changing != nullptr && changing->HasChangedTheFile());
        std::vector<std::wstring> names;
        for (const auto& group : vlx.GetGroups()) {
          for (const poi::POI_t& p : Points(*group)) names.push_back(p.GetName());
        }
        EXPECT_EQ(names, std::vector<std::wstring>{L"other"});
        std::vector<std::wstring> shown;
        for (std::size_t i = shownBefore; i < m_boxes.Shown().size(); ++i) shown.push_back(m_boxes.Shown()[i].text);
        EXPECT_EQ(shown, std::vector<std::wstring>{Message(11304, {path.wstring()}) + L"\n\n" + Message(11332)});
      }
    }
  }
  // A CSV file whose read fails after its first block: 11312, and none of
  // its points (the GPX road finds such a file cut short, and asks).
  class FailingInput_t : public win::InputHandle_t {
   public:
    using win::InputHandle_t::InputHandle_t;
    std::size_t ReadAt(void* buffer, std::size_t count, std::uint64_t offset) const override {
      if (offset > 0) throw win::FileError_t(GLO_HERE, GetPath(), 1117);
      return win::InputHandle_t::ReadAt(buffer, std::min<std::size_t>(count, 10), offset);
    }
  };
  const std::size_t shownBefore = m_boxes.Shown().size();
  m_dir.Write("f.csv", "1,2,old a\n3,4,old b\n");
  m_dir.Write("g.csv", "9,9,other\n");
  poi::VlxFileTesting_t::SetInputOpener(
      m_vlx, [&](const std::wstring& name, std::uint64_t limit) -> std::shared_ptr<const win::InputHandle_t> {
        if (name == m_dir.WPath("f.csv")) return std::make_shared<const FailingInput_t>(name, limit);
        return std::make_shared<const win::InputHandle_t>(name, limit);
      });
  const std::map<std::wstring, poi::POI_t> points = [&] {
    Scan();
    m_vlx.Build();
    std::map<std::wstring, poi::POI_t> byName;
    for (const auto& group : m_vlx.GetGroups()) {
      for (poi::POI_t& p : Points(*group)) byName.emplace(p.GetName(), std::move(p));
    }
    return byName;
  }();
  EXPECT_EQ(points.size(), 1u);
  EXPECT_EQ(points.count(L"other"), 1u);
  ASSERT_EQ(m_boxes.Shown().size(), shownBefore + 1);
  EXPECT_EQ(m_boxes.Shown().back().text, Message(11312, {m_dir.WPath("f.csv")}));
}

TEST_F(GpxBuildTest, TracksWithoutWaypointsGiveNoData) {
  m_dir.Write("tracks.gpx", Gpx11("<trk><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk>"));
  Scan();
  EXPECT_THROW(m_vlx.Build(), glo::InvalidInput_t);
  EXPECT_TRUE(m_boxes.Shown().empty());
}

}  // namespace

namespace {

// Pipes and devices among the inputs: each is an unreadable file of its
// kind, and the build goes on. They used to block the build or fill memory.
TEST_F(GpxBuildTest, InputsThatAreNotRegularFiles) {
  std::filesystem::create_symlink("/dev/zero", m_dir.Path("a zero.csv"));
  ASSERT_EQ(mkfifo(m_dir.Path("b pipe.csv").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", m_dir.Path("c zero.gpx"));
  m_dir.Write("d good.csv", "1,1,good\n");
  ASSERT_EQ(mkfifo(m_dir.Path("d good.bmp").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(m_dir.Path("d good.mp3").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(m_dir.Path("pipe.jpg").c_str(), 0600), 0);
  m_dir.Write("e links.gpx", Gpx11(R"(<wpt lat="1" lon="2"><name>linked</name><link href="pipe.jpg"/></wpt>)"));
  Scan();
  m_vlx.Build();
  ASSERT_EQ(m_vlx.GetGroups().size(), 2u);
  EXPECT_EQ(m_vlx.GetGroups()[0]->GetName(), L"d good");
  EXPECT_EQ(m_vlx.GetGroups()[1]->GetName(), L"e links");
  ASSERT_EQ(m_boxes.Shown().size(), 4u);
  EXPECT_EQ(m_boxes.Shown()[0].text, Message(11312, {Folder() + L"/a zero.csv"}));
  EXPECT_EQ(m_boxes.Shown()[1].text, Message(11312, {Folder() + L"/b pipe.csv"}));
  EXPECT_EQ(m_boxes.Shown()[2].text, Message(11312, {Folder() + L"/c zero.gpx"}));
  // The pipe named as a sound is left out, and the user hears of it.
  EXPECT_EQ(m_boxes.Shown()[3].text, Message(11301, {Folder() + L"/d good.mp3"}));
  EXPECT_EQ(poi::LoadSymbol(m_dir.WPath("d good.bmp")).Get(), nullptr);
}

}  // namespace

namespace {

// Through a linked input folder, a file's own bitmap and sound and the same
// files named by a waypoint's links are one symbol and one sound.
TEST_F(GpxBuildTest, OneFileByTwoRoadsHasOneId) {
  m_dir.Write("real/p.bmp", "BM");
  m_dir.Write("real/p.mp3", "ID3");
  m_dir.Write("real/p.gpx", Gpx11(R"(<wpt lat="1" lon="2"><name>w</name><link href="p.bmp"/><link href="p.mp3"/></wpt>)"));
  std::filesystem::create_directory_symlink(m_dir.Path("real"), m_dir.Path("link"));
  m_vlx.SetInputFolder(m_dir.WPath("link"));
  m_vlx.Build();
  ASSERT_EQ(m_vlx.GetGroups().size(), 1u);
  const poi::PoiDb_t& group = *m_vlx.GetGroups()[0];
  const std::wstring real = std::filesystem::canonical(m_dir.Path("real")).wstring();
  EXPECT_EQ(group.GetSymbols(), (poi::IdTable_t{{real + L"/p.bmp", 0}}));
  EXPECT_EQ(group.GetSounds(), (poi::IdTable_t{{real + L"/p.mp3", 0x2001}}));
}

}  // namespace

namespace {

// The reader follows the content, not the extension.
TEST_F(GpxBuildTest, ReaderChosenByContent) {
  m_dir.Write("a.gpx", "1,2,from csv\n");
  m_dir.Write("b.csv", Gpx11(R"(<wpt lat="3" lon="4"><name>from gpx</name></wpt>)"));
  m_dir.Write("c.gpx", "<gpx><wpt></gpx>\n5,6,damaged gpx\n");  // begins as GPX: a damaged one, never CSV
  Scan();
  m_vlx.Build();
  ASSERT_EQ(m_vlx.GetGroups().size(), 2u);
  const std::wstring names[] = {L"from csv", L"from gpx"};
  for (std::size_t g = 0; g < 2; ++g) {
    const auto points = Points(*m_vlx.GetGroups()[g]);
    ASSERT_EQ(points.size(), 1u) << g;
    EXPECT_EQ(points[0].GetName(), names[g]);
  }
  EXPECT_EQ(Points(*m_vlx.GetGroups()[1])[0].GetPosition(),
            geo::Position_t(geo::DegreesToUnits(3), geo::DegreesToUnits(4)));
  ASSERT_EQ(m_boxes.Shown().size(), 1u);
  EXPECT_EQ(m_boxes.Shown()[0].text, Message(11304, {m_dir.WPath("c.gpx")}) + L"\n\n" +
                                         Message(11331, {L"1", L"no declaration found for element 'gpx'"}));
}

}  // namespace

namespace {

// One file per case in a folder of its own: which reader takes it, what it
// adds and what the user is asked. Documents that turn out not to be XML
// partway, or that only look like GPX, land where a file checked whole
// first would.
TEST_F(GpxBuildTest, EachFileTakesOneRoad) {
  const std::string wpt = R"(<wpt lat="3" lon="4"><name>from gpx</name></wpt>)";
  struct Case {
    const char* name;
    std::string text;
    const wchar_t* point;  // the one point read, or none
    bool asked;            // message 11304
  } const cases[] = {
      {"GPX", Gpx11(wpt), L"from gpx", false},
      {"CSV", "1,2,from csv\n", L"from csv", false},
      {"CSV with a header line", "Longitude,Latitude,Name\n1,2,from csv\n", L"from csv", false},
      // A file that begins as XML and fails is a damaged document.
      {"broken after its waypoints", std::string(kGpx11Head) + wpt + "<wpt>\n5,6,from csv\n", nullptr, true},
      {"another root", "<?xml version=\"1.0\"?><kml xmlns=\"urn:other\"><a/></kml>", nullptr, true},
      // Its markup is no header line: the CSV reader asks about it.
      {"another root, broken later: CSV", "<kml xmlns=\"urn:other\"><a>\n5,6,from csv\n", L"from csv", true},
      // The grammar is never fetched, so the document cannot be read; the
      // user is told so, whether the file is short or long.
      {"outside grammar named", "<!DOCTYPE gpx SYSTEM \"gpx.dtd\">" + Gpx11(wpt).substr(39), nullptr, true},
      {"outside grammar named, many lines",
       "<!DOCTYPE gpx SYSTEM \"http://example.invalid/gpx.dtd\">\n" + Gpx11("\n" + wpt + "\n" + wpt + "\n" + wpt + "\n" +
                                                                           wpt + "\n" + wpt + "\n" + wpt + "\n").substr(39),
       nullptr, true},
      {"empty", "", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tst::TempDir_t dir;
    dir.Write("f.gpx", c.text);
    dir.Write("g.csv", "7,8,other\n");
    tst::ScriptedMessageBox_t boxes;
    boxes.Answer(afx::IDYES);
    poi::VlxFile_t vlx;
    vlx.SetInputFolder(dir.Path().wstring());
    vlx.Build();
    std::vector<std::wstring> names;
    for (const auto& group : vlx.GetGroups()) {
      for (const poi::POI_t& p : Points(*group)) names.push_back(p.GetName());
    }
    std::vector<std::wstring> expected;
    if (c.point != nullptr) expected.push_back(c.point);
    expected.push_back(L"other");
    EXPECT_EQ(names, expected);
    std::size_t asks = 0;
    for (const auto& shown : boxes.Shown()) asks += AsksAboutInvalidFile(shown.text, dir.WPath("f.gpx")) ? 1 : 0;
    EXPECT_EQ(asks, c.asked ? 1u : 0u);
  }
}

// A document that starts as XML of another kind in a sub-folder whose
// category table is full, then proves not to be XML: one warning, and the
// build ends as it does for any other point file there.
TEST_F(GpxBuildTest, FullCategoryTableThenNotXml) {
  for (int i = 0; i < 32; ++i) {
    std::ostringstream name;
    name << "Sub/f" << (i < 10 ? "0" : "") << i << ".csv";
    m_dir.Write(name.str(), "1,2,p" + std::to_string(i) + "\n");
  }
  m_dir.Write("Sub/z.gpx", "<kml xmlns=\"urn:example:other\"><Placemark>\n");
  Scan();
  EXPECT_THROW(m_vlx.Build(), glo::Terminate_t);
  ASSERT_EQ(m_boxes.Shown().size(), 1u);
  EXPECT_EQ(m_boxes.Shown()[0].text, Message(11303, {Folder() + L"/Sub"}));
}

}  // namespace
