// Call-stack capture for error reports: return addresses as offsets into
// their module, innermost frame first, at most kMaxFrames.
#pragma once

#include <cstdint>
#include <vector>

namespace glo {

constexpr std::size_t kMaxStackFrames = 50;

// The offset of a code address within the module that holds it (the address
// itself, cut to 32 bits, when no module is found).
std::uint32_t ModuleOffset(const void* address);

// Fills the trace with the caller's stack. When programCounter is given (the
// faulting instruction of a signal), the trace starts at that frame.
void CaptureStack(std::vector<std::uint32_t>& trace, const void* programCounter);

// Exception-filter form of the walk; always returns 1.
int WalkStack(const void* programCounter, std::vector<std::uint32_t>& trace);

}  // namespace glo
