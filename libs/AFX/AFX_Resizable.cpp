/*
 * Keeps controls at fixed distances from the edges or the centre of their dialog while it is
 * resized, and keeps a dialog's window rectangle in the registry. Registering a control turns its
 * place into an Anchor_t; from then on OnSize leads to Resize, which works out the new rectangles
 * with ApplyAnchor and hands the changed ones to a MultiWindowMover_t batch. Dialog_t adds the
 * stored position on top, and EmbeddedDialog_t fits a child dialog into the area of a placeholder.
 */
#include "AFX_Resizable.h"

#include "AFX_Controls.h"
#include "WIN_Error.h"

namespace afx {

Anchor_t MakeAnchor(const ui::Rect_t& control, const ui::Rect_t& client, int horizontal, int vertical) {
  Anchor_t a;
  if (horizontal == 0 || horizontal == 2) a.left = control.left;
  if (horizontal == 1 || horizontal == 2) a.right = client.right - control.right;
  // The distance runs from the middle of the client area to the control's near edge, not to its
  // own centre. In a client 200 wide a control at left 80 keeps 100 - 80 = 20, and at width 300 it
  // goes to 150 - 20 = 130.
  if (horizontal == 3) a.hcenter = client.Width() / 2 - control.left;
  if (vertical == 0 || vertical == 2) a.top = control.top;
  if (vertical == 1 || vertical == 2) a.bottom = client.bottom - control.bottom;
  if (vertical == 3) a.vcenter = client.Height() / 2 - control.top;
  return a;
}

namespace {
// One axis: near edge, far edge or centre, keeping the old extent where free.
void Place(const glo::Optional_t<int>& nearDist, const glo::Optional_t<int>& farGap,
           const glo::Optional_t<int>& centre, int extent, int oldSize, int& lo, int& hi) {
  if (nearDist.IsSet()) {
    lo = nearDist.Get();
    // With both distances set the control stretches: one from 10 to 90 in a client 100 wide keeps
    // 10 and 10, so at width 150 it spans 10 to 140. With the near one alone it keeps its old
    // size.
    hi = farGap.IsSet() ? extent - farGap.Get() : lo + oldSize;
  } else if (farGap.IsSet()) {
    hi = extent - farGap.Get();
    lo = hi - oldSize;
  } else {
    GLO_ASSERT(centre.IsSet());
    lo = extent / 2 - centre.Get();
    hi = lo + oldSize;
  }
}
}  // namespace

ui::Rect_t ApplyAnchor(const Anchor_t& a, const ui::Rect_t& old, int cx, int cy) {
  ui::Rect_t r = old;
  Place(a.left, a.right, a.hcenter, cx, old.Width(), r.left, r.right);
  Place(a.top, a.bottom, a.vcenter, cy, old.Height(), r.top, r.bottom);
  return r;
}

MultiWindowMover_t::MultiWindowMover_t(std::size_t expected) { m_moves.reserve(expected); }

MultiWindowMover_t::~MultiWindowMover_t() {
  // An exception must not leave a destructor, so errors of the final moves are dropped here. A
  // caller that wants to see them calls Finish itself.
  try {
    Finish();
  } catch (...) {
  }
}

void MultiWindowMover_t::Move(ui::Window_t window, const ui::Rect_t& rect, bool redraw) {
  if (!window.IsWindow()) {
    // Applies what was collected before throwing, so the windows queued ahead of the gone one
    // still reach their new places.
    Finish();
    throw win::Error_t(GLO_HERE, 1400);  // invalid window handle
  }
  m_moves.push_back({window, rect, redraw});
}

void MultiWindowMover_t::Finish() {
  if (m_done) return;
  // Set before the loop, so that a move that throws is not tried again by the destructor. A move
  // queued after this point is not applied.
  m_done = true;
  for (const Move_t& m : m_moves) {
    // A window can go between being queued and being moved; it is skipped so that the rest still
    // move.
    if (!m.window.IsWindow()) continue;
    m.window.SetWindowPos({}, m.rect.left, m.rect.top, m.rect.Width(), m.rect.Height(),
                          ui::SWP_NOOWNERZORDER | ui::SWP_NOACTIVATE | ui::SWP_NOZORDER |
                              (m.redraw ? 0u : static_cast<unsigned>(ui::SWP_NOREDRAW)));
  }
}

void ResizableWndBase_t::AddControl(int id, int horizontal, int vertical) {
  GLO_ASSERT(m_attached.IsWindow());
  const ui::Window_t control = GetDlgItem(m_attached, id);
  // Anchors are measured in client coordinates, so the control's screen rectangle is converted
  // first.
  AddWindow(control, m_attached.ScreenToClient(control.GetWindowRect()), horizontal, vertical);
}

void ResizableWndBase_t::AddWindow(ui::Window_t window, const ui::Rect_t& rect, int horizontal, int vertical) {
  GLO_ASSERT(m_attached.IsWindow());
  // The distances are taken against the client size of this moment, so rect must be the window's
  // place at that size. Registering the same window again replaces its anchor.
  m_windows[window.GetHandle()] = MakeAnchor(rect, m_attached.GetClientRect(), horizontal, vertical);
}

void ResizableWndBase_t::Resize(int cx, int cy) {
  GLO_ASSERT(m_attached.IsWindow());
  MultiWindowMover_t mover(m_windows.size());
  for (const auto& [handle, anchor] : m_windows) {
    const ui::Window_t window(handle);
    if (!window.IsWindow()) {
      mover.Move(window, {}, true);  // throws for the gone window
    }
    // Read afresh each time, so an axis that does not stretch keeps the size the control has now,
    // not the one it had when registered.
    const ui::Rect_t old = m_attached.ScreenToClient(window.GetWindowRect());
    const ui::Rect_t r = ApplyAnchor(anchor, old, cx, cy);
    if (r == old) continue;
    mover.Move(window, r, true);
    if (r.Width() == old.Width()) window.UpdateWindow();
  }
  mover.Finish();
}

bool ResizableWndBase_t::IsResizable() const { return (m_attached.GetStyle() & ui::WS_THICKFRAME) != 0; }

// ---- dialogs ----
NoRegDialog_t::NoRegDialog_t(std::uint32_t templateId, ui::Window_t parent) : ui::Dialog_t(templateId, parent) {}
NoRegDialog_t::NoRegDialog_t() : ui::Dialog_t(0u) {}

int NoRegDialog_t::DoModal() {
  // Each modal run starts over, so a minimum size or anchors set before this call are lost; set
  // them once the run has begun, such as in OnInitDialog. Anchors left from an earlier run would
  // name windows that are gone, and Resize throws on those.
  m_minTrackSize = glo::Optional_t<ui::Size_t>();
  ClearWindows();
  return ui::Dialog_t::DoModal();
}

void NoRegDialog_t::OnCreated() {
  ui::Dialog_t::OnCreated();
  // AddControl, AddWindow and Resize assert an attached window, so controls can be registered only
  // after this has run.
  Attach(GetWindow());
}

bool NoRegDialog_t::OnInitDialog() {
  const bool result = ui::Dialog_t::OnInitDialog();
  // Clipping the children keeps the dialog's own painting off its controls, which reduces flicker
  // while they are being moved.
  GetWindow().ModifyStyle(0, ui::WS_CLIPCHILDREN);
  const ui::Window_t main = ui::GetMainWindow();
  if (main && IsResizable()) GetWindow().SetIcon(main.GetIcon());
  return result;
}

void NoRegDialog_t::OnSize(int cx, int cy) {
  ui::Dialog_t::OnSize(cx, cy);
  // A size that arrives while no live window is attached is passed over, because Resize would fail
  // its assertion.
  if (GetAttached().IsWindow()) Resize(cx, cy);
}

void NoRegDialog_t::OnGetMinMaxInfo(ui::MinMaxInfo_t& info) {
  if (m_minTrackSize.IsSet()) {
    info.minTrackSize = m_minTrackSize.Get();
    return;
  }
  ui::Dialog_t::OnGetMinMaxInfo(info);
}

Dialog_t::Dialog_t(std::uint32_t templateId, const win::RegKey_t& ownerKey, const std::wstring& subKey,
                   ui::Window_t parent)
    : NoRegDialog_t(templateId, parent), m_key(ownerKey, subKey, win::RegKey_t::KeyCreator_t()) {
  try {
    m_position = std::make_unique<win::RegValue_t<ui::Rect_t>>(m_key, L"Position", glo::Optional_t<ui::Rect_t>());
  } catch (const win::RegException_t&) {
    // A damaged value counts as none; the next restore writes a sound one.
    m_position = std::make_unique<win::RegValue_t<ui::Rect_t>>(m_key, L"Position", ui::Rect_t{});
  }
}

Dialog_t::~Dialog_t() = default;

void Dialog_t::RestorePosition() {
  const ui::Window_t self = GetWindow();
  // A stored rectangle of zero width counts as none, which also covers the empty one the
  // constructor falls back to.
  bool counts = m_position->IsSet() && m_position->Get().right != m_position->Get().left;
  ui::Rect_t target;
  if (counts) {
    target = m_position->Get();
    const glo::Optional_t<ui::Size_t>& min = GetMinTrackSize();
    if (min.IsSet()) {
      // The stored size is raised to the minimum, growing right and down from the stored corner:
      // 300 x 200 with a minimum of 400 x 150 becomes 400 x 200.
      target.right = target.left + std::max(target.Width(), min.Get().cx);
      target.bottom = target.top + std::max(target.Height(), min.Get().cy);
    } else if (!IsResizable()) {
      // A dialog of fixed size takes only the corner from the registry and keeps its present size,
      // so a size stored for a different layout cannot cut it off.
      const ui::Rect_t current = self.GetWindowRect();
      target.right = target.left + current.Width();
      target.bottom = target.top + current.Height();
    }
    // Only where the user can take the window by its title bar again.
    counts = ui::TitleBarOnAMonitor(target);
  }
  if (counts) {
    self.MoveWindow(target, true);
  } else {
    m_position->Set(self.GetWindowRect());
  }
  // Until this is set SavePosition writes nothing, so a dialog closed before its restore leaves
  // the stored rectangle as it was.
  m_positionRestored = true;
}

void Dialog_t::SavePosition() {
  if (m_positionRestored) m_position->Set(GetWindow().GetWindowRect());
}

bool EmbeddedDialog_t::Create(std::uint32_t templateId, int placeholderId, ui::Window_t parent) {
  if (!ui::Dialog_t::Create(templateId, parent)) return false;
  const ui::Window_t placeholder = afx::GetDlgItem(parent, placeholderId);
  placeholder.ShowWindow(false);
  const ui::Window_t self = GetWindow();
  ui::Rect_t place = parent.ScreenToClient(placeholder.GetWindowRect());
  const ui::Rect_t own = parent.ScreenToClient(self.GetWindowRect());
  ui::Rect_t outer = parent.GetWindowRect();
  const ui::Rect_t before = outer;
  // The parent's outer size grows by exactly what the placeholder lacks: a dialog 220 wide on a
  // placeholder of 180 adds 40. A smaller dialog is stretched to the placeholder instead, since
  // place then keeps its size.
  if (place.Width() < own.Width()) {
    outer.right += own.Width() - place.Width();
    place.right = place.left + own.Width();
  }
  if (place.Height() < own.Height()) {
    outer.bottom += own.Height() - place.Height();
    place.bottom = place.top + own.Height();
  }
  if (!(outer == before)) {
    parent.SetWindowPos({}, 0, 0, outer.Width(), outer.Height(), ui::SWP_NOMOVE | ui::SWP_NOZORDER | ui::SWP_NOACTIVATE);
  }
  // Passing the placeholder as the window to insert after puts the dialog directly behind it in
  // the z-order, so SWP_NOZORDER is left out here.
  self.SetWindowPos(placeholder, place.left, place.top, place.Width(), place.Height(),
                    ui::SWP_NOSENDCHANGING | ui::SWP_NOACTIVATE);
  // It stands for the placeholder, id included, so its errors name it.
  self.SetDlgCtrlID(placeholderId);
  return true;
}

}  // namespace afx

namespace win {

ui::Rect_t RegStorage_t<ui::Rect_t>::Read(const RegKey_t& key, const std::wstring& name) {
  unsigned char b[16];
  key.QueryValue(name, registry::REG_BINARY, b, sizeof b);
  auto get = [&b](int i) {
    // Each byte is widened to unsigned before the shift, so a high top byte does not shift into a
    // sign bit; the outer cast brings negatives back. The bytes FE FF FF FF read as -2, as on a
    // monitor left of the main one.
    return static_cast<int>(static_cast<std::uint32_t>(b[i]) | (static_cast<std::uint32_t>(b[i + 1]) << 8) |
                            (static_cast<std::uint32_t>(b[i + 2]) << 16) | (static_cast<std::uint32_t>(b[i + 3]) << 24));
  };
  return {get(0), get(4), get(8), get(12)};
}

void RegStorage_t<ui::Rect_t>::Write(const RegKey_t& key, const std::wstring& name, const ui::Rect_t& r) {
  unsigned char b[16];
  const int v[4] = {r.left, r.top, r.right, r.bottom};
  for (int k = 0; k < 4; ++k) {
    // Shifting an unsigned copy fixes the byte order whatever the machine's own is: 300 (0x12C) is
    // written as 2C 01 00 00.
    const auto u = static_cast<std::uint32_t>(v[k]);
    for (int i = 0; i < 4; ++i) b[4 * k + i] = static_cast<unsigned char>(u >> (8 * i));
  }
  key.SetValue(name, registry::REG_BINARY, b, sizeof b);
}

}  // namespace win
