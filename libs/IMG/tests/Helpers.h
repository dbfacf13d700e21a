// Shared helpers of the image library's tests: files in a private folder,
// byte patterns, and small hand-built images.
#pragma once

#include "DiskImageBytes.h"
#include "IMG_Exception.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace imgtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Pattern(std::size_t size, std::uint32_t seed) {
  Bytes b(size);
  std::uint32_t x = seed * 2654435761u + 7;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline Bytes Slice(const Bytes& b, std::size_t from, std::size_t count) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

inline std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return b[at] | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) | (std::uint32_t{b[at + 3]} << 24);
}

inline std::uint32_t ByteSum(const Bytes& b) {
  std::uint32_t s = 0;
  for (std::uint8_t v : b) s += v;
  return s;
}

// Runs the call and returns the library's error code, or -1 when nothing
// was thrown.
template <typename F>
int CodeOf(F&& call) {
  try {
    call();
  } catch (const IMG_Exception& e) {
    return e.GetCode();
  }
  return -1;
}

// A one-partition image in this library's layout, built by hand: template
// geometry (16 sectors, 16 heads, cylinders), 8 reserved sectors, the root
// entry on blocks 0..rootBlocks-1 and each file's blocks straight after.
struct HandImage {
  std::uint8_t blockExponent = 2;
  std::uint16_t totalBlocks = 2048;
  std::uint16_t cylinders = 32;
  std::uint16_t rootBlocks = 16;
  std::vector<fixture::image::File> files;

  std::uint32_t BlockSize() const { return 512u << blockExponent; }
  Bytes Build() const {
    fixture::image::Header h;
    h.spt = 16;
    h.heads = 16;
    h.cylinders = cylinders;
    fixture::image::PartitionContent c{{0, blockExponent, totalBlocks, "HAND"}, rootBlocks, files};
    return fixture::image::BuildImage(h, {c});
  }
};

}  // namespace imgtest
