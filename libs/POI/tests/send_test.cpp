#include "GDX_Device.h"
#include "GDX_Handhelds.h"
#include "POI_SendFunctions.h"
#include "ScriptedMessageBox.h"
#include "TempDir.h"
#include "WIN_Error.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace {

TEST(SendFunctions, CopyReplacesTargetOnlyWhenComplete) {
  tst::TempDir_t dir;
  dir.Write("built.vlx", std::string(3 << 20, 'v'));  // more than one block
  dir.Write("out/Poi.vlx", "old file");
  EXPECT_TRUE(poi::SaveToFile(dir.WPath("built.vlx"), dir.WPath("out/Poi.vlx")));
  EXPECT_EQ(tst::ReadFile(dir.Path("out/Poi.vlx")), std::string(3 << 20, 'v'));
  EXPECT_TRUE(poi::CopyPoiFile(dir.WPath("built.vlx"), dir.WPath("new/folder/Poi.vlx")));  // folders made
  EXPECT_TRUE(std::filesystem::exists(dir.Path("new/folder/Poi.vlx")));

  dir.Write("keep/Poi.vlx", "precious");
  EXPECT_THROW(poi::CopyPoiFile(dir.WPath("missing.vlx"), dir.WPath("keep/Poi.vlx")), win::FileError_t);
  EXPECT_EQ(tst::ReadFile(dir.Path("keep/Poi.vlx")), "precious");
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path("keep"))) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);  // no temporary copy left behind
}

// The saved file is the user's: the usual mode under any umask, not the
// private one of a temporary file.
TEST(SendFunctions, SavedFileGetsTheUsualMode) {
  tst::TempDir_t dir;
  dir.Write("built.vlx", "v");
  for (const mode_t mask : {022, 027, 077}) {
    const mode_t old = umask(mask);
    const bool saved = poi::SaveToFile(dir.WPath("built.vlx"), dir.WPath("out/Poi.vlx"));
    umask(old);
    EXPECT_TRUE(saved);
    const auto mode = static_cast<mode_t>(std::filesystem::status(dir.Path("out/Poi.vlx")).permissions());
    EXPECT_EQ(mode, 0666 & ~mask) << std::oct << mask;
  }
}

TEST(SendFunctions, ResultTexts) {
  EXPECT_EQ(poi::ResultText(L"Unit 5", 1234, false),
            L"Congratulations! You have succesfully installed 1234 Points of Interest on your Unit 5.");
  EXPECT_EQ(poi::ResultText(L"Pad", 2, true),
            L"Congratulations! You have succesfully installed 2 Points of Interest on your Pad.\n\n"
            L"Please perform a HotSync to complete the transfer to your Zelpad.");
}

}  // namespace

namespace {

template <typename Base = gdx::Device_t>
class NamedUnit_t : public Base {
 public:
  const std::wstring& GetName() const override { return m_name; }
  const std::set<int>& GetCapabilities() const override { return m_caps; }

 private:
  std::wstring m_name = L"Unit 7";
  std::set<int> m_caps{gdx::CapCustomPoi};
};

TEST(SendFunctions, KindsWithoutARoadAreRefusedWithAMessage) {
  tst::ScriptedMessageBox_t boxes;
  NamedUnit_t<> unit;
  EXPECT_FALSE(poi::SendToDevice(L"/x/built.vlx", unit));
  EXPECT_FALSE(poi::RemoveFromDevice(L"/x/built.vlx", unit));
  ASSERT_EQ(boxes.Shown().size(), 2u);
  EXPECT_EQ(boxes.Shown()[0].text, L"This version of Zirareroz does not support the selected device.");
  EXPECT_EQ(boxes.Shown()[0].type, afx::MB_OK);
  EXPECT_EQ(poi::GetResultText(unit, 3), L"Congratulations! You have succesfully installed 3 Points of Interest on your Unit 7.");
}

TEST(SendFunctions, APalmHandheldIsRemindedToSync) {
  const NamedUnit_t<gdx::Palm_t> palm;
  EXPECT_EQ(poi::GetResultText(palm, 3), poi::ResultText(L"Unit 7", 3, true));
}

}  // namespace
