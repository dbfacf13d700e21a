// Fuzz entry point of the TDB product file reader.
#include "ProductInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ReadProductInput(data, size);
  return 0;
}
