// Loading bitmap resources and drawing them.
#include "GDI_Bitmap.h"

#include <gtest/gtest.h>


namespace {

const ui::Color_t kRed = ui::Rgb(255, 0, 0), kGreen = ui::Rgb(0, 255, 0), kBlue = ui::Rgb(0, 0, 255),
                  kWhite = ui::Rgb(255, 255, 255);

TEST(Bitmap, LoadsDepthAndPalette) {
  ui::Application_t::Ensure(L"Zirareroz");
  gdi::Bitmap_t b24;
  b24.Load(9001);
  EXPECT_EQ(b24.GetWidth(), 2);
  EXPECT_EQ(b24.GetHeight(), 2);
  EXPECT_EQ(b24.GetBitCount(), 24);
  EXPECT_EQ(b24.GetPaletteSize(), 0);  // drawn without a palette of its own
  EXPECT_EQ(b24.GetImage().PixelAt(0, 0), kRed);
  EXPECT_EQ(b24.GetImage().PixelAt(1, 1), kWhite);

  gdi::Bitmap_t b4;
  b4.Load(9002);
  EXPECT_EQ(b4.GetBitCount(), 4);
  EXPECT_EQ(b4.GetPaletteSize(), 16);
  gdi::Bitmap_t b8;
  b8.Load(9003);
  EXPECT_EQ(b8.GetPaletteSize(), 3);
  EXPECT_EQ(b8.GetImage().PixelAt(0, 0), ui::Rgb(255, 0, 0));
}

TEST(Bitmap, FailuresCarryTheLastError) {
  gdi::Bitmap_t b;
  try {
    b.Load(4242);
    ADD_FAILURE();
  } catch (const gdi::RenderFailed_t& e) {
    EXPECT_EQ(e.GetSubId(), "1814");  // no such resource
    EXPECT_TRUE(e.GetMessage().empty());
  }
  try {
    b.Load(9004);
    ADD_FAILURE();
  } catch (const gdi::RenderFailed_t& e) {
    EXPECT_EQ(e.GetSubId(), "13");
  }
  EXPECT_FALSE(b.IsLoaded());
}

TEST(Bitmap, DrawsAtTheGivenCorner) {
  ui::Application_t::Ensure(L"Zirareroz");
  class Canvas_t : public ui::Dialog_t {
   public:
    Canvas_t() : ui::Dialog_t(ui::ParseTemplate("dialog 20 20\n")) { bitmap.Load(9001); }
    gdi::Bitmap_t bitmap;

   protected:
    void OnPaint(ui::Painter_t& p) override { bitmap.Draw(p, 2, 3); }
  };
  Canvas_t canvas;
  ASSERT_TRUE(canvas.Create({}));
  const ui::Image_t shot = canvas.GetWindow().Grab();
  EXPECT_EQ(shot.PixelAt(2, 3), kRed);
  EXPECT_EQ(shot.PixelAt(3, 3), kGreen);
  EXPECT_EQ(shot.PixelAt(2, 4), kBlue);
  EXPECT_EQ(shot.PixelAt(3, 4), kWhite);
  EXPECT_NE(shot.PixelAt(1, 3), kRed);
}

}  // namespace
