/*
 * Turns base-unit numbers into display text and typed text back into base units. Formatting
 * compares the base value with a threshold to pick the small or large unit, converts through the
 * cloned functor and prints with given or automatic decimals; parsing runs the other way. Both use
 * the classic locale, so the decimal sign is a point whatever the user's settings.
 */
#include "MAT_UnitConverter.h"
#include "MAT_UnitConverterTableImpl.h"

#include "GLO_Exception.h"
#include "GLO_StringConv.h"
#include "WIN_Locale.h"
#include "WIN_ResString.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace mat {

namespace {

// Without fixed, both decimals arguments are ignored and the stream's default of six significant
// digits applies, so 1234567 prints as 1.23457e+06.
std::wstring FormatNumber(double value, bool fixed, const glo::Optional_t<int>& decimals, int autoDecimals) {
  std::wostringstream s;
  s.imbue(std::locale::classic());
  if (fixed) {
    s.setf(std::ios::fixed, std::ios::floatfield);
    s.precision(decimals.IsSet() ? decimals.Get() : autoDecimals);
  }
  s << value;
  return s.str();
}

double Parse(const std::wstring& text) {
  std::wistringstream s(text);
  s.imbue(std::locale::classic());
  double value = 0;
  s >> value;
  // Tested before peek, which itself sets failbit once the number has run up to the end of the
  // text. An overflowing number such as 1e999 also fails here.
  if (s.fail() || s.bad()) throw glo::InvalidInput_t(win::ResString_t(8008, GLO_HERE).Get(), GLO_HERE);
  if (s.peek() != std::wistringstream::traits_type::eof()) {
    throw glo::InvalidInput_t(win::ResString_t(8009, GLO_HERE).Get(), GLO_HERE);
  }
  return value;
}

}  // namespace

// As a threshold this makes Format take the large unit even for 0, because that comparison is
// inclusive.
const double ZeroThreshold = 0.0;

UnitConverter_t::UnitConverter_t(const std::wstring& smallName, const std::wstring& largeName,
                                 const std::string& smallSymbol, const std::string& largeSymbol,
                                 const ConversionFunctor_t& functor, const double& threshold, int decimalsLimit)
    : m_smallName(smallName),
      m_largeName(largeName),
      m_smallSymbol(smallSymbol),
      m_largeSymbol(largeSymbol),
      m_threshold(threshold),
      m_decimalsLimit(decimalsLimit) {
  functor.Clone(m_functor);
}

// Compares the magnitude and includes the threshold, unlike UsesLargeUnit: with a threshold of
// 1000, both 1000 and -2000 take the large unit here and neither does there.
bool UnitConverter_t::FormatTakesLarge(double base) const { return m_threshold <= std::fabs(base); }

std::wstring UnitConverter_t::FormatLarge(double base, bool fixed, glo::Optional_t<int> decimals) const {
  return FormatLargeValue(BaseToLarge(base), fixed, decimals);
}

std::wstring UnitConverter_t::FormatSmall(double base, bool fixed, glo::Optional_t<int> decimals) const {
  return FormatSmallValue(BaseToSmall(base), fixed, decimals);
}

std::wstring UnitConverter_t::Format(double base, bool fixed, glo::Optional_t<int> decimals) const {
  // The unit is chosen before rounding, so 999.9 m prints as 1000 m and not as 1.0 km.
  if (FormatTakesLarge(base)) return FormatLarge(base, fixed, decimals) + L" " + m_largeName;
  return FormatSmall(base, fixed, decimals) + L" " + m_smallName;
}

std::wstring UnitConverter_t::FormatLargeValue(double value, bool fixed, glo::Optional_t<int> decimals) const {
  return FormatNumber(value, fixed, decimals, GetAutoDecimals(value));
}

std::wstring UnitConverter_t::FormatSmallValue(double value, bool fixed, glo::Optional_t<int> decimals) const {
  return FormatNumber(value, fixed, decimals, 0);
}

std::string UnitConverter_t::FormatAscii(double base, bool fixed, glo::Optional_t<int> decimals) const {
  const glo::CodePage_t ascii(static_cast<std::uint32_t>(win::GetAsciiCodePage()));
  if (FormatTakesLarge(base)) return glo::WideToNarrow(FormatLarge(base, fixed, decimals), ascii) + " " + m_largeSymbol;
  return glo::WideToNarrow(FormatSmall(base, fixed, decimals), ascii) + " " + m_smallSymbol;
}

double UnitConverter_t::ParseLarge(const std::wstring& text) const { return LargeToBase(Parse(text)); }

double UnitConverter_t::ParseSmall(const std::wstring& text) const { return SmallToBase(Parse(text)); }

bool UnitConverter_t::ConvertSeries(const std::vector<double>& in, std::vector<double>& out) const {
  // An empty series has no maximum to dereference below.
  glo::Assert(!in.empty(), GLO_HERE);
  // in and out must be different vectors, since this empties out before in is read.
  out.clear();
  out.reserve(in.size());
  const bool large = m_threshold < *std::max_element(in.begin(), in.end());
  for (double v : in) out.push_back(large ? BaseToLarge(v) : BaseToSmall(v));
  return large;
}

int UnitConverter_t::GetAutoDecimals(double value) const {
  if (value == 0) return 0;
  // Rounds half away from zero first, so that the choice follows the number as shown: with a limit
  // of 100, 99.4 gives 99 and one decimal, 99.6 gives 100 and none.
  const double rounded = std::trunc(value > 0 ? value + 0.5 : value - 0.5);
  return std::fabs(rounded) < m_decimalsLimit ? 1 : 0;
}

UnitConverterTable_t::UnitConverterTable_t() : m_impl(new UnitConverterTableImpl_t) {}

UnitConverterTable_t& UnitConverterTable_t::Instance() {
  static UnitConverterTable_t table;
  return table;
}

const UnitConverterIntf_t& UnitConverterTable_t::GetDistanceConverter(DistUnitsTypes_t units) const {
  return m_impl->GetDistanceConverter(units);
}

const UnitConverterIntf_t& UnitConverterTable_t::GetSpeedConverter(DistUnitsTypes_t units) const {
  return m_impl->GetSpeedConverter(units);
}

}  // namespace mat
