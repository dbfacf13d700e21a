/*
 * Follows a unit's screen from the frames it sends to a saved .bmp file. The first tests feed
 * hand-made packets to a ScreenShotStream_t: Begin takes the description and sizes the buffer, Add
 * takes packets until it reports the screen complete, and MakeDib then builds the bitmap. Raw-data
 * fix-ups and the table of formats by product are tested by themselves. The later tests run the
 * USB worker, then the USB and serial dialogs, against a simulated unit whose log of received
 * frames shows what was asked of it.
 */
#include "AFX_MessageBox.h"
#include "AFX_Resources.h"
#include "BIO_GpsXferDialog.h"
#include "BIO_GpsXferThread.h"
#include "BIO_ScreenShot.h"
#include "FakeClock.h"
#include "IOL_Exception.h"
#include "PtyUnit.h"
#include "SimUsbUnit.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "TempDir.h"
#include "WIN_Bitmap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put(Bytes& b, std::uint32_t v, int n) {
  // Bytes past the fourth are written as 0 without shifting, because a shift by 32 or more is
  // undefined. InfoHeader relies on this for its run of 16 zero bytes.
  for (int i = 0; i < n; ++i) b.push_back(i < 4 ? static_cast<std::uint8_t>(v >> (8 * i)) : 0);
}

// Screen description, short form (header kinds 0 and 1).
Bytes ShortStart(int tagBytes, std::uint16_t flagA, std::uint16_t flagB, std::uint16_t rowBytes, std::uint16_t bpp,
                 std::uint16_t width, std::uint16_t height) {
  Bytes b;
  // The tag of the description is 0; its width depends on the header kind, 2 bytes for kind 0 and
  // 1 byte for kind 1. Eight 16-bit values follow, so kind 0 gives 18 bytes.
  Put(b, 0, tagBytes);
  for (std::uint16_t v : {flagA, flagB, std::uint16_t{0}, std::uint16_t{0}, rowBytes, bpp, width, height}) Put(b, v, 2);
  return b;
}

// Long form (header kinds 2 and 3), with its pixel-value map.
Bytes LongStart(std::uint8_t flagA, std::uint8_t flagB, std::uint32_t rowBytes, std::uint32_t bpp, std::uint32_t width,
                std::uint32_t height, const Bytes& map = Bytes(16, 0)) {
  Bytes b;
  Put(b, 0, 4);
  // Here the flags are single bytes and the sizes are 32 bits wide. With the 4-byte tag and the
  // 16-byte map the description has 40 bytes.
  b.insert(b.end(), {flagA, flagB, 0, 0});
  for (std::uint32_t v : {rowBytes, bpp, width, height}) Put(b, v, 4);
  b.insert(b.end(), map.begin(), map.end());
  return b;
}

// A data or colour packet: the tag, a 4-byte offset whatever the tag's width, then the payload.
// The tests use tag 1 for pixels and tag 2 for colours.
Bytes Packet(int tagBytes, std::uint32_t tag, std::uint32_t offset, const Bytes& data) {
  Bytes b;
  Put(b, tag, tagBytes);
  Put(b, offset, 4);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes InfoHeader(std::uint32_t width, std::uint32_t height, std::uint16_t bitCount, std::uint32_t colours) {
  Bytes b;
  Put(b, 40, 4);
  Put(b, width, 4);
  Put(b, height, 4);
  Put(b, 1, 2);
  Put(b, bitCount, 2);
  // These 16 bytes cover compression, image size and the two resolutions, all expected to be 0 in
  // a screenshot's header.
  Put(b, 0, 16);
  Put(b, colours, 4);
  Put(b, 0, 4);
  return b;
}

bio::ScreenFormat_t Format(std::uint32_t kind, std::uint32_t bpp, bio::ScreenPalette_t palette, std::uint32_t fixUp) {
  return bio::ScreenFormat_t{1, kind, bpp, palette, fixUp};
}

// A 3 x 2 one-bit screen, raw rows 0x01 (pixel 0 set) and 0x06 (pixels 1 and
// 2 set), for each flag pair; the expected DIBs are bottom-up, MSB first.
TEST(ScreenShot, FlagPairsPlaceEveryPixel) {
  struct Case {
    std::uint16_t flagA, flagB;
    std::uint32_t dibWidth, dibHeight;
    Bytes pixels;
  };
  // With flag A 0 the picture stays 3 x 2: flag B 1 leaves it upright, flag B 0 turns it by 180
  // degrees. With flag A 1 it becomes 2 x 3, turned a quarter counterclockwise for flag B 0 and
  // clockwise for flag B 1. For flags 0 and 1 the bottom row 0x06 (pixels 1 and 2) becomes 0x60.
  const Case cases[] = {
      {0, 0, 3, 2, {0x20, 0, 0, 0, 0xC0, 0, 0, 0}},
      {0, 1, 3, 2, {0x60, 0, 0, 0, 0x80, 0, 0, 0}},
      {1, 0, 2, 3, {0x80, 0, 0, 0, 0x40, 0, 0, 0, 0x40, 0, 0, 0}},
      {1, 1, 2, 3, {0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x40, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flagA << c.flagB);
    bio::ScreenShotStream_t stream(Format(0, 1, bio::ScreenPalette_t::TwoTone, 0));
    // Begin returns the size of the raw buffer, here 1 byte per row times 2 rows. Add returns how
    // many of those bytes the packet supplied.
    EXPECT_EQ(stream.Begin(ShortStart(2, c.flagA, c.flagB, 1, 1, 3, 2)), 2u);
    bool complete = false;
    EXPECT_EQ(stream.Add(Packet(2, 1, 0, {0x01, 0x06}), complete), 2u);
    EXPECT_TRUE(complete);
    Bytes info, pixels;
    stream.MakeDib(info, pixels);
    Bytes expected = InfoHeader(c.dibWidth, c.dibHeight, 1, 2);
    // Value 0 is white and value 1 is black, so a set pixel is dark.
    expected.insert(expected.end(), {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0});
    EXPECT_EQ(info, expected);
    EXPECT_EQ(pixels, c.pixels);
  }
}

// Header kind 2: four-byte tags, the long description and the
// pixel-value map; four bits become an 8-bit DIB with the standard colours.
TEST(ScreenShot, LongFormMapsPixelValues) {
  Bytes map;
  // The map turns value v into 15 - v. The byte 0x21 holds pixel 1 in its low nibble and pixel 2
  // in its high one, which come out as 14 and 13.
  for (int v = 0; v < 16; ++v) map.push_back(static_cast<std::uint8_t>(15 - v));
  bio::ScreenShotStream_t stream(Format(2, 4, bio::ScreenPalette_t::SixteenStandard, 0));
  EXPECT_EQ(stream.Begin(LongStart(0, 1, 1, 4, 2, 1, map)), 1u);
  bool complete = false;
  stream.Add(Packet(4, 1, 0, {0x21}), complete);
  ASSERT_TRUE(complete);
  Bytes info, pixels;
  stream.MakeDib(info, pixels);
  ASSERT_EQ(info.size(), 40u + 16 * 4);
  EXPECT_EQ(Bytes(info.begin(), info.begin() + 40), InfoHeader(2, 1, 8, 16));
  EXPECT_EQ(Bytes(info.begin() + 44, info.begin() + 48), (Bytes{0, 0, 0x80, 0}));  // dark red: blue, green, red, 0
  EXPECT_EQ(Bytes(info.end() - 4, info.end()), (Bytes{0xFF, 0xFF, 0xFF, 0}));
  EXPECT_EQ(pixels, (Bytes{14, 13, 0, 0}));
}

// Header kind 3 takes its colours from the stream; data comes in pieces,
// and the stream ends with the packet that fills the last byte.
TEST(ScreenShot, ReceivedColoursAndScatteredData) {
  bio::ScreenShotStream_t stream(Format(3, 8, bio::ScreenPalette_t::Received256, 0));
  EXPECT_EQ(stream.Begin(LongStart(0, 1, 2, 8, 2, 2)), 4u);
  bool complete = false;
  // The offset of a colour packet is ignored: this one says 99, yet its colours become entries 0
  // and 1, and the next packet continues at entry 2. Colours return 0 because they don't count
  // towards the pixel data.
  EXPECT_EQ(stream.Add(Packet(4, 2, 99, {1, 2, 3, 4, 5, 6}), complete), 0u);
  EXPECT_EQ(stream.Add(Packet(4, 2, 0, {7, 8, 9}), complete), 0u);
  EXPECT_EQ(stream.Add(Packet(4, 9, 0, {0xEE, 0xEE}), complete), 0u);  // unknown tags are ignored
  EXPECT_EQ(stream.Add(Packet(4, 1, 0, {2, 1}), complete), 2u);
  EXPECT_FALSE(complete);
  EXPECT_EQ(stream.Add(Packet(4, 1, 2, {0, 2}), complete), 2u);
  EXPECT_TRUE(complete);
  Bytes info, pixels;
  stream.MakeDib(info, pixels);
  ASSERT_EQ(info.size(), 40u + 256 * 4);
  // Received colours keep their byte order, with a 0 added after each three; no red and blue swap
  // takes place.
  EXPECT_EQ(Bytes(info.begin() + 40, info.begin() + 52), (Bytes{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}));
  // Raw rows (2 1) and (0 2), flipped so raw row 0 is the top line.
  EXPECT_EQ(pixels, (Bytes{0, 2, 0, 0, 2, 1, 0, 0}));
}

TEST(ScreenShot, BuiltInPalettesIgnoreColourPackets) {
  bio::ScreenShotStream_t stream(Format(0, 2, bio::ScreenPalette_t::FourGreys, 0));
  stream.Begin(ShortStart(2, 0, 0, 1, 2, 1, 1));
  bool complete = false;
  // The colours are accepted without an error but must not change the built-in greys checked
  // below.
  stream.Add(Packet(2, 2, 0, {1, 2, 3}), complete);
  stream.Add(Packet(2, 1, 0, {3}), complete);
  Bytes info, pixels;
  stream.MakeDib(info, pixels);
  EXPECT_EQ(Bytes(info.begin() + 40, info.end()),
            (Bytes{0xFF, 0xFF, 0xFF, 0, 0xC0, 0xC0, 0xC0, 0, 0x80, 0x80, 0x80, 0, 0, 0, 0, 0}));
  // Bitmaps get 4 bits per pixel here although the screen has 2, with four colours in the table.
  // The single pixel 3 therefore ends up in the high nibble, 0x30.
  EXPECT_EQ(Bytes(info.begin(), info.begin() + 40), InfoHeader(1, 1, 4, 4));
  EXPECT_EQ(pixels, (Bytes{0x30, 0, 0, 0}));
}

TEST(ScreenShot, FixUps) {
  // Fix-up 1 swaps the middle two bytes in groups of four and leaves a shorter rest alone. 2 swaps
  // nibbles. 5 reverses the bits within a byte: 0x35 becomes 0xAC. 6 reverses the whole buffer bit
  // by bit, so the last byte 0xF0 comes first as 0x0F. After 3 the last 28 bytes are 0, and a
  // buffer of 5 bytes is cleared entirely.
  const std::tuple<std::uint32_t, Bytes, Bytes> cases[] = {
      {0, {1, 2, 3}, {1, 2, 3}},
      {1, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 2, 1, 3, 4, 6, 5, 7, 8}},
      {2, {0x12, 0xAB}, {0x21, 0xBA}},
      {5, {0x01, 0x80, 0x0F, 0x35}, {0x80, 0x01, 0xF0, 0xAC}},
      {6, {0x01, 0x02, 0xF0}, {0x0F, 0x40, 0x80}},
      {3, Bytes(30, 0xFF), [] { Bytes b(30, 0); b[0] = b[1] = 0xFF; return b; }()},
      {3, Bytes(5, 0xFF), Bytes(5, 0)},
  };
  for (const auto& [fixUp, in, out] : cases) {
    SCOPED_TRACE(fixUp);
    // The fix-up works in place, so it gets a copy.
    Bytes raw = in;
    bio::ApplyScreenFixUp(fixUp, raw);
    EXPECT_EQ(raw, out);
  }
}

TEST(ScreenShot, FixUpFourCropsAndShiftsRows) {
  Bytes raw(256 * 204 + 10);
  // The pattern moves on by 149 (modulo 256) from one row of 204 to the next. As that is odd, the
  // 256 rows all start differently and a row shift by the wrong amount shows.
  for (std::size_t k = 0; k < raw.size(); ++k) raw[k] = static_cast<std::uint8_t>(k * 7 + k / 204);
  const Bytes in = raw;
  bio::ApplyScreenFixUp(4, raw);
  ASSERT_EQ(raw.size(), in.size());
  const auto swap = [](std::uint8_t b) { return static_cast<std::uint8_t>((b << 4) | (b >> 4)); };
  // First, middle and last row of the 234 that are kept. Row r comes from input row r + 19 and
  // moves two columns to the right: 44 to 203 are filled from 42 to 201 with their nibbles
  // swapped, and 0 to 43 are blank.
  for (std::size_t r : {std::size_t{0}, std::size_t{100}, std::size_t{233}}) {
    for (std::size_t c = 0; c < 44; ++c) EXPECT_EQ(raw[r * 204 + c], 0) << r << "," << c;
    EXPECT_EQ(raw[r * 204 + 44], swap(in[(r + 19) * 204 + 42])) << r;
    EXPECT_EQ(raw[r * 204 + 203], swap(in[(r + 19) * 204 + 201])) << r;
  }
  for (std::size_t k = 234 * 204; k < raw.size(); ++k) ASSERT_EQ(raw[k], 0) << k;

  // One byte short of 256 rows of 204 is refused; the 10 extra bytes above were accepted and
  // cleared.
  Bytes small(256 * 204 - 1, 1);
  EXPECT_THROW(bio::ApplyScreenFixUp(4, small), iol::BadFrame_t);
}

// Every size and offset comes from the unit: a stream that does not fit is
// a bad frame, never a copy outside the buffer.
TEST(ScreenShot, BadStreamsAreBadFrames) {
  using P = bio::ScreenPalette_t;
  struct Case {
    const char* what;
    bio::ScreenFormat_t format;
    Bytes start;
    Bytes data;  // empty: the description itself is refused
  };
  // Several cases sit right at a limit. Nine one-bit pixels need 2 bytes but the row has 1. In
  // "huge buffer" 0x10000 * 0x10000 would wrap to 0 in 32 bits, and so would the offset 0xFFFFFFFF
  // plus 1 byte. "Data past the end" puts 2 bytes at offset 1 of a 2-byte buffer, and 17 colours
  // meet a palette of 16.
  const Case cases[] = {
      {"first tag not 0", Format(0, 1, P::TwoTone, 0), Packet(2, 1, 0, {}), {}},
      {"no tag", Format(2, 4, P::SixteenStandard, 0), {0, 0}, {}},
      {"bits per pixel 3", Format(0, 1, P::TwoTone, 0), ShortStart(2, 0, 0, 4, 3, 8, 8), {}},
      {"flag A 2", Format(0, 1, P::TwoTone, 0), ShortStart(2, 2, 0, 4, 1, 8, 8), {}},
      {"flag B 2", Format(1, 2, P::FourGreys, 0), ShortStart(1, 0, 2, 4, 2, 8, 8), {}},
      {"rows narrower than width", Format(0, 1, P::TwoTone, 0), ShortStart(2, 0, 0, 1, 1, 9, 8), {}},
      {"huge buffer", Format(3, 8, P::Received256, 0), LongStart(0, 0, 0x10000, 8, 8, 0x10000), {}},
      {"huge picture", Format(3, 8, P::Received256, 0), LongStart(0, 0, 0x1000000, 1, 0x8000000, 1), {}},
      {"value outside the map", Format(2, 4, P::SixteenStandard, 0), LongStart(0, 0, 8, 8, 8, 8), {}},
      {"data past the end", Format(0, 1, P::TwoTone, 0), ShortStart(2, 0, 0, 1, 1, 8, 2), Packet(2, 1, 1, {1, 2})},
      {"offset past the end", Format(0, 1, P::TwoTone, 0), ShortStart(2, 0, 0, 1, 1, 8, 2),
       Packet(2, 1, 0xFFFFFFFF, {1})},
      {"no offset", Format(0, 1, P::TwoTone, 0), ShortStart(2, 0, 0, 1, 1, 8, 2), {1, 0, 0, 0}},
      {"too many colours", Format(3, 4, P::SixteenReceived, 0), LongStart(0, 0, 1, 4, 2, 1),
       Packet(4, 2, 0, Bytes(17 * 3, 1))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bio::ScreenShotStream_t stream(c.format);
    if (c.data.empty()) {
      EXPECT_THROW(stream.Begin(c.start), iol::BadFrame_t);
      continue;
    }
    // The description itself must pass, so that the bad frame expected next can only come from
    // Add.
    ASSERT_NO_THROW(stream.Begin(c.start));
    bool complete = false;
    EXPECT_THROW(stream.Add(c.data, complete), iol::BadFrame_t);
  }
}

TEST(ScreenShot, FormatTableGroups) {
  using P = bio::ScreenPalette_t;
  const auto& rows = bio::ScreenFormatRows();
  ASSERT_EQ(rows.size(), 109u);
  std::map<std::tuple<std::uint32_t, std::uint32_t, P, std::uint32_t>, int> groups;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (k > 0) {
      // Strictly rising product numbers also rule out duplicates, so a product has exactly one
      // format.
      EXPECT_LT(rows[k - 1].productId, rows[k].productId);
    }
    ++groups[{rows[k].headerKind, rows[k].bitsPerPixel, rows[k].palette, rows[k].fixUp}];
    // Compares addresses: the lookup must return the row inside the table, not a copy of it.
    EXPECT_EQ(bio::FindScreenFormat(rows[k].productId), &rows[k]);
  }
  const std::map<std::tuple<std::uint32_t, std::uint32_t, P, std::uint32_t>, int> expected{
      {{0, 1, P::TwoTone, 0}, 1},           {{0, 1, P::TwoTone, 5}, 21},
      {{0, 2, P::FourGreys, 0}, 16},        {{0, 4, P::SixteenAlternate, 0}, 2},
      {{1, 2, P::FourGreys, 0}, 1},         {{1, 2, P::FourGreys, 1}, 1},
      {{2, 4, P::SixteenStandard, 0}, 42},  {{2, 4, P::SixteenStandard, 6}, 3},
      {{3, 4, P::SixteenReceived, 0}, 3},   {{3, 4, P::SixteenReceived, 2}, 1},
      {{3, 4, P::SixteenReceived, 3}, 1},   {{3, 4, P::SixteenReceived, 4}, 2},
      {{3, 8, P::Received256, 0}, 15},
  };
  EXPECT_EQ(groups, expected);
  EXPECT_EQ(bio::FindScreenFormat(0), nullptr);
  // The worker and dialog tests below use product 47 as the unit without screen download, so it
  // has to stay out of the table.
  EXPECT_EQ(bio::FindScreenFormat(47), nullptr);
  EXPECT_EQ(bio::FindScreenFormat(0xFFFF), nullptr);
}

// Records the calls that matter for the order of events and ignores the others. The tests read
// calls without the lock, so they must do so after Run() has returned.
class Dialog_t : public tui::ProgressDlgIntf_t {
 public:
  void SetItemText(int item, const std::wstring& text) override { Add(std::to_wstring(item) + L"=" + text); }
  void ShowItem(int, int) override {}
  void SetPos(int) override {}
  void SetTitle(const std::wstring&) override {}
  void Center() override {}
  void ShowProgressBar() override {}
  void HideProgressBar() override {}
  void StartMarquee() override {}
  void StopMarquee() override {}
  void DisableCancel() override { Add(L"no cancel"); }
  void EnableCancel() override {}
  void HideCancel() override {}
  void ShowCancel() override {}
  void Finished() override { Add(L"finished"); }
  void Close() override { Add(L"close"); }
  std::vector<std::wstring> calls;

 private:
  void Add(const std::wstring& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    calls.push_back(line);
  }
  std::mutex m_mutex;
};

class Box_t : public tui::MessageBoxIntf_t {
 public:
  int Ask(const std::wstring& text, std::uint32_t type, std::uint32_t) override {
    asked.emplace_back(text, type);
    return 1;
  }
  // Passes through Ask so that both kinds of box land in the same list.
  void Show(const std::wstring& text, std::uint32_t type, std::uint32_t helpId) override { Ask(text, type, helpId); }
  std::vector<std::pair<std::wstring, std::uint32_t>> asked;
};

struct ScreenUnit_t {
  explicit ScreenUnit_t(tst::SimFixture_t fixture) : core(std::move(fixture)) {}
  bool AskedForScreen() {
    // The request for the screen is frame 10 with the body 32, 0; finding it in the unit's log
    // means the worker got that far.
    for (const iol::Frame_t& f : core.Received()) {
      if (f.GetId() == 10 && f.GetBytes() == Bytes{32, 0}) return true;
    }
    return false;
  }
  // core is declared first because usb refers to it, and terminate must come before point for the
  // same reason.
  tst::SimCore_t core;
  tst::SimUsbUnit_t usb{core};
  thr::Event_t terminate{true, false};
  dio::UIAccessPoint_t point{ui::Window_t(), 0, terminate};
  Dialog_t dialog;
  Box_t box;
};

// A one-bit unit (product 48) sends a 3 x 2 screen in two pieces after a
// packet of no interest.
tst::SimFixture_t ScreenFixture(std::uint16_t productId = 48) {
  tst::SimFixture_t fixture;
  fixture.productId = productId;
  // The description has flags 0 and 1, the upright case of FlagPairsPlaceEveryPixel. Tag 7 must be
  // skipped, and the two rows then arrive separately at offsets 0 and 1.
  fixture.screen = {iol::Frame_t(69, ShortStart(2, 0, 1, 1, 1, 3, 2)), iol::Frame_t(69, Packet(2, 7, 0, {1})),
                    iol::Frame_t(69, Packet(2, 1, 0, {0x01})), iol::Frame_t(69, Packet(2, 1, 1, {0x06}))};
  return fixture;
}

// That screen as a .bmp, by hand.
Bytes ScreenBmp() {
  Bytes expected{'B', 'M'};
  // File size: 14 bytes of file header, 48 of info (40 plus two colours) and 8 of pixels, 70 in
  // all. The pixels start at 14 + 48 = 62, written after the reserved zeros.
  Put(expected, 14 + 48 + 8, 4);
  Put(expected, 0, 4);
  Put(expected, 14 + 48, 4);
  const Bytes header = InfoHeader(3, 2, 1, 2);
  expected.insert(expected.end(), header.begin(), header.end());
  expected.insert(expected.end(), {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0});
  expected.insert(expected.end(), {0x60, 0, 0, 0, 0x80, 0, 0, 0});
  return expected;
}

Bytes SavedAsBmp(const Bytes& info, const Bytes& pixels) {
  tst::TempDir_t dir;
  const std::wstring path = dir.WPath("screen.bmp");
  win::WriteBitmapFile(path, info, pixels);
  // Binary mode keeps the bytes as they are on platforms that translate line ends. The stream is
  // declared after dir, so it is closed before dir is destroyed.
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ScreenShotWorker, UsbScreenSavedAsBitmap) {
  ScreenUnit_t unit(ScreenFixture());
  Bytes info, pixels;
  bio::UsbGpsScreenShotThread_t(unit.usb.GetPath(), unit.dialog, unit.box, unit.point, info, pixels).Run();
  EXPECT_TRUE(unit.box.asked.empty());
  // Cancel is switched off before the receiving text appears, and "finished" comes before "close".
  // The failing run in the next test shows "close" alone.
  EXPECT_EQ(unit.dialog.calls,
            (std::vector<std::wstring>{L"no cancel", L"5883=Receiving screenshot...", L"finished", L"close"}));
  EXPECT_EQ(SavedAsBmp(info, pixels), ScreenBmp());
}

TEST(ScreenShotWorker, UnitWithoutScreenDownloadIsTold) {
  tst::SimFixture_t fixture;
  fixture.productId = 47;
  ScreenUnit_t unit(fixture);
  // Marker bytes: a run that ends without a screen must leave the caller's buffers untouched.
  Bytes info{1}, pixels{2};
  bio::UsbGpsScreenShotThread_t(unit.usb.GetPath(), unit.dialog, unit.box, unit.point, info, pixels).Run();
  ASSERT_EQ(unit.box.asked.size(), 1u);
  EXPECT_EQ(unit.box.asked[0].first, L"Your unit does not support screen download.");
  EXPECT_EQ(unit.box.asked[0].second, 0u);
  EXPECT_EQ(unit.dialog.calls, std::vector<std::wstring>{L"close"});
  EXPECT_FALSE(unit.AskedForScreen());
  EXPECT_EQ(info, Bytes{1});
  EXPECT_EQ(pixels, Bytes{2});
}

// Boxes that the worker shows through the dialog's proxies, answered with OK.
class Boxes_t : public afx::MessageBoxIntf_t {
 public:
  // Installs itself as the message box service and removes itself on destruction, so two of these
  // must not be alive at the same time.
  Boxes_t() { afx::SetMessageBoxService(this); }
  ~Boxes_t() override { afx::SetMessageBoxService(nullptr); }
  int Show(const std::wstring& text, unsigned) override {
    texts.push_back(text);
    return afx::IDOK;
  }
  std::vector<std::wstring> texts;
};

// What the dialog showed when the worker said it was done; optionally the
// user presses Abort as soon as the dialog is up.
template <class Base_t>
class Seen_t : public Base_t {
 public:
  using Base_t::Base_t;
  bool OnInitDialog() override {
    const bool result = Base_t::OnInitDialog();
    // Posted, not sent: the message waits in the queue until the dialog handles messages, so Abort
    // doesn't arrive in the middle of the initialisation.
    if (abortAtOnce) this->GetWindow().PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDCANCEL, 0), 0);
    return result;
  }
  void Finished() override {
    // Read before the base class runs, so the value is the worker's doing and not a side effect of
    // Finished. It starts as true, so a false later also proves that this line was reached.
    abortEnabled = this->GetDlgItem(ui::IDCANCEL).IsWindowEnabled();
    Base_t::Finished();
    finished = true;
    second = this->GetDlgItem(tui::kSecondLineId).GetWindowText();
  }
  bool abortAtOnce = false;
  bool finished = false;
  bool abortEnabled = true;
  std::wstring second;
};

class ScreenDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
  }
  Boxes_t boxes;
};

const wchar_t kNoScreen[] = L"Your unit does not support screen download.";
const wchar_t kCommError[] = L"There was an error communicating";

// The screen data runs past the buffer that the description announced.
tst::SimFixture_t BadStream() {
  tst::SimFixture_t fixture = ScreenFixture();
  // The description announced 2 bytes; this packet puts two bytes at offset 1 and would end at 3.
  fixture.screen.back() = iol::Frame_t(69, Packet(2, 1, 1, {0x06, 0x07}));
  return fixture;
}

// The unit goes quiet after the description.
tst::SimFixture_t Stopping() {
  tst::SimFixture_t fixture = ScreenFixture();
  fixture.screen.resize(1);
  return fixture;
}

TEST_F(ScreenDialogTest, UsbDialogOutcomes) {
  struct Case_t {
    const char* what;
    tst::SimFixture_t fixture;
    bool abortAtOnce;
    int result;
    const wchar_t* box;  // start of the one box, or none
    bool asked;          // the unit was asked for its screen
  };
  const Case_t cases[] = {
      {"screen", ScreenFixture(), false, ui::IDOK, nullptr, true},
      {"not in the list", ScreenFixture(47), false, ui::IDCANCEL, kNoScreen, false},
      {"bad stream", BadStream(), false, ui::IDCANCEL, kCommError, true},
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture's box list lives through the whole loop, so it is emptied before the next case
    // is counted.
    boxes.texts.clear();
    ScreenUnit_t unit(c.fixture);
    Bytes info{1}, pixels{2};
    Seen_t<bio::UsbGpsScreenShotDialog_t> dlg(info, pixels, unit.usb.GetPath());
    EXPECT_EQ(dlg.DoModal(), c.result);
    EXPECT_EQ(unit.AskedForScreen(), c.asked);
    if (c.box) {
      ASSERT_EQ(boxes.texts.size(), 1u);
      // rfind with position 0 can match at the start only, which makes this a prefix test; the
      // rest of the message may vary.
      EXPECT_EQ(boxes.texts[0].rfind(c.box, 0), 0u) << boxes.texts[0];
    } else {
      EXPECT_TRUE(boxes.texts.empty());
    }
    EXPECT_EQ(dlg.finished, c.result == ui::IDOK);
    if (c.result != ui::IDOK) continue;
    EXPECT_EQ(dlg.second, L"Receiving screenshot...");
    EXPECT_FALSE(dlg.abortEnabled);
    EXPECT_EQ(SavedAsBmp(info, pixels), ScreenBmp());
  }
}

// Abort while the unit is silent: the dialog ends at once, nothing is told
// and the unit is never asked for its screen.
TEST_F(ScreenDialogTest, AbortBeforeTheScreenIsAskedFor) {
  // The clock moves only while every thread waits: a stop that waited out
  // its 3000 ms shows them on it, however busy the machine.
  tst::ScopedFakeClock_t clock;
  // Declared after the clock it drives, so it is destroyed before it.
  tst::ClockPump_t pump(clock);
  ScreenUnit_t unit(ScreenFixture());
  // Set before the dialog starts, so the unit is silent from the first frame and the worker is
  // still waiting when Abort arrives.
  unit.usb.Knobs().holdWrites = true;
  Bytes info{1}, pixels{2};
  Seen_t<bio::UsbGpsScreenShotDialog_t> dlg(info, pixels, unit.usb.GetPath());
  dlg.abortAtOnce = true;
  const std::int64_t start = clock.TickMilliseconds();
  EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
  EXPECT_LT(clock.TickMilliseconds() - start, 3000) << "the stop waited out its time";
  EXPECT_FALSE(dlg.finished);
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_FALSE(unit.AskedForScreen());
  EXPECT_EQ(info, Bytes{1});
  EXPECT_EQ(pixels, Bytes{2});
}

// The serial dialog asks for the transfer rate only for a unit that can
// send its screen, and returns the port and the unit to 9600 however the
// screenshot ends.
TEST_F(ScreenDialogTest, SerialDialogEndsAt9600) {
  struct Case_t {
    const char* what;
    tst::SimFixture_t fixture;
    int result;
    const wchar_t* box;
    std::vector<std::uint32_t> rates;
  };
  const Case_t cases[] = {
      {"screen", ScreenFixture(), ui::IDOK, nullptr, {57600, 9600}},
      {"not in the list", ScreenFixture(47), ui::IDCANCEL, kNoScreen, {}},
      {"bad stream", BadStream(), ui::IDCANCEL, kCommError, {57600, 9600}},
      {"stream stops", Stopping(), ui::IDCANCEL, L"The GPS is not responding. Please ensure the following and try "
                                                 L"again:\n\n1. The GPS's Interface option", {57600, 9600}},
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.texts.clear();
    tst::ScopedFakeClock_t clock;
    // Outlives the inner block, because the frames and the rate are examined after the port and
    // the dialog are gone.
    tst::SimCore_t core(c.fixture);
    {
      tst::PtyUnit_t pty(core);
      tst::AutoAdvance_t advance(clock, pty);
      Bytes info, pixels;
      {
        // The inner scope destroys the dialog before the wait below, while advance still moves the
        // clock.
        Seen_t<bio::SerialGpsScreenShotDialog_t> dlg(info, pixels, pty.GetPortName(), 57600);
        EXPECT_EQ(dlg.DoModal(), c.result);
      }
      if (c.result == ui::IDOK) {
        EXPECT_EQ(SavedAsBmp(info, pixels), ScreenBmp());
      }
      // Gives threads that still wait on the fake clock up to about 5 seconds of real time to
      // finish. The clock has to keep running for that, so this stays inside the block that holds
      // advance.
      for (int i = 0; i < 5000 && clock.Waiters() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (c.box) {
      ASSERT_EQ(boxes.texts.size(), 1u);
      EXPECT_EQ(boxes.texts[0].rfind(c.box, 0), 0u) << boxes.texts[0];
    } else {
      EXPECT_TRUE(boxes.texts.empty());
    }
    std::vector<std::uint32_t> asked;
    for (const iol::Frame_t& f : core.Received()) {
      const Bytes& b = f.GetBytes();
      // Frame 48 carries the requested rate as four bytes, low byte first. The top byte is widened
      // to unsigned before the shift by 24, which could otherwise reach the sign bit of an int.
      if (f.GetId() == 48 && b.size() >= 4) asked.push_back(b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24);
    }
    EXPECT_EQ(asked, c.rates);
    // Holds in all four cases: after a finished transfer, after a bad or broken stream, and for
    // the unit that was never asked to change its rate.
    EXPECT_EQ(core.GetRate(), 9600u);
  }
}

}  // namespace
