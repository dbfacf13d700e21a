// The wizard: pages in order, moves by the values Next and Back return,
// buttons set by posted flags, Cancel and Finish.
#include "ui_fixture.h"

#include <string>

namespace {

using uitest::UiTest;

// Records every override call except OnCancel in a log shared by all pages of a test, so one
// vector shows the order of calls across pages. The public fields are the answers the page gives,
// and a test may change them between button presses.
class Page_t : public ui::PropertyPage_t {
 public:
  // The id is both the dialog template to load and the number a move can name as its target. The
  // log is held by reference, so it has to outlive the page.
  Page_t(std::uint32_t id, std::vector<std::string>& log) : ui::PropertyPage_t(id), m_log(log) {}
  int next = 0;
  int back = 0;
  unsigned buttons = ui::PSWIZB_BACK | ui::PSWIZB_NEXT;
  bool keep = true;  // what saving the data answers
  bool cancelled = false;

  bool OnSetActive() override {
    Log("active");
    // The flags are posted, not applied here, so a test has to pump messages before it looks at
    // the buttons or presses one that this page enables.
    GetSheet()->SetWizardButtons(buttons);
    return ui::PropertyPage_t::OnSetActive();
  }
  // Runs after OnWizardNext or OnWizardBack has chosen a move. Answering false keeps the page
  // active, though the call is still logged.
  bool OnKillActive() override {
    Log("leave");
    return keep;
  }
  // The result picks the target: 0 is the neighbouring page, -1 stays, and another value is the id
  // of the page to jump to. Staying skips OnKillActive, so no "leave" follows in the log.
  int OnWizardNext() override {
    Log("next");
    return next;
  }
  int OnWizardBack() override {
    Log("back");
    return back;
  }

 protected:
  bool OnInitDialog() override {
    Log("init");
    return ui::PropertyPage_t::OnInitDialog();
  }
  void OnCancel() override { cancelled = true; }

 private:
  // Entries read like "201 init", the form the expected list is written in.
  void Log(const char* what) { m_log.push_back(std::to_string(GetTemplateId()) + " " + what); }
  std::vector<std::string>& m_log;
};

class WizardTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    for (int id : {201, 202, 203}) {
      AddTemplate(static_cast<std::uint32_t>(id),
                  "dialog 200 100 style=child caption=\"Page\"\nedit 10 130 10 60 12\ntext -1 10 10 100 8 text=\"page " +
                      std::to_string(id) + "\"\n");
    }
    // An empty dialog that serves as the parent window of a sheet, both modeless and modal.
    AddTemplate(300, "dialog 20 20 caption=\"Host\"\n");
  }
};

TEST_F(WizardTest, WalksThePagesByTheirReturnValues) {
  std::vector<std::string> log;
  Page_t p1(201, log), p2(202, log), p3(203, log);
  p1.buttons = ui::PSWIZB_NEXT;
  p1.next = 203;  // jump over the second page
  p3.buttons = ui::PSWIZB_BACK | ui::PSWIZB_FINISH;
  p3.back = 0;  // the neighbour: the second page
  p2.next = -1; // stays
  ui::Dialog_t host(300);
  ASSERT_TRUE(host.Create({}));
  ui::PropertySheet_t sheet(L"Zirareroz");
  sheet.AddPage(p1);
  sheet.AddPage(p2);
  sheet.AddPage(p3);
  ASSERT_TRUE(sheet.Create(host));
  // Delivers the button flags posted by the first page's OnSetActive; the enabled states checked
  // below depend on it.
  ui::PumpMessages();
  EXPECT_EQ(sheet.GetActiveIndex(), 0);
  EXPECT_FALSE(sheet.GetDlgItem(ui::ID_WIZBACK).IsWindowEnabled());  // posted flags applied
  EXPECT_TRUE(sheet.GetDlgItem(ui::ID_WIZNEXT).IsWindowEnabled());
  EXPECT_EQ(p1.GetWindow().GetParent(), sheet.GetWindow());
  EXPECT_EQ(p1.GetDefID(), ui::ID_WIZNEXT);
  sheet.PressButton(ui::PSBTN_FINISH);  // hidden on this page: nothing happens
  EXPECT_EQ(sheet.GetActiveIndex(), 0);

  sheet.PressButton(ui::PSBTN_NEXT);
  ui::PumpMessages();
  EXPECT_EQ(sheet.GetActivePage(), &p3);
  EXPECT_FALSE(p2.HasWindow());  // never shown, never made
  EXPECT_TRUE(sheet.GetDlgItem(ui::ID_WIZFINISH).IsWindowVisible());
  EXPECT_FALSE(sheet.GetDlgItem(ui::ID_WIZNEXT).IsWindowVisible());
  EXPECT_EQ(sheet.GetDefID(), ui::ID_WIZFINISH);

  // Page 203 answers 0, so Back leads to 202 in page order, not to 201 from where the wizard
  // jumped.
  sheet.PressButton(ui::PSBTN_BACK);
  ui::PumpMessages();
  EXPECT_EQ(sheet.GetActivePage(), &p2);
  // next is still -1, so this press adds only "202 next" to the log.
  sheet.PressButton(ui::PSBTN_NEXT);
  EXPECT_EQ(sheet.GetActivePage(), &p2);

  p2.keep = false;  // the data do not save: the move is refused
  p2.next = 0;
  sheet.PressButton(ui::PSBTN_NEXT);
  EXPECT_EQ(sheet.GetActivePage(), &p2);
  p2.keep = true;
  sheet.PressButton(ui::PSBTN_NEXT);
  EXPECT_EQ(sheet.GetActivePage(), &p3);

  // The two "202 next" in a row are the stay and the start of the refused move. The last entry is
  // "203 active" without "203 init", because a page's window is made once and kept when the page
  // is left.
  const std::vector<std::string> expected = {
      "201 init", "201 active", "201 next", "201 leave", "203 init",   "203 active", "203 back",
      "203 leave", "202 init",  "202 active", "202 next", "202 next", "202 leave", "202 next",
      "202 leave", "203 active"};
  EXPECT_EQ(log, expected);

}

TEST_F(WizardTest, ModalSheetEndsWithFinishOrCancel) {
  std::vector<std::string> log;
  Page_t p1(201, log), p2(202, log);
  p2.buttons = ui::PSWIZB_BACK | ui::PSWIZB_FINISH;
  class Sheet_t : public ui::PropertySheet_t {
   public:
    using ui::PropertySheet_t::PropertySheet_t;
    // Buttons still to be pressed, first one first; each PSM_SETWIZBUTTONS message uses up one.
    std::vector<unsigned> presses;

   protected:
    // Presses the next button once the page has set the buttons, as a user would.
    bool OnMessage(unsigned m, std::uintptr_t w, std::intptr_t l, std::intptr_t& result) override {
      // The base class goes first so that the new button flags are in force before the press is
      // queued.
      const bool handled = ui::PropertySheet_t::OnMessage(m, w, l, result);
      if (m == ui::PSM_SETWIZBUTTONS && !presses.empty()) {
        // Posted, so this handler returns before the sheet changes page or closes.
        GetWindow().PostMessage(ui::PSM_PRESSBUTTON, presses.front(), 0);
        presses.erase(presses.begin());
      }
      return handled;
    }
  };
  Sheet_t sheet(L"Zirareroz");
  sheet.AddPage(p1);
  sheet.AddPage(p2);
  // Page 201 becoming active triggers Next, then page 202 becoming active triggers Finish, which
  // ends the modal loop.
  sheet.presses = {ui::PSBTN_NEXT, ui::PSBTN_FINISH};
  EXPECT_EQ(sheet.DoModal(), ui::ID_WIZFINISH);
  EXPECT_EQ(sheet.GetActivePage(), &p2);

  Page_t q1(201, log);
  Sheet_t cancelled(L"Zirareroz");
  cancelled.AddPage(q1);
  cancelled.presses = {ui::PSBTN_CANCEL};
  EXPECT_EQ(cancelled.DoModal(), ui::IDCANCEL);
  EXPECT_TRUE(q1.cancelled);
}

TEST_F(WizardTest, PageCancelEndsTheHostAndDisabledCancelIsIgnored) {
  std::vector<std::string> log;
  Page_t p1(201, log);
  class Host_t : public ui::Dialog_t {
   public:
    using ui::Dialog_t::Dialog_t;
    // Has to be set before DoModal, since OnInitDialog uses it unchecked.
    ui::PropertySheet_t* sheet = nullptr;
    bool disableCancel = false;

   protected:
    bool OnInitDialog() override {
      sheet->Create(GetWindow());
      // Possible only after Create, which makes the button, and in time because the press below is
      // merely posted.
      if (disableCancel) sheet->GetDlgItem(ui::IDCANCEL).EnableWindow(false);
      sheet->GetWindow().PostMessage(ui::PSM_PRESSBUTTON, ui::PSBTN_CANCEL, 0);
      GetWindow().PostMessage(ui::WM_APP + 1, 0, 0);
      // Registering after the post is early enough, as a posted message waits for the message
      // loop. 77 serves as a result distinct from IDCANCEL: it comes back only if the Cancel press
      // queued earlier did not end the host.
      OnMessageDo(ui::WM_APP + 1, [this](std::uintptr_t, std::intptr_t) -> std::intptr_t {
        EndDialog(77);
        return 0;
      });
      return false;
    }
  };
  ui::PropertySheet_t sheet(L"Zirareroz");
  sheet.AddPage(p1);
  Host_t host(300);
  host.sheet = &sheet;
  EXPECT_EQ(host.DoModal(), ui::IDCANCEL);

  ui::PropertySheet_t sheet2(L"Zirareroz");
  Page_t p2(201, log);
  sheet2.AddPage(p2);
  Host_t host2(300);
  host2.sheet = &sheet2;
  host2.disableCancel = true;
  EXPECT_EQ(host2.DoModal(), 77);
  // The press was dropped before it reached the page, so OnCancel never ran.
  EXPECT_FALSE(p2.cancelled);
}

}  // namespace
