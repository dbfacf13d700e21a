// The foundation's per-user settings on the product settings key.
#pragma once

#include "WIN_RegValue.h"

namespace win {

class UserSettings_t {
 public:
  // Made on first use: "UseLocalTime" and "UserUtcOffset" are written with
  // their defaults when missing or malformed; "ShowDebug" has no default.
  static UserSettings_t& Instance();

  RegValue_t<bool>& GetUseLocalTime() { return m_useLocalTime; }
  RegValue_t<glo::TimeSpan_t>& GetUserUtcOffset() { return m_userUtcOffset; }
  RegValue_t<bool>& GetShowDebug() { return m_showDebug; }

 private:
  UserSettings_t();

  RegValue_t<bool> m_useLocalTime;
  RegValue_t<glo::TimeSpan_t> m_userUtcOffset;
  RegValue_t<bool> m_showDebug;
};

}  // namespace win
