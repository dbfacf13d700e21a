// A fresh start of a program that takes the single-instance lock of the name
// given: exits 1 when another copy holds it, 0 when this one got it. With
// "--temp-folder" it also prints the temporary folder it would use. A test
// that moves the system's folders names them in ZR_TEST_SYSTEM_FOLDERS
// ("<runtime folders>:<shared temporary folder>").
#include "AFX_InstanceChecker.h"
#include "WIN_Folders.h"
#include "WIN_FoldersTesting.h"
#include "WIN_Path.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  if (const char* moved = std::getenv("ZR_TEST_SYSTEM_FOLDERS")) {
    const std::string folders = moved;
    const std::size_t colon = folders.find(':');
    win::SetSystemFoldersForTests(folders.substr(0, colon), folders.substr(colon + 1));
  }
  const std::string name = argv[1];
  const afx::InstanceChecker_t checker(std::wstring(name.begin(), name.end()));
  if (argc == 3 && std::string(argv[2]) == "--temp-folder") {
    std::printf("%s", win::FileSystemPath(win::GetTempFolder()).c_str());
  }
  return checker.IsAlreadyRunning() ? 1 : 0;
}
