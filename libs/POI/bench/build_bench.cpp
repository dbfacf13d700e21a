// The whole road for a folder of 100,000 points, as CSV and as GPX with
// extensions of three sizes (10,000 points too, to show the growth): scan,
// build, save.
#include "POI_Registry.h"
#include "POI_VlxFile.h"
#include "WIN_Folders.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Every line or waypoint of the input must become a point.
void BuildFolder(benchmark::State& state, const std::filesystem::path& folder) {
  for (auto _ : state) {
    poi::VlxFile_t vlx;
    vlx.SetInputFolder(folder.wstring());
    vlx.Build();
    vlx.SaveToFolder((folder / "Poi.vlx").wstring());
    if (static_cast<std::int64_t>(vlx.GetPoiCount()) != state.range(0)) state.SkipWithError("points missing");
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

// Waypoints with a name and a comment. With addresses, each also carries a
// v3 extension with an address and a phone number; with every extension,
// the v3 extension holds every member it can have and a v2 one stands
// beside it.
enum class Extras_t { kNone, kAddress, kEverything };

void GpxFolderToPoiFile(benchmark::State& state, Extras_t extras) {
  const std::filesystem::path folder = std::filesystem::path(win::GetProductTempFolder()) / "gpx-bench";
  std::filesystem::create_directories(folder);
  {
    std::ofstream gpx(folder / "points.gpx");
    gpx << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"bench\"\n"
           " xmlns:x2=\"http://www.daviza.com/xmlschemas/GpxExtensions/v2\"\n"
           " xmlns:x3=\"http://www.daviza.com/xmlschemas/GpxExtensions/v3\">\n";
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      gpx << "<wpt lat=\"" << 40 + (i / 1000) * 0.002 << "\" lon=\"" << -10 + (i % 1000) * 0.02 << "\"><name>Point " << i
          << "</name><cmt>A comment</cmt>";
      if (extras == Extras_t::kAddress) {
        gpx << "<extensions><x3:WaypointExtension><x3:Address><x3:StreetAddress>1 Main St</x3:StreetAddress>"
               "<x3:City>Town</x3:City></x3:Address><x3:PhoneNumber>555 0100</x3:PhoneNumber>"
               "</x3:WaypointExtension></extensions>";
      } else if (extras == Extras_t::kEverything) {
        gpx << "<extensions><x3:WaypointExtension><x3:Proximity>" << 100 + i % 400
            << "</x3:Proximity><x3:Temperature>21.5</x3:Temperature><x3:Depth>3.25</x3:Depth>"
               "<x3:DisplayMode>SymbolAndName</x3:DisplayMode>"
               "<x3:Categories><x3:Category>Food</x3:Category><x3:Category>Fuel</x3:Category></x3:Categories>"
               "<x3:Address><x3:StreetAddress>1 Main St</x3:StreetAddress><x3:StreetAddress>Unit "
            << i % 100
            << "</x3:StreetAddress><x3:City>Town</x3:City><x3:State>Shire</x3:State>"
               "<x3:Country>Farland</x3:Country><x3:PostalCode>"
            << 10000 + i % 90000
            << "</x3:PostalCode></x3:Address>"
               "<x3:PhoneNumber Category=\"phone\">555 0100</x3:PhoneNumber>"
               "<x3:PhoneNumber Category=\"fax\">555 0101</x3:PhoneNumber>"
               "<x3:PhoneNumber Category=\"email\">shop@example.org</x3:PhoneNumber>"
               "</x3:WaypointExtension><x2:WaypointExtension><x2:Proximity>50</x2:Proximity>"
               "</x2:WaypointExtension></extensions>";
      }
      gpx << "</wpt>\n";
    }
    gpx << "</gpx>\n";
  }
  BuildFolder(state, folder);
}

// 10,000 and 100,000 points each, so that the growth shows.
void BM_GpxFolderToPoiFile(benchmark::State& state) { GpxFolderToPoiFile(state, Extras_t::kNone); }
BENCHMARK(BM_GpxFolderToPoiFile)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_GpxWithAddressesFolderToPoiFile(benchmark::State& state) { GpxFolderToPoiFile(state, Extras_t::kAddress); }
BENCHMARK(BM_GpxWithAddressesFolderToPoiFile)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_GpxWithEveryExtensionFolderToPoiFile(benchmark::State& state) {
  GpxFolderToPoiFile(state, Extras_t::kEverything);
}
BENCHMARK(BM_GpxWithEveryExtensionFolderToPoiFile)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
