/*
 * Turns a worker's calls on its progress dialog into stack messages and back into calls on the UI
 * thread. Each proxy method pushes its arguments and sends them under its own selector; calls
 * without arguments go through Simple. Dispatch takes off the selector, then the arguments in
 * reverse order, and calls the real dialog. No call is marked one-way, so the worker's updates are
 * carried out in the order it makes them.
 */
#include "DIO_Exception.h"
#include "TUI_ProgressDlgIntf.h"

namespace tui {

void ProxyProgressDlg_t::Simple(std::uint32_t selector) {
  dio::Stack_t s;
  Call(selector, s);
}

// The item goes first and the text on top, so Dispatch must take the text off first.
void ProxyProgressDlg_t::SetItemText(int item, const std::wstring& text) {
  dio::Stack_t s;
  s.Push32(static_cast<std::uint32_t>(item));
  s.PushWString(text);
  Call(kSetItemText, s);
}

void ProxyProgressDlg_t::ShowItem(int item, int command) {
  dio::Stack_t s;
  s.Push32(static_cast<std::uint32_t>(item));
  s.Push32(static_cast<std::uint32_t>(command));
  Call(kShowItem, s);
}

void ProxyProgressDlg_t::SetPos(int position) {
  dio::Stack_t s;
  // A negative value survives the trip: -1 travels as 0xFFFFFFFF and is cast back to -1 in
  // Dispatch.
  s.Push32(static_cast<std::uint32_t>(position));
  Call(kSetPos, s);
}

void ProxyProgressDlg_t::SetTitle(const std::wstring& text) {
  dio::Stack_t s;
  s.PushWString(text);
  Call(kSetTitle, s);
}

void ProxyProgressDlg_t::Center() { Simple(kCenter); }
void ProxyProgressDlg_t::ShowProgressBar() { Simple(kShowProgressBar); }
void ProxyProgressDlg_t::HideProgressBar() { Simple(kHideProgressBar); }
void ProxyProgressDlg_t::StartMarquee() { Simple(kStartMarquee); }
void ProxyProgressDlg_t::StopMarquee() { Simple(kStopMarquee); }
void ProxyProgressDlg_t::DisableCancel() { Simple(kDisableCancel); }
void ProxyProgressDlg_t::EnableCancel() { Simple(kEnableCancel); }
void ProxyProgressDlg_t::HideCancel() { Simple(kHideCancel); }
void ProxyProgressDlg_t::ShowCancel() { Simple(kShowCancel); }
void ProxyProgressDlg_t::Finished() { Simple(kFinished); }
void ProxyProgressDlg_t::Close() { Simple(kClose); }

void ProgressDlgRef_t::Dispatch(dio::Stack_t& stack) {
  const std::uint32_t selector = stack.Pop32();
  switch (selector) {
    case kSetItemText: {
      const std::wstring text = stack.PopWString();
      const auto item = static_cast<int>(stack.Pop32());
      // Arguments left over mean that the two sides disagree on the layout, so this is checked
      // before the dialog is touched. The other cases do the same.
      dio::Check(stack.IsEmpty(), GLO_HERE);
      m_dialog.SetItemText(item, text);
      break;
    }
    case kSetPos: {
      const auto position = static_cast<int>(stack.Pop32());
      dio::Check(stack.IsEmpty(), GLO_HERE);
      m_dialog.SetPos(position);
      break;
    }
    case kSetTitle: {
      const std::wstring text = stack.PopWString();
      dio::Check(stack.IsEmpty(), GLO_HERE);
      m_dialog.SetTitle(text);
      break;
    }
    case kShowItem: {
      const auto command = static_cast<int>(stack.Pop32());
      const auto item = static_cast<int>(stack.Pop32());
      dio::Check(stack.IsEmpty(), GLO_HERE);
      m_dialog.ShowItem(item, command);
      break;
    }
    // These calls carry no arguments, so one check serves them all before the inner switch picks
    // the method. A new call of this kind needs its label here and its own case below.
    case kHideProgressBar:
    case kStartMarquee:
    case kStopMarquee:
    case kDisableCancel:
    case kEnableCancel:
    case kHideCancel:
    case kShowCancel:
    case kFinished:
    case kClose:
    case kShowProgressBar:
    case kCenter:
      dio::Check(stack.IsEmpty(), GLO_HERE);
      switch (selector) {
        case kHideProgressBar: m_dialog.HideProgressBar(); break;
        case kStartMarquee: m_dialog.StartMarquee(); break;
        case kStopMarquee: m_dialog.StopMarquee(); break;
        case kDisableCancel: m_dialog.DisableCancel(); break;
        case kEnableCancel: m_dialog.EnableCancel(); break;
        case kHideCancel: m_dialog.HideCancel(); break;
        case kShowCancel: m_dialog.ShowCancel(); break;
        case kFinished: m_dialog.Finished(); break;
        case kClose: m_dialog.Close(); break;
        case kShowProgressBar: m_dialog.ShowProgressBar(); break;
        // Only kCenter can get here, as the other labels of the outer group have their own cases.
        // A label added above without a case would centre the window.
        default: m_dialog.Center(); break;
      }
      break;
    default:
      throw dio::Exception_t(GLO_HERE);
  }
  // Reached only when the dialog's method has returned; an exception or an unknown selector leaves
  // without it. There are no results, so the selector is all that goes back.
  stack.Push32(selector);
}

}  // namespace tui
