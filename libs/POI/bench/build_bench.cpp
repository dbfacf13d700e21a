// The whole road for a folder of 100,000 points, as CSV and as GPX with
// extensions of three sizes (10,000 points too, to show the growth): scan,
// build, save. At a million points the memory a point takes shows, and a
// large track log beside a point file shows what the reader keeps of it.
#include "POI_Registry.h"
#include "POI_VlxFile.h"
#include "WIN_Folders.h"

#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A field of the process's status in kB.
std::int64_t ResidentKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size()));
  }
  return 0;
}
// The resident peak starts again from the resident size, which is returned:
// the peak since then less it is what a build added, whatever came before.
std::int64_t StartPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return ResidentKb("VmRSS:") * 1024;
}
std::int64_t PeakSince(std::int64_t start) { return ResidentKb("VmHWM:") * 1024 - start; }

// Every line or waypoint of the input must become a point. Returns the most
// a build added to the resident peak.
std::int64_t BuildFolder(benchmark::State& state, const std::filesystem::path& folder, std::int64_t points) {
  std::int64_t added = 0;
  for (auto _ : state) {
    const std::int64_t start = StartPeak();
    poi::VlxFile_t vlx;
    vlx.SetInputFolder(folder.wstring());
    vlx.Build();
    vlx.SaveToFolder((folder / "Poi.vlx").wstring());
    added = std::max(added, PeakSince(start));
    if (static_cast<std::int64_t>(vlx.GetPoiCount()) != points) state.SkipWithError("points missing");
    state.counters["x_poi_file_mb"] = static_cast<double>(std::filesystem::file_size(folder / "Poi.vlx")) / (1 << 20);
  }
  std::filesystem::remove_all(folder);
  return added;
}
// The peak a build adds, per point, is told as x_peak_bytes_per_point.
void BuildFolder(benchmark::State& state, const std::filesystem::path& folder) {
  const std::int64_t added = BuildFolder(state, folder, state.range(0));
  state.counters["x_peak_bytes_per_point"] = static_cast<double>(added) / static_cast<double>(state.range(0));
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
BENCHMARK(BM_CsvFolderToPoiFile)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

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
BENCHMARK(BM_GpxFolderToPoiFile)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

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

// A track log of the size given in MB beside a file of one point, read on
// the number of cores given: the reader keeps waypoints only, so the track
// is checked as it streams and never held.
void BM_GpxTrackBesidePointsToPoiFile(benchmark::State& state) {
  cpu_set_t all;
  CPU_ZERO(&all);
  sched_getaffinity(0, sizeof all, &all);
  cpu_set_t some;
  CPU_ZERO(&some);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < state.range(1); ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &some);
      ++taken;
    }
  }
  const std::filesystem::path folder = std::filesystem::path(win::GetProductTempFolder()) / "track-bench";
  std::filesystem::create_directories(folder);
  {
    std::ofstream(folder / "points.csv") << "8.5,47.25,Home,The only point\n";
    std::ofstream gpx(folder / "track.gpx");
    gpx << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"bench\">\n"
           "<trk><name>Log</name><trkseg>\n";
    const std::int64_t bytes = state.range(0) << 20;
    char point[160];
    for (std::int64_t i = 0, written = 0; written < bytes; ++i) {
      const int n = std::snprintf(point, sizeof point,
                                  "<trkpt lat=\"%.6f\" lon=\"%.6f\"><ele>%d.5</ele>"
                                  "<time>2024-05-01T%02d:%02d:%02dZ</time></trkpt>\n",
                                  47 + static_cast<double>(i % 100000) / 1e6, 8 + static_cast<double>(i % 77777) / 1e6,
                                  static_cast<int>(400 + i % 300), static_cast<int>(i / 3600 % 24),
                                  static_cast<int>(i / 60 % 60), static_cast<int>(i % 60));
      gpx.write(point, n);
      written += n;
    }
    gpx << "</trkseg></trk>\n</gpx>\n";
  }
  sched_setaffinity(0, sizeof some, &some);
  state.counters["x_peak_mb"] = static_cast<double>(BuildFolder(state, folder, 1)) / (1 << 20);
  sched_setaffinity(0, sizeof all, &all);
}
BENCHMARK(BM_GpxTrackBesidePointsToPoiFile)
    ->Args({100, 1})
    ->Args({100, 2})
    ->Args({400, 1})
    ->Args({400, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
