// Streamed GPX: every waypoint, route and track bound from a streamed record
// is the one that reading the whole document gives.
#include "GpxTest.h"

#include "GLO_StringConv.h"
#include "GPX_Records.h"
#include "CpuTime.h"
#include "HeapPeak.h"
#include "XML_DomDocument.h"
#include "XML_StreamReader.h"
#include "XML_Writer.h"
#include "gpx10/GPX10_Gpx_t.h"
#include "gpx11/GPX11_gpxType.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <span>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The element written on its own under an empty root, as text.
template <typename T>
std::string Written(const T& value, const std::wstring& namespaceUri, const std::wstring& name) {
  const xml::DomDocument_t document(namespaceUri, glo::Optional_t<std::wstring>(), L"gpx");
  value.WriteAsChild(document.GetDocumentElement(), name);
  xml::OStringStream_t out;
  xml::Writer_t writer;
  writer.Write(out, document);
  return out.GetString();
}

// Each record of the root's children, as the binding of its name writes it.
class Binder_t : public xml::RecordHandler_t {
 public:
  using Bind_t = std::function<std::string(const xml::SaxElement_t&)>;
  explicit Binder_t(std::map<std::wstring, Bind_t> binders) : m_binders(std::move(binders)) {}

  bool OnRoot(const xml::SaxElement_t&) override { return true; }
  void OnRecord(const xml::SaxElement_t& root, const xml::SaxElement_t& record) override {
    for (const auto& [name, bind] : m_binders) {
      if (xml::IsChildNamed(root, record, name)) written[name].push_back(bind(record));
    }
  }

  std::map<std::wstring, std::vector<std::string>> written;

 private:
  std::map<std::wstring, Bind_t> m_binders;
};

template <typename T>
std::vector<std::string> WrittenAll(const xml::Vector_t<T>& values, const std::wstring& ns, const std::wstring& name) {
  std::vector<std::string> texts;
  for (const T& value : values) texts.push_back(Written(value, ns, name));
  return texts;
}

TEST(GpxStreaming, RecordsBindAsTheTreeDoes) {
  {
    SCOPED_TRACE("GPX 1.1");
    const std::string text = gpxtest::Fixture("gpx11.gpx");
    const xml::Document_t document = gpxtest::ReadText(text);
    const gpx11::gpxType& gpx = document.GetRoot().As<gpx11::gpxType>();
    const xml::IStringStream_t stream(text, gpxtest::AllSchemas());
    const std::wstring& ns = gpx11::NamespaceUri();
    Binder_t binder({
        {L"wpt", [&](const xml::SaxElement_t& e) { return Written(gpx11::wptType(&e, stream), ns, L"wpt"); }},
        {L"rte", [&](const xml::SaxElement_t& e) { return Written(gpx11::rteType(&e, stream), ns, L"rte"); }},
        {L"trk", [&](const xml::SaxElement_t& e) { return Written(gpx11::trkType(&e, stream), ns, L"trk"); }},
    });
    glo::Optional_t<int> codePage;
    stream.ReadRecords(binder, codePage);
    ASSERT_EQ(binder.written[L"wpt"].size(), 3u);
    EXPECT_NE(binder.written[L"wpt"][1].find("WaypointExtension"), std::string::npos);
    EXPECT_EQ(binder.written[L"wpt"], WrittenAll(gpx.wpt, ns, L"wpt"));
    EXPECT_EQ(binder.written[L"rte"], WrittenAll(gpx.rte, ns, L"rte"));
    EXPECT_EQ(binder.written[L"trk"], WrittenAll(gpx.trk, ns, L"trk"));
    EXPECT_EQ(codePage.Get(), document.GetCodePage().Get());
  }
  {
    SCOPED_TRACE("GPX 1.0");
    const std::string text = gpxtest::Fixture("gpx10.gpx");
    const xml::Document_t document = gpxtest::ReadText(text);
    const gpx10::Gpx_t& gpx = document.GetRoot().As<gpx10::Gpx_t>();
    const xml::IStringStream_t stream(text, gpxtest::AllSchemas());
    const std::wstring& ns = gpx10::NamespaceUri();
    Binder_t binder({
        {L"wpt", [&](const xml::SaxElement_t& e) { return Written(gpx10::Wpt_t(&e, stream), ns, L"wpt"); }},
        {L"rte", [&](const xml::SaxElement_t& e) { return Written(gpx10::Rte_t(&e, stream), ns, L"rte"); }},
        {L"trk", [&](const xml::SaxElement_t& e) { return Written(gpx10::Trk_t(&e, stream), ns, L"trk"); }},
    });
    glo::Optional_t<int> codePage;
    stream.ReadRecords(binder, codePage);
    ASSERT_EQ(binder.written[L"wpt"].size(), 2u);
    EXPECT_EQ(binder.written[L"wpt"], WrittenAll(gpx.wpt, ns, L"wpt"));
    EXPECT_EQ(binder.written[L"rte"], WrittenAll(gpx.rte, ns, L"rte"));
    EXPECT_EQ(binder.written[L"trk"], WrittenAll(gpx.trk, ns, L"trk"));
  }
}

// The schema's refusals come out of the stream with the tree reader's texts.
TEST(GpxStreaming, RefusalsKeepTheirTexts) {
  const std::string text = gpxtest::Fixture("gpx11.gpx");
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"lat=\"46.5\"", "lat=\"90.5\""},
           {"<rtept lat=\"47.36\" lon=\"8.55\"/>", "<rtept lat=\"47.36\"/>"},
           {"</gpx>", "<wpt lat=\"1\" lon=\"2\"><fix>3D</fix></wpt></gpx>"}}) {
    SCOPED_TRACE(from);
    const std::string bad = gpxtest::Replaced(text, from, to);
    const std::wstring tree = gpxtest::ReadError(bad);
    EXPECT_EQ(tree.rfind(L"Error: ", 0), 0u) << glo::WideToNarrow(tree, 65001);
    class Ignore_t : public xml::RecordHandler_t {
      bool OnRoot(const xml::SaxElement_t&) override { return true; }
      void OnRecord(const xml::SaxElement_t&, const xml::SaxElement_t&) override {}
    } ignore;
    try {
      const xml::IStringStream_t stream(bad, gpxtest::AllSchemas());
      glo::Optional_t<int> codePage;
      stream.ReadRecords(ignore, codePage);
      ADD_FAILURE() << "streamed an invalid document";
    } catch (const xml::Exception_t& e) {
      EXPECT_EQ(e.GetMessage(), tree);
    }
  }
}

// Counts the records handed on, and keeps what ended the read.
struct Counted_t {
  std::size_t records = 0;
  std::wstring refusal;  // the text of xml::RefusedDocument_t
  std::wstring error;    // any other xml::Exception_t
  tst::Spent_t spent;
};

Counted_t CountRecords(const std::string& text) {
  class Count_t : public xml::RecordHandler_t {
   public:
    explicit Count_t(std::size_t& records) : m_records(records) {}
    bool OnRoot(const xml::SaxElement_t&) override { return true; }
    void OnRecord(const xml::SaxElement_t&, const xml::SaxElement_t&) override { ++m_records; }
    std::vector<RepeatedRecords_t> GetRepeatedRecords() const override { return gpx::RepeatedRecords(); }

   private:
    std::size_t& m_records;
  };
  Counted_t counted;
  Count_t handler(counted.records);
  const tst::CpuTimer_t timer;
  try {
    const xml::IStringStream_t stream(text, gpxtest::AllSchemas());
    glo::Optional_t<int> codePage;
    stream.ReadRecords(handler, codePage);
  } catch (const xml::RefusedDocument_t& e) {
    counted.refusal = e.GetText();
  } catch (const xml::Exception_t& e) {
    counted.error = e.GetMessage();
  }
  counted.spent = timer.Spent();
  return counted;
}

// GPX files carry no document type: one is refused as soon as its name is
// read, before its internal subset, so that no entity is ever declared, let
// alone expanded. Here an entity of 300 kB named 999 times would make
// 300 MB of comment.
TEST(GpxStreaming, DocumentTypeIsRefusedUnread) {
  const std::string gpx =
      "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"t\">"
      "<wpt lat=\"1\" lon=\"2\"><cmt>COMMENT</cmt></wpt></gpx>";
  std::string named;
  for (int i = 0; i < 999; ++i) named += "&e;";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"internal entity", "<!DOCTYPE gpx [<!ENTITY e \"" + std::string(300 * 1024, 'x') + "\">]>" +
                              gpxtest::Replaced(gpx, "COMMENT", named)},
      {"outside DTD", "<?xml version=\"1.0\"?>\n<!DOCTYPE gpx SYSTEM \"gpx.dtd\">\n" + gpx},
      {"no subset", "<!DOCTYPE gpx>" + gpx},
      {"parameter entity", "<!DOCTYPE gpx [<!ENTITY % p \"<!ENTITY e 'x'>\"> %p;]>" +
                               gpxtest::Replaced(gpx, "COMMENT", "&e;")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Counted_t counted = CountRecords(c.text);
    EXPECT_EQ(counted.records, 0u);
    EXPECT_NE(counted.refusal.find(L"DOCTYPE"), std::wstring::npos) << glo::WideToNarrow(counted.error, 65001);
    EXPECT_TRUE(counted.spent.Within(5.0));
  }
  // Without the declaration the same document reads.
  EXPECT_EQ(CountRecords(gpx).records, 1u);
}

// Unknown elements nested without end inside extensions: the parser's work
// for an element grows with its depth, so 100,000 levels took a time that
// grew with the square of the depth. The read stops at its bound instead;
// 1,000 levels below <extensions> still read, wherever they stand.
TEST(GpxStreaming, DeepNestingStopsAtItsBound) {
  const auto extensions = [](int levels) {
    std::string open;
    std::string close;
    for (int i = 0; i < levels; ++i) {
      open += "<o:e>";
      close += "</o:e>";
    }
    return "<extensions>" + open + close + "</extensions>";
  };
  const std::string head =
      "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" xmlns:o=\"urn:example:other\" version=\"1.1\" "
      "creator=\"t\">\n";
  const struct {
    const char* name;
    std::function<std::string(const std::string&)> document;
  } places[] = {
      {"waypoint", [&](const std::string& e) { return head + "<wpt lat=\"1\" lon=\"2\">" + e + "</wpt></gpx>"; }},
      {"metadata", [&](const std::string& e) { return head + "<metadata>" + e + "</metadata></gpx>"; }},
      {"track", [&](const std::string& e) { return head + "<trk>" + e + "<trkseg/></trk></gpx>"; }},
  };
  for (const auto& place : places) {
    SCOPED_TRACE(place.name);
    const Counted_t deep = CountRecords(place.document(extensions(100000)));
    EXPECT_EQ(deep.records, 0u);
    EXPECT_NE(deep.refusal.find(L"nested"), std::wstring::npos) << glo::WideToNarrow(deep.error, 65001);
    EXPECT_TRUE(deep.spent.Within(5.0));

    const Counted_t usual = CountRecords(place.document(extensions(1000)));
    EXPECT_EQ(usual.records, 1u);
    EXPECT_EQ(usual.refusal + usual.error, L"");
  }
}

// A large document is checked in pieces side by side. Whatever it holds,
// the handler must be told exactly what one parser would tell it: the same
// root, the same records in the same order, and on an error the same records
// before the same text.
class Described_t : public xml::RecordHandler_t {
 public:
  Described_t(bool divided, std::size_t throwAt = 0, bool waypointsOnly = false, bool points = false)
      : m_divided(divided), m_throwAt(throwAt), m_waypointsOnly(waypointsOnly), m_points(points) {}

  // With points: those of routes and tracks come as parts of their own.
  bool IsPart(const xml::SaxElement_t& root, std::span<const xml::SaxElement_t* const> open,
              const xml::SaxElement_t& element) const override {
    if (!m_points) return false;
    const xml::SaxElement_t& record = *open.front();
    return (open.size() == 1 && xml::IsChildNamed(root, record, L"rte") && xml::IsChildNamed(record, element, L"rtept")) ||
           (open.size() == 2 && xml::IsChildNamed(root, record, L"trk") &&
            xml::IsChildNamed(record, *open[1], L"trkseg") && xml::IsChildNamed(*open[1], element, L"trkpt"));
  }
  void OnPart(const xml::SaxElement_t&, const xml::SaxElement_t& part) override {
    lines.push_back("part " + Describe(part));
  }

  bool OnRoot(const xml::SaxElement_t& root) override {
    lines.push_back("root " + Describe(root));
    return true;
  }
  void OnRecord(const xml::SaxElement_t& root, const xml::SaxElement_t& record) override {
    if (m_throwAt != 0 && lines.size() == m_throwAt) throw std::runtime_error("handler");
    lines.push_back((xml::IsChildNamed(root, record, L"wpt") ? "wpt " : "other ") + Describe(record));
  }
  std::vector<RepeatedRecords_t> GetRepeatedRecords() const override {
    return m_divided ? gpx::RepeatedRecords() : std::vector<RepeatedRecords_t>();
  }
  // Called only where pieces are checked side by side.
  std::shared_ptr<void> Bind(const xml::SaxElement_t&, const xml::SaxElement_t&) const override {
    ++binds;
    return nullptr;
  }
  bool Wants(const xml::SaxElement_t& root, const xml::SaxElement_t& record) const override {
    return !m_waypointsOnly || xml::IsChildNamed(root, record, L"wpt");
  }

  std::vector<std::string> lines;
  mutable std::atomic<int> binds{0};

 private:
  static std::string Narrow(const xml::XmlString_t& text) {
    return glo::WideToNarrow(xml::ToWString(text.c_str()), 65001);
  }
  static std::string Describe(const xml::SaxElement_t& element) {
    std::string text = Narrow(element.GetQualifiedName()) + "{" + Narrow(element.GetNamespaceUri()) + "}";
    for (std::size_t i = 0; i < element.GetAttributeCount(); ++i) {
      text += " @" + Narrow(element.GetAttribute(i).name) + "=" + Narrow(element.GetAttribute(i).value);
    }
    if (element.HasText()) text += " '" + Narrow(element.GetText()) + "'";
    if (element.GetPartCount() > 0) text += " parts " + std::to_string(element.GetPartCount());
    for (const xml::SaxElement_t* child : element.GetChildren()) text += " [" + Describe(*child) + "]";
    return text;
  }

  bool m_divided;
  std::size_t m_throwAt;
  bool m_waypointsOnly;
  bool m_points;
};

struct Outcome_t {
  std::vector<std::string> lines;
  std::string error;
  glo::Optional_t<int> codePage;
  int binds = 0;
};

Outcome_t StreamText(const std::string& text, bool divided, bool waypointsOnly = false, bool points = false) {
  const xml::IStringStream_t stream(text, gpxtest::AllSchemas());
  Described_t handler(divided, 0, waypointsOnly, points);
  Outcome_t outcome;
  try {
    stream.ReadRecords(handler, outcome.codePage);
  } catch (const xml::Exception_t& e) {
    outcome.error = glo::WideToNarrow(e.GetMessage(), 65001);
  }
  outcome.lines = handler.lines;
  outcome.binds = handler.binds;
  return outcome;
}

class DividedStreaming : public ::testing::Test {
 protected:
  // Pieces of a few records each, so that small documents are cut too, and
  // read side by side whatever the machine.
  void SetUp() override { xml::detail::SetRecordPieces(300, 3); }
  void TearDown() override { xml::detail::SetRecordPieces(0, 0); }

  static std::string Waypoints(int from, int count, const std::string& prefix = "") {
    std::string text;
    for (int i = from; i < from + count; ++i) {
      text += "<" + prefix + "wpt lat=\"" + std::to_string(i % 80) + ".5\" lon=\"" + std::to_string(i % 170) +
              "\"><" + prefix + "name>P" + std::to_string(i) + " &amp; <![CDATA[<co>]]></" + prefix + "name>" +
              (i % 7 == 0 ? "<!-- note -->" : "") + "<" + prefix + "sym>Flag</" + prefix + "sym></" + prefix +
              "wpt>\n";
    }
    return text;
  }
  static std::string Gpx11(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- made by hand -->\n"
           "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"test\"\n"
           "     xmlns:x3=\"http://www.daviza.com/xmlschemas/GpxExtensions/v3\">\n" +
           body + "</gpx>\n";
  }
  static std::string Route(int number) {
    return "<rte><name>R" + std::to_string(number) +
           "</name><rtept lat=\"1\" lon=\"2\"/><rtept lat=\"3\" lon=\"4\"/></rte>\n";
  }
  static std::string Track(int number) {
    return "<trk><name>T" + std::to_string(number) +
           "</name><trkseg><trkpt lat=\"1\" lon=\"2\"><ele>5</ele></trkpt></trkseg></trk>\n";
  }
  static std::string Valid() {
    std::string body = "<metadata><name>Trip</name></metadata>\n" + Waypoints(0, 40) + "<?note inside?>\n";
    for (int i = 0; i < 12; ++i) body += Route(i);
    for (int i = 0; i < 12; ++i) body += Track(i);
    return Gpx11(body +
                 "<extensions><x3:RouteExtension><x3:IsAutoNamed>false</x3:IsAutoNamed>"
                 "<x3:DisplayColor>Red</x3:DisplayColor></x3:RouteExtension></extensions>\n");
  }

  // Records whole, and routes and tracks with their points as parts.
  static void ExpectSame(const std::string& text) {
    for (const bool points : {false, true}) {
      SCOPED_TRACE(points ? "points as parts" : "records whole");
      const Outcome_t one = StreamText(text, false, false, points);
      const Outcome_t divided = StreamText(text, true, false, points);
      EXPECT_EQ(divided.lines, one.lines);
      EXPECT_EQ(divided.error, one.error);
      EXPECT_EQ(divided.codePage.IsSet(), one.codePage.IsSet());
      if (divided.codePage.IsSet() && one.codePage.IsSet()) {
        EXPECT_EQ(divided.codePage.Get(), one.codePage.Get());
      }
    }
  }
};

TEST_F(DividedStreaming, ValidDocumentsComeOutAsFromOneParser) {
  const std::string valid = Valid();
  const Outcome_t one = StreamText(valid, false);
  ASSERT_EQ(one.error, "");
  ASSERT_EQ(one.lines.size(), 1u + 1 + 40 + 24 + 1);
  // Two points a route, one a track, each before its record.
  EXPECT_EQ(StreamText(valid, false, false, true).lines.size(), one.lines.size() + 12 * 2 + 12);
  ExpectSame(valid);
  // It was read in pieces.
  EXPECT_GT(StreamText(valid, true).binds, 0);
  EXPECT_EQ(one.binds, 0);

  const std::string prefixed =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
      "<g:gpx xmlns:g=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"t\">" +
      Waypoints(0, 30, "g:") + "<g:wpt lat=\"1\" lon=\"1\"><g:name>Caf\xE9</g:name></g:wpt></g:gpx>";
  ASSERT_EQ(StreamText(prefixed, false).error, "");
  ExpectSame(prefixed);

  // A document that starts with a record far larger than a piece is read
  // whole, as it is.
  std::string points;
  for (int i = 0; i < 900; ++i) points += "<trkpt lat=\"1\" lon=\"" + std::to_string(i % 170) + "\"/>";
  const std::string huge = Gpx11("<trk><name>Long</name><trkseg>" + points + "</trkseg></trk>\n" + Track(1) + Track(2));
  ASSERT_GT(huge.size(), 64u * 300);
  EXPECT_EQ(StreamText(huge, true).binds, 0);
  ExpectSame(huge);

  const std::string gpx10 =
      "<gpx xmlns=\"http://www.topografix.com/GPX/1/0\" version=\"1.0\" creator=\"t\">" + Waypoints(0, 30) + "</gpx>";
  ASSERT_EQ(StreamText(gpx10, false).error, "");
  ExpectSame(gpx10);
}

// Errors anywhere, and documents whose pieces only seem to fit, end as with
// one parser.
TEST_F(DividedStreaming, ErrorsAndFalseCutsEndAsWithOneParser) {
  const std::string valid = Valid();
  struct Case {
    const char* name;
    std::string text;
  } const cases[] = {
      {"bad value in the first piece", gpxtest::Replaced(valid, "lat=\"1.5\"", "lat=\"91.5\"")},
      {"bad value in a middle piece", gpxtest::Replaced(valid, "lat=\"25.5\"", "lat=\"95.5\"")},
      {"bad track at the end", gpxtest::Replaced(valid, "T11</name><trkseg><trkpt lat=\"1\" lon=\"2\"><ele>5",
                                                  "T11</name><trkseg><trkpt lat=\"1\" lon=\"2\"><ele>high")},
      {"last track broken", gpxtest::Replaced(valid, "<name>T11</name>", "<name>T11</nam>")},
      {"waypoint after the routes", gpxtest::Replaced(valid, Route(5), Route(5) + Waypoints(90, 1))},
      {"second metadata", gpxtest::Replaced(valid, "<trk><name>T3", "<metadata/><trk><name>T3")},
      {"record of another namespace",
       gpxtest::Replaced(valid, "<wpt lat=\"30.5\"", "<wpt xmlns=\"urn:other\" lat=\"30.5\"")},
      {"same namespace written again",
       gpxtest::Replaced(valid, "<wpt lat=\"30.5\"", "<wpt xmlns=\"http://www.topografix.com/GPX/1/1\" lat=\"30.5\"")},
      {"text between records", gpxtest::Replaced(valid, Route(7), Route(7) + "loose text\n")},
      {"cut short", valid.substr(0, valid.size() / 2)},
      {"nothing after the start tag", valid.substr(0, valid.find("<metadata>"))},
      {"comment left open", gpxtest::Replaced(valid, "<name>R4</name>", "<name>R4</name><!-- open")},
      {"root closed early", gpxtest::Replaced(valid, Route(2), "</gpx>" + Route(2))},
      {"garbage after the root", valid + "<wpt/>"},
      {"document type", "<!DOCTYPE gpx>" + valid},
      // One parser reads on from the piece that failed: its errors are told
      // at their lines and columns in the whole document.
      {"lines that end in CR LF",
       gpxtest::ReplacedAll(gpxtest::Replaced(valid, "lat=\"25.5\"", "lat=\"95.5\""), "\n", "\r\n")},
      {"lines that end in CR",
       gpxtest::ReplacedAll(gpxtest::Replaced(valid, "lat=\"25.5\"", "lat=\"95.5\""), "\n", "\r")},
      {"records on one line",
       gpxtest::ReplacedAll(gpxtest::Replaced(valid, "lat=\"25.5\"", "lat=\"95.5\""), ">\n<", "><")},
      {"a character of two bytes before the error on its line",
       gpxtest::ReplacedAll(gpxtest::Replaced(valid, "lat=\"25.5\"", "lat=\"95.5\""), ">\n<", "><!-- \xC3\xA9 --><")},
      // The parser counts a character beyond the first 65,536 twice, and
      // each byte of ISO-8859-1 once.
      {"characters of four bytes before the error on its line",
       gpxtest::ReplacedAll(gpxtest::ReplacedAll(gpxtest::Replaced(valid, "lat=\"25.5\"", "lat=\"95.5\""), ">\n<", "><"),
                            "</name>", "</name><desc>\xF0\x9D\x84\x9E</desc>")},
      {"Latin-1 degree signs before the error on its line",
       gpxtest::ReplacedAll(
           gpxtest::ReplacedAll(
               gpxtest::Replaced(gpxtest::Replaced(valid, "encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\""),
                                 "lat=\"25.5\"", "lat=\"95.5\""),
               ">\n<", "><"),
           "</name>", "</name><desc>12\xB0</desc>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.text, valid);
    ExpectSame(c.text);
  }
  // Most of them are refused, and some after records were handed on.
  EXPECT_NE(StreamText(cases[1].text, true).error, "");
  EXPECT_GT(StreamText(cases[1].text, true).lines.size(), 10u);
}

// What a read costs: the bytes its parsers were handed, and the most heap
// it held, with what it told the handler (which wants waypoints only, so
// that a long track is checked but never gathered).
struct Cost_t {
  std::uint64_t parsed = 0;
  std::int64_t peak = 0;
  Outcome_t outcome;
};

Cost_t Measure(const std::string& text, bool divided) {
  Cost_t cost;
  const std::uint64_t before = xml::detail::GetParsedBytes();
  {
    const tst::HeapPeak_t peak;
    cost.outcome = StreamText(text, divided, true);
    cost.peak = peak.Get();
  }
  cost.parsed = xml::detail::GetParsedBytes() - before;
  return cost;
}

// More parsers never cost more work than one: no byte handed on is parsed
// twice, the root's start tag is repeated in pieces only where it is a small
// share of one, and no search for a cut holds more than its bound, however
// long the record it looks through. (Two parsers, as on two cores.)
TEST_F(DividedStreaming, MoreParsersNeverCostMoreWork) {
  constexpr std::size_t kPiece = 4096;
  xml::detail::SetRecordPieces(kPiece, 2);
  const std::string waypoints = Waypoints(0, 1500);
  std::string points;
  for (int i = 0; i < 80000; ++i) points += "<trkpt lat=\"1\" lon=\"2\"/>\n";
  const std::string track = "<trk><name>Long</name><trkseg>\n" + points + "</trkseg></trk>\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"a track of self-closing points after waypoints", Gpx11(waypoints + track + Track(1))},
      {"a track of self-closing points first", Gpx11(track + Track(1) + Track(2))},
      {"a root's start tag of 60 kB", gpxtest::Replaced(Gpx11(waypoints + Track(1) + Track(2)), "creator=\"test\"",
                                                        "creator=\"" + std::string(60000, 'c') + "\"")},
      {"an error halfway", gpxtest::Replaced(Gpx11(waypoints + Track(1)), "<name>P750 ", "<name>P750 <x/>")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Cost_t one = Measure(c.text, false);
    const Cost_t divided = Measure(c.text, true);
    EXPECT_EQ(divided.outcome.lines, one.outcome.lines);
    EXPECT_EQ(divided.outcome.error, one.outcome.error);
    // Each piece repeats the root's start tag (a sixteenth of a piece at
    // most); the pieces under way where the cutting ends are parsed for
    // nothing.
    EXPECT_LE(divided.parsed, one.parsed + one.parsed / 16 + 8 * kPiece);
    // The search holds 64 pieces at most, never the long track; the
    // parsers and pieces under way hold little more than one parser does.
    if (tst::HeapPeak_t::IsAvailable()) {
      EXPECT_LT(divided.peak, one.peak + 3 * 64 * kPiece) << one.peak;
    }
  }
}

// Keeps nothing of a record but that it came; binds where it was checked,
// as the readers of GPX files do.
class Counting_t : public xml::RecordHandler_t {
 public:
  explicit Counting_t(bool divided) : m_divided(divided) {}
  bool OnRoot(const xml::SaxElement_t&) override { return true; }
  void OnRecord(const xml::SaxElement_t&, const xml::SaxElement_t&) override { ++records; }
  std::vector<RepeatedRecords_t> GetRepeatedRecords() const override {
    return m_divided ? gpx::RepeatedRecords() : std::vector<RepeatedRecords_t>();
  }
  std::shared_ptr<void> Bind(const xml::SaxElement_t&, const xml::SaxElement_t&) const override {
    return std::make_shared<int>(1);
  }
  void OnBoundRecord(const xml::SaxElement_t&, const xml::SaxElement_t*, std::shared_ptr<void>) override {
    ++records;
    ++bound;
  }
  std::size_t records = 0;
  std::size_t bound = 0;  // of them in pieces

 private:
  bool m_divided;
};

// The most heap a read held, with the records it handed on and how many of
// them were read in pieces.
struct Held_t {
  std::int64_t peak = 0;
  std::size_t records = 0;
  std::size_t bound = 0;
};

Held_t HeldByRead(const std::string& text, bool divided) {
  const xml::IStringStream_t stream(text, gpxtest::AllSchemas());
  Counting_t handler(divided);
  glo::Optional_t<int> codePage;
  Held_t held;
  {
    const tst::HeapPeak_t peak;
    stream.ReadRecords(handler, codePage);
    held.peak = peak.Get();
  }
  held.records = handler.records;
  held.bound = handler.bound;
  return held;
}

// Waypoints whose extensions hold thousands of empty elements, each
// gathered as a tree of 0.5 or 9 MB, between waypoints of the usual size,
// by one parser as in pieces: those far larger than a batch are held one at
// a time, not one per batch or piece under way, and the trees that held one
// keep nothing of it for the records after it. The peak of a long document
// of them is that of a short one.
TEST_F(DividedStreaming, LargeRecordsAreHeldOneAtATime) {
  if (!tst::HeapPeak_t::IsAvailable()) GTEST_SKIP() << "no heap counts";
  xml::detail::SetRecordPieces(4096, 2);
  const auto large = [](int elements) {
    std::string text = "<wpt lat=\"1\" lon=\"2\"><name>Large</name><extensions><o:n xmlns:o=\"urn:example:other\">";
    for (int i = 0; i < elements; ++i) text += "<o:a/>";
    return text + "</o:n></extensions></wpt>\n";
  };
  const auto document = [&](const std::string& record, int count) {
    std::string body;
    for (int i = 0; i < count; ++i) body += Waypoints(i * 10, 10) + record;
    return Gpx11(body);
  };
  const struct {
    const char* what;
    std::string record;
    int few;
    int many;
    bool inPieces;  // the pieces take them
  } cases[] = {
      {"far larger than a batch", large(36000), 1, 4, false},
      {"larger than a piece", large(1500), 120, 240, true},
  };
  for (const auto& c : cases) {
    for (const bool divided : {false, true}) {
      // One parser may run ahead of its reader by a few batches of them.
      if (c.inPieces && !divided) continue;
      SCOPED_TRACE(std::string(c.what) + (divided ? ", in pieces" : ", one parser"));
      const Held_t few = HeldByRead(document(c.record, c.few), divided);
      const Held_t many = HeldByRead(document(c.record, c.many), divided);
      EXPECT_EQ(few.records, 11u * c.few);
      EXPECT_EQ(many.records, 11u * c.many);
      EXPECT_EQ(many.bound > many.records / 2, divided && c.inPieces) << many.bound;
      // Past the bytes the cutter holds (1 MiB), nothing grows with the
      // document.
      EXPECT_LT(many.peak, few.peak + few.peak / 2) << few.peak;
    }
  }
}

// On two cores a document is read in pieces, of small records (waypoints of
// 90 bytes) as of large ones (1.2 kB); either way the handler hears what
// one parser tells it.
TEST_F(DividedStreaming, TwoCoresCutSmallAndLargeRecords) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "fewer than two processors";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  xml::detail::SetRecordPieces(0, 0);  // as the machine chooses
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  const std::string small = Gpx11(Waypoints(0, 4000));
  std::string large;
  for (int i = 0; i < 500; ++i) {
    large += "<wpt lat=\"1\" lon=\"2\"><name>W" + std::to_string(i) + "</name><desc>" + std::string(1200, 'd') +
             "</desc></wpt>\n";
  }
  large = Gpx11(large);
  const Outcome_t smallOne = StreamText(small, false);
  const Outcome_t smallRead = StreamText(small, true);
  const Outcome_t largeOne = StreamText(large, false);
  const Outcome_t largeRead = StreamText(large, true);
  sched_setaffinity(0, sizeof all, &all);
  ASSERT_GT(small.size(), 4u * 64 * 1024) << "more than one piece";
  EXPECT_GT(smallRead.binds, 0) << "read in pieces";
  EXPECT_EQ(smallRead.lines, smallOne.lines);
  EXPECT_GT(largeRead.binds, 0) << "read in pieces";
  EXPECT_EQ(largeRead.lines, largeOne.lines);
  EXPECT_EQ(largeRead.lines.size(), 501u);
  EXPECT_EQ(largeRead.error + smallRead.error, "");
}

// A byte that is no UTF-8 near the end of a document of two 64 KB pieces:
// the parser decodes ahead of where it reads, yet the handler is told the
// same records before the same error, all of them up to that byte.
TEST_F(DividedStreaming, ABadByteEndsTheReadWhereItStands) {
  xml::detail::SetRecordPieces(64 * 1024, 3);
  std::string body;
  int count = 0;
  while (body.size() < 70000) body += Waypoints(count++, 1);
  const std::string valid = Gpx11(body);
  const std::string name = "<name>P" + std::to_string(count - 2) + " ";
  const std::string bad = gpxtest::Replaced(valid, name, "<name>P\xFF ");
  ASSERT_NE(bad, valid);
  ASSERT_GT(bad.find('\xFF'), 64u * 1024 + 1024) << "in the second piece";
  const Outcome_t one = StreamText(bad, false);
  EXPECT_NE(one.error, "");
  // Every waypoint before the one holding the byte.
  EXPECT_EQ(one.lines.size(), 1u + static_cast<std::size_t>(count - 2));
  ExpectSame(bad);
  EXPECT_GT(StreamText(bad, true).binds, 0) << "read in pieces";
  // The document is XML as far as it goes: its error is told as its own.
  for (const bool divided : {false, true}) {
    const xml::IStringStream_t stream(bad, gpxtest::AllSchemas());
    Described_t handler(divided);
    glo::Optional_t<int> codePage;
    EXPECT_THROW(stream.ReadRecords(handler, codePage), xml::EncodingError_t);
  }
}

// A handler that wants the waypoints alone is told of nothing else, in
// pieces or not, while the records it does not want are checked all the
// same: an error in a track ends the read with the text and after the
// waypoints that a handler wanting everything gets. A track far larger
// than a piece ends the cutting; one parser reads on from there.
TEST_F(DividedStreaming, RecordsNotWantedAreCheckedButNotHandedOn) {
  const std::string valid = Valid();
  std::string points;
  for (int i = 0; i < 900; ++i) points += "<trkpt lat=\"1\" lon=\"" + std::to_string(i % 170) + "\"/>";
  const std::string longTrack = "<trk><name>Long</name><trkseg>" + points + "</trkseg></trk>\n";
  ASSERT_GT(longTrack.size(), 64u * 300);
  const std::string longInTheMiddle = gpxtest::Replaced(valid, Track(5), Track(5) + longTrack);
  struct Case {
    const char* name;
    std::string text;
  } const cases[] = {
      {"valid", valid},
      {"bad value in a waypoint", gpxtest::Replaced(valid, "lat=\"25.5\"", "lat=\"95.5\"")},
      {"bad track at the end", gpxtest::Replaced(valid, "T11</name><trkseg><trkpt lat=\"1\" lon=\"2\"><ele>5",
                                                  "T11</name><trkseg><trkpt lat=\"1\" lon=\"2\"><ele>high")},
      {"route out of order", gpxtest::Replaced(valid, "<trk><name>T3", Route(20) + "<trk><name>T3")},
      {"long track", longInTheMiddle},
      {"error in the long track", gpxtest::Replaced(longInTheMiddle, "lon=\"160\"/>", "lon=\"160\"><bad/></trkpt>")},
      {"error after the long track", gpxtest::Replaced(longInTheMiddle, "<name>T11</name>", "<name>T11</nam>")},
      {"waypoint after the long track", gpxtest::Replaced(longInTheMiddle, Track(8), Track(8) + Waypoints(90, 1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome_t all = StreamText(c.text, false);
    const Outcome_t one = StreamText(c.text, false, true);
    const Outcome_t divided = StreamText(c.text, true, true);
    std::vector<std::string> kept;
    for (const std::string& line : all.lines) {
      if (line.rfind("other ", 0) != 0) kept.push_back(line);
    }
    EXPECT_GT(kept.size(), 1u);
    EXPECT_EQ(one.lines, kept);
    EXPECT_EQ(one.error, all.error);
    EXPECT_EQ(divided.lines, kept);
    EXPECT_EQ(divided.error, all.error);
    EXPECT_GT(divided.binds, 0) << "read in pieces";
  }
  EXPECT_EQ(StreamText(cases[0].text, false, true).error, "");
  EXPECT_NE(StreamText(cases[5].text, true, true).error, "");
}

// A file saved anew under its name while it is read (another program
// saving into the input folder) changes nothing of the read: a read that
// starts over after a piece failed reads the file it began with, and fails
// as that one does. A file written in place is told as changed, whatever
// the read made of it.
TEST_F(DividedStreaming, AFileSavedDuringTheReadIsNotReadAgainByName) {
  const std::string valid = Valid();
  const std::string invalid = gpxtest::Replaced(valid, "lat=\"25.5\"", "lat=\"95.5\"");
  class Saver_t : public Described_t {
   public:
    explicit Saver_t(std::function<void()> save) : Described_t(true), m_save(std::move(save)) {}
    bool OnRoot(const xml::SaxElement_t& root) override {
      if (m_save) m_save();
      return Described_t::OnRoot(root);
    }

   private:
    std::function<void()> m_save;
  };
  const tst::TempDir_t dir;
  const std::filesystem::path path = dir.Path("points.gpx");
  const auto read = [&](std::function<void()> save) {
    Saver_t handler(std::move(save));
    Outcome_t outcome;
    try {
      const xml::IFileStream_t stream(path.wstring(), gpxtest::AllSchemas());
      stream.ReadRecords(handler, outcome.codePage);
    } catch (const xml::ChangedDocument_t& e) {
      outcome.error = "changed: " + glo::WideToNarrow(e.GetMessage(), 65001);
    } catch (const xml::Exception_t& e) {
      outcome.error = glo::WideToNarrow(e.GetMessage(), 65001);
    }
    outcome.lines = handler.lines;
    outcome.binds = handler.binds;
    return outcome;
  };

  dir.Write("points.gpx", invalid);
  const Outcome_t alone = read(nullptr);
  ASSERT_NE(alone.error, "");
  ASSERT_GT(alone.lines.size(), 10u);
  const Outcome_t saved = read([&] {
    dir.Write("points.new", valid);
    std::filesystem::rename(dir.Path("points.new"), path);
  });
  EXPECT_GT(saved.binds, 0) << "read in pieces";
  EXPECT_EQ(saved.lines, alone.lines);
  EXPECT_EQ(saved.error, alone.error);

  dir.Write("points.gpx", valid);
  const Outcome_t written = read([&] { std::ofstream(path, std::ios::app) << "<!-- saved again -->\n"; });
  EXPECT_EQ(written.error.rfind("changed: ", 0), 0u) << written.error;
  EXPECT_NE(written.error.find("points.gpx"), std::string::npos) << written.error;
}

TEST_F(DividedStreaming, HandlerStopsTheRead) {
  const std::string valid = Valid();
  // A handler's own error passes through from any piece.
  for (const std::size_t at : {3u, 30u, 60u}) {
    const xml::IStringStream_t stream(valid, gpxtest::AllSchemas());
    Described_t thrower(true, at);
    glo::Optional_t<int> codePage;
    EXPECT_THROW(stream.ReadRecords(thrower, codePage), std::runtime_error);
    EXPECT_EQ(thrower.lines.size(), at);
  }
  // Declining the root hands on nothing more, even of a broken document.
  class Decline_t : public Described_t {
   public:
    Decline_t() : Described_t(true) {}
    bool OnRoot(const xml::SaxElement_t& root) override {
      Described_t::OnRoot(root);
      return false;
    }
  } decline;
  const xml::IStringStream_t broken(gpxtest::Replaced(valid, "<name>T11</name>", "<name>T11</nam>"),
                                    gpxtest::AllSchemas());
  glo::Optional_t<int> codePage;
  broken.ReadRecords(decline, codePage);
  EXPECT_EQ(decline.lines.size(), 1u);

  // What the handler throws between the parser's steps (a cancel) ends the
  // read inside a long track it does not want, on either road.
  class Cancel_t : public Described_t {
   public:
    explicit Cancel_t(bool divided) : Described_t(divided, 0, true) {}
    void CheckContinue() const override {
      if (++checks > 2000) throw std::runtime_error("cancelled");
    }
    mutable std::atomic<int> checks{0};
  };
  std::string points;
  for (int i = 0; i < 5000; ++i) points += "<trkpt lat=\"1\" lon=\"2\"/>";
  const xml::IStringStream_t track(Gpx11(Waypoints(0, 40) + "<trk><trkseg>" + points + "</trkseg></trk>"),
                                   gpxtest::AllSchemas());
  for (const bool divided : {false, true}) {
    SCOPED_TRACE(divided ? "in pieces" : "one parser");
    Cancel_t cancel(divided);
    EXPECT_THROW(track.ReadRecords(cancel, codePage), std::runtime_error);
    EXPECT_EQ(cancel.lines.size(), 41u);
  }
}

}  // namespace
