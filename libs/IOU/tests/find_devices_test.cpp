// The search for USB units: the ids setting, the system check, and the
// listing on the simulated front and on the real transport.
#include "IOU_Exception.h"
#include "IOU_FindDevices.h"
#include "IOU_Transport.h"
#include "IOU_UsbLink.h"
#include "MachineStoreWrites.h"
#include "SimUsbUnit.h"
#include "WIN_RegKey.h"
#include "registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <utility>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void SetUserIds(const std::wstring& text) {
  const win::RegKey_t key(win::GetCurrentUserKey(), iou::kDevicesKey, win::RegKey_t::KeyCreator_t());
  key.SetValue(iou::kUsbDeviceIdsValue, text);
}

void ClearIds(registry::HKEY root) {
  const tst::MachineStoreWrites_t asRoot;
  registry::HKEY key = nullptr;
  // A key that cannot be opened leaves nothing to clear, as in tests that never set the ids.
  if (registry::OpenKey(root, iou::kDevicesKey, registry::KEY_ALL_ACCESS, &key) != 0) return;
  registry::DeleteValue(key, iou::kUsbDeviceIdsValue);
  registry::CloseKey(key);
}

// Writes the machine-wide value as root would.
bool SetMachineIds(const std::wstring& text) {
  const tst::MachineStoreWrites_t asRoot;
  registry::HKEY key = nullptr;
  if (registry::CreateKey(registry::HKEY_LOCAL_MACHINE, iou::kDevicesKey, registry::KEY_ALL_ACCESS, &key) != 0) {
    return false;
  }
  // The value is stored in 16-bit units, while wchar_t may be wider, so each character is
  // converted. The size counts bytes with the closing zero: "0be7:0002" is 10 units, 20 bytes.
  std::u16string units(text.begin(), text.end());
  units.push_back(0);
  const std::uint32_t rc = registry::SetValue(key, iou::kUsbDeviceIdsValue, registry::REG_SZ, units.data(),
                                              static_cast<std::uint32_t>(units.size() * 2));
  registry::CloseKey(key);
  return rc == 0;
}

TEST(UsbDeviceIds, ParseKeepsWellFormedPairsOnce) {
  struct Case_t {
    const wchar_t* text;
    std::vector<iou::UsbId_t> ids;
  };
  // The fifth case shows that letter case does not make a pair different. In the sixth only the
  // last pair survives: the others have a half of three digits, a wrong separator, an extra
  // character at either end, or a character that is not a hex digit.
  const Case_t cases[] = {
      {L"", {}},
      {L"d1a5:0c07", {{0xD1A5, 0x0C07}}},
      {L"D1A5:0C07", {{0xD1A5, 0x0C07}}},
      {L"d1a5:0c07, 0001:ffff;1234:5678\t9abc:def0", {{0xD1A5, 0x0C07}, {0x0001, 0xFFFF}, {0x1234, 0x5678}, {0x9ABC, 0xDEF0}}},
      {L"d1a5:0c07 D1A5:0C07", {{0xD1A5, 0x0C07}}},
      {L"d1a5:0c7 d1a5-0c07 xd1a5:0c07 d1a5:0c07x 0xd1:0c07 g1a5:0c07 ,, d1a5:0c08", {{0xD1A5, 0x0C08}}},
      {L"  ;  ", {}},
  };
  for (const Case_t& c : cases) {
    EXPECT_EQ(iou::ParseDeviceIds(c.text), c.ids) << std::string(c.text, c.text + std::wcslen(c.text));
  }
}

TEST(UsbSystemCheck, OldSystemsOfBothLinesDoNotQualify) {
  struct Case_t {
    std::uint32_t platform, major, minor;
    bool qualifies;
  };
  // The 9x line qualifies from 4.10 and the NT line from 5.0. A platform of neither line qualifies
  // whatever its version, even 0.0.
  const Case_t cases[] = {
      {iou::kPlatform9x, 4, 10, true},  {iou::kPlatform9x, 4, 90, true}, {iou::kPlatform9x, 4, 0, false},
      {iou::kPlatform9x, 3, 95, false}, {iou::kPlatformNt, 5, 0, true},  {iou::kPlatformNt, 6, 1, true},
      {iou::kPlatformNt, 4, 0, false},  {iou::kPlatformNt, 3, 51, false}, {0, 0, 0, true},
      {iou::kPlatformOther, 0, 0, true},
  };
  for (const Case_t& c : cases) {
    EXPECT_EQ(iou::OsQualifies({c.platform, c.major, c.minor}), c.qualifies)
        << c.platform << " " << c.major << "." << c.minor;
  }
  EXPECT_EQ(iou::GetOsVersion().platformId, iou::kPlatformOther);
  // The same address twice shows that the version is kept in one object and not built anew for
  // each call.
  EXPECT_EQ(&iou::GetOsVersion(), &iou::GetOsVersion());
}

// Both stores are cleared after each test, because ids left behind would change what the next
// search finds.
class FindUsbDevices : public ::testing::Test {
 protected:
  void TearDown() override {
    ClearIds(registry::HKEY_CURRENT_USER);
    ClearIds(registry::HKEY_LOCAL_MACHINE);
  }
};

TEST_F(FindUsbDevices, WithoutConfiguredIdsNothingIsListed) {
  tst::SimCore_t core;
  tst::SimUsbUnit_t sim(core);
  EXPECT_TRUE(iou::FindDevices().empty());
  // No listing at all: without a usable id the search ends before it asks the transport. Text that
  // holds no valid pair counts the same as no setting.
  EXPECT_EQ(sim.ListingsMade(), 0);
  SetUserIds(L"not an id");
  EXPECT_TRUE(iou::FindDevices().empty());
  EXPECT_EQ(sim.ListingsMade(), 0);
}

TEST_F(FindUsbDevices, ListsUnitsOfTheConfiguredIdsInOrderAndSkipsAnUnreadableOne) {
  tst::SimCore_t core;
  tst::SimUsbUnit_t sim(core);
  sim.AddListed({0x0BE7, 0x0002}, L"usb:9-2");
  // The false makes this unit's path unreadable. It has a configured id, yet it is missing from
  // both results below without ending the search.
  sim.AddListed({0xD1A5, 0x0C07}, L"usb:9-3", false);
  sim.AddListed({0x0BE7, 0x0003}, L"usb:9-4");
  sim.AddListed({0xD1A5, 0x0C07}, L"usb:9-5.1");

  SetUserIds(L"d1a5:0c07");
  EXPECT_EQ(iou::FindDevices(), (std::vector<std::wstring>{L"usb:9-1", L"usb:9-5.1"}));
  SetUserIds(L"0be7:0002,d1a5:0c07");
  // The order is that of the listing, not of the setting: 0be7 is named first, but usb:9-1, which
  // the simulated unit brings itself, still leads.
  EXPECT_EQ(iou::FindDevices(), (std::vector<std::wstring>{L"usb:9-1", L"usb:9-2", L"usb:9-5.1"}));
  EXPECT_EQ(sim.ListingsMade(), 2);
  // Every list the searches obtained has been released again.
  EXPECT_EQ(sim.ListingsOpen(), 0);

  sim.Knobs().available = false;
  EXPECT_FALSE(iou::IsUsbSupported());
  EXPECT_TRUE(iou::FindDevices().empty());
  // Still two: with USB unavailable the search does not get as far as a listing.
  EXPECT_EQ(sim.ListingsMade(), 2);
}

TEST_F(FindUsbDevices, TheUsersIdsComeBeforeTheMachinesIds) {
  tst::SimCore_t core;
  tst::SimUsbUnit_t sim(core);
  sim.AddListed({0x0BE7, 0x0002}, L"usb:9-2");
  ASSERT_TRUE(SetMachineIds(L"0be7:0002"));
  EXPECT_EQ(iou::FindDevices(), std::vector<std::wstring>{L"usb:9-2"});
  SetUserIds(L"d1a5:0c07");
  // The user's ids replace the machine's and are not added to them, or usb:9-2 would be found here
  // too.
  EXPECT_EQ(iou::FindDevices(), std::vector<std::wstring>{L"usb:9-1"});
}

// The README's way of setting the ids writes what the program reads.
TEST_F(FindUsbDevices, TheIdsScriptWritesTheSetting) {
  tst::SimCore_t core;
  tst::SimUsbUnit_t sim(core);
  sim.AddListed({0x0BE7, 0x0002}, L"usb:9-2");
  // The upper-case id checks that the script and the reader agree whatever the letter case. The
  // list must end in a null pointer for posix_spawnp.
  const char* argv[] = {"python3", IOU_IDS_SCRIPT, "0BE7:0002", "d1a5:0c07", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawnp(&pid, "python3", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The exit status has a meaning only after a normal exit, so that is tested first.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(iou::GetConfiguredDeviceIds(), (std::vector<iou::UsbId_t>{{0x0BE7, 0x0002}, {0xD1A5, 0x0C07}}));
  EXPECT_EQ(iou::FindDevices(), (std::vector<std::wstring>{L"usb:9-1", L"usb:9-2"}));
}

// Runs the ids script with the words given; its exit status and what it said on its error output.
std::pair<int, std::string> RunIdsScript(const std::string& words) {
  // The order of the redirections matters: error output goes to the pipe first, then standard
  // output is discarded. Turned round, both would be lost. The words are left unquoted so that the
  // shell splits them into arguments.
  std::FILE* out = ::popen(("python3 '" IOU_IDS_SCRIPT "' " + words + " 2>&1 >/dev/null").c_str(), "r");
  std::string said;
  if (out == nullptr) return {-1, said};
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) said.append(buffer, n);
  const int status = ::pclose(out);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

// A word with a "-" other than a leading --machine is a mistaken option:
// the script says how it is used and keeps the ids as they were.
TEST_F(FindUsbDevices, TheIdsScriptTakesNoOptionForAnId) {
  // Set beforehand, so that the last check in the loop can tell kept ids from cleared or replaced
  // ones.
  SetUserIds(L"d1a5:0c07");
  for (const char* words : {"-h", "--help", "0be7:0002 --machine", "--machine -x", "0be7:0002 -0be7:0003"}) {
    SCOPED_TRACE(words);
    const auto [status, said] = RunIdsScript(words);
    EXPECT_NE(status, 0);
    // The status alone would not do: RunIdsScript returns -1 when the script could not be run,
    // which also differs from 0.
    EXPECT_NE(said.find("usage"), std::string::npos) << said;
    EXPECT_EQ(iou::GetConfiguredDeviceIds(), (std::vector<iou::UsbId_t>{{0xD1A5, 0x0C07}}));
  }
}

TEST_F(FindUsbDevices, OnTheRealTransportWithoutHardwareNothingIsFound) {
  EXPECT_TRUE(iou::FindDevices().empty());
  SetUserIds(L"f1e2:0d0d");
  // With an id set, the search goes past the settings check that ended the first one.
  EXPECT_TRUE(iou::FindDevices().empty());
  const thr::Event_t terminate(true, false);
  // The path holds only characters that Open accepts, so the exception comes from the attempt to
  // open the unit.
  EXPECT_THROW(iou::UsbLink_t(terminate, L"usb:255-255.255", false), iou::Exception_t);
}

}  // namespace
