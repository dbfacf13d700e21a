// Worker threads of a window: what the procedure receives and how the
// owner stops it.
#include "FakeClock.h"
#include "dio_fixture.h"

#include <atomic>
#include <memory>
#include <thread>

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

// A dialog's stop gives its worker 3000 ms and keeps one that runs on past
// them; the dialog's end then waits for it, however long it takes, so that
// whoever opened the dialog never goes on beside its worker.
TEST_F(UiTest, TheDialogsEndWaitsForTheWorkerItsStopLeftRunning) {
  tst::ScopedFakeClock_t clock;
  Slow_t slow;
  auto worker = std::make_unique<dio::Thread_t>(&EndWhenLetGo, ui::Window_t(), diotest::kCallMessage, &slow, false);
  {
    tst::ClockPump_t pump(clock);
    dio::StopWorker(worker);
  }
  ASSERT_NE(worker, nullptr) << "the stop let go of a worker that still ran";
  EXPECT_TRUE(worker->GetTerminateEvent().Wait(0));
  EXPECT_FALSE(slow.ended);
  // Let go once the end waits (the worker waits for the test meanwhile).
  std::thread user([&] {
    clock.AwaitWaiters(2);
    slow.letGo.Set();
  });
  dio::EndWorker(worker);
  EXPECT_TRUE(slow.ended);
  EXPECT_EQ(worker, nullptr);
  user.join();
  // A worker that ends within the stop time is let go at once.
  Slow_t quick;
  quick.letGo.Set();
  worker = std::make_unique<dio::Thread_t>(&EndWhenLetGo, ui::Window_t(), diotest::kCallMessage, &quick, false);
  dio::StopWorker(worker);
  EXPECT_EQ(worker, nullptr);
  EXPECT_TRUE(quick.ended);
  dio::EndWorker(worker);  // nothing left to end
}

}  // namespace
