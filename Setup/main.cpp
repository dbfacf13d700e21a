// zirareroz-setup: installs Zirareroz's product package on this computer.
#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "Resources.h"
#include "SetupApp.h"
#include "System.h"

namespace {

QtMessageHandler g_qtMessages = nullptr;
bool g_applicationMade = false;

// Without a display Qt ends the process in its application's constructor,
// telling the user to reinstall: Setup says what is missing instead.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg && !g_applicationMade) {
    std::fprintf(stderr, "%s\n", setup::ToUtf8(setup::LoadText(setup::IDS_NEEDS_DESKTOP)).c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (g_qtMessages) {
    g_qtMessages(type, context, text);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  g_qtMessages = qInstallMessageHandler(OnQtMessage);
  QApplication app(argc, argv);
  g_applicationMade = true;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  setup::CSetupApp::Options_t options;
  options.arguments = arguments;
  setup::CSetupApp setupApp(options);
  if (!setupApp.InitInstance()) return setupApp.ExitCode();
  return QApplication::exec();
}
