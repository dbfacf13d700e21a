// Decoding every object of a generated map of 1,000,000 points and lines:
// objects and coordinates per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "MDB_Objects.h"
#include "ObjFix.h"

namespace {

// 2,000 subdivisions with 250 points and 250 lines each make the 1,000,000 objects of one pass.
constexpr std::uint16_t kSubdivisions = 2000;
constexpr std::uint16_t kPerKind = 250;  // points and lines per subdivision
constexpr int kDeltas = 16;

// location keeps a pointer to the member db, so the object has to stay where it was built.
struct BenchMap_t {
  mdb::MemoryDatabase_t db{4096};
  mdb::FileLocation_t location;
  std::unique_ptr<MDB_work_area_tag_type> map = std::make_unique<MDB_work_area_tag_type>();
  std::uint64_t expectedCoordinates = 0;

  BenchMap_t() {
    // The fixed seed gives the same map on each run, which keeps timings comparable.
    std::mt19937 rng(7);
    mapfix::ObjMap_t m;
    m.levels = {{1, true, 18, 1}, {0, true, 24, kSubdivisions}};
    m.subdivisions.resize(kSubdivisions + 1u);
    // Entry 0 is the single subdivision of the upper level and stays empty.
    for (std::size_t n = 1; n < m.subdivisions.size(); ++n) {
      mapfix::ObjSubdivision_t& s = m.subdivisions[n];
      s.centreLongitude = static_cast<std::int32_t>(rng() % 0x200000) - 0x100000;
      s.centreLatitude = static_cast<std::int32_t>(rng() % 0x100000) - 0x80000;
      mapfix::LeWriter_t points, lines;
      for (int i = 0; i < kPerKind; ++i) {
        points.U8(0x20 + rng() % 16).U24(rng() % 0x3FFFFF).U16(rng() & 0xFFFF).U16(rng() & 0xFFFF);
        mapfix::PackedStream_t st;
        // Nibble 5 means 7 bits in the decoder, or 8 with a sign, so deltas from -100 to 100 fit
        // without an escape.
        st.longitudeNibble = 5;
        st.latitudeNibble = 5;
        for (int k = 0; k < kDeltas; ++k)
          st.deltas.push_back(
              {static_cast<std::int32_t>(rng() % 201) - 100, static_cast<std::int32_t>(rng() % 201) - 100});
        const mapfix::Bytes_t stream = mapfix::EncodePackedStream(st);
        lines.U8(rng() % 0x40).U24(rng() % 0x3FFFFF).U16(rng() & 0xFFFF).U16(rng() & 0xFFFF);
        lines.U8(static_cast<std::uint32_t>(stream.size() - 1)).Raw(stream);
      }
      s.points = points.Bytes();
      s.lines = lines.Bytes();
      // A point counts one coordinate and a line its start plus 16 deltas: 18 per pair, 9,000,000
      // for the whole map.
      expectedCoordinates += kPerKind * (1u + kDeltas + 1u);
    }
    db.Add("B1.TRE", mapfix::BuildObjTre(m));
    db.Add("B1.RGN", mapfix::BuildObjRgn(m));
    db.Add("B1.LBL", mapfix::BuildLbl({}));
    location.database = &db;
  }
};

void BM_DecodeAllObjects(benchmark::State& state) {
  BenchMap_t b;
  if (MDB_open_map(b.map.get(), "B1", nullptr, b.location) != 0) {
    state.SkipWithError("the generated map does not open");
    return;
  }
  std::uint64_t objects = 0, coordinates = 0;
  MDB_point_record_type p;
  MDB_line_wrapper_type l;
  for (auto _ : state) {
    objects = coordinates = 0;
    // Subdivisions are numbered from 1 and the empty upper one is number 1, so the filled ones run
    // from 2 to 2001.
    for (std::uint16_t n = 2; n <= kSubdivisions + 1; ++n) {
      p.subdivision = n;
      l.line.subdivision = n;
      for (std::uint16_t i = 1; i <= kPerKind; ++i) {
        p.indexWord = i;
        if (MDB_read_point(b.map.get(), &p, nullptr) == 0) {
          ++objects;
          ++coordinates;
        }
        l.line.indexWord = i;
        if (MDB_read_line(b.map.get(), &l, MDB_WANT_ALL_POINTS, nullptr) == 0) {
          ++objects;
          coordinates += l.line.points.size();
        }
      }
    }
    benchmark::DoNotOptimize(p.latitude);
  }
  // A failed read is skipped quickly and would pass for speed, so the counts of the last pass must
  // match the generated map.
  if (objects != 2ull * kSubdivisions * kPerKind || coordinates != b.expectedCoordinates) {
    state.SkipWithError("objects or coordinates missing");
    return;
  }
  // The counts are those of one pass; this flag multiplies them by the iterations before dividing
  // by the time.
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(objects), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["x_coordinates_per_s"] =
      benchmark::Counter(static_cast<double>(coordinates), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DecodeAllObjects)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
