// Dialog templates: the text format of a dialog resource, its parser, and
// the conversion from dialog units to pixels. No widgets here, so the rules
// are testable without a display.
//
// A template is a resource of kind "DIALOG" named by its decimal id
// (res/DIALOG/<id>.dlg). It is UTF-8 text, one statement a line; blank lines
// and lines starting with '#' are skipped. The first statement describes
// the dialog, every further one a control, in tab and z order:
//
//   dialog <width> <height> [caption="..."] [font=<points>] [style=<flags>]
//   <kind> <id> <x> <y> <width> <height> [text="..."] [image=<id>] [style=<flags>]
//
// Positions and sizes are dialog units: a horizontal unit is a quarter of
// the dialog font's average character width, a vertical unit an eighth of
// its height, so a layout keeps its proportions with any font. The font is
// the desktop's own face at the given size (default 8 points).
//
// Control kinds:
//   text      static text (word-wrapped unless "nowrap"; '&' marks a mnemonic)
//   frame     an empty rectangle, often a hidden placeholder; "etched" draws
//             a sunken line or box
//   icon      an image resource of kind "ICON" (image=<id>), shown at its size
//   group     a group box around later controls
//   button    push button; "defbutton" is the dialog's default push button
//   check     check box
//   radio     radio button; consecutive radio buttons form one exclusive
//             group, and a "group" flag starts a new one
//   edit      edit field ("multiline", "readonly", "wantreturn", "vscroll",
//             "hscroll", "password", "number")
//   combo     drop-down list (not editable)
//   progress  progress bar
// An id of -1 is a control that nobody looks up.
//
// Flags, comma-separated, of controls: hidden, disabled, group, tabstop,
// notabstop, border, left, center, right, nowrap, noprefix, etched, plus the
// edit flags above. Buttons, check boxes, radio buttons, edits and combos
// are tab stops unless "notabstop".
// Flags of the dialog: child (a page or an embedded dialog), visible (shown
// when created as a child), sysmenu, minimizebox, thickframe (resizable),
// center.
//
// Texts are in double quotes with \" \\ \n and \t escapes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

enum class ControlKind_t { Text, Frame, Icon, Group, Button, DefButton, Check, Radio, Edit, Combo, Progress, Dialog };

// Control flags.
enum : std::uint32_t {
  kHidden = 1u << 0,
  kDisabled = 1u << 1,
  kGroup = 1u << 2,
  kTabStop = 1u << 3,
  kNoTabStop = 1u << 4,
  kBorder = 1u << 5,
  kLeft = 1u << 6,
  kCenter = 1u << 7,
  kRight = 1u << 8,
  kNoWrap = 1u << 9,
  kNoPrefix = 1u << 10,
  kEtched = 1u << 11,
  kMultiLine = 1u << 12,
  kReadOnly = 1u << 13,
  kWantReturn = 1u << 14,
  kVScroll = 1u << 15,
  kHScroll = 1u << 16,
  kPassword = 1u << 17,
  kNumber = 1u << 18,
};

// Dialog flags.
enum : std::uint32_t {
  kChild = 1u << 0,
  kVisible = 1u << 1,
  kSysMenu = 1u << 2,
  kMinimizeBox = 1u << 3,
  kThickFrame = 1u << 4,
  kCentered = 1u << 5,
  kSizeGrip = 1u << 6,  // a grip in the lower right corner of a resizable window
};

struct ControlTemplate_t {
  ControlKind_t kind = ControlKind_t::Text;
  int id = -1;
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  std::wstring text;
  std::uint32_t image = 0;
  std::uint32_t flags = 0;

  bool IsTabStop() const;
};

struct Template_t {
  int cx = 0;
  int cy = 0;
  std::wstring caption;
  int pointSize = 8;
  std::uint32_t flags = 0;
  std::vector<ControlTemplate_t> controls;
};

// A template that breaks the format; the message names the line.
class TemplateError_t : public std::runtime_error {
 public:
  explicit TemplateError_t(const std::string& message) : std::runtime_error(message) {}
};

Template_t ParseTemplate(std::string_view text);

// The font's dialog base units in pixels.
struct BaseUnits_t {
  int cx = 0;
  int cy = 0;
};

// Base units from the width of the 52 letters "A".."Z", "a".."z" in the
// font and the font's line height: the rounded average character width.
BaseUnits_t BaseUnitsFromFont(int alphabetWidth, int lineHeight);

// Rounded like the desktop rounds dialog units.
int DluToPixelsX(int dlu, const BaseUnits_t& units);
int DluToPixelsY(int dlu, const BaseUnits_t& units);

}  // namespace ui
