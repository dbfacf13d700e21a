// Writes the fuzz corpus of the image library from the independent layout
// builder in testing/ (never from the library under test). Built by hand:
//   g++ -std=c++20 -I testing libs/IMG/fuzz/MakeCorpus.cpp -o /tmp/mkcorpus && /tmp/mkcorpus libs/IMG/fuzz/corpus
#include "DiskImageBytes.h"

#include <fstream>

using namespace fixture::image;

static Bytes D(std::size_t n, std::uint8_t s) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(s + i * 13);
  return b;
}

static void W(const std::string& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

int main(int, char** argv) {
  const std::string dir = argv[1];
  // Template 0's geometry (4 sectors, 16 heads, 32 cylinders) with 512-byte
  // blocks: 2048 blocks, a root of 12 blocks.
  Header h;
  h.spt = 4;
  h.heads = 16;
  h.cylinders = 32;
  PartitionContent small{{0, 0, 2048, "CORPUS"}, 12,
                         {File{"ROADS", "IMG", D(3000, 1), 0}, File{"INDEX", "MPS", D(700, 2), 2},
                          File{"SUB", "", Record("IN", "X", 100, 0, 0, {40}), 1}}};
  Bytes image = BuildImage(h, {small});
  // Only what the files use: a compact image.
  image.resize((12 + 6 + 2 + 1) * 512);
  W(dir + "/small.img", image);
  for (auto& v : image) v ^= 0x5A;
  W(dir + "/scrambled.img", image);
}
