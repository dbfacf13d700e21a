// The program's application object: start-up, the command-line run and the
// wizard, with the last word on every error that reaches the top.
#pragma once

#include "GLO_NonCopyable.h"
#include "KW_CommandLineInfo.h"
#include "KW_WizardSheet.h"
#include "WIN_Module.h"

#include <memory>
#include <string>
#include <vector>

namespace gdx {
class Device_t;
}
namespace poi {
class VlxFile_t;
}

namespace kw {

// The debug log's writers, first thing at start-up, before any setting is
// read: while "ShowDebug" is on, a damaged settings store set aside then and
// every exception made from then on are written there.
void InstallTraces();
// Every service, hook and callback the libraries read, installed once at
// start-up after the traces; the one place the program puts itself together.
void InstallServices();

class Application_t : public glo::NonCopyable_t {
 public:
  static constexpr wchar_t kName[] = L"Zirareroz";

  Application_t();
  virtual ~Application_t();

  // Everything the program does, on the UI thread, with the arguments after
  // the program name. Always false: the program ends when it returns.
  bool InitInstance(const std::vector<std::wstring>& arguments);

 protected:
  // Where the run reaches devices, the build and the screen; tests put
  // their own in place.
  virtual void FindDevices(std::vector<gdx::Device_t*>& devices);
  virtual bool BuildAndSend(poi::VlxFile_t& vlx, gdx::Device_t& device, const std::wstring& folder,
                            std::wstring& resultText);
  virtual void RunWizard(WizardFrame_t& frame);

 private:
  void Start(const std::vector<std::wstring>& arguments);
  // True when the wizard is to follow.
  bool RunCommandLine();
  void CloseMainWindow();

  win::ModuleHandle_t m_language;
  CommandLineInfo_t m_commandLine;
  std::unique_ptr<WizardFrame_t> m_frame;
  bool m_wizardFinished = false;
};

}  // namespace kw
