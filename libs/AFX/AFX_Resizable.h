// Resizable dialogs: controls anchored to the edges or the centre of their
// dialog, a minimum size, a position kept in the registry, and dialogs
// embedded in place of a placeholder control of another dialog.
#pragma once

#include "GLO_AutoPtr.h"
#include "GLO_Optional.h"
#include "WIN_RegValue.h"
#include "ui.h"

#include <map>
#include <memory>
#include <vector>

namespace afx {

// Distances kept for one registered window; which are set depends on its
// anchors: 0 left/top, 1 right/bottom, 2 both (stretches), 3 centre.
struct Anchor_t {
  glo::Optional_t<int> left;
  glo::Optional_t<int> right;    // client right - control right
  glo::Optional_t<int> hcenter;  // client width / 2 - control left
  glo::Optional_t<int> top;
  glo::Optional_t<int> bottom;
  glo::Optional_t<int> vcenter;
};

// The record for a control at rect in a client area; other anchor values
// set nothing on their axis.
Anchor_t MakeAnchor(const ui::Rect_t& control, const ui::Rect_t& client, int horizontal, int vertical);
// Where the control goes for a client area of cx x cy; an axis without any
// distance fails an assertion.
ui::Rect_t ApplyAnchor(const Anchor_t& anchor, const ui::Rect_t& old, int cx, int cy);

// One batch of moves, applied together when finished or destroyed.
class MultiWindowMover_t : public glo::NonCopyable_t {
 public:
  explicit MultiWindowMover_t(std::size_t expected);
  ~MultiWindowMover_t();
  // A window that no longer exists throws win::Error_t (the batch still ends).
  void Move(ui::Window_t window, const ui::Rect_t& rect, bool redraw);
  void Finish();

 private:
  struct Move_t {
    ui::Window_t window;
    ui::Rect_t rect;
    bool redraw;
  };
  std::vector<Move_t> m_moves;
  bool m_done = false;
};

class ResizableWndBase_t {
 public:
  virtual ~ResizableWndBase_t() = default;
  void Attach(ui::Window_t window) { m_attached = window; }
  ui::Window_t GetAttached() const { return m_attached; }

  void AddControl(int id, int horizontal, int vertical);
  void AddWindow(ui::Window_t window, const ui::Rect_t& rect, int horizontal, int vertical);
  virtual void Resize(int cx, int cy);
  bool IsResizable() const;
  void ClearWindows() { m_windows.clear(); }
  std::size_t GetWindowCount() const { return m_windows.size(); }

 private:
  ui::Window_t m_attached;
  std::map<ui::Handle_t, Anchor_t> m_windows;
};

// A resizable dialog with an optional minimum size.
class NoRegDialog_t : public ui::Dialog_t, public ResizableWndBase_t {
 public:
  explicit NoRegDialog_t(std::uint32_t templateId, ui::Window_t parent = {});
  // For dialogs made later from a template (EmbeddedDialog_t).
  NoRegDialog_t();

  int DoModal() override;
  // Window size below which the dialog cannot be made.
  void SetMinTrackSize(const ui::Size_t& size) { m_minTrackSize = size; }
  const glo::Optional_t<ui::Size_t>& GetMinTrackSize() const { return m_minTrackSize; }

 protected:
  bool OnInitDialog() override;
  void OnSize(int cx, int cy) override;
  void OnGetMinMaxInfo(ui::MinMaxInfo_t& info) override;
  void OnCreated() override;

  bool m_positionRestored = false;

 private:
  glo::Optional_t<ui::Size_t> m_minTrackSize;
};

// A resizable dialog whose window position lives in the registry value
// "Position" of a sub-key of the owner's key (16 bytes: left, top, right,
// bottom, signed, little-endian).
class Dialog_t : public NoRegDialog_t {
 public:
  Dialog_t(std::uint32_t templateId, const win::RegKey_t& ownerKey, const std::wstring& subKey, ui::Window_t parent = {});
  ~Dialog_t() override;

  // From the initialisation: moves the window to the stored rectangle when
  // there is one that touches the screen, else stores the current one.
  virtual void RestorePosition();
  // When closing: stores the current rectangle, once a restore has run.
  virtual void SavePosition();

 private:
  win::RegKey_t m_key;
  std::unique_ptr<win::RegValue_t<ui::Rect_t>> m_position;
};

// A dialog made as a child of another in place of its placeholder control.
class EmbeddedDialog_t : public NoRegDialog_t {
 public:
  EmbeddedDialog_t() = default;
  // Hides the placeholder, puts the dialog on its area (taking its id) and
  // grows the parent when the dialog is bigger. A missing placeholder throws
  // the lookup error; a missing template gives false.
  bool Create(std::uint32_t templateId, int placeholderId, ui::Window_t parent);
};

}  // namespace afx

namespace win {
// A rectangle: REG_BINARY, 16 bytes.
template <>
struct RegStorage_t<ui::Rect_t> {
  static ui::Rect_t Read(const RegKey_t& key, const std::wstring& name);
  static void Write(const RegKey_t& key, const std::wstring& name, const ui::Rect_t& value);
};
}  // namespace win
