// Fuzz entry point of the image library's reader.
#include "ImageWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::WalkImage(data, size);
  return 0;
}
