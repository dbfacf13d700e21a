#include "UPD_Updater.h"
#include "WIN_Folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(Updater, LeftOverInstallerIsRemoved) {
  const std::wstring path = upd::GetInstallerPath();
  EXPECT_EQ(path, win::GetTempFolder() + L"Daviza Software Updates/Zirareroz.exe");
  std::ofstream(std::filesystem::path(path)) << "old installer";
  upd::RemoveDownloadedUpdate();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_NO_THROW(upd::RemoveDownloadedUpdate());  // nothing left: nothing happens
}

}  // namespace
