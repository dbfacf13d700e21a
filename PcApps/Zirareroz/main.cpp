// Program entry: the desktop framework and its services, then the
// application object, which does everything in one call.
#include "AFX_DesktopServices.h"
#include "DIO_Thread.h"
#include "KW_Application.h"
#include "WIN_Path.h"
#include "ui.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  ui::Application_t framework(argc, argv, kw::Application_t::kName);
  const afx::DesktopServices_t services;
  std::vector<std::wstring> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(win::FromFileSystemPath(argv[i]));
  kw::Application_t application;
  application.InitInstance(arguments);
  // A transfer's worker let go at its stop limit may hang in a device for
  // good: the end waits for it no longer than the stop limit, and then
  // destroys nothing it may still use.
  dio::LeaveIfWorkersRemain(0);
  return 0;
}
