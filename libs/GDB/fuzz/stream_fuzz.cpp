// Fuzz entry point of the user-data stream readers.
#include "StreamInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ReadStreamInput(data, size);
  return 0;
}
