// The program's services started as main starts them: every hook the
// libraries read is the real one, none left empty or a test stand-in.
#include "GDX_GpsXferThread.h"
#include "GDX_MapImage.h"
#include "GDX_PalmXferThread.h"
#include "KW_Application.h"
#include "NET_ProxyLogin.h"

#include <gtest/gtest.h>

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
  EXPECT_TRUE(Holds(net::GetProxyCredentialsAsker(), &net::ShowProxyLogin));
}

}  // namespace
