// Trims the index of a family as a user's map set build does, with the
// family installed as a bundle (folders of files) and as disk images
// (settings entries): an index with strings of 20 tiles and 20,000 towns,
// and indexes without strings whose towns, 100 a tile, are named by the
// labels of their maps: of 20 tiles, and of 64, 65, 300 and 1,000 tiles. Each
// case prints the read calls the process made into the kernel, and the leaf
// databases and the maps it opened for one trim, the memory the trim took
// at its peak beyond what the process held before it (and that a tile),
// and the most the block caches of the map files and of the images held
// at once, against their budgets. The soft limit of open files is raised
// as the program's start raises it: a desktop starts programs at 1,024.
// Run under `ulimit -n 1024` for a hard limit as low.
#include "FamilyFix.h"
#include "InstalledSources.h"
#include "MDR_Trimmer.h"
#include "MPL_CachedFileTesting.h"
#include "MPL_Exception.h"
#include "MPL_MapDirectory.h"
#include "MPL_MapFactory.h"
#include "MPL_MapsDatabaseImage.h"
#include "MPL_Descriptors.h"
#include "MPL_DescriptorsTesting.h"
#include "MPL_OpenMapsDatabase.h"
#include "MPL_ReaderServices.h"
#include "TDB_Family.h"
#include "THR_Event.h"
#include "WIN_ProcessStart.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using mpltest::ReadCalls;
using Sources_t = mpltest::InstalledSources_t;
using Probe_t = dsk::CacheBudgetProbe_t;

// The family installed in a private folder for the process.
class Installed_t {
 public:
  Installed_t(const mapfix::TownFamily_t& towns, std::uint16_t familyId, bool images) {
    char folder[] = "/tmp/zr-mpl-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) throw std::runtime_error("no folder");
    m_root = folder;
    mapfix::TownFamily_t t = towns;
    t.productKey = tdb::MakeProductKey(familyId, 1);
    t.leaf = 7;
    m_sources.images = images;
    m_sources.installed = mapfix::InstallTownFamily(t, m_root, images);
    m_sources.families.emplace(familyId, tdb::Family_t(familyId, L"Tarnwick", images ? 0 : 1,
                                                       m_sources.installed.mdrPath, m_sources.installed.idxPath));
    // As the program's start does: the reader's services installed and the
    // soft limit of open files raised.
    mpl::InstallReaderServices();
    win::RaiseDescriptorLimit();
    mpl::SetMapSources(&m_sources);
    m_family = familyId;
    for (std::uint32_t i = 0; i < t.tiles; ++i) m_kept.push_back(t.firstMapId + i);
  }
  ~Installed_t() {
    mpl::SetMapSources(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }

  // One trim as the map set build makes it: the family's index database
  // and directory opened, the index trimmed to every tile.
  void Trim() {
    const tdb::Family_t& family = m_sources.families.at(m_family);
    mpl::MapsDatabase_t db = mpl::OpenMdrDatabase(family, thr::Event_t(true, false));
    std::vector<std::wstring> mdrFiles;
    db.GetMdrFiles(mdrFiles);
    const mpl::MapDirectory_t directory(m_family, db, mdrFiles.front());
    mdr::Trimmer_t trimmer(directory);
    trimmer.Trim((m_root / "out.mdr").string(), m_kept, nullptr, nullptr);
  }
  Sources_t& Sources() { return m_sources; }

 private:
  std::filesystem::path m_root;
  Sources_t m_sources;
  std::uint16_t m_family = 0;
  std::vector<unsigned> m_kept;
};

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when unread.
std::uint64_t StatusKib(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return 0;
}

// The resident memory the process holds now, its peak set back to it, so
// that the next peak read is that of what follows; the heap the fixture
// freed goes back first, else the trim would reuse it unseen.
std::uint64_t StartPeakKib() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return StatusKib("VmRSS");
}

void Run(benchmark::State& state, const mapfix::TownFamily_t& towns, std::uint16_t familyId, bool images) {
  Installed_t installed(towns, familyId, images);
  std::uint64_t reads = 0, opens = 0, mapOpens = 0, fileOpens = 0, runs = 0;
  std::uint64_t trimPeakKib = 0, fileBlocks = 0, imageBlocks = 0;
  for (auto _ : state) {
    installed.Sources().leafOpens = 0;
    *installed.Sources().mapOpens = 0;
    const std::uint64_t before = ReadCalls();
    const std::uint64_t filesBefore = mpl::PooledOpens();
    Probe_t::ResetPeak(mpl::FileBlockBudget());
    Probe_t::ResetPeak(mpl::ImageBlockBudget());
    const std::uint64_t startKib = StartPeakKib();
    installed.Trim();
    trimPeakKib = std::max(trimPeakKib, StatusKib("VmHWM") - std::min(startKib, StatusKib("VmHWM")));
    fileBlocks = std::max(fileBlocks, Probe_t::GetPeak(mpl::FileBlockBudget()));
    imageBlocks = std::max(imageBlocks, Probe_t::GetPeak(mpl::ImageBlockBudget()));
    reads += ReadCalls() - before;
    fileOpens += mpl::PooledOpens() - filesBefore;
    opens += installed.Sources().leafOpens;
    mapOpens += *installed.Sources().mapOpens;
    ++runs;
  }
  constexpr double kMib = 1024.0 * 1024.0;
  state.counters["x_trim_peak_mb"] = static_cast<double>(trimPeakKib) / 1024.0;
  state.counters["x_trim_peak_kb_a_tile"] = static_cast<double>(trimPeakKib) / towns.tiles;
  state.counters["x_file_blocks_mb"] = static_cast<double>(fileBlocks) / kMib;
  state.counters["x_file_budget_mb"] = static_cast<double>(Probe_t::GetLimit(mpl::FileBlockBudget())) / kMib;
  state.counters["x_image_blocks_mb"] = static_cast<double>(imageBlocks) / kMib;
  state.counters["x_image_budget_mb"] = static_cast<double>(Probe_t::GetLimit(mpl::ImageBlockBudget())) / kMib;
  state.counters["x_read_calls"] = static_cast<double>(reads) / static_cast<double>(runs);
  state.counters["x_leaf_opens"] = static_cast<double>(opens) / static_cast<double>(runs);
  state.counters["x_map_opens"] = static_cast<double>(mapOpens) / static_cast<double>(runs);
  state.counters["x_file_opens"] = static_cast<double>(fileOpens) / static_cast<double>(runs);
  // The process's peak so far: run one case a process to read it for that case.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["x_peak_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// 20 tiles of 1,000 towns, named by strings of the index.
void BM_TrimIndex(benchmark::State& state, bool images) {
  mapfix::TownFamily_t towns;
  towns.tiles = 20;
  towns.townsPerTile = 1000;
  Run(state, towns, images ? 0x7341 : 0x7340, images);
}
BENCHMARK_CAPTURE(BM_TrimIndex, bundle, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrimIndex, image, true)->Unit(benchmark::kMillisecond);

// 20 tiles of 100 towns, each named by its label in its map.
void BM_TrimIndexByLabels(benchmark::State& state, bool images) {
  mapfix::TownFamily_t towns;
  towns.tiles = 20;
  towns.townsPerTile = 100;
  towns.strings = false;
  Run(state, towns, images ? 0x7343 : 0x7342, images);
}
BENCHMARK_CAPTURE(BM_TrimIndexByLabels, bundle, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrimIndexByLabels, image, true)->Unit(benchmark::kMillisecond);

// Products of many tiles, 100 towns each, named by labels: the trim's cost
// grows with the tiles, with no step past the maps a trim keeps open. Each
// size is a family of its own: the program keeps a family's map index for
// its run, as it keeps the table of installed products.
void BM_TrimIndexByLabelsOfTiles(benchmark::State& state, bool images) {
  mapfix::TownFamily_t towns;
  towns.tiles = static_cast<std::uint32_t>(state.range(0));
  towns.townsPerTile = 100;
  towns.strings = false;
  Run(state, towns, static_cast<std::uint16_t>((images ? 0x7800 : 0x7000) + towns.tiles), images);
}
BENCHMARK_CAPTURE(BM_TrimIndexByLabelsOfTiles, bundle, false)
    ->Arg(64)->Arg(65)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrimIndexByLabelsOfTiles, image, true)
    ->Arg(64)->Arg(65)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

// Products whose maps hold 1, 2 or 3 files a trim reads only a part of (the
// RGN, then the LBL, then the TRE), as real tiles are: their kept maps
// cache what was read, and their files are opened again when a missing
// block is wanted. Of 400, 1,000 and 3,000 tiles, two towns each: past the
// budget of the files' block caches (64 MB) at 3,000 tiles of 3 files.
void BM_TrimPartlyReadTiles(benchmark::State& state) {
  constexpr std::uint32_t kUnread = 2 * 16384;
  mapfix::TownFamily_t towns;
  towns.tiles = static_cast<std::uint32_t>(state.range(0));
  towns.townsPerTile = 2;
  towns.strings = false;
  const auto held = state.range(1);
  towns.unreadRgnBytes = kUnread;
  if (held >= 2) towns.unreadLblBytes = kUnread;
  if (held >= 3) towns.unreadTreBytes = kUnread;
  Run(state, towns, static_cast<std::uint16_t>(0x6000 + towns.tiles * 4 + static_cast<std::uint32_t>(held)), false);
}
BENCHMARK(BM_TrimPartlyReadTiles)
    ->Args({400, 1})->Args({400, 2})->Args({400, 3})
    ->Args({1000, 1})->Args({1000, 2})->Args({1000, 3})->Args({3000, 3})
    ->Unit(benchmark::kMillisecond);

// An image install of one image for each tile, as installs made by map
// compilers have them, two towns a tile: 1,000, 3,000 and 6,000 images.
// The leaves are held for the trim; their caches share one budget (16 MB),
// which 6,000 images pass.
void BM_TrimImagePerTile(benchmark::State& state) {
  mapfix::TownFamily_t towns;
  towns.tiles = static_cast<std::uint32_t>(state.range(0));
  towns.townsPerTile = 2;
  towns.strings = false;
  towns.leafPerTile = true;
  Run(state, towns, static_cast<std::uint16_t>(0x5000 + towns.tiles), true);
}
BENCHMARK(BM_TrimImagePerTile)->Arg(1000)->Arg(3000)->Arg(6000)->Unit(benchmark::kMillisecond);

// The same trims with the hard limit of open files lowered first (a
// desktop's 1,024; it stays lowered for the rest of the process, so this
// case comes last): the set then holds a few hundred descriptors where at a
// raised limit it holds every file's, and keeping them must not cost more
// than opening them again.
void BM_TrimPartlyReadTilesAtAHardLimit(benchmark::State& state) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_max = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(state.range(2)));
  limit.rlim_cur = std::min(limit.rlim_cur, limit.rlim_max);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    state.SkipWithError("the hard limit could not be lowered");
    return;
  }
  BM_TrimPartlyReadTiles(state);
}
BENCHMARK(BM_TrimPartlyReadTilesAtAHardLimit)->Args({3000, 3, 1024})->Unit(benchmark::kMillisecond);

}  // namespace
