// The program's services started as main starts them: every hook the
// libraries read is the real one, none left empty or a test stand-in.
#include "GDX_GpsXferThread.h"
#include "GDX_MapImage.h"
#include "GDX_PalmXferThread.h"
#include "KW_Application.h"
#include "ScriptedMessageBox.h"
#include "TempDir.h"
#include "registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

template <typename Function, typename Target>
bool Holds(const Function& function, Target target) {
  const auto* held = function.template target<Target>();
  return held != nullptr && *held == target;
}

TEST(Services, ProgramInstallsTheRealHooks) {
  kw::InstallServices();
  EXPECT_TRUE(Holds(gdx::GetMapImageBuilder(), &gdx::CreateMapImageFor));
  EXPECT_TRUE(Holds(gdx::GetMapImageSizer(), &gdx::ComputeMapImageSizeFor));
}

// A settings store the program cannot keep is told to the user once, with
// its file and what is wrong; the program's settings go on in memory.
TEST(Services, SettingsThatCannotBeKeptAreTold) {
  tst::ScriptedMessageBox_t boxes;
  kw::InstallServices();
  tst::TempDir_t dir;
  dir.Write("settings", "a file where the folder should be");
  const char* old = std::getenv("DAVIZA_REGISTRY_DIR");
  const bool wasSet = old != nullptr;
  const std::string saved = wasSet ? old : "";
  setenv("DAVIZA_REGISTRY_DIR", dir.Path("settings").c_str(), 1);
  for (int open = 0; open < 2; ++open) {
    registry::HKEY key = nullptr;
    EXPECT_EQ(registry::CreateKey(registry::HKEY_CURRENT_USER, L"Software\\Daviza", registry::KEY_ALL_ACCESS, &key), 0u);
    registry::CloseKey(key);
  }
  if (wasSet) {
    setenv("DAVIZA_REGISTRY_DIR", saved.c_str(), 1);
  } else {
    unsetenv("DAVIZA_REGISTRY_DIR");
  }
  ASSERT_EQ(boxes.Shown().size(), 1u);
  const std::wstring file = dir.WPath("settings") + L"/HKCU.db";
  EXPECT_EQ(boxes.Shown()[0].text.rfind(L"Your settings cannot be kept in the file " + file +
                                            L": a file stands in place of its folder",
                                        0),
            0u);
  EXPECT_EQ(boxes.Shown()[0].type, afx::MB_OK | afx::MB_ICONWARNING);
}

}  // namespace
