// Calls from workers to an object on the UI thread: results, one-way calls,
// echo checks, failures on either side, and workers that stop waiting.
#include "FakeClock.h"
#include "dio_fixture.h"

#include <atomic>
#include <thread>

namespace {

using diotest::AdderProxy_t;
using diotest::kAdderId;
using diotest::Owner_t;
using diotest::UiTest;

TEST_F(UiTest, AWorkerGetsResultsAndNotesGoOneWay) {
  Owner_t owner;
  std::uint32_t sum = 0;
  bool releasedEarly = false;
  std::atomic<bool> noteReturned{false};
  // The UI side finishes the note only once the worker has gone on.
  owner.adder.afterRelease = [&] {
    while (!noteReturned) std::this_thread::yield();
    releasedEarly = true;
  };
  owner.RunModal([&](dio::UIAccessPoint_t& point) {
    dio::RemoteReference_t ref(kAdderId, point);
    AdderProxy_t adder(ref);
    sum = adder.Add(40, 2);
    adder.Note(L"noted");
    noteReturned = true;
    sum += adder.Add(1, 1);
  });
  EXPECT_EQ(sum, 44u);
  EXPECT_TRUE(releasedEarly);
  EXPECT_EQ(owner.adder.notes, std::vector<std::wstring>{L"noted"});
  EXPECT_EQ(owner.adder.calls, 3);
}

TEST_F(UiTest, AFailureOnTheUiThreadIsReportedAndReleasesTheWorker) {
  Owner_t owner;
  std::string caught;
  owner.RunModal([&](dio::UIAccessPoint_t& point) {
    dio::RemoteReference_t ref(kAdderId, point);
    AdderProxy_t adder(ref);
    try {
      adder.Fail();
    } catch (const dio::Exception_t& e) {
      caught = e.GetSourceFile();
    }
  });
  EXPECT_NE(caught.find("DIO_AccessPoint"), std::string::npos);
  EXPECT_EQ(owner.failures, std::vector<std::wstring>{L"failed on the UI thread"});
}

TEST_F(UiTest, WithoutAFailureHandlerTheErrorLeavesTheModalLoop) {
  Owner_t owner(false);
  std::atomic<bool> released{false};
  EXPECT_THROW(owner.RunModal([&](dio::UIAccessPoint_t& point) {
    dio::RemoteReference_t ref(kAdderId, point);
    AdderProxy_t adder(ref);
    try {
      adder.Fail();
    } catch (const dio::Exception_t&) {
      released = true;
    }
  }),
               glo::Exception_t);
  owner.thread.reset();
  EXPECT_TRUE(released);
}

TEST_F(UiTest, UnknownReferencesAndSelectorsAreRefusedOnTheUiThread) {
  Owner_t owner;
  int refused = 0;
  owner.RunModal([&](dio::UIAccessPoint_t& point) {
    dio::RemoteReference_t unknown({5, 1}, point);
    dio::RemoteReference_t known(kAdderId, point);
    for (dio::ReferenceIntf_t* ref : {&unknown, &known}) {
      dio::Stack_t s;
      s.Push32(ref == &unknown ? 0 : 7);  // selector 7 is not served
      try {
        ref->Dispatch(s);
      } catch (const dio::Exception_t&) {
        ++refused;
      }
    }
  });
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(owner.failures.size(), 2u);

  dio::LocalAccessPoint_t points;
  points.Register(kAdderId, owner.adder);
  EXPECT_THROW(points.Register(kAdderId, owner.adder), dio::Exception_t);
  points.Unregister(kAdderId);
  points.Register(kAdderId, owner.adder);
  EXPECT_THROW(owner.server->Serve(0), dio::Exception_t);
}

// An access point that answers in place of the UI thread, to check what the
// worker side makes of a reply.
class Replying_t : public dio::AccessPointIntf_t {
 public:
  std::function<void(dio::Stack_t&)> reply;
  void Call(dio::Stack_t& stack) override { reply(stack); }
};

TEST(WorkerSide, WrongEchoesAreErrors) {
  Replying_t point;
  dio::RemoteReference_t ref(kAdderId, point);
  AdderProxy_t adder(ref);
  const struct {
    const char* what;
    std::function<void(dio::Stack_t&)> reply;
  } cases[] = {
      {"id echo", [](dio::Stack_t& s) { s.PopId(); s.Push32(s.Pop32()); s.PushId({9, 2}); }},
      {"selector echo", [](dio::Stack_t& s) { s.PopId(); s.Pop32(); s.Push32(3); s.PushId(kAdderId); }},
  };
  for (const auto& c : cases) {
    point.reply = c.reply;
    EXPECT_THROW(adder.Fail(), dio::Exception_t) << c.what;
  }
  // A good reply passes and leaves the results.
  point.reply = [](dio::Stack_t& s) {
    s.PopId();
    const std::uint32_t selector = s.Pop32();
    const std::uint32_t sum = s.Pop32() + s.Pop32();
    s.Push32(sum);
    s.Push32(selector);
    s.PushId(kAdderId);
  };
  EXPECT_EQ(adder.Add(2, 3), 5u);
}

TEST_F(UiTest, APostToAWindowThatIsGoneFails) {
  Owner_t owner;
  ASSERT_TRUE(owner.Create({}));
  const ui::Window_t window = owner.GetWindow();
  owner.DestroyWindow();
  dio::UIAccessPoint_t point(window, diotest::kCallMessage, thr::Event_t(true, false));
  dio::Stack_t s;
  s.Push32(1);
  try {
    point.Call(s);
    FAIL();
  } catch (const dio::WindowsError_t& e) {
    EXPECT_EQ(e.GetCode(), 1400u);
    EXPECT_EQ(e.GetSubId(), "1400");
  }
}

// The worker body of the tests below: one call, and what became of it.
struct Outcome_t {
  std::atomic<int> terminated{0};
  std::atomic<int> windowGone{0};
  std::atomic<int> returned{0};
  thr::Event_t ended{true, false};
  thr::Event_t gate{true, true};
};

unsigned OneCall(dio::ThreadContext_t* context) {
  dio::UIAccessPoint_t point = context->GetUIAccessPoint();
  auto* outcome = static_cast<Outcome_t*>(context->GetArgument());
  if (!outcome->gate.Wait(0)) outcome->gate.Wait(thr::INFINITE);
  dio::RemoteReference_t ref(kAdderId, point);
  AdderProxy_t adder(ref);
  try {
    adder.Add(1, 2);
    ++outcome->returned;
  } catch (const glo::Terminate_t&) {
    ++outcome->terminated;
  } catch (const dio::WindowsError_t&) {
    ++outcome->windowGone;
  }
  outcome->ended.Set();
  return 0;
}

TEST_F(UiTest, TerminateReleasesAQueuedCallAndTheUiSkipsIt) {
  tst::ScopedFakeClock_t clock;
  Owner_t owner;
  ASSERT_TRUE(owner.Create({}));
  Outcome_t outcome;
  {
    dio::Thread_t thread(&OneCall, owner.GetWindow(), diotest::kCallMessage, &outcome, false);
    clock.AwaitWaiters(1);  // posted and waiting; the UI thread serves nothing
    EXPECT_TRUE(thread.Stop(3000));
  }
  EXPECT_EQ(outcome.terminated, 1);
  ui::PumpMessages();  // the queued call arrives now
  EXPECT_EQ(owner.adder.calls, 0);
}

TEST_F(UiTest, TerminateWhileTheUiServesLeavesTheUiWithItsOwnRecord) {
  Owner_t owner;
  Outcome_t outcome;
  owner.adder.whileServing = [&] {
    owner.thread->GetTerminateEvent().Set();
    outcome.ended.Wait(thr::INFINITE);  // the worker has given up and gone on
  };
  owner.RunModal([&](dio::UIAccessPoint_t& point) {
    dio::RemoteReference_t ref(kAdderId, point);
    AdderProxy_t adder(ref);
    try {
      adder.Add(1, 2);
    } catch (const glo::Terminate_t&) {
      ++outcome.terminated;
    }
    outcome.ended.Set();
  });
  EXPECT_EQ(outcome.terminated, 1);
  EXPECT_EQ(owner.adder.calls, 1);
}

TEST_F(UiTest, AWorkerThatOutlivesTheStopTouchesNothingOfItsOwner) {
  tst::ScopedFakeClock_t clock;
  auto owner = std::make_unique<Owner_t>();
  ASSERT_TRUE(owner->Create({}));
  Outcome_t outcome;
  outcome.gate.Reset();  // holds the worker before its call, deaf to terminate
  std::thread advancer([&clock] {
    clock.AwaitWaiters(2);  // the worker at its gate, the owner in the stop
    clock.Advance(3000);
  });
  {
    dio::Thread_t thread(&OneCall, owner->GetWindow(), diotest::kCallMessage, &outcome, false);
    clock.AwaitWaiters(1);
  }
  advancer.join();
  owner.reset();  // window, references and server gone
  outcome.gate.Set();
  outcome.ended.Wait(thr::INFINITE);
  EXPECT_EQ(outcome.windowGone, 1);
  EXPECT_EQ(outcome.returned, 0);
}

}  // namespace
