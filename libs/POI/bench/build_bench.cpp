// The whole road for a folder of 100,000 points, as CSV and as GPX with
// address extensions: scan, build, save.
#include "POI_Registry.h"
#include "POI_VlxFile.h"
#include "WIN_Folders.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

void BuildFolder(benchmark::State& state, const std::filesystem::path& folder) {
  for (auto _ : state) {
    poi::VlxFile_t vlx;
    vlx.SetInputFolder(folder.wstring());
    vlx.Build();
    vlx.SaveToFolder((folder / "Poi.vlx").wstring());
    benchmark::DoNotOptimize(vlx.GetPoiCount());
  }
  std::filesystem::remove_all(folder);
}

void BM_CsvFolderToPoiFile(benchmark::State& state) {
  const std::filesystem::path folder = std::filesystem::path(win::GetProductTempFolder()) / "csv-bench";
  std::filesystem::create_directories(folder);
  {
    std::ofstream csv(folder / "points.csv");
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      csv << -10 + (i % 1000) * 0.02 << "," << 40 + (i / 1000) * 0.002 << ",Point " << i << ",A comment\n";
    }
  }
  BuildFolder(state, folder);
}
BENCHMARK(BM_CsvFolderToPoiFile)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Waypoints with a name and a comment; with addresses, each also carries a
// v3 extension with an address and a phone number.
void GpxFolderToPoiFile(benchmark::State& state, bool addresses) {
  const std::filesystem::path folder = std::filesystem::path(win::GetProductTempFolder()) / "gpx-bench";
  std::filesystem::create_directories(folder);
  {
    std::ofstream gpx(folder / "points.gpx");
    gpx << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"bench\"\n"
           " xmlns:x3=\"http://www.daviza.com/xmlschemas/GpxExtensions/v3\">\n";
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      gpx << "<wpt lat=\"" << 40 + (i / 1000) * 0.002 << "\" lon=\"" << -10 + (i % 1000) * 0.02 << "\"><name>Point " << i
          << "</name><cmt>A comment</cmt>";
      if (addresses) {
        gpx << "<extensions><x3:WaypointExtension><x3:Address><x3:StreetAddress>1 Main St</x3:StreetAddress>"
               "<x3:City>Town</x3:City></x3:Address><x3:PhoneNumber>555 0100</x3:PhoneNumber>"
               "</x3:WaypointExtension></extensions>";
      }
      gpx << "</wpt>\n";
    }
    gpx << "</gpx>\n";
  }
  BuildFolder(state, folder);
}

void BM_GpxFolderToPoiFile(benchmark::State& state) { GpxFolderToPoiFile(state, false); }
BENCHMARK(BM_GpxFolderToPoiFile)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_GpxWithAddressesFolderToPoiFile(benchmark::State& state) { GpxFolderToPoiFile(state, true); }
BENCHMARK(BM_GpxWithAddressesFolderToPoiFile)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
