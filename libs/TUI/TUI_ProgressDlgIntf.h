// What a job drives on its progress dialog: texts, the bar, the Cancel
// button and the end. On the UI thread the dialog itself; on a worker the
// proxy, which sends each call to the dialog's reference (kind 3, instance 1).
#pragma once

#include "DIO_Reference.h"

#include <cstdint>
#include <string>

namespace tui {

// The controls of the progress dialog templates.
enum : int {
  kProgressBarId = 5880,
  kThirdLineId = 5881,
  kFirstLineId = 5882,
  kSecondLineId = 5883,
};

// ShowItem's commands.
enum : int { SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOW = 5 };

class ProgressDlgIntf_t {
 public:
  virtual ~ProgressDlgIntf_t() = default;
  virtual void SetItemText(int item, const std::wstring& text) = 0;
  // command: SW_HIDE hides, every other value shows.
  virtual void ShowItem(int item, int command) = 0;
  virtual void SetPos(int position) = 0;
  virtual void SetTitle(const std::wstring& text) = 0;
  virtual void Center() = 0;
  virtual void ShowProgressBar() = 0;
  virtual void HideProgressBar() = 0;
  virtual void StartMarquee() = 0;
  virtual void StopMarquee() = 0;
  virtual void DisableCancel() = 0;
  virtual void EnableCancel() = 0;
  virtual void HideCancel() = 0;
  virtual void ShowCancel() = 0;
  // The job is over: the button becomes "OK".
  virtual void Finished() = 0;
  // Ends the dialog: IDOK when finished, else IDCANCEL.
  virtual void Close() = 0;
};

constexpr dio::ReferenceId_t kProgressDialogId{dio::kProgressDialogKind, 1};

// The selectors of the calls, as sent by the proxy.
enum : std::uint32_t {
  kSetItemText = 0,
  kSetPos = 1,
  kSetTitle = 2,
  kHideProgressBar = 3,
  kStartMarquee = 4,
  kStopMarquee = 5,
  kDisableCancel = 6,
  kEnableCancel = 7,
  kHideCancel = 8,
  kShowCancel = 9,
  kFinished = 10,
  kClose = 11,
  kShowProgressBar = 12,
  kShowItem = 13,
  kCenter = 14,
};

// Worker side; every call waits until the dialog has carried it out.
class ProxyProgressDlg_t : public ProgressDlgIntf_t, public dio::Proxy_t {
 public:
  // The reference (to kProgressDialogId) stays the caller's.
  explicit ProxyProgressDlg_t(dio::ReferenceIntf_t& reference) : dio::Proxy_t(reference) {}
  void SetItemText(int item, const std::wstring& text) override;
  void ShowItem(int item, int command) override;
  void SetPos(int position) override;
  void SetTitle(const std::wstring& text) override;
  void Center() override;
  void ShowProgressBar() override;
  void HideProgressBar() override;
  void StartMarquee() override;
  void StopMarquee() override;
  void DisableCancel() override;
  void EnableCancel() override;
  void HideCancel() override;
  void ShowCancel() override;
  void Finished() override;
  void Close() override;

 private:
  void Simple(std::uint32_t selector);
};

// UI side.
class ProgressDlgRef_t : public dio::ReferenceIntf_t {
 public:
  // The dialog stays the caller's.
  explicit ProgressDlgRef_t(ProgressDlgIntf_t& dialog) : m_dialog(dialog) {}
  void Dispatch(dio::Stack_t& stack) override;

 private:
  ProgressDlgIntf_t& m_dialog;
};

}  // namespace tui
