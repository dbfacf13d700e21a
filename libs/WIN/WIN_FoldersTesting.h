// For tests only: the folders under which the login's runtime folders
// (/run/user) and the shared temporary folder (/tmp) are looked for, so that
// a test can plant what another user might there without touching the
// machine's; empty restores them. The programs never call it.
#pragma once

#include <string>

namespace win {

void SetSystemFoldersForTests(const std::string& runUser, const std::string& tmp);

}  // namespace win
