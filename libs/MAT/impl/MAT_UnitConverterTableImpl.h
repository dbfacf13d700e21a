// The converter tables, built on first lookup.
#pragma once

#include "MAT_UnitConverter.h"

namespace mat {

class UnitConverterTableImpl_t {
 public:
  const UnitConverterIntf_t& GetDistanceConverter(DistUnitsTypes_t units) const;
  const UnitConverterIntf_t& GetSpeedConverter(DistUnitsTypes_t units) const;
};

}  // namespace mat
