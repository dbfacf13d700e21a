// The About box and the wizard page base, with pictures of both as the
// offscreen desktop draws them.
#include "AFX_Resources.h"
#include "GDI_Bitmap.h"
#include "KW_AboutDialog.h"
#include "KW_PropertyPage.h"
#include "ScriptedMessageBox.h"
#include "Screenshots.h"
#include "ScriptedServices.h"
#include "WIN_BuildInfo.h"
#include "rsc.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Shared fixture: each test gets the application object and the resource loader before its body
// runs.
class ShellTest : public testing::Test {
 protected:
  void SetUp() override {
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
  }
  // Handles messages still queued after the test body, so they don't carry over into the next
  // test.
  void TearDown() override { ui::PumpMessages(); }
  static std::string Shot(const char* name) { return kwtest::ScreenshotPath(name); }
};

TEST_F(ShellTest, AboutBoxShowsNameVersionAndCopyright) {
  kw::AboutDialog_t about;
  ASSERT_TRUE(about.Create({}));
  const win::BuildInfo_t& info = win::BuildInfo_t::Instance();
  EXPECT_EQ(about.GetWindow().GetWindowText(), L"About Zirareroz");
  // The four parts as the program's version data states them, whatever the build type.
  std::string block;
  // On Linux /proc/self/exe is the running binary, so the expected version comes from the test
  // program itself.
  ASSERT_TRUE(rsc::ReadVersionBlock("/proc/self/exe", block));
  const std::size_t at = block.find("FileVersion=");
  ASSERT_NE(at, std::string::npos);
  const std::string version = block.substr(at + 12, block.find('\n', at) - at - 12);
  EXPECT_EQ(about.GetDlgItem(1024).GetWindowText(), L"Zirareroz Version " + std::wstring(version.begin(), version.end()));
  EXPECT_EQ(about.GetDlgItem(1023).GetWindowText(), info.GetLegalCopyright());
  EXPECT_EQ(about.GetDlgItem(1022).GetWindowText(), L"");
  EXPECT_TRUE(about.GetDlgItem(1).IsWindowEnabled());
  ui::PumpMessages();
  EXPECT_TRUE(about.GetWindow().Grab().SavePng(Shot("about.png")));
}

TEST_F(ShellTest, AboutBoxRunsModallyUntilOk) {
  // DoModal returns only once the box has ended, so the press on OK has to be arranged from
  // inside, while the dialog initialises.
  class About_t : public kw::AboutDialog_t {
   protected:
    bool OnInitDialog() override {
      const bool r = kw::AboutDialog_t::OnInitDialog();
      // Posted rather than handled on the spot: the click waits in the queue until the modal loop
      // takes it, after initialisation is over.
      GetWindow().PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDOK, ui::BN_CLICKED), 0);
      return r;
    }
  };
  About_t about;
  EXPECT_EQ(about.DoModal(), ui::IDOK);
}

class Page_t : public kw::PropertyPage_t {
 public:
  Page_t() : kw::PropertyPage_t(9139) {}
  bool OnSetActive() override {
    GetWizardSheet<ui::PropertySheet_t>().SetWizardButtons(ui::PSWIZB_BACK | ui::PSWIZB_NEXT);
    return kw::PropertyPage_t::OnSetActive();
  }

 protected:
  bool OnInitDialog() override {
    GetDlgItem(1025).AddString(L"Feet and MPH");
    GetDlgItem(1025).AddString(L"Meters and KPH");
    GetDlgItem(1025).SetCurSel(1);
    GetDlgItem(1028).AddString(L"Express (Recommended)");
    GetDlgItem(1028).SetCurSel(0);
    GetDlgItem(1029).SetWindowText(L"/home/ann/poi");
    GetDlgItem(1032).SetCheck(ui::BST_CHECKED);
    return kw::PropertyPage_t::OnInitDialog();
  }
};

// A wizard frame holding a sheet with the page.
class Frame_t : public ui::Dialog_t {
 public:
  // The page joins the sheet here, before OnInitDialog creates the sheet's window.
  Frame_t() : ui::Dialog_t(9129), sheet(L"Zirareroz") {
    sheet.SetHasHelp(true);
    sheet.AddPage(page);
  }
  // Must stay declared before the sheet: members are destroyed in reverse order, so the page
  // outlives the sheet it was added to.
  Page_t page;
  ui::PropertySheet_t sheet;
  // Optional step to run once the dialog is up; set it before DoModal or Create, because
  // OnInitDialog tests it once.
  std::function<void()> then;

 protected:
  bool OnInitDialog() override {
    sheet.Create(GetWindow());
    if (then) GetWindow().PostMessage(ui::WM_APP + 1, 0, 0);
    // Registering after the post is fine, since the message is handled only when the queue is next
    // pumped. It is posted only if a step is set, so an empty function isn't called.
    OnMessageDo(ui::WM_APP + 1, [this](std::uintptr_t, std::intptr_t) -> std::intptr_t {
      then();
      return 0;
    });
    return false;
  }
};

TEST_F(ShellTest, PagePaintsTheBannerAndOffersHelp) {
  tst::ScriptedMessageBox_t boxes;
  tst::ScriptedHelp_t help;
  Frame_t frame;
  ASSERT_TRUE(frame.Create({}));
  ui::PumpMessages();
  EXPECT_EQ(&frame.page.GetWizardSheet<ui::PropertySheet_t>(), &frame.sheet);
  EXPECT_TRUE(frame.sheet.GetDlgItem(ui::IDHELP).IsWindowVisible());
  EXPECT_TRUE(frame.sheet.GetDlgItem(ui::IDHELP).IsWindowEnabled());

  gdi::Bitmap_t banner;
  banner.Load(kw::PropertyPage_t::kBannerId);
  EXPECT_EQ(banner.GetWidth(), 125);
  EXPECT_EQ(banner.GetHeight(), 300);
  const ui::Image_t page = frame.page.GetWindow().Grab();
  // The first pixel, one inside and the last of a 125 by 300 picture: all three match only if the
  // banner sits unscaled at the page's origin.
  for (const ui::Point_t p : {ui::Point_t{0, 0}, ui::Point_t{60, 70}, ui::Point_t{124, 299}}) {
    EXPECT_EQ(page.PixelAt(p.x, p.y), banner.GetImage().PixelAt(p.x, p.y));
  }
  EXPECT_TRUE(frame.GetWindow().Grab().SavePng(Shot("wizard.png")));

  frame.sheet.PressButton(ui::PSBTN_HELP);  // no help file beside the test program
  // Has to stop the test on a mismatch, as the next line reads element 0.
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text, L"Failed to launch help.");
}

TEST_F(ShellTest, CancelOnAPageEndsTheWizard) {
  Frame_t frame;
  // Runs from the posted message inside DoModal, so the captured frame is still alive.
  frame.then = [&frame] { frame.sheet.PressButton(ui::PSBTN_CANCEL); };
  EXPECT_EQ(frame.DoModal(), ui::IDCANCEL);
  // A page that was not added to a sheet has no window.
  Page_t alone;
  EXPECT_FALSE(alone.HasWindow());
}

}  // namespace
