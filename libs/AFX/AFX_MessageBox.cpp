/*
 * Sends every message box to one replaceable service, which is called on the UI thread. Both
 * MessageBox overloads fetch the service at the moment of showing, so one installed while a
 * worker's call is still waiting is the one that answers. The pointer is atomic but owns nothing:
 * an installed service must live until it has been replaced and no box is using it.
 */
#include "AFX_MessageBox.h"

#include "GLO_StringConv.h"

#include <atomic>
#include <cstdio>

namespace afx {

namespace {

class StderrMessageBox_t : public MessageBoxIntf_t {
 public:
  int Show(const std::wstring& text, unsigned type) override {
    std::fprintf(stderr, "%s\n", glo::WideToNarrow(text, glo::CodePage_t(65001)).c_str());
    // The mask leaves only the button set, so flags outside it do not change the answer; MB_OK and
    // MB_OKCANCEL both fall to IDOK.
    switch (type & 0xF) {
      case MB_ABORTRETRYIGNORE: return IDABORT;
      case MB_YESNOCANCEL:
      case MB_YESNO: return IDYES;
      case MB_RETRYCANCEL: return IDRETRY;
      default: return IDOK;
    }
  }
};

StderrMessageBox_t g_default;
std::atomic<MessageBoxIntf_t*> g_service{&g_default};

}  // namespace

void SetMessageBoxService(MessageBoxIntf_t* service) { g_service.store(service ? service : &g_default); }

MessageBoxIntf_t& GetMessageBoxService() { return *g_service.load(); }

int MessageBox(const std::wstring& text, unsigned type) {
  // A job running beside the UI thread has its boxes shown by the UI thread.
  if (ui::IsUiThread()) return GetMessageBoxService().Show(text, type);
  int answer = 0;
  // Capturing the local by reference works only because this call returns after the UI thread has
  // run the lambda.
  ui::CallOnUiThread([&] { answer = GetMessageBoxService().Show(text, type); });
  return answer;
}

int MessageBox(const std::wstring& text, const std::wstring& caption, unsigned type) {
  if (ui::IsUiThread()) return GetMessageBoxService().ShowCaptioned(text, caption, type);
  int answer = 0;
  ui::CallOnUiThread([&] { answer = GetMessageBoxService().ShowCaptioned(text, caption, type); });
  return answer;
}

int MessageBoxOk(const std::wstring& text) { return MessageBox(text, MB_OK); }

}  // namespace afx
