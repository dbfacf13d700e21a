#include "FakeClock.h"
#include "THR_Progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

namespace {

enum class Phase_t { Connect, Send, Verify };

using Seen_t = std::tuple<Phase_t, std::uint32_t, std::uint32_t>;  // phase, position, total

// Records what each notification sees; reading back from Changed also shows
// that the lock can be taken again there.
class Recorder_t : public thr::PhasedProgress_t<Phase_t> {
 public:
  using PhasedProgress_t::PhasedProgress_t;
  std::vector<Seen_t> seen;

 protected:
  void Changed() override { seen.emplace_back(GetPhase(), GetPosition(), GetTotal()); }
};

TEST(Progress, KeepsThePositionWithinTheTotal) {
  enum Op_t { kSetPosition, kSetTotal, kAdvance, kIncrement };
  struct Step {
    Op_t op;
    std::uint32_t n;
    std::uint32_t position, total;
  } const steps[] = {
      {kSetPosition, 5, 5, 10},
      {kSetTotal, 3, 5, 5},  // not below the position
      {kAdvance, 100, 5, 5},
      {kIncrement, 0, 5, 5},  // at the total: unchanged, still notified
      {kSetTotal, 8, 5, 8},
      {kIncrement, 0, 6, 8},
      {kAdvance, 1, 7, 8},
      {kAdvance, 0xFFFFFFFF, 8, 8},  // no wrap-around
      {kSetPosition, 20, 8, 8},
      {kSetPosition, 0, 0, 8},
  };
  Recorder_t p(10, Phase_t::Connect, 15);
  EXPECT_EQ(p.GetPosition(), 10u);
  EXPECT_EQ(p.GetTotal(), 10u);
  EXPECT_TRUE(p.seen.empty());
  for (const Step& s : steps) {
    switch (s.op) {
      case kSetPosition: p.SetPosition(s.n); break;
      case kSetTotal: p.SetTotal(s.n); break;
      case kAdvance: p.Advance(s.n); break;
      case kIncrement: p.Increment(); break;
    }
    const std::size_t step = static_cast<std::size_t>(&s - steps);
    ASSERT_EQ(p.seen.size(), step + 1) << "step " << step;
    EXPECT_EQ(p.seen.back(), Seen_t(Phase_t::Connect, s.position, s.total)) << "step " << step;
  }
}

TEST(Progress, Percent) {
  struct Case {
    std::uint32_t total, position;
    double percent;
  } const cases[] = {
      {0, 0, 0.0},
      {0, 7, 0.0},
      {3, 1, 100.0 / 3},
      {3, 3, 100.0},
      {4000000000u, 3000000000u, 75.0},  // beyond 32 bits once multiplied by 100
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(thr::Progress_t(c.total, c.position).GetPercent(), c.percent) << c.total << " " << c.position;
  }
}

TEST(PhasedProgress, ReaderWakesOnceAndSeesTheLatestPhase) {
  tst::ScopedFakeClock_t clock;
  Recorder_t p(0, Phase_t::Connect);
  const thr::Event_t phaseChanged = p.GetPhaseChangedEvent();  // the reader's own copy
  EXPECT_FALSE(phaseChanged.Wait(0));
  p.SetPhase(Phase_t::Send, 100);
  p.Advance(40);
  p.seen.clear();
  p.SetPhase(Phase_t::Verify, 20);  // a smaller total than the old position

  EXPECT_TRUE(phaseChanged.Wait(thr::INFINITE));
  EXPECT_FALSE(phaseChanged.Wait(0));
  EXPECT_EQ(p.GetPhase(), Phase_t::Verify);
  EXPECT_EQ(p.GetPosition(), 0u);
  EXPECT_EQ(p.GetTotal(), 20u);
  // The last notification of a phase change already sees the new phase.
  const std::vector<Seen_t> expected = {
      {Phase_t::Send, 0, 100}, {Phase_t::Send, 0, 20}, {Phase_t::Verify, 0, 20}};
  EXPECT_EQ(p.seen, expected);
}

TEST(PhasedProgress, StopwatchRestartsWithEachPhase) {
  tst::ScopedFakeClock_t clock;
  thr::PhasedProgress_t<Phase_t> p(10, Phase_t::Connect);
  clock.Advance(700);
  EXPECT_EQ(p.GetElapsed(), 700u);
  p.SetPhase(Phase_t::Send, 10);
  EXPECT_EQ(p.GetElapsed(), 0u);
  clock.Advance(250);
  EXPECT_EQ(p.GetElapsed(), 250u);
}

}  // namespace
