// The page codec against units built here from the layouts (bitwise CRC,
// per-bit correction code), single and double bit errors over both page
// kinds, the acceptance rules, the transfer buffer over a simulated
// programmer; raw card access and the bad-block table on a simulated card.
#include "BIN_stringstream.h"
#include "CardUnits.h"
#include "SimCardProgrammer.h"
#include "USB_Buffer.h"
#include "USB_DataCardDevice.h"
#include "USB_BadBlockTable.h"
#include "USB_Page.h"
#include "USB_RawCard.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

using Bytes_t = std::vector<std::uint8_t>;

// Rows of the geometry table, written out: the table itself is built in
// another file and may not be ready while this file's globals are.
constexpr usb::CardGeometry_t kG256{21, 12, 8, 8, 2, 3, 1, 512, 512};
// A unit is a page plus its spare: 512 + 16 = 528 bytes here, with 2^14 / 2^9 = 32 pages to a
// block. The bad-block table sits at offset 512, which is page 1; in the 256-byte geometry the
// same offset makes it pages 2 and 3.
constexpr usb::CardGeometry_t kG512{25, 14, 9, 16, 2, 3, 1, 512, 512};
// A unit is 2048 + 64 = 2112 bytes and a block holds 2^17 / 2^11 = 64 pages. The table is page 1
// again.
constexpr usb::CardGeometry_t kG2048{27, 17, 11, 64, 2, 4, 0, 2048, 2048};

using tst::PutLe;
using tst::RandomBytes;
using tst::RefCode;
using tst::RefCrc;
using tst::RefFinish;
using tst::RefUnit;
using tst::TableImage;

// The 256-byte geometry goes to Page512_t as well, so that class has to take its sizes from the
// geometry it is given.
std::unique_ptr<usb::Page_t> MakePage(const usb::CardGeometry_t& g) {
  if (g.log2PageSize == 11) return std::make_unique<usb::Page2048_t>(g);
  return std::make_unique<usb::Page512_t>(g);
}

// Bits count from the lowest of byte 0, so bit 4000 is the lowest bit of byte 500. A second call
// with the same bit undoes the first.
void Flip(Bytes_t& unit, std::size_t bit) { unit[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8)); }

}  // namespace

// Both CRC routines are held to a literal value. The other tests judge the codec by reference
// units, so a mistake shared by both sides would otherwise go unseen.
TEST(UsbPageTest, CrcCheckValue) {
  const char* text = "123456789";
  EXPECT_EQ(usb::Crc16(0xFFFF, reinterpret_cast<const std::uint8_t*>(text), 9), 0x6F91);
  EXPECT_EQ(RefCrc(reinterpret_cast<const std::uint8_t*>(text), 9), 0x6F91);
}

TEST(UsbPageTest, EncodeMatchesTheLayout) {
  for (const auto* g : {&kG256, &kG512, &kG2048}) {
    SCOPED_TRACE(g->PageSize());
    auto page = MakePage(*g);
    // The counter needs more than 16 bits, so one cut to 0x2345 shows up in GetCounter below.
    page->SetCounter(0x12345);
    const Bytes_t data = RandomBytes(g->PageSize(), 7);
    // The 0xAA fill makes a spare or data byte that the encoder forgets to write stand out against
    // the reference unit.
    Bytes_t unit(g->UnitSize(), 0xAA);
    EXPECT_EQ(page->EncodeBytes(data.data(), static_cast<std::uint32_t>(data.size()), 0, unit.data()), data.size());
    // A full page is not the end of the input. IsDone turns true when a call finds nothing left to
    // encode, as UnitOperations shows.
    EXPECT_FALSE(page->IsDone());
    EXPECT_EQ(page->GetCounter(), 0x12346u);
    EXPECT_EQ(unit, RefUnit(*g, data, 0x12345));
  }
}

TEST(UsbPageTest, SingleBitsAreMendedDoubleBitsRefused) {
  for (const auto* g : {&kG512, &kG2048}) {
    SCOPED_TRACE(g->PageSize());
    const std::size_t page = g->PageSize();
    // First byte of the stored correction code: 2048 + 60 = 2108 leaves 4 code bytes in the large
    // unit, 512 + 16 - 2 = 526 leaves 2 in the small one. Bits below this point must be mended,
    // bits from here on must be left alone.
    const std::size_t codeFirst = page == 2048 ? page + 60 : page + g->spareSize - 2;
    const Bytes_t good = RefUnit(*g, RandomBytes(page, 11), 9);
    auto codec = MakePage(*g);
    // Every spare bit under the code, and a spread of data bits.
    std::vector<std::size_t> bits;
    // The step of 37 shares no factor with 8, so the sample goes through the eight bit positions
    // in turn: bit 0 of byte 0, bit 5 of byte 4, bit 2 of byte 9.
    for (std::size_t b = 0; b < page * 8; b += 37) bits.push_back(b);
    bits.push_back(page * 8 - 1);
    for (std::size_t b = page * 8; b < codeFirst * 8; ++b) bits.push_back(b);
    for (const std::size_t bit : bits) {
      // Validate mends the unit in place, so each round starts from a fresh copy of the good one.
      Bytes_t unit = good;
      Flip(unit, bit);
      codec->SetCounter(9);
      ASSERT_NO_THROW(codec->Validate(unit.data())) << bit;
      ASSERT_EQ(unit, good) << bit;
    }
    // A wrong bit in the stored code: the unit is taken as it is.
    for (std::size_t bit = codeFirst * 8; bit < g->UnitSize() * 8; ++bit) {
      Bytes_t unit = good;
      Flip(unit, bit);
      // Kept to show that Validate does not rewrite the code either: the unit has to come back
      // with its wrong bit.
      const Bytes_t flipped = unit;
      codec->SetCounter(9);
      ASSERT_NO_THROW(codec->Validate(unit.data())) << bit;
      ASSERT_EQ(unit, flipped) << bit;
    }
    // The pairs cover two bits in one byte, two bits far apart in the data (bytes 0 and 500), and
    // one bit in the data with one in the first spare byte.
    for (const auto& [a, b] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {5, 4000}, {3, page * 8 + 2}}) {
      Bytes_t unit = good;
      Flip(unit, a);
      Flip(unit, b);
      codec->SetCounter(9);
      try {
        codec->Validate(unit.data());
        FAIL() << a << ' ' << b;
      } catch (const usb::PageCorrupted_t& e) {
        EXPECT_EQ(e.GetPage(), 9u);
        EXPECT_EQ(e.GetMessage(), L"Data card is corrupted at page 0x9");
      }
    }
  }
}

TEST(UsbPageTest, AcceptanceRules) {
  auto codec = MakePage(kG512);
  // Erased pages pass whatever page is expected.
  for (const std::uint32_t counter : {0u, 77u}) {
    // 528 bytes of 0xFF carry neither a matching page number nor a computed code, so an erased
    // page has to be recognised before those checks can refuse it.
    Bytes_t erased(528, 0xFF);
    codec->SetCounter(counter);
    EXPECT_NO_THROW(codec->Validate(erased.data()));
  }
  // A sound unit of another page.
  Bytes_t unit = RefUnit(kG512, RandomBytes(512, 3), 5);
  // The unit is intact but says page 5 while page 6 is expected. The error names the expected
  // page, not the one found in the unit.
  codec->SetCounter(6);
  try {
    codec->Validate(unit.data());
    FAIL();
  } catch (const usb::PageCorrupted_t& e) {
    EXPECT_EQ(e.GetMessage(), L"Data card is corrupted at page 0x6");
  }
  // CRC broken but the correction code agrees: only the sequence is checked.
  unit = RefUnit(kG512, RandomBytes(512, 4), 5);
  // Changing a spare byte breaks the CRC check. The next step computes the correction code afresh
  // over the changed bytes, first the 14 spare bytes and then the data, so the code finds nothing
  // to mend.
  unit[512 + 12] ^= 0x10;
  PutLe(&unit[512 + 14], RefFinish(RefCode(unit.data(), 512, 0xC00, RefCode(&unit[512], 14, 0x600))), 2);
  const Bytes_t odd = unit;
  codec->SetCounter(5);
  EXPECT_NO_THROW(codec->Validate(unit.data()));
  // The unit is accepted unchanged, so a failing CRC alone neither refuses a unit nor causes a
  // repair.
  EXPECT_EQ(unit, odd);
  // The factory mark lets the first page through even when it does not check.
  for (const auto* g : {&kG512, &kG2048}) {
    auto c = MakePage(*g);
    Bytes_t d(g->PageSize(), 0x41);
    // The flipped bits lie in bytes 300 and 301, well past these 18 bytes, so the mark itself
    // stays readable while the unit has two wrong bits and cannot be mended.
    std::memcpy(d.data(), usb::kCardMarker, 18);
    Bytes_t u = RefUnit(*g, d, 1);
    Flip(u, 300 * 8);
    Flip(u, 301 * 8 + 3);
    c->SetCounter(0);
    EXPECT_NO_THROW(c->Validate(u.data()));
    // The unit was built as page 1, so here the number would fit and the two wrong bits decide.
    // The exemption holds for page 0 and does not follow the mark to other pages.
    c->SetCounter(1);
    EXPECT_THROW(c->Validate(u.data()), usb::PageCorrupted_t);
  }
  // Without a spare to check, anything goes.
  usb::CardGeometry_t bare = kG512;
  // Four spare bytes make a 516-byte unit with no room for the usual fields. Validate lets random
  // bytes through, and encoding writes the 512 data bytes but leaves the last four as they were.
  bare.spareSize = 4;
  usb::Page512_t plain(bare);
  Bytes_t junk = RandomBytes(516, 9);
  const Bytes_t junkCopy = junk;
  EXPECT_NO_THROW(plain.Validate(junk.data()));
  plain.EncodeBytes(RandomBytes(512, 1).data(), 512, 0, junk.data());
  EXPECT_TRUE(std::equal(junk.begin() + 512, junk.end(), junkCopy.begin() + 512));
}

TEST(UsbPageTest, UnitOperations) {
  auto codec = MakePage(kG512);
  Bytes_t unit(528);
  const Bytes_t source = RandomBytes(100, 2);
  // 412 + 100 = 512, so the source exactly fills the page behind a lead of 0xFF.
  EXPECT_EQ(codec->EncodeBytes(source.data(), 100, 412, unit.data()), 100u);
  EXPECT_TRUE(std::all_of(unit.begin(), unit.begin() + 412, [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(source.begin(), source.end(), unit.begin() + 412));
  // An offset at the page end leaves no room: the call returns 0 and marks the codec done. The
  // counter stays at 1, advanced by the earlier call alone.
  EXPECT_EQ(codec->EncodeBytes(source.data(), 100, 512, unit.data()), 0u);
  EXPECT_TRUE(codec->IsDone());
  EXPECT_EQ(codec->GetCounter(), 1u);

  const Bytes_t text = RandomBytes(1000, 5);
  bin::stringstream in(text);
  auto enc = MakePage(kG512);
  Bytes_t u1(528), u2(528), u3(528, 0);
  EXPECT_EQ(enc->EncodeFromStream(in, u1.data()), 512u);
  // Only 488 bytes are left in the stream, yet the call reports a whole page: the last 24 are
  // filled with 0xFF. A caller that needs the true length must keep it separately.
  EXPECT_EQ(enc->EncodeFromStream(in, u2.data()), 512u);
  EXPECT_EQ(enc->EncodeFromStream(in, u3.data()), 0u);
  EXPECT_TRUE(enc->IsDone());
  Bytes_t tail(text.begin() + 512, text.end());
  tail.resize(512, 0xFF);
  EXPECT_EQ(u2, RefUnit(kG512, tail, 1));

  // The table area of block 0 (page 1 here) reads as zeros and as blank.
  auto dec = MakePage(kG512);
  // Window mode replaces what is read from the table's area. DecodeToStream still reports 512
  // bytes, so offsets in the output stay in step with the card.
  dec->SetWindowMode(true);
  dec->SetCounter(1);
  bin::stringstream out;
  Bytes_t copy = u2;
  EXPECT_EQ(dec->DecodeToStream(out, copy.data()), 512u);
  EXPECT_EQ(out.GetBuffer(), Bytes_t(512, 0));
  bool blank = false;
  // DecodeToStream moved the counter from 1 to 2. The unit was built as page 1, yet the blank
  // check answers without throwing, so it is no test of the page number.
  EXPECT_EQ(dec->IsBlankUnit(u2.data(), blank), 512u);
  EXPECT_FALSE(blank);  // page 2: outside the area
  dec->SetCounter(1);
  dec->IsBlankUnit(u2.data(), blank);
  EXPECT_TRUE(blank);
  // Byte decoding leaves the area's data alone.
  dec->SetCounter(1);
  Bytes_t got(10);
  copy = u2;
  // A call stays within one page: from offset 505 there are 512 - 505 = 7 bytes to give, although
  // 10 were asked for.
  EXPECT_EQ(dec->DecodeBytes(got.data(), 10, 505, copy.data()), 7u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 7, tail.begin() + 505));
}

TEST(UsbPageTest, BufferRoundTripThroughTheProgrammer) {
  thr::Event_t cancel(true, false);
  tst::SimCardProgrammer_t sim;
  sim.AddProgrammer(L"\\\\.\\trvx1200-0");
  usb::DataCardDevice_t device(cancel, L"\\\\.\\trvx1200-0");
  // A chunk must hold a whole number of units in each geometry; otherwise a full chunk would end
  // inside a unit.
  for (const auto* g : {&kG256, &kG512, &kG2048}) EXPECT_EQ(usb::Buffer_t::kMaxChunk % g->UnitSize(), 0u);

  const Bytes_t text = RandomBytes(5000, 8);
  usb::Buffer_t enc(kG512, 0x10000);
  // The requested 65536 bytes are rounded down to whole units: 124 * 528 = 65472.
  EXPECT_EQ(enc.GetChunk(), 65472u);
  bin::stringstream in(text);
  EXPECT_EQ(enc.EncodeFromStream(in, 4), 4u);
  // 5000 bytes need ten pages, and four are already encoded, so six are added however large the
  // limit is.
  EXPECT_EQ(enc.EncodeFromStream(in, 100), 6u);
  EXPECT_EQ(enc.GetFillPosition(), 10u * 528);
  // The limit counts bytes, not units: 3000 ends inside the sixth unit. The remaining 2280 bytes
  // must move up unharmed, which the joined transfers below prove.
  enc.Flush(device, 3000);
  EXPECT_EQ(enc.GetFillPosition(), 10u * 528 - 3000);
  enc.Flush(device, 1u << 20);
  EXPECT_EQ(enc.GetFillPosition(), 0u);
  Bytes_t wire;
  for (const auto& r : sim.Requests()) wire.insert(wire.end(), r.data.begin(), r.data.end());
  ASSERT_EQ(wire.size(), 5280u);
  // Page 9 starts at 9 * 512 = 4608 and gets the last 392 bytes of the text, then 120 bytes of
  // padding.
  Bytes_t lastPage(text.begin() + 4608, text.end());
  lastPage.resize(512, 0xFF);
  EXPECT_TRUE(std::equal(wire.end() - 528, wire.end(), RefUnit(kG512, lastPage, 9).begin()));

  // Back in, with a partial unit left for the next fill.
  usb::Buffer_t dec(kG512, 0x10000);
  // 1000 bytes are one whole unit and 472 bytes of the next. Decoding uses up the whole unit and
  // keeps the rest, which the 4280 bytes added later complete to 9 * 528 = 4752.
  sim.QueueBulkIn(Bytes_t(wire.begin(), wire.begin() + 1000));
  dec.Fill(device, 1000);
  Bytes_t first(600);
  EXPECT_EQ(dec.DecodeBytes(first.data(), 600, 100), 412u);
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + 412, text.begin() + 100));
  EXPECT_EQ(dec.GetFillPosition(), 1000u - 528);
  sim.QueueBulkIn(Bytes_t(wire.begin() + 1000, wire.end()));
  dec.Fill(device, 4280);
  bin::stringstream out;
  // The count includes the 120 padding bytes of the last page, so the comparison that follows runs
  // to the end of the text and not to the end of the output.
  EXPECT_EQ(dec.DecodeToStream(out), 9u * 512);
  EXPECT_TRUE(std::equal(text.begin() + 512, text.end(), out.GetBuffer().begin()));

  // Comparison stops at the first page that differs.
  for (const bool same : {true, false}) {
    Bytes_t other = text;
    if (!same) other[1500] ^= 1;
    usb::Buffer_t cmp(kG512, 0x10000);
    sim.QueueBulkIn(wire);
    cmp.Fill(device, wire.size());
    bin::stringstream against(other);
    bool equal = false;
    // Byte 1500 lies in the third page, and the count takes in the page that differs: 3 * 512 =
    // 1536. With equal content it is 5120 for a 5000-byte stream, because the padding counts too.
    EXPECT_EQ(cmp.CompareWithStream(against, equal), same ? 5120u : 1536u);
    EXPECT_EQ(equal, same);
  }
  usb::Buffer_t blank(kG512, 0x10000);
  Bytes_t erased(3 * 528, 0xFF);
  erased[2 * 528 + 7] = 0;
  sim.QueueBulkIn(erased);
  blank.Fill(device, erased.size());
  bool isBlank = false;
  EXPECT_EQ(blank.CheckBlank(isBlank), 1536u);
  EXPECT_FALSE(isBlank);

  // A short transfer is a broken link.
  usb::Buffer_t shortRead(kG512, 0x10000);
  sim.QueueBulkIn(Bytes_t(100, 0xFF));
  EXPECT_THROW(shortRead.Fill(device, 528), glo::Assert_t);
}

namespace {

// The device is declared last and so destroyed first, while the event and the simulator it works
// with still exist. The programmer has to be registered before the device is opened in the
// constructor.
struct CardFixture : ::testing::Test {
  static constexpr std::uint64_t kBlock = 4096;  // 16 pages of 256
  thr::Event_t cancel{true, false};
  tst::SimCardProgrammer_t sim;
  std::string file = ::testing::TempDir() + "zr-card-" + std::to_string(getpid()) + ".bin";
  std::unique_ptr<usb::DataCardDevice_t> device;

  CardFixture() {
    std::remove(file.c_str());
    sim.AddProgrammer(L"\\\\.\\trvx1200-0");
    sim.InsertCard(kG256, {0xEC, 0xEA, 1, 1}, file);
    device = std::make_unique<usb::DataCardDevice_t>(cancel, L"\\\\.\\trvx1200-0");
  }
  ~CardFixture() override { std::remove(file.c_str()); }

  // Puts data into the card as a sound writer would have, from a card address.
  void Put(std::uint64_t address, const Bytes_t& data) {
    // The data must be a multiple of 256 bytes and the address must lie on a page boundary: a page
    // is cut from the vector without a length check, and the division drops a remainder. Each unit
    // gets its own page index as its number, so later reads accept it.
    for (std::size_t done = 0; done < data.size(); done += 256) {
      Bytes_t page(data.begin() + static_cast<std::ptrdiff_t>(done), data.begin() + static_cast<std::ptrdiff_t>(done + 256));
      const std::uint64_t index = (address + done) / 256;
      sim.PokeUnit(index, RefUnit(kG256, page, static_cast<std::uint32_t>(index)));
    }
  }
  Bytes_t Data(std::uint64_t page) {
    Bytes_t unit = sim.PeekUnit(page);
    unit.resize(256);
    return unit;
  }
};

}  // namespace

TEST(UsbBadBlockTableTest, ParseAndSerialize) {
  thr::Event_t cancel(true, false);
  // An image has one of three outcomes: a table, no table (Parse returns false), or a damaged
  // table (Parse throws). The count is compared for the first two.
  struct Case_t {
    Bytes_t image;
    bool found;
    bool corrupt;
    std::size_t count;
  };
  std::vector<std::uint16_t> full(160);
  // 160 entries are the most a table takes, and one more is refused. They run downwards from 1000
  // to 841 and are distinct, so none is folded away.
  for (std::uint16_t i = 0; i < 160; ++i) full[i] = static_cast<std::uint16_t>(1000 - i);
  std::vector<std::uint16_t> tooMany(161, 7);
  Bytes_t notATable = TableImage({5});
  notATable[4] = 'Z';
  const std::vector<Case_t> cases = {
      {TableImage({9, 5, 9}, 2, 3, 0x01020304), true, false, 2},
      {TableImage(full), true, false, 160},
      {TableImage(tooMany), false, true, 0},
      {TableImage({5}, 0, 0, 0, 1), false, true, 0},
      {notATable, false, false, 0},
  };
  tst::SimCardProgrammer_t sim;
  sim.AddProgrammer(L"\\\\.\\trvx1200-0");
  const std::string file = ::testing::TempDir() + "zr-card-parse-" + std::to_string(getpid()) + ".bin";
  std::remove(file.c_str());
  sim.InsertCard(kG256, {0xEC, 0xEA, 1, 1}, file);
  usb::DataCardDevice_t device(cancel, L"\\\\.\\trvx1200-0");
  usb::RawCard_t raw(device, kG256, 1);
  // The constructor already looks for a table on the card. The Parse calls then work on images in
  // memory, reusing one object, so the last case also shows that an earlier count of 160 does not
  // linger.
  usb::BadBlockTable_t table(device, kG256, raw);
  for (const Case_t& c : cases) {
    SCOPED_TRACE(&c - cases.data());
    if (c.corrupt) {
      EXPECT_THROW(table.Parse(c.image.data(), 512), usb::BbtCorrupted_t);
    } else {
      EXPECT_EQ(table.Parse(c.image.data(), 512), c.found);
    }
    if (!c.corrupt) {
      EXPECT_EQ(table.GetCount(), c.count);
    }
  }
  ASSERT_TRUE(table.Parse(TableImage({9, 5, 9}, 2, 3, 0x01020304).data(), 512));
  EXPECT_EQ(table.GetBadBlocks(), (std::set<std::uint16_t>{5, 9}));
  EXPECT_EQ(*table.GetReserve(), 3);
  EXPECT_EQ(*table.GetExtra(), 0x01020304u);
  // The 0xEE fill shows that Serialize writes the whole 512 bytes, including the unused part. The
  // blocks come out sorted and without the repeated 9.
  Bytes_t out(512, 0xEE);
  table.Serialize(out.data(), 512);
  EXPECT_EQ(out, TableImage({5, 9}, 2, 3, 0x01020304));
  // An unknown creator is dropped and written back as 0; an extra of 0 is none.
  ASSERT_TRUE(table.Parse(TableImage({4}, 7, 1, 0).data(), 512));
  EXPECT_FALSE(table.GetCreator().IsSet());
  EXPECT_FALSE(table.GetExtra().IsSet());
  table.Serialize(out.data(), 512);
  EXPECT_EQ(out, TableImage({4}, 0, 1, 0));
  std::remove(file.c_str());
}

TEST_F(CardFixture, BlankCardGetsAnEmptyTable) {
  Put(5 * kBlock, RandomBytes(256, 1));  // data elsewhere stays
  const Bytes_t before = sim.PeekUnit(5 * 16);
  {
    usb::RawCard_t raw(*device, kG256, 1);
    usb::BadBlockTable_t table(*device, kG256, raw);
    EXPECT_EQ(table.GetCount(), 0u);
  }
  // The programmer's model is asked first, then it is reset before any read.
  const auto requests = sim.Requests();
  ASSERT_GE(requests.size(), 3u);
  // Byte 4 of a vendor request block is the request number.
  EXPECT_EQ(requests[0].input[4], usb::kRequestDescription);
  EXPECT_EQ(requests[1].code, usb::kIoctlReset);
  EXPECT_EQ(sim.Erased(), std::vector<std::uint64_t>{0});
  Bytes_t expected(256, 0);
  const Bytes_t head = {'X', 'B', 'L', 'K', 'S', 0x7C, 0, 0, 0, 0, 0, 0, 0, 0};
  std::copy(head.begin(), head.end(), expected.begin());
  // Offset 512 is page 2 with 256-byte pages, so the 512-byte table fills pages 2 and 3.
  EXPECT_EQ(Data(2), expected);
  EXPECT_EQ(Data(3), Bytes_t(256, 0));
  EXPECT_EQ(sim.PeekUnit(2), RefUnit(kG256, expected, 2));
  EXPECT_EQ(sim.PeekUnit(5 * 16), before);
  // Opened again, the table is found and nothing is erased.
  usb::RawCard_t raw(*device, kG256, 1);
  usb::BadBlockTable_t again(*device, kG256, raw);
  EXPECT_EQ(sim.Erased().size(), 1u);
}

TEST_F(CardFixture, CorruptTableRestoredFromACopy) {
  Put(0, RandomBytes(512, 4));                                      // pages 0-1 of block 0
  Put(512, TableImage({7}, 0, 0, 0, 1));                             // wrong checksum
  // The copy lies at the same offset in its block as the table does in block 0. The constructor
  // must reject the damaged table, find this one and write it back.
  Put(12 * kBlock + 512, TableImage({30, 12, 7}, 1, 2));
  usb::RawCard_t raw(*device, kG256, 1);
  usb::BadBlockTable_t table(*device, kG256, raw);
  EXPECT_EQ(table.GetBadBlocks(), (std::set<std::uint16_t>{7, 12, 30}));
  Bytes_t image(512);
  const Bytes_t p2 = Data(2), p3 = Data(3);
  std::copy(p2.begin(), p2.end(), image.begin());
  std::copy(p3.begin(), p3.end(), image.begin() + 256);
  EXPECT_EQ(image, TableImage({7, 12, 30}, 1, 2));
  const Bytes_t first = RandomBytes(512, 4);
  // The generator gives the same bytes for the same seed, so this shows that page 0, which shares
  // block 0 with the table, survives the restore.
  EXPECT_EQ(Data(0), Bytes_t(first.begin(), first.begin() + 256));
}

TEST_F(CardFixture, BackupAndRewriteMoveTheTableThroughASpareBlock) {
  Put(512, TableImage({1, 2, 4}));
  const Bytes_t blockThree = RandomBytes(kBlock, 6);
  Put(3 * kBlock, blockThree);
  usb::RawCard_t raw(*device, kG256, 1);
  usb::BadBlockTable_t table(*device, kG256, raw);
  const Bytes_t image = TableImage({1, 2, 4});
  const Bytes_t firstPage(image.begin(), image.begin() + 256);
  // Blocks 1 and 2 are listed as bad, so block 3 is the first that can take the copy. Backup
  // returns its number and its former content, and the caller must hand both to Rewrite to get
  // that content back.
  const auto backup = table.Backup();
  EXPECT_EQ(backup.first, 3);
  EXPECT_EQ(backup.second, blockThree);
  EXPECT_EQ(Data(3 * 16 + 2), firstPage);
  table.Rewrite(backup);
  // The first erase is Backup making room for the copy. Rewrite then erases block 0 and writes the
  // table there before it erases block 3 and restores it, so a table stands on the card
  // throughout.
  EXPECT_EQ(sim.Erased(), (std::vector<std::uint64_t>{3, 0, 3}));
  EXPECT_EQ(Data(0), Bytes_t(256, 0xFF));
  EXPECT_EQ(Data(2), firstPage);
  Bytes_t back(kBlock);
  raw.Read(3 * kBlock, back.data(), static_cast<std::uint32_t>(back.size()));
  EXPECT_EQ(back, blockThree);
}

TEST_F(CardFixture, RawWritesAreWholePagesAndVerified) {
  usb::RawCard_t raw(*device, kG256, 1);
  const Bytes_t source = RandomBytes(300, 9);
  // The write spans two pages: 156 bytes end page 20 and 144 begin page 21. The rest of both pages
  // is programmed as 0xFF, and the return value counts the caller's bytes alone.
  EXPECT_EQ(raw.Write(20 * 256 + 100, source.data(), 300), 300u);
  Bytes_t expected(512, 0xFF);
  std::copy(source.begin(), source.end(), expected.begin() + 100);
  EXPECT_EQ(sim.PeekUnit(20), RefUnit(kG256, Bytes_t(expected.begin(), expected.begin() + 256), 20));
  EXPECT_EQ(sim.PeekUnit(21), RefUnit(kG256, Bytes_t(expected.begin() + 256, expected.end()), 21));
  Bytes_t got(300);
  EXPECT_EQ(raw.Read(20 * 256 + 100, got.data(), 300), 300u);
  EXPECT_EQ(got, source);
  EXPECT_EQ(raw.Write(0, source.data(), 0), 0u);
  // Programming over old data cannot give back what was asked for.
  Put(40 * 256, Bytes_t(256, 0x00));
  // Programming flash can clear bits but not set them, so the zeros stay and the check after the
  // write finds the difference.
  EXPECT_THROW(raw.Write(40 * 256, source.data(), 256), usb::CardCorrupted_t);
}

TEST_F(CardFixture, RewriteWithoutRecordTakesTheTableFromItsCopy) {
  Put(0, RandomBytes(256, 3));
  Put(512, TableImage({2, 1}, 2));
  usb::RawCard_t raw(*device, kG256, 1);
  usb::BadBlockTable_t table(*device, kG256, raw);
  EXPECT_EQ(table.Backup().first, 3);
  // An empty record gives Rewrite neither a block nor content to restore, so it has to find the
  // copy that Backup left in block 3.
  table.Rewrite({0, {}});
  const Bytes_t image = TableImage({1, 2}, 2);
  // Page 0 held data before. Rewrite erases the whole block and puts back the table, so whatever
  // else block 0 held must be written again by the caller.
  EXPECT_EQ(Data(0), Bytes_t(256, 0xFF));
  EXPECT_EQ(Data(2), Bytes_t(image.begin(), image.begin() + 256));
  // The copy stays for a later erase.
  EXPECT_EQ(Data(3 * 16 + 2), Bytes_t(image.begin(), image.begin() + 256));
  EXPECT_EQ(sim.Erased(), (std::vector<std::uint64_t>{3, 0}));
}
