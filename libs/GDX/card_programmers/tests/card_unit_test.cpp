// The card programmers as units: found through the finder list in its
// place, named by position, and (with a card in a simulated programmer)
// the card as a medium and the card transfers in the unit's dialog on the
// offscreen desktop, with a map set built by the real builder over a small
// hand-made product.
#include "AFX_Resources.h"
#include "GDB_Database.h"
#include "GDB_Route.h"
#include "GDB_Track.h"
#include "GDB_Waypoint.h"
#include "GDX_DataCardProgrammer.h"
#include "GDX_DeviceFinder.h"
#include "GDX_FinderTypes.h"
#include "CardUnits.h"
#include "BIN_stringstream.h"
#include "CpuTime.h"
#include "DIO_AccessPoint.h"
#include "DiskImageBytes.h"
#include "FakeClock.h"
#include "GDX_DcpMedia.h"
#include "GDX_DcpXferThread.h"
#include "GDX_GpsXferThread.h"
#include "GDX_MapImage.h"
#include "GDX_MapSetBuilders.h"
#include "GEO_Position.h"
#include "MPL_MapIndex.h"
#include "MapFix.h"
#include "QuietDialogs.h"
#include "ScriptedMessageBox.h"
#include "SimCardProgrammer.h"
#include "TDB_Product.h"
#include "TDB_ProductDir.h"
#include "TDB_RegionDir.h"
#include "THR_Event.h"
#include "TUI_ProgressDlg.h"
#include "TUI_ProgressDlgIntf.h"
#include "TempDir.h"
#include "USB_DataCard.h"
#include "USB_EzUsbDevice.h"
#include "USB_Exception.h"
#include "UserDataFixture.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace {

std::vector<std::wstring> Names(const std::vector<gdx::Device_t*>& devices) {
  std::vector<std::wstring> names;
  for (const gdx::Device_t* d : devices) names.push_back(d->GetName());
  return names;
}

constexpr wchar_t kPath[] = L"\\\\.\\trvx1200-0";
constexpr usb::CardGeometry_t kG256{21, 12, 8, 8, 2, 3, 1, 512, 512};  // 512 blocks of 4096

// A simulated programmer with a 2 MB card in it.
struct Card_t {
  thr::Event_t cancel{true, false};
  tst::SimCardProgrammer_t sim;
  std::string file = ::testing::TempDir() + "zr-dcp-" + std::to_string(getpid()) + ".bin";
  explicit Card_t(std::uint8_t present = 1) {
    std::remove(file.c_str());
    sim.AddProgrammer(kPath);
    sim.InsertCard(kG256, {0xEC, 0xEA, 1, present}, file);
  }
  ~Card_t() { std::remove(file.c_str()); }
  void Put(std::uint64_t address, const tst::CardBytes_t& data) {
    for (std::size_t done = 0; done < data.size(); done += 256) {
      const std::uint64_t page = (address + done) / 256;
      sim.PokeUnit(page, tst::RefUnit(kG256, tst::CardBytes_t(data.begin() + static_cast<std::ptrdiff_t>(done),
                                                              data.begin() + static_cast<std::ptrdiff_t>(done + 256)),
                                      static_cast<std::uint32_t>(page)));
    }
  }
  std::uint8_t At(std::uint64_t address) { return sim.PeekUnit(address / 256)[address % 256]; }
};

}  // namespace

TEST(CardProgrammerUnitTest, FoundInTheirPlaceAndNamedByPosition) {
  tst::SimCardProgrammer_t sim;
  sim.AddProgrammer(L"\\\\.\\trvx1200-0");
  sim.AddProgrammer(L"\\\\.\\trvx1200-3");
  sim.AddProgrammer(L"\\\\.\\trvx1300-5");
  std::vector<gdx::Device_t*> devices;
  gdx::FindDevices(devices, true);
  ASSERT_EQ(Names(devices), (std::vector<std::wstring>{L"USB Data Card Programmer 1", L"USB Data Card Programmer 2",
                                                         L"USB Aviation Data Card Programmer"}));
  const auto* first = dynamic_cast<gdx::DataCardProgrammer_t*>(devices[0]);
  const auto* second = dynamic_cast<gdx::DataCardProgrammer_t*>(devices[1]);
  const auto* aviation = dynamic_cast<gdx::AvtnCardProgrammer_t*>(devices[2]);
  ASSERT_TRUE(first && second && aviation);
  EXPECT_EQ(first->GetDeviceName(), L"\\\\.\\trvx1200-0");
  EXPECT_EQ(second->GetDeviceName(), L"\\\\.\\trvx1200-3");
  EXPECT_EQ(aviation->GetDeviceName(), L"\\\\.\\trvx1300-5");
  EXPECT_EQ(first->GetCapabilities(), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 23}));
  EXPECT_EQ(aviation->GetCapabilities(), std::set<int>{17});
  // Every instance number of both kinds was tried, and no handle stays open.
  const auto tried = sim.OpensTried();
  EXPECT_EQ(std::count_if(tried.begin(), tried.end(), [](const std::wstring& p) { return p.find(L"trvx12") != std::wstring::npos; }), 32);
  EXPECT_EQ(sim.HandlesOpen(), 0);
  for (gdx::Device_t* d : devices) delete d;
  devices.clear();

  // In the list: after the USB units, the aviation finder right behind.
  const gdx::FindersPtr_t finders = gdx::CreateFinders(true);
  const auto& list = finders->GetFinders();
  std::vector<int> kinds;
  for (gdx::FinderIntf_t* f : list) {
    kinds.push_back(dynamic_cast<gdx::UsbFinder_t*>(f) ? 1
                    : dynamic_cast<gdx::DataCardDeviceFinder_t*>(f) ? 2
                    : dynamic_cast<gdx::AviationDataCardDeviceFinder_t*>(f) ? 3
                                                                             : 0);
  }
  const auto card = std::find(kinds.begin(), kinds.end(), 2);
  ASSERT_NE(card, kinds.end());
  EXPECT_LT(std::find(kinds.begin(), kinds.end(), 1), card);
  EXPECT_EQ(card[1], 3);

  // One programmer goes by the bare text.
  tst::SimCardProgrammer_t one;
  one.AddProgrammer(L"\\\\.\\trvx1200-3");
  gdx::DataCardDeviceFinder_t().Find(devices);
  ASSERT_EQ(Names(devices), std::vector<std::wstring>{L"USB Data Card Programmer"});
  delete devices[0];
}

TEST(CardMediumTest, ReadsInPiecesAndWritesBackWhenBlocksLeave) {
  Card_t card;
  const tst::CardBytes_t data = tst::RandomBytes(8192, 3);
  card.Put(3 * 4096, data);
  glo::SmartPtr_t<gdx::DcpMedia_t> media(new gdx::DcpMedia_t(kPath, card.cancel, false));
  EXPECT_EQ(media->GetSize(), 2097152u);
  EXPECT_EQ(media->GetName(), kPath);
  std::vector<std::uint8_t> got(100);
  media->Seek(4 * 4096 - 50);
  EXPECT_EQ(media->Read(got.data(), 100), 100u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 4096 - 50));
  // Blocks 3 and 4 are cached now, counted once each. Writing into 59 more
  // (61 blocks in all) gives the last placed one, block 62, back to the card.
  std::vector<std::uint64_t> erased = card.sim.Erased();
  for (std::uint64_t block = 5; block <= 63; ++block) {
    if (block == 63) {
      EXPECT_EQ(card.sim.Erased(), erased);
      erased.push_back(62);
    }
    media->Seek(block * 4096 + 7);
    const std::uint8_t byte = static_cast<std::uint8_t>(block);
    media->Write(&byte, 1);
  }
  EXPECT_EQ(card.sim.Erased(), erased);
  EXPECT_EQ(card.At(62 * 4096 + 7), 62);
  EXPECT_EQ(card.At(62 * 4096 + 8), 0xFF);
  // Everything cached looked up once more: a block used once goes to the
  // recent cache, and four more push it out to the card.
  for (std::uint64_t block = 3; block <= 63; ++block) {
    std::uint8_t b = 0;
    media->Seek(block * 4096);
    if (block != 62) media->Read(&b, 1);
  }
  const std::uint8_t byte = 0x5A;
  media->Seek(100 * 4096 + 4095);
  media->Write(&byte, 1);
  for (std::uint64_t block = 101; block <= 103; ++block) {
    std::uint8_t b = 0;
    media->Seek(block * 4096);
    media->Read(&b, 1);
  }
  EXPECT_EQ(card.sim.Erased(), erased);
  std::uint8_t b = 0;
  media->Seek(104 * 4096);
  media->Read(&b, 1);
  erased.push_back(100);
  EXPECT_EQ(card.sim.Erased(), erased);
  EXPECT_EQ(card.At(100 * 4096 + 4095), 0x5A);
  // What is left goes back when the medium goes: the recent cache first,
  // then the 58 changed blocks of the frequent one.
  media->Seek(104 * 4096 + 1);
  media->Write(&byte, 1);
  media = glo::SmartPtr_t<gdx::DcpMedia_t>();
  const std::vector<std::uint64_t> last = card.sim.Erased();
  ASSERT_EQ(last.size(), erased.size() + 59);
  EXPECT_EQ(last[erased.size()], 104u);
  EXPECT_EQ(card.At(104 * 4096 + 1), 0x5A);
  EXPECT_EQ(card.At(5 * 4096 + 7), 5);
  EXPECT_EQ(card.At(63 * 4096 + 7), 63);
  // The data read at first went back unchanged.
  EXPECT_EQ(card.At(3 * 4096 + 100), data[100]);
}

TEST(CardMediumTest, FlushReportsWhatWritingBackLost) {
  Card_t card;
  {
    glo::SmartPtr_t<gdx::DcpMedia_t> media(new gdx::DcpMedia_t(kPath, card.cancel, false));
    const std::uint8_t byte = 0x11;
    media->Seek(9 * 4096);
    media->Write(&byte, 1);
    card.sim.FailNext(usb::kErrorGenFailure);
    EXPECT_THROW(media->Flush(), usb::EzUsbDeviceError_t);
    // Still changed: the next flush puts it on the card.
    media->Flush();
    EXPECT_EQ(card.At(9 * 4096), 0x11);
    EXPECT_NO_THROW(media->Flush());
  }
  {
    // A block that fails on its way out of the recent cache is reported by
    // the next flush, not by the write that pushed it out.
    glo::SmartPtr_t<gdx::DcpMedia_t> media(new gdx::DcpMedia_t(kPath, card.cancel, false));
    std::uint8_t b = 0;
    for (std::uint64_t block = 1; block <= 60; ++block) {
      media->Seek(block * 4096);
      media->Read(&b, 1);
      media->Seek(block * 4096);
      media->Read(&b, 1);
    }
    const std::uint8_t byte = 0x22;
    media->Seek(200 * 4096);
    media->Write(&byte, 1);
    for (std::uint64_t block = 201; block <= 203; ++block) {
      media->Seek(block * 4096);
      media->Read(&b, 1);
    }
    // Block 200 has gone bad: erasing it fails when it leaves.
    card.sim.SetBadBlocks({200});
    media->Seek(204 * 4096);
    EXPECT_NO_THROW(media->Read(&b, 1));
    EXPECT_THROW(media->Flush(), glo::Exception_t);
    EXPECT_NO_THROW(media->Flush());
    card.sim.SetBadBlocks({});
  }
  // Read-only media refuse writes.
  glo::SmartPtr_t<gdx::DcpMedia_t> media(new gdx::DcpMedia_t(kPath, card.cancel, true));
  const std::uint8_t byte = 0;
  EXPECT_THROW(media->Write(&byte, 1), glo::Assert_t);
}

TEST(CardMediumTest, CapacityOfTheCard) {
  {
    Card_t card;
    gdx::DataCardProgrammer_t unit(L"Unit", kPath);
    const auto capacity = unit.GetMapCapacity();
    ASSERT_TRUE(capacity.IsSet());
    EXPECT_EQ(*capacity, 2097152u);
    card.sim.FailNext(usb::kErrorGenFailure);
    try {
      unit.GetMapCapacity();
      ADD_FAILURE() << "no error";
    } catch (const usb::EzUsbDeviceError_t&) {
      ADD_FAILURE() << "the driver's error passed as it was";
    } catch (const glo::CommunicationsError_t&) {
    }
  }
  Card_t empty(0);
  gdx::DataCardProgrammer_t unit(L"Unit", kPath);
  EXPECT_THROW(unit.GetMapCapacity(), usb::DataCardMissing_t);
}

namespace {

std::string Bytes(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

void Put32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}

constexpr std::uint16_t kFamily = 0x6A07;
constexpr std::uint32_t kKey = (std::uint32_t{kFamily} << 16) | 1;

// One installed product of one family (index only): map 0x2001 in leaf 5.
class MapKit_t : public gdx::MapSetSourcesIntf_t {
 public:
  MapKit_t() {
    mpl::GetMapIndex(0, tdb::Families_t());  // forget another test's index
    std::string index("Midx\x01\x00", 6);
    for (const std::uint32_t v : {12u, 1u, 0x2001u, kKey, 5u}) Put32(index, v);
    dir.Write("fam.idx", index);
    families.emplace(kFamily, tdb::Family_t(kFamily, L"Ostmere", 1, {}, dir.WPath("fam.idx")));
    mapfix::TreFields_t tre;
    tre.mapId = 0x2001;
    mapfix::LblFields_t lbl;
    lbl.sort1 = 1250;
    lbl.sort2 = 0x8003;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"00000010.TRE", Bytes(mapfix::BuildTre(tre))},
        {"00000010.RGN", Bytes(mapfix::BuildRgn(mapfix::RgnFields_t()))},
        {"00000010.LBL", Bytes(mapfix::BuildLbl(lbl))}};
    // The region directory's one leaf record: id, zeros, name, its subfiles'
    // sizes, then their names.
    std::string body;
    Put32(body, 5);
    for (int i = 0; i < 5; ++i) Put32(body, 0);
    body += std::string("Leaf5\0\0\0", 8);
    body.push_back(static_cast<char>(files.size()));
    body.push_back(0);
    for (const auto& [name, bytes] : files) {
      dir.Write("p/00000005/" + name, bytes);
      Put32(body, static_cast<std::uint32_t>(bytes.size()));
    }
    body += std::string(7, '\0');
    for (const auto& file : files) body += file.first + std::string(1, '\0');
    std::vector<std::uint8_t> records{'L', static_cast<std::uint8_t>(body.size()),
                                      static_cast<std::uint8_t>(body.size() >> 8)};
    records.insert(records.end(), body.begin(), body.end());
    tdb::Product_t product{tdb::ProductEntry_t{}};
    product.key = kKey;
    product.kind = 1;
    product.name = L"Ostmere Roads";
    product.familyName = L"Ostmere";
    product.directoryPath = dir.WPath("p/");
    product.regionDir = glo::SmartPtr_t<tdb::RegionDir_t>(new tdb::RegionDir_t);
    product.regionDir->SetProductKey(kKey);
    bin::stringstream in(records);
    product.regionDir->Read(in);
    products.emplace(kKey, product);
    m_previous = gdx::SetMapSetSources(this);
  }
  ~MapKit_t() override { gdx::SetMapSetSources(m_previous); }

  const tdb::Families_t& GetFamilies() override { return families; }
  const tdb::Product_t& GetProduct(std::uint32_t key) override {
    const auto found = products.find(key);
    if (found == products.end()) throw tdb::ProductDir_t::ProductNotFound_t(GLO_HERE, key);
    return found->second;
  }
  bool GetRouteCalcData() override { return true; }
  std::uint64_t GetFreeBytes(const std::wstring&) override { return 1ull << 40; }

  tst::TempDir_t dir;
  tdb::Families_t families;
  std::map<std::uint32_t, tdb::Product_t> products;

 private:
  gdx::MapSetSourcesIntf_t* m_previous = nullptr;
};

// The real builder; the last image it built is kept for comparing.
struct Builder_t {
  Builder_t() {
    gdx::SetMapImageBuilder([this](const gdx::MapImageRequest_t& r) {
      gdx::CreateMapImageFor(r);
      std::ifstream in(std::string(r.path.begin(), r.path.end()), std::ios::binary);
      image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      capacity = r.capacity.Get();
      description = r.productDescription;
    });
  }
  ~Builder_t() { gdx::SetMapImageBuilder(nullptr); }
  std::string image;
  std::uint64_t capacity = 0;
  std::wstring description;
};

// Passes every request on to the simulated programmer. A request that
// failWith picks fails with that code; one that hangOn picks hangs, as a
// programmer that stopped answering does, until a pipe is aborted through
// any handle (and after that for as long as holdOn says, as a writer slow
// to give way on a busy machine), and then ends with 995. The tap goes only
// once no thread waits in it and no handle of it is open: it lets a hanging
// request go, and a handle it outlived would reach into a freed tap.
class Tap_t : public usb::EzUsbProvider_t {
 public:
  using Pick_t = std::function<bool(std::uint32_t code, const std::vector<std::uint8_t>& input)>;
  explicit Tap_t(tst::SimCardProgrammer_t& sim) : m_sim(sim) { usb::SetEzUsbProvider(this); }
  ~Tap_t() override {
    usb::SetEzUsbProvider(&m_sim);
    std::unique_lock lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
    const auto left = [&] { return m_hanging == 0 && m_handles == 0; };
    if (!m_changed.wait_for(lock, std::chrono::duration<double>(tst::kBlockedWaitSeconds), left)) {
      // Freeing it now would pull the tap from under that thread.
      std::fprintf(stderr, "the tap is still used by %d hanging requests and %d handles\n", m_hanging, m_handles);
      std::abort();
    }
  }

  // Set before the transfer starts; the handles read them under the lock.
  Pick_t hangOn;
  std::function<void()> onHang;  // called on the hanging thread
  std::function<bool()> holdOn;  // asked under the lock after each abort
  std::uint32_t failWith = 0;
  Pick_t failOn;
  // Sees, and may change, the units of each bulk write on their way.
  std::function<void(std::uint8_t* units, std::size_t size)> onWrite;

  std::unique_ptr<usb::EzUsbHandle_t> Open(const std::wstring& path, std::uint32_t& error) override {
    {
      std::lock_guard lock(m_mutex);
      if (m_hanging > 0) ++m_opensWhileHanging;
    }
    std::unique_ptr<usb::EzUsbHandle_t> inner = m_sim.Open(path, error);
    if (!inner) return nullptr;
    return std::make_unique<Handle_t>(*this, std::move(inner));
  }
  int Aborts() {
    std::lock_guard lock(m_mutex);
    return m_aborts;
  }
  // Programmer handles asked for while a request hung.
  int OpensWhileHanging() {
    std::lock_guard lock(m_mutex);
    return m_opensWhileHanging;
  }
  // Requests hanging now.
  int Hanging() {
    std::lock_guard lock(m_mutex);
    return m_hanging;
  }

 private:
  class Handle_t : public usb::EzUsbHandle_t {
   public:
    Handle_t(Tap_t& tap, std::unique_ptr<usb::EzUsbHandle_t> inner) : m_tap(tap), m_inner(std::move(inner)) {
      std::lock_guard lock(m_tap.m_mutex);
      ++m_tap.m_handles;
    }
    ~Handle_t() override {
      m_inner.reset();
      std::lock_guard lock(m_tap.m_mutex);
      --m_tap.m_handles;
      m_tap.m_changed.notify_all();
    }
    std::uint32_t Control(std::uint32_t code, const std::uint8_t* input, std::size_t inputSize, std::uint8_t* buffer,
                          std::size_t bufferSize, std::size_t& returned) override {
      const std::vector<std::uint8_t> in(input, input + inputSize);
      std::unique_lock lock(m_tap.m_mutex);
      if (code == usb::kIoctlAbortPipe) {
        ++m_tap.m_aborts;
        m_tap.m_changed.notify_all();
      } else if (m_tap.failOn && m_tap.failOn(code, in)) {
        m_tap.failOn = nullptr;
        return m_tap.failWith;
      } else if (m_tap.hangOn && m_tap.hangOn(code, in)) {
        m_tap.hangOn = nullptr;
        ++m_tap.m_hanging;
        const int aborts = m_tap.m_aborts;
        if (const std::function<void()> onHang = m_tap.onHang) {
          lock.unlock();
          onHang();
          lock.lock();
        }
        m_tap.m_changed.wait(lock, [&] {
          return m_tap.m_released || (m_tap.m_aborts != aborts && (!m_tap.holdOn || !m_tap.holdOn()));
        });
        --m_tap.m_hanging;
        m_tap.m_changed.notify_all();
        returned = 0;
        return usb::kErrorOperationAborted;
      }
      if (code == usb::kIoctlBulkWrite && m_tap.onWrite) m_tap.onWrite(buffer, bufferSize);
      // The request itself may block until an abort, which needs the lock.
      lock.unlock();
      return m_inner->Control(code, input, inputSize, buffer, bufferSize, returned);
    }
    bool IsValid() const override { return m_inner->IsValid(); }

   private:
    Tap_t& m_tap;
    std::unique_ptr<usb::EzUsbHandle_t> m_inner;
  };

  tst::SimCardProgrammer_t& m_sim;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_aborts = 0;
  int m_hanging = 0;
  int m_handles = 0;
  int m_opensWhileHanging = 0;
  bool m_released = false;
};

bool IsErase(std::uint32_t code, const std::vector<std::uint8_t>& in) {
  return code == usb::kIoctlVendorRequest && in.size() == 10 && in[0] == 0 && in[4] == usb::kRequestErase;
}

// What the dialog showed; when it ends, it presses its own button.
struct Seen_t {
  std::wstring initialTitle, topLine, title;
  std::vector<std::wstring> second;
  bool finished = false;
  ui::Window_t window;
  std::function<void(ui::Window_t)> onInit;  // kept from one dialog to the next
};

class CardDialog_t : public gdx::DcpXferDialog_t {
 public:
  CardDialog_t(std::shared_ptr<gdb::Database_t> database, std::int32_t direction, const gdx::DataKindSet_t& kinds,
               const std::wstring& name, const std::wstring& path, Seen_t& seen)
      : DcpXferDialog_t(std::move(database), direction, kinds, name, path), m_seen(seen) {}
  void SetItemText(int item, const std::wstring& text) override {
    DcpXferDialog_t::SetItemText(item, text);
    if (item == tui::kSecondLineId && !text.empty()) m_seen.second.push_back(text);
  }

 protected:
  bool OnInitDialog() override {
    m_seen.window = GetWindow();
    if (m_seen.onInit) m_seen.onInit(GetWindow());
    const bool result = DcpXferDialog_t::OnInitDialog();
    m_seen.initialTitle = GetWindow().GetWindowText();
    m_seen.topLine = GetDlgItem(tui::kFirstLineId).GetWindowText();
    return result;
  }
  void Finished() override {
    DcpXferDialog_t::Finished();
    m_seen.finished = true;
    m_seen.title = GetWindow().GetWindowText();
    GetWindow().PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDCANCEL, 0), 0);
  }

 private:
  Seen_t& m_seen;
};

class CardUnit_t : public gdx::DataCardProgrammer_t {
 public:
  explicit CardUnit_t(const std::wstring& path = kPath) : DataCardProgrammer_t(L"USB Data Card Programmer", path) {}
  Seen_t seen;

 protected:
  void RunXferDialog(std::int32_t direction, const gdx::DataKindSet_t& kinds,
                     std::shared_ptr<gdb::Database_t> database) override {
    std::function<void(ui::Window_t)> onInit = std::move(seen.onInit);
    seen = Seen_t();
    seen.onInit = std::move(onInit);
    CardDialog_t dialog(std::move(database), direction, kinds, GetName(), GetDeviceName(), seen);
    if (dialog.DoModal() != ui::IDOK) throw gdx::IncompleteTransfer_t(GLO_HERE);
  }
};

using gdxtest::At;

// A map of the kit and user data of every kind.
gdb::Database_t Everything() {
  gdb::Database_t db(L"WPT", 10);
  db.InsertMap(gdb::Map_t(5, L"Ostmere West", kKey));
  for (const auto& [name, lat] : {std::pair{L"ALDER", 51.5}, {L"BIRCH", 51.75}, {L"CEDAR", 52.0}}) {
    gdb::Waypoint_t w;
    w.SetPosition(At(lat, -3.25));
    db.InsertWaypoint(gdb::WaypointId_t(name), w);
  }
  gdb::Route_t route;
  for (const wchar_t* name : {L"CEDAR", L"ALDER"}) {
    route.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(name), gdb::Path_t()), gdb::Path_t());
  }
  gdb::RouteId_t back(L"BACK", false);
  db.InsertRoute(back, route);
  gdb::Track_t track;
  for (int i = 0; i < 4; ++i) track.AddPoint(gdb::Trackpoint_t(At(51.0 + i * 0.01, -3.0)));
  db.InsertTrack(gdb::TrackId_t(L"Shore"), track);
  return db;
}

// The card's logical bytes, the table area of block 0 left as zeros.
std::string CardImage(std::size_t size) {
  const thr::Event_t cancel(true, false);
  usb::DataCard_t card(cancel, kPath);
  std::vector<std::uint8_t> bytes((size + 4095) / 4096 * 4096);
  card.Read(0, bytes.data(), bytes.size());
  std::fill(bytes.begin() + kG256.bbtOffset, bytes.begin() + kG256.bbtOffset + kG256.bbtLength, 0);
  bytes.resize(size);
  return Bytes(bytes);
}

std::string WithoutTableArea(std::string image) {
  std::fill(image.begin() + kG256.bbtOffset, image.begin() + kG256.bbtOffset + kG256.bbtLength, '\0');
  return image;
}

class CardTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
  }
  std::vector<std::wstring> Boxes() const {
    std::vector<std::wstring> texts;
    for (const auto& b : boxes.Shown()) texts.push_back(b.text);
    return texts;
  }

  Card_t card;
  MapKit_t kit;
  Builder_t builder;
  CardUnit_t unit;
  tst::ScriptedMessageBox_t boxes;
};

const std::wstring kSent = L"The data was successfully sent.";

TEST_F(CardTransferTest, MapSetAndUserDataGoOnTheCardAndComeBackEqual) {
  const gdb::Database_t source = Everything();
  unit.SendWithDialog(source, {0});
  EXPECT_EQ(unit.seen.initialTitle, L"Sending To...");
  EXPECT_EQ(unit.seen.topLine, L"USB Data Card Programmer");
  EXPECT_EQ(unit.seen.title, L"Transfer Complete");
  ASSERT_FALSE(unit.seen.second.empty());
  EXPECT_EQ(unit.seen.second.back(), kSent);
  EXPECT_TRUE(Boxes().empty());
  // The builder was given the card's size and the unit's name; the card
  // holds its image as built, past the card's own table area.
  EXPECT_EQ(builder.capacity, 2097152u);
  EXPECT_EQ(builder.description, L"USB Data Card Programmer");
  ASSERT_GT(builder.image.size(), 4096u);
  EXPECT_TRUE(CardImage(builder.image.size()) == WithoutTableArea(builder.image));

  // User data joins the map set in the card's image.
  unit.SendWithDialog(source, {1, 3, 4});
  EXPECT_EQ(unit.seen.second.back(), kSent);
  EXPECT_TRUE(Boxes().empty());

  gdb::Database_t& back = unit.ReceiveWithDialog({0, 1, 3, 4});
  EXPECT_EQ(unit.seen.initialTitle, L"Receiving From...");
  EXPECT_EQ(unit.seen.second.back(), L"The data was successfully received.");
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(back.GetMaps(), source.GetMaps());
  ASSERT_EQ(back.GetWaypoints().size(), 3u);
  for (const auto& [id, w] : source.GetWaypoints()) {
    const auto found = back.GetWaypoints().find(id);
    ASSERT_NE(found, back.GetWaypoints().end()) << id.GetName();
    EXPECT_EQ(found->second.GetPosition(), w.GetPosition());
  }
  ASSERT_EQ(back.GetRoutes().size(), 1u);
  EXPECT_EQ(back.GetRoutes().begin()->second, source.GetRoutes().begin()->second);
  ASSERT_EQ(back.GetTracks().size(), 1u);
  const gdb::Track_t& track = back.GetTracks().begin()->second;
  EXPECT_EQ(std::distance(track.BeginPoints(), track.EndPoints()), 4);

  // Maps alone; a second receive replaces the first database.
  gdb::Database_t& maps = unit.ReceiveWithDialog({0});
  EXPECT_EQ(maps.GetMaps(), source.GetMaps());
  EXPECT_TRUE(maps.GetWaypoints().empty());
}

TEST_F(CardTransferTest, UserDataOnABlankCardAndReceivingWhatIsNotThere) {
  // Nothing on the card yet.
  EXPECT_THROW(unit.ReceiveWithDialog({1}), gdx::IncompleteTransfer_t);
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"The Daviza Storage Card has no data on it."});
  EXPECT_FALSE(unit.seen.finished);
  // Waypoints alone: a new image over the card, asking nothing.
  unit.SendWithDialog(Everything(), {1});
  EXPECT_EQ(unit.seen.second.back(), kSent);
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(unit.ReceiveWithDialog({1}).GetWaypoints().size(), 3u);
  // A map set replaces the image; its user data is gone with it.
  unit.SendWithDialog(Everything(), {0});
  EXPECT_EQ(unit.seen.second.back(), kSent);
  const std::size_t before = boxes.Shown().size();
  EXPECT_THROW(unit.ReceiveWithDialog({1}), gdx::IncompleteTransfer_t);
  ASSERT_EQ(boxes.Shown().size(), before + 1);
  EXPECT_NE(boxes.Shown().back().text.find(L"waypoints"), std::wstring::npos) << boxes.Shown().back().text;
  // Proximity waypoints alone have no word: the dialog ends without a notice.
  EXPECT_THROW(unit.ReceiveWithDialog({2}), gdx::IncompleteTransfer_t);
  EXPECT_EQ(boxes.Shown().size(), before + 1);
  EXPECT_FALSE(unit.seen.finished);
}

TEST_F(CardTransferTest, APreprogrammedImageIsErasedOnlyAfterBothQuestions) {
  const std::wstring question = L"You are about to erase map data that was\npre-programmed by Daviza.";
  const std::wstring caution = L"CAUTION: The pre-programmed map data\nwill be PERMANENTLY lost.";
  fixture::image::Header h;
  h.spt = 3;
  h.cylinders = 4;
  h.flags = 0;  // pre-programmed
  fixture::image::PartitionContent content;
  content.partition.blocks = 24;
  content.rootBlocks = 16;
  const auto image = fixture::image::BuildImage(h, {content});
  ASSERT_EQ(image.size() % 1024, 0u);
  {
    // The card gets its table first; the image goes around the table area.
    const thr::Event_t cancel(true, false);
    usb::DataCard_t opened(cancel, kPath);
  }
  card.Put(0, tst::CardBytes_t(image.begin(), image.begin() + 512));
  card.Put(1024, tst::CardBytes_t(image.begin() + 1024, image.end()));
  struct Case_t {
    const char* name;
    std::vector<int> answers;
    std::vector<std::wstring> asked;  // how the questions start
    bool erased;
  };
  const Case_t cases[] = {
      {"no to the first", {afx::IDNO}, {question}, false},
      {"no to the second", {afx::IDYES, afx::IDNO}, {question, caution}, false},
      {"yes to both", {afx::IDYES, afx::IDYES}, {question, caution}, true},
  };
  for (const Case_t& c : cases) {
    for (const int a : c.answers) boxes.Answer(a);
    const std::size_t before = boxes.Shown().size();
    const std::size_t erasedBefore = card.sim.Erased().size();
    if (c.erased) {
      unit.SendWithDialog(Everything(), {0});
      EXPECT_EQ(unit.seen.second.back(), kSent) << c.name;
      EXPECT_TRUE(CardImage(builder.image.size()) == WithoutTableArea(builder.image)) << c.name;
    } else {
      EXPECT_THROW(unit.SendWithDialog(Everything(), {0}), gdx::IncompleteTransfer_t) << c.name;
      EXPECT_EQ(card.sim.Erased().size(), erasedBefore) << c.name;
      EXPECT_TRUE(builder.image.empty()) << c.name;
    }
    ASSERT_EQ(boxes.Shown().size(), before + c.asked.size()) << c.name;
    for (std::size_t i = 0; i < c.asked.size(); ++i) {
      const auto& shown = boxes.Shown()[before + i];
      EXPECT_EQ(shown.text.substr(0, c.asked[i].size()), c.asked[i]) << c.name;
      EXPECT_EQ(shown.type & 0xFFFu, 0x134u) << c.name;
    }
  }
  // The builder's own image is not pre-programmed: the next send asks nothing.
  const std::size_t before = boxes.Shown().size();
  unit.SendWithDialog(Everything(), {0});
  EXPECT_EQ(boxes.Shown().size(), before);
}

TEST_F(CardTransferTest, CardFailuresAreToldAndNeverTakenForSuccess) {
  const std::wstring noCard = L"There is no data card in the programmer.\nPlease insert a card and try again.";
  const std::wstring unknown = L"An unrecognized data card is in the programmer.\nPlease insert a different card and try again.\n\n";
  const std::wstring noDevice = L"The USB device could not be found.\nPlease connect the device and try again.";
  const std::wstring trouble = L"There is a problem with the USB device.\n\n";
  const std::wstring unreadable = L"The card cannot be read.\nPlease try re-writing it.";
  // The card gets its table and an image with user data first.
  unit.SendWithDialog(Everything(), {1});
  ASSERT_TRUE(Boxes().empty());
  struct Case_t {
    const char* name;
    std::function<void(Tap_t&)> arrange;
    gdx::DataKindSet_t kinds;
    std::int32_t direction;
    std::wstring box;  // how it starts
  };
  const Case_t cases[] = {
      {"no card", [&](Tap_t&) { card.sim.InsertCard(kG256, {0xEC, 0xEA, 1, 0}, card.file); }, {1}, 0, noCard},
      {"unknown card", [&](Tap_t&) { card.sim.InsertCard(kG256, {0xEC, 0x17, 1, 1}, card.file); }, {1}, 1, unknown},
      {"driver failure", [&](Tap_t&) { card.sim.FailNext(usb::kErrorGenFailure); }, {1}, 1, trouble},
      // The image's changed blocks cannot go back: told, never complete.
      {"write-back failure", [&](Tap_t& tap) {
         tap.failWith = usb::kErrorGenFailure;
         tap.failOn = IsErase;
       }, {1, 3}, 0, trouble},
      // Two bits of the image's first page have flipped.
      {"unreadable page", [&](Tap_t&) {
         card.sim.AddBitFlip(0, 3);
         card.sim.AddBitFlip(0, 700);
       }, {1}, 1, unreadable},
  };
  for (const Case_t& c : cases) {
    Tap_t tap(card.sim);
    c.arrange(tap);
    const std::size_t before = boxes.Shown().size();
    if (c.direction == 0) {
      EXPECT_THROW(unit.SendWithDialog(Everything(), c.kinds), gdx::IncompleteTransfer_t) << c.name;
    } else {
      EXPECT_THROW(unit.ReceiveWithDialog(c.kinds), gdx::IncompleteTransfer_t) << c.name;
    }
    EXPECT_FALSE(unit.seen.finished) << c.name;
    ASSERT_EQ(boxes.Shown().size(), before + 1) << c.name;
    EXPECT_EQ(boxes.Shown().back().text.substr(0, c.box.size()), c.box) << c.name;
    EXPECT_EQ(boxes.Shown().back().type & 0xF0u, 0x30u) << c.name;
    card.sim.ClearBitFlips();
    card.sim.InsertCard(kG256, {0xEC, 0xEA, 1, 1}, card.file);
  }
  // A programmer that is not there.
  CardUnit_t gone(L"\\\\.\\trvx1200-9");
  EXPECT_THROW(gone.SendWithDialog(Everything(), {1}), gdx::IncompleteTransfer_t);
  EXPECT_EQ(boxes.Shown().back().text, noDevice);
  // The card takes a send again.
  unit.SendWithDialog(Everything(), {1});
  EXPECT_EQ(unit.ReceiveWithDialog({1}).GetWaypoints().size(), 3u);
}

TEST_F(CardTransferTest, AMapSetTheCardDoesNotHoldAsSentIsNeverComplete) {
  Tap_t tap(card.sim);
  int writes = 0;
  // The map set's second transfer reaches the card with one byte changed,
  // under a sound check code, as a cell that took the wrong value would.
  tap.onWrite = [&](std::uint8_t* units, std::size_t size) {
    if (card.sim.Erased().size() < 512 || ++writes != 2) return;
    const std::size_t unitSize = 256 + kG256.spareSize;
    ASSERT_GE(size, unitSize);
    tst::CardBytes_t data(units, units + 256);
    data[17] ^= 0x5A;
    const std::uint8_t* spare = units + 256;
    const std::uint32_t sequence = spare[0] | (spare[1] << 8) | (spare[2] << 16);
    const tst::CardBytes_t unit = tst::RefUnit(kG256, data, sequence);
    std::copy(unit.begin(), unit.end(), units);
  };
  EXPECT_THROW(unit.SendWithDialog(Everything(), {0}), gdx::IncompleteTransfer_t);
  EXPECT_EQ(writes, 2);
  EXPECT_FALSE(unit.seen.finished);
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text, L"The map set on the card could not be verified.\nThe card may be defective.");
  EXPECT_EQ(boxes.Shown()[0].type & 0xF0u, 0x30u);
}

TEST_F(CardTransferTest, CancelWhileTheMapSetIsWrittenLeavesACardThatTakesTheNextSend) {
  {
    Tap_t tap(card.sim);
    int writes = 0;
    // Once the whole card is erased, the map set's second transfer hangs
    // until the progress thread aborts the pipes; the user cancels meanwhile.
    tap.hangOn = [&](std::uint32_t code, const std::vector<std::uint8_t>&) {
      return code == usb::kIoctlBulkWrite && card.sim.Erased().size() >= 512 && ++writes == 2;
    };
    tap.onHang = [&] { unit.seen.window.PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDCANCEL, 0), 0); };
    EXPECT_THROW(unit.SendWithDialog(Everything(), {0, 1}), gdx::IncompleteTransfer_t);
    EXPECT_GT(tap.Aborts(), 0);
    EXPECT_EQ(writes, 2);
  }
  // The image went only part way onto the card.
  EXPECT_FALSE(CardImage(builder.image.size()) == WithoutTableArea(builder.image));
  EXPECT_FALSE(unit.seen.finished);
  EXPECT_TRUE(Boxes().empty());
  // The card's table survived, and the next send and receive work.
  {
    const thr::Event_t cancel(true, false);
    usb::DataCard_t opened(cancel, kPath);
    EXPECT_EQ(opened.GetBadBlockTable().GetCount(), 0u);
  }
  unit.SendWithDialog(Everything(), {0, 1});
  EXPECT_EQ(unit.seen.second.back(), kSent);
  EXPECT_EQ(unit.ReceiveWithDialog({0, 1}).GetWaypoints().size(), 3u);
  EXPECT_TRUE(Boxes().empty());
}

// The writer hangs in the card's write after the cancel and does not give
// way, as a programmer that stopped answering does. The dialog gives the
// window back at its stop limit, 3000 ms from the cancel on a clock that
// moves only while every thread waits; its worker keeps what it uses. The
// next send shows its dialog and waits for the programmer without touching
// it: Cancel ends it at once, and once the writer has given way, a send
// goes through. Nothing is left hanging or open in the end.
TEST_F(CardTransferTest, ACancelledSendWhoseWriterHangsGivesTheWindowBackAtTheStopLimit) {
  tst::ScopedFakeClock_t clock;
  tst::ClockPump_t pump(clock);
  Tap_t tap(card.sim);
  std::int64_t cancelled = -1;
  std::atomic<bool> hold{true};
  tap.hangOn = [&](std::uint32_t code, const std::vector<std::uint8_t>&) {
    return code == usb::kIoctlBulkWrite && card.sim.Erased().size() >= 512;
  };
  tap.onHang = [&] {
    cancelled = clock.TickMilliseconds();
    unit.seen.window.PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDCANCEL, 0), 0);
  };
  // Until the test lets it go (or ten minutes, so that a dialog that waits
  // for it fails rather than hangs).
  tap.holdOn = [&] { return hold && clock.TickMilliseconds() - cancelled < 600000; };
  EXPECT_THROW(unit.SendWithDialog(Everything(), {0}), gdx::IncompleteTransfer_t);
  EXPECT_LE(clock.TickMilliseconds() - cancelled, 3000) << "the window waited for a writer that does not give way";
  EXPECT_EQ(tap.Hanging(), 1);
  EXPECT_FALSE(unit.seen.finished);
  // The abort of the writer's own transfer has its handle.
  const int opened = tap.OpensWhileHanging();

  // Later, while the writer hangs, on the window's loop: a step of the test.
  std::vector<std::thread> steps;
  const auto later = [&](std::function<void(ui::Window_t)> step) {
    unit.seen.onInit = [&steps, step](ui::Window_t window) {
      steps.emplace_back([step, window] {
        thr::Event_t(true, false).Wait(10000);
        step(window);
      });
    };
  };
  later([](ui::Window_t window) { window.PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDCANCEL, 0), 0); });
  const std::int64_t shown = clock.TickMilliseconds();
  EXPECT_THROW(unit.SendWithDialog(Everything(), {0}), gdx::IncompleteTransfer_t);
  EXPECT_LE(clock.TickMilliseconds() - shown, 10000 + 3000);
  EXPECT_EQ(tap.Hanging(), 1);
  EXPECT_EQ(tap.OpensWhileHanging(), opened) << "the next send met the old writer on the programmer";
  // Its second line never went past the first text.
  EXPECT_LE(unit.seen.second.size(), 1u);

  later([&](ui::Window_t) { hold = false; });
  unit.SendWithDialog(Everything(), {0});
  EXPECT_EQ(tap.OpensWhileHanging(), opened) << "the next send met the old writer on the programmer";
  ASSERT_FALSE(unit.seen.second.empty());
  EXPECT_EQ(unit.seen.second.back(), kSent);
  EXPECT_TRUE(CardImage(builder.image.size()) == WithoutTableArea(builder.image));
  for (std::thread& step : steps) step.join();
  EXPECT_EQ(tap.Hanging(), 0);
  EXPECT_EQ(card.sim.HandlesOpen(), 0);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(CardTransferTest, AnAbortNobodyAskedForEndsQuietly) {
  unit.SendWithDialog(Everything(), {1});
  // The card stops answering reads; the programmer is pulled, which aborts
  // the waiting read with 995, and no cancel explains it.
  card.sim.SetStalled(true);
  std::thread pull([&] {
    card.sim.AwaitBlockedRead();
    const thr::Event_t never(true, false);
    usb::EzUsbDevice_t(never, kPath).AbortPipes();
  });
  EXPECT_THROW(unit.ReceiveWithDialog({1}), gdx::IncompleteTransfer_t);
  pull.join();
  card.sim.SetStalled(false);
  EXPECT_FALSE(unit.seen.finished);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(CardTransferTest, CancelledMediumLeavesTheCardAlone) {
  unit.SendWithDialog(Everything(), {1});
  const std::vector<std::uint64_t> erased = card.sim.Erased();
  const std::vector<std::uint8_t> unit0 = card.sim.PeekUnit(20);
  thr::Event_t cancel(true, false);
  {
    glo::SmartPtr_t<gdx::DcpMedia_t> media(new gdx::DcpMedia_t(kPath, cancel, false));
    const std::uint8_t byte = 0x42;
    media->Seek(5 * 1024);
    media->Write(&byte, 1);
    cancel.Set();
    EXPECT_THROW(media->Flush(), glo::Terminate_t);
  }
  // Neither Flush nor the medium's end erased a block it could not program.
  EXPECT_EQ(card.sim.Erased(), erased);
  EXPECT_EQ(card.sim.PeekUnit(20), unit0);
}

// The phase line by phase and direction, and the assertion of the phases
// no card operation enters.
using Lines_t = gdxtest::PhaseLines_t;

// The done step tells the result and takes the bar away.
TEST(CardTransferTexts, DoneTextsWithoutTheBar) {
  afx::InstallResourceLoader();
  thr::Event_t terminate(true, false);
  const dio::UIAccessPoint_t point(ui::Window_t(), tui::kServeCallMessage, terminate);
  usb::PhasedProgress_t progress(0, usb::kPhaseDone);
  for (const auto& [direction, text] : {std::pair<std::int32_t, std::wstring>{0, L"The data was successfully sent."},
                                        {1, L"The data was successfully received."}}) {
    Lines_t dialog;
    gdx::DcpProgressThread_t(point, kPath, progress, dialog, terminate, direction).Run();
    EXPECT_EQ(dialog.title, L"Transfer Complete");
    EXPECT_EQ(dialog.lines[tui::kSecondLineId], text);
    EXPECT_TRUE(dialog.finished);
    EXPECT_TRUE(dialog.barHiddenWhenDone);
  }
}

TEST(CardTransferTexts, PhaseLinesByDirection) {
  afx::InstallResourceLoader();
  const struct {
    usb::Phase_t phase;
    const wchar_t* send;
    const wchar_t* receive;
  } cases[] = {
      {usb::kPhaseInitializing, L"Initializing...", L"Initializing..."},
      {usb::kPhaseBuildingMapSet, L"Building map set...", L"Building map set..."},
      {usb::kPhaseBuildingIndex, L"Building index files...", L"Building index files..."},
      {usb::kPhaseBuildingTraffic, L"Building traffic files...", L"Building traffic files..."},
      {usb::kPhaseErasing, L"Erasing Daviza storage card...", L"Erasing Daviza storage card..."},
      {usb::kPhaseProximity, L"Sending proximity waypoint information...", L"Receiving proximity waypoint information..."},
      {usb::kPhaseWaypoints, L"Sending waypoints...", L"Receiving waypoints..."},
      {usb::kPhaseRoutes, L"Sending routes...", L"Receiving routes..."},
      {usb::kPhaseTracks, L"Sending tracks...", L"Receiving tracks..."},
      {usb::kPhaseWriting, L"Transferring map set...", L"Transferring map set..."},
      {usb::kPhaseReading, L"Reading map set...", L"Reading map set..."},
      {usb::kPhaseVerifying, L"Verifying map set...", L"Verifying map set..."},
  };
  thr::Event_t terminate(true, false);
  const dio::UIAccessPoint_t point(ui::Window_t(), tui::kServeCallMessage, terminate);
  usb::PhasedProgress_t progress(0, usb::kPhaseInitializing);
  for (const std::int32_t direction : {0, 1}) {
    for (const auto& c : cases) {
      Lines_t dialog;
      gdx::DcpProgressThread_t thread(point, kPath, progress, dialog, terminate, direction);
      progress.SetPhase(c.phase, 100);
      progress.Advance(50);
      thread.ShowPhase();
      thread.ShowPercent();
      EXPECT_EQ(dialog.lines[tui::kSecondLineId], direction == 0 ? c.send : c.receive) << c.phase;
      // No phase asks for patience.
      EXPECT_EQ(dialog.lines[tui::kThirdLineId], L"50% complete") << c.phase;
    }
    Lines_t dialog;
    gdx::DcpProgressThread_t thread(point, kPath, progress, dialog, terminate, direction);
    for (const int phase : {4, 12, 14, 16}) {
      progress.SetPhase(static_cast<usb::Phase_t>(phase), 0);
      EXPECT_THROW(thread.ShowPhase(), glo::Assert_t) << phase;
    }
  }
}

}  // namespace
