// Mutated images: whatever the bytes, opening and walking an image fails only
// with the library's own error and ends in bounded time (the sanitizers
// watch the rest).
#include "../fuzz/ImageWalk.h"
#include "FakeClock.h"
#include "Helpers.h"

#include <random>

namespace {

using namespace imgtest;
using fixture::image::File;

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  HandImage h;
  h.files.push_back(File{"ROADS", "IMG", Pattern(5000, 1), 0});
  h.files.push_back(File{"SUB", "", fixture::image::Record("IN", "X", 100, 0, 0, {40}), 1});
  h.files.push_back(File{"INDEX", "MPS", Pattern(700, 2), 2});
  Bytes plain = h.Build();
  plain.resize(25 * 2048);
  seeds.push_back(plain);
  for (auto& v : plain) v ^= IMG_kScrambleValue;
  seeds.push_back(plain);
  HandImage two;
  two.blockExponent = 0;
  two.totalBlocks = 8192;
  two.rootBlocks = 12;
  two.files.push_back(File{"LONG", "DAT", Pattern(241 * 512 + 3, 3), 0});
  Bytes long_ = two.Build();
  long_.resize((12 + 242) * 512);
  seeds.push_back(long_);
  return seeds;
}

Bytes Mutate(Bytes b, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits && !b.empty(); ++i) {
    // Most edits go where the structures are: the header and the records.
    const std::size_t span = rng() % 4 != 0 ? std::min<std::size_t>(b.size(), 12 * 512) : b.size();
    const std::size_t at = rng() % span;
    switch (rng() % 6) {
      case 0:
        b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        b[at] = static_cast<std::uint8_t>(rng());
        break;
      case 2:  // sizes, counts and block numbers love extremes
        b[at] = rng() % 2 ? 0xFF : 0x00;
        break;
      case 3:
        b.resize(rng() % b.size());
        break;
      case 4: {  // a record's in-use or sequence byte
        const std::size_t record = (at / 512) * 512;
        b[record + (rng() % 2 ? 0 : 17)] = static_cast<std::uint8_t>(rng() % 3);
        break;
      }
      default: {  // the header's geometry bytes
        const std::size_t fields[] = {64, 97, 98, 99, 100, 16, 36};
        b[fields[rng() % 7]] = static_cast<std::uint8_t>(rng());
        break;
      }
    }
  }
  return b;
}

TEST(ImgMutation, OpeningMutatedImagesOnlyFailsWithTheLibrarysError) {
  tst::ScopedFakeClock_t clock;
  std::mt19937 rng(20261214);
  const std::vector<Bytes> seeds = Seeds();
  for (const Bytes& seed : seeds) fuzz::WalkImage(seed.data(), seed.size());
  for (int i = 0; i < 600; ++i) {
    const Bytes input = Mutate(seeds[static_cast<std::size_t>(i) % seeds.size()], rng);
    fuzz::WalkImage(input.data(), input.size());
  }
}

}  // namespace
