// The card programmers as units: found through the finder list in its
// place, named by position, and (with a card in a simulated programmer)
// the card as a medium and the card transfers.
#include "GDX_DataCardProgrammer.h"
#include "GDX_DeviceFinder.h"
#include "GDX_FinderTypes.h"
#include "SimCardProgrammer.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::wstring> Names(const std::vector<gdx::Device_t*>& devices) {
  std::vector<std::wstring> names;
  for (const gdx::Device_t* d : devices) names.push_back(d->GetName());
  return names;
}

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
