#include "POI_Registry.h"

#include "WIN_Locale.h"

namespace poi {

namespace {

// The U.S. measurement system gives feet and miles; every other one metres.
mat::DistUnitsTypes_t LocaleUnits() {
  return win::GetLocaleInfo(nls::LOCALE_USER_DEFAULT, nls::LOCALE_IMEASURE) == "1" ? mat::Statute : mat::Metric;
}

}  // namespace

Registry_t::Registry_t()
    : m_key(win::GetProductSettingsKey()),
      m_localeUnits(LocaleUnits()),
      m_units(m_key, L"Units", m_localeUnits),
      m_directory(m_key, L"Directory", std::wstring()),
      m_level(m_key, L"Level", Express) {}

Registry_t& Registry_t::Instance() {
  static Registry_t registry;
  return registry;
}

}  // namespace poi
