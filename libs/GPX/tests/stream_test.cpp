// Streamed GPX: every waypoint, route and track bound from a streamed record
// is the one that reading the whole document gives.
#include "GpxTest.h"

#include "GLO_StringConv.h"
#include "XML_DomDocument.h"
#include "XML_StreamReader.h"
#include "XML_Writer.h"
#include "gpx10/GPX10_Gpx_t.h"
#include "gpx11/GPX11_gpxType.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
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

}  // namespace
