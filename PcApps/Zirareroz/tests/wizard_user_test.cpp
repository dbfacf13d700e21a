// The wizard as a user meets it: keys, mouse clicks that come fast, a build
// that takes its time, a folder that cannot be written, the window menu, the
// frame's place, long file names, the finish texts, whole button texts, the
// focus on every tab stop and the search shown as running.

#include "UserWalk.h"

namespace {

TEST_F(UserWalkTest, EnterFollowsTheWizardsRule) {
  Open();
  // The welcome page has nothing to type into: Enter presses Next.
  Enter();
  ASSERT_EQ(Page(), kw::kOutputChoicePage);
  // On a radio button Enter presses Next, not the button.
  Click(Item(2047));
  Enter(Item(2047));
  ASSERT_EQ(Page(), kw::kFolderPage);
  EXPECT_EQ(Sheet().GetOutputMode(), kw::WizardSheet_t::kToFolder);
  Type(2055, m_out.Path().wstring());
  // With Shift or Ctrl held Enter is no one's.
  Enter(Item(2055), true);
  Enter(Item(2055), false, true);
  EXPECT_EQ(Page(), kw::kFolderPage);
  Enter(Item(2055));
  ASSERT_EQ(Page(), kw::kGlobalSettingsPage);
  Type(1029, m_data.Path().wstring());
  Item(1028).SetCurSel(1);  // Manual
  Enter(Item(1028));
  ASSERT_EQ(Page(), kw::kFileSettingsPage);
  // A check box with the focus is pressed itself.
  Enter(Item(1042));
  EXPECT_EQ(Item(1042).GetCheck(), ui::BST_CHECKED);
  EXPECT_EQ(Item(1030).GetWindowText(), L"Please choose the settings for the file Shops.csv");
  Click(Button(ui::ID_WIZNEXT));
  Click(Button(ui::ID_WIZNEXT));  // the last file: the build, with the mouse
  ASSERT_EQ(Page(), kw::kFinishPage);
  // Finish is the default button and has the focus, whatever was clicked last.
  EXPECT_TRUE(Button(ui::ID_WIZFINISH).HasFocus());
  Enter();
  EXPECT_TRUE(m_frame.HasEnded());
  EXPECT_EQ(m_frame.GetEndResult(), ui::IDOK);
  EXPECT_TRUE(m_boxes.Shown().empty());  // no "Failed to launch help."
  EXPECT_TRUE(m_help.opened.empty());
}

// In Manual mode Enter from the distance of one file's alert brings the next
// file, whose alert has no distance: the edit that had the focus is greyed,
// and the next Enter still moves on, never back to the first file.
TEST_F(UserWalkTest, EnterMovesOnWhenTheNextFileGreysTheFocusedEdit) {
  Open();
  ToGlobalSettings(m_out.Path().wstring());
  Type(1029, m_data.Path().wstring());
  Item(1028).SetCurSel(1);  // Manual
  Click(Button(ui::ID_WIZNEXT));
  ASSERT_EQ(Page(), kw::kFileSettingsPage);
  EXPECT_EQ(Item(1030).GetWindowText(), L"Please choose the settings for the file Shops.csv");
  Click(Item(1019));  // proximity alerts
  Click(Item(1033));  // by distance
  ASSERT_TRUE(Item(1036).IsWindowEnabled());
  Type(1036, L"250");
  Enter(Item(1036));
  ASSERT_EQ(Page(), kw::kFileSettingsPage);
  EXPECT_EQ(Item(1030).GetWindowText(), L"Please choose the settings for the file Speed 50.csv");
  EXPECT_FALSE(Item(1036).IsWindowEnabled());
  EXPECT_FALSE(Button(ui::ID_WIZBACK).HasFocus());
  Enter();
  EXPECT_EQ(Page(), kw::kFinishPage);
  EXPECT_TRUE(std::filesystem::exists(m_out.Path("Poi.vlx")));
}

// A folder that cannot take the file is told on the page where it is chosen,
// before the build; one that goes bad after that is told by the save, and the
// wizard stays usable either way.
TEST_F(UserWalkTest, UnwritableOutputFolderKeepsTheWizard) {
  const std::wstring told = L"The POI file could not be saved as ";
  Open();
  m_out.Write("Poi.vlx/old.txt", "kept");  // the file's name is taken by a folder
  Click(Button(ui::ID_WIZNEXT));
  Click(Item(2047));
  Click(Button(ui::ID_WIZNEXT));
  ASSERT_EQ(Page(), kw::kFolderPage);
  Type(2055, m_out.Path().wstring());
  Click(Button(ui::ID_WIZNEXT));
  EXPECT_EQ(Page(), kw::kFolderPage);
  ASSERT_EQ(m_boxes.Shown().size(), 1u);
  EXPECT_EQ(m_boxes.Shown()[0].text.rfind(told + m_out.WPath("Poi.vlx") + L".", 0), 0u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_out.Path()), {}), 1);  // nothing left by the check

  tst::TempDir_t later;
  Type(2055, later.Path().wstring());
  Click(Button(ui::ID_WIZNEXT));
  ASSERT_EQ(Page(), kw::kGlobalSettingsPage);
  later.Write("Poi.vlx/old.txt", "kept");
  Type(1029, m_data.Path().wstring());
  Click(Button(ui::ID_WIZNEXT));
  EXPECT_FALSE(m_frame.HasEnded());
  EXPECT_EQ(Page(), kw::kGlobalSettingsPage);
  ASSERT_EQ(m_boxes.Shown().size(), 2u);
  EXPECT_EQ(m_boxes.Shown()[1].text.rfind(told + later.WPath("Poi.vlx") + L".", 0), 0u);
  EXPECT_EQ(tst::ReadFile(later.Path("Poi.vlx/old.txt")), "kept");
  EXPECT_EQ(BuiltFiles(), std::vector<std::string>{});  // the next try builds again
  EXPECT_TRUE(Button(ui::ID_WIZNEXT).IsWindowEnabled());  // the page is usable again
  EXPECT_TRUE(Item(1029).IsWindowEnabled());
  // Another folder then takes the file.
  tst::TempDir_t other;
  Click(Button(ui::ID_WIZBACK));
  ASSERT_EQ(Page(), kw::kFolderPage);
  Type(2055, other.Path().wstring());
  Click(Button(ui::ID_WIZNEXT));
  Click(Button(ui::ID_WIZNEXT));
  EXPECT_EQ(Page(), kw::kFinishPage);
  EXPECT_TRUE(std::filesystem::exists(other.Path("Poi.vlx")));
  EXPECT_EQ(m_boxes.Shown().size(), 2u);
}

TEST_F(UserWalkTest, BuildRunsBesideAWindowThatKeepsPainting) {
  WaitingConverter();
  Open();
  ToGlobalSettings(m_out.Path().wstring());
  Type(1029, m_data.Path().wstring());
  struct Seen_t {
    int waitCursors = 0;
    bool pageEnabled = true;
    bool nextEnabled = true;
    bool cancelEnabled = false;
    bool painted = false;
  };
  Seen_t seen;
  int tries = 0;
  m_frame.OnMessageDo(ui::WM_APP + 30, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
    if (ui::GetWaitCursorDepth() == 0 && ++tries < 100) {  // not building yet
      m_frame.GetWindow().PostMessage(ui::WM_APP + 30);
      return 0;
    }
    seen.waitCursors = ui::GetWaitCursorDepth();
    seen.pageEnabled = Sheet().GetActivePage()->GetWindow().IsWindowEnabled();
    seen.nextEnabled = Button(ui::ID_WIZNEXT).IsWindowEnabled();
    seen.cancelEnabled = Button(ui::IDCANCEL).IsWindowEnabled();
    const ui::Image_t picture = m_frame.GetWindow().Grab();
    seen.painted = picture.SavePng(kwtest::ScreenshotPath("page-building.png"));
    Release();
    return 0;
  });
  m_frame.GetWindow().PostMessage(ui::WM_APP + 30);
  Click(Button(ui::ID_WIZNEXT));
  RestorePath();
  EXPECT_GT(seen.waitCursors, 0);
  EXPECT_FALSE(seen.pageEnabled);
  EXPECT_FALSE(seen.nextEnabled);
  EXPECT_TRUE(seen.cancelEnabled);
  EXPECT_TRUE(seen.painted);
  EXPECT_EQ(Page(), kw::kFinishPage);
  EXPECT_EQ(ui::GetWaitCursorDepth(), 0);
  EXPECT_TRUE(std::filesystem::exists(m_out.Path("Poi.vlx")));
  EXPECT_TRUE(m_boxes.Shown().empty());
  // Saved, no copy stays while the finish page is up.
  EXPECT_EQ(BuiltFiles(), std::vector<std::string>{});
}

TEST_F(UserWalkTest, CancelWhileBuildingEndsTheWizardWithNothingSaved) {
  WaitingConverter();
  Open();
  ToGlobalSettings(m_out.Path().wstring());
  Type(1029, m_data.Path().wstring());
  m_frame.OnMessageDo(ui::WM_APP + 31, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
    Click(Button(ui::IDCANCEL));
    Release();
    return 0;
  });
  m_frame.GetWindow().PostMessage(ui::WM_APP + 31);
  Click(Button(ui::ID_WIZNEXT));
  RestorePath();
  EXPECT_TRUE(m_frame.HasEnded());
  EXPECT_EQ(m_frame.GetEndResult(), ui::IDCANCEL);
  EXPECT_NE(Page(), kw::kFinishPage);
  EXPECT_FALSE(std::filesystem::exists(m_out.Path("Poi.vlx")));
  EXPECT_EQ(BuiltFiles(), std::vector<std::string>{});
}

TEST_F(UserWalkTest, FastClicksMeetTheButtonsTheirPageSet) {
  Open();
  // Welcome, output choice, folder: each click right after the last.
  ui::SendClick(Button(ui::ID_WIZNEXT));
  ui::SendClick(Item(2047));
  ui::SendClick(Button(ui::ID_WIZNEXT));
  ui::PumpMessages();
  ASSERT_EQ(Page(), kw::kFolderPage);
  Type(2055, m_out.Path().wstring());
  // Back twice in a row: the output-choice page has no Back, even for a click
  // that comes before the page's own buttons were set.
  ui::SendClick(Button(ui::ID_WIZBACK));
  ui::SendClick(Button(ui::ID_WIZBACK));
  ui::PumpMessages();
  EXPECT_EQ(Page(), kw::kOutputChoicePage);
  ui::SendClick(Item(2047));
  ui::SendClick(Button(ui::ID_WIZNEXT));
  ui::SendClick(Button(ui::ID_WIZNEXT));
  ui::PumpMessages();
  EXPECT_EQ(Page(), kw::kGlobalSettingsPage);
}

TEST_F(UserWalkTest, AboutOpensFromTheFramesOwnMenu) {
  Open();
  kw::WizardFrame_t& frame = m_frame;
  std::vector<std::wstring> about;
  int step = 0;
  int waits = 0;
  const auto activeBy = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  bool askedFocus = false;
  const auto next = [&frame] { frame.GetWindow().PostMessage(ui::WM_APP + 32); };
  // Each step is a posted message, served by whichever loop runs then: the
  // menu's, the About box's, or the test's own pumping.
  frame.OnMessageDo(ui::WM_APP + 32, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
    const int now = step++;
    if (now == 0 || now == 3) {  // a right click on the page, then Shift+F10
      next();
      const ui::Window_t page = frame.GetSheet().GetActivePage()->GetWindow();
      if (now == 0) {
        ui::SendContextMenu(page, {200, 120});
      } else {
        ui::SendKey(page, ui::VK_F10, true);
      }
    } else if (now == 1 || now == 4) {
      if (!ui::IsMenuOpen() && ++waits < 100) {  // not open yet
        --step;
      } else if (!ui::ChooseMenuItem(L"&About Zirareroz...")) {
        ADD_FAILURE() << "no About command in the menu";
        ui::CloseMenu();
      }
      next();
    } else if (now == 2 || now == 5) {
      ui::Dialog_t* box = ui::GetActiveOwner().GetDialog();
      QWidget* boxWindow = box ? FrameWidget(*box) : nullptr;
      if (now == 5 && boxWindow && QApplication::activeWindow() != boxWindow &&
          std::chrono::steady_clock::now() < activeBy) {
        // A key goes to the active window: the user sees the box take the
        // focus first (or clicks on it, when a busy window manager leaves it without).
        if (!askedFocus && std::chrono::steady_clock::now() > activeBy - std::chrono::seconds(10)) {
          askedFocus = true;
          boxWindow->activateWindow();
        }
        --step;
        next();
      } else if (box != nullptr && box != &frame) {
        about.push_back(box->GetWindow().GetWindowText());
        // The first is closed by OK, the second by Escape, which closes the
        // box alone and never cancels the wizard behind it.
        if (now == 2) {
          box->EndDialog(ui::IDOK);
        } else {
          ui::SendKey(box->GetDlgItem(ui::IDOK), ui::VK_ESCAPE);
        }
        next();
      } else if (++waits < 100) {
        --step;  // the box is not up yet
        next();
      }
    } else if (now == 6) {
      ui::Dialog_t* box = ui::GetActiveOwner().GetDialog();
      if (box != nullptr && box != &frame) {
        ADD_FAILURE() << "Escape left the About box open";
        box->EndDialog(ui::IDOK);
      }
    }
    return 0;
  });
  next();
  for (int i = 0; i < 1000 && step < 7; ++i) ui::PumpMessages();
  while (step < 7 && std::chrono::steady_clock::now() < activeBy) ui::PumpMessages();
  EXPECT_EQ(about, (std::vector<std::wstring>{L"About Zirareroz", L"About Zirareroz"}));
  EXPECT_FALSE(m_frame.HasEnded());
}

// Inside a text field of a page a right click, the context-menu key or
// Shift+F10 opens the field's own menu with the window menu's commands after
// it: About opens from there.
TEST_F(UserWalkTest, AboutOpensFromATextFieldsMenu) {
  Open();
  Click(Button(ui::ID_WIZNEXT));
  Click(Item(2047));
  Click(Button(ui::ID_WIZNEXT));
  ASSERT_EQ(Page(), kw::kFolderPage);
  kw::WizardFrame_t& frame = m_frame;
  std::vector<QStringList> menus;
  std::vector<std::wstring> boxes;
  bool stepping = false;
  const auto next = [&frame] { frame.GetWindow().PostMessage(ui::WM_APP + 33); };
  // Served by whichever loop runs: the menu's, the About box's, the test's.
  frame.OnMessageDo(ui::WM_APP + 33, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
    if (!stepping) return 0;
    ui::Dialog_t* box = ui::GetActiveOwner().GetDialog();
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      QStringList texts;
      for (QAction* a : menu->actions()) texts << a->text().section(QLatin1Char('\t'), 0, 0);
      menus.push_back(texts);
      if (!ui::ChooseMenuItem(L"&About Zirareroz...")) ui::CloseMenu();
    } else if (box != nullptr && box != &frame) {
      boxes.push_back(box->GetWindow().GetWindowText());
      box->EndDialog(ui::IDOK);
      return 0;
    }
    next();
    return 0;
  });
  const auto openIn = [&](int field, bool byKey) {
    const std::size_t before = boxes.size();
    stepping = true;
    next();
    if (byKey) {
      ui::SendKey(Item(field), ui::VK_F10, true);
    } else {
      ui::SendContextMenu(Item(field), {5, 5});
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (boxes.size() == before && std::chrono::steady_clock::now() < deadline) ui::PumpMessages();
    stepping = false;  // what is left of the steps does nothing
    ui::PumpMessages();
  };
  openIn(2055, false);
  openIn(2055, true);
  Type(2055, m_out.Path().wstring());
  Click(Button(ui::ID_WIZNEXT));
  ASSERT_EQ(Page(), kw::kGlobalSettingsPage);
  openIn(1029, false);
  openIn(1029, true);
  EXPECT_EQ(boxes, std::vector<std::wstring>(4, L"About Zirareroz"));
  ASSERT_EQ(menus.size(), 4u);
  for (const QStringList& texts : menus) {
    EXPECT_TRUE(texts.contains(QStringLiteral("Select All"))) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("&About Zirareroz..."))) << texts.join(QLatin1Char('|')).toStdString();
  }
  EXPECT_FALSE(m_frame.HasEnded());
  EXPECT_EQ(Page(), kw::kGlobalSettingsPage);
}

TEST_F(UserWalkTest, FrameHoldsTheSheetOffsetAndSitsCentred) {
  Open();
  const ui::Window_t frame = m_frame.GetWindow();
  const ui::Rect_t margin = m_frame.MapDialogRect({0, 0, kw::WizardFrame_t::kSheetLeft, kw::WizardFrame_t::kSheetTop});
  const ui::Rect_t sheet = frame.ScreenToClient(Sheet().GetWindow().GetWindowRect());
  EXPECT_GT(margin.Width(), 0);
  EXPECT_EQ(sheet.left, margin.Width());
  EXPECT_EQ(sheet.top, margin.Height());
  const ui::Rect_t client = frame.GetClientRect();
  EXPECT_EQ(client.Width(), sheet.Width() + margin.Width());
  EXPECT_EQ(client.Height(), sheet.Height() + margin.Height());
  // On a busy machine the window manager may not have framed the window yet,
  // and the program hears of the frame only after the server has it: the
  // outer rectangle it reads is then the server's.
  if (uitest::X11_t::OnX()) {
    uitest::X11_t x;
    if (x.ManagerRuns()) {
      const auto id = static_cast<xcb_window_t>(FrameWidget(m_frame)->winId());
      EXPECT_TRUE(x.AwaitFramed(id));
      EXPECT_TRUE(x.AwaitHeard(id, [&] {
        const ui::Rect_t r = frame.GetWindowRect();
        return QRect(r.left, r.top, r.Width(), r.Height());
      })) << "the frame's outer rectangle is not the one the server shows";
      ui::PumpMessages();
    }
  }
  const ui::Rect_t outer = frame.GetWindowRect();
  const ui::Rect_t desktop = ui::GetDesktopWindowRect();
  // A window manager frames the window after it was placed: its title bar
  // and borders may shift it by their size.
  const int slackX = 2 + outer.Width() - client.Width();
  const int slackY = 2 + outer.Height() - client.Height();
  EXPECT_LE(std::abs((outer.left + outer.right) - (desktop.left + desktop.right)), slackX);
  EXPECT_LE(std::abs((outer.top + outer.bottom) - (desktop.top + desktop.bottom)), slackY);
}

// The frame has a fixed size: the window manager is told so, and is given
// nothing to maximise.
TEST_F(UserWalkTest, FrameOffersTheDesktopNothingToMaximize) {
  if (!uitest::X11_t::OnX()) GTEST_SKIP() << "not on an X display";
  Open();
  uitest::ExpectFixedWithoutMaximize(FrameWidget(m_frame), "wizard frame");
}

TEST_F(UserWalkTest, LongFileNamesStayInsideTheirHeading) {
  tst::TempDir_t data;
  const std::string words = "Campsites and picnic places along the old northern coast road with all their opening hours";
  const std::string word = "Campsites_and_picnic_places_along_the_old_northern_coast_road_with_all_their_opening_hours_too";
  data.Write(words + ".csv", "1,1,A\n");
  data.Write(word + ".csv", "2,2,B\n");
  Open();
  ToGlobalSettings(m_out.Path().wstring());
  Type(1029, data.Path().wstring());
  Item(1028).SetCurSel(1);  // Manual
  Click(Button(ui::ID_WIZNEXT));
  for (int file = 0; file < 2; ++file) {
    ASSERT_EQ(Page(), kw::kFileSettingsPage);
    const ui::Window_t heading = Item(1030);
    EXPECT_LE(heading.GetTextHeight(), heading.GetClientRect().Height()) << file;
    EXPECT_LE(heading.GetWindowRect().bottom, Item(1042).GetWindowRect().top) << file;
    const std::wstring text = heading.GetWindowText();
    EXPECT_EQ(text.rfind(L"Please choose the settings for the file ", 0), 0u) << file;
    EXPECT_EQ(text.substr(text.size() - 4), L".csv") << file;
    if (file == 0) Click(Button(ui::ID_WIZNEXT));
  }
  Shot("page-file-long-name.png");
}

TEST_F(UserWalkTest, FinishTextsByRoadAndUnit) {
  class Zelpad_t : public gdx::Palm_t {
   public:
    const std::wstring& GetName() const override { return m_name; }
    const std::set<int>& GetCapabilities() const override { return m_caps; }

   private:
    std::wstring m_name = L"Ann's Zelpad";
    std::set<int> m_caps;
  };
  class Unit_t : public gdx::Device_t {
   public:
    const std::wstring& GetName() const override { return m_name; }
    const std::set<int>& GetCapabilities() const override { return m_caps; }

   private:
    std::wstring m_name = L"Trail 20";
    std::set<int> m_caps;
  };
  const Zelpad_t palm;
  const Unit_t unit;
  const std::wstring installed25 = win::ResString_t(2037, GLO_HERE).Format(L"25", GLO_HERE);
  const glo::Optional_t<std::wstring> none;
  EXPECT_EQ(kw::FinishPage_t::ResultText(none, none, kw::WizardSheet_t::kToDevice, 25, &palm),
            installed25 + L"\n\n" + Text(5774));
  EXPECT_EQ(kw::FinishPage_t::ResultText(none, none, kw::WizardSheet_t::kToDevice, 25, &unit), installed25);
  EXPECT_EQ(kw::FinishPage_t::ResultText(none, none, kw::WizardSheet_t::kToFolder, 7, nullptr),
            L"Congratulations! You have successfully installed 7 Points Of Interest to your computer.");
  EXPECT_EQ(kw::FinishPage_t::ResultText(glo::Optional_t<std::wstring>(L"broken"), glo::Optional_t<std::wstring>(L"gone"),
                                         kw::WizardSheet_t::kToDevice, 25, &palm),
            L"broken");
  EXPECT_EQ(kw::FinishPage_t::ResultText(none, glo::Optional_t<std::wstring>(Text(2050)), kw::WizardSheet_t::kToDevice,
                                         25, &palm),
            L"Congratulations! You have successfully removed all custom POI's from your device.");
}

}  // namespace

namespace {

// Every radio button, check box and push button of the pages and of the
// device picker shows its whole text, and "< Back" and "Next >" do not touch.
TEST_F(UserWalkTest, ButtonsShowTheirWholeText) {
  ui::PropertySheet_t sheet(L"Every page");
  std::vector<std::unique_ptr<ui::PropertyPage_t>> pages;
  OpenEveryPage(sheet, pages, {136u, 143u, 146u, 133u, 142u, 139u, 138u, 132u, 8413u});
  if (HasFatalFailure()) return;
  int buttons = 0;
  const QString title = QString::fromStdWString(m_frame.GetWindow().GetWindowText());
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->windowTitle() != title) continue;
    for (QAbstractButton* b : top->findChildren<QAbstractButton*>()) {
      if (b->text().isEmpty() || b->isHidden()) continue;
      EXPECT_LE(b->sizeHint().width(), b->width()) << b->text().toStdString();
      ++buttons;
    }
  }
  EXPECT_GE(buttons, 14);
  const ui::Rect_t back = sheet.GetDlgItem(ui::ID_WIZBACK).GetWindowRect();
  const ui::Rect_t next = sheet.GetDlgItem(ui::ID_WIZNEXT).GetWindowRect();
  EXPECT_LT(back.right, next.left);
  sheet.DestroyWindow();
}

// Every page of the wizard keeps the wizard's margin from the window's edge
// and shows each of its texts whole.
TEST_F(UserWalkTest, EveryPageKeepsItsMarginAndShowsItsWholeText) {
  ui::PropertySheet_t sheet(L"Every page");
  std::vector<std::unique_ptr<ui::PropertyPage_t>> pages;
  OpenEveryPage(sheet, pages,
                {kw::kWelcomePage, kw::kOutputChoicePage, kw::kFolderPage, kw::kUnitSelectionPage, kw::kOverridePage,
                 kw::kGlobalSettingsPage, kw::kFileSettingsPage, kw::kFinishPage});
  if (HasFatalFailure()) return;
  const ui::Rect_t margin = pages.front()->MapDialogRect({0, 0, 7, 7});
  int checked = 0;
  const QString title = QString::fromStdWString(m_frame.GetWindow().GetWindowText());
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->windowTitle() != title) continue;
    for (QStackedWidget* stack : top->findChildren<QStackedWidget*>()) {
      if (stack->count() != sheet.GetPageCount()) continue;  // the wizard's own, with the first page only
      for (int i = 0; i < stack->count(); ++i) {
        EXPECT_TRUE(kwtest::PageLayoutHolds(stack->widget(i), QSize(margin.Width(), margin.Height()),
                                            "page " + std::to_string(pages[static_cast<std::size_t>(i)]->GetTemplateId())));
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 8);
  sheet.DestroyWindow();
}

}  // namespace

namespace {

// Waits until the frame is the active window. A window manager may leave a
// window that maps while the machine is busy without the focus; the user
// then clicks on it, and this asks for it the same way.
bool AwaitActive(QWidget* frame) {
  const auto waitFor = [frame](int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (QApplication::activeWindow() != frame && std::chrono::steady_clock::now() < deadline) {
      ui::PumpMessages();
      std::this_thread::yield();
    }
    return QApplication::activeWindow() == frame;
  };
  if (frame == nullptr) return false;
  if (waitFor(5)) return true;
  frame->activateWindow();
  return waitFor(10);
}

// Tab from the focused control through the page and the wizard's buttons
// back to where it started: every stop is a control the user can see and
// use, and the picture of the window changes where the focus has gone to.
void TabRoundShowsTheFocus(QWidget* frame, const char* page, int atLeast) {
  SCOPED_TRACE(page);
  QWidget* const first = QApplication::focusWidget();
  ASSERT_NE(first, nullptr);
  QImage before = frame->grab().toImage();
  int stops = 0;
  for (QWidget* focus = first; stops < 30;) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(focus, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &release);
    ui::PumpMessages();
    focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    ++stops;
    const QImage after = frame->grab().toImage();
    const QRect where(focus->mapTo(frame, QPoint(0, 0)), focus->size());
    const std::string what = std::string(focus->metaObject()->className()) + " at " + std::to_string(where.x()) + "," +
                             std::to_string(where.y());
    EXPECT_TRUE(focus->isVisible()) << what;
    EXPECT_TRUE(focus->isEnabled()) << what;
    EXPECT_TRUE(frame->rect().contains(where)) << what;
    EXPECT_FALSE(where.isEmpty()) << what;
    EXPECT_TRUE(before.copy(where) != after.copy(where)) << what << " shows no focus";
    before = after;
    if (focus == first) break;
  }
  EXPECT_EQ(QApplication::focusWidget(), first) << "the round does not come back";
  EXPECT_GE(stops, atLeast);
}

// Tab on the two settings pages, on a display with a window manager (only
// an active window draws its focus).
TEST_F(UserWalkTest, EveryTabStopOfTheSettingsPagesShowsTheFocus) {
  if (!uitest::X11_t::OnX()) GTEST_SKIP() << "not on an X display";
  Open();
  ToGlobalSettings(m_out.Path().wstring());
  Type(1029, m_data.Path().wstring());
  QWidget* frame = FrameWidget(m_frame);
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(AwaitActive(frame));

  // Folder, Browse..., the two lists, < Back, Next >, Cancel, Help.
  Item(1029).SetFocus();
  ui::PumpMessages();
  TabRoundShowsTheFocus(frame, "settings", 8);
  EXPECT_TRUE(frame->grab().save(QString::fromStdString(kwtest::ScreenshotPath("page-settings-tab.png"))));

  // The two check boxes, the speed alert and its speed, and the wizard's four.
  Item(1028).SetCurSel(1);  // Manual
  Click(Button(ui::ID_WIZNEXT));
  ASSERT_EQ(Page(), kw::kFileSettingsPage);
  Click(Item(1019));
  Item(1042).SetFocus();
  ui::PumpMessages();
  TabRoundShowsTheFocus(frame, "file settings", 8);
}

}  // namespace

namespace {

// The wait cursor of the desktop's theme may be animated: the server then
// shows frames without a name; every cursor a program sets by its name
// carries the name.
bool IsWaitCursor(const kwtest::CursorImage_t& shown, const kwtest::CursorImage_t& wait) {
  return !shown.Empty() && (shown.name == wait.name || shown.name.empty());
}

// The search for units holds the window for seconds, on the unit page when
// it opens and again on "Find Device". While it runs the X server shows the
// wait cursor over the window, and "Find Device" and the list are greyed and
// drawn so; afterwards the normal cursor is back and both are live. The
// simulated unit keeps its answer to the product request until the test has
// looked, from the unit's own thread, at what the server shows.
TEST_F(UserWalkTest, DeviceSearchShowsItIsRunning) {
  if (!uitest::X11_t::OnX()) GTEST_SKIP() << "not on an X display";
  kwtest::X11Pointer_t x;
  ASSERT_TRUE(x.Connected());
  tst::SimFixture_t fixture;
  fixture.description = "Brackenridge Nav 2 Software";
  fixture.protocols = {{'A', 10}, {'A', 100}, {'D', 108}, {'A', 917}, {'D', 917}};
  tst::SimCore_t answers(fixture);  // the unit's own answers, given once the test has looked
  tst::SimCore_t core(fixture);
  struct Seen_t {
    kwtest::CursorImage_t cursor;
    QImage button;
    bool findEnabled = true;
    bool listEnabled = true;
  };
  struct Hold_t {
    std::mutex mutex;
    bool armed = false;
    QRect button;      // "Find Device" on the screen
    QRect frame;       // the whole window on the screen
    QImage greyed;     // how "Find Device" looks greyed, once known
    kwtest::CursorImage_t wait;
    QWidget* find = nullptr;
    QWidget* list = nullptr;
    std::vector<Seen_t> seen;
    QImage picture;
  } hold;
  core.SetAnswer(tst::SimCore_t::kProductRequest, [&](const iol::Frame_t& request) {
    std::lock_guard<std::mutex> lock(hold.mutex);
    if (hold.armed) {
      hold.armed = false;
      // The search may have sent its request a moment before the window
      // showed it; the server is asked until it does, for a bounded time.
      kwtest::X11Pointer_t server;
      Seen_t seen;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      do {
        seen.cursor = server.Current();
        seen.button = server.Grab(hold.button.x(), hold.button.y(), hold.button.width(), hold.button.height());
        if (IsWaitCursor(seen.cursor, hold.wait) && (hold.greyed.isNull() || seen.button == hold.greyed)) break;
        std::this_thread::yield();
      } while (std::chrono::steady_clock::now() < deadline);
      // The UI thread is held in the search: its widgets keep still.
      seen.findEnabled = hold.find->isEnabled();
      seen.listEnabled = hold.list->isEnabled();
      hold.picture = server.Grab(hold.frame.x(), hold.frame.y(), hold.frame.width(), hold.frame.height());
      hold.seen.push_back(std::move(seen));
    }
    return answers.Answer(request);
  });
  tst::PtyUnit_t pty(core);
  spo::SerialSettings_t& serial = spo::SerialSettings_t::Instance();
  serial.GetDoSerial().Set(true);
  serial.GetDoAutoSerial().Set(false);
  serial.GetSerialPort().Set(pty.GetPortName());
  // The walks after this one search no port, however this one ends.
  const std::shared_ptr<void> unsetPort(nullptr, [&serial](void*) {
    serial.GetDoSerial().Set(false);
    serial.GetSerialPort().Set(L"");
  });
  const auto screenRect = [](ui::Window_t w) {
    const ui::Rect_t r = w.GetWindowRect();
    return QRect(r.left, r.top, r.Width(), r.Height());
  };
  // Polls the server, pumping the window's messages, for a bounded time.
  const auto until = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      ui::PumpMessages();
      std::this_thread::yield();
    }
    return done();
  };

  // The pointer rests on "Next >"; what it shows there normally, and what
  // the wait cursor looks like.
  Open();
  // Placed by the window manager once it is active.
  ASSERT_TRUE(AwaitActive(FrameWidget(m_frame)));
  const QRect next = screenRect(Button(ui::ID_WIZNEXT));
  x.MoveTo(next.center().x(), next.center().y());
  ASSERT_TRUE(until([&] { return !x.Current().name.empty(); }));
  const kwtest::CursorImage_t normal = x.Current();
  kwtest::CursorImage_t wait;
  {
    ui::WaitCursor_t busy;
    until([&] { return x.Current() != normal; });
    wait = x.Current();
  }
  ASSERT_FALSE(wait.name.empty());
  ASSERT_FALSE(normal.name.empty());
  ASSERT_NE(wait.name, normal.name);
  ASSERT_TRUE(until([&] { return x.Current() == normal; }));

  // The unit page opens; its first search is due once the page is painted.
  Click(Button(ui::ID_WIZNEXT));
  ASSERT_EQ(Page(), kw::kOutputChoicePage);
  Click(Item(2045));
  ui::SendClick(Button(ui::ID_WIZNEXT));
  ASSERT_EQ(Page(), kw::kUnitSelectionPage);
  auto* page = dynamic_cast<kw::UnitSelectionPage_t*>(Sheet().GetActivePage());
  ASSERT_NE(page, nullptr);
  const ui::Window_t find = page->GetPicker().GetDlgItem(8415);
  const ui::Window_t list = page->GetPicker().GetDlgItem(8414);
  {
    std::lock_guard<std::mutex> lock(hold.mutex);
    hold.button = screenRect(find);
    hold.frame = screenRect(m_frame.GetWindow());
    hold.wait = wait;
    for (QWidget* w : QApplication::allWidgets()) {
      const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
      if (w->isVisible() && r == hold.button && qobject_cast<QPushButton*>(w)) hold.find = w;
      if (w->isVisible() && r == screenRect(list) && w->inherits("QComboBox")) hold.list = w;
    }
    ASSERT_NE(hold.find, nullptr);
    ASSERT_NE(hold.list, nullptr);
    hold.armed = true;
  }
  const auto searched = [&](std::size_t n) {
    std::lock_guard<std::mutex> lock(hold.mutex);
    return hold.seen.size() >= n && ui::GetWaitCursorDepth() == 0 && find.IsWindowEnabled();
  };
  ASSERT_TRUE(until([&] { return searched(1); }));
  {
    std::lock_guard<std::mutex> lock(hold.mutex);
    EXPECT_TRUE(IsWaitCursor(hold.seen[0].cursor, wait))
        << "no wait cursor when the page opens: " << hold.seen[0].cursor.name;
  }
  EXPECT_TRUE(until([&] { return x.Current() == normal; })) << "the wait cursor stays after the search";
  EXPECT_TRUE(list.IsWindowEnabled());
  EXPECT_NE(page->GetPicker().GetSelectedDevice(), nullptr);
  const QRect button = hold.button;  // written before the searches only
  const auto findLooks = [&] { return x.Grab(button.x(), button.y(), button.width(), button.height()); };
  QImage greyed;
  {
    std::lock_guard<std::mutex> lock(hold.mutex);
    greyed = hold.seen[0].button;
  }
  EXPECT_TRUE(until([&] { return findLooks() != greyed; })) << "Find Device still drawn greyed after the search";

  // "Find Device", pressed by the user: the search runs within the click.
  {
    std::lock_guard<std::mutex> lock(hold.mutex);
    hold.greyed = greyed;
    hold.armed = true;
  }
  Click(find);
  ASSERT_TRUE(until([&] { return searched(2); }));
  EXPECT_TRUE(until([&] { return x.Current() == normal; })) << "the wait cursor stays after the search";
  EXPECT_TRUE(find.IsWindowEnabled());
  EXPECT_TRUE(list.IsWindowEnabled());

  std::vector<Seen_t> seen;
  QImage picture;
  {
    std::lock_guard<std::mutex> lock(hold.mutex);
    seen = hold.seen;
    picture = hold.picture;
  }
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen_t& s : seen) {
    EXPECT_TRUE(IsWaitCursor(s.cursor, wait)) << "no wait cursor during the search: " << s.cursor.name;
    EXPECT_FALSE(s.findEnabled);
    EXPECT_FALSE(s.listEnabled);
  }
  // Greyed as the button is drawn when disabled, not as it looks live.
  EXPECT_TRUE(seen[1].button == greyed) << "Find Device not drawn greyed during the search";
  find.EnableWindow(false);
  EXPECT_TRUE(until([&] { return findLooks() == greyed; }))
      << "the first search showed Find Device otherwise than greyed";
  find.EnableWindow(true);
  EXPECT_TRUE(picture.save(QString::fromStdString(kwtest::ScreenshotPath("page-unit-searching.png"))));
  EXPECT_TRUE(m_boxes.Shown().empty());
}

}  // namespace
