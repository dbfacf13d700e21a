#include "GLO_StackTrace.h"

#include <dlfcn.h>
#include <execinfo.h>

namespace glo {

std::uint32_t ModuleOffset(const void* address) {
  Dl_info info{};
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  if (dladdr(address, &info) != 0 && info.dli_fbase != nullptr) {
    return static_cast<std::uint32_t>(a - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
  }
  return static_cast<std::uint32_t>(a);
}

void CaptureStack(std::vector<std::uint32_t>& trace, const void* programCounter) {
  trace.clear();
  void* frames[kMaxStackFrames + 16];
  const int n = backtrace(frames, static_cast<int>(sizeof frames / sizeof frames[0]));
  int first = 1;  // skip this function
  if (programCounter != nullptr) {
    // Return addresses point after the call; the faulting frame is the one
    // whose address is the program counter itself.
    for (int i = 0; i < n; ++i) {
      if (frames[i] == programCounter) {
        first = i;
        break;
      }
    }
  }
  for (int i = first; i < n && trace.size() < kMaxStackFrames; ++i) trace.push_back(ModuleOffset(frames[i]));
}

int WalkStack(const void* programCounter, std::vector<std::uint32_t>& trace) {
  CaptureStack(trace, programCounter);
  return 1;
}

}  // namespace glo
