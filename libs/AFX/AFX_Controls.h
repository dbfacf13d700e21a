// Helpers every dialog uses on top of the framework: control lookups that
// fail loudly, data exchange for texts, check boxes, numbers, lists and
// radio groups with the desktop's failure messages, the Enter-key rule of
// the wizard and the drop-down width of lists.
#pragma once

#include "GLO_Exception.h"
#include "ui.h"

#include <string>
#include <vector>

namespace afx {

// A control to attach does not exist.
class BadControlInitialization_t : public glo::Exception_t {
 public:
  BadControlInitialization_t(const char* sourceFile, std::uint16_t line, const std::wstring& message)
      : glo::Exception_t(sourceFile, line, message) {}
};

// A control member: empty until InitControlMember attaches it.
using Ctrl_t = ui::Window_t;

// The dialog's control with the id; a missing one throws glo::Exception_t
// "Resource Id: <id>".
ui::Window_t GetDlgItem(ui::Window_t dialog, int id);

// Attaches the member to the dialog's control. The member must be empty and
// the id neither 0 nor -1 (glo::Assert_t). A missing control throws
// BadControlInitialization_t "Resource Id: <id>", plus "\nParent Id: <id>"
// when the dialog is itself a child with an id.
void InitControlMember(ui::Window_t dialog, int id, Ctrl_t& member);

// Text of an edit: set when loading, then read back in both directions.
void DDX_Text(ui::DataExchange_t& dx, int id, std::wstring& text);
// A check box as a flag.
void DDX_Check(ui::DataExchange_t& dx, int id, bool& flag);
// An unsigned number in an edit; a bad entry shows 61719 and fails.
void DDX_Text(ui::DataExchange_t& dx, int id, unsigned& value);
// After the exchange of a number, when saving: outside [min, max] shows
// 61715 with the bounds and fails.
void DDV_MinMaxDouble(ui::DataExchange_t& dx, double value, double minValue, double maxValue);
// The selected index of a drop-down list (-1: none).
void DDX_CBIndex(ui::DataExchange_t& dx, int id, int& index);
// The index of the checked button of the radio group that starts at id (-1: none).
void DDX_Radio(ui::DataExchange_t& dx, int id, int& index);

// What Enter does in the wizard.
enum class EnterAction_t { None, ClickFocused, ClickDefault };
EnterAction_t DecideEnter(bool enterDown, bool control, bool shift, bool hasFocus, unsigned focusDlgCode,
                          bool hasDefaultButton);
// Clicks the focused button (not a radio button) or the default button for
// Enter without Ctrl or Shift; true when something was clicked.
bool ClickOnEnter(const ui::Message_t& message, ui::Window_t focused, ui::Window_t defaultButton);

// The widest item plus an average character, the scroll bar and the edges.
int FitDroppedWidth(const std::vector<int>& itemWidths, int averageCharWidth, int scrollBarWidth, int edgeWidth);
int FitDroppedWidth(ui::Window_t combo);

}  // namespace afx
