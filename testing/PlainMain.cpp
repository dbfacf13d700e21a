// The main of the platform modules' tests: GoogleTest's own, telling the
// entry's runner how each case ended.
#include "CaseReport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  tst::ReportCases();
  return RUN_ALL_TESTS();
}
