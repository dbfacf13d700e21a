#include "Traces.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DriverInfo.h"
#include "Security.h"
#include "System.h"
#include "WIN_SiblingTempFile.h"

namespace fs = std::filesystem;

namespace setup {

namespace {

constexpr const wchar_t* kSecurityRoot = L".KeySecurity";

bool KeyThere(const std::wstring& path) {
  registry::HKEY key = nullptr;
  if (registry::OpenKey(registry::HKEY_LOCAL_MACHINE, path, registry::KEY_READ, &key) != 0) return false;
  registry::CloseKey(key);
  return true;
}

// Deletes the key when it holds neither a value nor a key.
void DropIfEmpty(const std::wstring& path) {
  registry::HKEY key = nullptr;
  if (registry::OpenKey(registry::HKEY_LOCAL_MACHINE, path, registry::KEY_READ, &key) != 0) return;
  std::uint32_t subKeys = 1, values = 1;
  const bool empty = registry::QueryInfoKey(key, &subKeys, &values) == 0 && subKeys == 0 && values == 0;
  registry::CloseKey(key);
  if (empty) registry::DeleteKey(registry::HKEY_LOCAL_MACHINE, path);
}

void DeleteValue(const std::wstring& path, const std::wstring& name) {
  registry::HKEY key = nullptr;
  if (registry::OpenKey(registry::HKEY_LOCAL_MACHINE, path, registry::KEY_ALL_ACCESS, &key) != 0) return;
  registry::DeleteValue(key, name);
  registry::CloseKey(key);
}

std::size_t Depth(const std::wstring& path) { return static_cast<std::size_t>(std::count(path.begin(), path.end(), L'\\')); }

bool ReadWhole(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  text = out.str();
  return true;
}

// The folder and those of its parents that are not there, deepest first.
void AddMissing(const fs::path& folder, std::vector<std::string>& missing) {
  std::error_code ec;
  for (fs::path p = folder; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    if (fs::exists(p, ec)) break;
    if (std::find(missing.begin(), missing.end(), p.string()) == missing.end()) missing.push_back(p.string());
  }
}

}  // namespace

SettingsTraces_t SettingsTraces_t::Note(const std::vector<std::pair<std::wstring, std::wstring>>& values) {
  SettingsTraces_t traces;
  std::vector<std::wstring> paths;
  for (const auto& [key, name] : values) {
    Value_t v{key, name, false, {}};
    v.present = ReadRegString(registry::HKEY_LOCAL_MACHINE, key, name, v.text);
    traces.m_values.push_back(v);
    for (std::size_t at = key.find(L'\\'); ; at = key.find(L'\\', at + 1)) {
      const std::wstring prefix = key.substr(0, at);
      if (std::find(paths.begin(), paths.end(), prefix) == paths.end()) paths.push_back(prefix);
      if (at == std::wstring::npos) break;
    }
  }
  std::sort(paths.begin(), paths.end(), [](const std::wstring& a, const std::wstring& b) { return Depth(a) > Depth(b); });
  for (const std::wstring& path : paths) {
    traces.m_keys.emplace_back(path, KeyThere(path));
    const std::wstring record = std::wstring(kSecurityRoot) + L"\\" + path;
    traces.m_securityKeys.emplace_back(record, KeyThere(record));
  }
  traces.m_securityKeys.emplace_back(kSecurityRoot, KeyThere(kSecurityRoot));
  return traces;
}

void SettingsTraces_t::PutBack() const {
  StoreKeySecurity_t security;
  for (const Value_t& v : m_values) {
    std::wstring now;
    const bool there = ReadRegString(registry::HKEY_LOCAL_MACHINE, v.key, v.name, now);
    if (!v.present) {
      if (there) DeleteValue(v.key, v.name);
    } else if (!there || now != v.text) {
      // Gone with the package's purge, or written over: as it was.
      for (std::size_t at = v.key.find(L'\\'); ; at = v.key.find(L'\\', at + 1)) {
        CreateRegKeyWithDacl(registry::HKEY_LOCAL_MACHINE, v.key.substr(0, at), security);
        if (at == std::wstring::npos) break;
      }
      WriteRegString(registry::HKEY_LOCAL_MACHINE, v.key, v.name, v.text);
    }
  }
  // The keys first, then the security records of those that went.
  for (const auto& [path, was] : m_keys) {
    if (!was) DropIfEmpty(path);
  }
  for (const auto& [record, was] : m_securityKeys) {
    if (was) continue;
    const std::wstring key = record.size() > std::wcslen(kSecurityRoot) + 1 ? record.substr(std::wcslen(kSecurityRoot) + 1)
                                                                           : std::wstring();
    if (!key.empty() && !KeyThere(key)) {
      DeleteValue(record, L"Owner");
      DeleteValue(record, L"Mode");
    }
    DropIfEmpty(record);
  }
}

DriverTraces_t DriverTraces_t::Note(const DriverInstall_t& install) {
  DriverTraces_t traces;
  const DriverFolders_t& f = install.folders;
  const std::string rules = ToUtf8(f.system);
  const CDriverInfo system(f.system, 1, false, f.wow64);
  for (const auto& record : system.Records()) {
    if (record->driverFile.empty()) continue;
    Rule_t rule;
    rule.path = rules + "/" + ToUtf8(InstalledRuleName(record->driverFile));
    rule.present = ReadWhole(rule.path, rule.text);
    traces.m_rules.push_back(rule);
  }
  traces.m_cache = ToUtf8(f.cache);
  std::error_code ec;
  traces.m_cachePresent = fs::exists(traces.m_cache, ec);
  AddMissing(traces.m_cache, traces.m_madeFolders);
  AddMissing(rules, traces.m_madeFolders);
  std::sort(traces.m_madeFolders.begin(), traces.m_madeFolders.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return traces;
}

void DriverTraces_t::PutBack(DriverInstall_t& install) const {
  bool changed = false;
  for (const Rule_t& rule : m_rules) {
    std::string now;
    const bool there = ReadWhole(rule.path, now);
    if (!rule.present) {
      if (there) changed = std::remove(rule.path.c_str()) == 0 || changed;
    } else if (!there || now != rule.text) {
      const std::string temp = rule.path + ".new";
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << rule.text;
      if (out.flush()) {
        out.close();
        ::chmod(temp.c_str(), 0644);
        changed = win::RenameIntoPlace(temp, rule.path) || changed;
      }
      std::remove(temp.c_str());
    }
  }
  std::error_code ec;
  if (!m_cachePresent) fs::remove_all(m_cache, ec);
  // Only empty ones: anything else put there since is not the run's.
  for (const std::string& folder : m_madeFolders) ::rmdir(folder.c_str());
  if (changed && install.run) install.run({"/usr/bin/udevadm", "control", "--reload"});
}

}  // namespace setup
