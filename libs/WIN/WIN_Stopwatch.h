// A millisecond stopwatch on the process clock's tick count.
#pragma once

#include <cstdint>

namespace win {

class Stopwatch_t {
 public:
  Stopwatch_t() { Start(); }
  void Start();
  void Stop();
  // Milliseconds since the start (to the stop when stopped), in 32-bit
  // arithmetic like the tick count it stands for.
  std::uint32_t GetElapsed() const;

 private:
  std::uint32_t m_start = 0;
  std::uint32_t m_stop = 0;
  bool m_running = false;
};

}  // namespace win
