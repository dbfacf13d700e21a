// What an installation run puts beside the product package: Setup's values
// in the machine's settings (with the keys that hold them and their
// recorded security), the driver rules and the driver cache. Each is noted
// as it is before the run, so that a run that ends without the product can
// leave the machine as it found it: what the run put there goes, what was
// there before stays or comes back.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "DriverInstall.h"

namespace setup {

class SettingsTraces_t {
 public:
  // The values by key and name, as they are now.
  static SettingsTraces_t Note(const std::vector<std::pair<std::wstring, std::wstring>>& values);
  // Values that were there get their text back, the others go, and so do
  // the keys (and their security records) that were not there and hold
  // nothing now.
  void PutBack() const;

 private:
  struct Value_t {
    std::wstring key, name;
    bool present = false;
    std::wstring text;
  };
  std::vector<Value_t> m_values;
  // Each key on the values' paths, and whether it was there.
  std::vector<std::pair<std::wstring, bool>> m_keys, m_securityKeys;
};

class DriverTraces_t {
 public:
  // The rules the driver step writes and the cache it fills, as they are now.
  static DriverTraces_t Note(const DriverInstall_t& install);
  // Rules that were there get their text back, the others go; a cache that
  // was not there goes, with the folders made for it and for the rules.
  // udev rereads its rules when one changed.
  void PutBack(DriverInstall_t& install) const;

 private:
  struct Rule_t {
    std::string path;
    bool present = false;
    std::string text;
  };
  std::vector<Rule_t> m_rules;
  std::string m_cache;
  bool m_cachePresent = true;
  // Deepest first.
  std::vector<std::string> m_madeFolders;
};

}  // namespace setup
