// Trimming the index of a family installed as a bundle (folders of files)
// and as disk images: the files of both are read through buffered positioned
// reads, and an index without strings opens each map once for a trim, not
// once for each record that names a map's label.
#include "DSK_Disk.h"
#include "FakeClock.h"
#include "FamilyFix.h"
#include "ChangingInput.h"
#include "CountingMedia.h"
#include "DescriptorLimit.h"
#include "InstalledSources.h"
#include "MDB_Mdr.h"
#include "FIL_FileError.h"
#include "GLO_StringConv.h"
#include "MDR_Trimmer.h"
#include "MPL_BundleFile.h"
#include "MPL_CachedFileTesting.h"
#include "MPL_Descriptors.h"
#include "MPL_DescriptorsTesting.h"
#include "MPL_Exception.h"
#include "MPL_FileMedia.h"
#include "MPL_MapDirectory.h"
#include "MPL_MapFactory.h"
#include "MPL_MapsDatabaseImage.h"
#include "MPL_OpenMapsDatabase.h"
#include "MPL_ReaderServices.h"
#include "TDB_Family.h"
#include "TempDir.h"
#include "THR_Event.h"
#include "ProcessStart.h"
#include "WIN_ProcessStart.h"
#include "TrimTest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using mpltest::ReadCalls;
using mpltest::ReadCallsCounted;
using Sources_t = mpltest::InstalledSources_t;

class TrimInstalledTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As the program's start does, whatever limit the runner has.
    win::RaiseDescriptorLimit();
    mpl::InstallReaderServices();
    m_previous = mpl::SetMapSources(&m_sources);
  }
  void TearDown() override { mpl::SetMapSources(m_previous); }

  // Gives the runner's limits back at the end.
  const tst::StartShape_t m_start;

  // Installs the family, trims its index to all its tiles and returns the
  // trimmed index. Each family id serves one install: the directories and
  // sort descriptions of families are kept for the run.
  mapfix::Bytes_t Trim(mapfix::TownFamily_t towns, std::uint16_t familyId, bool images,
                       std::uint64_t* readCalls = nullptr) {
    Install(towns, familyId, images);
    return TrimInstalled(mpl::OpenMdrDatabase(m_sources.families.at(familyId), thr::Event_t(true, false)), towns,
                         familyId, readCalls);
  }

  // The label file of the first tile of the bundle installed last, which
  // a trim reads again on its second round; the bundle has that many.
  std::filesystem::path FirstTilesLabels(std::size_t tiles) const {
    std::vector<std::filesystem::path> labels;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(m_sources.installed.leafPath)))
      if (entry.path().extension() == ".LBL") labels.push_back(entry.path());
    EXPECT_EQ(labels.size(), tiles);
    return labels.empty() ? std::filesystem::path() : *std::min_element(labels.begin(), labels.end());
  }

  void Install(mapfix::TownFamily_t& towns, std::uint16_t familyId, bool images) {
    towns.productKey = tdb::MakeProductKey(familyId, 1);
    towns.leaf = 7;
    m_sources.images = images;
    m_sources.installed = mapfix::InstallTownFamily(towns, m_dir.Path(std::to_string(familyId)), images);
    m_sources.families.emplace(familyId, tdb::Family_t(familyId, L"Tarnwick", images ? 0 : 1,
                                                       m_sources.installed.mdrPath, m_sources.installed.idxPath));
  }

  // Trims the installed family's index, read from db, to all its tiles.
  mapfix::Bytes_t TrimInstalled(mpl::MapsDatabase_t db, const mapfix::TownFamily_t& towns, std::uint16_t familyId,
                                std::uint64_t* readCalls = nullptr) {
    std::vector<std::wstring> mdrFiles;
    db.GetMdrFiles(mdrFiles);
    EXPECT_EQ(mdrFiles, std::vector<std::wstring>{L"FAMILY"});
    const mpl::MapDirectory_t directory(familyId, db, mdrFiles.front());
    std::vector<unsigned> kept;
    for (std::uint32_t t = 0; t < towns.tiles; ++t) kept.push_back(towns.firstMapId + t);
    const std::string path = m_dir.Path("out" + std::to_string(familyId) + ".mdr").string();
    mdr::Trimmer_t trimmer(directory);
    m_sources.leafOpens = 0;
    const std::uint64_t before = ReadCalls();
    trimmer.Trim(path, kept, nullptr, nullptr);
    if (readCalls) *readCalls = ReadCalls() - before;
    std::ifstream in(path, std::ios::binary);
    return mapfix::Bytes_t(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  tst::TempDir_t m_dir;
  Sources_t m_sources;
  mpl::MapSourcesIntf_t* m_previous = nullptr;
};

// Twelve towns on three tiles, named by their labels: a trim opens each
// tile's map once, where it opened one for every label it read.
TEST_F(TrimInstalledTest, AnIndexWithoutStringsOpensEachMapOnceForATrim) {
  mapfix::TownFamily_t towns;
  towns.tiles = 3;
  towns.townsPerTile = 4;
  towns.strings = false;
  for (const bool images : {false, true}) {
    SCOPED_TRACE(images ? "images" : "bundle");
    const mapfix::Bytes_t out = Trim(towns, images ? 0x7321 : 0x7320, images);
    EXPECT_LE(m_sources.leafOpens, 3u);
    // Every town starts a prefix of its own, named by its label.
    const auto prefixes = mdrtest::CityPrefixes(out);
    ASSERT_EQ(prefixes.size(), 12u);
    for (std::uint32_t g = 0; g < 12; ++g) {
      EXPECT_EQ(prefixes[g].first, mapfix::TownName(g, 12).substr(0, 2)) << g;
      EXPECT_EQ(prefixes[g].second, g + 1) << g;
    }
  }
}

// The city group of a trimmed index of `towns` towns named as the family
// names them: an item wherever the first two letters change.
std::vector<std::pair<std::string, std::uint32_t>> ExpectedPrefixes(std::uint32_t towns) {
  std::vector<std::pair<std::string, std::uint32_t>> expected;
  for (std::uint32_t g = 0; g < towns; ++g) {
    const std::string key = mapfix::TownName(g, towns).substr(0, 2);
    if (expected.empty() || expected.back().first != key) expected.emplace_back(key, g + 1);
  }
  return expected;
}

// A product of that many tiles, two towns each, named by their labels in
// their maps: the shape of most trims below.
mapfix::TownFamily_t TwoTownsATile(std::uint32_t tiles) {
  mapfix::TownFamily_t towns;
  towns.tiles = tiles;
  towns.townsPerTile = 2;
  towns.strings = false;
  return towns;
}

// A product of more tiles than a trim used to keep open (64), its towns
// named by their labels: the trim visits the tiles in turn, name by name,
// yet opens the leaf once and each tile's map once.
TEST_F(TrimInstalledTest, AProductOfManyTilesOpensEachMapOnceForATrim) {
  mapfix::TownFamily_t towns = TwoTownsATile(70);
  for (const bool images : {false, true}) {
    SCOPED_TRACE(images ? "images" : "bundle");
    *m_sources.mapOpens = 0;
    const mapfix::Bytes_t out = Trim(towns, images ? 0x7325 : 0x7324, images);
    EXPECT_EQ(m_sources.leafOpens, 1u);
    EXPECT_EQ(*m_sources.mapOpens, 70u);
    EXPECT_EQ(mdrtest::CityPrefixes(out), ExpectedPrefixes(140));
  }
}

// A map of a bundle whose files are not wholly cached (here its RGN, of
// which a trim reads the first block alone) holds what it has read, not
// its files open. With few descriptors to spare the trim still keeps every
// map, opens each once, and writes the same index; once done it holds none.
TEST_F(TrimInstalledTest, WithFewDescriptorsToSpareATrimKeepsEveryMapAndWritesTheSameIndex) {
  const tst::ScopedFakeClock_t clock;
  mapfix::TownFamily_t towns = TwoTownsATile(70);
  towns.unreadRgnBytes = mpl::BundleFile_t::kBlockSize;
  const mapfix::Bytes_t ample = Trim(towns, 0x7326, false);
  const long before = mpl::OpenDescriptors();
  ASSERT_GT(before, 0);
  mapfix::Bytes_t scarce;
  *m_sources.mapOpens = 0;
  {
    // Room for some 40 files open beside the reserve, half of a limit this low.
    const mpltest::DescriptorLimit_t limit(2 * (static_cast<rlim_t>(before) + 40));
    scarce = Trim(towns, 0x7327, false);
  }
  EXPECT_EQ(scarce, ample);
  EXPECT_EQ(*m_sources.mapOpens, 70u);
  EXPECT_LE(mpl::OpenDescriptors(), before + 8);
}

// A trim of an installed product in a child process under the limits of
// open files given, the soft one raised first as the program's start
// raises it: the bytes it wrote, the maps and files it opened, the fewest
// descriptors it left free as it opened maps, the descriptors it still held
// once done beyond those it started with, and how often a second thread,
// opening and closing a file throughout, was refused one. The fewest left
// free are counted beyond the reserve.
struct LimitedTrim_t {
  mapfix::Bytes_t out;
  std::uint64_t mapOpens = 0;
  std::uint64_t fileOpens = 0;
  std::int64_t leastFree = 0;
  std::int64_t heldAfter = 0;
  std::int64_t refused = 0;
  std::string failure;
};

// Products of 300 and 1,000 tiles, two towns each, installed as a bundle
// and as images, trimmed in the shapes of limits a program meets: a
// desktop's soft limit of 1,024 (half the runner's hard limit where that is
// lower) below a higher hard one, which the program's start raises to; a
// hard limit of 1,024 too (a shell's `ulimit -n 1024`, a service's), with
// nothing to raise to; 128 and 32 as the hard limit too, and 32 as the soft
// one alone. Beside them, products as real tiles are: a bundle of 50 tiles
// of which a trim reads a part of each tile's RGN, LBL and TRE, so a kept
// map's files are never wholly cached; and 80 tiles with an image each, as
// image installs have them. Each row runs in a process of its own, so that the table runs
// whatever limits the runner was started with, and every row of a product
// writes the same bytes. Maps and leaves keep what they have read, not
// descriptors: at every limit the trim opens each map once, each file about
// once, and leaves the rest of the program its reserve of descriptors, also
// while another thread opens files. (A bundle of 50 tiles holding three
// files each, at a hard limit of 128, ran the process out of descriptors;
// 80 images a tile kept only the leaves that fit; at 32 no map was kept.)
TEST_F(TrimInstalledTest, AProductOfManyTilesTrimsAlikeUnderEverySoftLimit) {
  rlimit runner{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &runner), 0);
  if (runner.rlim_max < 1024) GTEST_SKIP() << "a hard limit of open files below a desktop's 1,024";
  const tst::ScopedFakeClock_t clock;
  constexpr std::uint32_t kUnread = 2 * mpl::BundleFile_t::kBlockSize;
  enum Layout_t { kWhole, kPartlyRead, kImagePerTile };
  struct Product_t {
    std::uint32_t tiles;
    bool images;
    Layout_t layout;
    std::uint16_t familyId;
    mapfix::TownFamily_t towns;
    mapfix::InstalledTowns_t installed;
  };
  std::vector<Product_t> products = {{300, false, kWhole, 0x7330, {}, {}},      {300, true, kWhole, 0x7331, {}, {}},
                                     {1000, false, kWhole, 0x7332, {}, {}},     {1000, true, kWhole, 0x7333, {}, {}},
                                     {50, false, kPartlyRead, 0x7334, {}, {}},  {80, true, kImagePerTile, 0x7336, {}, {}}};
  for (Product_t& product : products) {
    product.towns = TwoTownsATile(product.tiles);
    if (product.layout == kPartlyRead) {
      product.towns.unreadRgnBytes = kUnread;
      product.towns.unreadLblBytes = kUnread;
      product.towns.unreadTreBytes = kUnread;
    }
    product.towns.leafPerTile = product.layout == kImagePerTile;
    Install(product.towns, product.familyId, product.images);
    product.installed = m_sources.installed;
  }
  const auto product = [&](std::uint32_t tiles, bool images, Layout_t layout) -> const Product_t& {
    return *std::find_if(products.begin(), products.end(), [&](const Product_t& p) {
      return p.tiles == tiles && p.images == images && p.layout == layout;
    });
  };
  // Each child trims a family no trim of this process has met, so that it
  // starts with nothing of it kept.
  const auto trim = [&](const Product_t& p, rlim_t soft, rlim_t hard, bool secondThread) {
    LimitedTrim_t result;
    const mpltest::InChild_t told = mpltest::InChildUnderLimits(soft, hard, [&] {
      win::RaiseDescriptorLimit();
      rlimit raised{};
      ::getrlimit(RLIMIT_NOFILE, &raised);
      m_sources.images = p.images;
      m_sources.installed = p.installed;
      *m_sources.mapOpens = 0;
      const long before = mpl::OpenDescriptors();
      const std::uint64_t opensBefore = mpl::PooledOpens();
      std::int64_t leastFree = static_cast<std::int64_t>(raised.rlim_cur);
      *m_sources.onMapOpen = [&](std::uint64_t) {
        leastFree = std::min<std::int64_t>(leastFree, static_cast<std::int64_t>(raised.rlim_cur) - mpl::OpenDescriptors());
      };
      std::atomic<bool> done{false};
      std::atomic<std::int64_t> refused{0};
      std::thread other;
      if (secondThread) {
        other = std::thread([&] {
          while (!done) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
              ++refused;
            } else {
              ::close(fd);
            }
          }
        });
      }
      mapfix::Bytes_t out;
      try {
        out = TrimInstalled(mpl::OpenMdrDatabase(m_sources.families.at(p.familyId), thr::Event_t(true, false)),
                            p.towns, p.familyId);
      } catch (...) {
        done = true;
        if (other.joinable()) other.join();
        throw;
      }
      done = true;
      if (other.joinable()) other.join();
      *m_sources.onMapOpen = nullptr;
      const std::int64_t counts[] = {static_cast<std::int64_t>(*m_sources.mapOpens),
                                     static_cast<std::int64_t>(mpl::PooledOpens() - opensBefore),
                                     leastFree - static_cast<std::int64_t>(mpl::ReservedDescriptors(raised.rlim_cur)),
                                     mpl::OpenDescriptors() - before, refused.load()};
      return std::string(reinterpret_cast<const char*>(counts), sizeof counts) + std::string(out.begin(), out.end());
    });
    std::int64_t counts[5] = {};
    if (!told.ok || told.text.size() < sizeof counts) {
      result.failure = told.ok ? "too short an answer" : told.text;
      return result;
    }
    std::memcpy(counts, told.text.data(), sizeof counts);
    result.mapOpens = static_cast<std::uint64_t>(counts[0]);
    result.fileOpens = static_cast<std::uint64_t>(counts[1]);
    result.leastFree = counts[2];
    result.heldAfter = counts[3];
    result.refused = counts[4];
    result.out.assign(told.text.begin() + sizeof counts, told.text.end());
    return result;
  };
  constexpr rlim_t kRunners = 0;  // the runner's hard limit
  struct Shape_t {
    rlim_t soft, hard;
    bool images;
    std::uint32_t tiles;
    Layout_t layout;
    bool secondThread;
  };
  const Shape_t shapes[] = {{tst::StartShape_t::DesktopSoftLimit(), kRunners, false, 300, kWhole, false},
                            {1024, 1024, false, 300, kWhole, false},
                            {1024, 1024, true, 300, kWhole, false},
                            {1024, 1024, false, 1000, kWhole, false},
                            {1024, 1024, true, 1000, kWhole, false},
                            {32, 32, false, 300, kWhole, false},
                            {32, 32, true, 300, kWhole, false},
                            {32, kRunners, false, 300, kWhole, false},
                            {1024, 1024, false, 50, kPartlyRead, false},
                            {128, 128, false, 50, kPartlyRead, false},
                            {128, 128, false, 50, kPartlyRead, true},
                            {1024, 1024, true, 80, kImagePerTile, false},
                            {128, 128, true, 80, kImagePerTile, true}};
  // The first row of a product, at the most descriptors its rows have,
  // names the towns as the family does; the others write its bytes.
  std::map<const Product_t*, mapfix::Bytes_t> first;
  for (const Shape_t& shape : shapes) {
    const rlim_t hard = shape.hard == kRunners ? runner.rlim_max : shape.hard;
    const Product_t& p = product(shape.tiles, shape.images, shape.layout);
    SCOPED_TRACE(std::to_string(shape.tiles) + " tiles" + (shape.images ? " images " : " bundle ") +
                 std::to_string(shape.layout) + " " + std::to_string(shape.soft) + "/" + std::to_string(hard) +
                 (shape.secondThread ? " with a second thread" : ""));
    const LimitedTrim_t got = trim(p, shape.soft, hard, shape.secondThread);
    ASSERT_EQ(got.failure, "");
    if (first.emplace(&p, got.out).second) {
      EXPECT_EQ(mdrtest::CityPrefixes(got.out), ExpectedPrefixes(2 * shape.tiles));
    } else {
      EXPECT_EQ(got.out, first[&p]);
    }
    EXPECT_EQ(got.mapOpens, shape.tiles);
    // Three files a tile, a leaf image a tile where each has its own, and
    // the index's few.
    const std::uint64_t files = shape.images ? (shape.layout == kImagePerTile ? shape.tiles : 1) : 3 * shape.tiles;
    EXPECT_LE(got.fileOpens, 2 * files + 8);
    // The reserve left free, less the listing that counts the descriptors.
    EXPECT_GE(got.leastFree, -2);
    EXPECT_EQ(got.refused, 0);
    EXPECT_LE(got.heldAfter, 8);
  }
}

// The block budgets held lower for a test, so that a product of a hundred
// tiles shows what one of thousands does at the program's budgets: each
// leaves that many bytes beyond what the process holds already (the
// directories of families met before are kept for the run). Their peaks
// are counted from here.
using Probe_t = dsk::CacheBudgetProbe_t;

class LowerBlockBudgets_t {
 public:
  LowerBlockBudgets_t(std::uint64_t files, std::uint64_t images)
      : m_files(Probe_t::GetLimit(mpl::FileBlockBudget())), m_images(Probe_t::GetLimit(mpl::ImageBlockBudget())) {
    Probe_t::SetLimit(mpl::FileBlockBudget(), mpl::FileBlockBudget().GetUsed() + files);
    Probe_t::SetLimit(mpl::ImageBlockBudget(), mpl::ImageBlockBudget().GetUsed() + images);
    Probe_t::ResetPeak(mpl::FileBlockBudget());
    Probe_t::ResetPeak(mpl::ImageBlockBudget());
  }
  ~LowerBlockBudgets_t() {
    Probe_t::SetLimit(mpl::FileBlockBudget(), m_files);
    Probe_t::SetLimit(mpl::ImageBlockBudget(), m_images);
  }
  LowerBlockBudgets_t(const LowerBlockBudgets_t&) = delete;
  LowerBlockBudgets_t& operator=(const LowerBlockBudgets_t&) = delete;

 private:
  std::uint64_t m_files, m_images;
};

// The budgets of the block caches bound a trim whatever the number of maps
// it keeps: a kept map's files and its image give their blocks up once it
// goes back to the kept set, so that past the budgets only those being read
// hold blocks. Here a tenth of the program's budgets, against 120 tiles
// whose three files a trim reads only in part, as real tiles are, and 120
// tiles with an image each. The trim still opens each map once, each file
// about once, and writes the bytes it writes with the budgets it has room in.
// (Each kept file held the block it read last, and each image two: 5.9 MB
// of file blocks and 1.1 MB of image blocks here, 141 MB against 64 MB at
// 3,000 tiles of three files.)
TEST_F(TrimInstalledTest, TheBlockBudgetsHoldWhateverTheNumberOfKeptMaps) {
  const tst::ScopedFakeClock_t clock;
  constexpr std::uint64_t kFiles = 1u << 20, kImages = 128u << 10;
  // What those being read may hold past a budget: the map's files and the
  // index's, a run of four blocks each; an image's run read ahead (half its
  // cache of 64 blocks of 4 KiB) and the floor of the index's and the leaf's.
  constexpr std::uint64_t kBeingRead = 16 * mpl::BundleFile_t::kBlockSize, kImageBeingRead = (32 + 2 * 2) * 4096;
  struct Case_t {
    const char* what;
    bool images;
    std::uint16_t familyIds[2];  // with room, and within the lowered budgets
  };
  const Case_t cases[] = {{"bundle of tiles of three files read in part", false, {0x7340, 0x7341}},
                          {"an image a tile", true, {0x7342, 0x7343}}};
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.what);
    mapfix::TownFamily_t towns = TwoTownsATile(120);
    if (c.images) {
      towns.leafPerTile = true;
    } else {
      towns.unreadRgnBytes = towns.unreadLblBytes = towns.unreadTreBytes = 2 * mpl::BundleFile_t::kBlockSize;
    }
    const mapfix::Bytes_t ample = Trim(towns, c.familyIds[0], c.images);
    ASSERT_EQ(mdrtest::CityPrefixes(ample), ExpectedPrefixes(240));
    *m_sources.mapOpens = 0;
    const std::uint64_t opens = mpl::PooledOpens();
    const LowerBlockBudgets_t budgets(kFiles, kImages);
    EXPECT_EQ(Trim(towns, c.familyIds[1], c.images), ample);
    EXPECT_EQ(*m_sources.mapOpens, 120u);
    EXPECT_LE(mpl::PooledOpens() - opens, 2 * (c.images ? 120u : 360u) + 8);
    EXPECT_LE(Probe_t::GetPeak(mpl::FileBlockBudget()), Probe_t::GetLimit(mpl::FileBlockBudget()) + kBeingRead);
    EXPECT_LE(Probe_t::GetPeak(mpl::ImageBlockBudget()), Probe_t::GetLimit(mpl::ImageBlockBudget()) + kImageBeingRead);
  }
}

// A map file deleted while a trim keeps its map, its descriptor and blocks
// given back meanwhile, was there when first opened: the trim ends in the
// words of a file changed while it was read, naming it, where it ended as
// a damaged index.
TEST_F(TrimInstalledTest, AMapFileDeletedMidTrimIsToldAsChanged) {
  const tst::ScopedFakeClock_t clock;
  mapfix::TownFamily_t towns = TwoTownsATile(70);
  towns.unreadLblBytes = 2 * mpl::BundleFile_t::kBlockSize;
  Install(towns, 0x7344, false);
  const std::filesystem::path gone = FirstTilesLabels(70);
  *m_sources.onMapOpen = [&](std::uint64_t n) {
    if (n == 70) std::filesystem::remove(gone);
  };
  const long before = mpl::OpenDescriptors();
  ASSERT_GT(before, 0);
  try {
    // Room for some 40 files beside the reserve, and none for blocks past
    // what is held: the first tile's label file is opened again.
    const mpltest::DescriptorLimit_t limit(2 * (static_cast<rlim_t>(before) + 40));
    const LowerBlockBudgets_t budgets(0, 0);
    TrimInstalled(mpl::OpenMdrDatabase(m_sources.families.at(0x7344), thr::Event_t(true, false)), towns, 0x7344);
    ADD_FAILURE() << "trimmed";
  } catch (const fil::FileChanged_t& e) {
    EXPECT_EQ(e.GetMessage().find(L"The map file " + gone.wstring() + L" was replaced or changed while it was read"),
              0u)
        << glo::WideToNarrow(e.GetMessage(), glo::CodePage_t(65001));
  }
  *m_sources.onMapOpen = nullptr;
}

// A product whose tiles lie in leaves of their own, as image installs often
// have them. A held leaf image keeps what it has read, not a descriptor: a
// trim with few descriptors to spare holds every leaf, opens each once and
// writes the index a trim with descriptors to spare writes. (Every leaf met
// used to stay open for the trim: 150 ran out of some 125.)
TEST_F(TrimInstalledTest, LeavesOfTheirOwnAreHeldWithoutTheirDescriptors) {
  const tst::ScopedFakeClock_t clock;
  mapfix::TownFamily_t towns = TwoTownsATile(150);
  towns.leafPerTile = true;
  const mapfix::Bytes_t ample = Trim(towns, 0x733D, true);
  EXPECT_EQ(m_sources.leafOpens, 150u);
  const long before = mpl::OpenDescriptors();
  ASSERT_GT(before, 0);
  mapfix::Bytes_t scarce;
  {
    const mpltest::DescriptorLimit_t limit(static_cast<rlim_t>(before) + 64 + 60);
    scarce = Trim(towns, 0x733E, true);
  }
  EXPECT_EQ(scarce, ample);
  EXPECT_EQ(m_sources.leafOpens, 150u);
  EXPECT_LE(mpl::OpenDescriptors(), before + 8);
}

// A map file refused for want of descriptors (as a bundle's file is when
// the process has as many open as it may) while a trim keeps its maps: the
// map gets the descriptors the kept maps hold and is opened again, and the
// trim writes the same index. Where the file is refused again, or no map is
// kept yet, the trim fails with words that say why, naming the file.
TEST_F(TrimInstalledTest, AMapWantingDescriptorsGetsThoseOfTheKeptMaps) {
  const tst::ScopedFakeClock_t clock;
  mapfix::TownFamily_t towns = TwoTownsATile(70);
  const mapfix::Bytes_t ample = Trim(towns, 0x7337, false);
  const long before = mpl::OpenDescriptors();
  struct Shape_t {
    std::uint64_t at;  // the map whose file is refused first
    bool once;
    std::uint16_t familyId;
  };
  for (const Shape_t& shape : {Shape_t{30, true, 0x7338}, Shape_t{30, false, 0x7339}, Shape_t{1, false, 0x733A}}) {
    SCOPED_TRACE(std::to_string(shape.at) + (shape.once ? " once" : " from then on"));
    const std::wstring refused = L"/maps/tarnwick/00000007/REFUSED.TRE";
    *m_sources.onMapOpen = [&](std::uint64_t n) {
      if (n == shape.at || (!shape.once && n > shape.at)) throw mpl::OutOfDescriptors_t(GLO_HERE, refused);
    };
    *m_sources.mapOpens = 0;
    try {
      EXPECT_EQ(Trim(towns, shape.familyId, false), ample);
      EXPECT_TRUE(shape.once) << "no error";
      // The kept maps were given back: those met again were opened again.
      EXPECT_GT(*m_sources.mapOpens, 71u);
    } catch (const mpl::OutOfDescriptors_t& e) {
      EXPECT_FALSE(shape.once) << "the kept maps were not given back";
      EXPECT_EQ(e.GetMessage().find(L"The map file " + refused + L" could not be opened: too many files are open"),
                0u)
          << e.GetMessage();
    }
    *m_sources.onMapOpen = nullptr;
    EXPECT_LE(mpl::OpenDescriptors(), before + 8);
  }
}

// A bundle's file refused for want of descriptors is no missing file, and
// the error says why. (The types the failure meets are met once first, with
// descriptors to spare: the sanitizers check a type through a pipe of their
// own the first time they meet it. The error is looked at once the
// descriptors are back.)
TEST(BundleFile, WantOfDescriptorsIsNoMissingFile) {
  const tst::TempDir_t dir;
  dir.Write("b/MAP.LBL", "labels");
  const std::wstring path = dir.WPath("b/MAP.LBL");
  EXPECT_THROW(mpl::BundleFile_t(dir.WPath("b/GONE.LBL")), fil::FileNotFound_t);
  EXPECT_THROW(throw mpl::OutOfDescriptors_t(GLO_HERE, path), mpl::OutOfDescriptors_t);
  const std::exception_ptr failure = mpltest::FailureWithoutDescriptors([&] { const mpl::BundleFile_t file(path); });
  try {
    if (failure) std::rethrow_exception(failure);
    ADD_FAILURE() << "opened";
  } catch (const mpl::OutOfDescriptors_t& e) {
    EXPECT_EQ(e.GetPath(), path);
  }
  EXPECT_EQ(mpl::BundleFile_t(path).GetSize(), 6u);
}

// The types statfs gives vfat and msdos, and exfat.
long FatType(int) { return 0x4d44; }
long ExfatType(int) { return 0x2011BAB0; }

// A bundle's file whose descriptor the set of descriptors closed (another
// file was opened where it had no room) is opened again by its path on its
// next missing block, and read on only while it is the file first opened:
// one rewritten, replaced or given another time is refused in words that
// name it, never read as if it were the same; so is one rewritten in place
// with its size and time kept (cp -p, rsync --inplace -t, touch -r), by its
// change time. On FAT and exFAT a file is told by what they keep, its size
// and time: a file whose inode the kernel let go comes back with another
// number (here a copy of the same bytes and time), and is the same file.
// One deleted was there when first opened: it too is refused as changed,
// where it was a read error, which the trim told as a damaged index. A
// file whose descriptor the set kept (room for every descriptor) is told
// by the same rule at its next missing block: a rewrite in place read
// through that descriptor was taken for the file first read. A change of
// its metadata alone (a backup or indexing tool's chmod, access time or
// extended attribute), which moves the change time as a rewrite in place
// does, leaves the file the same: its bytes are.
TEST(BundleFile, AFileOpenedAgainMustBeTheFileFirstOpened) {
  const tst::TempDir_t dir;
  constexpr std::uint32_t kBlock = mpl::BundleFile_t::kBlockSize;
  dir.Write("b/OTHER.LBL", "other");
  const std::wstring path = dir.WPath("b/MAP.LBL");
  const std::string narrow = dir.Path("b/MAP.LBL").string();
  // A copy of the file's bytes and time put in its place: a new inode.
  const auto copiedAnew = [&] {
    struct stat st {};
    ASSERT_EQ(::stat(narrow.c_str(), &st), 0);
    dir.Write("b/NEW.LBL", std::string(2 * kBlock, 'a'));
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.Path("b/NEW.LBL").c_str(), times, 0), 0);
    std::filesystem::rename(dir.Path("b/NEW.LBL"), dir.Path("b/MAP.LBL"));
  };
  const auto timeSetBack = [&] {
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, narrow.c_str(), times, 0), 0);
  };
  struct Case_t {
    const char* what;
    std::function<void()> change;
    bool same;
    long (*fileSystem)(int) = nullptr;
    std::uint64_t opensAgain = 1;
    bool held = false;  // its descriptor kept between the reads
  };
  const auto inPlace = [&] {
    tst::PassChangeTime(narrow);
    tst::WriteInPlace(narrow, std::string(2 * kBlock, 'b'));
  };
  std::string refused;  // why the file system took no extended attribute
  const auto metadata = [&](bool (*change)(const std::filesystem::path&)) {
    return [&, change] {
      tst::PassChangeTime(narrow);
      if (!change(narrow)) refused = std::strerror(errno);
    };
  };
  const Case_t cases[] = {
      {"untouched", [] {}, true},
      {"rewritten longer", [&] { dir.Write("b/MAP.LBL", std::string(3 * kBlock, 'b')); }, false},
      {"replaced by one of its size",
       [&] {
         dir.Write("b/NEW.LBL", std::string(2 * kBlock, 'b'));
         std::filesystem::rename(dir.Path("b/NEW.LBL"), dir.Path("b/MAP.LBL"));
       },
       false},
      {"its time set back", timeSetBack, false},
      {"rewritten in place, its size and time kept", inPlace, false},
      {"copied anew with its bytes and time", copiedAnew, false},
      {"on FAT, copied anew with its bytes and time", copiedAnew, true, FatType},
      {"on exFAT, copied anew with its bytes and time", copiedAnew, true, ExfatType},
      {"on FAT, its time set back", timeSetBack, false, FatType},
      {"on FAT, rewritten longer", [&] { dir.Write("b/MAP.LBL", std::string(3 * kBlock, 'b')); }, false, FatType},
      {"deleted", [&] { std::filesystem::remove(dir.Path("b/MAP.LBL")); }, false, nullptr, 0},
      {"its folder deleted", [&] { std::filesystem::remove_all(dir.Path("b")); }, false, nullptr, 0},
      {"its folder now a file",
       [&] {
         std::filesystem::remove_all(dir.Path("b"));
         dir.Write("b", "other");
       },
       false, nullptr, 0},
      {"held, untouched", [] {}, true, nullptr, 0, true},
      {"held, rewritten in place, its size and time kept", inPlace, false, nullptr, 0, true},
      {"held, rewritten longer", [&] { dir.Write("b/MAP.LBL", std::string(3 * kBlock, 'b')); }, false, nullptr, 0,
       true},
      {"held, its time set back", timeSetBack, false, nullptr, 0, true},
      {"held, on FAT, its time set back", timeSetBack, false, FatType, 0, true},
      {"held, on FAT, untouched", [] {}, true, FatType, 0, true},
      {"its mode changed", metadata(tst::ChangeMode), true},
      {"its access time set", metadata(tst::SetAccessTime), true},
      {"an extended attribute set", metadata(tst::SetAttribute), true},
      {"held, its mode changed", metadata(tst::ChangeMode), true, nullptr, 0, true},
      {"held, its access time set", metadata(tst::SetAccessTime), true, nullptr, 0, true},
      {"held, an extended attribute set", metadata(tst::SetAttribute), true, nullptr, 0, true}};
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("b/MAP.LBL", std::string(2 * kBlock, 'a'));
    mpl::SetFileSystemTypeForTests(c.fileSystem);
    mpl::BundleFile_t file(path);
    mpl::SetFileSystemTypeForTests(nullptr);
    char byte = 0;
    ASSERT_EQ(file.Read(&byte, 1), 1u);
    EXPECT_EQ(byte, 'a');
    const std::uint64_t opens = mpl::PooledOpens();
    if (c.held) {
      const mpl::BundleFile_t other(dir.WPath("b/OTHER.LBL"));
    } else {
      // No room beside the reserve: the least recently used descriptor goes.
      // Three to spare all the same: the sanitizers' check of a type it
      // meets anew makes a pipe, and without one reports the object broken.
      const long open = mpl::OpenDescriptors();
      ASSERT_GT(open, 0);
      const mpltest::DescriptorLimit_t limit(static_cast<rlim_t>(open) + 3);
      const mpl::BundleFile_t other(dir.WPath("b/OTHER.LBL"));
    }
    c.change();
    file.Seek(kBlock);
    try {
      ASSERT_EQ(file.Read(&byte, 1), 1u);
      EXPECT_TRUE(c.same) << "read on";
      EXPECT_EQ(byte, 'a');
    } catch (const mpl::FileChanged_t& e) {
      EXPECT_FALSE(c.same);
      EXPECT_EQ(e.GetMessage().find(L"The map file " + path + L" was replaced or changed while it was read"), 0u);
    }
    EXPECT_EQ(mpl::PooledOpens(), opens + 1 + c.opensAgain);  // the other, and this one again
    // The folder back for the next row.
    if (!std::filesystem::is_directory(dir.Path("b"))) std::filesystem::remove(dir.Path("b"));
    dir.Write("b/OTHER.LBL", "other");
  }
  if (!refused.empty()) {
    std::cout << "The rows of an extended attribute tell nothing: the file system of " << dir.Path("b").string()
              << " refuses one (" << refused << ")\n";
  }
}

// The same within a trim: a map file rewritten in place (cp -p: the same
// inode, size and time) while the trim keeps its map, with room for every
// descriptor, so that its blocks given back are read again through the
// descriptor held since. The trim ends in the words of a file changed,
// naming it; it wrote an index of the rewritten bytes.
TEST_F(TrimInstalledTest, AMapFileRewrittenInPlaceUnderAHeldDescriptorIsToldAsChanged) {
  const tst::ScopedFakeClock_t clock;
  mapfix::TownFamily_t towns = TwoTownsATile(70);
  towns.unreadLblBytes = 2 * mpl::BundleFile_t::kBlockSize;
  Install(towns, 0x7345, false);
  const std::filesystem::path changed = FirstTilesLabels(70);
  std::string bytes = tst::ReadFile(changed);
  for (char& b : bytes) b = static_cast<char>(b ^ 0x5A);
  const std::uint64_t opens = mpl::PooledOpens();
  *m_sources.onMapOpen = [&](std::uint64_t n) {
    if (n != 70) return;
    tst::PassChangeTime(changed);
    tst::WriteInPlace(changed, bytes);
  };
  try {
    // No blocks past what is being read: the first tile's are read again.
    const LowerBlockBudgets_t budgets(0, 0);
    TrimInstalled(mpl::OpenMdrDatabase(m_sources.families.at(0x7345), thr::Event_t(true, false)), towns, 0x7345);
    ADD_FAILURE() << "trimmed";
  } catch (const fil::FileChanged_t& e) {
    EXPECT_EQ(e.GetMessage().find(L"The map file " + changed.wstring() + L" was replaced or changed while it was read"),
              0u)
        << glo::WideToNarrow(e.GetMessage(), glo::CodePage_t(65001));
  }
  *m_sources.onMapOpen = nullptr;
  // Every file was opened once: the descriptors were held throughout.
  EXPECT_LE(mpl::PooledOpens() - opens, 3u * 70u + 8u);
}

// A map file whose metadata alone changes while a trim keeps its map (a
// backup or indexing tool's chmod, access time or extended attribute)
// leaves the trim to write the index it writes untouched, read through the
// descriptor held since or through one opened again (no room to hold it).
// Its bytes rewritten in place, size and time kept, end the trim in the
// words of a file changed, naming it, either way.
TEST_F(TrimInstalledTest, AMapFileStopsATrimOnlyWhenItsBytesChange) {
  const tst::ScopedFakeClock_t clock;
  struct Case_t {
    const char* what;
    bool (*change)(const std::filesystem::path& file);
    bool stops;
  };
  static std::string s_rewrite;  // the bytes a rewrite puts in place
  const Case_t cases[] = {
      {"untouched", [](const std::filesystem::path&) { return true; }, false},
      {"its mode changed", tst::ChangeMode, false},
      {"its access time set", tst::SetAccessTime, false},
      {"an extended attribute set", tst::SetAttribute, false},
      {"rewritten in place, its size and time kept",
       [](const std::filesystem::path& file) {
         tst::WriteInPlace(file, s_rewrite);
         return true;
       },
       true},
  };
  std::uint16_t familyId = 0x7350;
  mapfix::Bytes_t untouched;
  std::string refused;
  for (const bool held : {true, false}) {
    for (const Case_t& c : cases) {
      SCOPED_TRACE(std::string(held ? "held, " : "opened again, ") + c.what);
      mapfix::TownFamily_t towns = TwoTownsATile(70);
      towns.unreadLblBytes = 2 * mpl::BundleFile_t::kBlockSize;
      const std::uint16_t id = familyId++;
      Install(towns, id, false);
      const std::filesystem::path changed = FirstTilesLabels(70);
      s_rewrite = tst::ReadFile(changed);
      for (char& b : s_rewrite) b = static_cast<char>(b ^ 0x5A);
      bool applied = true;
      *m_sources.mapOpens = 0;
      *m_sources.onMapOpen = [&](std::uint64_t n) {
        if (n != 70) return;
        tst::PassChangeTime(changed);
        applied = c.change(changed);
        if (!applied) refused = std::strerror(errno);
      };
      const long before = mpl::OpenDescriptors();
      ASSERT_GT(before, 0);
      try {
        // No blocks past what is being read: the first tile's are read
        // again, through its descriptor or, with room for some 40 files
        // beside the reserve, by its path.
        std::unique_ptr<mpltest::DescriptorLimit_t> limit;
        if (!held) limit = std::make_unique<mpltest::DescriptorLimit_t>(2 * (static_cast<rlim_t>(before) + 40));
        const LowerBlockBudgets_t budgets(0, 0);
        const mapfix::Bytes_t out =
            TrimInstalled(mpl::OpenMdrDatabase(m_sources.families.at(id), thr::Event_t(true, false)), towns, id);
        EXPECT_FALSE(c.stops) << "trimmed";
        if (untouched.empty()) untouched = out;
        if (applied) {
          EXPECT_EQ(out, untouched);
        }
      } catch (const fil::FileChanged_t& e) {
        EXPECT_TRUE(c.stops && applied) << glo::WideToNarrow(e.GetMessage(), glo::CodePage_t(65001));
        EXPECT_EQ(e.GetMessage().find(L"The map file " + changed.wstring() +
                                      L" was replaced or changed while it was read"),
                  0u)
            << glo::WideToNarrow(e.GetMessage(), glo::CodePage_t(65001));
      }
      *m_sources.onMapOpen = nullptr;
    }
  }
  if (!refused.empty()) {
    std::cout << "The rows of an extended attribute tell nothing: the file system of " << m_dir.Path("").string()
              << " refuses one (" << refused << ")\n";
  }
}

// The index of a family installed as images of 1 KiB blocks trims to the
// bytes it trims to from a bundle, its reads bounded by the blocks a
// bundle's file is read in.
TEST_F(TrimInstalledTest, AnImagesIndexIsReadInBlocksAsABundlesIs) {
  const tst::ScopedFakeClock_t clock;
  mapfix::TownFamily_t towns;
  towns.tiles = 8;
  towns.townsPerTile = 2000;
  towns.imageBlockExponent = 1;  // 1 KiB, as installed images have them
  const mapfix::Bytes_t bundle = Trim(towns, 0x733C, false);
  Install(towns, 0x733B, true);
  auto* counting = new mpltest::CountingMedia_t(
      dsk::MediaPtr_t(new mpl::FileMedia_t(m_sources.installed.mdrPath, true, L"", thr::Event_t(true, false))));
  const glo::SmartPtr_t<dsk::Disk_t> disk(new dsk::Disk_t(dsk::MediaPtr_t(counting), 64));
  EXPECT_EQ(TrimInstalled(mpl::MapsDatabase_t(mpl::MapsDatabaseImage_t(disk)), towns, 0x733B), bundle);
  const std::uint64_t blocks = (mapfix::BuildTownIndex(towns).size() + 16383) / 16384;
  EXPECT_LE(counting->reads, 2 * blocks + 16) << blocks << " blocks";
  EXPECT_LE(counting->sizes, 2 * blocks + 16) << blocks << " blocks";
}

// The same index trimmed from a bundle and from an image: the bundle's file
// is read in blocks as the image's is, not in a read for each record.
TEST_F(TrimInstalledTest, ABundlesFilesAreReadInBlocksAsAnImagesAre) {
  if (!ReadCallsCounted()) GTEST_SKIP() << "no read counts in /proc/self/io";
  // Both trims stamp their index with the same time.
  const tst::ScopedFakeClock_t clock;
  mapfix::TownFamily_t towns;
  towns.tiles = 4;
  towns.townsPerTile = 500;
  std::uint64_t bundleReads = 0, imageReads = 0;
  const mapfix::Bytes_t bundle = Trim(towns, 0x7322, false, &bundleReads);
  const mapfix::Bytes_t image = Trim(towns, 0x7323, true, &imageReads);
  EXPECT_EQ(bundle, image);
  // A prefix item where the first two letters change.
  std::vector<std::pair<std::string, std::uint32_t>> expected;
  for (std::uint32_t g = 0; g < 2000; ++g) {
    const std::string key = mapfix::TownName(g, 2000).substr(0, 2);
    if (expected.empty() || expected.back().first != key) expected.emplace_back(key, g + 1);
  }
  EXPECT_EQ(mdrtest::CityPrefixes(bundle), expected);
  // Before, the bundle's index cost a read for every record it looked at:
  // 28,942 here.
  EXPECT_LE(bundleReads, 2 * imageReads + 16) << "the image's: " << imageReads;
}

// What a reader of a bundle's file sees: the bytes at any position, reads
// across and past block ends, and views of the block that holds a position.
TEST(BundleFile, ReadsSeeksAndViewsAsAFileDoes) {
  const tst::TempDir_t dir;
  constexpr std::uint32_t kBlock = mpl::BundleFile_t::kBlockSize;
  std::string bytes(3 * kBlock + 100, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  dir.Write("b/MAP.LBL", bytes);
  mpl::BundleFile_t file(dir.WPath("b/MAP.LBL"));
  EXPECT_EQ(file.GetSize(), bytes.size());
  struct Case_t {
    std::uint32_t position, count, expected;
  };
  // Within a block, across one and two block ends, the whole file, the last
  // bytes, at and past the end.
  const Case_t cases[] = {{5, 10, 10},
                          {kBlock - 3, 10, 10},
                          {kBlock - 3, kBlock + 10, kBlock + 10},
                          {0, 3 * kBlock + 100, 3 * kBlock + 100},
                          {3 * kBlock + 90, 20, 10},
                          {3 * kBlock + 100, 5, 0},
                          {4 * kBlock, 5, 0}};
  for (const Case_t& c : cases) {
    std::string got(c.count, 'x');
    file.Seek(c.position);
    EXPECT_EQ(file.Read(got.data(), c.count), c.expected) << c.position;
    EXPECT_EQ(got.substr(0, c.expected), bytes.substr(std::min<std::size_t>(c.position, bytes.size()), c.expected))
        << c.position;
    EXPECT_EQ(file.Tell(), c.position + c.expected) << c.position;
  }
  // A view from the position to its block's end, its offset one-based.
  file.Seek(kBlock + 7);
  const std::uint8_t* view = nullptr;
  std::uint32_t offset = 0;
  ASSERT_EQ(file.GetBlockView(view, &offset), kBlock - 7);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(offset, 8u);
  EXPECT_EQ(std::memcmp(view, bytes.data() + kBlock + 7, kBlock - 7), 0);
  file.Seek(3 * kBlock + 100);
  EXPECT_EQ(file.GetBlockView(view, &offset), 0u);
  file.Skip(-100);
  EXPECT_EQ(file.Tell(), 3 * kBlock);
  EXPECT_THROW(file.Skip(-static_cast<std::int32_t>(4 * kBlock)), fil::FileError_t);
  EXPECT_THROW(file.Write("x", 1), fil::BadFile_t);
  EXPECT_THROW(mpl::BundleFile_t(dir.WPath("b/GONE.LBL")), fil::FileNotFound_t);
  EXPECT_THROW(mpl::BundleFile_t(dir.WPath("b")), fil::FileNotFound_t);
}

// A bundle's file closes its descriptor once every block of it is cached,
// and reads on from the cache; an empty file holds none from its open, and
// one of more blocks than the cache holds keeps its own, since a block it
// let go is read again.
TEST(BundleFile, AWhollyCachedFileGivesItsDescriptorBack) {
  const tst::TempDir_t dir;
  constexpr std::uint32_t kBlock = mpl::BundleFile_t::kBlockSize;
  struct Case_t {
    std::uint32_t size;
    bool givenBack;
  };
  const Case_t cases[] = {{0, true},
                          {100, true},
                          {3 * kBlock + 7, true},
                          {static_cast<std::uint32_t>(mpl::BundleFile_t::kMostCachedBlocks) * kBlock + 1, false}};
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.size);
    std::string bytes(c.size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 509);
    dir.Write("b/MAP.RGN", bytes);
    const long before = mpl::OpenDescriptors();
    mpl::BundleFile_t file(dir.WPath("b/MAP.RGN"));
    const auto readAt = [&](std::uint32_t position) {
      std::string got(std::min<std::uint32_t>(kBlock, c.size - position), 'x');
      file.Seek(position);
      EXPECT_EQ(file.Read(got.data(), static_cast<std::uint32_t>(got.size())), got.size()) << position;
      EXPECT_EQ(got, bytes.substr(position, got.size())) << position;
    };
    // Every block but the first: not yet wholly cached.
    for (std::uint32_t at = kBlock; at < c.size; at += kBlock) readAt(at);
    if (c.size > kBlock) {
      EXPECT_EQ(mpl::OpenDescriptors(), before + 1);
    }
    if (c.size > 0) readAt(0);
    EXPECT_EQ(mpl::OpenDescriptors(), before + (c.givenBack ? 0 : 1));
    // Read again in another order, from the cache or from the file.
    for (std::uint32_t at = 0; at < c.size; at += 3 * kBlock) readAt(at);
    for (std::uint32_t at = 0; at < c.size; at += kBlock) readAt(at);
  }
}

// The cache holds every block of a file up to its bound: a file read in
// several places at once, over and over, costs one read of each block, and
// a small file takes no room beyond its own blocks.
TEST(BundleFile, TheCacheHoldsAWholeFileUpToItsBound) {
  if (!ReadCallsCounted()) GTEST_SKIP() << "no read counts in /proc/self/io";
  const tst::TempDir_t dir;
  constexpr std::uint32_t kBlock = mpl::BundleFile_t::kBlockSize;
  constexpr std::uint32_t kBlocks = 20;
  dir.Write("b/MAP.LBL", std::string(kBlocks * kBlock, 'x'));
  dir.Write("b/MAP.TRE", std::string(kBlock + 1, 't'));
  mpl::BundleFile_t file(dir.WPath("b/MAP.LBL"));
  EXPECT_EQ(file.GetCacheBlocks(), kBlocks);
  EXPECT_EQ(mpl::BundleFile_t(dir.WPath("b/MAP.TRE")).GetCacheBlocks(), 2u);
  const std::uint64_t before = ReadCalls();
  for (int round = 0; round < 3; ++round) {
    // Two places at once, ten blocks apart.
    for (std::uint32_t n = 0; n < kBlocks / 2; ++n) {
      for (const std::uint32_t block : {n, n + kBlocks / 2}) {
        char byte = 0;
        file.Seek(block * kBlock + 5);
        ASSERT_EQ(file.Read(&byte, 1), 1u);
        EXPECT_EQ(byte, 'x');
      }
    }
  }
  EXPECT_LE(ReadCalls() - before, kBlocks + 2);  // and the reads of the counts
}

}  // namespace
