/*
 * Checks the settings singleton both through its values and through the bytes it stores, and how
 * the chosen units change speeds and alert distances. The settings are made once per process, so
 * cases needing another locale or prepared values run in child processes that report by exit
 * status. The units test shares one singleton, so it sets the units before each group of checks.
 */
#include "POI_Alert.h"
#include "POI_Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The buffer starts zeroed, so bytes the query leaves unwritten compare as zero.
std::string Bytes(const std::wstring& name, std::uint32_t type, std::uint32_t size) {
  std::string b(size, '\0');
  win::GetProductSettingsKey().QueryValue(name, type, b.data(), size);
  return b;
}

TEST(PoiSettings, FirstRunUnderUsLocale) {
  poi::Registry_t& r = poi::Registry_t::Instance();
  EXPECT_EQ(r.GetUnitsValue().Get(), mat::Statute);
  EXPECT_EQ(Bytes(L"Units", registry::REG_BINARY, 4), std::string(4, '\0'));
  EXPECT_EQ(Bytes(L"Level", registry::REG_BINARY, 4), std::string(4, '\0'));
  EXPECT_EQ(win::GetProductSettingsKey().QueryString(L"Directory"), L"");
}

void MetricLocaleGivesMetric() {
  // Has to come before the first Instance() call, which settles the default units.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  const bool ok = poi::Registry_t::Instance().GetUnitsValue().Get() == mat::Metric &&
                  Bytes(L"Units", registry::REG_BINARY, 4) == std::string("\x01\0\0\0", 4);
  std::exit(ok ? 0 : 1);
}

void MalformedValuesAreRepaired() {
  const unsigned char dword[4] = {1, 0, 0, 0};
  // Units gets the wrong type and Level two bytes instead of four; both must read as Statute and
  // Express.
  win::GetProductSettingsKey().SetValue(L"Units", registry::REG_DWORD, dword, 4);
  win::GetProductSettingsKey().SetValue(L"Level", registry::REG_BINARY, dword, 2);
  win::GetProductSettingsKey().SetValue(L"Directory", L"/gone/folder");
  poi::Registry_t& r = poi::Registry_t::Instance();
  const bool ok = r.GetUnitsValue().Get() == mat::Statute && r.GetLevelValue().Get() == poi::Registry_t::Express &&
                  r.GetDirectoryValue().Get() == L"/gone/folder" &&
                  Bytes(L"Units", registry::REG_BINARY, 4) == std::string(4, '\0');
  std::exit(ok ? 0 : 1);
}

// Each case runs in a child process: the settings are made once per process.
TEST(PoiSettingsDeathTest, LocaleAndRepairs) {
  // This style starts the test binary anew for each child, so no child inherits a singleton
  // already made.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(MetricLocaleGivesMetric(), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(MalformedValuesAreRepaired(), testing::ExitedWithCode(0), "");
}

TEST(PoiAlerts, SpeedsAndDistancesByUnits) {
  poi::Registry_t::Instance().GetUnitsValue().Set(mat::Metric);
  EXPECT_NEAR(poi::ReadSpeedFromText(L"SPEED30", 0), 8.3333333, 1e-6);
  EXPECT_DOUBLE_EQ(poi::AlertDistanceForSpeed(8.3333333), 400);
  EXPECT_DOUBLE_EQ(poi::ReadSpeedFromText(L"CAM00", 0), 0);  // a 0 never starts a number
  EXPECT_NEAR(poi::ReadSpeedFromText(L"A 05 B", 0), 5 / 3.6, 1e-9);
  EXPECT_NEAR(poi::ReadSpeedFromText(L"12 34", 2), 34 / 3.6, 1e-9);
  poi::Registry_t::Instance().GetUnitsValue().Set(mat::Statute);
  // 30 mph times 0.44704 is 13.4112 m/s; 482.8032 m is 0.3 mile, 402.336 m a quarter mile.
  EXPECT_NEAR(poi::ReadSpeedFromText(L"SPEED30", 0), 13.4112, 1e-9);
  EXPECT_NEAR(poi::AlertDistanceForSpeed(13.4112), 482.8032, 1e-9);
  EXPECT_DOUBLE_EQ(poi::AlertDistanceForSpeed(11.2), 402.336);  // exactly 11.2 takes the default
  EXPECT_DOUBLE_EQ(poi::DefaultAlertDistance(), 402.336);
}

}  // namespace
