// Worker threads of a window: what the procedure receives and how the
// owner stops it.
#include "FakeClock.h"
#include "dio_fixture.h"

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

}  // namespace
