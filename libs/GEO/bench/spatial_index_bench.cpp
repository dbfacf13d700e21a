// Building the index of a large POI group.
#include "GEO_SpatialIndex.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

void BM_BuildIndex(benchmark::State& state) {
  // The fixed seed gives every run the same points, so timings can be compared.
  std::mt19937 rng(42);
  std::uniform_int_distribution<std::int32_t> lat(-0x20000000, 0x20000000);
  std::uniform_int_distribution<std::int32_t> lon(-0x7FFFFFFF - 1, 0x7FFFFFFF);
  geo::SpatialIndex_t::Items_t points;
  for (std::int64_t i = 0; i < state.range(0); ++i) points.emplace_back(new geo::Location_t(geo::Position_t(lat(rng), lon(rng))));
  for (auto _ : state) {
    // The constructor takes the items out of the list it is given, so each pass needs its own
    // copy, which is part of the measured time.
    geo::SpatialIndex_t::Items_t items = points;
    geo::SpatialIndex_t index(items, 512);
    benchmark::DoNotOptimize(index.CountItems());
  }
}
BENCHMARK(BM_BuildIndex)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
