// zirareroz-setup: installs Zirareroz's product package on this computer.
#include <QApplication>

#include "SetupApp.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  setup::CSetupApp::Options_t options;
  options.arguments = arguments;
  setup::CSetupApp setupApp(options);
  if (!setupApp.InitInstance()) return 0;
  return QApplication::exec();
}
