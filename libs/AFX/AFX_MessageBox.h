// Message boxes as a service: the desktop shows them in a window, tests
// answer them from a script. Texts come from the string table.
#pragma once

#include "ui.h"

#include <string>

namespace afx {

// The framework's button sets and icons, and the button pressed.
using ui::MB_OK, ui::MB_OKCANCEL, ui::MB_ABORTRETRYIGNORE, ui::MB_YESNOCANCEL, ui::MB_YESNO, ui::MB_RETRYCANCEL;
using ui::MB_ICONERROR, ui::MB_ICONQUESTION, ui::MB_ICONWARNING, ui::MB_ICONINFORMATION;
using ui::MB_TASKMODAL, ui::MB_TOPMOST;
using ui::IDOK, ui::IDCANCEL, ui::IDABORT, ui::IDRETRY, ui::IDIGNORE, ui::IDYES, ui::IDNO;

class MessageBoxIntf_t {
 public:
  virtual ~MessageBoxIntf_t() = default;
  // Shows the text modally and returns the button pressed.
  virtual int Show(const std::wstring& text, unsigned type) = 0;
  // The same under a caption of its own in place of the program's name.
  virtual int ShowCaptioned(const std::wstring& text, const std::wstring& caption, unsigned type) {
    (void)caption;
    return Show(text, type);
  }
};

// The service in use; null restores the default, which writes the text to
// the standard error stream and answers as if the first button was pressed.
void SetMessageBoxService(MessageBoxIntf_t* service);
MessageBoxIntf_t& GetMessageBoxService();

// Shown by the UI thread: a caller on another thread waits until the UI
// thread serves it (ui::CallOnUiThread).
int MessageBox(const std::wstring& text, unsigned type);
int MessageBox(const std::wstring& text, const std::wstring& caption, unsigned type);
int MessageBoxOk(const std::wstring& text);

}  // namespace afx
