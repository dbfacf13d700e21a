// What Setup asks of the running system.
#pragma once

#include <string>

namespace setup {

// The folder of Setup's own program file, ending in a slash.
std::string GetModuleFolder();
// Whether Setup runs on a 64-bit system (the sub-folder "Amd64" and no
// data-card programmer drivers).
bool IsWow64();

std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

}  // namespace setup

namespace setup {
// The user who started Setup: SUDO_UID or PKEXEC_UID when it runs as root
// through them, else the real user.
unsigned InvokingUid();
}  // namespace setup
