// Widget tests of this module run on the offscreen desktop with the
// templates of tests/res.
#pragma once

#include "AFX_Resources.h"
#include "ui.h"

#include <gtest/gtest.h>

namespace afxtest {

class UiTest : public testing::Test {
 protected:
  void SetUp() override {
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
  }
  void TearDown() override { ui::PumpMessages(); }
};

}  // namespace afxtest
