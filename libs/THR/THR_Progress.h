// How far a long operation is, shared by the worker that writes it and the
// progress display that reads it. The phased form adds the current phase, an
// event that wakes the reader when the phase changes, and a stopwatch for
// estimating the time left.
#pragma once

#include "GLO_NonCopyable.h"
#include "GLO_Time.h"
#include "THR_CriticalSection.h"
#include "THR_Event.h"
#include "WIN_Stopwatch.h"

#include <cstdint>
#include <string>

namespace thr {

// Every operation holds the object's lock for its whole duration, Changed
// included. The position never exceeds the total.
class Progress_t : public glo::NonCopyable_t {
 public:
  explicit Progress_t(std::uint32_t total, std::uint32_t position = 0);
  virtual ~Progress_t();

  void SetPosition(std::uint32_t position);
  // The total never drops below the position.
  void SetTotal(std::uint32_t total);
  void Advance(std::uint32_t units);
  // Notifies even at the total, where the position stays.
  void Increment();

  std::uint32_t GetPosition() const;
  std::uint32_t GetTotal() const;
  // 0 to 100; 0 while the total is 0.
  double GetPercent() const;

 protected:
  // Runs on the writing thread with the lock held, so an override must not
  // wait for the reading thread.
  virtual void Changed() {}

  CriticalSection_t& GetLock() const { return m_lock; }

 private:
  mutable CriticalSection_t m_lock;
  std::uint32_t m_position;
  std::uint32_t m_total;
};

template <class Phase_t>
class PhasedProgress_t : public Progress_t {
 public:
  PhasedProgress_t(std::uint32_t total, Phase_t initialPhase, std::uint32_t position = 0)
      : Progress_t(total, position), m_phaseChanged(false, false), m_phase(initialPhase) {}

  // Starts a phase of the given number of units from 0 and wakes the reader.
  void SetPhase(Phase_t phase, std::uint32_t total) {
    CriticalSectionLock_t lock(GetLock());
    SetPosition(0);
    SetTotal(total);
    m_stopwatch.Start();
    m_phaseChanged.Set();
    m_phase = phase;
    Changed();
  }

  Phase_t GetPhase() const {
    CriticalSectionLock_t lock(GetLock());
    return m_phase;
  }

  // Auto reset: phase changes between two waits wake the reader once, and it
  // reads the current phase.
  const Event_t& GetPhaseChangedEvent() const { return m_phaseChanged; }

  // Milliseconds since the current phase began.
  std::uint32_t GetElapsed() const {
    CriticalSectionLock_t lock(GetLock());
    return m_stopwatch.GetElapsed();
  }

  // The time this phase still needs at its pace so far, as a text; a phase
  // without progress yet has nothing to go by and reads as no time left.
  std::wstring GetRemainingText() const {
    CriticalSectionLock_t lock(GetLock());
    const double percent = GetPercent();
    const double elapsed = m_stopwatch.GetElapsed();
    double remaining = 0;
    if (percent > 0) remaining = elapsed / (percent / 100) - elapsed;
    const auto milliseconds =
        remaining <= 0 ? 0u : remaining >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(remaining);
    return glo::TimeSpan_t(milliseconds / 1000).Format();
  }

 private:
  Event_t m_phaseChanged;
  Phase_t m_phase;
  win::Stopwatch_t m_stopwatch;
};

}  // namespace thr
