// Loading a large GPX 1.1 point file with validation, as the POI builder
// reads its input files. Two kinds of waypoints: plain ones (name, comment,
// elevation, symbol) and full ones that add a time, a link and a v3
// extension with proximity, address and phone number.
#include "GLO_StringConv.h"
#include "GPX_Records.h"
#include "WIN_SmartTempFile.h"
#include "XML_IStream.h"
#include "XML_StreamReader.h"
#include "gpx10/GPX10_Schema.h"
#include "gpx11/GPX11_gpxType.h"
#include "gpx11/GPX11_wptType.h"
#include "gpxx2/GPXX2_Schema.h"
#include "gpxx3/GPXX3_Schema.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// The content depends on the index alone, so each run measures the same document. Latitude climbs
// from -60 in steps of 0.001 and starts over after 120000 points; longitude jumps by 7.919 and
// wraps within -170 to 170. Point 1 lies at -59.999, -162.081. The stream closes on return, so the
// file is complete before it is read.
void WriteGpx(const std::wstring& path, std::int64_t waypoints, bool full) {
  std::ofstream out(glo::WideToNarrow(path, 65001), std::ios::binary);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"bench\"\n"
         "     xmlns:gpxx=\"http://www.daviza.com/xmlschemas/GpxExtensions/v3\">\n";
  // Must hold one whole waypoint, which is about 650 bytes in the full form. snprintf cuts off
  // what does not fit, and a record without its closing tags would break the XML.
  char text[1024];
  for (std::int64_t i = 0; i < waypoints; ++i) {
    // The format strings use %lld, which needs long long whatever type std::int64_t is.
    const auto n = static_cast<long long>(i);
    const double lat = -60.0 + static_cast<double>(i % 120000) / 1000.0;
    const double lon = -170.0 + static_cast<double>(i * 7919 % 340000) / 1000.0;
    // The elements stand in the order that the GPX 1.1 schema demands, since the file is read with
    // validation. The remainders keep the values in range: point 3661 gets elevation 661.5, time
    // 08:01:01, link p11.bmp, proximity 161 and postal code 03661.
    if (full) {
      std::snprintf(text, sizeof text,
                    "  <wpt lat=\"%.6f\" lon=\"%.6f\">\n"
                    "    <ele>%lld.5</ele>\n"
                    "    <time>2009-03-07T08:%02lld:%02lldZ</time>\n"
                    "    <name>Point %lld</name>\n"
                    "    <cmt>Comment of point %lld</cmt>\n"
                    "    <link href=\"symbols/p%lld.bmp\"/>\n"
                    "    <sym>Flag, Blue</sym>\n"
                    "    <extensions>\n"
                    "      <gpxx:WaypointExtension>\n"
                    "        <gpxx:Proximity>%lld</gpxx:Proximity>\n"
                    "        <gpxx:Address>\n"
                    "          <gpxx:StreetAddress>Street %lld</gpxx:StreetAddress>\n"
                    "          <gpxx:City>City</gpxx:City>\n"
                    "          <gpxx:PostalCode>%05lld</gpxx:PostalCode>\n"
                    "        </gpxx:Address>\n"
                    "        <gpxx:PhoneNumber Category=\"phone\">+1 555 %04lld</gpxx:PhoneNumber>\n"
                    "      </gpxx:WaypointExtension>\n"
                    "    </extensions>\n"
                    "  </wpt>\n",
                    lat, lon, n % 3000, n / 60 % 60, n % 60, n, n, n % 50, 100 + n % 900, n, n % 100000,
                    n % 10000);
    } else {
      std::snprintf(text, sizeof text,
                    "  <wpt lat=\"%.6f\" lon=\"%.6f\">\n"
                    "    <ele>%lld.5</ele>\n"
                    "    <name>Point %lld</name>\n"
                    "    <cmt>Comment of point %lld</cmt>\n"
                    "    <sym>Flag, Blue</sym>\n"
                    "  </wpt>\n",
                    lat, lon, n % 3000, n, n);
    }
    out << text;
  }
  out << "</gpx>\n";
}

// Joins the maps of both GPX versions and both extension schemas into one, so that a stream can
// take them in a single call.
xml::SchemaMap_t GpxSchemas() {
  xml::SchemaMap_t schemas;
  for (const xml::SchemaMap_t& map :
       {gpx10::GetSchemaMap(gpx10::kXsdResourceId), gpx11::GetSchemaMap(gpx11::kXsdResourceId),
        gpxx2::GetSchemaMap(gpxx2::kXsdResourceId), gpxx3::GetSchemaMap(gpxx3::kXsdResourceId)}) {
    schemas.insert(map.begin(), map.end());
  }
  return schemas;
}

// Measures reading into a full tree. The file and the schema map are made before the loop and stay
// out of the timing; opening the stream, adding the schemas, reading and freeing the tree are
// inside it.
void Load(benchmark::State& state, bool full) {
  const win::SmartTempFile_t file(win::own_temp::kUserDataGpx);
  WriteGpx(file.GetName(), state.range(0), full);
  const xml::SchemaMap_t schemas = GpxSchemas();
  for (auto _ : state) {
    // A new stream for each pass, started with an empty map, so every pass pays for adding the
    // schemas again.
    xml::IFileStream_t stream(file.GetName(), xml::SchemaMap_t());
    stream.AddSchemas(schemas);
    glo::Optional_t<int> codePage;
    const xml::WildcardPtr_t root = stream.Read(codePage);
    // A read that loses waypoints would look fast, so a wrong count fails the benchmark.
    if (static_cast<std::int64_t>(root.As<gpx11::gpxType>().wpt.size()) != state.range(0)) {
      state.SkipWithError("waypoints missing");
    }
  }
}

void BM_LoadGpx11Plain(benchmark::State& state) { Load(state, false); }
void BM_LoadGpx11Full(benchmark::State& state) { Load(state, true); }
// The same documents streamed: each waypoint is bound on its own and let go.
class CountWaypoints_t : public xml::RecordHandler_t {
 public:
  // Keeps a reference to the stream, which must outlive the handler. Without bind the records are
  // counted but no wptType is built, which leaves the cost of streaming alone.
  CountWaypoints_t(const xml::IStream_t& stream, bool bind) : m_stream(stream), m_bind(bind) {}
  bool OnRoot(const xml::SaxElement_t&) override { return true; }
  std::vector<RepeatedRecords_t> GetRepeatedRecords() const override { return gpx::RepeatedRecords(); }
  // Children of the root with other names are passed over and do not count.
  void OnRecord(const xml::SaxElement_t& root, const xml::SaxElement_t& record) override {
    if (!xml::IsChildNamed(root, record, L"wpt")) return;
    // The bound waypoint is a temporary that dies at the end of this statement, so bound waypoints
    // do not pile up. Handing its latitude to DoNotOptimize keeps the compiler from dropping the
    // work.
    if (m_bind) benchmark::DoNotOptimize(gpx11::wptType(&record, m_stream).lat.Get());
    ++count;
  }
  std::int64_t count = 0;

 private:
  const xml::IStream_t& m_stream;
  bool m_bind;
};

// The same setup and timing as Load, but the records go through a handler and no tree is kept. The
// counter is declared after the stream it refers to and is therefore destroyed first.
void Stream(benchmark::State& state, bool full, bool bind) {
  const win::SmartTempFile_t file(win::own_temp::kUserDataGpx);
  WriteGpx(file.GetName(), state.range(0), full);
  const xml::SchemaMap_t schemas = GpxSchemas();
  for (auto _ : state) {
    xml::IFileStream_t stream(file.GetName(), xml::SchemaMap_t());
    stream.AddSchemas(schemas);
    glo::Optional_t<int> codePage;
    CountWaypoints_t counter(stream, bind);
    stream.ReadRecords(counter, codePage);
    // The handler counts with and without binding, so this check holds for both modes.
    if (counter.count != state.range(0)) state.SkipWithError("waypoints missing");
  }
}

void BM_StreamGpx11Plain(benchmark::State& state) { Stream(state, false, true); }
void BM_StreamGpx11Full(benchmark::State& state) { Stream(state, true, true); }
// The gap between this and BM_StreamGpx11Full is the cost of binding the waypoints.
void BM_StreamGpx11FullUnbound(benchmark::State& state) { Stream(state, true, false); }
BENCHMARK(BM_StreamGpx11Plain)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
// At about 650 bytes each, 100000 full waypoints make some 65 MB. The fixed three iterations stop
// the library from choosing a number by itself.
BENCHMARK(BM_StreamGpx11Full)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StreamGpx11FullUnbound)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A tree is read of documents up to xml::kMaxTreeDocumentBytes (1 MiB) only.
BENCHMARK(BM_LoadGpx11Plain)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);
// 1000 full waypoints come to roughly 650 KB and stay under the bound; 2000 would exceed it.
BENCHMARK(BM_LoadGpx11Full)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
