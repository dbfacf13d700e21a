// The label of a road, as a map view asks for each road it draws: a
// generated map of 20,000 roads, each with a class byte, a name and a
// shield (8-bit labels), read one road per iteration, so that the time shown
// is the time of one label.
#include "MDB_Eplt.h"
#include "MDB_Label.h"
#include "MDB_ObjectLabel.h"
#include "MapFix.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kRoads = 20000;
constexpr std::uint32_t kLast = 0x800000;

int Language() { return 0; }

struct RoadMap_t {
  MDB_work_area_tag_type map;
  std::vector<std::uint32_t> roads;

  RoadMap_t() {
    mapfix::Bytes_t lbl(17, 0);  // the label area starts at 16; nothing sits at 0
    const auto add = [&lbl](const std::string& text) {
      const auto at = static_cast<std::uint32_t>(lbl.size() - 16);
      lbl.insert(lbl.end(), text.begin(), text.end());
      lbl.push_back(0);
      return at;
    };
    std::vector<std::uint32_t> names;
    std::vector<std::uint32_t> shields;
    for (std::uint32_t i = 0; i < 1000; ++i) {
      names.push_back(add("Kestrel Lane " + std::to_string(i)));
      std::string shield(1, '\x01');  // an interstate shield code, then its number
      shield.append(std::to_string(i % 400));
      shields.push_back(add(shield));
    }
    MDB_lbl_header_type& h = map.lblHeader;
    h.labelOffset = 16;
    h.labelSize = static_cast<std::uint32_t>(lbl.size()) - 16;
    h.labelEncoding = 9;
    map.lbl = fil::FilePtr_t(new mdb::MemoryFile_t(lbl, 4096));

    // Each road: class 3, direction codes and language codes before it, a
    // name and a shield, then its data references.
    mapfix::LeWriter_t n;
    n.Zeros(4);
    for (std::uint32_t r = 0; r < kRoads; ++r) {
      n.U8(0x01 | (0x02 << 2)).U8(0x03).U8(0x05).U8(0x03);
      roads.push_back(static_cast<std::uint32_t>(n.Size()) - 4);
      n.U24(names[r % names.size()]).U24(shields[(r * 7) % shields.size()] | kLast);
      n.U8(0x80).U24(0x10).U8(0x81).U24(0x000701);
    }
    map.net[0] = fil::FilePtr_t(new mdb::MemoryFile_t(n.Bytes(), 4096));
    map.netHeader.roadOffset = 4;
    map.netHeader.roadSize = static_cast<std::uint32_t>(n.Size()) - 4;
    map.nodHeader.area103.size = 1;
    MDB_set_language_source(Language);
  }
  ~RoadMap_t() {
    MDB_set_language_source(nullptr);
    MDB_reset_work_area(&map);
  }
};

void BM_RoadLabel(benchmark::State& state) {
  RoadMap_t m;
  char text[64];
  MDB_road_label_ref_type first;
  first.roadOffset = m.roads[1];
  if (MDB_get_label(&m.map, &first, MDB_KIND_ROAD, text, sizeof text, MDB_LABEL_NARROW) != 0 ||
      std::string(text) != "Kestrel Lane 1") {
    state.SkipWithError("the generated map does not name its roads");
    return;
  }
  std::size_t next = 0;
  benchmark::IterationCount named = 0;
  for (auto _ : state) {
    MDB_road_label_ref_type road;
    road.roadOffset = m.roads[next];
    if (MDB_get_label(&m.map, &road, MDB_KIND_ROAD, text, sizeof text, MDB_LABEL_NARROW) == 0 && text[0] != 0) {
      ++named;
    }
    next = next + 1 == m.roads.size() ? 0 : next + 1;
  }
  if (named != state.iterations()) state.SkipWithError("a road without its label");
}
BENCHMARK(BM_RoadLabel)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
