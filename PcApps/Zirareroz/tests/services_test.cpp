// The program's services started as main starts them: every hook the
// libraries read is the real one, none left empty or a test stand-in.
#include "GDX_GpsXferThread.h"
#include "GDX_MapImage.h"
#include "GDX_PalmXferThread.h"
#include "KW_Application.h"
#include "MDB_Mdr.h"
#include "MDB_ObjectLabel.h"
#include "MPL_LabelUtils.h"
#include "MPL_MapWorkArea.h"
#include "MPL_MdbGetLanguage.h"
#include "MPL_ReaderServices.h"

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
}

// The map-image reader reaches the map layer only through its hooks: each
// is the map layer's own, none left empty.
TEST(Services, TheMapReaderAsksTheMapLayer) {
  kw::InstallServices();
  const MDB_label_utilities_type& labels = MDB_get_label_utilities();
  EXPECT_TRUE(labels.customText == &mpl::GetCustomLabel);
  EXPECT_TRUE(labels.convertText == &mpl::ConvertTextForCodePage);
  EXPECT_TRUE(labels.isLetterOrDigit == &mpl::IsLetterOrDigit);
  EXPECT_TRUE(labels.shieldPrefix == &MDB_eplt_get_shield_prefix);
  EXPECT_TRUE(labels.convertPrefix == &mpl::ConvertPrefixText);
  EXPECT_TRUE(labels.appendDirection == &mpl::AppendDirectionSuffix);
  EXPECT_TRUE(labels.toWide == &mpl::ConvertLabelToWide);
  const MDB_family_maps_type& maps = MDB_get_family_maps();
  EXPECT_TRUE(maps.open == &mpl::OpenIndexMap);
  EXPECT_TRUE(maps.close == &mpl::CloseIndexMap);
  EXPECT_TRUE(maps.label == &mpl::ReadIndexMapLabel);
  EXPECT_TRUE(MDB_get_language_source() == &mpl::ReaderLanguage);
  // Every map's work area asks its own type filters.
  const mpl::MapWorkArea_t area;
  EXPECT_TRUE(area.filter.accepts == &mpl::MapWorkArea_t::AcceptsObject);
  EXPECT_TRUE(area.filter.owner == &area);
}

}  // namespace
