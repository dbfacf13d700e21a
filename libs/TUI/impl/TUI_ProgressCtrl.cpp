/*
 * Binds a progress bar to its dialog control and, for the indefinite one, paints moving stripes in
 * its place. Attach hooks the control's paint and timer events. An accepted tick advances the
 * phase and invalidates the window, and the next paint computes the lines for that phase.
 */
#include "TUI_ProgressCtrl.h"

#include "AFX_Controls.h"
#include "GDI_ObjectSelector.h"

namespace tui {

void ProgressCtrl_t::Attach(ui::Window_t dialog, int id) { afx::InitControlMember(dialog, id, m_window); }

IndefiniteProgressCtrl_t::~IndefiniteProgressCtrl_t() {
  try {
    if (m_window.IsWindow()) {
      // Both handlers capture this, so they must be off the control before the object goes.
      ui::SetPaintHandler(m_window, {});
      ui::SetTimerHandler(m_window, {});
      if (m_timer) m_window.KillTimer(m_timer);
    }
  } catch (...) {
  }
}

void IndefiniteProgressCtrl_t::Attach(ui::Window_t dialog, int id) {
  ProgressCtrl_t::Attach(dialog, id);
  ui::SetPaintHandler(m_window, [this](ui::Painter_t& p) { OnPaint(p); });
  ui::SetTimerHandler(m_window, [this](unsigned timer) { OnTimer(timer); });
  if (m_running) m_timer = m_window.SetTimer(kTimerId, kStepMilliseconds);
}

void IndefiniteProgressCtrl_t::OnTimer(unsigned id) {
  if (!m_running || id != m_timer) return;
  m_phase = m_phase + 1 >= kPhases ? 0 : m_phase + 1;
  m_window.Invalidate();
}

std::vector<IndefiniteProgressCtrl_t::Line_t> IndefiniteProgressCtrl_t::Stripes(const ui::Rect_t& r, int phase) {
  std::vector<Line_t> lines;
  // The bands start one period left of the edge, so that a band moving in is drawn too. With left
  // at 0, a width of 100 gives 100 / 26 + 2 = 5 bands, starting at -26 to 78 in phase 0 and at -1
  // to 103 in phase 25.
  const int count = r.Width() / kPhases + 2;
  const int height = r.Height() + 1;
  const int x0 = r.left + phase - kPhases;
  for (int i = 0; i < count; ++i) {
    const int x = x0 + kPhases * i;
    // Lines side by side fill half the period; each goes as far right as down, at 45 degrees.
    for (int j = 1; j <= kPhases / 2; ++j) lines.push_back({{x + j, r.top}, {x + height + j - 1, r.bottom}});
  }
  return lines;
}

void IndefiniteProgressCtrl_t::OnPaint(ui::Painter_t& painter) const {
  // Read once: the colours of the desktop when the program started.
  static const ui::Color_t background = ui::GetSysColor(ui::COLOR_SCROLLBAR);
  static const ui::Color_t stripe = ui::GetSysColor(ui::COLOR_HIGHLIGHT);
  const ui::Rect_t r = m_window.GetClientRect();
  painter.FillRect(r, background);
  // The painter is the framework's; it gets its own pen back.
  gdi::ObjectSelector_t selector(&painter);
  selector.Select({ui::DrawObject_t::kPen, stripe, 1, false});
  for (const Line_t& line : Stripes(r, m_phase)) painter.DrawLine(line.from, line.to);
}

}  // namespace tui
