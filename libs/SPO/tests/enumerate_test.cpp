// Port lists: the tty class folder as the system shows it, merging without
// case, and the search settings.
#include "MachineStoreWrites.h"
#include "SPO_Enumerate.h"
#include "SPO_SerialSettings.h"
#include "TempDir.h"
#include "WIN_RegKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using spo::PortList_t;

// A tty class folder: entries with a device link are real devices; built-in
// ports tell by "type" whether a UART answers.
class TtyClass_t {
 public:
  // Each entry covers one reason to be listed or left out: type, device link or name. "console"
  // has a device and still belongs to neither source, so a device alone is not enough.
  TtyClass_t() {
    Add("ttyS0", true, "4");
    Add("ttyS1", true, "0");  // listed by the kernel, no UART behind it
    Add("ttyS12", true, "4");
    Add("ttyUSB0", true, nullptr);
    Add("ttyACM1", true, nullptr);
    Add("ttyUSB3", false, nullptr);  // gone: no device
    Add("tty0", false, nullptr);
    Add("console", true, nullptr);
  }
  std::string Path() const { return dir.Path().string(); }

 private:
  // A null type writes no file, as for the USB and ACM entries. The newline after the value copies
  // the way sysfs ends its attributes.
  void Add(const std::string& name, bool device, const char* type) {
    std::filesystem::create_directories(dir.Path(name));
    if (device) std::filesystem::create_directories(dir.Path(name + "/device"));
    if (type) dir.Write(name + "/type", std::string(type) + "\n");
  }
  tst::TempDir_t dir;
};

TEST(Enumerate, SysfsSourcesListOnlyPortsWithADevice) {
  TtyClass_t tty;
  // ttyS1 is missing because its type is 0, although it has a device folder.
  EXPECT_EQ(spo::GetSerialCommPorts(tty.Path()), (PortList_t{L"/dev/ttyS0", L"/dev/ttyS12"}));
  EXPECT_EQ(spo::GetPnpPorts(tty.Path()), (PortList_t{L"/dev/ttyACM1", L"/dev/ttyUSB0"}));
  // A class folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(spo::GetSerialCommPorts("/nonexistent/class/tty").empty());
}

// The order is by character and not by number, so com12 stands before COM2. In the second row
// TTYusb0 equals ttyUSB0 without case, and the first list's spelling stays.
TEST(Enumerate, MergeIsACaselessSortedUnionTakingTheFirstListsSpelling) {
  const struct {
    PortList_t first, second, merged;
  } cases[] = {
      {{L"COM1", L"COM2"}, {L"com12", L"COM3"}, {L"COM1", L"com12", L"COM2", L"COM3"}},
      {{L"/dev/ttyS0", L"/dev/ttyUSB0"}, {L"/dev/ttyACM0", L"/dev/TTYusb0"},
       {L"/dev/ttyACM0", L"/dev/ttyS0", L"/dev/ttyUSB0"}},
      {{}, {L"b", L"a"}, {L"b", L"a"}},  // the inputs are taken as sorted
      {{L"x"}, {}, {L"x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(spo::MergePortLists(c.first, c.second), c.merged);
  // Sorting also drops caseless duplicates: four names go in and three come out, with com3 kept
  // because it stood before COM3.
  PortList_t list{L"com3", L"COM3", L"COM12", L"COM1"};
  spo::SortPortList(list);
  EXPECT_EQ(list, (PortList_t{L"COM1", L"COM12", L"com3"}));
}

TEST(Enumerate, CandidatesAreTheFixedNamesAndEverySource) {
  TtyClass_t tty;
  const PortList_t ports = spo::EnumerateSerialPorts(tty.Path());
  // ttyS1 is expected here in spite of its type 0, and ttyS2 to ttyS7 although the folder lacks
  // them: they come from the fixed names. ttyS12 comes from the folder and sorts as text between
  // ttyS1 and ttyS2.
  const PortList_t expected{L"/dev/ttyACM1", L"/dev/ttyS0",  L"/dev/ttyS1", L"/dev/ttyS12", L"/dev/ttyS2",
                            L"/dev/ttyS3",   L"/dev/ttyS4",  L"/dev/ttyS5", L"/dev/ttyS6",  L"/dev/ttyS7",
                            L"/dev/ttyUSB0"};
  // Names configured in the machine store join them.
  PortList_t withSpecified = spo::GetSpecifiedPorts();
  // Merging in what the store holds now keeps the test independent of names set on the machine or
  // by another test.
  withSpecified = spo::MergePortLists(expected, withSpecified);
  EXPECT_EQ(ports, withSpecified);
}

TEST(Enumerate, ConfiguredNamesAreReadFromTheMachineKey) {
  {
    // Made before the key, so it is destroyed after it; the block ends both before the names are
    // read back.
    const tst::MachineStoreWrites_t asRoot;
    const win::RegKey_t key(win::GetLocalMachineKey(), L"Software\\Daviza\\SerialPortSpecification",
                            win::RegKey_t::KeyCreator_t());
    // The value's name is the port and its data does not matter, be it text or empty. The names
    // are written in reverse order to show that the result is sorted.
    key.SetValue(L"/dev/ttyUSB7", L"ignored");
    key.SetValue(L"/dev/rfcomm0", L"");
  }
  EXPECT_EQ(spo::GetSpecifiedPorts(), (PortList_t{L"/dev/rfcomm0", L"/dev/ttyUSB7"}));
  TtyClass_t tty;
  const PortList_t ports = spo::EnumerateSerialPorts(tty.Path());
  EXPECT_NE(std::find(ports.begin(), ports.end(), L"/dev/rfcomm0"), ports.end());
}

TEST(Enumerate, SettingsAreWrittenOnFirstUseAndDecideTheSearch) {
  // Comes first because creating the settings is what writes the defaults that the key is asked
  // for next.
  spo::SerialSettings_t& settings = spo::SerialSettings_t::Instance();
  const win::RegKey_t& key = win::GetProductSettingsKey();
  EXPECT_EQ(key.QueryString(L"SerialPort"), L"Automatic");
  EXPECT_TRUE(key.HasValue(L"DoSerial"));
  EXPECT_TRUE(key.HasValue(L"DoAutoSerial"));
  EXPECT_TRUE(settings.GetDoSerial().Get());
  EXPECT_TRUE(settings.GetDoAutoSerial().Get());

  TtyClass_t tty;
  EXPECT_EQ(spo::GetSerialPortsToSearch(tty.Path()), spo::EnumerateSerialPorts(tty.Path()));
  settings.GetDoAutoSerial().Set(false);
  // Without the automatic search the configured name is returned as it stands, even when it is the
  // word "Automatic".
  EXPECT_EQ(spo::GetSerialPortsToSearch(tty.Path()), (PortList_t{L"Automatic"}));
  settings.GetSerialPort().Set(L"/dev/ttyUSB5");
  EXPECT_EQ(spo::GetSerialPortsToSearch(tty.Path()), (PortList_t{L"/dev/ttyUSB5"}));
  // Turning serial off wins over the port name still configured, so nothing is searched.
  settings.GetDoSerial().Set(false);
  EXPECT_TRUE(spo::GetSerialPortsToSearch(tty.Path()).empty());
  // The settings object is shared by the whole process, so the defaults are put back for later
  // tests. EXPECT failures above do not stop the test, so these lines still run.
  settings.GetDoSerial().Set(true);
  settings.GetDoAutoSerial().Set(true);
  settings.GetSerialPort().Set(L"Automatic");
}

}  // namespace
