// Mutated images: whatever the bytes, opening and walking an image fails only
// with typed errors and ends in bounded time (the sanitizers watch the rest).
#include "../fuzz/ImageInput.h"
#include "DiskImageBytes.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using fixture::image::Bytes;
using fixture::image::File;
using fixture::image::Header;
using fixture::image::PartitionContent;

Bytes Data(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  Header h;
  PartitionContent a{{0, 0, 40, "ONE"}, 12, {File{"A", "TXT", Data(700, 1), 0}, File{"B", "", Data(3000, 2), 2}}};
  PartitionContent b{{40, 1, 20, "TWO"}, 6, {File{"DIR", "", fixture::image::Record("IN", "X", 100, 0, 0, {9}), 1},
                                            File{"X", "Y", Data(1500, 3), 0}}};
  seeds.push_back(fixture::image::BuildImage(h, {a, b}));
  Bytes scrambled = seeds.back();
  for (auto& v : scrambled) v ^= 0x21;
  seeds.push_back(scrambled);
  PartitionContent c{{0, 0, 300, "BIG"}, 12, {File{"LONG", "DAT", Data(241 * 512, 4), 0}}};
  h.cylinders = 64;
  seeds.push_back(fixture::image::BuildImage(h, {c}));
  return seeds;
}

Bytes Mutate(Bytes b, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits && !b.empty(); ++i) {
    // Most edits go where the structures are: the first sectors and records.
    const std::size_t span = rng() % 2 ? std::min<std::size_t>(b.size(), 12 * 512) : b.size();
    const std::size_t at = rng() % span;
    switch (rng() % 6) {
      case 0:
        b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        b[at] = static_cast<std::uint8_t>(rng());
        break;
      case 2:  // counts, sizes and block numbers love extremes
        b[at] = rng() % 2 ? 0xFF : 0x00;
        break;
      case 3:
        b.resize(rng() % b.size());
        break;
      case 4: {  // a record's sequence or in-use byte
        const std::size_t record = (at / 512) * 512;
        b[record + (rng() % 2 ? 0 : 17)] = static_cast<std::uint8_t>(rng() % 3);
        break;
      }
      default: {  // a block number in a record
        const std::size_t slot = (at / 512) * 512 + 32 + 2 * (rng() % 240);
        if (slot + 1 < b.size()) {
          b[slot] = static_cast<std::uint8_t>(rng());
          b[slot + 1] = static_cast<std::uint8_t>(rng() % 3);
        }
        break;
      }
    }
  }
  return b;
}

TEST(Fuzz, SeedsOpenAndMutationsFailOnlyWithTypedErrors) {
  const std::vector<Bytes> seeds = Seeds();
  for (const Bytes& seed : seeds) fuzz::ReadImageInput(seed.data(), seed.size());
  std::mt19937 rng(20261214);
  for (int i = 0; i < 1500; ++i) {
    const Bytes input = Mutate(seeds[static_cast<std::size_t>(i) % seeds.size()], rng);
    fuzz::ReadImageInput(input.data(), input.size());
  }
}

}  // namespace
