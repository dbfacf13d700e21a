/*
 * Checks message boxes against a scripted service that answers and records them, and against the
 * default that answers without one.
 */
#include "AFX_MessageBox.h"
#include "ScriptedMessageBox.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageBox, ServiceAnswersAndRecords) {
  tst::ScriptedMessageBox_t boxes;
  boxes.Answer(afx::IDNO);
  EXPECT_EQ(afx::MessageBox(L"Use it?", afx::MB_YESNO | afx::MB_ICONQUESTION), afx::IDNO);
  // No answer is queued for this box, yet it returns IDOK and is recorded after the first.
  EXPECT_EQ(afx::MessageBoxOk(L"Done."), afx::IDOK);
  ASSERT_EQ(boxes.Shown().size(), 2u);
  EXPECT_EQ(boxes.Shown()[0].text, L"Use it?");
  EXPECT_EQ(boxes.Shown()[0].type, afx::MB_YESNO | afx::MB_ICONQUESTION);
  EXPECT_EQ(boxes.Shown()[1].type, afx::MB_OK);
}

TEST(MessageBox, DefaultServiceTakesTheFirstButton) {
  EXPECT_EQ(afx::MessageBox(L"default", afx::MB_YESNO), afx::IDYES);
  EXPECT_EQ(afx::MessageBoxOk(L"default"), afx::IDOK);
}

}  // namespace
