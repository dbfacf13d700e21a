// The card operations on a simulated card: the logical space over good
// blocks, the table area, streaming write, verify, read and blank check,
// whole-card and range erase, weak bits. Expected units come from the
// builders in testing/, never from the card code.
#include "BIN_stringstream.h"
#include "CardUnits.h"
#include "SimCardProgrammer.h"
#include "USB_DataCard.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <future>
#include <random>

namespace {

using tst::CardBytes_t;
using tst::RandomBytes;
using tst::RefUnit;
using tst::TableImage;

constexpr wchar_t kPath[] = L"\\\\.\\trvx1200-0";

// Rows of the geometry table, written out.
constexpr usb::CardGeometry_t kG256{21, 12, 8, 8, 2, 3, 1, 512, 512};     // device 0xEA
constexpr usb::CardGeometry_t kG512{22, 13, 9, 16, 2, 3, 1, 512, 512};    // device 0xE5
// Blocks of 131072 bytes hold 64 pages of 2048, each with 64 spare bytes.
constexpr usb::CardGeometry_t kG2048{27, 17, 11, 64, 2, 4, 0, 2048, 2048};  // device 0xF1

// A programmer with one card in it, kept in a file whose name carries the test's tag and the
// process number so that parallel runs do not share it. The helpers reach the card through the
// simulator alone, which lets a test set up or inspect contents without the code it tests.
struct SimCard_t {
  usb::CardGeometry_t g;
  usb::Identity_t identity;
  thr::Event_t cancel{true, false};
  tst::SimCardProgrammer_t sim;
  std::string file;

  SimCard_t(const usb::CardGeometry_t& geometry, const usb::Identity_t& id, const char* tag)
      : g(geometry), identity(id), file(::testing::TempDir() + "zr-dc-" + tag + std::to_string(getpid()) + ".bin") {
    // A file left by a run that broke off could otherwise be taken up as the card's contents.
    std::remove(file.c_str());
    sim.AddProgrammer(kPath);
    sim.InsertCard(g, identity, file);
  }
  ~SimCard_t() { std::remove(file.c_str()); }

  std::uint64_t PagesPerBlock() const { return g.BlockSize() / g.PageSize(); }
  // Data put as a sound writer would have, from a card address.
  void Put(std::uint64_t address, const CardBytes_t& data) {
    // Data must be whole pages: each copy ends a full page past its start. Each unit is built with
    // its page number on the whole card, which the reading code checks.
    const std::size_t page = g.PageSize();
    for (std::size_t done = 0; done < data.size(); done += page) {
      CardBytes_t bytes(data.begin() + static_cast<std::ptrdiff_t>(done),
                        data.begin() + static_cast<std::ptrdiff_t>(done + page));
      const std::uint64_t index = (address + done) / page;
      sim.PokeUnit(index, RefUnit(g, bytes, static_cast<std::uint32_t>(index)));
    }
  }
  // The table on the card and the simulator's own set of bad blocks are filled from one list, so
  // that the two agree.
  void PutTable(const std::vector<std::uint16_t>& bad, std::uint8_t reserve = 0) {
    Put(g.bbtOffset, TableImage(bad, 0, reserve, 0, 0, g.bbtLength));
    std::set<std::uint64_t> blocks(bad.begin(), bad.end());
    sim.SetBadBlocks(blocks);
  }
  CardBytes_t Data(std::uint64_t page) {
    CardBytes_t unit = sim.PeekUnit(page);
    unit.resize(g.PageSize());
    return unit;
  }
  CardBytes_t Block(std::uint64_t block) {
    CardBytes_t out;
    for (std::uint64_t p = 0; p < PagesPerBlock(); ++p) {
      const CardBytes_t d = Data(block * PagesPerBlock() + p);
      out.insert(out.end(), d.begin(), d.end());
    }
    return out;
  }
  bool BlockErased(std::uint64_t block) {
    for (std::uint64_t p = 0; p < PagesPerBlock(); ++p) {
      // The whole unit counts, spare included, so a page programmed with 0xFF data is not taken
      // for erased.
      if (sim.PeekUnit(block * PagesPerBlock() + p) != CardBytes_t(g.UnitSize(), 0xFF)) return false;
    }
    return true;
  }
};

usb::PhasedProgress_t Progress() { return usb::PhasedProgress_t(0, usb::kPhaseInitializing); }

}  // namespace

TEST(UsbDataCardTest, BlankCardGetsTheEmptyTableAndItsSize) {
  struct Case_t {
    usb::CardGeometry_t g;
    std::uint8_t device;
    std::uint8_t chips;
    std::uint64_t size;
  };
  // The 16 MB small-page row, and a two-chip card.
  const std::vector<Case_t> cases = {{{24, 14, 9, 16, 2, 3, 1, 512, 512}, 0x73, 1, 16777216},
                                     {kG256, 0xEA, 2, 4194304}};
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.device);
    SimCard_t card(c.g, {0xEC, c.device, c.chips, 1}, "blank");
    usb::DataCard_t dc(card.cancel, kPath);
    // One chip of 2^24 bytes in the first case, and 2 * 2^21 = 4194304 in the second.
    EXPECT_EQ(dc.GetUsableSize(), c.size);
    EXPECT_EQ(dc.GetBadBlockTable().GetCount(), 0u);
    // Past the fourteen bytes of its head the new table is all zeros.
    CardBytes_t expected(c.g.PageSize(), 0);
    const CardBytes_t head = {'X', 'B', 'L', 'K', 'S', 0x7C, 0, 0, 0, 0, 0, 0, 0, 0};
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(card.Data(c.g.bbtOffset / c.g.PageSize()), expected);
    // Making the table costs one erase, of block 0 alone.
    EXPECT_EQ(card.sim.Erased(), std::vector<std::uint64_t>{0});
  }
  // Block 0 is written whole when its table is made, so only an erased card
  // is blank; its table area counts as blank, one programmed page does not.
  SimCard_t card(kG256, {0xEC, 0xEA, 2, 1}, "blank2");
  usb::DataCard_t dc(card.cancel, kPath);
  auto progress = Progress();
  EXPECT_FALSE(dc.IsBlank(progress));
  dc.EraseAll(progress);
  EXPECT_TRUE(dc.IsBlank(progress));
  EXPECT_EQ(progress.GetPhase(), usb::kPhaseBlankCheck);
  // A blank card is scanned to its end, so the position reaches the full size.
  EXPECT_EQ(progress.GetPosition(), 4194304u);
  // Chip 0 has 2097152 / 256 = 8192 pages, so this is page 7 of chip 1.
  card.Put((8192 + 7) * 256, RandomBytes(256, 3));  // chip 1
  EXPECT_FALSE(dc.IsBlank(progress));
  // The scan stops where it meets the programmed page, short of the end.
  EXPECT_LT(progress.GetPosition(), 4194304u);
}

TEST(UsbDataCardTest, ReserveAndBadBlocksShrinkTheUsableSize) {
  SimCard_t card(kG512, {0xEC, 0xE5, 1, 1}, "reserve");
  card.PutTable({5, 9}, 200);
  usb::DataCard_t dc(card.cancel, kPath);
  // Two bad blocks of 8192 bytes and a reserve of 200 bytes leave 4177720.
  EXPECT_EQ(dc.GetUsableSize(), 4194304u - 2 * 8192 - 200);
}

TEST(UsbDataCardTest, StreamWriteSkipsTheTableAreaAndVerifies) {
  SimCard_t card(kG512, {0xEC, 0xE5, 1, 1}, "w5000");
  card.PutTable({5, 9});
  usb::DataCard_t dc(card.cancel, kPath);
  CardBytes_t stream = RandomBytes(5000, 11);
  // Bytes 512 to 1023 fall on the table page, which Write leaves alone; zeros there are what
  // Verify later expects.
  std::fill(stream.begin() + 512, stream.begin() + 1024, 0);
  auto progress = Progress();
  {
    bin::stringstream in(stream);
    dc.Write(in, 5000, progress);
  }
  EXPECT_EQ(progress.GetPhase(), usb::kPhaseWriting);
  EXPECT_EQ(progress.GetPosition(), 5000u);
  EXPECT_EQ(card.sim.PeekUnit(0), RefUnit(kG512, CardBytes_t(stream.begin(), stream.begin() + 512), 0));
  // The table stays where it was.
  EXPECT_EQ(card.Data(1), TableImage({5, 9}, 0, 0, 0, 0, 512));
  // Page 9 takes the last 392 bytes of the stream and keeps 0xFF in the other 120.
  for (std::uint32_t page = 2; page < 10; ++page) {
    CardBytes_t data(512, 0xFF);
    const std::size_t from = page * 512;
    std::copy(stream.begin() + static_cast<std::ptrdiff_t>(from),
              stream.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(from + 512, 5000)), data.begin());
    EXPECT_EQ(card.sim.PeekUnit(page), RefUnit(kG512, data, page)) << page;
  }
  EXPECT_EQ(card.sim.PeekUnit(10), CardBytes_t(kG512.UnitSize(), 0xFF));
  {
    bin::stringstream in(stream);
    EXPECT_TRUE(dc.Verify(in, 5000, progress));
    EXPECT_EQ(progress.GetPhase(), usb::kPhaseVerifying);
  }
  // Bytes where the table lies must be zeros in the stream.
  stream[700] = 1;
  {
    bin::stringstream in(stream);
    EXPECT_FALSE(dc.Verify(in, 5000, progress));
  }
  stream[700] = 0;
  // This is the last byte of the stream, in a page it only partly fills: the short compare must
  // still reach it.
  stream[4999] ^= 0x40;
  {
    bin::stringstream in(stream);
    EXPECT_FALSE(dc.Verify(in, 5000, progress));
  }
  // ReadAll shows the table area as zeros.
  bin::stringstream out;
  dc.ReadAll(out, progress);
  EXPECT_EQ(progress.GetPhase(), usb::kPhaseReading);
  const CardBytes_t& all = out.GetBuffer();
  // The output has the usable size: the two bad blocks are left out, not filled in.
  ASSERT_EQ(all.size(), 4194304u - 2 * 8192);
  // Flips the same bit back, since the card still holds the original stream.
  stream[4999] ^= 0x40;
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(), all.begin()));
}

TEST(UsbDataCardTest, LongStreamsStepOverBadBlocksAndChips) {
  struct Case_t {
    usb::CardGeometry_t g;
    std::uint8_t device;
    std::uint8_t chips;
    std::vector<std::uint16_t> bad;
    std::size_t length;
  };
  // Bad blocks mid-stream, the last block of chip 0, and a 2048-byte page card.
  const std::vector<Case_t> cases = {
      {kG256, 0xEA, 1, {5, 9}, 11 * 4096 + 300},
      {kG256, 0xEA, 2, {3, 511}, 512 * 4096 + 5000},
      {kG2048, 0xF1, 1, {2}, 4 * 131072 + 2048},
  };
  // A 2 MB chip has 512 blocks of 4096 bytes, so with 3 and 511 bad the second stream, 512 blocks
  // and 5000 bytes long, has to go on into chip 1.
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.length);
    SimCard_t card(c.g, {0xEC, c.device, c.chips, 1}, "long");
    card.PutTable(c.bad);
    const std::uint64_t block = c.g.BlockSize();
    // Bad blocks hold something that must stay.
    for (const std::uint16_t b : c.bad) card.Put(b * block, RandomBytes(block, b));
    usb::DataCard_t dc(card.cancel, kPath);
    CardBytes_t stream = RandomBytes(c.length, 21);
    std::fill(stream.begin() + c.g.bbtOffset, stream.begin() + c.g.bbtOffset + c.g.bbtLength, 0);
    auto progress = Progress();
    {
      bin::stringstream in(stream);
      dc.Write(in, static_cast<std::uint32_t>(c.length), progress);
    }
    for (const std::uint16_t b : c.bad) EXPECT_EQ(card.Block(b), RandomBytes(block, b)) << b;
    {
      bin::stringstream in(stream);
      EXPECT_TRUE(dc.Verify(in, static_cast<std::uint32_t>(c.length), progress));
    }
    // The logical space maps past the bad blocks.
    CardBytes_t got(c.length - block);
    // Read takes whole pages only, so the length is rounded down: in the first case 41260 bytes
    // become 161 pages, or 41216 bytes.
    dc.Read(block, got.data(), got.size() / c.g.PageSize() * c.g.PageSize());
    got.resize(got.size() / c.g.PageSize() * c.g.PageSize());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), stream.begin() + static_cast<std::ptrdiff_t>(block)));
  }
}

TEST(UsbDataCardTest, EmptyStreamProgramsNothing) {
  SimCard_t card(kG256, {0xEC, 0xEA, 1, 1}, "empty");
  usb::DataCard_t dc(card.cancel, kPath);
  // Opening the card has already written a table, so the requests are looked at from here on.
  const std::size_t before = card.sim.Requests().size();
  bin::stringstream in;
  auto progress = Progress();
  dc.Write(in, 0, progress);
  for (std::size_t i = before; i < card.sim.Requests().size(); ++i) {
    EXPECT_NE(card.sim.Requests()[i].code, usb::kIoctlBulkWrite);
  }
  EXPECT_TRUE(card.BlockErased(1));
}

TEST(UsbDataCardTest, LogicalReadsMapPastBadBlocks) {
  SimCard_t card(kG256, {0xEC, 0xEA, 1, 1}, "map");
  card.PutTable({5, 9});
  // The seed is the physical block number, so a wrong mapping shows up as another block's data.
  for (const std::uint64_t b : {6, 8, 10}) card.Put(b * 4096, RandomBytes(4096, static_cast<unsigned>(b)));
  usb::DataCard_t dc(card.cancel, kPath);
  // With 5 and 9 bad, logical 5 moves to 6 and logical 8 to 10, one further for each bad block
  // passed.
  for (const auto& [logical, physical] : std::vector<std::pair<std::uint64_t, unsigned>>{{5, 6}, {7, 8}, {8, 10}}) {
    CardBytes_t got(4096);
    dc.Read(logical * 4096, got.data(), got.size());
    EXPECT_EQ(got, RandomBytes(4096, physical)) << logical;
  }
  // A run across the bad block 9: logical 7 and 8 are physical 8 and 10.
  CardBytes_t two(8192);
  dc.Read(7 * 4096, two.data(), two.size());
  EXPECT_TRUE(std::equal(two.begin() + 4096, two.end(), RandomBytes(4096, 10).begin()));
  // Read delivers the table as stored; beyond the card or part pages fail.
  CardBytes_t page(256);
  dc.Read(512, page.data(), 256);
  EXPECT_EQ(page, TableImage({5, 9}, 0, 0, 0, 0, 256));
  // The start is inside the card, but the second page of the request lies past its end.
  EXPECT_THROW(dc.Read(dc.GetUsableSize() - 256, page.data(), 512), glo::Assert_t);
  EXPECT_THROW(dc.Read(100, page.data(), 256), glo::Exception_t);
  EXPECT_THROW(dc.Read(0, page.data(), 100), glo::Assert_t);
}

TEST(UsbDataCardTest, WeakBitsAreMendedTwoInAPageAreNot) {
  SimCard_t card(kG512, {0xEC, 0xE5, 1, 1}, "flip");
  const CardBytes_t data = RandomBytes(8192, 5);
  card.Put(3 * 8192, data);
  usb::DataCard_t dc(card.cancel, kPath);
  // With 16 pages to a block these are pages 50 and 53. One wrong bit in a page can be mended,
  // whether it lies in the data or, as in the second, in the page number held by the spare.
  card.sim.AddBitFlip(3 * 16 + 2, 1000);
  card.sim.AddBitFlip(3 * 16 + 5, 512 * 8 + 20);  // in the spare
  CardBytes_t got(8192);
  dc.Read(3 * 8192, got.data(), got.size());
  EXPECT_EQ(got, data);
  // Two wrong bits in page 55 give an error word with an even number of set bits, which CorrectBit
  // refuses.
  card.sim.AddBitFlip(3 * 16 + 7, 9);
  card.sim.AddBitFlip(3 * 16 + 7, 3000);
  try {
    dc.Read(3 * 8192, got.data(), got.size());
    ADD_FAILURE() << "no PageCorrupted_t";
  } catch (const usb::PageCorrupted_t& e) {
    EXPECT_EQ(e.GetPage(), 3u * 16 + 7);
  }
  auto progress = Progress();
  bin::stringstream sink;
  EXPECT_THROW(dc.ReadAll(sink, progress), usb::PageCorrupted_t);
}

TEST(UsbDataCardTest, EraseAllNeverErasesABadBlock) {
  SimCard_t card(kG256, {0xEC, 0xEA, 2, 1}, "eraseall");
  // 511 is the last block of chip 0 and 512 the first of chip 1, so the chip border is tried from
  // both sides.
  const std::vector<std::uint16_t> bad = {1, 5, 9, 511, 512};
  card.PutTable(bad);
  card.Put(0, RandomBytes(512, 1));
  for (const std::uint64_t b : {2, 3, 700}) card.Put(b * 4096, RandomBytes(4096, 2));
  usb::DataCard_t dc(card.cancel, kPath);
  auto progress = Progress();
  dc.EraseAll(progress);
  EXPECT_EQ(progress.GetPhase(), usb::kPhaseErasing);
  // Progress counts blocks, bad ones included: two chips of 512 make 1024.
  EXPECT_EQ(progress.GetTotal(), 1024u);
  EXPECT_EQ(progress.GetPosition(), 1024u);
  const std::vector<std::uint64_t> erased = card.sim.Erased();
  for (const std::uint16_t b : bad) EXPECT_EQ(std::count(erased.begin(), erased.end(), b), 0) << b;
  // The copy went to block 2 first and was erased again with the rest.
  EXPECT_EQ(erased[0], 2u);
  EXPECT_EQ(std::count(erased.begin(), erased.end(), 2), 2);
  std::set<std::uint64_t> all(erased.begin(), erased.end());
  EXPECT_EQ(all.size(), 1024u - bad.size());
  for (const std::uint64_t b : {2, 3, 700}) EXPECT_TRUE(card.BlockErased(b)) << b;
  EXPECT_EQ(card.Data(0), CardBytes_t(256, 0xFF));
  EXPECT_EQ(card.Data(2), TableImage({1, 5, 9, 511, 512}, 0, 0, 0, 0, 256));
  EXPECT_TRUE(dc.IsBlank(progress));
}

TEST(UsbDataCardTest, RangeEraseAndWriteKeepTheTable) {
  SimCard_t card(kG256, {0xEC, 0xEA, 1, 1}, "range");
  card.PutTable({1, 5});
  const CardBytes_t two = RandomBytes(4096, 8);
  card.Put(0, RandomBytes(512, 9));
  card.Put(2 * 4096, two);
  usb::DataCard_t dc(card.cancel, kPath);
  thr::Progress_t progress(0);
  // Block 0 alone: erased but for the table; the spare block keeps its data.
  dc.EraseRange(0, 4096, progress);
  EXPECT_EQ(card.Data(0), CardBytes_t(256, 0xFF));
  EXPECT_EQ(card.Data(2), TableImage({1, 5}, 0, 0, 0, 0, 256));
  EXPECT_EQ(card.Block(2), two);
  // Block 2 is erased to take the copy, then block 0, and block 2 once more before its own data
  // goes back.
  EXPECT_EQ(card.sim.Erased(), (std::vector<std::uint64_t>{2, 0, 2}));
  // Logical blocks 1..4 are physical 2, 3, 4, 6.
  dc.EraseRange(4096, 4 * 4096, progress);
  // The list is cumulative; the last four entries belong to this call.
  EXPECT_EQ(card.sim.Erased(), (std::vector<std::uint64_t>{2, 0, 2, 2, 3, 4, 6}));
  // A block-sized write at 0 passes over the table area; later blocks map.
  const CardBytes_t source = RandomBytes(5 * 4096, 12);
  dc.WriteRange(0, source.data(), source.size(), progress);
  EXPECT_EQ(card.Data(0), CardBytes_t(source.begin(), source.begin() + 256));
  EXPECT_EQ(card.Data(2), TableImage({1, 5}, 0, 0, 0, 0, 256));
  // In block 0 the source offset equals the card offset: the 512 bytes over the table are dropped,
  // not moved on to page 4.
  EXPECT_EQ(card.Data(4), CardBytes_t(source.begin() + 1024, source.begin() + 1280));
  // The fifth source block is logical 4, which lies at physical 6 beyond the bad blocks 1 and 5.
  EXPECT_EQ(card.Block(6), CardBytes_t(source.begin() + 4 * 4096, source.end()));
  CardBytes_t back(4 * 4096);
  dc.Read(4096, back.data(), back.size());
  EXPECT_TRUE(std::equal(back.begin(), back.end(), source.begin() + 4096));
  // Less than a block at 0 is refused; nothing past the card.
  EXPECT_THROW(dc.EraseRange(0, 100, progress), glo::Assert_t);
  EXPECT_THROW(dc.WriteRange(0, source.data(), 256, progress), glo::Assert_t);
  EXPECT_THROW(dc.EraseRange(4096, 600 * 4096, progress), glo::Assert_t);
}

TEST(UsbDataCardTest, CancelAndMissingCards) {
  {
    SimCard_t card(kG256, {0xEC, 0xEA, 1, 1}, "cancel");
    usb::DataCard_t dc(card.cancel, kPath);
    // Set only after the card is open, so that the throw comes from EraseAll and not from the
    // constructor.
    card.cancel.Set();
    auto progress = Progress();
    EXPECT_THROW(dc.EraseAll(progress), glo::Terminate_t);
  }
  // The last identity byte is 0 here and 1 in the other tests, and that makes the card count as
  // missing.
  SimCard_t card(kG256, {0xEC, 0xEA, 1, 0}, "missing");
  EXPECT_THROW({ usb::DataCard_t dc(card.cancel, kPath); }, usb::DataCardMissing_t);
  // Device 0x01 has no row in the geometry table.
  card.sim.SetVendorAnswer(usb::kRequestIdentity, {0xEC, 0x01, 1, 1});
  EXPECT_THROW({ usb::DataCard_t dc(card.cancel, kPath); }, usb::DataCardUnknown_t);
  EXPECT_THROW({ usb::DataCard_t dc(card.cancel, L"\\\\.\\trvx1200-7"); }, usb::EzUsbDeviceError_t);
}

TEST(UsbDataCardTest, AbortEndsABlockedReadWith995) {
  SimCard_t card(kG256, {0xEC, 0xEA, 1, 1}, "abort");
  usb::DataCard_t dc(card.cancel, kPath);
  card.sim.SetStalled(true);
  auto reading = std::async(std::launch::async, [&] {
    auto progress = Progress();
    bin::stringstream out;
    dc.ReadAll(out, progress);
  });
  // Without this wait the abort could come before the read and end nothing.
  card.sim.AwaitBlockedRead();
  // dc is busy in the other thread, so the abort goes through a second device object on the same
  // path.
  usb::EzUsbDevice_t other(card.cancel, kPath);
  other.AbortPipes();
  try {
    // get() rethrows what the reading thread threw. The cancel event is not set, so the driver's
    // error arrives as it is and not as glo::Terminate_t.
    reading.get();
    ADD_FAILURE() << "the read was not ended";
  } catch (const usb::EzUsbDeviceError_t& e) {
    EXPECT_EQ(e.GetCode(), usb::kErrorOperationAborted);
  }
}

TEST(UsbDataCardTest, DamagedCardsEndInErrorsOnly) {
  // Random bytes in the units of a card: every operation either works or
  // throws the card's errors; the sanitizers watch every buffer.
  std::mt19937 gen(77);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    SimCard_t card(kG256, {0xEC, 0xEA, 1, 1}, "damaged");
    card.PutTable({3, 7});
    for (int i = 0; i < 40; ++i) {
      // At 16 pages to a block, 160 pages are the first ten blocks, which include the table and
      // both bad blocks.
      const std::uint64_t page = gen() % 160;
      CardBytes_t unit = card.sim.PeekUnit(page);
      // About half the hits replace a unit with noise; the others flip one bit, which on its own
      // can be mended.
      if (gen() % 2 != 0) {
        unit = RandomBytes(unit.size(), static_cast<unsigned>(gen()));
      } else {
        unit[gen() % unit.size()] ^= static_cast<std::uint8_t>(1u << (gen() % 8));
      }
      card.sim.PokeUnit(page, unit);
    }
    try {
      usb::DataCard_t dc(card.cancel, kPath);
      auto progress = Progress();
      bin::stringstream out;
      CardBytes_t block(4096);
      // Card errors are an accepted outcome and are swallowed. An assertion means that damaged
      // data reached a check meant for the program's own mistakes, so it fails the test; other
      // exceptions leave the lambda and end the test as failed.
      const auto attempt = [](const std::function<void()>& f) {
        try {
          f();
        } catch (const usb::CardCorrupted_t&) {
        } catch (const glo::Assert_t&) {
          ADD_FAILURE() << "an assertion on damaged data";
        }
      };
      attempt([&] { dc.ReadAll(out, progress); });
      attempt([&] { dc.Read(4 * 4096, block.data(), block.size()); });
      attempt([&] {
        bin::stringstream in(RandomBytes(20000, 1));
        dc.Verify(in, 20000, progress);
      });
      attempt([&] { dc.IsBlank(progress); });
    } catch (const usb::CardCorrupted_t&) {
      // Block 0 could not be read to put its table back.
    }
  }
}
