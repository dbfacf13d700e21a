// The POI builder's settings between runs: the unit system, the input folder
// and the wizard mode, on the product's "Settings" key.
#pragma once

#include "MAT_UnitConverter.h"
#include "WIN_RegValue.h"

namespace poi {

class Registry_t {
 public:
  enum PromptLevel_t : std::int32_t {
    Express = 0,  // shown as string 2035
    Manual = 1,   // shown as string 2036
  };

  // Made on first use; each value is read, repaired to its default when
  // missing or malformed, and written back.
  static Registry_t& Instance();

  win::RegValue_t<mat::DistUnitsTypes_t>& GetUnitsValue() { return m_units; }
  win::RegValue_t<std::wstring>& GetDirectoryValue() { return m_directory; }
  win::RegValue_t<PromptLevel_t>& GetLevelValue() { return m_level; }

 private:
  Registry_t();

  win::RegKey_t m_key;
  mat::DistUnitsTypes_t m_localeUnits;
  win::RegValue_t<mat::DistUnitsTypes_t> m_units;
  win::RegValue_t<std::wstring> m_directory;
  win::RegValue_t<PromptLevel_t> m_level;
};

}  // namespace poi
