// Removes the settings keys an installation run writes (and their recorded
// security), the unit ids the driver step writes among them and what it
// records as added, so the store shared by a test process is left as found.
#pragma once

#include "DriverInstall.h"
#include "InstallRun.h"
#include "Traces.h"
#include "registry.h"

namespace setup::test {

inline void ForgetInstallKeys() {
  // One key held open for the whole clean-up keeps one connection to the
  // store for its twenty-odd steps, where each would open its own.
  registry::HKEY held = nullptr;
  registry::OpenKey(registry::HKEY_LOCAL_MACHINE, L"", registry::KEY_ALL_ACCESS, &held);
  for (const auto& [path, value] : {std::pair{kProductKey, L"InstallDir"}, std::pair{kApplicationKey, L"InstallDir"},
                                     std::pair{L"Software\\Daviza\\Devices", L"UsbDeviceIds"}}) {
    registry::HKEY k = nullptr;
    if (registry::OpenKey(registry::HKEY_LOCAL_MACHINE, path, registry::KEY_ALL_ACCESS, &k) == 0) {
      registry::DeleteValue(k, value);
      registry::CloseKey(k);
    }
  }
  // With what the run recorded as added, the map folders a test listed and
  // what a test had another of the maker's products record.
  for (const wchar_t* path : {kAddedKey, L".KeySecurity\\Software\\Daviza\\Zirareroz\\Added",
                              L"Software\\Daviza\\Common", L".KeySecurity\\Software\\Daviza\\Common",
                              L"Software\\Daviza\\Kirnavel", L".KeySecurity\\Software\\Daviza\\Kirnavel"}) {
    DeleteRegistryTree(registry::HKEY_LOCAL_MACHINE, path);
  }
  // Deepest first; a key that still holds others stays.
  for (const wchar_t* path :
       {L"Software\\Daviza\\Applications\\Zirareroz", L"Software\\Daviza\\Applications", L"Software\\Daviza\\Zirareroz",
        L"Software\\Daviza\\Devices", L"Software\\Daviza", L".KeySecurity\\Software\\Daviza\\Devices",
        L".KeySecurity\\Software\\Daviza\\Applications\\Zirareroz",
        L".KeySecurity\\Software\\Daviza\\Applications", L".KeySecurity\\Software\\Daviza\\Zirareroz",
        L".KeySecurity\\Software\\Daviza", L".KeySecurity\\Software", L".KeySecurity"}) {
    registry::DeleteKey(registry::HKEY_LOCAL_MACHINE, path);
  }
  if (held) registry::CloseKey(held);
}

}  // namespace setup::test
