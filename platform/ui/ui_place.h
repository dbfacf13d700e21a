// Where a top-level window goes on a desktop of one screen or several: the
// rule the framework's own dialogs and message boxes keep, for the Qt
// windows a program makes itself (Setup's skinned pages).
#pragma once

class QWidget;

namespace ui {

// Centres a top-level window by its outer rectangle over its owner's, on the
// screen that holds the owner's centre (the nearest screen when none does)
// and wholly on that screen's free area where it fits. Without an owner that
// is shown: in the middle of the primary screen.
void CenterWindow(QWidget* window, const QWidget* owner);

// The same for a window about to be shown (a message box), once the window
// manager has framed it: a place chosen before can only guess the frame.
// Where no manager frames it, the place Qt gives it stays.
void CenterWhenFramed(QWidget* window, const QWidget* owner);

}  // namespace ui
