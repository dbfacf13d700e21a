// Worker threads of a window: what the procedure receives and how the
// owner stops it.
#include "FakeClock.h"
#include "dio_fixture.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using diotest::UiTest;

struct Probe_t {
  void* argument = nullptr;
  ui::Window_t owner;
  unsigned message = 0;
  bool terminated = false;
};

unsigned Look(dio::ThreadContext_t* context) {
  const dio::UIAccessPoint_t point = context->GetUIAccessPoint();
  auto* probe = static_cast<Probe_t*>(context->GetArgument());
  probe->argument = context->GetArgument();
  probe->owner = point.GetOwner();
  probe->message = point.GetMessage();
  probe->terminated = point.GetTerminateEvent().Wait(thr::INFINITE);
  return 0;
}

TEST_F(UiTest, TheProcedureGetsItsArgumentAndAnAccessPointForTheOwner) {
  diotest::Owner_t owner;
  ASSERT_TRUE(owner.Create({}));
  Probe_t probe;
  {
    dio::Thread_t thread(&Look, owner.GetWindow(), diotest::kCallMessage, &probe, true);
    EXPECT_FALSE(thread.HasEnded());
    thread.Resume();
    EXPECT_TRUE(thread.Stop(thr::INFINITE));  // sets terminate, which the worker waits for
  }
  EXPECT_EQ(probe.argument, &probe);
  EXPECT_EQ(probe.owner, owner.GetWindow());
  EXPECT_EQ(probe.message, diotest::kCallMessage);
  EXPECT_TRUE(probe.terminated);
}

unsigned Nothing(dio::ThreadContext_t*) { return 0; }

TEST_F(UiTest, AnEndedWorkerIsReapedWithoutWaiting) {
  tst::ScopedFakeClock_t clock;
  dio::Thread_t thread(&Nothing, {}, diotest::kCallMessage, nullptr, false);
  while (!thread.HasEnded()) std::this_thread::yield();
  EXPECT_TRUE(thread.Stop(3000));
  EXPECT_FALSE(thread.GetTerminateEvent().Wait(0));
}

// A worker slow to let go after terminate: it ends once the test says so.
struct Slow_t {
  thr::Event_t letGo{true, false};
  std::atomic<bool> ended{false};
};

unsigned EndWhenLetGo(dio::ThreadContext_t* context) {
  auto* slow = static_cast<Slow_t*>(context->GetArgument());
  context->GetUIAccessPoint().GetTerminateEvent().Wait(thr::INFINITE);
  slow->letGo.Wait(thr::INFINITE);
  slow->ended = true;
  return 0;
}

// A worker that ends within the stop time is let go at once.
TEST_F(UiTest, AWorkerEndingWithinTheStopTimeIsLetGoAtOnce) {
  tst::ScopedFakeClock_t clock;
  Slow_t quick;
  quick.letGo.Set();
  auto worker =
      std::make_unique<dio::Thread_t>(&EndWhenLetGo, ui::Window_t(), diotest::kCallMessage, &quick, false);
  dio::StopWorker(worker);
  EXPECT_EQ(worker, nullptr);
  EXPECT_TRUE(quick.ended);
  dio::EndWorker(worker);  // nothing left to end
}

// A worker that gives way only when the test lets it go, or after a minute
// of the clock: what it was given it uses up to its last step.
struct Hold_t {
  thr::Event_t letGo{true, false};
  std::atomic<bool> ended{false};
  std::atomic<bool> began{false};
  std::atomic<bool> earlierHadEnded{false};
  const Hold_t* earlier = nullptr;
};

struct Task_t {
  Hold_t* hold;
  std::vector<int> data = std::vector<int>(64, 7);
  std::shared_ptr<int> freed;  // reset with the task: counts the frees
};

unsigned HoldOn(dio::ThreadContext_t* context) {
  const std::unique_ptr<Task_t> task(static_cast<Task_t*>(context->GetArgument()));
  Hold_t& hold = *task->hold;
  hold.began = true;
  if (hold.earlier != nullptr) hold.earlierHadEnded = hold.earlier->ended.load();
  hold.letGo.Wait(60000);
  // Reaches into its start block and its task after its dialog has gone.
  const dio::UIAccessPoint_t point = context->GetUIAccessPoint();
  EXPECT_EQ(point.GetMessage(), diotest::kCallMessage);
  EXPECT_EQ(task->data[63], 7);
  hold.ended = true;
  return 0;
}

std::unique_ptr<Task_t> NewTask(Hold_t& hold, const std::shared_ptr<int>& freed = {}) {
  auto task = std::make_unique<Task_t>();
  task->hold = &hold;
  task->freed = freed;
  return task;
}

// A dialog's end gives the window back once its stop limit (3000 ms from
// the first stop) has passed, whether or not the worker has ended: a worker
// hanging in a device must not freeze the window. The worker keeps what it
// uses until it ends.
TEST_F(UiTest, TheDialogsEndGivesTheWindowBackAtTheStopLimit) {
  const struct {
    const char* name;
    bool stoppedFirst;  // Cancel stopped it before the dialog's end
    std::int64_t before;  // clock run between the stop and the end
  } cases[] = {
      {"ended without a stop", false, 0},
      {"after Cancel's stop", true, 0},
      {"after a stop that ran out long ago", true, 5000},
  };
  for (const auto& c : cases) {
    tst::ScopedFakeClock_t clock;
    auto hold = std::make_shared<Hold_t>();
    auto worker = std::make_unique<dio::Thread_t>(&HoldOn, ui::Window_t(), diotest::kCallMessage, NewTask(*hold),
                                                  std::wstring(L"unit-a"));
    while (!hold->began) std::this_thread::yield();
    const std::int64_t start = clock.TickMilliseconds();
    // The worker's minute lies past the pump's ceiling: only the stop's
    // deadline passes.
    {
      tst::ClockPump_t pump(clock, clock.TickMilliseconds() + 10000);
      if (c.stoppedFirst) {
        dio::StopWorker(worker);
        ASSERT_NE(worker, nullptr) << c.name;
      }
    }
    clock.Advance(c.before);
    {
      tst::ClockPump_t pump(clock, clock.TickMilliseconds() + 10000);
      dio::EndWorker(worker);
    }
    EXPECT_EQ(worker, nullptr) << c.name;
    EXPECT_LE(clock.TickMilliseconds() - start, 3000 + c.before) << c.name;
    EXPECT_FALSE(hold->ended) << c.name << ": the end waited for the worker";
    // Let go, it ends on its own later.
    hold->letGo.Set();
    ASSERT_TRUE(dio::AwaitUnitWorkers(thr::INFINITE)) << c.name;
    EXPECT_TRUE(hold->ended) << c.name;
  }
}

// The next worker on a unit never meets one that was let go: it begins once
// that one has ended, and a cancel meanwhile ends it without beginning,
// its argument freed. Other units go on at once.
TEST_F(UiTest, TheNextWorkerOnAUnitBeginsOnlyOnceTheOneLetGoHasEnded) {
  tst::ScopedFakeClock_t clock;
  Hold_t first;
  auto worker = std::make_unique<dio::Thread_t>(&HoldOn, ui::Window_t(), diotest::kCallMessage, NewTask(first),
                                                std::wstring(L"unit-a"));
  while (!first.began) std::this_thread::yield();
  {
    tst::ClockPump_t pump(clock, clock.TickMilliseconds() + 10000);
    dio::EndWorker(worker);
  }
  ASSERT_FALSE(first.ended);

  // Cancelled while it waits for the unit.
  Hold_t cancelled;
  auto freed = std::make_shared<int>(0);
  auto next = std::make_unique<dio::Thread_t>(&HoldOn, ui::Window_t(), diotest::kCallMessage,
                                              NewTask(cancelled, freed), std::wstring(L"unit-a"));
  // Another unit is free.
  Hold_t other;
  other.letGo.Set();
  auto elsewhere = std::make_unique<dio::Thread_t>(&HoldOn, ui::Window_t(), diotest::kCallMessage, NewTask(other),
                                                   std::wstring(L"unit-b"));
  elsewhere->GetDoneEvent().Wait(thr::INFINITE);
  dio::JoinWorker(elsewhere);
  EXPECT_TRUE(other.ended);
  dio::StopWorker(next);
  EXPECT_EQ(next, nullptr) << "a cancel while the unit was busy did not end the worker at once";
  EXPECT_FALSE(cancelled.began);
  EXPECT_EQ(freed.use_count(), 1) << "the argument of a worker that never began was kept";
  EXPECT_FALSE(first.ended);

  // Waits, and begins once the first has ended (here when the clock has run
  // its minute out).
  Hold_t second;
  second.earlier = &first;
  second.letGo.Set();
  next = std::make_unique<dio::Thread_t>(&HoldOn, ui::Window_t(), diotest::kCallMessage, NewTask(second),
                                         std::wstring(L"unit-a"));
  {
    tst::ClockPump_t pump(clock);
    next->GetDoneEvent().Wait(thr::INFINITE);
  }
  dio::JoinWorker(next);
  EXPECT_TRUE(first.ended);
  EXPECT_TRUE(second.began);
  EXPECT_TRUE(second.earlierHadEnded) << "the next worker met the one let go on the unit";
  EXPECT_TRUE(dio::AwaitUnitWorkers(0));
}

// A worker on a unit that does not give way to terminate: the dialog's end
// gives it the stop limit, the program's end the stop limit once more; then
// the process ends without waiting for it, and without destroying what it
// may still use.
TEST(WorkerDeathTest, TheProgramEndsAtItsBoundWithAWorkerLeftHanging) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    bool hangs;
    int code;
  } cases[] = {{"hanging", true, 3}, {"ended", false, 0}};
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          tst::ScopedFakeClock_t clock;
          tst::ClockPump_t pump(clock);
          Hold_t hold;
          if (!c.hangs) hold.letGo.Set();
          auto worker = std::make_unique<dio::Thread_t>(&HoldOn, ui::Window_t(), diotest::kCallMessage,
                                                        NewTask(hold), std::wstring(L"unit-c"));
          while (!hold.began) std::this_thread::yield();
          const std::int64_t start = clock.TickMilliseconds();
          dio::EndWorker(worker);
          if (clock.TickMilliseconds() - start > 3000) std::exit(4);
          dio::LeaveIfWorkersRemain(3);
          std::exit(clock.TickMilliseconds() - start > 6000 ? 5 : 0);
        },
        testing::ExitedWithCode(c.code), "")
        << c.name;
  }
}

}  // namespace
