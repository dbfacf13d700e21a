// Fuzz entry point of the disk-image reader.
#include "ImageInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ReadImageInput(data, size);
  return 0;
}
