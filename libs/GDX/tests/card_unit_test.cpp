// The card programmers as units: found through the finder list in its
// place, named by position, and (with a card in a simulated programmer)
// the card as a medium and the card transfers.
#include "GDX_DataCardProgrammer.h"
#include "GDX_DeviceFinder.h"
#include "GDX_FinderTypes.h"
#include "CardUnits.h"
#include "GDX_DcpMedia.h"
#include "SimCardProgrammer.h"
#include "THR_Event.h"
#include "USB_DataCard.h"

#include <unistd.h>

#include <cstdio>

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
