// Transfers with link-protocol units: the progress adapter's texts, the
// progress thread's phase, percentage and remaining-time lines at fixed
// points of a frozen clock, and the shared percentage rule.
#include "DIO_AccessPoint.h"
#include "FakeClock.h"
#include "GDX_GpsProgressThread.h"
#include "GDX_ProgressAdapter.h"
#include "GDX_TransferThread.h"
#include "GLO_Exception.h"
#include "TUI_ProgressDlg.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every dialog call as one line, e.g. "5881=12% complete" or "title=...".
class RecordingDialog_t : public tui::ProgressDlgIntf_t {
 public:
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
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::wstring> calls;
    calls.swap(m_calls);
    return calls;
  }
  // Waits until a call equal to line has come (and takes everything so far).
  std::vector<std::wstring> TakeUntil(const std::wstring& line) {
    // The condition looks through the whole record, so a line that came before the call counts as
    // well. The 20 seconds are real time, not the fake clock's, and turn a missing line into a
    // failure instead of a hang.
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool seen = m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& c : m_calls)
        if (c == line) return true;
      return false;
    });
    EXPECT_TRUE(seen) << "no call " << std::string(line.begin(), line.end());
    std::vector<std::wstring> calls;
    calls.swap(m_calls);
    return calls;
  }

 private:
  // Called from the progress thread as well as the test's own, hence the lock. The notification
  // lets TakeUntil look again after every call.
  void Add(const std::wstring& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(line);
    m_changed.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::wstring> m_calls;
};

using Calls = std::vector<std::wstring>;

TEST(ProgressAdapter, ConstructionPreparesTheDialog) {
  tst::ScopedFakeClock_t clock;
  RecordingDialog_t send, erase;
  gdx::IOAProgressAdapter_t a(send, 0, L"Zelbrook 40");
  // Direction 0 sends. The first drawing blanks the three text lines before it shows 0 %.
  EXPECT_EQ(send.Take(), (Calls{L"bar", L"title=Sending To Zelbrook 40", L"5882=", L"5883=", L"5881=", L"pos=0",
                                L"5881=0% complete"}));
  gdx::IOAProgressAdapter_t b(erase, 2, L"Zelbrook 40");
  // Direction 2 erases and sets no title here, so the sequence is one call shorter.
  EXPECT_EQ(erase.Take(), (Calls{L"bar", L"5882=", L"5883=", L"5881=", L"pos=0", L"5881=0% complete"}));
  RecordingDialog_t receive;
  gdx::IOAProgressAdapter_t c(receive, 1, L"Quorra");
  // The title is the second call, straight after the bar.
  EXPECT_EQ(receive.Take()[1], L"title=Receiving From Quorra");
}

TEST(ProgressAdapter, PercentRoundingAndTheFiveSecondRule) {
  struct Case_t {
    std::uint32_t position, total;
    std::int64_t after;  // ms since the phase began
    const wchar_t* pos;
    const wchar_t* text;
  };
  // The remaining time is worked out from the exact share, not the rounded one: 5 of 1000 after 9
  // s leaves 9 * 995 / 5 = 1791 s, shown as 30 minutes. The rounded 1 % would give about 15.
  const Case_t cases[] = {
      {0, 0, 9000, L"pos=0", L"5881=0% complete"},           // a phase that only announces itself
      {199, 200, 0, L"pos=100", L"5881=100% complete"},      // 99.5 goes up
      {4, 1000, 9000, L"pos=0", L"5881=0% complete"},        // 0.4: never a remaining time
      {5, 1000, 9000, L"pos=1", L"5881=1% complete, 30 minute(s) remaining"},  // 0.5 rounds up to 1
      {50, 100, 5000, L"pos=50", L"5881=50% complete"},      // not more than 5000 ms yet
      {50, 100, 5001, L"pos=50", L"5881=50% complete, 5 second(s) remaining"},
  };
  for (const auto& c : cases) {
    tst::ScopedFakeClock_t clock;
    RecordingDialog_t dlg;
    gdx::IOAProgressAdapter_t a(dlg, 0, L"Unit");
    a.SetPhase(ioa::ePhaseWaypoints, c.total);
    // Drops the calls made by construction and SetPhase, so that just the redraw for the position
    // is compared.
    dlg.Take();
    // The clock moves after SetPhase because the time is measured from the start of the phase.
    clock.Advance(c.after);
    a.SetPosition(c.position);
    EXPECT_EQ(dlg.Take(), (Calls{c.pos, c.text})) << c.position << "/" << c.total << " after " << c.after;
  }
}

TEST(ProgressAdapter, PhaseLinesMarqueeAndResults) {
  tst::ScopedFakeClock_t clock;
  RecordingDialog_t dlg;
  gdx::IOAProgressAdapter_t a(dlg, 1, L"Unit");
  // Half done, so that the change of phase has a position and total to clear. The first redraw
  // already shows 0 %, and 5 never appears against the new total of 4.
  a.SetTotal(10);
  a.SetPosition(5);
  dlg.Take();
  // Position and total are redrawn under the old phase first.
  a.SetPhase(ioa::ePhaseRoutes, 4);
  EXPECT_EQ(dlg.Take(), (Calls{L"pos=0", L"5881=0% complete", L"pos=0", L"5881=0% complete",
                               L"5882=Receiving routes...", L"pos=0", L"5881=0% complete"}));
  a.SetPhase(ioa::ePhaseErase, 0);
  Calls calls = dlg.Take();
  // Only the tail is compared, since the redraws under the old phase come first. For this phase
  // the adapter shows a marquee and a fixed text in place of a percentage.
  EXPECT_EQ(Calls(calls.end() - 4, calls.end()),
            (Calls{L"5882=Transferring user data...", L"marquee", L"pos=0", L"5881=(this may take a few minutes)"}));
  a.SetPhase(ioa::ePhaseFinishing13, 0);
  calls = dlg.Take();
  // Here the marquee starts before the phase line is written, and the percentage line is blanked.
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
    p.SetPhase(ioa::ePhaseData, 2);
    d.Take();
    // The result texts depend on the direction given at construction, and finished comes last,
    // once all lines are written.
    p.SetPhase(ioa::ePhaseDone, 0);
    calls = d.Take();
    EXPECT_EQ(Calls(calls.end() - 5, calls.end()), (Calls{L"5882=", r.title, r.text, L"5881=", L"finished"}))
        << r.direction;
  }
  RecordingDialog_t bad;
  gdx::IOAProgressAdapter_t p(bad, 3, L"Unit");
  // An unknown direction passes construction and fails only here, where a result text has to be
  // chosen.
  EXPECT_THROW(p.SetPhase(ioa::ePhaseDone, 0), glo::Assert_t);
}

TEST(TransferPercent, RemainingTimeFromTheSeventhRedrawAtOnePercent) {
  // percent, long phase, expected line
  struct Step_t {
    double percent;
    bool longPhase;
    const wchar_t* text;
  };
  // The steps share one count and depend on their order. Seven redraws from 1 % to 7 % bring it to
  // 7, the long phase keeps it there and 8 % raises it to 8. 0.49 sets it back to 0, and the last
  // two steps leave it at 2.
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
  // The caller owns the count and passes it to every call, which is how it lasts from one redraw
  // to the next.
  std::uint32_t counter = 0;
  for (const auto& s : steps) {
    // The remaining time comes from a callback; a fixed word is enough to show when it is used.
    gdx::ShowTransferPercent(dlg, s.percent, s.longPhase, counter, [] { return std::wstring(L"left"); });
    const Calls calls = dlg.Take();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], L"5881=" + std::wstring(s.text)) << s.percent;
  }
  EXPECT_EQ(counter, 2u);
}

// The progress thread against a worker that drives the progress by hand.
class ProgressThreadTest : public testing::Test {
 protected:
  // The thread works on the fixture's own members, so it must be joined before they are destroyed.
  void Start(std::int32_t direction) {
    thread = std::thread([this, direction] {
      gdx::GpsProgressThread_t t(point, progress, dlg, direction);
      t.Run();
    });
  }
  // Also covers a test that stopped early at a failed assertion: the event asks the thread to end,
  // and the clock step releases a wait still in progress. Destroying a std::thread that is still
  // joinable would end the process.
  void TearDown() override {
    if (thread.joinable()) {
      terminate.Set();
      clock.Advance(1000);
      thread.join();
    }
  }
  // Lets the thread's one-second wait run out.
  void Tick() {
    // Makes sure the thread has begun its wait, because the step is meant to end exactly that one.
    clock.AwaitWaiters(1);
    clock.Advance(1000);
  }

  tst::ScopedFakeClock_t clock;
  RecordingDialog_t dlg;
  // Has to be declared before point, whose constructor is given this event.
  thr::Event_t terminate{true, false};
  dio::UIAccessPoint_t point{ui::Window_t(), tui::kServeCallMessage, terminate};
  ioa::Progress_t progress{0, ioa::ePhaseStart};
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
    // 20 of 200 is 10 %, so each round adds ten percent and one second. The position is set before
    // the tick, so the redraw that follows shows it.
    progress.SetPosition(static_cast<std::uint32_t>(20 * i));
    Tick();
    const std::wstring pos = std::to_wstring(10 * i);
    const std::wstring line = i < 7 ? L"5881=" + pos + L"% complete" : L"5881=70% complete, 3 second(s) remaining";
    EXPECT_EQ(dlg.TakeUntil(line), (Calls{L"pos=" + pos, line}));
  }
  // No tick is needed here: a change of phase reaches the dialog while the clock stands still.
  progress.SetPhase(ioa::ePhaseErase, 0);
  EXPECT_EQ(dlg.TakeUntil(L"5881=(this may take a few minutes)"),
            (Calls{L"5882=Erasing previous map set...", L"pos=0", L"5881=(this may take a few minutes)"}));
  progress.SetPhase(ioa::ePhaseData, 10);
  // The first redraw of a phase is below 1 %, so the count starts again.
  EXPECT_EQ(dlg.TakeUntil(L"5881=0% complete"), (Calls{L"5882=Receiving map set...", L"pos=0", L"5881=0% complete"}));
  progress.SetPosition(5);
  // Unlike a new phase, a new position is shown only after the one-second wait has run out.
  Tick();
  dlg.TakeUntil(L"5881=50% complete");
  progress.SetPhase(ioa::ePhaseDone, 0);
  // The done phase ends Run by itself, without the terminate event. After the join no more calls
  // can come, so the record is complete.
  thread.join();
  const Calls done = dlg.Take();
  // Stops the test before done.end() - 6 could point ahead of the first element.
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
    // Runs on the test's own thread: with the progress already at the done phase, Run returns
    // without waiting.
    gdx::GpsProgressThread_t(point, done, d, c.direction).Run();
    EXPECT_EQ(d.Take(), (Calls{L"5882=", c.title, c.text, L"5881=", L"finished", L"nobar"}));
  }
  // Told to end, the thread leaves quietly without the done texts.
  Start(0);
  progress.SetPhase(ioa::ePhaseRoutes, 3);
  // Waiting for the phase line makes sure the thread is at work before it is told to end.
  dlg.TakeUntil(L"5882=Sending routes...");
  // The clock is not advanced, so the event alone must end the thread's wait.
  terminate.Set();
  thread.join();
  for (const auto& call : dlg.Take()) EXPECT_NE(call, L"finished");
}

}  // namespace
