/*
 * Measures elapsed time as the difference of two 32-bit ticks.
 */
#include "WIN_Stopwatch.h"

#include "GLO_Clock.h"

namespace win {

namespace {
std::uint32_t Tick() { return static_cast<std::uint32_t>(glo::GetClock().TickMilliseconds()); }
}  // namespace

void Stopwatch_t::Start() {
  m_start = Tick();
  m_running = true;
}

void Stopwatch_t::Stop() {
  m_stop = Tick();
  m_running = false;
}

// Unsigned subtraction survives one wrap: from 0xFFFFFFF0 to 0x10 is 32.
std::uint32_t Stopwatch_t::GetElapsed() const { return (m_running ? Tick() : m_stop) - m_start; }

}  // namespace win
