// The wizard: pages over a stack, made when first shown, moved through by
// the values their Next and Back handlers return, with the sheet's buttons.
#include "internal.h"

#include <QApplication>
#include <QPushButton>
#include <QStackedWidget>

namespace ui {

using namespace detail;

namespace {
// Button row geometry in dialog units.
constexpr int kMargin = 7;
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;
// Counted from the bottom of the page area to the etched line; the button row starts one unit for
// the line plus kRowGap further down.
constexpr int kLineGap = 4;
constexpr int kRowGap = 7;
// Between "< Back" and "Next >": a pair, but two buttons that do not touch.
constexpr int kPairGap = 2;

// The cast checks nothing: the pointer has to be the QStackedWidget that OnCreated stored.
QStackedWidget* Stack(void* p) { return static_cast<QStackedWidget*>(p); }
}  // namespace

// ---- pages ----
PropertyPage_t::PropertyPage_t(std::uint32_t templateId) : Dialog_t(templateId) {}

// A default button of the page's own wins; otherwise the sheet decides between Next and Finish.
// The answer is 0 for a page not yet added to a sheet.
int PropertyPage_t::GetDefID() const {
  const int own = Dialog_t::GetDefID();
  if (own != 0) return own;
  return m_sheet ? m_sheet->GetDefID() : 0;
}

// The first activation follows straight after OnInitDialog in Activate, so only later visits call
// UpdateData(false) here. An override that returns false makes the sheet pass over the page.
bool PropertyPage_t::OnSetActive() {
  if (m_firstActivation) {
    m_firstActivation = false;
  } else {
    UpdateData(false);
  }
  return true;
}

// False keeps the user on this page: both Move and SetActivePage give up when the page they would
// leave refuses.
bool PropertyPage_t::OnKillActive() { return UpdateData(true); }
// Move reads the result: 0 goes to the neighbouring page, -1 stays, and another value is the
// template id of the page to go to.
int PropertyPage_t::OnWizardNext() { return 0; }
int PropertyPage_t::OnWizardBack() { return 0; }
// Finish does not pass through Move, so the check made on leaving a page has to be asked for here.
bool PropertyPage_t::OnWizardFinish() { return OnKillActive(); }
bool PropertyPage_t::OnQueryCancel() { return true; }
void PropertyPage_t::OnCancel() {}
void PropertyPage_t::OnOK() {}

// ---- the sheet ----
PropertySheet_t::PropertySheet_t(const std::wstring& caption) : Dialog_t(Template_t{}), m_caption(caption) {}

// The sheet keeps only the address, so the page must live as long as the sheet uses it. The order
// of the calls is the order of the wizard.
void PropertySheet_t::AddPage(PropertyPage_t& page) {
  page.m_sheet = this;
  m_pages.push_back(&page);
}

// Null outside the range, which includes the -1 that m_active holds before a page is shown.
PropertyPage_t* PropertySheet_t::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? m_pages[static_cast<std::size_t>(index)] : nullptr;
}

PropertyPage_t* PropertySheet_t::GetActivePage() const { return GetPage(m_active); }

int PropertySheet_t::GetPageIndex(const PropertyPage_t& page) const {
  for (int i = 0; i < GetPageCount(); ++i) {
    if (m_pages[static_cast<std::size_t>(i)] == &page) return i;
  }
  return -1;
}

bool PropertySheet_t::LoadTemplate(Template_t& out) {
  int w = 0;
  int h = 0;
  // Page windows are built late, but their templates are read now: the sheet must fit the largest
  // page, and one missing template fails the whole sheet.
  for (PropertyPage_t* p : m_pages) {
    Template_t t;
    if (!static_cast<Dialog_t*>(p)->LoadTemplate(t)) return false;
    w = std::max(w, t.cx);
    h = std::max(h, t.cy);
  }
  // 4*50 + 3*7 + 2 + 2*7 = 237 units. At that width, with Help shown, the buttons start at 14, 66,
  // 123 and 180.
  const int minWidth = 4 * kButtonWidth + 3 * kRowGap + kPairGap + 2 * kMargin;
  w = std::max(w, minWidth);
  Template_t t;
  t.caption = m_caption;
  t.flags = IsCreatingChild() ? (kChild | kVisible) : (kSysMenu | kCentered);
  t.cx = w;
  // For pages 140 units high the line lies at 144, the buttons at 140+4+1+7 = 152, and the sheet
  // is 152+14+7 = 173 high.
  const int rowTop = h + kLineGap + 1 + kRowGap;
  t.cy = rowTop + kButtonHeight + kMargin;
  m_pageArea = {0, 0, w, h};

  auto add = [&t](ControlKind_t kind, int id, int x, int y, int cx, int cy, const wchar_t* text, std::uint32_t flags) {
    ControlTemplate_t c;
    c.kind = kind;
    c.id = id;
    c.x = x;
    c.y = y;
    c.cx = cx;
    c.cy = cy;
    c.text = text;
    c.flags = flags;
    t.controls.push_back(c);
  };
  // The row is placed from the right edge. Without help, Cancel moves into Help's place and the
  // Help button, still created, stays hidden beneath it.
  int x = w - kMargin - kButtonWidth;
  const int helpX = x;
  if (m_hasHelp) x -= kButtonWidth + kRowGap;
  const int cancelX = x;
  const int nextX = cancelX - kRowGap - kButtonWidth;
  const int backX = nextX - kPairGap - kButtonWidth;
  add(ControlKind_t::Button, ID_WIZBACK, backX, rowTop, kButtonWidth, kButtonHeight, L"< &Back", 0);
  add(ControlKind_t::DefButton, ID_WIZNEXT, nextX, rowTop, kButtonWidth, kButtonHeight, L"&Next >", 0);
  // Shares its place with Next; ApplyButtons shows one of the two at a time.
  add(ControlKind_t::Button, ID_WIZFINISH, nextX, rowTop, kButtonWidth, kButtonHeight, L"Finish", kHidden);
  add(ControlKind_t::Button, IDCANCEL, cancelX, rowTop, kButtonWidth, kButtonHeight, L"Cancel", 0);
  add(ControlKind_t::Button, IDHELP, helpX, rowTop, kButtonWidth, kButtonHeight, L"&Help", m_hasHelp ? 0u : static_cast<std::uint32_t>(kHidden));
  add(ControlKind_t::Frame, -1, 0, h + kLineGap, w, 1, L"", kEtched);
  out = std::move(t);
  return true;
}

// Runs before a page can be activated, since Activate puts pages into this stack. The page area is
// kept in dialog units and is mapped only here, where the window exists. The sheet's widget is the
// stack's parent and deletes it.
void PropertySheet_t::OnCreated() {
  QWidget* self = Require(GetWindow().GetHandle()).widget;
  auto* stack = new QStackedWidget(self);
  const Rect_t r = MapDialogRect(m_pageArea);
  stack->setGeometry(r.left, r.top, r.Width(), r.Height());
  stack->lower();
  m_stack = stack;
}

bool PropertySheet_t::OnInitDialog() {
  // No page is active yet, so a failed Activate has nothing to return to. Direction 1 lets a first
  // page that refuses be skipped for the next one.
  m_active = -1;
  ApplyButtons(PSWIZB_BACK | PSWIZB_NEXT);
  if (!m_pages.empty()) Activate(0, 1);
  return false;
}

// Shows the page at index, or the first one beyond it in the given direction whose OnSetActive
// accepts; direction 0 tries that page alone. The caller must already have asked the old page to
// let go. False means that no page accepted and the old one is back in view.
bool PropertySheet_t::Activate(int index, int direction) {
  const int old = m_active;
  while (index >= 0 && index < GetPageCount()) {
    PropertyPage_t* page = m_pages[static_cast<std::size_t>(index)];
    // Built on the first visit only, so a page never reached never gets a window or an
    // OnInitDialog call.
    if (!page->HasWindow()) {
      if (!page->Build(GetWindow(), true, m_stack)) {
        throw ProgramError_t("wizard page template " + std::to_string(page->GetTemplateId()) + " not found");
      }
      QWidget* pw = Require(page->GetWindow().GetHandle()).widget;
      Stack(m_stack)->addWidget(pw);
      page->m_firstActivation = true;
      static_cast<Dialog_t*>(page)->OnInitDialog();
    }
    QWidget* pw = Require(page->GetWindow().GetHandle()).widget;
    // Set before OnSetActive so that a handler asking for the active page gets this one; undone
    // below if all refuse.
    m_active = index;
    Stack(m_stack)->setCurrentWidget(pw);
    const Window_t help = GetDlgItem(IDHELP);
    if (help) help.EnableWindow(page->HasHelp());
    if (page->OnSetActive()) {
      bool focused = false;
      for (const ControlTemplate_t& c : page->GetTemplate().controls) {
        if (!c.IsTabStop()) continue;
        const Window_t w = page->GetDlgItem(c.id);
        // isHidden, not isVisible: a control in a window not yet shown is not visible, though it
        // can still take the focus for later.
        if (w && w.IsWindowEnabled() && !Require(w.GetHandle()).widget->isHidden()) {
          w.SetFocus();
          focused = true;
          break;
        }
      }
      // A page with nothing to type into: the default button has the focus,
      // so Enter presses it and not whatever button was clicked last.
      if (!focused) FocusDefaultButton();
      return true;
    }
    if (direction == 0) break;
    index += direction;
  }
  // The old page returns to view without another OnSetActive call.
  m_active = old;
  if (PropertyPage_t* p = GetActivePage(); p && p->HasWindow()) {
    Stack(m_stack)->setCurrentWidget(Require(p->GetWindow().GetHandle()).widget);
  }
  return false;
}

bool PropertySheet_t::SetActivePage(int index) {
  PropertyPage_t* target = GetPage(index);
  if (!target || !HasWindow()) return false;
  // Choosing the current page again only repeats its OnSetActive; it is not asked to let go.
  if (index == m_active) return target->OnSetActive();
  if (PropertyPage_t* current = GetActivePage(); current && !current->OnKillActive()) return false;
  return Activate(index, 0);
}

void PropertySheet_t::Move(int direction, int result) {
  if (result == -1 || m_active < 0) return;
  int target = m_active + direction;
  // With template ids 101, 102 and 103, a result of 103 on the first page gives target 2. If pages
  // share an id, the last of them is taken.
  if (result != 0) {
    // An id that no page has moves on as 0 would.
    for (int i = 0; i < GetPageCount(); ++i) {
      if (m_pages[static_cast<std::size_t>(i)]->GetTemplateId() == static_cast<std::uint32_t>(result)) target = i;
    }
  }
  // Checked before OnKillActive, so Next on the last page does not make the page give up its data
  // for nothing.
  if (target < 0 || target >= GetPageCount() || target == m_active) return;
  if (!GetActivePage()->OnKillActive()) return;
  Activate(target, direction);
}

// Posted, not applied at once: the buttons change when the message reaches OnMessage.
void PropertySheet_t::SetWizardButtons(unsigned flags) { GetWindow().PostMessage(PSM_SETWIZBUTTONS, 0, flags); }

void PropertySheet_t::FocusDefaultButton() {
  const Window_t button = GetDlgItem(GetDefID());
  if (!button) return;
  QWidget* w = Require(button.GetHandle()).widget;
  if (w->isEnabled() && !w->isHidden()) button.SetFocus();
}

void PropertySheet_t::ApplyButtons(unsigned flags) {
  // The wizard's window may not be active now (a box of the page's has just
  // closed): its focus is then the widget it gives the focus to once it is
  // active again, which must not be a button hidden or disabled meanwhile.
  QWidget* window = Require(GetWindow().GetHandle()).widget->window();
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr || focus->window() != window) focus = window->focusWidget();
  // Stored before the focus is moved, because FocusDefaultButton asks GetDefID, which reads it.
  m_buttons = flags;
  const Window_t back = GetDlgItem(ID_WIZBACK);
  const Window_t next = GetDlgItem(ID_WIZNEXT);
  const Window_t finish = GetDlgItem(ID_WIZFINISH);
  // A disabled Finish still replaces Next: PSWIZB_BACK | PSWIZB_DISABLEDFINISH leaves Back usable,
  // Next hidden and Finish shown but greyed.
  const bool finishShown = (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
  back.EnableWindow(flags & PSWIZB_BACK);
  next.EnableWindow(flags & PSWIZB_NEXT);
  next.ShowWindow(!finishShown);
  finish.EnableWindow(flags & PSWIZB_FINISH);
  finish.ShowWindow(finishShown);
  if (auto* b = qobject_cast<QPushButton*>(Require(next.GetHandle()).widget.data())) b->setDefault(!finishShown);
  if (auto* b = qobject_cast<QPushButton*>(Require(finish.GetHandle()).widget.data())) b->setDefault(finishShown);
  // The focus leaves a wizard button that is now hidden or disabled for the
  // default button, as the desktop's wizard does.
  for (const Window_t& b : {back, next, finish}) {
    QWidget* w = Require(b.GetHandle()).widget;
    // Compared with the focus noted at the start, since Qt itself moves the focus off a widget
    // that is hidden or disabled.
    if (focus == w && (w->isHidden() || !w->isEnabled())) FocusDefaultButton();
  }
}

int PropertySheet_t::GetDefID() const {
  if (m_buttons & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) return ID_WIZFINISH;
  return ID_WIZNEXT;
}

void PropertySheet_t::PressButton(unsigned button) {
  int id = 0;
  switch (button) {
    case PSBTN_BACK: id = ID_WIZBACK; break;
    case PSBTN_NEXT: id = ID_WIZNEXT; break;
    case PSBTN_FINISH: id = ID_WIZFINISH; break;
    case PSBTN_CANCEL: id = IDCANCEL; break;
    case PSBTN_HELP: id = IDHELP; break;
    default: return;
  }
  const Window_t w = GetDlgItem(id);
  // A press from the program obeys the same limits as the mouse.
  if (!w || !w.IsWindowEnabled() || Require(w.GetHandle()).widget->isHidden()) return;
  w.Click();
}

// A sheet that runs its own modal loop ends with the button's id. One embedded in another dialog
// ends that top-level dialog instead, with IDOK for Finish and IDCANCEL otherwise.
void PropertySheet_t::EndSheet(int result) {
  if (IsModalRunning()) {
    EndDialog(result);
    return;
  }
  const Window_t top = GetWindow().GetTopLevelParent();
  Dialog_t* d = top.GetDialog();
  if (d && d != this) d->EndDialog(result == ID_WIZFINISH ? IDOK : IDCANCEL);
}

bool PropertySheet_t::OnCommand(int id, unsigned code) {
  PropertyPage_t* page = GetActivePage();
  if (code != BN_CLICKED || !page) return Dialog_t::OnCommand(id, code);
  switch (id) {
    case ID_WIZNEXT:
      Move(1, page->OnWizardNext());
      return true;
    case ID_WIZBACK:
      Move(-1, page->OnWizardBack());
      return true;
    case ID_WIZFINISH:
      if (page->OnWizardFinish()) EndSheet(ID_WIZFINISH);
      return true;
    case IDCANCEL:
      // The page may veto; only the active page hears OnCancel, and it does so before the sheet
      // ends.
      if (page->OnQueryCancel()) {
        static_cast<Dialog_t*>(page)->OnCancel();
        EndSheet(IDCANCEL);
      }
      return true;
    case IDHELP:
      page->HandleMessage(WM_COMMAND, MakeWParam(static_cast<unsigned>(ID_HELP), 0), 0);
      return true;
    default:
      return Dialog_t::OnCommand(id, code);
  }
}

bool PropertySheet_t::OnMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam, std::intptr_t& result) {
  switch (message) {
    case PSM_SETWIZBUTTONS:
      ApplyButtons(static_cast<unsigned>(lParam));
      return true;
    case PSM_SETCURSEL:
      result = SetActivePage(static_cast<int>(wParam)) ? 1 : 0;
      return true;
    case PSM_PRESSBUTTON:
      PressButton(static_cast<unsigned>(wParam));
      return true;
    default:
      return Dialog_t::OnMessage(message, wParam, lParam, result);
  }
}

}  // namespace ui
