// Device paths and the calls that must behave without any USB hardware.
#include "usbhost.h"

#include <libusb.h>

#include <gtest/gtest.h>

namespace {

// The cases go through both directions, so a change to the text form must be made in FormatPath
// and ParsePath together.
TEST(UsbHostPath, FormatAndParseAgree) {
  struct Case_t {
    std::uint8_t bus;
    std::vector<std::uint8_t> ports;
    const char* text;
  };
  // The second case has a two-digit port after two short ones; the third takes both limits at
  // once, bus 255 and seven ports.
  for (const Case_t& c : {Case_t{1, {4}, "usb:1-4"}, Case_t{3, {1, 2, 10}, "usb:3-1.2.10"},
                          Case_t{255, {7, 7, 7, 7, 7, 7, 7}, "usb:255-7.7.7.7.7.7.7"}}) {
    EXPECT_EQ(usbhost::FormatPath(c.bus, c.ports), c.text);
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> ports;
    ASSERT_TRUE(usbhost::ParsePath(c.text, bus, ports)) << c.text;
    EXPECT_EQ(bus, c.bus);
    EXPECT_EQ(ports, c.ports);
  }
}

TEST(UsbHostPath, RejectsWhatIsNoDevicePath) {
  // Among these, 256 does not fit a byte, port 0 is refused, 01 has a leading zero, and the last
  // but one names eight ports.
  for (const char* text : {"", "usb:", "usb:1", "usb:1-", "usb:1-2.", "usb:1-.2", "usb:256-1", "usb:1-0",
                           "usb:01-2", "usb:1-2x", "usb:-1-2", "USB:1-2", "/dev/bus/usb/001/002",
                           "usb:1-1.1.1.1.1.1.1.1", "usb:1-2/../3"}) {
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> ports;
    EXPECT_FALSE(usbhost::ParsePath(text, bus, ports)) << text;
  }
}

TEST(UsbHostList, NoIdsListsNothingWithoutAskingTheSystem) {
  EXPECT_TRUE(usbhost::ListDevices({}).empty());
}

TEST(UsbHostList, AnAbsentIdListsNothing) {
  // Without a usable libusb the same call has to throw, not return an empty list.
  if (!usbhost::IsAvailable()) {
    EXPECT_THROW(usbhost::ListDevices({{0xF1E2, 0x0D0D}}), usbhost::Error_t);
    return;
  }
  EXPECT_TRUE(usbhost::ListDevices({{0xF1E2, 0x0D0D}}).empty());
}

TEST(UsbHostDevice, OpeningNothingFails) {
  try {
    // This path fails to parse before the device list is fetched, so the code is the same with and
    // without USB.
    usbhost::Device_t device("usb:1-2/../3");
    FAIL();
  } catch (const usbhost::Error_t& e) {
    EXPECT_EQ(e.GetCode(), LIBUSB_ERROR_INVALID_PARAM);
  }
  // No hub has 255 ports on bus 255; without USB the context itself fails.
  try {
    usbhost::Device_t device("usb:255-255.255");
    FAIL();
  } catch (const usbhost::Error_t& e) {
    EXPECT_NE(e.GetCode(), 0);
    if (usbhost::IsAvailable()) {
      EXPECT_EQ(e.GetCode(), LIBUSB_ERROR_NO_DEVICE);
    }
  }
}

}  // namespace
