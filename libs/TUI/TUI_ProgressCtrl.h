// The bar of a progress dialog: the plain bar, and the indefinite one for
// work of no measurable length, a band of diagonal stripes that moves one
// pixel every 25 ms and repeats every 26 steps.
#pragma once

#include "GLO_NonCopyable.h"
#include "ui.h"

#include <vector>

namespace tui {

class ProgressCtrl_t : public glo::NonCopyable_t {
 public:
  virtual ~ProgressCtrl_t() = default;
  // Attaches to the dialog's control; a missing one throws the lookup error.
  virtual void Attach(ui::Window_t dialog, int id);
  ui::Window_t GetWindow() const { return m_window; }

 protected:
  ui::Window_t m_window;
};

class IndefiniteProgressCtrl_t : public ProgressCtrl_t {
 public:
  static constexpr unsigned kTimerId = 1;
  static constexpr unsigned kStepMilliseconds = 25;
  static constexpr int kPhases = 26;

  IndefiniteProgressCtrl_t() = default;
  ~IndefiniteProgressCtrl_t() override;

  // Draws the stripes instead of the bar and, while running, starts the timer.
  void Attach(ui::Window_t dialog, int id) override;
  // The picture stands still while not running.
  void SetRunning(bool running) { m_running = running; }
  bool IsRunning() const { return m_running; }
  int GetPhase() const { return m_phase; }

  void OnTimer(unsigned id);
  void OnPaint(ui::Painter_t& painter) const;

  struct Line_t {
    ui::Point_t from;
    ui::Point_t to;
  };
  // The lines of one picture: width / 26 + 2 bands of 13 diagonals each.
  static std::vector<Line_t> Stripes(const ui::Rect_t& client, int phase);

 private:
  unsigned m_timer = 0;
  int m_phase = 0;
  bool m_running = true;
};

}  // namespace tui
