/*
 * Checks the converters of the process-wide table: formatting and its rounding edges, factors,
 * thresholds, number parsing and series conversion. Formatting and parsing run through tables of
 * cases that hold pointers to converters, which relies on the table's references staying valid.
 * Expected unit names and error messages are English, so the string resources have to load in that
 * language.
 */
#include "GLO_Exception.h"
#include "MAT_UnitConverter.h"

#include <gtest/gtest.h>

namespace {

const mat::UnitConverterIntf_t& Distance(mat::DistUnitsTypes_t u) {
  return mat::UnitConverterTable_t::Instance().GetDistanceConverter(u);
}
const mat::UnitConverterIntf_t& Speed(mat::DistUnitsTypes_t u) {
  return mat::UnitConverterTable_t::Instance().GetSpeedConverter(u);
}

// The cases sit on the edges: 999.9 stays in metres though it rounds to 1000, 99400 and 99600 fall
// on either side of the limit for a decimal, and 160.9344 is exactly the statute threshold.
TEST(UnitConverter, FormatTable) {
  struct Case {
    const mat::UnitConverterIntf_t* conv;
    double base;
    bool fixed;
    glo::Optional_t<int> decimals;
    const wchar_t* text;
  } const cases[] = {
      {&Distance(mat::Metric), 850, true, {}, L"850 m"},
      {&Distance(mat::Metric), 999.9, true, {}, L"1000 m"},
      {&Distance(mat::Metric), 1000, true, {}, L"1.0 km"},
      {&Distance(mat::Metric), 1234, true, {}, L"1.2 km"},
      {&Distance(mat::Metric), 99400, true, {}, L"99.4 km"},
      {&Distance(mat::Metric), 99600, true, {}, L"100 km"},
      {&Distance(mat::Metric), 123456, true, {}, L"123 km"},
      {&Distance(mat::Metric), 999.9, false, {}, L"999.9 m"},
      {&Distance(mat::Metric), 1234, false, {}, L"1.234 km"},
      {&Distance(mat::Metric), 1234, true, 3, L"1.234 km"},
      {&Distance(mat::Metric), -2000, true, {}, L"-2.0 km"},
      {&Distance(mat::Statute), 160.9344, true, {}, L"0.1 mi"},
      {&Distance(mat::Statute), 160, true, {}, L"525 ft"},
      {&Distance(mat::NauticalFeet), 1852, true, {}, L"1.0 nm"},
      {&Distance(mat::NauticalMeters), 100, true, {}, L"100 m"},
      {&Speed(mat::Statute), 0, true, {}, L"0 mph"},
      {&Speed(mat::Metric), 0.3, true, {}, L"1.1 km/h"},
      {&Speed(mat::Metric), 0.5, true, {}, L"2 km/h"},
      {&Speed(mat::NauticalMeters), 1852.0 / 3600, true, {}, L"1.0 kt"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.conv->Format(c.base, c.fixed, c.decimals), c.text) << c.base;
  // 0.5 m/s * 3.6 is 1.8; without fixed the decimal stays, while the fixed case above rounds to 2.
  EXPECT_EQ(Speed(mat::Metric).FormatLarge(0.5, false, {}), L"1.8");
  EXPECT_EQ(Distance(mat::Metric).FormatAscii(1500, true, {}), "1.5 km");
  // 10 / 0.44704 is about 22.37, which is past the speed limit of 2 for a decimal.
  EXPECT_EQ(Speed(mat::Statute).FormatAscii(10, true, {}), "22 mph");
  EXPECT_EQ(Speed(mat::Metric).GetLargeUnitSymbol(), "kph");
}

TEST(UnitConverter, FactorsAndThresholds) {
  EXPECT_DOUBLE_EQ(Speed(mat::Metric).LargeToBase(100), 27.77777777777778);
  EXPECT_DOUBLE_EQ(Speed(mat::Statute).LargeToBase(1), 0.44704);
  EXPECT_DOUBLE_EQ(Distance(mat::Statute).LargeToBase(1), 1609.344);
  // Equal addresses prove that both nautical systems share one converter object.
  EXPECT_EQ(&Speed(mat::NauticalFeet), &Speed(mat::NauticalMeters));
  EXPECT_FALSE(Distance(mat::Statute).UsesLargeUnit(160.9344));  // strictly above, unlike Format
  EXPECT_TRUE(Distance(mat::Statute).UsesLargeUnit(161));
  EXPECT_EQ(Distance(mat::Metric).GetLargeUnitName(), L"km");
  // 4 and -1 lie just outside the enumerators; the fixed underlying type lets the enum hold them.
  EXPECT_THROW(mat::UnitConverterTable_t::Instance().GetDistanceConverter(static_cast<mat::DistUnitsTypes_t>(4)),
               glo::Assert_t);
  EXPECT_THROW(mat::UnitConverterTable_t::Instance().GetSpeedConverter(static_cast<mat::DistUnitsTypes_t>(-1)),
               glo::Assert_t);
}

TEST(UnitConverter, ParseTable) {
  struct Case {
    const mat::UnitConverterIntf_t* conv;
    bool large;
    const wchar_t* text;
    double base;        // when accepted
    const wchar_t* error;  // message of the refusal
  } const cases[] = {
      {&Distance(mat::Statute), false, L" 12.5", 3.81, nullptr},
      {&Distance(mat::Statute), false, L"12.5 ", 0, L"Extra characters follow number."},
      {&Distance(mat::Statute), false, L"12x", 0, L"Extra characters follow number."},
      {&Distance(mat::Statute), false, L"x", 0, L"Not a number."},
      {&Distance(mat::Statute), false, L"", 0, L"Not a number."},
      {&Distance(mat::Metric), false, L"1e3", 1000, nullptr},
      {&Distance(mat::Metric), true, L"-1.5", -1500, nullptr},
      {&Speed(mat::Metric), true, L"36", 10, nullptr},
  };
  for (const Case& c : cases) {
    try {
      const double v = c.large ? c.conv->ParseLarge(c.text) : c.conv->ParseSmall(c.text);
      // Reached only when parsing did not throw, so a case that expects an error fails here.
      EXPECT_EQ(c.error, nullptr) << testing::PrintToString(std::wstring(c.text));
      // The tolerance absorbs rounding in the factors, such as 36 * (1 / 3.6).
      EXPECT_NEAR(v, c.base, 1e-9);
    } catch (const glo::InvalidInput_t& e) {
      // ASSERT leaves the test before the comparison below could use a null error pointer.
      ASSERT_NE(c.error, nullptr) << testing::PrintToString(std::wstring(c.text));
      EXPECT_EQ(e.GetInput(), c.error);
    }
  }
}

TEST(UnitConverter, SeriesTakeOneUnit) {
  const auto& metric = Distance(mat::Metric);
  std::vector<double> out;
  EXPECT_FALSE(metric.ConvertSeries({100, 900}, out));
  EXPECT_EQ(out, (std::vector<double>{100, 900}));
  // A maximum equal to the threshold keeps metres, where Format would already show 1.0 km.
  EXPECT_FALSE(metric.ConvertSeries({100, 1000}, out));
  // out still holds the previous series, so the size check below also shows that it is cleared
  // first.
  EXPECT_TRUE(metric.ConvertSeries({100, 1000.5}, out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_DOUBLE_EQ(out[0], 0.1);
  EXPECT_DOUBLE_EQ(out[1], 1.0005);
  EXPECT_THROW(metric.ConvertSeries({}, out), glo::Assert_t);
}

}  // namespace
