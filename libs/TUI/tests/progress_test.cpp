// The progress dialog driven by a worker: every operation, the show delay,
// cancelling, the end with OK, reports and failures reaching the dialog's
// fatal-error report, and cancelling under heavy traffic.
#include "DIO_Exception.h"
#include "tui_fixture.h"

#include <atomic>

namespace {

using tuitest::Job_t;
using tuitest::JobDialog_t;
using tuitest::UiTest;

// The state of the dialog as the user would see it.
struct Seen_t {
  // The members start out as the empty or false state, so a value Look does not set reads as
  // "off".
  std::wstring first, second, third, title, button;
  int pos = 0;
  bool barVisible = false, secondVisible = false, buttonVisible = false, buttonEnabled = false, closeBox = false;
  bool cancelDisabled = false, done = false, shown = false, running = false;
  ui::Rect_t rect;
};

// Reads the controls directly, so it must run on the UI thread. The tests get there by calling it
// from a HookBox_t function while the worker waits in its box.
Seen_t Look(JobDialog_t& d) {
  Seen_t s;
  const ui::Window_t w = d.GetWindow();
  s.first = d.GetDlgItem(tui::kFirstLineId).GetWindowText();
  s.second = d.GetDlgItem(tui::kSecondLineId).GetWindowText();
  s.third = d.GetDlgItem(tui::kThirdLineId).GetWindowText();
  s.title = w.GetWindowText();
  const ui::Window_t button = d.GetDlgItem(ui::IDCANCEL);
  s.button = button.GetWindowText();
  s.buttonVisible = !button.IsWindowVisible() ? false : true;
  s.buttonEnabled = button.IsWindowEnabled();
  s.closeBox = (w.GetStyle() & ui::WS_SYSMENU) != 0;
  s.pos = d.GetProgressCtrl().GetWindow().GetPos();
  s.barVisible = d.GetProgressCtrl().GetWindow().IsWindowVisible();
  s.secondVisible = d.GetDlgItem(tui::kSecondLineId).IsWindowVisible();
  s.cancelDisabled = d.IsCancelDisabled();
  s.done = d.IsDone();
  s.shown = d.IsShown();
  s.rect = w.GetWindowRect();
  // For a bar of another type the cast gives null and running keeps its false, so a false here
  // means either a stopped marquee or no marquee at all.
  if (auto* bar = dynamic_cast<tui::IndefiniteProgressCtrl_t*>(&d.GetProgressCtrl())) s.running = bar->IsRunning();
  return s;
}

// The worker changes the dialog through its proxy and asks a box after each group of calls. The
// box's function takes a snapshot, and the expectations run on the snapshots once the dialog has
// closed. The index in seen is the number in the comment beside each check.
TEST_F(UiTest, AWorkerDrivesEveryOperation) {
  std::vector<Seen_t> seen;
  // The hook must exist before the dialog, yet needs the dialog. The pointer is filled in before
  // DoModal, which is early enough because the worker starts in OnInitDialog.
  JobDialog_t* current = nullptr;
  tuitest::HookBox_t look([&](const std::wstring&, unsigned) {
    seen.push_back(Look(*current));
    return afx::IDOK;
  });
  // The box serves as a meeting point: the worker waits in Ask while the UI thread looks, so no
  // snapshot can catch a half-done group of calls.
  const auto check = [](Job_t& job) { job.box.Ask(L"look", afx::MB_OK, 0); };
  JobDialog_t dlg(frame.GetWindow(), 0, tui::kIndefiniteProgress, [&](Job_t& job) {
    check(job);  // 0: as initialised
    job.progress.SetItemText(tui::kFirstLineId, L"Sending to");
    job.progress.SetItemText(tui::kThirdLineId, L"\u00DCbertragung");
    job.progress.SetTitle(L"Transfer");
    // The position is set before the bar is hidden, and snapshot 1 still expects 30: hiding must
    // not reset it.
    job.progress.SetPos(30);
    job.progress.HideProgressBar();
    job.progress.ShowItem(tui::kSecondLineId, tui::SW_HIDE);
    job.progress.StopMarquee();
    job.progress.DisableCancel();
    check(job);  // 1
    job.progress.ShowProgressBar();
    job.progress.ShowItem(tui::kSecondLineId, tui::SW_SHOW);
    job.progress.StartMarquee();
    job.progress.EnableCancel();
    check(job);  // 2
    job.progress.HideCancel();
    check(job);  // 3
    job.progress.HideCancel();
    check(job);  // 4: unchanged
    job.progress.ShowCancel();
    job.progress.ShowCancel();
    check(job);  // 5
    // Centred before snapshot 6 is taken, because the rectangle compared at the end comes from
    // that snapshot.
    job.progress.Center();
    job.progress.Finished();
    check(job);  // 6
    job.progress.Close();
  });
  current = &dlg;
  EXPECT_EQ(dlg.DoModal(), ui::IDOK);  // closed after Finished
  EXPECT_EQ(dlg.stopJobs, 0);           // Close does not stop the job
  // An assertion that ends the test, since the lines below index seen up to 6 and would read past
  // the end of a shorter vector.
  ASSERT_EQ(seen.size(), 7u);

  EXPECT_EQ(seen[0].first, L"");
  EXPECT_EQ(seen[0].second, L"Initializing...");
  EXPECT_EQ(seen[0].button, L"&Abort");
  EXPECT_TRUE(seen[0].running);
  EXPECT_TRUE(seen[0].closeBox);

  EXPECT_EQ(seen[1].first, L"Sending to");
  EXPECT_EQ(seen[1].third, L"\u00DCbertragung");
  EXPECT_EQ(seen[1].title, L"Transfer");
  EXPECT_EQ(seen[1].pos, 30);
  EXPECT_FALSE(seen[1].barVisible);
  EXPECT_FALSE(seen[1].secondVisible);
  EXPECT_FALSE(seen[1].running);
  EXPECT_FALSE(seen[1].buttonEnabled);
  EXPECT_FALSE(seen[1].closeBox);
  EXPECT_TRUE(seen[1].cancelDisabled);

  EXPECT_TRUE(seen[2].barVisible);
  EXPECT_TRUE(seen[2].secondVisible);
  EXPECT_TRUE(seen[2].running);
  EXPECT_TRUE(seen[2].buttonEnabled);
  EXPECT_TRUE(seen[2].closeBox);
  EXPECT_FALSE(seen[2].cancelDisabled);

  // Hiding the button must also take away the close box and report cancelling as disabled,
  // otherwise the user could still cancel by another way.
  EXPECT_FALSE(seen[3].buttonVisible);
  EXPECT_FALSE(seen[3].closeBox);
  EXPECT_TRUE(seen[3].cancelDisabled);
  EXPECT_FALSE(seen[4].buttonVisible);
  EXPECT_TRUE(seen[4].cancelDisabled);

  EXPECT_TRUE(seen[5].buttonVisible);
  EXPECT_TRUE(seen[5].closeBox);
  EXPECT_FALSE(seen[5].cancelDisabled);

  EXPECT_EQ(seen[6].button, L"OK");
  EXPECT_TRUE(seen[6].done);
  const ui::Rect_t f = frame.GetWindow().GetWindowRect();
  const ui::Rect_t r = seen[6].rect;
  // Both halves are rounded down separately, as the expected value must be to the pixel. With a
  // frame from 0 to 400 and a dialog 301 wide this gives 200 - 150 = 50, while (400 - 301) / 2
  // would give 49.
  EXPECT_EQ(r.left, (f.left + f.right) / 2 - r.Width() / 2);
  EXPECT_EQ(r.top, (f.top + f.bottom) / 2 - r.Height() / 2);
  EXPECT_TRUE(dlg.report->reports.empty());
}

// The marquee calls reach a bar that has no marquee. They must neither throw nor report, and Close
// without Finished ends the dialog with IDCANCEL, not IDOK.
TEST_F(UiTest, MarqueeCallsOnANormalBarChangeNothing) {
  JobDialog_t dlg(frame.GetWindow(), 0, tui::kNormalProgress, [&](Job_t& job) {
    job.progress.StartMarquee();
    job.progress.StopMarquee();
    job.progress.Close();
  });
  EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
  EXPECT_TRUE(dlg.report->reports.empty());
  // Work counts a dio::Exception_t that leaves the body, so zero shows that none of the three
  // calls was refused.
  EXPECT_EQ(dlg.refused, 0);
}

// The user's buttons, pressed from inside a box the job asks.
void Press(JobDialog_t& d, int id) { d.GetWindow().SendMessage(ui::WM_COMMAND, ui::MakeWParam(id, ui::BN_CLICKED), 0); }
// Goes through the system command rather than the button's, so that the dialog's handling of its
// close box is tested as a path of its own.
void CloseBox(JobDialog_t& d) { d.GetWindow().SendMessage(ui::WM_SYSCOMMAND, ui::SC_CLOSE, 0); }

// Covers both sides of the cancel switch: while it is off, three ways of closing leave the dialog
// open, and once it is on, one press stops a worker that is blocked in a proxy call.
TEST_F(UiTest, CancelStopsTheJobUnlessDisabled) {
  JobDialog_t* current = nullptr;
  std::vector<bool> stillOpen;
  tuitest::HookBox_t user([&](const std::wstring& text, unsigned) {
    JobDialog_t& d = *current;
    if (text == L"try") {
      // Escape, the close box and Abort: all ignored while disabled.
      Press(d, ui::IDCANCEL);
      CloseBox(d);
      Press(d, ui::IDOK);  // Enter before the job is done
      // One entry for each "try" box, taken after all three presses, so a single press that got
      // through makes it false.
      stillOpen.push_back(!d.IsEnding());
    } else {
      // The worker cannot return from Ask before this function does, so StopJob has to break off
      // the waiting call. The call then throws glo::Terminate_t in the worker, which Work counts.
      Press(d, ui::IDCANCEL);  // stops the worker, which waits for this very box
    }
    return afx::IDOK;
  });
  // Set by the worker and read by the test's thread, hence atomic. It stays false because Ask
  // throws instead of returning.
  std::atomic<bool> afterCancel{false};
  JobDialog_t dlg(frame.GetWindow(), 0, tui::kNormalProgress, [&](Job_t& job) {
    job.progress.DisableCancel();
    job.box.Ask(L"try", afx::MB_OK, 0);
    job.progress.HideCancel();  // no change: already disabled
    job.box.Ask(L"try", afx::MB_OK, 0);
    // One EnableCancel undoes both DisableCancel and HideCancel: the calls do not nest, and the
    // next press must take effect.
    job.progress.EnableCancel();
    job.box.Ask(L"cancel", afx::MB_OK, 0);
    afterCancel = true;
  });
  current = &dlg;
  EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
  EXPECT_EQ(stillOpen, (std::vector<bool>{true, true}));
  EXPECT_EQ(dlg.stopJobs, 1);
  EXPECT_TRUE(dlg.stoppedInTime);
  EXPECT_EQ(dlg.terminated, 1);
  EXPECT_FALSE(afterCancel);
}

// Once the job is finished, Enter and the button both mean OK. StopJob still runs once here,
// unlike in the first test, where the worker closed the dialog itself.
TEST_F(UiTest, AfterFinishedTheButtonEndsWithOk) {
  JobDialog_t* current = nullptr;
  tuitest::HookBox_t user([&](const std::wstring& text, unsigned) {
    Press(*current, text == L"enter" ? ui::IDOK : ui::IDCANCEL);
    return afx::IDOK;
  });
  for (const wchar_t* how : {L"enter", L"button"}) {
    JobDialog_t dlg(frame.GetWindow(), 0, tui::kNormalProgress, [&](Job_t& job) {
      job.progress.Finished();
      job.box.Show(how, afx::MB_OK, 0);
    });
    // Each round has a dialog of its own, so the pointer is set anew before the worker can ask its
    // box.
    current = &dlg;
    EXPECT_EQ(dlg.DoModal(), ui::IDOK) << how;
    EXPECT_EQ(dlg.stopJobs, 1) << how;
  }
}

// Each case sets a position, perhaps finishes, and then asks one box, in which the timer message
// is sent by hand. IsShown is recorded before and after it, giving the two values the table
// expects.
TEST_F(UiTest, AShowDelayKeepsTheDialogHiddenUntilItsTimer) {
  const struct {
    const char* what;
    // The cases pin one value on each side of the limit: 60 counts as far along and 10 does not.
    int pos;
    bool finish;
    bool shownBeforeTimer;
    bool shownAfterTimer;
  } cases[] = {
      {"far along when the delay ends: never shown", 60, false, false, false},
      {"early when the delay ends: shown", 10, false, false, true},
      {"finished before the delay: shown to wait for OK", 60, true, true, true},
  };
  for (const auto& c : cases) {
    JobDialog_t* current = nullptr;
    std::vector<bool> shown;
    tuitest::HookBox_t look([&](const std::wstring&, unsigned) {
      JobDialog_t& d = *current;
      shown.push_back(d.IsShown());
      // Sent directly, so the test need not wait for the delay of 2000 and knows the message has
      // been handled when the next line reads the state.
      d.GetWindow().SendMessage(ui::WM_TIMER, 1, 0);  // the delay ends
      shown.push_back(d.IsShown());
      // The rectangle is checked just where the dialog is visible. A dialog shown late must have
      // its size and be centred like one shown at once.
      if (d.IsShown()) {
        const ui::Rect_t f = frame.GetWindow().GetWindowRect();
        const ui::Rect_t r = d.GetWindow().GetWindowRect();
        EXPECT_GT(r.Width(), 0);
        EXPECT_EQ(r.left, (f.left + f.right) / 2 - r.Width() / 2);
      }
      return afx::IDOK;
    });
    JobDialog_t dlg(frame.GetWindow(), 2000, tui::kNormalProgress, [&](Job_t& job) {
      job.progress.SetPos(c.pos);
      // Finished comes before the timer and must show the dialog by itself, since the user has to
      // be able to press OK.
      if (c.finish) job.progress.Finished();
      job.box.Ask(L"look", afx::MB_OK, 0);
      job.progress.Close();
    });
    current = &dlg;
    dlg.DoModal();
    EXPECT_EQ(shown, (std::vector<bool>{c.shownBeforeTimer, c.shownAfterTimer})) << c.what;
  }
}

// Two ways lead to the report: the worker hands over an exception through the proxy, and a call
// fails on the UI thread. The second also comes back to the worker as a dio::Exception_t.
TEST_F(UiTest, ReportsAndFailuresOfTheWorkerReachTheFatalErrorReport) {
  JobDialog_t dlg(frame.GetWindow(), 0, tui::kNormalProgress, [&](Job_t& job) {
    err::ProxyFatalDialog_t(job.fatalRef, glo::Exception_t("libs/X/job.cpp", 12, std::wstring(L"job failed")));
    try {
      job.progress.SetItemText(4242, L"nowhere");  // no such control: fails on the UI thread
    } catch (const dio::Exception_t&) {
      // Caught inside the body rather than in Work, so that the job goes on to Close.
      ++dlg.refused;
    }
    job.progress.Close();
  });
  EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
  EXPECT_EQ(dlg.refused, 1);
  // The order is that of the worker's calls, and the two entries are indexed below, so a wrong
  // count ends the test here.
  ASSERT_EQ(dlg.report->reports.size(), 2u);
  EXPECT_EQ(dlg.report->reports[0].file, "libs/X/job.cpp");
  EXPECT_EQ(dlg.report->reports[0].message, L"job failed");
  EXPECT_EQ(dlg.report->reports[1].message, L"Resource Id: 4242");
}

// The bar is 150 wide, so 150 / 26 = 5, plus 2 gives 7 bands of 13 lines, 91 in all. The first
// band starts left of the bar at -25, so that moving the stripes right leaves no gap at that edge.
TEST(IndefiniteBar, StripesRepeatEveryTwentySixPixels) {
  const auto lines = tui::IndefiniteProgressCtrl_t::Stripes({0, 0, 150, 14}, 0);
  ASSERT_EQ(lines.size(), 7u * 13u);  // 150 / 26 + 2 bands
  EXPECT_EQ(lines[0].from, (ui::Point_t{-25, 0}));
  // The lines slope at 45 degrees: over the height of 14 they move 14 to the right, from -25 to
  // -11.
  EXPECT_EQ(lines[0].to, (ui::Point_t{-11, 14}));
  // The second band starts at index 13, one period on: -25 + 26 = 1.
  EXPECT_EQ(lines[13].from, (ui::Point_t{1, 0}));
  const auto moved = tui::IndefiniteProgressCtrl_t::Stripes({0, 0, 150, 14}, 25);
  EXPECT_EQ(moved[0].from, (ui::Point_t{0, 0}));  // one pixel per phase
}

// Twenty rounds switch between the two bar styles and move the moment of the cancel, to meet
// different states of the traffic between the threads.
TEST_F(UiTest, CancellingDuringHeavyProgressNeverDeadlocks) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> calls{0};
    JobDialog_t dlg(frame.GetWindow(), 0, round % 2 ? tui::kIndefiniteProgress : tui::kNormalProgress,
                    [&](Job_t& job) {
                      // The loop has no exit of its own. It ends when a proxy call throws
                      // glo::Terminate_t after the dialog has stopped the thread.
                      for (int i = 0;; ++i) {
                        job.progress.SetPos(i % 100);
                        job.progress.SetItemText(tui::kThirdLineId, std::to_wstring(i));
                        // The user cancels while the calls keep coming.
                        if (++calls == 50 + round * 10) {
                          job.point.GetOwner().PostMessage(ui::WM_COMMAND,
                                                           ui::MakeWParam(ui::IDCANCEL, ui::BN_CLICKED), 0);
                        }
                      }
                    });
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL) << round;
    // A deadlock shows up here as Stop giving up, rather than as a normal end.
    EXPECT_TRUE(dlg.stoppedInTime) << round;
    EXPECT_EQ(dlg.terminated, 1) << round;
  }
}

}  // namespace
