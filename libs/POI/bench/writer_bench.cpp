// Writing the POI file of one large group.
#include "POI_FileWriter.h"
#include "POI_Poi.h"
#include "POI_PoiDb.h"
#include "WIN_Folders.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// Each iteration rewrites the same file, which is deleted once after the loop.
void BM_WritePoiFile(benchmark::State& state) {
  // Seeded once, outside the loop: every run draws the same sequence, while successive iterations
  // get different points.
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::int32_t> lat(0x08000000, 0x10000000), lon(-0x02000000, 0x02000000);
  const std::wstring path = win::GetProductTempFolder() + L"bench.vlx";
  for (auto _ : state) {
    // Drawing the points and building the group stay out of the measured time.
    state.PauseTiming();
    poi::PointList_t points;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      poi::AlertInfo_t alert;
      alert.distance = 400;
      // Every third point carries an alert: i = 0, 3, 6 and so on, 33334 of the 100000.
      points.Add(poi::POI_t(geo::Position_t(lat(rng), lon(rng)), L"Point " + std::to_wstring(i), {},
                                         i % 3 ? glo::Optional_t<poi::AlertInfo_t>() : alert, L"comment", {}, {}, {},
                                         {}));
    }
    poi::PoiDb_t group(L"Bench", points, {}, {}, {});
    std::vector<poi::PoiDb_t*> groups{&group};
    state.ResumeTiming();
    poi::FileWriter_t(groups).Write(path);
  }
  win::DeleteFile(path);
}
BENCHMARK(BM_WritePoiFile)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
