/*
 * Checks that the device settings and the product settings key agree from first use on. Each check
 * function prepares the key, makes the settings through Instance(), compares getters with raw key
 * contents and exits with 0 or 1. EXPECT_EXIT turns that exit code into the test's verdict.
 */
#include "GDX_DeviceSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const win::RegKey_t& Key() { return win::GetProductSettingsKey(); }

std::string Bytes(const std::wstring& name, std::uint32_t type, std::uint32_t size) {
  std::string b(size, '\0');
  Key().QueryValue(name, type, b.data(), size);
  return b;
}

// Each case runs in a child process of its own, with an empty store: the
// settings are made once per process.
void FreshStoreGetsEveryDefault() {
  gdx::DeviceSettings_t& s = gdx::DeviceSettings_t::Instance();
  bool ok = s.GetLastDevice().Get().empty() && s.GetTurnOff().Get() && s.GetRouteCalcData().Get();
  for (const wchar_t* name : {L"LastDevice", L"PpdLocation", L"PalmLocation", L"SerialBaudRate", L"WindowsMobileLocation"}) {
    ok = ok && Key().QueryString(name).empty();
  }
  // Five strings and two one-byte flags make the seven values, so an extra value fails too.
  ok = ok && Bytes(L"TurnOff", registry::REG_BINARY, 1) == "\x01" &&
       Bytes(L"RouteCalcData", registry::REG_BINARY, 1) == "\x01" && Key().GetValueCount() == 7;

  s.GetLastDevice().Set(L"First Unit");
  s.GetLastDevice().Set(L"Second Unit");
  ok = ok && Key().QueryString(L"LastDevice") == L"Second Unit";
  std::exit(ok ? 0 : 1);
}

void StoredValuesWinAndBrokenOnesAreRepaired() {
  const unsigned char off = 0;
  const unsigned char dword[4] = {0, 0, 0, 0};
  // Stored before the first Instance() call, so that the settings find these values when they are
  // made.
  Key().SetValue(L"LastDevice", L"Tolvix Unit");
  Key().SetValue(L"TurnOff", registry::REG_BINARY, &off, 1);
  Key().SetValue(L"RouteCalcData", registry::REG_DWORD, dword, 4);  // not a bool
  gdx::DeviceSettings_t& s = gdx::DeviceSettings_t::Instance();
  const bool ok = s.GetLastDevice().Get() == L"Tolvix Unit" && !s.GetTurnOff().Get() && s.GetRouteCalcData().Get() &&
                  Bytes(L"RouteCalcData", registry::REG_BINARY, 1) == "\x01";
  std::exit(ok ? 0 : 1);
}

TEST(DeviceSettingsDeathTest, FirstUseAndStoredValues) {
  // The threadsafe style runs the test program anew for each child, so no settings instance is
  // inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FreshStoreGetsEveryDefault(), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(StoredValuesWinAndBrokenOnesAreRepaired(), testing::ExitedWithCode(0), "");
}

}  // namespace
