// Trimming the index of a family installed as a bundle (folders of files)
// and as disk images: the files of both are read through buffered positioned
// reads, and an index without strings opens each map once for a trim, not
// once for each record that names a map's label.
#include "DSK_Disk.h"
#include "FakeClock.h"
#include "FamilyFix.h"
#include "CountingMedia.h"
#include "DescriptorLimit.h"
#include "InstalledSources.h"
#include "MDB_Mdr.h"
#include "FIL_FileError.h"
#include "MDR_Trimmer.h"
#include "MPL_BundleFile.h"
#include "MPL_Descriptors.h"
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

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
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

// A product of more tiles than a trim used to keep open (64), its towns
// named by their labels: the trim visits the tiles in turn, name by name,
// yet opens the leaf once and each tile's map once.
TEST_F(TrimInstalledTest, AProductOfManyTilesOpensEachMapOnceForATrim) {
  mapfix::TownFamily_t towns;
  towns.tiles = 70;
  towns.townsPerTile = 2;
  towns.strings = false;
  for (const bool images : {false, true}) {
    SCOPED_TRACE(images ? "images" : "bundle");
    *m_sources.mapOpens = 0;
    const mapfix::Bytes_t out = Trim(towns, images ? 0x7325 : 0x7324, images);
    EXPECT_EQ(m_sources.leafOpens, 1u);
    EXPECT_EQ(*m_sources.mapOpens, 70u);
    EXPECT_EQ(mdrtest::CityPrefixes(out), ExpectedPrefixes(140));
  }
}

// A map of a bundle holds open those of its files that are not wholly
// cached while it is kept: here its RGN, of which a trim reads the first
// block alone. With few descriptors to spare the trim keeps fewer maps,
// opens the others anew where it meets them, and writes the same index;
// once done it holds none.
TEST_F(TrimInstalledTest, WithFewDescriptorsToSpareATrimKeepsFewerMapsAndWritesTheSameIndex) {
  const tst::ScopedFakeClock_t clock;
  mapfix::TownFamily_t towns;
  towns.tiles = 70;
  towns.townsPerTile = 2;
  towns.strings = false;
  towns.unreadRgnBytes = mpl::BundleFile_t::kBlockSize;
  const mapfix::Bytes_t ample = Trim(towns, 0x7326, false);
  const long before = mpl::OpenDescriptors();
  ASSERT_GT(before, 0);
  mapfix::Bytes_t scarce;
  *m_sources.mapOpens = 0;
  {
    // Room for some 40 maps of one file open beside a reserve of 64.
    const mpltest::DescriptorLimit_t limit(static_cast<rlim_t>(before) + 64 + 40);
    scarce = Trim(towns, 0x7327, false);
  }
  EXPECT_EQ(scarce, ample);
  EXPECT_GT(*m_sources.mapOpens, 70u);  // some were opened again
  EXPECT_LE(*m_sources.mapOpens, 70u + 140u);
  EXPECT_LE(mpl::OpenDescriptors(), before + 8);
}

// A trim of an installed product in a child process under the limits of
// open files given, the soft one raised first as the program's start
// raises it: the bytes it wrote, the maps it opened and the descriptors it
// still held once done beyond those it started with.
struct LimitedTrim_t {
  mapfix::Bytes_t out;
  std::uint64_t mapOpens = 0;
  std::int64_t heldAfter = 0;
  std::string failure;
};

// Products of 300 and 1,000 tiles, two towns each, installed as a bundle
// and as images, trimmed in the shapes of limits a program meets: a
// desktop's soft limit of 1,024 (half the runner's hard limit where that is
// lower) below a higher hard one, which the program's start raises to; a
// hard limit of 1,024 too (a shell's `ulimit -n 1024`, a service's), with
// nothing to raise to; 32 as the hard limit too, and as the soft one alone.
// Each row runs in a process of its own, so that the table runs whatever
// limits the runner was started with, and every row of a size writes the
// same bytes. An image's maps hold no descriptor of their own, and a bundle's
// give theirs back once their files are wholly cached: from 1,024 on the
// trim keeps every map and opens each once (at a hard limit of 1,024 a
// 1,000-tile bundle opened maps 3,247 times, its images 1,735 times, a
// 300-tile bundle 447 times). At 32 nothing is kept, and maps are opened
// again where the trim meets them.
TEST_F(TrimInstalledTest, AProductOfManyTilesTrimsAlikeUnderEverySoftLimit) {
  rlimit runner{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &runner), 0);
  if (runner.rlim_max < 1024) GTEST_SKIP() << "a hard limit of open files below a desktop's 1,024";
  const tst::ScopedFakeClock_t clock;
  struct Product_t {
    std::uint32_t tiles;
    bool images;
    std::uint16_t familyId;
    mapfix::TownFamily_t towns;
    mapfix::InstalledTowns_t installed;
  };
  std::vector<Product_t> products = {
      {300, false, 0x7330, {}, {}}, {300, true, 0x7331, {}, {}}, {1000, false, 0x7332, {}, {}},
      {1000, true, 0x7333, {}, {}}};
  for (Product_t& product : products) {
    product.towns.tiles = product.tiles;
    product.towns.townsPerTile = 2;
    product.towns.strings = false;
    Install(product.towns, product.familyId, product.images);
    product.installed = m_sources.installed;
  }
  const auto product = [&](std::uint32_t tiles, bool images) -> const Product_t& {
    return *std::find_if(products.begin(), products.end(),
                         [&](const Product_t& p) { return p.tiles == tiles && p.images == images; });
  };
  // Each child trims a family no trim of this process has met, so that it
  // starts with nothing of it kept.
  const auto trim = [&](const Product_t& p, rlim_t soft, rlim_t hard) {
    LimitedTrim_t result;
    const mpltest::InChild_t told = mpltest::InChildUnderLimits(soft, hard, [&] {
      win::RaiseDescriptorLimit();
      m_sources.images = p.images;
      m_sources.installed = p.installed;
      *m_sources.mapOpens = 0;
      const long before = mpl::OpenDescriptors();
      const mapfix::Bytes_t out = TrimInstalled(
          mpl::OpenMdrDatabase(m_sources.families.at(p.familyId), thr::Event_t(true, false)), p.towns, p.familyId);
      const std::int64_t counts[] = {static_cast<std::int64_t>(*m_sources.mapOpens),
                                     mpl::OpenDescriptors() - before};
      return std::string(reinterpret_cast<const char*>(counts), sizeof counts) + std::string(out.begin(), out.end());
    });
    std::int64_t counts[2] = {};
    if (!told.ok || told.text.size() < sizeof counts) {
      result.failure = told.ok ? "too short an answer" : told.text;
      return result;
    }
    std::memcpy(counts, told.text.data(), sizeof counts);
    result.mapOpens = static_cast<std::uint64_t>(counts[0]);
    result.heldAfter = counts[1];
    result.out.assign(told.text.begin() + sizeof counts, told.text.end());
    return result;
  };
  constexpr rlim_t kRunners = 0;  // the runner's hard limit
  struct Shape_t {
    rlim_t soft, hard;
    bool images;
    std::uint32_t tiles;
    bool eachMapOnce;
  };
  const Shape_t shapes[] = {{tst::StartShape_t::DesktopSoftLimit(), kRunners, false, 300, true},
                            {1024, 1024, false, 300, true},
                            {1024, 1024, true, 300, true},
                            {1024, 1024, false, 1000, true},
                            {1024, 1024, true, 1000, true},
                            {32, 32, false, 300, false},
                            {32, 32, true, 300, false},
                            {32, kRunners, false, 300, true}};
  // The first row of a size, at the most descriptors its rows have, names
  // the towns as the family does; the others write its bytes.
  std::map<std::uint32_t, mapfix::Bytes_t> first;
  for (const Shape_t& shape : shapes) {
    const rlim_t hard = shape.hard == kRunners ? runner.rlim_max : shape.hard;
    SCOPED_TRACE(std::to_string(shape.tiles) + " tiles" + (shape.images ? " images " : " bundle ") +
                 std::to_string(shape.soft) + "/" + std::to_string(hard));
    const LimitedTrim_t got = trim(product(shape.tiles, shape.images), shape.soft, hard);
    ASSERT_EQ(got.failure, "");
    if (first.emplace(shape.tiles, got.out).second) {
      EXPECT_EQ(mdrtest::CityPrefixes(got.out), ExpectedPrefixes(2 * shape.tiles));
    } else {
      EXPECT_EQ(got.out, first[shape.tiles]);
    }
    if (shape.eachMapOnce) {
      EXPECT_EQ(got.mapOpens, shape.tiles);
    } else {
      EXPECT_GT(got.mapOpens, shape.tiles);
    }
    EXPECT_LE(got.heldAfter, 8);
  }
}

// A product whose tiles lie in leaves of their own, as image installs often
// have them: each leaf image holds a descriptor. A trim holds leaves within
// the room it keeps maps in, opens the others again where it meets them,
// and writes the index a trim with descriptors to spare writes. (Every leaf
// met used to stay open for the trim: 150 ran out of some 125.)
TEST_F(TrimInstalledTest, LeavesOfTheirOwnAreHeldWithinTheRoomTheirMapsAreKeptIn) {
  const tst::ScopedFakeClock_t clock;
  mapfix::TownFamily_t towns;
  towns.tiles = 150;
  towns.townsPerTile = 2;
  towns.strings = false;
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
  EXPECT_GT(m_sources.leafOpens, 150u);
  EXPECT_LE(mpl::OpenDescriptors(), before + 8);
}

// A map file refused for want of descriptors (as a bundle's file is when
// the process has as many open as it may) while a trim keeps its maps: the
// map gets the descriptors the kept maps hold and is opened again, and the
// trim writes the same index. Where the file is refused again, or no map is
// kept yet, the trim fails with words that say why, naming the file.
TEST_F(TrimInstalledTest, AMapWantingDescriptorsGetsThoseOfTheKeptMaps) {
  const tst::ScopedFakeClock_t clock;
  mapfix::TownFamily_t towns;
  towns.tiles = 70;
  towns.townsPerTile = 2;
  towns.strings = false;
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
