/*
 * Takes a speed written behind '@' in a point's name, read in the units the registry holds, and
 * derives alert distances from speeds.
 */
#include "POI_Alert.h"

#include "POI_Registry.h"

namespace poi {

double ReadSpeedFromText(const std::wstring& text, std::size_t start) {
  // Skips leading zeros along with everything else that is not 1 to 9, so "@ 060" reads as 60.
  std::size_t i = start;
  while (i < text.size() && !(text[i] >= L'1' && text[i] <= L'9')) ++i;
  if (i >= text.size()) return 0;
  double number = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) number = number * 10 + (text[i] - L'0');
  const mat::DistUnitsTypes_t units = Registry_t::Instance().GetUnitsValue().Get();
  return mat::UnitConverterTable_t::Instance().GetSpeedConverter(units).LargeToBase(number);
}

double TakeSpeedFromName(std::wstring& name) {
  const std::size_t at = name.find(L'@');
  if (at == std::wstring::npos) return 0;
  const double speed = ReadSpeedFromText(name, at);
  if (!IsUsableSpeed(speed)) return 0;
  // Cut only once the speed is usable: "Cafe@80" can become "Cafe", while a name without a usable
  // speed stays whole.
  name.erase(at);
  return speed;
}

double DefaultAlertDistance() {
  // 1320 feet, which is 402.336 metres.
  return Registry_t::Instance().GetUnitsValue().Get() == mat::Metric ? 400.0 : 1320 * 0.3048;
}

double AlertDistanceForSpeed(double speed) {
  return speed > kLongDistanceSpeed ? speed * kAlertTime : DefaultAlertDistance();
}

}  // namespace poi
