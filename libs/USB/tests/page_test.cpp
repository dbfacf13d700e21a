// The page codec against units built here from the layouts (bitwise CRC,
// per-bit correction code), single and double bit errors over both page
// kinds, the acceptance rules, and the transfer buffer over a simulated
// programmer.
#include "BIN_stringstream.h"
#include "SimCardProgrammer.h"
#include "USB_Buffer.h"
#include "USB_DataCardDevice.h"
#include "USB_Page.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>

namespace {

using Bytes_t = std::vector<std::uint8_t>;

// Rows of the geometry table, written out: the table itself is built in
// another file and may not be ready while this file's globals are.
constexpr usb::CardGeometry_t kG256{21, 12, 8, 8, 2, 3, 1, 512, 512};
constexpr usb::CardGeometry_t kG512{25, 14, 9, 16, 2, 3, 1, 512, 512};
constexpr usb::CardGeometry_t kG2048{27, 17, 11, 64, 2, 4, 0, 2048, 2048};

std::uint16_t RefCrc(const std::uint8_t* p, std::size_t n, std::uint16_t crc = 0xFFFF) {
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
  }
  return crc;
}

// Every set bit adds its parity, position and byte index to the code.
std::uint32_t RefCode(const std::uint8_t* p, std::size_t n, std::uint32_t base, std::uint32_t s = 0) {
  for (std::size_t i = 0; i < n; ++i) {
    for (std::uint32_t k = 0; k < 8; ++k) {
      if ((p[i] >> k) & 1) s ^= 1u | (k << 1) | ((base + static_cast<std::uint32_t>(i)) << 4);
    }
  }
  return s;
}

std::uint32_t RefFinish(std::uint32_t s) { return (s & ~1u) | ((s & 1) ^ (std::popcount(s >> 1) & 1)); }

void PutLe(std::uint8_t* at, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

Bytes_t RefUnit(const usb::CardGeometry_t& g, const Bytes_t& data, std::uint32_t seq) {
  const std::size_t page = g.PageSize();
  const std::size_t s = g.spareSize;
  Bytes_t unit = data;
  unit.resize(page + s, 0);
  std::uint8_t* spare = unit.data() + page;
  PutLe(spare, seq, 3);
  if (page == 2048) {
    spare[3] = 1;
    for (std::size_t c = 0; c < 128; ++c) {
      int bits = 0;
      for (std::size_t i = 0; i < 16; ++i) bits += std::popcount(data[16 * c + i]);
      if (bits & 1) spare[4 + c / 8] |= static_cast<std::uint8_t>(1 << (c % 8));
    }
    const std::uint32_t code = RefFinish(RefCode(data.data(), page, 0xC000000, RefCode(spare, 60, 0x6000000)));
    PutLe(spare + 60, code, 4);
  } else {
    PutLe(spare + s - 4, RefCrc(spare, s - 4, RefCrc(data.data(), page)), 2);
    const std::uint32_t code = RefFinish(RefCode(data.data(), page, 0xC00, RefCode(spare, s - 2, 0x600)));
    PutLe(spare + s - 2, code, 2);
  }
  return unit;
}

Bytes_t RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes_t b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

std::unique_ptr<usb::Page_t> MakePage(const usb::CardGeometry_t& g) {
  if (g.log2PageSize == 11) return std::make_unique<usb::Page2048_t>(g);
  return std::make_unique<usb::Page512_t>(g);
}

void Flip(Bytes_t& unit, std::size_t bit) { unit[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8)); }

}  // namespace

TEST(UsbPageTest, CrcCheckValue) {
  const char* text = "123456789";
  EXPECT_EQ(usb::Crc16(0xFFFF, reinterpret_cast<const std::uint8_t*>(text), 9), 0x6F91);
  EXPECT_EQ(RefCrc(reinterpret_cast<const std::uint8_t*>(text), 9), 0x6F91);
}

TEST(UsbPageTest, EncodeMatchesTheLayout) {
  for (const auto* g : {&kG256, &kG512, &kG2048}) {
    SCOPED_TRACE(g->PageSize());
    auto page = MakePage(*g);
    page->SetCounter(0x12345);
    const Bytes_t data = RandomBytes(g->PageSize(), 7);
    Bytes_t unit(g->UnitSize(), 0xAA);
    EXPECT_EQ(page->EncodeBytes(data.data(), static_cast<std::uint32_t>(data.size()), 0, unit.data()), data.size());
    EXPECT_FALSE(page->IsDone());
    EXPECT_EQ(page->GetCounter(), 0x12346u);
    EXPECT_EQ(unit, RefUnit(*g, data, 0x12345));
  }
}

TEST(UsbPageTest, SingleBitsAreMendedDoubleBitsRefused) {
  for (const auto* g : {&kG512, &kG2048}) {
    SCOPED_TRACE(g->PageSize());
    const std::size_t page = g->PageSize();
    const std::size_t codeFirst = page == 2048 ? page + 60 : page + g->spareSize - 2;
    const Bytes_t good = RefUnit(*g, RandomBytes(page, 11), 9);
    auto codec = MakePage(*g);
    // Every spare bit under the code, and a spread of data bits.
    std::vector<std::size_t> bits;
    for (std::size_t b = 0; b < page * 8; b += 37) bits.push_back(b);
    bits.push_back(page * 8 - 1);
    for (std::size_t b = page * 8; b < codeFirst * 8; ++b) bits.push_back(b);
    for (const std::size_t bit : bits) {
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
      const Bytes_t flipped = unit;
      codec->SetCounter(9);
      ASSERT_NO_THROW(codec->Validate(unit.data())) << bit;
      ASSERT_EQ(unit, flipped) << bit;
    }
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
    Bytes_t erased(528, 0xFF);
    codec->SetCounter(counter);
    EXPECT_NO_THROW(codec->Validate(erased.data()));
  }
  // A sound unit of another page.
  Bytes_t unit = RefUnit(kG512, RandomBytes(512, 3), 5);
  codec->SetCounter(6);
  try {
    codec->Validate(unit.data());
    FAIL();
  } catch (const usb::PageCorrupted_t& e) {
    EXPECT_EQ(e.GetMessage(), L"Data card is corrupted at page 0x6");
  }
  // CRC broken but the correction code agrees: only the sequence is checked.
  unit = RefUnit(kG512, RandomBytes(512, 4), 5);
  unit[512 + 12] ^= 0x10;
  PutLe(&unit[512 + 14], RefFinish(RefCode(unit.data(), 512, 0xC00, RefCode(&unit[512], 14, 0x600))), 2);
  const Bytes_t odd = unit;
  codec->SetCounter(5);
  EXPECT_NO_THROW(codec->Validate(unit.data()));
  EXPECT_EQ(unit, odd);
  // The factory mark lets the first page through even when it does not check.
  for (const auto* g : {&kG512, &kG2048}) {
    auto c = MakePage(*g);
    Bytes_t d(g->PageSize(), 0x41);
    std::memcpy(d.data(), usb::kCardMarker, 18);
    Bytes_t u = RefUnit(*g, d, 1);
    Flip(u, 300 * 8);
    Flip(u, 301 * 8 + 3);
    c->SetCounter(0);
    EXPECT_NO_THROW(c->Validate(u.data()));
    c->SetCounter(1);
    EXPECT_THROW(c->Validate(u.data()), usb::PageCorrupted_t);
  }
  // Without a spare to check, anything goes.
  usb::CardGeometry_t bare = kG512;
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
  EXPECT_EQ(codec->EncodeBytes(source.data(), 100, 412, unit.data()), 100u);
  EXPECT_TRUE(std::all_of(unit.begin(), unit.begin() + 412, [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(source.begin(), source.end(), unit.begin() + 412));
  EXPECT_EQ(codec->EncodeBytes(source.data(), 100, 512, unit.data()), 0u);
  EXPECT_TRUE(codec->IsDone());
  EXPECT_EQ(codec->GetCounter(), 1u);

  const Bytes_t text = RandomBytes(1000, 5);
  bin::stringstream in(text);
  auto enc = MakePage(kG512);
  Bytes_t u1(528), u2(528), u3(528, 0);
  EXPECT_EQ(enc->EncodeFromStream(in, u1.data()), 512u);
  EXPECT_EQ(enc->EncodeFromStream(in, u2.data()), 512u);
  EXPECT_EQ(enc->EncodeFromStream(in, u3.data()), 0u);
  EXPECT_TRUE(enc->IsDone());
  Bytes_t tail(text.begin() + 512, text.end());
  tail.resize(512, 0xFF);
  EXPECT_EQ(u2, RefUnit(kG512, tail, 1));

  // The table area of block 0 (page 1 here) reads as zeros and as blank.
  auto dec = MakePage(kG512);
  dec->SetWindowMode(true);
  dec->SetCounter(1);
  bin::stringstream out;
  Bytes_t copy = u2;
  EXPECT_EQ(dec->DecodeToStream(out, copy.data()), 512u);
  EXPECT_EQ(out.GetBuffer(), Bytes_t(512, 0));
  bool blank = false;
  EXPECT_EQ(dec->IsBlankUnit(u2.data(), blank), 512u);
  EXPECT_FALSE(blank);  // page 2: outside the area
  dec->SetCounter(1);
  dec->IsBlankUnit(u2.data(), blank);
  EXPECT_TRUE(blank);
  // Byte decoding leaves the area's data alone.
  dec->SetCounter(1);
  Bytes_t got(10);
  copy = u2;
  EXPECT_EQ(dec->DecodeBytes(got.data(), 10, 505, copy.data()), 7u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 7, tail.begin() + 505));
}

TEST(UsbPageTest, BufferRoundTripThroughTheProgrammer) {
  thr::Event_t cancel(true, false);
  tst::SimCardProgrammer_t sim;
  sim.AddProgrammer(L"\\\\.\\trvx1200-0");
  usb::DataCardDevice_t device(cancel, L"\\\\.\\trvx1200-0");
  for (const auto* g : {&kG256, &kG512, &kG2048}) EXPECT_EQ(usb::Buffer_t::kMaxChunk % g->UnitSize(), 0u);

  const Bytes_t text = RandomBytes(5000, 8);
  usb::Buffer_t enc(kG512, 0x10000);
  EXPECT_EQ(enc.GetChunk(), 65472u);
  bin::stringstream in(text);
  EXPECT_EQ(enc.EncodeFromStream(in, 4), 4u);
  EXPECT_EQ(enc.EncodeFromStream(in, 100), 6u);
  EXPECT_EQ(enc.GetFillPosition(), 10u * 528);
  enc.Flush(device, 3000);
  EXPECT_EQ(enc.GetFillPosition(), 10u * 528 - 3000);
  enc.Flush(device, 1u << 20);
  EXPECT_EQ(enc.GetFillPosition(), 0u);
  Bytes_t wire;
  for (const auto& r : sim.Requests()) wire.insert(wire.end(), r.data.begin(), r.data.end());
  ASSERT_EQ(wire.size(), 5280u);
  Bytes_t lastPage(text.begin() + 4608, text.end());
  lastPage.resize(512, 0xFF);
  EXPECT_TRUE(std::equal(wire.end() - 528, wire.end(), RefUnit(kG512, lastPage, 9).begin()));

  // Back in, with a partial unit left for the next fill.
  usb::Buffer_t dec(kG512, 0x10000);
  sim.QueueBulkIn(Bytes_t(wire.begin(), wire.begin() + 1000));
  dec.Fill(device, 1000);
  Bytes_t first(600);
  EXPECT_EQ(dec.DecodeBytes(first.data(), 600, 100), 412u);
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + 412, text.begin() + 100));
  EXPECT_EQ(dec.GetFillPosition(), 1000u - 528);
  sim.QueueBulkIn(Bytes_t(wire.begin() + 1000, wire.end()));
  dec.Fill(device, 4280);
  bin::stringstream out;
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
