// Writes the fuzz corpus of the image reader from the independent layout
// builder in testing/ (never from the library under test). Built by hand:
//   g++ -std=c++20 -I testing libs/DSK/fuzz/MakeCorpus.cpp -o /tmp/mkcorpus && /tmp/mkcorpus libs/DSK/fuzz/corpus
#include "DiskImageBytes.h"
#include <fstream>
using namespace fixture::image;
static Bytes D(std::size_t n, std::uint8_t s) { Bytes b(n); for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(s + i * 7); return b; }
static void W(const char* p, const Bytes& b) { std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size())); }
int main(int, char** argv) {
  std::string dir = argv[1];
  Header h;
  PartitionContent a{{0, 0, 40, "ONE"}, 12, {File{"A", "TXT", D(700, 1), 0}, File{"B", "", D(3000, 2), 2}}};
  PartitionContent b{{40, 1, 20, "TWO"}, 6, {File{"DIR", "", Record("IN", "X", 100, 0, 0, {9}), 1}, File{"X", "Y", D(1500, 3), 0}}};
  Bytes two = BuildImage(h, {a, b});
  W((dir + "/two-partitions.img").c_str(), two);
  for (auto& v : two) v ^= 0x21;
  W((dir + "/scrambled.img").c_str(), two);
  PartitionContent c{{0, 2, 30, "BLOCKS OF 2K"}, 3, {File{"Z", "BIN", D(5000, 4), 0}}};
  W((dir + "/big-blocks.img").c_str(), BuildImage(h, {c}));
  W((dir + "/first-sector.img").c_str(), FirstSector(h, {{0, 0, 40, "A"}}));
}
