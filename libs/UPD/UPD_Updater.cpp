#include "UPD_Updater.h"

#include "WIN_BuildInfo.h"
#include "WIN_Error.h"
#include "WIN_Folders.h"
#include "WIN_FoundFile.h"

#include <mutex>

namespace upd {

std::wstring GetInstallerPath() {
  static std::mutex mutex;
  static std::wstring path;
  std::lock_guard<std::mutex> lock(mutex);
  if (path.empty()) {
    const std::wstring folder = win::GetTempFolder() + L"Daviza Software Updates/";
    try {
      win::CreateFolder(folder);
    } catch (const win::Error_t& e) {
      throw UpdateFailure_t(GLO_HERE, e.GetMessage());
    }
    path = folder + win::BuildInfo_t::Instance().GetProductName() + L".exe";
  }
  return path;
}

void RemoveDownloadedUpdate() {
  try {
    const std::wstring path = GetInstallerPath();
    if (win::FoundFile_t(path).IsValid()) win::DeleteFile(path);
  } catch (const UpdateFailure_t&) {
  } catch (const win::Error_t&) {
  }
}

}  // namespace upd
