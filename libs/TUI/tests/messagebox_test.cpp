// Message boxes from workers: questions wait for the answer, notices let the
// worker go on while the box stays open.
#include "DIO_Exception.h"
#include "ScriptedMessageBox.h"
#include "tui_fixture.h"

#include <atomic>

namespace {

using tuitest::Job_t;
using tuitest::JobDialog_t;
using tuitest::UiTest;

TEST_F(UiTest, AWorkersQuestionGetsTheAnswerGiven) {
  tst::ScriptedMessageBox_t boxes;
  boxes.Answer(afx::IDNO);
  boxes.Answer(afx::IDYES);
  std::vector<int> answers;
  JobDialog_t dlg(frame.GetWindow(), 0, tui::kNormalProgress, [&](Job_t& job) {
    answers.push_back(job.box.Ask(L"Overwrite the file?", afx::MB_YESNO | afx::MB_ICONQUESTION, 0));
    answers.push_back(job.box.Ask(L"Erase the unit?", afx::MB_YESNO, 17));
    job.progress.Close();
  });
  EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
  EXPECT_EQ(answers, (std::vector<int>{afx::IDNO, afx::IDYES}));
  ASSERT_EQ(boxes.Shown().size(), 2u);
  EXPECT_EQ(boxes.Shown()[0].text, L"Overwrite the file?");
  EXPECT_EQ(boxes.Shown()[0].type, afx::MB_YESNO | afx::MB_ICONQUESTION);
}

TEST_F(UiTest, ANoticeReturnsBeforeItsBoxCloses) {
  std::vector<std::wstring> events;
  std::atomic<bool> past{false};
  // The first box stays open until the worker, already past its Show, has
  // sent the second; that one opens inside the first one's loop.
  tuitest::HookBox_t hook([&](const std::wstring& text, unsigned) {
    events.push_back(L"open " + text);
    if (text == L"first") {
      while (!past || events.size() < 2) ui::PumpMessages();
    }
    events.push_back(L"close " + text);
    return afx::IDOK;
  });
  JobDialog_t dlg(frame.GetWindow(), 0, tui::kNormalProgress, [&](Job_t& job) {
    job.box.Show(L"first", afx::MB_OK, 0);
    past = true;
    job.box.Show(L"second", afx::MB_ICONWARNING, 0);
    job.progress.Close();
  });
  dlg.DoModal();
  EXPECT_EQ(events, (std::vector<std::wstring>{L"open first", L"open second", L"close second", L"close first"}));
}

TEST_F(UiTest, AnUnknownSelectorIsRefusedOnTheUiThread) {
  tst::ScriptedMessageBox_t boxes;
  JobDialog_t dlg(frame.GetWindow(), 0, tui::kNormalProgress, [&](Job_t& job) {
    dio::Stack_t s;
    s.Push32(2);
    try {
      job.boxRef.Dispatch(s);
    } catch (const dio::Exception_t&) {
      ++dlg.refused;
    }
    job.progress.Close();
  });
  dlg.DoModal();
  EXPECT_EQ(dlg.refused, 1);
  EXPECT_TRUE(boxes.Shown().empty());
  ASSERT_EQ(dlg.report->reports.size(), 1u);  // through the dialog's fatal-error report
}

}  // namespace
