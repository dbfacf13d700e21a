// Feeds outside bytes to every device data type: the first byte picks the
// type, the rest is the packet body.
#include "TypeRun.h"
#include "WIN_ResString.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A track without a name takes its name from the program's own string table.
  static const bool ready = win::SetResourceModule(nullptr) || true;
  (void)ready;
  if (size == 0 || size > 4096) return 0;
  iog_fuzz::Run(data[0], std::vector<std::uint8_t>(data + 1, data + size));
  return 0;
}
