// What fixed-size windows tell a window manager on a real X display: no size
// range and nothing to maximise. Skipped on other platforms; the window
// manager test of the program runs them with one.
#include "ui_fixture.h"
#include "x11_hints.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace {

using uitest::UiTest;

QWidget* TopLevel(const QString& title) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->windowTitle() == title) return top;
  }
  return nullptr;
}

class WindowManagerTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    if (!uitest::X11_t::OnX()) GTEST_SKIP() << "not on an X display";
  }
};

TEST_F(WindowManagerTest, FixedDialogsAndMessageBoxesOfferNothingToMaximize) {
  AddTemplate(100, "dialog 200 100 caption=\"Fixed\" style=sysmenu,minimizebox\n");
  class Dlg_t : public ui::Dialog_t {
   public:
    using ui::Dialog_t::Dialog_t;
    bool boxChecked = false;

   protected:
    bool OnInitDialog() override {
      // Served once the dialog is up, then once more inside the box's loop.
      OnMessageDo(ui::WM_APP + 1, [this](std::uintptr_t, std::intptr_t) -> std::intptr_t {
        uitest::ExpectFixedWithoutMaximize(TopLevel(QStringLiteral("Fixed")), "modal dialog");
        GetWindow().PostMessage(ui::WM_APP + 2, 0, 0);
        EXPECT_EQ(ui::ShowMessageBox(GetWindow(), L"Something to say.", ui::MB_OKCANCEL | ui::MB_ICONWARNING),
                  ui::IDCANCEL);
        EndDialog(ui::IDOK);
        return 0;
      });
      OnMessageDo(ui::WM_APP + 2, [this](std::uintptr_t, std::intptr_t) -> std::intptr_t {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        uitest::ExpectFixedWithoutMaximize(box, "message box");
        boxChecked = box != nullptr;
        if (box) box->button(QMessageBox::Cancel)->click();
        return 0;
      });
      GetWindow().PostMessage(ui::WM_APP + 1, 0, 0);
      return ui::Dialog_t::OnInitDialog();
    }
  };
  Dlg_t dlg(100);
  EXPECT_EQ(dlg.DoModal(), ui::IDOK);
  EXPECT_TRUE(dlg.boxChecked);

  // A modeless one shown after it was made.
  AddTemplate(101, "dialog 150 60 caption=\"Modeless\" style=sysmenu\n");
  ui::Dialog_t modeless(101);
  ASSERT_TRUE(modeless.Create({}));
  modeless.GetWindow().ShowWindow(true);
  ui::PumpMessages();
  uitest::ExpectFixedWithoutMaximize(TopLevel(QStringLiteral("Modeless")), "modeless dialog");
}

}  // namespace
