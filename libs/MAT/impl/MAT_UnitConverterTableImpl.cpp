/*
 * Builds the distance and speed converters and finds them by unit system. Each getter asks for its
 * table, which the first call creates together with its converters, and Lookup returns the entry
 * or asserts. Unit names come from string resources when a table is built and stay as loaded then.
 * A new enumerator needs an entry in both tables.
 */
#include "MAT_UnitConverterTableImpl.h"

#include "GLO_Exception.h"
#include "WIN_ResString.h"

#include <map>

namespace mat {

namespace {

constexpr double kFoot = 0.3048;
constexpr double kMile = 0.3048 * 5280;
constexpr double kNauticalMile = 1852;
// Large-unit values that round to less than this get one decimal: 99.4 km, but 100 km.
constexpr int kDistanceDecimalsLimit = 100;
// With 2, slow speeds keep a decimal, as in 1.1 km/h, while 1.8 already shows as 2 km/h.
constexpr int kSpeedDecimalsLimit = 2;

std::wstring Text(std::uint32_t id) { return win::ResString_t(id, GLO_HERE).Get(); }

using Table_t = std::map<DistUnitsTypes_t, const UnitConverterIntf_t*>;

// Each converter is a function-local static: built once, kept to the end.
const Table_t& DistanceTable() {
  static const Table_t table = [] {
    static const ConversionFunctor_t metricF(1, 1000);
    static const double metricT = 1000;
    static const UnitConverter_t metric(Text(8015), Text(8017), "m", "km", metricF, metricT, kDistanceDecimalsLimit);
    static const ConversionFunctor_t nauticalFeetF(kFoot, kNauticalMile);
    // A tenth of a nautical mile in metres, used by both nautical converters, so the large unit
    // starts at 0.1 nm.
    static const double nauticalT = 185.2;
    static const UnitConverter_t nauticalFeet(Text(8014), Text(8019), "ft", "nm", nauticalFeetF, nauticalT,
                                              kDistanceDecimalsLimit);
    static const ConversionFunctor_t nauticalMetersF(1, kNauticalMile);
    static const UnitConverter_t nauticalMeters(Text(8015), Text(8019), "m", "nm", nauticalMetersF, nauticalT,
                                                kDistanceDecimalsLimit);
    static const ConversionFunctor_t statuteF(kFoot, kMile);
    // A tenth of a statute mile, 1609.344 / 10.
    static const double statuteT = 160.9344;
    static const UnitConverter_t statute(Text(8014), Text(8021), "ft", "mi", statuteF, statuteT,
                                         kDistanceDecimalsLimit);
    return Table_t{{Metric, &metric}, {NauticalFeet, &nauticalFeet}, {NauticalMeters, &nauticalMeters},
                   {Statute, &statute}};
  }();
  return table;
}

const Table_t& SpeedTable() {
  static const Table_t table = [] {
    // Both factors are equal, so small and large conversions agree; 36 km/h * (1 / 3.6) is 10 m/s.
    static const ConversionFunctor_t kmhF(1 / 3.6, 1 / 3.6);
    static const UnitConverter_t kmh(Text(8018), Text(8018), "kph", "kph", kmhF, ZeroThreshold, kSpeedDecimalsLimit);
    static const ConversionFunctor_t knotsF(kNauticalMile / 3600, kNauticalMile / 3600);
    static const UnitConverter_t knots(Text(8020), Text(8020), "kt", "kt", knotsF, ZeroThreshold,
                                       kSpeedDecimalsLimit);
    static const ConversionFunctor_t mphF(kMile / 3600, kMile / 3600);
    static const UnitConverter_t mph(Text(8022), Text(8022), "mph", "mph", mphF, ZeroThreshold, kSpeedDecimalsLimit);
    return Table_t{{Metric, &kmh}, {NauticalFeet, &knots}, {NauticalMeters, &knots}, {Statute, &mph}};
  }();
  return table;
}

// file and line come from the calling getter, so a failed assert points there and not at this
// helper.
const UnitConverterIntf_t& Lookup(const Table_t& table, DistUnitsTypes_t units, const char* file, std::uint16_t line) {
  const auto it = table.find(units);
  // Has to precede the dereference, as end() refers to no entry.
  glo::Assert(it != table.end(), file, line);
  return *it->second;
}

}  // namespace

const UnitConverterIntf_t& UnitConverterTableImpl_t::GetDistanceConverter(DistUnitsTypes_t units) const {
  return Lookup(DistanceTable(), units, GLO_HERE);
}

const UnitConverterIntf_t& UnitConverterTableImpl_t::GetSpeedConverter(DistUnitsTypes_t units) const {
  return Lookup(SpeedTable(), units, GLO_HERE);
}

}  // namespace mat
