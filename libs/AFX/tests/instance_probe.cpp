// A fresh start of a program that takes the single-instance lock of the name
// given: exits 1 when another copy holds it, 0 when this one got it. With
// "--temp-folder" it also prints the temporary folder it would use. A test
// that moves the system's folders names them in ZR_TEST_SYSTEM_FOLDERS
// ("<runtime folders>:<shared temporary folder>[:<home>]"). A test that steps
// the choice of the folder names two descriptors in ZR_TEST_CHOICE_STEPS
// ("<out>:<in>"): each step of the choice, and at last "checked <exit code>",
// is written to the first as a line, and the probe goes on once a byte can
// be read from the second.
#include "AFX_InstanceChecker.h"
#include "WIN_Folders.h"
#include "WIN_FoldersTesting.h"
#include "WIN_Path.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int g_stepOut = -1;
int g_stepIn = -1;

void Step(const char* name, const std::string& path) {
  const std::string line = std::string(name) + " " + path + "\n";
  if (::write(g_stepOut, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(3);
  char go = 0;
  if (::read(g_stepIn, &go, 1) != 1) std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  if (const char* moved = std::getenv("ZR_TEST_SYSTEM_FOLDERS")) {
    const std::string folders = moved;
    const std::size_t colon = folders.find(':');
    const std::size_t second = folders.find(':', colon + 1);
    win::SetSystemFoldersForTests(folders.substr(0, colon), folders.substr(colon + 1, second - colon - 1),
                                  second == std::string::npos ? std::string() : folders.substr(second + 1));
  }
  if (const char* steps = std::getenv("ZR_TEST_CHOICE_STEPS")) {
    g_stepOut = std::atoi(steps);
    g_stepIn = std::atoi(std::string(steps).substr(std::string(steps).find(':') + 1).c_str());
    win::SetFolderChoiceStepForTests(&Step);
  }
  const std::string name = argv[1];
  const afx::InstanceChecker_t checker(std::wstring(name.begin(), name.end()));
  if (argc == 3 && std::string(argv[2]) == "--temp-folder") {
    std::printf("%s", win::FileSystemPath(win::GetTempFolder()).c_str());
    std::fflush(stdout);
  }
  const int code = checker.IsAlreadyRunning() ? 1 : 0;
  // Held until the test lets it go, so that another start meets it.
  if (g_stepOut >= 0) Step("checked", std::to_string(code));
  return code;
}
