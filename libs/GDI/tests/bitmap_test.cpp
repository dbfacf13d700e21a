// Loading bitmap resources and drawing them.
#include "GDI_Bitmap.h"
#include "GDI_ObjectSelector.h"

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
  // A 4-bit bitmap has at most 2 to the power of 4 colours, which is also the size used when its
  // header names none.
  EXPECT_EQ(b4.GetPaletteSize(), 16);
  gdi::Bitmap_t b8;
  b8.Load(9003);
  // The header's count of used colours wins over the 256 that 8 bits would allow.
  EXPECT_EQ(b8.GetPaletteSize(), 3);
  EXPECT_EQ(b8.GetImage().PixelAt(0, 0), ui::Rgb(255, 0, 0));
}

TEST(Bitmap, FailuresCarryTheLastError) {
  gdi::Bitmap_t b;
  try {
    b.Load(4242);
    ADD_FAILURE();
  } catch (const gdi::RenderFailed_t& e) {
    // The sub-id is the last error as decimal text, hence the comparison with a string.
    EXPECT_EQ(e.GetSubId(), "1814");  // no such resource
    EXPECT_TRUE(e.GetMessage().empty());
  }
  try {
    b.Load(9004);
    ADD_FAILURE();
  } catch (const gdi::RenderFailed_t& e) {
    // This resource is found, unlike 4242, but its data is rejected, which gives a different
    // error.
    EXPECT_EQ(e.GetSubId(), "13");
  }
  // Load stores the image only after its checks, so two failures leave the object as empty as it
  // began.
  EXPECT_FALSE(b.IsLoaded());
}

TEST(Bitmap, DrawsAtTheGivenCorner) {
  ui::Application_t::Ensure(L"Zirareroz");
  class Canvas_t : public ui::Dialog_t {
   public:
    // The bitmap is loaded before the window exists, so the first paint already has it.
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
  // The pixel just left of the corner must stay untouched, which catches a bitmap drawn too far to
  // the left.
  EXPECT_NE(shot.PixelAt(1, 3), kRed);
}

// Pens selected through a selector last as long as it does; then the pen of
// before the first selection draws again, not one selected in between.
TEST(ObjectSelector, PutsBackWhatTheFirstSelectionReplaced) {
  ui::Application_t::Ensure(L"Zirareroz");
  class Canvas_t : public ui::Dialog_t {
   public:
    Canvas_t() : ui::Dialog_t(ui::ParseTemplate("dialog 20 20\n")) {}

   protected:
    void OnPaint(ui::Painter_t& p) override {
      // This red pen is what the selector has to bring back.
      p.SetPen(kRed, 1);
      {
        // The inner block matters: its end runs the destructor, so the line at y = 5 is drawn
        // after the pen has been put back.
        gdi::ObjectSelector_t selector(&p);
        selector.Select({ui::DrawObject_t::kPen, kGreen, 1, false});
        selector.Select({ui::DrawObject_t::kPen, kBlue, 1, false});
        p.DrawLine({0, 2}, {10, 2});
      }
      p.DrawLine({0, 5}, {10, 5});
      {
        gdi::ObjectSelector_t unused(&p);  // nothing selected: nothing put back
      }
      p.DrawLine({0, 8}, {10, 8});
    }
  };
  Canvas_t canvas;
  ASSERT_TRUE(canvas.Create({}));
  const ui::Image_t shot = canvas.GetWindow().Grab();
  EXPECT_EQ(shot.PixelAt(4, 2), kBlue);
  EXPECT_EQ(shot.PixelAt(4, 5), kRed);
  EXPECT_EQ(shot.PixelAt(4, 8), kRed);
}

// Each case runs Select inside OnPaint, where a painter is at hand, and carries the sub-id out
// through a reference for the check after the grab.
TEST(ObjectSelector, RefusalsCarryTheLastError) {
  struct Case_t {
    const char* what;
    bool painter;
    ui::DrawObject_t object;
    const char* subId;
  };
  const Case_t cases[] = {
      {"no painter", false, {ui::DrawObject_t::kBrush, kRed, 0, false}, "6"},
      {"negative width", true, {ui::DrawObject_t::kPen, kRed, -1, false}, "87"},
  };
  ui::Application_t::Ensure(L"Zirareroz");
  for (const Case_t& c : cases) {
    std::string subId;
    class Canvas_t : public ui::Dialog_t {
     public:
      Canvas_t(const Case_t& c, std::string& subId) : ui::Dialog_t(ui::ParseTemplate("dialog 20 20\n")), m_c(c), m_subId(subId) {}

     protected:
      void OnPaint(ui::Painter_t& p) override {
        // The null painter must be refused on its own account: the first case passes a brush of
        // width 0, which the pen check would let through.
        gdi::ObjectSelector_t selector(m_c.painter ? &p : nullptr);
        // Caught here so that the exception doesn't travel through the painting code. If nothing
        // is thrown, subId stays empty and the comparison fails.
        try {
          selector.Select(m_c.object);
        } catch (const gdi::RenderFailed_t& e) {
          m_subId = e.GetSubId();
        }
      }

     private:
      // Both references point to objects declared before the canvas, which therefore outlive it.
      const Case_t& m_c;
      std::string& m_subId;
    };
    Canvas_t canvas(c, subId);
    ASSERT_TRUE(canvas.Create({}));
    // The picture itself isn't needed; grabbing makes the window paint, so OnPaint has run before
    // subId is compared.
    canvas.GetWindow().Grab();
    EXPECT_EQ(subId, c.subId) << c.what;
  }
}

}  // namespace
