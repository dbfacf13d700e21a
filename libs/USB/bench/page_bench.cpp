// Page encoding and checked decoding, one bit mended in every page read
// back, over both page kinds. bytes_per_second gives the MB/s of page data;
// the aim is at least 200 MB/s each way.
#include "USB_Page.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// One round handles 256 pages: 524288 bytes of page data for the large card and 131072 for the
// small one.
constexpr std::uint32_t kPages = 256;

// The initialisers fill CardGeometry_t by position, so a field moved there would change the card
// measured here. Large pages have 2048 data and 64 spare bytes, a unit of 2112; small ones have
// 512 and 16, a unit of 528.
usb::CardGeometry_t Geometry(bool large) {
  return large ? usb::CardGeometry_t{27, 17, 11, 64, 2, 4, 0, 2048, 2048}
               : usb::CardGeometry_t{25, 14, 9, 16, 2, 3, 1, 512, 512};
}

std::unique_ptr<usb::Page_t> Make(const usb::CardGeometry_t& g) {
  if (g.log2PageSize == 11) return std::make_unique<usb::Page2048_t>(g);
  return std::make_unique<usb::Page512_t>(g);
}

std::vector<std::uint8_t> Data(std::size_t n) {
  std::vector<std::uint8_t> data(n);
  // A xorshift generator with a fixed seed gives the same bytes in each run, which keeps results
  // comparable. The seed must not be zero: shifts and XORs of zero stay zero.
  std::uint32_t x = 2463534242u;
  for (auto& b : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return data;
}

void BM_Encode(benchmark::State& state) {
  const auto g = Geometry(state.range(0) != 0);
  const std::uint32_t page = static_cast<std::uint32_t>(g.PageSize());
  const auto data = Data(std::size_t{page} * kPages);
  std::vector<std::uint8_t> units(g.UnitSize() * kPages);
  auto codec = Make(g);
  for (auto _ : state) {
    // Each round numbers its pages from 0 again, so that all rounds do the same work.
    codec->SetCounter(0);
    for (std::uint32_t i = 0; i < kPages; ++i) {
      codec->EncodeBytes(data.data() + std::size_t{i} * page, page, 0, units.data() + i * g.UnitSize());
    }
    benchmark::DoNotOptimize(units.data());
  }
  // Spare bytes are left out of the rate: 2048 bytes count for each unit of 2112.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * page * kPages);
}

void BM_DecodeCorrecting(benchmark::State& state) {
  const auto g = Geometry(state.range(0) != 0);
  const std::uint32_t page = static_cast<std::uint32_t>(g.PageSize());
  const auto data = Data(std::size_t{page} * kPages);
  std::vector<std::uint8_t> units(g.UnitSize() * kPages);
  auto codec = Make(g);
  for (std::uint32_t i = 0; i < kPages; ++i) {
    codec->EncodeBytes(data.data() + std::size_t{i} * page, page, 0, units.data() + i * g.UnitSize());
  }
  std::vector<std::uint8_t> out(page);
  for (auto _ : state) {
    codec->SetCounter(0);
    for (std::uint32_t i = 0; i < kPages; ++i) {
      std::uint8_t* unit = units.data() + i * g.UnitSize();
      // The flipped byte moves from page to page: page 20 of the small card has it at 740 % 512 =
      // 228.
      unit[(i * 37) % page] ^= 0x10;  // mended again on the way out
      codec->DecodeBytes(out.data(), page, 0, unit);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * page * kPages);
}

}  // namespace

BENCHMARK(BM_Encode)->Arg(0)->Arg(1);
BENCHMARK(BM_DecodeCorrecting)->Arg(0)->Arg(1);
