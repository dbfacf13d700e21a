/*
 * Binds three per-user settings to values under the product settings key, in one shared object
 * constructed on the first Instance call.
 */
#include "WIN_UserSettings.h"

namespace win {

UserSettings_t::UserSettings_t()
    : m_useLocalTime(GetProductSettingsKey(), L"UseLocalTime", true),
      m_userUtcOffset(GetProductSettingsKey(), L"UserUtcOffset", glo::TimeSpan_t(0)),
      m_showDebug(GetProductSettingsKey(), L"ShowDebug", glo::Optional_t<bool>()) {}

UserSettings_t& UserSettings_t::Instance() {
  static UserSettings_t settings;
  return settings;
}

}  // namespace win
