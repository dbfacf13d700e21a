// The whole road for a folder of 100,000 CSV points: scan, build, save.
#include "POI_Registry.h"
#include "POI_VlxFile.h"
#include "WIN_Folders.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

void BM_CsvFolderToPoiFile(benchmark::State& state) {
  const std::filesystem::path folder = std::filesystem::path(win::GetProductTempFolder()) / "csv-bench";
  std::filesystem::create_directories(folder);
  {
    std::ofstream csv(folder / "points.csv");
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      csv << -10 + (i % 1000) * 0.02 << "," << 40 + (i / 1000) * 0.002 << ",Point " << i << ",A comment\n";
    }
  }
  for (auto _ : state) {
    poi::VlxFile_t vlx;
    vlx.SetInputFolder(folder.wstring());
    vlx.Build();
    vlx.SaveToFolder((folder / "Poi.vlx").wstring());
    benchmark::DoNotOptimize(vlx.GetPoiCount());
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_CsvFolderToPoiFile)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
