// Transfers with link-protocol units: the progress adapter's texts, the
// progress thread's phase, percentage and remaining-time lines at fixed
// points of a frozen clock, and the shared percentage rule.
#include "CpuTime.h"
#include "DIO_AccessPoint.h"
#include "FakeClock.h"
#include "GDX_GpsProgressThread.h"
#include "GDX_GpsXferThread.h"
#include "IOG_Channel.h"
#include "IOG_Exception.h"
#include "IOL_Exception.h"
#include "TUI_MessageBox.h"
#include "GDX_ProgressAdapter.h"
#include "GDX_TransferThread.h"
#include "GLO_Exception.h"
#include "TUI_ProgressDlg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every dialog call as one line, e.g. "5881=12% complete" or "title=...".
class RecordingDialog_t : public tui::ProgressDlgIntf_t {
 public:
  // Each override turns its arguments into one line and hands it to Add, so a test can compare a
  // whole sequence at once, the order of calls included.
  void SetItemText(int item, const std::wstring& text) override { Add(std::to_wstring(item) + L"=" + text); }
  void ShowItem(int item, int command) override { Add(L"show " + std::to_wstring(item) + L" " + std::to_wstring(command)); }
  void SetPos(int position) override { Add(L"pos=" + std::to_wstring(position)); }
  void SetTitle(const std::wstring& text) override { Add(L"title=" + text); }
  void Center() override { Add(L"center"); }
  void ShowProgressBar() override { Add(L"bar"); }
  void HideProgressBar() override { Add(L"nobar"); }
  void StartMarquee() override { Add(L"marquee"); }
  void StopMarquee() override { Add(L"stopmarquee"); }
  void DisableCancel() override { Add(L"disable"); }
  void EnableCancel() override { Add(L"enable"); }
  void HideCancel() override { Add(L"hidecancel"); }
  void ShowCancel() override { Add(L"showcancel"); }
  void Finished() override { Add(L"finished"); }
  void Close() override { Add(L"close"); }

  // The calls made since the last Take.
  std::vector<std::wstring> Take() {
    // Swapping under the lock empties the list in the same step that reads it, so a call made
    // meanwhile by the progress thread lands in this result or in the next one, never in neither.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::wstring> calls;
    calls.swap(m_calls);
    return calls;
  }
  // Waits until a call equal to line has come (and takes everything so far).
  std::vector<std::wstring> TakeUntil(const std::wstring& line) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The lock is held on entry and wait_for gives it up while it sleeps, so Add can run. The
    // predicate scans the whole list, so a line recorded before this call counts too.
    const bool seen = tst::AwaitWhileWorking([&](int ms) {
      return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        for (const auto& c : m_calls)
          if (c == line) return true;
        return false;
      });
    }, tst::CountedWork(m_added));  // each call is a step of the transfer
    // A missing line is noted as a failure but the function goes on, because it still has a value
    // to return; the caller's comparison then shows what did come.
    EXPECT_TRUE(seen) << "no call " << std::string(line.begin(), line.end());
    // Everything recorded by now is taken, also calls that came after the awaited line. An exact
    // comparison therefore needs a line after which the other thread draws nothing until the test
    // moves it on.
    std::vector<std::wstring> calls;
    calls.swap(m_calls);
    return calls;
  }

 private:
  // Runs on the test's thread and on the progress thread, hence the mutex. The notification lets
  // TakeUntil look at the list again after each call.
  void Add(const std::wstring& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(line);
    ++m_added;
    m_changed.notify_all();
  }
  // Counted apart from m_calls because Take and TakeUntil empty that list; this number only grows,
  // so it still shows headway after a take.
  std::atomic<std::uint64_t> m_added{0};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::wstring> m_calls;
};

using Calls = std::vector<std::wstring>;

// The constructor alone makes all these calls, before any phase is set. The title depends on the
// direction: 0 sends, 1 receives, and 2 sets no title at all.
TEST(ProgressAdapter, ConstructionPreparesTheDialog) {
  tst::ScopedFakeClock_t clock;
  RecordingDialog_t send, erase;
  gdx::IOAProgressAdapter_t a(send, 0, L"Zelbrook 40");
  EXPECT_EQ(send.Take(), (Calls{L"bar", L"title=Sending To Zelbrook 40", L"5882=", L"5883=", L"5881=", L"pos=0",
                                L"5881=0% complete"}));
  gdx::IOAProgressAdapter_t b(erase, 2, L"Zelbrook 40");
  EXPECT_EQ(erase.Take(), (Calls{L"bar", L"5882=", L"5883=", L"5881=", L"pos=0", L"5881=0% complete"}));
  RecordingDialog_t receive;
  gdx::IOAProgressAdapter_t c(receive, 1, L"Velmirat");
  // Index 1 is the title because the call that shows the bar comes first.
  EXPECT_EQ(receive.Take()[1], L"title=Receiving From Velmirat");
}

// The drawn percentage is rounded, but the time left comes from the exact one. For 5 of 1000 after
// 9 s, 0.5 % done leaves 9 * 99.5 / 0.5 = 1791 s, about 30 minutes; the drawn 1 % would have given
// about 15.
TEST(ProgressAdapter, PercentRoundingAndTheFiveSecondRule) {
  struct Case_t {
    std::uint32_t position, total;
    std::int64_t after;  // ms since the phase began
    const wchar_t* pos;
    const wchar_t* text;
  };
  const Case_t cases[] = {
      {0, 0, 9000, L"pos=0", L"5881=0% complete"},           // a phase that only announces itself
      {199, 200, 0, L"pos=100", L"5881=100% complete"},      // 99.5 goes up
      {4, 1000, 9000, L"pos=0", L"5881=0% complete"},        // 0.4: never a remaining time
      {5, 1000, 9000, L"pos=1", L"5881=1% complete, 30 minute(s) remaining"},  // 0.5 rounds up to 1
      {50, 100, 5000, L"pos=50", L"5881=50% complete"},      // not more than 5000 ms yet
      {50, 100, 5001, L"pos=50", L"5881=50% complete, 5 second(s) remaining"},
  };
  // Every case gets its own clock, dialog and adapter, so no elapsed time or earlier position
  // carries over.
  for (const auto& c : cases) {
    tst::ScopedFakeClock_t clock;
    RecordingDialog_t dlg;
    gdx::IOAProgressAdapter_t a(dlg, 0, L"Unit");
    a.SetPhase(ioa::ePhaseWaypoints, c.total);
    dlg.Take();
    // The clock has to move before SetPosition, since that call does the redraw and the time since
    // SetPhase decides whether a remaining time is added.
    clock.Advance(c.after);
    a.SetPosition(c.position);
    EXPECT_EQ(dlg.Take(), (Calls{c.pos, c.text})) << c.position << "/" << c.total << " after " << c.after;
  }
}

TEST(ProgressAdapter, PhaseLinesMarqueeAndResults) {
  tst::ScopedFakeClock_t clock;
  RecordingDialog_t dlg;
  gdx::IOAProgressAdapter_t a(dlg, 1, L"Unit");
  a.SetTotal(10);
  a.SetPosition(5);
  dlg.Take();
  // Position and total are redrawn under the old phase first.
  a.SetPhase(ioa::ePhaseRoutes, 4);
  // Two redraws come before the new text and one after it. All three show 0 %, so nothing is left
  // of the 5 of 10 set for the phase before.
  EXPECT_EQ(dlg.Take(), (Calls{L"pos=0", L"5881=0% complete", L"pos=0", L"5881=0% complete",
                               L"5882=Receiving routes...", L"pos=0", L"5881=0% complete"}));
  a.SetPhase(ioa::ePhaseErase, 0);
  Calls calls = dlg.Take();
  // Only the tail is compared, because the redraws under the old phase come first here too. This
  // phase runs the marquee and shows a fixed sentence instead of a percentage.
  EXPECT_EQ(Calls(calls.end() - 4, calls.end()),
            (Calls{L"5882=Transferring user data...", L"marquee", L"pos=0", L"5881=(this may take a few minutes)"}));
  a.SetPhase(ioa::ePhaseFinishing13, 0);
  calls = dlg.Take();
  // Here the marquee call comes before the text, the other way round from the erase phase, and the
  // percentage line is emptied.
  EXPECT_EQ(Calls(calls.end() - 4, calls.end()),
            (Calls{L"marquee", L"5882=Finalizing transfer...", L"pos=0", L"5881="}));
  a.SetPhase(static_cast<ioa::Phase_t>(15), 0);  // beyond the table: the line stays
  calls = dlg.Take();
  EXPECT_EQ(Calls(calls.end() - 2, calls.end()), (Calls{L"pos=0", L"5881=0% complete"}));

  struct Case_t {
    std::int32_t direction;
    const wchar_t* title;
    const wchar_t* text;
  };
  const Case_t results[] = {{0, L"title=Transfer Complete", L"5883=The data was successfully sent."},
                            {1, L"title=Transfer Complete", L"5883=The data was successfully received."},
                            {2, L"title=Erase Complete", L"5883=The data was successfully erased."}};
  for (const auto& r : results) {
    RecordingDialog_t d;
    gdx::IOAProgressAdapter_t p(d, r.direction, L"Unit");
    // A running phase comes first, so the end is reached from a transfer in progress; the Take
    // then drops the lines of construction and of this phase.
    p.SetPhase(ioa::ePhaseData, 2);
    d.Take();
    p.SetPhase(ioa::ePhaseDone, 0);
    calls = d.Take();
    EXPECT_EQ(Calls(calls.end() - 5, calls.end()), (Calls{L"5882=", r.title, r.text, L"5881=", L"finished"}))
        << r.direction;
  }
  RecordingDialog_t bad;
  gdx::IOAProgressAdapter_t p(bad, 3, L"Unit");
  // Direction 3 passes through the constructor, which stands outside the expectation; only the end
  // phase, which has to pick a text by direction, asserts.
  EXPECT_THROW(p.SetPhase(ioa::ePhaseDone, 0), glo::Assert_t);
}

// The counter belongs to the caller and is handed in on each call, so the rule itself keeps no
// state between redraws.
TEST(TransferPercent, RemainingTimeFromTheSeventhRedrawAtOnePercent) {
  // percent, long phase, expected line
  struct Step_t {
    double percent;
    bool longPhase;
    const wchar_t* text;
  };
  // The count goes 0 for the first step, then 1 to 7 for 1 % to 7 %, where the time first appears.
  // The long phase does not touch it, 8 % still shows the time, 0.49 sets it back to 0, and the
  // last two steps leave it at 2.
  const Step_t steps[] = {
      {0, false, L"0% complete"},    {1, false, L"1% complete"},    {2, false, L"2% complete"},
      {3, false, L"3% complete"},    {4, false, L"4% complete"},    {5, false, L"5% complete"},
      {6, false, L"6% complete"},    {7, false, L"7% complete, left remaining"},
      {50, true, L"(this may take a few minutes)"},  // the long phase leaves the count alone
      {8, false, L"8% complete, left remaining"},
      {0.49, false, L"0% complete"},  // below 1 %: the count starts again
      {1.5, false, L"2% complete"},  {99.5, false, L"100% complete"},
  };
  RecordingDialog_t dlg;
  std::uint32_t counter = 0;
  for (const auto& s : steps) {
    // The remaining time is passed as a function, so a fixed word can stand for it here and the
    // test needs no clock.
    gdx::ShowTransferPercent(dlg, s.percent, s.longPhase, counter, [] { return std::wstring(L"left"); });
    const Calls calls = dlg.Take();
    // Stops the test before calls[1] is read if the redraw made fewer than two calls.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], L"5881=" + std::wstring(s.text)) << s.percent;
  }
  EXPECT_EQ(counter, 2u);
}

// The progress thread against a worker that drives the progress by hand.
class ProgressThreadTest : public testing::Test {
 protected:
  // The direction is captured by value because Start may return before the new thread reads it.
  // The other arguments are members of the fixture, which must outlive the thread.
  void Start(std::int32_t direction) {
    thread = std::thread([this, direction] {
      gdx::GpsProgressThread_t t(point, progress, dlg, direction);
      t.Run();
    });
  }
  // Ends the thread if the test has not joined it itself, also after an early stop by a failed
  // ASSERT. Destroying a std::thread that is still joinable would end the whole program.
  void TearDown() override {
    if (thread.joinable()) {
      terminate.Set();
      // The clock is frozen, so a timed wait cannot run out by itself; this step takes it past one
      // second.
      clock.Advance(1000);
      thread.join();
    }
  }
  // Lets the thread's one-second wait run out.
  void Tick() {
    // The thread must already be waiting when the clock moves. Advanced too early, the second
    // would be over before the wait began, and the thread would then wait for a step that nobody
    // makes.
    clock.AwaitWaiters(1);
    clock.Advance(1000);
  }

  tst::ScopedFakeClock_t clock;
  RecordingDialog_t dlg;
  // Declared before point, whose initializer uses it; members are built in the order of their
  // declaration.
  thr::Event_t terminate{true, false};
  dio::UIAccessPoint_t point{ui::Window_t(), tui::kServeCallMessage, terminate};
  ioa::Progress_t progress{0, ioa::ePhaseStart};
  // Declared last, so it is destroyed before the clock, dialog and progress that the running
  // thread uses.
  std::thread thread;
};

TEST_F(ProgressThreadTest, PhasePercentAndRemainingTimeAtFixedClockPoints) {
  Start(1);
  progress.SetPhase(ioa::ePhaseWaypoints, 200);
  EXPECT_EQ(dlg.TakeUntil(L"5881=0% complete"), (Calls{L"5882=Receiving waypoints...", L"pos=0",
                                                       L"5881=0% complete"}));
  // Six redraws at 1 % or more show the percentage only, the seventh adds
  // the time left: 70 % after 7 s leaves 3 s.
  for (int i = 1; i <= 7; ++i) {
    // Of a total of 200, 20 * i is 10 * i percent. The position is set before the tick because the
    // redraw after the wait is what picks it up.
    progress.SetPosition(static_cast<std::uint32_t>(20 * i));
    Tick();
    const std::wstring pos = std::to_wstring(10 * i);
    // The redraw at 0 % before the loop leaves the count at zero, so i is also the number of
    // redraws at 1 % or more.
    const std::wstring line = i < 7 ? L"5881=" + pos + L"% complete" : L"5881=70% complete, 3 second(s) remaining";
    EXPECT_EQ(dlg.TakeUntil(line), (Calls{L"pos=" + pos, line}));
  }
  // No tick is needed here: with the clock standing still, the change of phase itself wakes the
  // thread, whereas a new position waits for the next second.
  progress.SetPhase(ioa::ePhaseErase, 0);
  // For this phase the thread has its own text, different from the progress adapter's, and it
  // makes no marquee call.
  EXPECT_EQ(dlg.TakeUntil(L"5881=(this may take a few minutes)"),
            (Calls{L"5882=Erasing previous map set...", L"pos=0", L"5881=(this may take a few minutes)"}));
  progress.SetPhase(ioa::ePhaseData, 10);
  // The first redraw of a phase is below 1 %, so the count starts again.
  EXPECT_EQ(dlg.TakeUntil(L"5881=0% complete"), (Calls{L"5882=Receiving map set...", L"pos=0", L"5881=0% complete"}));
  progress.SetPosition(5);
  Tick();
  // Waiting for this line makes sure the redraw at 5 of 10 has happened before the phase moves on
  // to the end.
  dlg.TakeUntil(L"5881=50% complete");
  progress.SetPhase(ioa::ePhaseDone, 0);
  // Run returns by itself at the end phase, without a tick. Joining before Take guarantees that
  // the last calls are in the list.
  thread.join();
  const Calls done = dlg.Take();
  // Keeps done.end() - 6 below within the list.
  ASSERT_GE(done.size(), 6u);
  EXPECT_EQ(Calls(done.end() - 6, done.end()),
            (Calls{L"5882=", L"title=Transfer Complete", L"5883=The data was successfully received.", L"5881=",
                   L"finished", L"nobar"}));
}

TEST_F(ProgressThreadTest, DoneTextsByDirectionAndTheTerminateEvent) {
  struct Case_t {
    std::int32_t direction;
    const wchar_t* title;
    const wchar_t* text;
  };
  const Case_t cases[] = {{0, L"title=Transfer Complete", L"5883=The data was successfully sent."},
                          {2, L"title=Erase Complete", L"5883=The data was successfully erased."}};
  for (const auto& c : cases) {
    ioa::Progress_t done(0, ioa::ePhaseDone);
    RecordingDialog_t d;
    // The progress is already at its end, so Run can be called on the test's own thread and
    // returns at once. This loop has to come before terminate is set, since point carries that
    // event.
    gdx::GpsProgressThread_t(point, done, d, c.direction).Run();
    EXPECT_EQ(d.Take(), (Calls{L"5882=", c.title, c.text, L"5881=", L"finished", L"nobar"}));
  }
  // Told to end, the thread leaves quietly without the done texts.
  Start(0);
  progress.SetPhase(ioa::ePhaseRoutes, 3);
  // Shows that the thread is in the middle of a phase, so the event below interrupts a running
  // display and not one that has yet to start.
  dlg.TakeUntil(L"5882=Sending routes...");
  terminate.Set();
  // The clock is not advanced, so it must be the event that ends the thread's wait.
  thread.join();
  for (const auto& call : dlg.Take()) EXPECT_NE(call, L"finished");
}

// A phase that has no line to show ends Run without the terminate event and without a tick, but it
// must not look like a finished transfer or close the dialog, as the worker may still be busy.
TEST_F(ProgressThreadTest, APhaseWithoutTextEndsTheDisplayButNotTheDialog) {
  Start(1);
  progress.SetPhase(ioa::ePhaseFinishing10, 0);
  thread.join();  // ends by itself once its report is made
  for (const auto& call : dlg.Take()) {
    EXPECT_NE(call, L"finished");
    EXPECT_NE(call, L"close");
  }
}

class RecordingBox_t : public tui::MessageBoxIntf_t {
 public:
  int Ask(const std::wstring& text, std::uint32_t type, std::uint32_t helpId) override {
    texts.push_back(text);
    // Checked on every Ask, so each notice in the tests must come with this same type and no help
    // id.
    EXPECT_EQ(type, 0x30u);
    EXPECT_EQ(helpId, 0u);
    return 1;
  }
  void Show(const std::wstring& text, std::uint32_t, std::uint32_t) override { texts.push_back(text); }
  std::vector<std::wstring> texts;
};

// Each row throws one kind of exception and states the notices expected, in order, and whether the
// dialog is closed. An empty list means that no box may appear.
TEST(WorkerCatchChain, EachFailureGetsItsNoticeAndTheDialogItsEnd) {
  const std::wstring comms =
      L"There was an error communicating with your device.\nPlease make sure your device is plugged in and turned "
      L"on.\nIf errors continue to occur, you may need to restart your device.";
  struct Case_t {
    const char* name;
    std::function<void()> fail;
    // The state of the cancel event when the failure arrives. It decides the outcome for abort
    // code 0: unset gives the communication notice and a close, set gives neither.
    bool cancelled;
    std::vector<std::wstring> boxes;
    bool closed;
  };
  const Case_t cases[] = {
      {"told already", [] { throw glo::ExitThread_t(); }, false, {}, true},
      {"cancelled", [] { throw glo::Terminate_t(GLO_HERE); }, true, {}, false},
      {"unit's error status", [] { throw iol::Abort_t(1, GLO_HERE); }, false,
       {L"The GPS has returned an error status while receiving data packets.\nThis could be due to a malfunction in "
        L"the GPS or an error in this application.\n\nIf this error continues to occur, please contact DAVIZA "
        L"Technical Support."},
       true},
      {"region not programmable", [] { throw iol::Abort_t(2, GLO_HERE); }, false,
       {L"The GPS is unable to program the requested memory region.\nThis could be due to an incompatibility between "
        L"this application and the GPS.\n\nIf this error continues to occur, please contact DAVIZA Technical "
        L"Support."},
       true},
      // Another abort code is no longer silent unless a cancel explains it.
      {"abort code 0", [] { throw iol::Abort_t(0, GLO_HERE); }, false, {comms}, true},
      {"abort code 0 after cancel", [] { throw iol::Abort_t(0, GLO_HERE); }, true, {}, false},
      {"time-out", [] { throw glo::Timeout_t(GLO_HERE); }, false, {comms}, true},
      {"send limit", [] { throw iog::SendLimitExceeded_t(L"Too many routes.", GLO_HERE); }, false,
       {L"Too many routes."}, true},
      {"invalid waypoint", [] { throw iog::InvalidUserData_t(0, "CAIRN", GLO_HERE); }, false,
       {L"An invalid waypoint was received from the GPS.\n\nTo fix this, delete the waypoint named \"CAIRN\" from "
        L"your GPS and perform the transfer again."},
       true},
      {"invalid route", [] { throw iog::InvalidUserData_t(1, "LOOP", GLO_HERE); }, false,
       {L"An invalid route was received from the GPS.\n\nTo fix this, delete the route named \"LOOP\" from your GPS "
        L"and perform the transfer again."},
       true},
      {"invalid track", [] { throw iog::InvalidUserData_t(2, "Ridge", GLO_HERE); }, false,
       {L"An invalid track was received from the GPS.\n\nIf your GPS allows it, delete the track named \"Ridge\" "
        L"from your GPS and perform the transfer again."},
       true},
      {"invalid track log", [] { throw iog::InvalidUserData_t(3, "", GLO_HERE); }, false,
       {L"An invalid track was received from the GPS.\n\nIf your GPS allows it, delete the active track log from "
        L"your GPS and perform the transfer again."},
       true},
      // Reported (the report's way is closed here), then closed.
      {"unknown reason", [] { throw iog::InvalidUserData_t(4, "X", GLO_HERE); }, false, {}, true},
      {"program error", [] { throw glo::Exception_t(GLO_HERE, std::wstring(L"broken")); }, false, {}, true},
      {"standard error", [] { throw std::runtime_error("broken"); }, false, {}, true},
      {"anything else", [] { throw 42; }, false, {}, true},
  };
  for (const auto& c : cases) {
    RecordingDialog_t dlg;
    RecordingBox_t box;
    // Created already set for the cancelled rows, as if the user had cancelled before the
    // exception came. The access point and the error handler share this one event.
    thr::Event_t cancel(true, c.cancelled);
    const dio::UIAccessPoint_t point(ui::Window_t(), tui::kServeCallMessage, cancel);
    try {
      c.fail();
    } catch (...) {
      // Has to stay inside the catch block: neither function is given the exception, so they can
      // only reach it as the one being handled.
      gdx::HandleWorkerFailure(point, dlg, [&] { gdx::HandleGpsXferErrors(box, dlg, cancel); });
    }
    EXPECT_EQ(box.texts, c.boxes) << c.name;
    // Both functions get the dialog, yet exactly one close is expected, and no call at all when
    // the transfer was cancelled.
    EXPECT_EQ(dlg.Take(), c.closed ? Calls{L"close"} : Calls{}) << c.name;
  }
}

}  // namespace
