// The image channel against the simulated unit on an in-memory link: the
// listing, reading and writing with cookies, and the bitmap checks.
#include "BIO_Channel.h"
#include "BIO_Exception.h"
#include "BIO_Packets.h"
#include "MemLink.h"
#include "SimImages.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the 16 bytes of an image definition, with the three 16-bit values low byte first. The
// last six bytes are 1 to 6, so a decoder that shifts them by one is noticed: the list test
// expects opaque10[5] to be 6.
Bytes Def(std::uint8_t bpp, std::uint8_t orientation, std::int16_t rows, std::int16_t columns, std::uint16_t rowBytes) {
  return {0x11, bpp, orientation, 0x22, static_cast<std::uint8_t>(rows), static_cast<std::uint8_t>(rows >> 8),
          static_cast<std::uint8_t>(columns), static_cast<std::uint8_t>(columns >> 8),
          static_cast<std::uint8_t>(rowBytes), static_cast<std::uint8_t>(rowBytes >> 8), 1, 2, 3, 4, 5, 6};
}

// A 40-byte header written field by field, then the colour table.
Bytes Info(std::int32_t width, std::int32_t height, std::uint16_t bitCount, std::size_t entries,
           std::uint32_t compression = 0, std::uint32_t size = 40) {
  Bytes b;
  // Appends the low n bytes of v, least significant first. n must not exceed 4, because shifting a
  // 32-bit value by 32 or more is undefined.
  auto put = [&b](std::uint32_t v, int n) {
    for (int k = 0; k < n; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  put(size, 4);
  put(static_cast<std::uint32_t>(width), 4);
  put(static_cast<std::uint32_t>(height), 4);
  put(1, 2);
  put(bitCount, 2);
  put(compression, 4);
  // Five zero fields of 4 bytes bring the header to 40: 4 + 4 + 4 + 2 + 2 + 4 + 20. That holds
  // whatever size claims, which lets CheckBitmap try a header that announces 12 or 44 bytes.
  for (int k = 0; k < 5; ++k) put(0, 4);
  b.resize(b.size() + 4 * entries, 0);
  return b;
}

// The member order matters: images is initialised from core, and link from terminate and core, so
// both must come after what they use. The simulated unit shares the state behind images, so a test
// can change an image after construction and the next transfer sees it.
struct Unit_t {
  explicit Unit_t(tst::SimImageState_t images) : images(tst::InstallSimImages(core, std::move(images))) {}
  tst::SimCore_t core;
  std::shared_ptr<tst::SimImageState_t> images;
  thr::Event_t terminate{true, false};
  tst::MemLink_t link{terminate, core};
  std::size_t Count(std::uint16_t id) const { return link.SentWithId(id).size(); }
};

class CountingProgress_t : public thr::Progress_t {
 public:
  CountingProgress_t() : thr::Progress_t(100000) {}
  int changes = 0;

 protected:
  void Changed() override { ++changes; }
};

tst::SimImage_t Image(std::uint16_t id, std::uint8_t group, const char* name, Bytes def, Bytes palette, Bytes pixels) {
  return {id, 0, group, name, std::move(def), std::move(palette), std::move(pixels)};
}

TEST(ImageChannel, ListNamesGroupsAndRefusesAnUnknownOrientation) {
  tst::SimImageState_t state;
  state.groups = {{1, "Kestrel"}, {4, "Harbor"}};
  state.images = {Image(7, 4, "Dawn", Def(4, 1, 2, 3, 4), {}, {}), Image(9, 5, "Lantern", Def(8, 0, 1, 1, 4), {}, {})};
  state.images[1].attribute = 3;
  Unit_t unit(state);
  bio::Channel_t channel(unit.link);
  // The list starts with three blank entries, so the size of 2 below shows that GetImageList
  // replaces the contents instead of appending.
  std::vector<bio::ImageInfo_t> list(3);
  channel.GetImageList(list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, 7);
  EXPECT_TRUE(list[0].attributeFlag);
  EXPECT_EQ(list[0].name, L"Dawn");
  EXPECT_EQ(list[0].groupName, L"Harbor");
  EXPECT_EQ(list[0].definition.orientation, 1);
  EXPECT_EQ(list[0].definition.columns, 3);
  EXPECT_EQ(list[0].definition.opaque10[5], 6);
  EXPECT_FALSE(list[1].attributeFlag);
  EXPECT_EQ(list[1].groupName, L"");  // a group the group list did not name

  // Byte 2 of the definition is the orientation. The values 0 to 3 are used elsewhere in these
  // tests; 4 is the first one past them, and it makes the whole listing fail.
  unit.images->images[1].definition[2] = 4;
  EXPECT_THROW(channel.GetImageList(list), bio::UnsupportedImage_t);
}

TEST(ImageChannel, PacketDecoding) {
  bio::ImageListPacket_t list;
  // An entry takes four bytes: the id low byte first, one more byte, then the group. The second
  // entry 3, 1, 1, 9 therefore has id 0x0103 and group 9.
  list.Decode(iol::Frame_t(878, Bytes{1, 0, 0, 2, 3, 1, 1, 9, 0xAA, 0xBB}));
  ASSERT_EQ(list.GetEntries().size(), 2u);  // the last two bytes are no entry
  EXPECT_EQ(list.GetEntries()[1].id, 0x0103);
  EXPECT_EQ(list.GetEntries()[1].group, 9);

  bio::ImgDef_t def;
  def.bitsPerPixel = 4;
  const bio::PalettePacket_t out(def, std::vector<std::uint32_t>(16, 0x01020304), 0xCAFE);
  const iol::Frame_t frame = out.Encode();
  // A 4-byte cookie comes before 16 colours of 4 bytes: 4 + 64 = 68. Both are stored low byte
  // first, so byte 0 is 0xFE from 0xCAFE and byte 4 is 0x04 from the first colour.
  EXPECT_EQ(frame.GetBytes().size(), 68u);
  EXPECT_EQ(frame.GetBytes()[0], 0xFE);
  EXPECT_EQ(frame.GetBytes()[4], 0x04);
  def.bitsPerPixel = 16;
  // Above 8 bits the table holds three masks instead of colours, so the packet has 4 + 3 * 4 = 16
  // bytes. The decode below gets 15, one too few.
  EXPECT_EQ(bio::PalettePacket_t(def, std::vector<std::uint32_t>(3, 1), 0).Encode().GetBytes().size(), 16u);
  bio::PalettePacket_t in(def);
  EXPECT_THROW(in.Decode(iol::Frame_t(887, Bytes(15, 0))), iol::BadFrame_t);
  bio::D908ImgDef_t shortDef;
  EXPECT_THROW(shortDef.Decode(iol::Frame_t(880, Bytes(15, 0))), iol::BadFrame_t);
}

TEST(ImageChannel, ReceiveInPiecesThenSendBackUnchanged) {
  // 4 bits, 2 rows of 3: 1 2 3 over 4 5 6, sent 3 bytes at a time.
  tst::SimImageState_t state;
  Bytes palette(64, 0);
  palette[0] = 0x10, palette[1] = 0x20, palette[2] = 0x30;
  const Bytes pixels = {0x21, 0x03, 0, 0, 0x54, 0x06, 0, 0};
  state.images = {Image(3, 0, "Mark", Def(4, 0, 2, 3, 4), palette, pixels)};
  // Eight pixel bytes in pieces of 3 arrive as 3, 3 and 2, which gives the three progress changes
  // expected below.
  state.sendChunk = 3;
  Unit_t unit(state);
  bio::Channel_t channel(unit.link);
  std::vector<bio::ImageInfo_t> list;
  channel.GetImageList(list);
  Bytes info, dib;
  CountingProgress_t progress;
  channel.ReceiveImage(list[0], info, dib, progress);
  EXPECT_EQ(progress.changes, 3);
  EXPECT_EQ(progress.GetPosition(), 8u);
  // The unit stores the first pixel in the low nibble and the top row first; the bitmap wants the
  // high nibble and the bottom row first. So 0x54 0x06 (4 5 6) becomes 0x45 0x60 and leads.
  EXPECT_EQ(dib, (Bytes{0x45, 0x60, 0, 0, 0x12, 0x30, 0, 0}));
  ASSERT_EQ(info.size(), 40u + 64u);
  EXPECT_EQ(Bytes(info.begin() + 40, info.begin() + 44), (Bytes{0x30, 0x20, 0x10, 0}));
  EXPECT_EQ(unit.Count(883), 1u);

  // Overwrite the unit's copy first, otherwise the comparison after SendImage would pass even if
  // nothing had been written.
  unit.images->images[0].pixels.assign(8, 0xFF);
  unit.images->images[0].palette.assign(64, 0xFF);
  channel.SendImage(list[0], info, dib, progress);
  EXPECT_EQ(unit.images->images[0].pixels, pixels);
  EXPECT_EQ(unit.images->images[0].palette, palette);
  EXPECT_FALSE(unit.images->protocolError);  // every cookie echoed
  EXPECT_EQ(unit.Count(883), 2u);
}

TEST(ImageChannel, SendsInChunksOf496) {
  tst::SimImageState_t state;
  state.images = {Image(1, 0, "Big", Def(8, 0, 10, 100, 100), Bytes(1024, 0), Bytes(1000, 0)),
                  Image(2, 0, "None", Def(8, 0, 0, 100, 100), Bytes(1024, 0), {})};
  Unit_t unit(state);
  bio::Channel_t channel(unit.link);
  std::vector<bio::ImageInfo_t> list;
  channel.GetImageList(list);
  Bytes info = Info(100, 10, 8, 256), pixels(1000);
  // The factor 7 makes the ten rows start with different values (they step by 700, which is 188
  // modulo 256), so a wrong row order can't go unnoticed.
  for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<std::uint8_t>(k * 7);
  CountingProgress_t progress;
  channel.SendImage(list[0], info, pixels, progress);
  // 1000 bytes split into two full chunks of 496 and a rest of 8.
  EXPECT_EQ(unit.images->dataSizes, (std::vector<std::size_t>{496, 496, 8}));
  EXPECT_EQ(progress.GetPosition(), 1000u);
  // Bottom-up rows become top-down rows.
  EXPECT_EQ(Bytes(unit.images->images[0].pixels.begin(), unit.images->images[0].pixels.begin() + 100),
            Bytes(pixels.begin() + 900, pixels.end()));

  // An image without rows has no pixel bytes, yet the transfer is still opened and closed: frame
  // 883 goes out a second time.
  channel.SendImage(list[1], Info(100, 0, 8, 256), {}, progress);
  EXPECT_EQ(unit.images->dataSizes.size(), 3u);  // no data packet for 0 bytes
  EXPECT_EQ(unit.Count(883), 2u);
  EXPECT_FALSE(unit.images->protocolError);
}

TEST(ImageChannel, BadInputEndsTheTransferAndStillCloses) {
  tst::SimImageState_t state;
  // The first image has a row of 4 bytes but sends 5. The second has 0xF800 and 0x001F as its
  // first and third masks, and a middle mask with no bits.
  state.images = {Image(1, 0, "Tiny", Def(8, 0, 1, 4, 4), Bytes(1024, 0), Bytes{1, 2, 3, 4, 5}),
                  Image(2, 0, "Masked", Def(16, 0, 1, 2, 4), Bytes{0, 0xF8, 0, 0, 0, 0, 0, 0, 0x1F, 0, 0, 0}, {})};
  Unit_t unit(state);
  bio::Channel_t channel(unit.link);
  std::vector<bio::ImageInfo_t> list;
  channel.GetImageList(list);
  Bytes info, dib;
  CountingProgress_t progress;
  EXPECT_THROW(channel.ReceiveImage(list[0], info, dib, progress), iol::Exception_t);  // 5 bytes into 4
  EXPECT_EQ(unit.Count(883), 1u);

  // Too few pixel bytes: refused before anything goes out.
  const std::size_t opened = unit.Count(881);
  // A row of four 8-bit pixels needs 4 bytes and gets 3. The count of frame 881 must stay as it
  // was, since the check runs before the transfer is opened.
  EXPECT_THROW(channel.SendImage(list[0], Info(4, 1, 8, 256), Bytes(3), progress), bio::InvalidBitmap_t);
  EXPECT_EQ(unit.Count(881), opened);
  // A unit mask without bits: refused before the colour table and pixels go out.
  EXPECT_THROW(channel.SendImage(list[1], Info(2, 1, 24, 0), Bytes(8), progress), bio::UnsupportedImage_t);
  EXPECT_EQ(unit.Count(887), 0u);
  EXPECT_EQ(unit.Count(885), 0u);
  // Two closes for three failures: the failed receive and the refused mask had opened a transfer,
  // the short bitmap had not.
  EXPECT_EQ(unit.Count(883), 2u);
}

TEST(ImageChannel, ReceiveARowWiderThan16BitsOfBytes) {
  // 24 bits x 23,042 columns: a bitmap row of 69,128 bytes. The unit sends
  // the first two pixels; the rest of the row stays black.
  tst::SimImageState_t state;
  const Bytes masks = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};
  // The unit's row is 6 bytes, two pixels, although the image claims 23,042 columns. A bitmap row
  // takes 23,042 * 3 = 69,126 bytes, rounded up to 69,128.
  state.images = {Image(5, 0, "Strip", Def(24, 0, 1, 23042, 6), masks, Bytes{0x33, 0x22, 0x11, 0x66, 0x55, 0x44})};
  Unit_t unit(state);
  bio::Channel_t channel(unit.link);
  std::vector<bio::ImageInfo_t> list;
  channel.GetImageList(list);
  Bytes info, dib;
  CountingProgress_t progress;
  channel.ReceiveImage(list[0], info, dib, progress);
  ASSERT_EQ(dib.size(), 69128u);
  EXPECT_EQ(Bytes(dib.begin(), dib.begin() + 7), (Bytes{0x33, 0x22, 0x11, 0x66, 0x55, 0x44, 0}));
  EXPECT_EQ(Bytes(dib.end() - 5, dib.end()), Bytes(5, 0));
  ASSERT_EQ(info.size(), 40u);
  // The size must also survive in the header; kept in 16 bits it would read 3,592.
  EXPECT_EQ(bio::BitmapInfoHeader_t::Parse(info.data()).imageSize, 69128u);
}

TEST(ImageChannel, CheckBitmap) {
  bio::ImgDef_t def8;
  def8.bitsPerPixel = 8, def8.rows = 2, def8.columns = 5;
  bio::ImgDef_t def16 = def8;
  def16.bitsPerPixel = 16;
  bio::ImgDef_t turned = def8;
  turned.orientation = 3;
  bio::ImgDef_t negative = def8;
  // Rows and bitmap height are both -2 in this case, so the two agree and the refusal comes from
  // the sign alone.
  negative.rows = -2;
  enum Outcome { kFits, kMismatch, kInvalid };
  const struct {
    const char* what;
    bio::ImgDef_t def;
    Bytes info;
    Outcome outcome;
  } cases[] = {
      {"8-bit fits", def8, Info(5, 2, 8, 256), kFits},
      {"4-bit into 8-bit fits", def8, Info(5, 2, 4, 16), kFits},
      {"turned swaps width and height", turned, Info(2, 5, 8, 256), kFits},
      {"32-bit for direct colour", def16, Info(5, 2, 32, 0), kFits},
      {"24-bit for a palette image", def8, Info(5, 2, 24, 0), kMismatch},
      {"bit fields", def16, Info(5, 2, 32, 3, 3), kMismatch},
      {"16-bit for direct colour", def16, Info(5, 2, 16, 0), kMismatch},
      {"top-down", def8, Info(5, -2, 8, 256), kMismatch},
      {"wrong width", def8, Info(4, 2, 8, 256), kMismatch},
      {"negative rows", negative, Info(5, -2, 8, 256), kMismatch},
      {"255 entries", def8, Info(5, 2, 8, 255), kInvalid},
      {"no bits per pixel", def8, Info(5, 2, 0, 1), kInvalid},
      {"header cut short", def8, Bytes(39, 0), kInvalid},
      {"header size below 40", def8, Info(5, 2, 8, 256, 0, 12), kInvalid},
      {"header size past the end", def8, Info(5, 2, 24, 0, 0, 44), kInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    switch (c.outcome) {
      // On success CheckBitmap returns the bytes of the colour table behind the 40-byte header:
      // 1024 for 256 entries, 64 for 16, and 0 for 32-bit pixels.
      case kFits: EXPECT_EQ(bio::Channel_t::CheckBitmap(c.def, c.info), c.info.size() - 40); break;
      case kMismatch: EXPECT_THROW(bio::Channel_t::CheckBitmap(c.def, c.info), bio::ImageMismatch_t); break;
      case kInvalid: EXPECT_THROW(bio::Channel_t::CheckBitmap(c.def, c.info), bio::InvalidBitmap_t); break;
    }
  }
}

}  // namespace
