// Trims a generated family index of 1,000 maps and 1,000,000 points of
// interest down to 10 maps: points with names, their groups and category
// entries, and the feature table with its index table; then the same index
// in the newer record layout. The index is built in memory once per process,
// outside the timing; each run writes the trimmed index to a file.
#include "MDB_Eplt.h"
#include "MDB_Mdr.h"
#include "MDR_Trimmer.h"
#include "MdrFix.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using mapfix::Bytes_t;

constexpr std::uint32_t kMaps = 1000;
constexpr std::uint32_t kPoints = 1000000;
constexpr std::uint32_t kPerMap = kPoints / kMaps;
constexpr std::uint32_t kNames = 5000;
constexpr std::uint32_t kGroups = 10;

void Put(Bytes_t& b, std::uint64_t v, std::uint32_t width) {
  for (std::uint32_t i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Points are numbered map by map; section 10 lists them in the same order,
// kGroups groups of equal length; each map's two lists name its own points.
// The newer record layout keeps only group 1, the points of maps 1-100.
Bytes_t BuildIndex(bool newer) {
  mapfix::MdrFields_t f;
  if (newer) f.sections[22].flags = 0x800;  // the region level carries the streets
  f.sections[5].recordSize = 8;
  f.sections[5].flags = 0x8;

  Bytes_t& names = f.sections[15].data;
  std::vector<std::uint32_t> nameAt;
  for (std::uint32_t n = 0; n < kNames; ++n) {
    nameAt.push_back(static_cast<std::uint32_t>(names.size()));
    const std::string name = "PLACE " + std::to_string(100000 + n);
    names.insert(names.end(), name.begin(), name.end());
    names.push_back(0);
  }

  // map index (2 bytes), object and label, 3-byte name offset
  mapfix::MdrSection_t& s11 = f.sections[11];
  s11.recordSize = 11;
  s11.flags = 0x2;
  s11.data.reserve(std::size_t{kPoints} * 11);
  for (std::uint32_t p = 0; p < kPoints; ++p) {
    Put(s11.data, p / kPerMap + 1, 2);
    Put(s11.data, 0x10000 + p, 3);
    Put(s11.data, p, 3);
    Put(s11.data, nameAt[(p / 7) % kNames], 3);
  }
  mapfix::MdrSection_t& s9 = f.sections[9];
  s9.recordSize = 4;
  for (std::uint32_t g = 0; g < kGroups; ++g) {
    s9.data.push_back(static_cast<std::uint8_t>(g + 1));
    Put(s9.data, g * (kPoints / kGroups) + 1, 3);
  }
  // Section 10: 1 + 3 bytes for 2 x 1,000,000; a run starts every 7 points.
  Bytes_t& s10 = f.sections[10].data;
  s10.reserve(std::size_t{kPoints} * 4);
  for (std::uint32_t p = 0; p < kPoints; ++p) {
    s10.push_back(static_cast<std::uint8_t>(p % 3));
    Put(s10, (p + 1) | (p % 7 == 0 ? 0x800000u : 0), 3);
  }
  f.sections[18].recordSize = 3;
  f.sections[18].flags = 0x4;
  f.sections[19].recordSize = 1;
  f.sections[4].recordSize = 3;
  for (std::uint32_t k = 0; k < 256; ++k) f.sections[4].data.insert(f.sections[4].data.end(), {42, 0, std::uint8_t(k)});

  // Feature records: 6-bit f1, 4-bit f2, 10-bit map index, 20-bit tail.
  mapfix::LsbBitWriter_t features;
  for (std::uint32_t p = 0; p < kPoints; ++p) {
    features.Put(p & 0x3F, 6);
    features.Put(p & 0xF, 4);
    features.Put(p / kPerMap + 1, 10);
    features.Put(p & 0xFFFFF, 20);
  }
  f.sections[39].data = features.Bytes();
  f.sections[39].items = 40;
  f.sections[39].flags = 6u << 5 | 4u << 11 | 10u << 24;
  f.sections[40].recordSize = 3;
  for (std::uint32_t p = 1; p <= kPoints; p += 2) Put(f.sections[40].data, p, 3);

  // Section 1 and each map's sub-header with its lists (kind 0 and kind 1,
  // which share the count, 3-byte items).
  std::vector<Bytes_t> subs;
  for (std::uint32_t m = 0; m < kMaps; ++m) {
    Bytes_t sub(70, 0);
    sub[0] = 70;
    const std::uint32_t at0 = 70, at1 = 70 + kPerMap * 3;
    for (int i = 0; i < 4; ++i) {
      sub[2 + i] = static_cast<std::uint8_t>(at0 >> (8 * i));
      sub[6 + i] = static_cast<std::uint8_t>(kPerMap >> (8 * i));
      sub[10 + i] = static_cast<std::uint8_t>(at1 >> (8 * i));
    }
    for (int list = 0; list < 2; ++list)
      for (std::uint32_t p = m * kPerMap + 1; p <= (m + 1) * kPerMap; ++p) Put(sub, p, 3);
    subs.push_back(std::move(sub));
  }
  auto describe = [&](std::uint32_t subsAt) {
    Bytes_t records;
    for (std::uint32_t m = 0; m < kMaps; ++m) {
      Put(records, 0x30000 + m, 4);
      Put(records, subsAt, 4);
      subsAt += static_cast<std::uint32_t>(subs[m].size());
    }
    f.sections[1].data = records;
    f.sections[1].recordSize = 8;
    f.sections[1].flags = newer ? 0x3 : 0x1;
  };
  describe(0);
  describe(static_cast<std::uint32_t>(mapfix::BuildMdr(f).size()));
  Bytes_t out = mapfix::BuildMdr(f);
  for (const Bytes_t& s : subs) out.insert(out.end(), s.begin(), s.end());
  return out;
}

class Index_t {
 public:
  explicit Index_t(bool newer) {
    // The output goes into a private folder, never a fixed name in a shared one.
    std::string folder = (std::filesystem::temp_directory_path() / "zr-mdr-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) throw std::runtime_error("no folder");
    m_folder = folder;
    m_out = m_folder / "out.mdr";
    m_location.database = &m_db;
    m_db.Add("FAMILY01.MDR", BuildIndex(newer));
    if (MDB_open_mdr_file(&m_mdr, "FAMILY01", nullptr, m_location) != 0) throw std::runtime_error("index not opened");
  }
  ~Index_t() {
    MDB_close_mdr_file(&m_mdr);
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
  const MDB_mdr_file_type& Context() const { return m_mdr; }
  std::string Out() const { return m_out.string(); }

 private:
  mdb::MemoryDatabase_t m_db;
  mdb::FileLocation_t m_location;
  MDB_mdr_file_type m_mdr;
  std::filesystem::path m_folder, m_out;
};

void BM_TrimPointsTo10Maps(benchmark::State& state) {
  static Index_t index(false);
  std::vector<unsigned> kept;
  for (unsigned m = 0; m < 10; ++m) kept.push_back(0x30000 + m * 97);
  for (auto _ : state) {
    mdr::Trimmer_t trimmer(index.Context());
    trimmer.Trim(index.Out(), kept, nullptr, nullptr);
  }
  // The kept points: 7-byte records (1-byte map index), 34-bit feature records.
  std::ifstream in(index.Out(), std::ios::binary);
  std::uint8_t header[660] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  const auto u32 = [&](int at) {
    return std::uint32_t{header[at]} | std::uint32_t{header[at + 1]} << 8 | std::uint32_t{header[at + 2]} << 16 |
           std::uint32_t{header[at + 3]} << 24;
  };
  if (u32(171) != 10 * kPerMap * 7 || u32(572) != 10 * kPerMap * 34 / 8) state.SkipWithError("unexpected output");
  state.counters["x_points_kept"] = 10.0 * kPerMap;
}
BENCHMARK(BM_TrimPointsTo10Maps)->Unit(benchmark::kMillisecond);

// The same index in the newer layout: maps 1 and 98 lie in group 1, so 2,000
// points of 7 bytes are kept.
void BM_TrimNewerLayoutTo10Maps(benchmark::State& state) {
  static Index_t index(true);
  std::vector<unsigned> kept;
  for (unsigned m = 0; m < 10; ++m) kept.push_back(0x30000 + m * 97);
  for (auto _ : state) {
    mdr::Trimmer_t trimmer(index.Context());
    trimmer.Trim(index.Out(), kept, nullptr, nullptr);
  }
  std::ifstream in(index.Out(), std::ios::binary);
  std::uint8_t header[660] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  const std::uint32_t size11 = std::uint32_t{header[171]} | std::uint32_t{header[172]} << 8 |
                               std::uint32_t{header[173]} << 16 | std::uint32_t{header[174]} << 24;
  if (size11 != 2 * kPerMap * 7) state.SkipWithError("unexpected output");
  state.counters["x_points_kept"] = 2.0 * kPerMap;
}
BENCHMARK(BM_TrimNewerLayoutTo10Maps)->Unit(benchmark::kMillisecond);

}  // namespace
