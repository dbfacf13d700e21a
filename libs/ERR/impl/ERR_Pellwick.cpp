/*
 * Finds the Pellwick program and starts it as a separate process. The folder registered for the
 * machine comes first; if reading it throws, the program's own folder is used. PellwickSupported
 * must hold before LaunchPellwick is called, and a start that fails ends in an exception with a
 * small numeric code.
 */
#include "ERR_Pellwick.h"

#include "ERR_Environment.h"
#include "GLO_StringConv.h"
#include "THR_Thread.h"
#include "WIN_ChildProcess.h"
#include "WIN_ConstRegValue.h"
#include "WIN_Path.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <vector>

namespace err {

const wchar_t* const kPellwickName = L"Pellwick";
const wchar_t* const kPellwickFileName = L"Pellwick";

PellwickLaunchFailureException_t::PellwickLaunchFailureException_t(const char* sourceFile, std::uint16_t line,
                                                                   std::int32_t code)
    : glo::Exception_t(sourceFile, line, std::wstring()), m_code(code) {
  // The codes made here stay below this limit: the highest is LaunchCode's default, 31.
  GLO_ASSERT(code < 33);
}

namespace {

std::wstring BesideProgram() { return GetEnvironment().GetProgramFolder() + kPellwickFileName; }

bool IsFile(const std::wstring& path) {
  struct stat st {};
  return ::stat(win::FileSystemPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The desktop's codes for a program that did not start.
std::int32_t LaunchCode(int error) {
  switch (error) {
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EACCES:
    case EPERM: return 5;
    case ENOMEM: return 8;
    default: return 31;
  }
}

}  // namespace

std::wstring GetPellwickPath() {
  const win::RegKey_t key(win::GetMachineMakerKey(), kPellwickName, win::RegKey_t::KeyReader_t());
  const win::ConstRegValue_t<std::wstring> installDir(key, L"InstallDir");
  return installDir.Get() + win::kPathSeparator + kPellwickFileName;
}

// False inside Pellwick itself. A registered folder counts without a look for the file in it, so a
// missing program shows only when the launch fails; beside the program the file must exist.
bool PellwickSupported() {
  if (GetEnvironment().GetBuildInfo().GetProductName() == kPellwickName) return false;
  try {
    GetPellwickPath();
    return true;
  } catch (const win::RegException_t&) {
    return IsFile(BesideProgram());
  }
}

void LaunchPellwick(std::int32_t mode, const std::wstring& productName) {
  GLO_ASSERT(mode != 2 && PellwickSupported());
  std::wstring path;
  try {
    path = GetPellwickPath();
  } catch (const win::RegException_t&) {
    path = BesideProgram();
  }
  // Only a program named by an absolute path is started.
  if (path.empty() || path[0] != win::kPathSeparator) throw PellwickLaunchFailureException_t(GLO_HERE, 3);

  win::SpawnRequest_t request;
  request.program = win::FileSystemPath(path);
  request.arguments = {request.program, "/Mode", std::to_string(mode), "/AppName", win::FileSystemPath(productName)};
  pid_t pid = 0;
  const int rc = win::Spawn(request, pid);
  if (rc != 0) throw PellwickLaunchFailureException_t(GLO_HERE, LaunchCode(rc));
  // The program runs on its own; its end is collected in the background.
  thr::StartThread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace err
