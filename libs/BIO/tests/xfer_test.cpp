// The image transfer workers against the simulated unit on USB and on a
// pty: a folder of bitmaps received and sent back equal, the refusals of
// files that do not fit (nothing reaches the unit), and image names cut
// down to file names.
#include "AFX_MessageBox.h"
#include "AFX_Resources.h"
#include "BIO_GpsXferDialog.h"
#include "BIO_GpsXferThread.h"
#include "GLO_Exception.h"
#include "IOL_Exception.h"
#include "FakeClock.h"
#include "MemLink.h"
#include "PtyUnit.h"
#include "SimImages.h"
#include "SimUsbUnit.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Calls = std::vector<std::wstring>;

// Packs an image definition into 16 bytes. Rows, columns and row bytes get only their low byte,
// with a fixed 0 as high byte, so values above 255 would be cut. Row bytes are padded to a
// multiple of 4 as in a DIB: 3 columns of 4 bits are 12 bits and still take 4 bytes.
Bytes Def(std::uint8_t bpp, std::int16_t rows, std::int16_t columns, std::uint16_t rowBytes) {
  return {0x11, bpp, 0, 0x22, static_cast<std::uint8_t>(rows), 0, static_cast<std::uint8_t>(columns), 0,
          static_cast<std::uint8_t>(rowBytes), 0, 1, 2, 3, 4, 5, 6};
}

// Records the calls the tests compare, in order, as short text lines such as "pos=0" or
// "5883=Sending bitmaps...". The empty overrides leave no trace, so whole-list comparisons don't
// depend on titles, marquee or cancel button handling.
class Dialog_t : public tui::ProgressDlgIntf_t {
 public:
  void SetItemText(int item, const std::wstring& text) override { Add(std::to_wstring(item) + L"=" + text); }
  void ShowItem(int, int) override {}
  void SetPos(int position) override { Add(L"pos=" + std::to_wstring(position)); }
  void SetTitle(const std::wstring&) override {}
  void Center() override {}
  void ShowProgressBar() override {}
  void HideProgressBar() override {}
  void StartMarquee() override {}
  void StopMarquee() override {}
  void DisableCancel() override {}
  void EnableCancel() override {}
  void HideCancel() override {}
  void ShowCancel() override {}
  void Finished() override { Add(L"finished"); }
  void Close() override { Add(L"close"); }
  // Appended to under the mutex but read and cleared by the tests without it, which they do only
  // after the worker's Run() has returned.
  Calls calls;

 private:
  void Add(const std::wstring& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    calls.push_back(line);
  }
  std::mutex m_mutex;
};

// Answers 1 at once, so a worker that asks something doesn't block the test. Show goes through
// Ask, so both kinds of box land in the one list; the help id is dropped.
class Box_t : public tui::MessageBoxIntf_t {
 public:
  int Ask(const std::wstring& text, std::uint32_t type, std::uint32_t) override {
    asked.emplace_back(text, type);
    return 1;
  }
  void Show(const std::wstring& text, std::uint32_t type, std::uint32_t helpId) override { Ask(text, type, helpId); }
  std::vector<std::pair<std::wstring, std::uint32_t>> asked;
};

// A 4-bit image of 2 rows of 3, a 1-bit one of 2 rows of 8 and an 8-bit one
// whose name is no file name.
tst::SimImageState_t ThreeImages() {
  tst::SimImageState_t state;
  // Palettes hold 4 bytes per entry: 16 entries make 64 bytes here, 2 entries make the 8 of the
  // 1-bit image and 256 entries the 1024 of the 8-bit one.
  Bytes palette4(64, 0);
  palette4[0] = 0x10, palette4[1] = 0x20, palette4[2] = 0x30;
  Bytes palette1{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
  // Pixel arrays are rows times row bytes: 2 rows of 4 give 8 bytes for the first two images, 1
  // row of 4 gives 4 for the third. The bytes behind a row's real pixels are zero padding.
  state.images = {{3, 0, 0, "Mark", Def(4, 2, 3, 4), palette4, {0x21, 0x03, 0, 0, 0x54, 0x06, 0, 0}},
                  {4, 0, 0, "Quill", Def(1, 2, 8, 4), palette1, {0xA5, 0, 0, 0, 0x5A, 0, 0, 0}},
                  {5, 0, 0, "../Harbor:Gate", Def(8, 1, 4, 4), Bytes(1024, 7), {9, 8, 7, 6}}};
  for (std::size_t i = 3; i < 1024; i += 4) state.images[2].palette[i] = 0;  // a DIB's reserved byte
  // 3 divides none of the data sizes used here (4, 8, 64 and 1024).
  state.sendChunk = 3;
  return state;
}

// Everything a worker needs around one simulated unit. Member order matters: core is built first
// because images, usb and the constructor's link use it, and terminate comes before point, which
// shares that event. Setting unit.terminate therefore cancels whatever works through point.
struct Unit_t {
  explicit Unit_t(tst::SimImageState_t images, tst::SimFixture_t fixture = {})
      : core(std::move(fixture)), images(tst::InstallSimImages(core, std::move(images))) {
    // This local event hides the member of the same name, so the listing runs on its own link and
    // event, both gone when the constructor ends. The listing fills list, which the tests then
    // hand to the workers.
    thr::Event_t terminate{true, false};
    tst::MemLink_t link(terminate, core);
    bio::Channel_t channel(link);
    channel.GetImageList(list);
  }
  // Image traffic that reached the unit since the listing: opens of a transfer.
  std::size_t Opens() {
    std::size_t n = 0;
    // Received() isn't emptied by reading: a count of 3 taken after a receive is still 3 after a
    // refused send. Tests for "nothing sent" thus compare with an earlier count. The listing
    // itself adds no frame with this id.
    for (const iol::Frame_t& f : core.Received()) n += f.GetId() == 881;
    return n;
  }
  tst::SimCore_t core;
  std::shared_ptr<tst::SimImageState_t> images;
  std::vector<bio::ImageInfo_t> list;
  tst::SimUsbUnit_t usb{core};
  thr::Event_t terminate{true, false};
  dio::UIAccessPoint_t point{ui::Window_t(), 0, terminate};
  Dialog_t dialog;
  Box_t box;
};

std::wstring Text(const std::filesystem::path& p) { return p.wstring(); }

TEST(ImageXfer, FolderReceivedThenSentBackEqual) {
  tst::TempDir_t dir;
  Unit_t unit(ThreeImages());
  const std::wstring folder = dir.WPath("imgs");
  std::filesystem::create_directories(folder);
  std::ofstream(std::filesystem::path(folder) / "Mark.bmp") << "old";  // replaced
  // A copy by value, since the unit's state behind the shared pointer is overwritten further down
  // and needs something to be compared with.
  const tst::SimImageState_t original = *unit.images;
  unit.core.Received();
  // The argument before the list picks the direction: 1 receives from the unit, 0 sends to it.
  // Run() is called directly, so the transfer is over when the line ends.
  bio::UsbGpsXferThread_t(unit.usb.GetPath(), unit.dialog, unit.box, unit.point, 1, unit.list, folder).Run();
  EXPECT_TRUE(unit.box.asked.empty());
  // Guards the indexing below, which reaches in from both ends of the list.
  ASSERT_GE(unit.dialog.calls.size(), 4u);
  EXPECT_EQ(unit.dialog.calls[0], L"pos=0");
  EXPECT_EQ(unit.dialog.calls[1], L"5883=Receiving bitmaps...");
  EXPECT_EQ(unit.dialog.calls[unit.dialog.calls.size() - 3], L"pos=100");
  EXPECT_EQ(Calls(unit.dialog.calls.end() - 2, unit.dialog.calls.end()), (Calls{L"finished", L"close"}));
  // Each character that can't be in a file name becomes one underscore while the dots stay, so
  // "../Harbor:Gate" gives ".._Harbor_Gate.bmp" inside the folder instead of a path leading out of
  // it.
  for (const char* name : {"Mark.bmp", "Quill.bmp", ".._Harbor_Gate.bmp"}) {
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / name)) << name;
  }
  // Exactly three entries: the old Mark.bmp was replaced in place and no additional file stays
  // behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 3);
  // 14 bytes of file header, 40 of info header and 64 of palette make 118; anything above that is
  // pixel data.
  EXPECT_GT(std::filesystem::file_size(std::filesystem::path(folder) / "Mark.bmp"), 14u + 40u + 64u);

  // Spoils pixels and palettes but keeps their sizes. Without this the comparison after the send
  // would pass even if nothing had been written to the unit.
  for (auto& image : unit.images->images) {
    image.pixels.assign(image.pixels.size(), 0xEE);
    image.palette.assign(image.palette.size(), 0xEE);
  }
  // Cleared so that index 1 below means the second line of this run and not of the receive before
  // it.
  unit.dialog.calls.clear();
  bio::UsbGpsXferThread_t(unit.usb.GetPath(), unit.dialog, unit.box, unit.point, 0, unit.list, folder).Run();
  EXPECT_TRUE(unit.box.asked.empty());
  EXPECT_EQ(unit.dialog.calls[1], L"5883=Sending bitmaps...");
  EXPECT_EQ(unit.dialog.calls.back(), L"close");
  for (std::size_t i = 0; i < original.images.size(); ++i) {
    EXPECT_EQ(unit.images->images[i].pixels, original.images[i].pixels) << i;
    EXPECT_EQ(unit.images->images[i].palette, original.images[i].palette) << i;
  }
  // Nothing in this test resets the flag in between, so it covers the receive as well as the send.
  EXPECT_FALSE(unit.images->protocolError);

  // One image alone, to a file of the caller's choosing and back.
  const std::wstring file = dir.WPath("one.bmp");
  unit.dialog.calls.clear();
  // Takes one list entry and a full file path instead of a list and a folder. list[1] and
  // images[1] are the same image, because the listing keeps the unit's order.
  bio::UsbGpsSingleXferThread_t(unit.usb.GetPath(), unit.dialog, unit.box, unit.point, 1, unit.list[1], file).Run();
  EXPECT_EQ(unit.dialog.calls[1], L"5883=Receiving bitmap...");
  unit.images->images[1].pixels.assign(8, 0);
  unit.dialog.calls.clear();
  bio::UsbGpsSingleXferThread_t(unit.usb.GetPath(), unit.dialog, unit.box, unit.point, 0, unit.list[1], file).Run();
  EXPECT_EQ(unit.dialog.calls[1], L"5883=Sending bitmap...");
  EXPECT_EQ(unit.dialog.calls.back(), L"close");
  EXPECT_EQ(unit.images->images[1].pixels, original.images[1].pixels);
  EXPECT_TRUE(unit.box.asked.empty());
}

// The common ending of both refusal texts, the one for a folder and the one for a single file.
const std::wstring kSteps =
    L"Complete the following steps to ensure image compatibility:\n1. Get the image you wish to update from the "
    L"GPS.\n2. Using an image editor, edit the image without changing its size, palette, or color depth.\n3. Send "
    L"the modified image back to the GPS.\n\nNo images were transferred.";

TEST(ImageXfer, FilesThatDoNotFitAreToldAndNothingIsSent) {
  tst::TempDir_t dir;
  Unit_t unit(ThreeImages());
  const std::wstring folder = dir.WPath("imgs");
  std::filesystem::create_directories(folder);
  bio::UsbGpsXferThread_t(unit.usb.GetPath(), unit.dialog, unit.box, unit.point, 1, unit.list, folder).Run();
  // The second file is cut short, the third holds the second's bitmap.
  std::filesystem::resize_file(std::filesystem::path(folder) / "Quill.bmp", 30);
  // Mark.bmp is a sound bitmap, but with 4 bits and 2 rows of 3 it doesn't match the 8-bit image
  // of 1 row of 4 it now stands in for. This covers refusal by format, as opposed to a damaged
  // file.
  std::filesystem::copy_file(std::filesystem::path(folder) / "Mark.bmp",
                             std::filesystem::path(folder) / ".._Harbor_Gate.bmp",
                             std::filesystem::copy_options::overwrite_existing);
  const tst::SimImageState_t before = *unit.images;
  const std::size_t opens = unit.Opens();
  // One open per image received; this is the count that must not grow during the refused sends.
  EXPECT_EQ(opens, 3u);
  unit.dialog.calls.clear();
  bio::UsbGpsXferThread_t(unit.usb.GetPath(), unit.dialog, unit.box, unit.point, 0, unit.list, folder).Run();
  ASSERT_EQ(unit.box.asked.size(), 1u);
  // Both bad files are told in one box, in list order, each on its own line after a tab. Mark.bmp
  // fits and isn't named.
  EXPECT_EQ(unit.box.asked[0].first,
            L"The following images being transferred either could not be opened or are not compatible\nwith the "
            L"corresponding image on the GPS.\n\n\t" +
                folder + L"/Quill.bmp\n\t" + folder + L"/.._Harbor_Gate.bmp\n\n" + kSteps);
  EXPECT_EQ(unit.box.asked[0].second, 0u);
  EXPECT_EQ(unit.dialog.calls, (Calls{L"pos=0", L"5883=Sending bitmaps...", L"close"}));  // no Finished: it ends cancelled
  EXPECT_EQ(unit.Opens(), opens);
  // Mark fits but isn't sent either: the files are checked before the first transfer, and one bad
  // file holds back the whole folder.
  EXPECT_EQ(unit.images->images[0].pixels, before.images[0].pixels);

  // One image whose file is missing.
  unit.box.asked.clear();
  unit.dialog.calls.clear();
  const std::wstring missing = dir.WPath("none.bmp");
  bio::UsbGpsSingleXferThread_t(unit.usb.GetPath(), unit.dialog, unit.box, unit.point, 0, unit.list[0], missing)
      .Run();
  ASSERT_EQ(unit.box.asked.size(), 1u);
  EXPECT_EQ(unit.box.asked[0].first, L"The file \"" + missing +
                                         L"\" either couldn't be opened\nor is not compatible with the corresponding "
                                         L"image on the GPS.\n" +
                                         kSteps);
  EXPECT_EQ(unit.dialog.calls, (Calls{L"pos=0", L"5883=Sending bitmap...", L"close"}));
  EXPECT_EQ(unit.Opens(), opens);
}

TEST(ImageXfer, UnitNotAnsweringAndANameBecomingOneFileName) {
  Unit_t unit(ThreeImages());
  // No such device: the link cannot open, which is a broken communication.
  bio::UsbGpsSingleXferThread_t(L"usb:0-0", unit.dialog, unit.box, unit.point, 1, unit.list[0], L"/nonexistent").Run();
  ASSERT_EQ(unit.box.asked.size(), 1u);
  // The length given to substr must equal that of the literal, 46 characters, or the comparison
  // fails whatever the text says.
  EXPECT_EQ(unit.box.asked[0].first.substr(0, 46), L"There was an error communicating with your dev");
  EXPECT_EQ(unit.box.asked[0].second, 0x30u);
  EXPECT_EQ(unit.dialog.calls.back(), L"close");

  // Names made only of dots, and the empty name, become "_", since they would otherwise mean a
  // folder or nothing. "..x" is an ordinary name and stays. In the fifth case the three slashes
  // turn into underscores one by one: "a/../../b" gives "a_.._.._b".
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"Dawn", L"/f/Dawn.bmp"},        {L"..", L"/f/_.bmp"},         {L".", L"/f/_.bmp"},
      {L"", L"/f/_.bmp"},               {L"a/../../b", L"/f/a_.._.._b.bmp"}, {L"\\\\x\tC:", L"/f/__x_C_.bmp"},
      {L"..x", L"/f/..x.bmp"},
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(bio::ImageFilePath(L"/f", name), path) << Text(name);
  // A folder that already ends in a slash doesn't get a second one.
  EXPECT_EQ(bio::ImageFilePath(L"/f/", L"Dawn"), L"/f/Dawn.bmp");
}

TEST(ImageXfer, SerialSendRefusedAtTheAskedRateStillEndsAt9600) {
  tst::TempDir_t dir;
  // Declared before the unit, the pty and the advancer, so it is destroyed after them.
  tst::ScopedFakeClock_t clock;
  Unit_t unit(ThreeImages());
  tst::PtyUnit_t pty(unit.core);
  tst::AutoAdvance_t advance(clock, pty);
  // Never created, so none of the files can be opened and the send is refused.
  const std::wstring folder = dir.WPath("empty");
  bio::SerialGpsXferThread_t(pty.GetPortName(), 115200, unit.dialog, unit.box, unit.point, 0, unit.list, folder)
      .Run();
  ASSERT_EQ(unit.box.asked.size(), 1u);
  EXPECT_EQ(unit.box.asked[0].first.rfind(L"The following images", 0), 0u);
  EXPECT_EQ(unit.dialog.calls.back(), L"close");
  // The rates asked for: the transfer's, then 9600; no image traffic.
  std::vector<std::uint32_t> asked;
  for (const iol::Frame_t& f : unit.core.Received()) {
    const Bytes& b = f.GetBytes();
    // The rate is four bytes, lowest first: 115200 is 0x1C200 and arrives as 00 C2 01 00, giving
    // 0xC200 + 0x10000. The top byte is widened to unsigned before the shift, as shifting it as an
    // int could run into the sign bit.
    if (f.GetId() == 48 && b.size() >= 4) asked.push_back(b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24);
  }
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{115200, 9600}));
  EXPECT_EQ(unit.core.GetRate(), 9600u);
  EXPECT_EQ(unit.Opens(), 0u);
  // Gives threads still waiting on the fake clock up to about 5 seconds of real time to leave
  // while the advancer and pty still exist. Running out of time isn't reported as a failure.
  for (int i = 0; i < 5000 && clock.Waiters() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Over the serial port the image packets (ids above 255) travel as large
// packets, which the unit announces with T001.
TEST(ImageXfer, SerialFolderReceivedThenSentBackEqual) {
  tst::TempDir_t dir;
  tst::ScopedFakeClock_t clock;
  tst::SimFixture_t fixture;
  // Has to include T1, on which the large packets depend; the other tests run with the default
  // fixture.
  fixture.protocols = {{'L', 1}, {'A', 10}, {'T', 1}};
  // A fourth image whose rows need a head and several pieces either way.
  tst::SimImageState_t state = ThreeImages();
  // 40 rows of 40 bytes make the 1600 pixel bytes. The palette is borrowed from the third image,
  // whose reserved bytes are zero already.
  state.images.push_back({6, 0, 0, "Beacon", Def(8, 40, 40, 40), state.images[2].palette, Bytes(1600)});
  // Makes misplaced pieces show. i * 13 alone repeats every 256 bytes, so data shifted by that
  // much would look right; adding the row number breaks the repetition. For example, byte 40
  // starts row 1 and is 520 + 1 = 521, stored as 9.
  for (std::size_t i = 0; i < 1600; ++i) state.images[3].pixels[i] = static_cast<std::uint8_t>(i * 13 + i / 40);
  state.sendChunk = 700;
  // The state is passed by value, so it must be complete here; later changes to the local one
  // wouldn't reach the unit.
  Unit_t unit(state, fixture);
  const tst::SimImageState_t original = *unit.images;
  {
    tst::PtyUnit_t pty(unit.core);
    tst::AutoAdvance_t advance(clock, pty);
    const std::wstring folder = dir.WPath("imgs");
    std::filesystem::create_directories(folder);
    bio::SerialGpsXferThread_t(pty.GetPortName(), 115200, unit.dialog, unit.box, unit.point, 1, unit.list, folder)
        .Run();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 4);
    // Only the pixels are spoiled here, and only they are compared at the end.
    for (auto& image : unit.images->images) image.pixels.assign(image.pixels.size(), 0xEE);
    bio::SerialGpsXferThread_t(pty.GetPortName(), 115200, unit.dialog, unit.box, unit.point, 0, unit.list, folder)
        .Run();
    for (int i = 0; i < 5000 && clock.Waiters() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Turns each box into a failure that carries its text, which tells more than a wrong count.
  // Copying character by character is enough for plain ASCII texts.
  for (const auto& [text, type] : unit.box.asked) ADD_FAILURE() << std::string(text.begin(), text.end());
  // Two, because the recorded calls aren't cleared between the receive and the send.
  EXPECT_EQ(std::count(unit.dialog.calls.begin(), unit.dialog.calls.end(), L"finished"), 2);
  for (std::size_t i = 0; i < original.images.size(); ++i) {
    EXPECT_EQ(unit.images->images[i].pixels, original.images[i].pixels) << i;
  }
  EXPECT_FALSE(unit.images->protocolError);
  EXPECT_EQ(unit.core.GetRate(), 9600u);
}

// A worker whose transfer fails as told, on an in-memory link.
class Failing_t : public bio::ImageXferWorker_t {
 public:
  // The link waits on the same event that unit.point shares, so a test can cancel this worker
  // through unit.terminate. The unit is held by reference and must outlive the worker.
  Failing_t(Unit_t& unit, std::function<void()> fail)
      : bio::ImageXferWorker_t(unit.dialog, unit.box, unit.point, 1), m_link(unit.terminate, unit.core),
        m_fail(std::move(fail)) {}

 protected:
  iol::Link_t& CreateLink() override { return m_link; }
  // Replaces the whole transfer, so what the tests see afterwards is how the base class treats the
  // exception, or the plain return, of m_fail.
  void Transfer(bio::Channel_t&) override { m_fail(); }
  std::uint32_t GetNotRespondingText() const override { return 8603; }

 private:
  tst::MemLink_t m_link;
  std::function<void()> m_fail;
};

TEST(ImageXfer, HowAFailedTransferIsTold) {
  struct Case_t {
    const char* what;
    std::function<void()> fail;
    const wchar_t* text;  // start of the one box, or none
    std::uint32_t type;
    // Whether Close is the last call recorded. Only the cancelled case expects none.
    bool closed;
  };
  // Abort codes 1 and 2 have texts of their own; code 0 gets the same general one as a bad frame.
  // The last case throws a plain int, which no handler for an exception class would catch.
  const Case_t cases[] = {
      {"left after a notice", [] { throw glo::ExitThread_t(); }, nullptr, 0, true},
      {"cancelled", [] { throw glo::Terminate_t(GLO_HERE); }, nullptr, 0, false},
      {"silent unit", [] { throw glo::Timeout_t(GLO_HERE); }, L"The GPS is not responding", 0, true},
      {"abort 1", [] { throw iol::Abort_t(1, GLO_HERE); }, L"The GPS has returned an error", 0x30, true},
      {"abort 2", [] { throw iol::Abort_t(2, GLO_HERE); }, L"The GPS is unable to program", 0x30, true},
      // Another code would leave the dialog open with nothing said.
      {"abort 0", [] { throw iol::Abort_t(0, GLO_HERE); }, L"There was an error communicating", 0x30, true},
      {"bad frame", [] { throw iol::BadFrame_t(iol::Frame_t(9, Bytes{}), GLO_HERE); }, L"There was an error communicating", 0x30, true},
      {"program error", [] { throw glo::Assert_t(GLO_HERE); }, nullptr, 0, true},
      {"foreign", [] { throw 7; }, nullptr, 0, true},
  };
  for (const Case_t& c : cases) {
    // A fresh unit without images for each case, so no box, dialog call or set event carries over
    // from the one before.
    Unit_t unit({});
    Failing_t(unit, c.fail).Run();
    if (c.text) {
      ASSERT_EQ(unit.box.asked.size(), 1u) << c.what;
      EXPECT_EQ(unit.box.asked[0].first.rfind(c.text, 0), 0u) << c.what;
      EXPECT_EQ(unit.box.asked[0].second, c.type) << c.what;
    } else {
      EXPECT_TRUE(unit.box.asked.empty()) << c.what;
    }
    EXPECT_EQ(!unit.dialog.calls.empty() && unit.dialog.calls.back() == L"close", c.closed) << c.what;
    EXPECT_EQ(std::count(unit.dialog.calls.begin(), unit.dialog.calls.end(), L"finished"), 0) << c.what;
  }
  // A cancel that comes as the transfer ends: neither Finished nor Close.
  Unit_t unit({});
  // Here Transfer returns normally with the event already set, so the worker has to look at the
  // event once more after the transfer and not rely on an exception alone.
  Failing_t(unit, [&unit] { unit.terminate.Set(); }).Run();
  EXPECT_TRUE(unit.dialog.calls.empty());
}

// Boxes that the workers show through the dialogs' proxies, answered with OK.
class Boxes_t : public afx::MessageBoxIntf_t {
 public:
  Boxes_t() { afx::SetMessageBoxService(this); }
  ~Boxes_t() override { afx::SetMessageBoxService(nullptr); }
  int Show(const std::wstring& text, unsigned) override {
    texts.push_back(text);
    return afx::IDOK;
  }
  std::vector<std::wstring> texts;
};

// The title and lines as the worker left them when it said it was done.
template <class Base_t>
class Seen_t : public Base_t {
 public:
  using Base_t::Base_t;
  // Runs the base version first, then reads the line while the dialog is still up, since the tests
  // can look only after DoModal has returned. When the worker is refused or cancelled this isn't
  // called: finished stays false and second empty.
  void Finished() override {
    Base_t::Finished();
    finished = true;
    second = this->GetDlgItem(tui::kSecondLineId).GetWindowText();
  }
  bool finished = false;
  std::wstring second;
};

class ImageDialogTest : public testing::Test {
 protected:
  // Application and resource loader must be in place before a test builds its first dialog.
  void SetUp() override {
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
  }
  tst::TempDir_t dir;
  Boxes_t boxes;
};

TEST_F(ImageDialogTest, FolderReceivedAndSentBackThroughTheUsbDialogs) {
  Unit_t unit(ThreeImages());
  const tst::SimImageState_t original = *unit.images;
  const std::wstring folder = dir.WPath("imgs");
  std::filesystem::create_directories(folder);
  {
    // The dialog starts the worker itself: the test calls nothing but DoModal, which returns IDOK
    // after a finished transfer. The inner scope destroys the dialog before files and unit are
    // inspected.
    Seen_t<bio::UsbGpsXferDialog_t> dlg(1, unit.list, folder, unit.usb.GetPath());
    EXPECT_EQ(dlg.DoModal(), ui::IDOK);
    EXPECT_TRUE(dlg.finished);
    EXPECT_EQ(dlg.second, L"Receiving bitmaps...");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 3);
  for (auto& image : unit.images->images) image.pixels.assign(image.pixels.size(), 0xEE);
  {
    Seen_t<bio::UsbGpsXferDialog_t> dlg(0, unit.list, folder, unit.usb.GetPath());
    EXPECT_EQ(dlg.DoModal(), ui::IDOK);
    EXPECT_EQ(dlg.second, L"Sending bitmaps...");
  }
  for (std::size_t i = 0; i < original.images.size(); ++i) {
    EXPECT_EQ(unit.images->images[i].pixels, original.images[i].pixels) << i;
  }
  EXPECT_TRUE(boxes.texts.empty());

  // One image alone: received, spoiled on the unit, sent back.
  const std::wstring file = dir.WPath("one.bmp");
  {
    Seen_t<bio::UsbGpsSingleXferDialog_t> dlg(1, unit.list[1], file, unit.usb.GetPath());
    EXPECT_EQ(dlg.DoModal(), ui::IDOK);
    EXPECT_EQ(dlg.second, L"Receiving bitmap...");
  }
  unit.images->images[1].pixels.assign(8, 0);
  {
    Seen_t<bio::UsbGpsSingleXferDialog_t> dlg(0, unit.list[1], file, unit.usb.GetPath());
    EXPECT_EQ(dlg.DoModal(), ui::IDOK);
  }
  EXPECT_EQ(unit.images->images[1].pixels, original.images[1].pixels);
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_FALSE(unit.images->protocolError);
}

TEST_F(ImageDialogTest, RefusedFileEndsTheDialogCancelledWithNothingSent) {
  Unit_t unit(ThreeImages());
  const std::size_t opens = unit.Opens();
  Seen_t<bio::UsbGpsSingleXferDialog_t> dlg(0, unit.list[0], dir.WPath("none.bmp"), unit.usb.GetPath());
  // A refusal closes the dialog without Finished, and DoModal reports that as IDCANCEL, the same
  // result a cancel has.
  EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
  EXPECT_FALSE(dlg.finished);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0].rfind(L"The file \"", 0), 0u);
  EXPECT_EQ(unit.Opens(), opens);
}

// The serial dialogs hand the port and rate to their worker: a send whose
// files are missing is refused at once and the port ends at 9600.
TEST_F(ImageDialogTest, SerialDialogsRunTheirWorkerOnThePort) {
  tst::ScopedFakeClock_t clock;
  Unit_t unit(ThreeImages());
  tst::PtyUnit_t pty(unit.core);
  tst::AutoAdvance_t advance(clock, pty);
  {
    // Neither the folder here nor the file of the next dialog exists, so both sends end in a
    // refusal, each with its own box text.
    Seen_t<bio::SerialGpsXferDialog_t> dlg(0, unit.list, dir.WPath("none"), pty.GetPortName(), 57600);
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
  }
  {
    Seen_t<bio::SerialGpsSingleXferDialog_t> dlg(0, unit.list[0], dir.WPath("none.bmp"), pty.GetPortName(), 57600);
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
  }
  ASSERT_EQ(boxes.texts.size(), 2u);
  EXPECT_EQ(boxes.texts[0].rfind(L"The following images", 0), 0u);
  EXPECT_EQ(boxes.texts[1].rfind(L"The file \"", 0), 0u);
  std::vector<std::uint32_t> asked;
  for (const iol::Frame_t& f : unit.core.Received()) {
    const Bytes& b = f.GetBytes();
    // Decoded lowest byte first: 57600 is 0xE100 and arrives as 00 E1 00 00.
    if (f.GetId() == 48 && b.size() >= 4) asked.push_back(b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24);
  }
  // Each dialog asks for its own rate and then for 9600, so the second one starts from the rate
  // the first one found.
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{57600, 9600, 57600, 9600}));
  EXPECT_EQ(unit.core.GetRate(), 9600u);
  EXPECT_EQ(unit.Opens(), 0u);
  for (int i = 0; i < 5000 && clock.Waiters() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace
