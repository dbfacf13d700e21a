// Test mode and device presence: one question in test mode and nothing
// probed; otherwise rules, sysfs devices and device names decide.
#include <gtest/gtest.h>

#include <filesystem>

#include "DeviceChecks.h"
#include "DriverInfo.h"
#include "Security.h"
#include "TempDir.h"
#include "registry.h"

namespace fs = std::filesystem;
using namespace setup;

namespace {

// Gives one fixed answer and keeps the questions in order, so a test can check both their wording
// and their number.
class RecordingQuestions_t : public Questions_t {
 public:
  bool answer = true;
  std::vector<std::wstring> asked;
  bool AskYesNo(const std::wstring& q) override {
    asked.push_back(q);
    return answer;
  }
};

// ASSERT_EQ leaves only this helper when it fails; the calling test goes on without the key.
void MakeKey(const std::wstring& path) {
  registry::HKEY key = nullptr;
  ASSERT_EQ(registry::CreateKey(registry::HKEY_LOCAL_MACHINE, path, registry::KEY_ALL_ACCESS, &key), 0u);
  registry::CloseKey(key);
}

class Devices : public ::testing::Test {
 protected:
  tst::TempDir_t dir;
  RecordingQuestions_t questions;
  DeviceChecks_t checks;
  // Points every probe into the temporary folder, so the machine's own rules and devices cannot
  // sway a result. Only the usb and dev folders are made here.
  void SetUp() override {
    checks.questions = &questions;
    checks.rulesFolder = dir.Path("rules").string();
    checks.usbDevices = dir.Path("usb").string();
    checks.deviceFolder = dir.Path("dev").string();
    fs::create_directories(dir.Path("usb"));
    fs::create_directories(dir.Path("dev"));
  }
};

// Creating the key is enough to switch test mode on; no value is written to it.
TEST_F(Devices, TestModeAsksExactlyOnceAndProbesNothing) {
  EXPECT_FALSE(IsTestMode());
  MakeKey(L"SOFTWARE\\Daviza\\TestModeKey");
  EXPECT_TRUE(IsTestMode());
  EXPECT_TRUE(DefaultDeviceChecks(questions).testMode);

  // The fixture's checks did not come from DefaultDeviceChecks, so the flag is set by hand.
  checks.testMode = true;
  // Everything that would answer true outside test mode is there.
  dir.Write("rules/70-trvxusb.rules", "# version 1.0\n");
  dir.Write("dev/trvx1300-0", "");
  dir.Write("dev/trvx1200-0", "");
  const struct {
    bool (*check)(const DeviceChecks_t&);
    const wchar_t* question;
  } cases[] = {
      {IsGpsDriverInterfaceRegistered, L"Are USB drivers at \\USB_Drivers current?"},
      {IsAviationDriverInterfaceRegistered, L"Are USB drivers at \\USB_Drivers current?"},
      {IsGpsUnitPluggedIn, L"Is GPS unit plugged in?"},
      {IsAviationProgrammerPluggedIn, L"Is unit plugged in?"},
  };
  for (const auto& c : cases) {
    // Both answers are tried because a Yes alone could also come from a probe. The list is cleared
    // each round, so comparing it with a single question also proves that it was asked once.
    for (bool answer : {true, false}) {
      questions.asked.clear();
      questions.answer = answer;
      EXPECT_EQ(c.check(checks), answer) << c.question;
      EXPECT_EQ(questions.asked, std::vector<std::wstring>{c.question});
    }
  }
  // Nobody to ask: the answer is No, and still nothing is probed.
  checks.questions = nullptr;
  for (const auto& c : cases) EXPECT_FALSE(c.check(checks)) << c.question;
  // The key must go, or later tests in this process would find themselves in test mode.
  EXPECT_EQ(registry::DeleteKey(registry::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Daviza\\TestModeKey"), 0u);
  registry::DeleteKey(registry::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Daviza");  // when nothing else is below it
}

// The steps build on each other: files written earlier stay unless removed, so their order
// matters.
TEST_F(Devices, PresenceOutsideTestMode) {
  EXPECT_FALSE(IsGpsDriverInterfaceRegistered(checks));
  EXPECT_FALSE(IsGpsUnitPluggedIn(checks));
  EXPECT_FALSE(IsAviationProgrammerPluggedIn(checks));

  // Installed once, now unplugged.
  dir.Write("rules/70-trvxusb.rules", "# version 1.0\n");
  EXPECT_TRUE(IsGpsDriverInterfaceRegistered(checks));
  EXPECT_FALSE(IsAviationDriverInterfaceRegistered(checks));
  // A rules file shows only that the drivers were installed, not that a unit is there.
  EXPECT_FALSE(IsGpsUnitPluggedIn(checks));

  // Another maker's device does not count; ours does.
  dir.Write("usb/1-1/idVendor", "1d6b\n");
  // Both devices get the product id 0003, so the vendor id alone makes the difference.
  dir.Write("usb/1-1/idProduct", "0003\n");
  EXPECT_FALSE(IsGpsUnitPluggedIn(checks));
  // Takes the four characters of the vendor id and lowers them, as sysfs writes its hex ids in
  // lower case.
  std::string vendor(kUsbVendorId, kUsbVendorId + 4);
  for (char& ch : vendor) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  dir.Write("usb/1-2/idVendor", vendor + "\n");
  dir.Write("usb/1-2/idProduct", "0003\n");
  EXPECT_TRUE(IsGpsUnitPluggedIn(checks));
  // With the USB unit gone, the next Yes can come only from a device name.
  fs::remove_all(dir.Path("usb/1-2"));

  // The older family's device names, the last of the 15 included.
  dir.Write("dev/trvx1200-14", "");
  // Numbers start at 0, so 14 is the last of the 15 names.
  EXPECT_TRUE(IsGpsUnitPluggedIn(checks));
  EXPECT_FALSE(IsAviationProgrammerPluggedIn(checks));
  // Number 15 is one past the end and does not count, while 3 below does.
  dir.Write("dev/trvx1300-15", "");
  EXPECT_FALSE(IsAviationProgrammerPluggedIn(checks));
  dir.Write("dev/trvx1300-3", "");
  EXPECT_TRUE(IsAviationProgrammerPluggedIn(checks));
  // Outside test mode the user is never asked, though a questions object is set.
  EXPECT_TRUE(questions.asked.empty());
}

TEST(SetupDeviceChecks, InternalInstallation) {
  EXPECT_FALSE(IsInternalInstallation());
  // The install folder decides by its host: \\HOST-B\Apps\Kirnavel matches \\host-b whatever the
  // case, and a bare \\host-a is enough. A local path or a host not in the list is not internal.
  MakeKey(L"Software\\Daviza\\Kirnavel\\Products");
  const std::vector<std::wstring> hosts{L"\\\\host-a", L"\\\\host-b"};
  const struct {
    const wchar_t* folder;
    bool internal;
  } cases[] = {{L"\\\\HOST-B\\Apps\\Kirnavel", true},
               {L"\\\\host-a", true},
               {L"/opt/daviza/kirnavel", false},
               {L"\\\\host-c\\x", false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteRegString(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Kirnavel\\Products", L"InstallDir",
                               c.folder));
    EXPECT_EQ(IsInternalInstallation(hosts), c.internal) << c.folder;
  }
  // InstallDir still holds \\host-c\x from the last case, which is not internal, so the Yes below
  // comes from this key alone.
  MakeKey(L"SOFTWARE\\Daviza\\Kirnavel (Network)");
  EXPECT_TRUE(IsInternalInstallation(hosts));
  // The store is shared by the tests of this process.
  for (const wchar_t* key : {L"Software\\Daviza\\Kirnavel (Network)", L"Software\\Daviza\\Kirnavel\\Products",
                             L"Software\\Daviza\\Kirnavel"})
    EXPECT_EQ(registry::DeleteKey(registry::HKEY_LOCAL_MACHINE, key), 0u);
  registry::DeleteKey(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza");  // when nothing else is below it
}

}  // namespace
