// Message boxes as a service: the desktop shows them in a window, tests
// answer them from a script. Texts come from the string table.
#pragma once

#include <string>

namespace afx {

// Button sets and icons.
enum : unsigned {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_ABORTRETRYIGNORE = 0x2,
  MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4,
  MB_RETRYCANCEL = 0x5,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
};

// The button pressed.
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

class MessageBoxIntf_t {
 public:
  virtual ~MessageBoxIntf_t() = default;
  // Shows the text modally and returns the button pressed.
  virtual int Show(const std::wstring& text, unsigned type) = 0;
};

// The service in use; null restores the default, which writes the text to
// the standard error stream and answers as if the first button was pressed.
void SetMessageBoxService(MessageBoxIntf_t* service);
MessageBoxIntf_t& GetMessageBoxService();

int MessageBox(const std::wstring& text, unsigned type);
int MessageBoxOk(const std::wstring& text);

}  // namespace afx
