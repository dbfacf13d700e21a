/*
 * Keeps a record of what the product added to the machine and can undo a run. Each added thing is
 * a value under a key per kind, whose text may hold the digest of the file written; later runs
 * compare files with it to tell the product's own from foreign ones. SettingsTraces_t and
 * DriverTraces_t work in two steps: Note takes a picture of settings, rules and cache before the
 * run changes them, and PutBack compares the present state with it and restores the difference.
 * Note must therefore come first, and removal goes from the deepest key or folder upwards.
 */
#include "Traces.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DriverInfo.h"
#include "Files.h"
#include "Security.h"
#include "System.h"

namespace fs = std::filesystem;

namespace setup {

namespace {

// Must stay the same as the prefix StoreKeySecurity_t writes under, or PutBack would miss the
// records.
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
  // Both counts start at 1, so a count that was not filled in reads as not empty and the key
  // stays.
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

// Counts the separators, so a key ranks deeper than its parents: "A\B\C" gives 2 and "A" gives 0.
std::size_t Depth(const std::wstring& path) { return static_cast<std::size_t>(std::count(path.begin(), path.end(), L'\\')); }

bool ReadWhole(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  // For an empty file this insertion sets the fail bit of out, which is not looked at: the text is
  // then empty and the result true.
  out << in.rdbuf();
  text = out.str();
  return true;
}

// Every value of a key with its type and bytes, in the order they were made.
bool ReadAll(const std::wstring& path, std::vector<SettingsTraces_t::RawValue_t>& out) {
  out.clear();
  registry::HKEY key = nullptr;
  if (registry::OpenKey(registry::HKEY_LOCAL_MACHINE, path, registry::KEY_READ, &key) != 0) return false;
  std::wstring name;
  for (std::uint32_t i = 0; registry::EnumValue(key, i, name) == 0; ++i) {
    std::uint32_t type = 0, size = 0;
    if (registry::QueryValue(key, name, &type, nullptr, &size) != 0) continue;
    std::vector<std::uint8_t> bytes(size);
    if (registry::QueryValue(key, name, &type, bytes.data(), &size) != 0) continue;
    // The second query may report fewer bytes than the first, so the vector is cut to what was
    // really read.
    bytes.resize(size);
    out.push_back({name, type, std::move(bytes)});
  }
  registry::CloseKey(key);
  return true;
}

// The key and each of its parents, made where missing with Setup's security.
bool MakeKey(const std::wstring& path) {
  StoreKeySecurity_t security;
  bool made = true;
  for (std::size_t at = path.find(L'\\'); ; at = path.find(L'\\', at + 1)) {
    // The call stands left of && so that it runs even after an earlier failure. "A\B\C" makes A,
    // A\B and A\B\C in that order; at the last step at is npos and substr gives the whole path.
    // Keys that exist count as made and keep their security.
    made = CreateRegKeyWithDacl(registry::HKEY_LOCAL_MACHINE, path.substr(0, at), security) && made;
    if (at == std::wstring::npos) break;
  }
  return made;
}

// The folder and those of its parents that are not there, deepest first.
void AddMissing(const fs::path& folder, std::vector<std::string>& missing) {
  std::error_code ec;
  // Climbs until a folder exists. With /var/lib there, /var/lib/x/y adds /var/lib/x/y and then
  // /var/lib/x. A relative path ends when its parent becomes empty.
  for (fs::path p = folder; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    if (fs::exists(p, ec)) break;
    if (std::find(missing.begin(), missing.end(), p.string()) == missing.end()) missing.push_back(p.string());
  }
}

}  // namespace

bool RecordAdded(const std::wstring& kind, const std::wstring& name, const std::wstring& digest) {
  const std::wstring key = std::wstring(kAddedKey) + L"\\" + kind;
  // Named as the product's commands name theirs; the name is what counts,
  // and for a file the digest its text holds.
  return MakeKey(key) && WriteRegString(registry::HKEY_LOCAL_MACHINE, key, name, digest);
}

// The result tells whether the name is recorded, apart from the digest: a name can be recorded
// with empty text, and FileOfTheProduct treats that case on its own.
bool RecordedAdded(const std::wstring& kind, const std::wstring& name, std::wstring* digest) {
  std::wstring text;
  const bool recorded = ReadRegString(registry::HKEY_LOCAL_MACHINE, std::wstring(kAddedKey) + L"\\" + kind, name, text);
  if (digest != nullptr) *digest = text;
  return recorded;
}

void ForgetAdded(const std::wstring& kind, const std::wstring& name) {
  DeleteValue(std::wstring(kAddedKey) + L"\\" + kind, name);
}

bool RecordedByAnother(const std::wstring& kind, const std::wstring& name) {
  const std::wstring maker = L"Software\\Daviza";
  std::vector<std::wstring> products;
  registry::HKEY k = nullptr;
  if (registry::OpenKey(registry::HKEY_LOCAL_MACHINE, maker, registry::KEY_READ, &k) != 0) return false;
  std::wstring product;
  // The names are gathered and the handle is closed before the keys below are opened one by one.
  for (std::uint32_t i = 0; registry::EnumKey(k, i, product) == 0; ++i) products.push_back(product);
  registry::CloseKey(k);
  std::wstring text;
  for (const std::wstring& p : products) {
    // This product's own key, however it is spelt (names compare without case).
    std::wstring lower = p;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    if (lower == L"zirareroz") continue;
    if (ReadRegString(registry::HKEY_LOCAL_MACHINE, maker + L"\\" + p + L"\\Added\\" + kind, name, text)) return true;
  }
  return false;
}

// The key's presence alone is the sign, so it counts as begun even while nothing has been recorded
// under it.
bool RecordBegun() { return KeyThere(kAddedKey); }

bool RecordBegunOverAnEarlierVersion() {
  std::wstring version;
  // Whether the value exists is what matters; the version in it is read and dropped.
  return ReadRegString(registry::HKEY_LOCAL_MACHINE, kAddedKey, kBegunOver, version);
}

// Afterwards RecordBegun holds and RecordBegunOverAnEarlierVersion no longer does, provided the
// store accepts both changes. The values already recorded below the key are left alone.
void BeginRecord() {
  MakeKey(kAddedKey);
  DeleteValue(kAddedKey, kBegunOver);
}

namespace {

// The text without its version lines, each catalogue line without its sum.
std::string VersionFree(const std::string& text) {
  std::string out;
  for (std::string line : SplitLines(text)) {
    // Dropping the carriage return makes a text with Windows line ends equal to the same text
    // without them.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("# version ", 0) == 0) continue;
    // A catalogue line is 64 hex digits, two spaces and a name, as sha256sum prints it. The length
    // test comes first, as it makes the later positions valid; it also asks for at least one
    // character of name. What remains is the name, so two versions that list the same files
    // compare equal.
    if (line.size() > 66 && line.compare(64, 2, "  ") == 0 &&
        std::all_of(line.begin(), line.begin() + 64, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
      line.erase(0, 66);
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace

bool WrittenByThisProduct(const std::string& text, const std::string& ours) { return VersionFree(text) == VersionFree(ours); }

// The record is a list of digests with single spaces between, and one equal to the digest of the
// bytes is enough. PendingRecord_t writes up to two of them while a file is being replaced.
bool HoldsRecorded(const std::wstring& record, const std::string& bytes) {
  const std::wstring digest = FromUtf8(Sha256Hex(bytes));
  // Two digests make 129 characters: the words start at 0 and 65, and then 130 ends the loop. The
  // bound also keeps compare from being given a start beyond the text. An empty record is one
  // empty word, which matches no digest.
  for (std::size_t at = 0; at <= record.size();) {
    std::size_t end = record.find(L' ', at);
    if (end == std::wstring::npos) end = record.size();
    if (record.compare(at, end - at, digest) == 0) return true;
    at = end + 1;
  }
  return false;
}

PendingRecord_t::PendingRecord_t(const std::wstring& kind, const std::wstring& name, const std::string& bytes,
                                 const std::string* earlier)
    : m_kind(kind), m_name(name), m_digest(FromUtf8(Sha256Hex(bytes))) {
  // The old record has to be read before RecordAdded below writes over it, since Settle may need
  // it back.
  m_recorded = RecordedAdded(kind, name, &m_before);
  std::wstring pending = m_digest;
  // While the file is being replaced either content may be found on disk. With both digests
  // recorded, a run that is cut short leaves a file that HoldsRecorded still knows. Equal contents
  // are not listed twice.
  if (earlier != nullptr && *earlier != bytes) pending += L" " + FromUtf8(Sha256Hex(*earlier));
  RecordAdded(kind, name, pending);
}

// To be called once it is known whether the file went into place. On success the record shrinks to
// the new digest; otherwise it returns to its former text, or goes if there was none.
void PendingRecord_t::Settle(bool placed) const {
  if (placed) {
    RecordAdded(m_kind, m_name, m_digest);
  } else if (m_recorded) {
    RecordAdded(m_kind, m_name, m_before);
  } else {
    ForgetAdded(m_kind, m_name);
  }
}

// Decides whether a file may be treated as the product's own. One that was not there before is. A
// recorded digest settles the matter by the bytes alone. Without a digest, the text must match
// ours apart from versions and sums, and a file with no record at all must also not be claimed by
// another product.
bool FileOfTheProduct(const std::wstring& kind, const std::wstring& name, bool wasThere, const std::string& before,
                      const std::string& ours, bool fromBeforeTheRecord) {
  std::wstring digest;
  const bool recorded = RecordedAdded(kind, name, &digest);
  if (!wasThere) return true;
  // No falling back to the text comparison here: a file changed since it was recorded is no longer
  // the product's, even if it looks alike.
  if (recorded && !digest.empty()) return HoldsRecorded(digest, before);
  if (recorded || fromBeforeTheRecord) {
    return WrittenByThisProduct(before, ours) && (recorded || !RecordedByAnother(kind, name));
  }
  return false;
}

void NoteFileOfTheProduct(const std::wstring& kind, const std::wstring& name, bool wasThere,
                          const std::string& before, const std::string& now, const std::string& ours,
                          bool fromBeforeTheRecord) {
  // Ownership is judged by the content before the run, while the digest recorded is that of the
  // content now. A file that fails the test loses its old record, so that it is not taken for the
  // product's later.
  if (FileOfTheProduct(kind, name, wasThere, before, ours, fromBeforeTheRecord)) {
    RecordAdded(kind, name, FromUtf8(Sha256Hex(now)));
  } else if (RecordedAdded(kind, name)) {
    ForgetAdded(kind, name);
  }
}

std::vector<std::wstring> AddedKeys() {
  std::vector<std::wstring> keys;
  // A kind that is to be noted and put back as a whole has to be in this list.
  for (const wchar_t* kind : {kAddedRules, kAddedDriverFiles, kAddedUnitIds, kAddedMapFolders}) {
    keys.push_back(std::wstring(kAddedKey) + L"\\" + kind);
  }
  return keys;
}

// Takes the picture that PutBack works from. Single values are noted as text, whole keys with the
// type and bytes of each value, and for each key involved also whether it, its parents and their
// security records exist.
SettingsTraces_t SettingsTraces_t::Note(const std::vector<std::pair<std::wstring, std::wstring>>& values,
                                        const std::vector<std::wstring>& wholeKeys) {
  SettingsTraces_t traces;
  std::vector<std::wstring> paths;
  const auto addPaths = [&paths](const std::wstring& key) {
    // Adds the key and its parents once each: "A\B\C" gives A, A\B and A\B\C.
    for (std::size_t at = key.find(L'\\'); ; at = key.find(L'\\', at + 1)) {
      const std::wstring prefix = key.substr(0, at);
      if (std::find(paths.begin(), paths.end(), prefix) == paths.end()) paths.push_back(prefix);
      if (at == std::wstring::npos) break;
    }
  };
  for (const auto& [key, name] : values) {
    Value_t v{key, name, false, {}};
    v.present = ReadRegString(registry::HKEY_LOCAL_MACHINE, key, name, v.text);
    traces.m_values.push_back(v);
    addPaths(key);
  }
  for (const std::wstring& key : wholeKeys) {
    std::vector<RawValue_t> noted;
    // A key that is not there gives an empty list, so PutBack will delete each value it finds in
    // it later.
    ReadAll(key, noted);
    traces.m_wholeKeys.emplace_back(key, std::move(noted));
    addPaths(key);
  }
  // Deepest first, because PutBack deletes a key only when it is empty, and a parent is not empty
  // until its children have gone.
  std::sort(paths.begin(), paths.end(), [](const std::wstring& a, const std::wstring& b) { return Depth(a) > Depth(b); });
  for (const std::wstring& path : paths) {
    traces.m_keys.emplace_back(path, KeyThere(path));
    const std::wstring record = std::wstring(kSecurityRoot) + L"\\" + path;
    traces.m_securityKeys.emplace_back(record, KeyThere(record));
  }
  // The root of the records comes last for the same reason: it can go only after the records below
  // it.
  traces.m_securityKeys.emplace_back(kSecurityRoot, KeyThere(kSecurityRoot));
  return traces;
}

// The values go back first, then the keys that are new and empty are removed. The other way round,
// keys would still hold the run's values and stay.
void SettingsTraces_t::PutBack() const {
  for (const Value_t& v : m_values) {
    std::wstring now;
    const bool there = ReadRegString(registry::HKEY_LOCAL_MACHINE, v.key, v.name, now);
    if (!v.present) {
      if (there) DeleteValue(v.key, v.name);
    } else if (!there || now != v.text) {
      // Gone with the package's purge, or written over: as it was.
      MakeKey(v.key);
      WriteRegString(registry::HKEY_LOCAL_MACHINE, v.key, v.name, v.text);
    }
  }
  for (const auto& [key, noted] : m_wholeKeys) {
    std::vector<RawValue_t> now;
    ReadAll(key, now);
    // Recorded by this run: the run's own, gone with it.
    for (const RawValue_t& n : now) {
      // Only the name is compared here; a value whose type or bytes changed is set right by the
      // loop that follows.
      if (std::none_of(noted.begin(), noted.end(), [&](const RawValue_t& v) { return v.name == n.name; })) {
        DeleteValue(key, n.name);
      }
    }
    for (const RawValue_t& v : noted) {
      const bool same = std::any_of(now.begin(), now.end(), [&](const RawValue_t& n) {
        return n.name == v.name && n.type == v.type && n.bytes == v.bytes;
      });
      registry::HKEY k = nullptr;
      // same is tested first, so an unchanged value neither makes a key nor is written again.
      if (same || !MakeKey(key) ||
          registry::OpenKey(registry::HKEY_LOCAL_MACHINE, key, registry::KEY_ALL_ACCESS, &k) != 0) {
        continue;
      }
      registry::SetValue(k, v.name, v.type, v.bytes.data(), static_cast<std::uint32_t>(v.bytes.size()));
      registry::CloseKey(k);
    }
  }
  // The keys first, then the security records of those that went.
  for (const auto& [path, was] : m_keys) {
    // A new key that holds something else by now is left in place.
    if (!was) DropIfEmpty(path);
  }
  for (const auto& [record, was] : m_securityKeys) {
    if (was) continue;
    // Cuts off the prefix and its separator: ".KeySecurity\A\B" gives "A\B". The root of the
    // records itself gives empty text and goes straight to DropIfEmpty.
    const std::wstring key = record.size() > std::wcslen(kSecurityRoot) + 1 ? record.substr(std::wcslen(kSecurityRoot) + 1)
                                                                           : std::wstring();
    // A key that is still there keeps its owner and mode. For one that is gone both values must be
    // deleted first, as DropIfEmpty spares a key with values.
    if (!key.empty() && !KeyThere(key)) {
      DeleteValue(record, L"Owner");
      DeleteValue(record, L"Mode");
    }
    DropIfEmpty(record);
  }
}

// Notes the two rule files that belong to each driver, and which of the cache's driver files and
// folders are missing. It has to run before the installation, as what it finds missing is what
// PutBack may remove.
DriverTraces_t DriverTraces_t::Note(const DriverInstall_t& install) {
  DriverTraces_t traces;
  const DriverFolders_t& f = install.folders;
  const std::string rules = ToUtf8(f.system);
  const CDriverInfo system(f.system, 1, false, f.wow64);
  for (const auto& record : system.Records()) {
    if (record->driverFile.empty()) continue;
    for (const std::wstring& name : {InstalledRuleName(record->driverFile), SharedRuleName(record->driverFile)}) {
      Rule_t rule;
      rule.path = rules + "/" + ToUtf8(name);
      struct stat st{};
      // lstat looks at the link itself; stat would follow it, and the link would be noted as the
      // content of its target.
      if (::lstat(rule.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // A link (one to /dev/null turns the rule off) comes back as a link.
        std::error_code ec;
        rule.link = fs::read_symlink(rule.path, ec).string();
        rule.present = !ec;
      } else {
        rule.present = ReadWhole(rule.path, rule.text);
        // The mask keeps the permission bits and drops the file type.
        if (rule.present) rule.mode = st.st_mode & 07777;
      }
      traces.m_rules.push_back(rule);
    }
  }
  traces.m_cache = ToUtf8(f.cache);
  std::error_code ec;
  traces.m_cachePresent = fs::exists(traces.m_cache, ec);
  // In a cache that was there, the driver files it did not hold.
  if (traces.m_cachePresent) {
    const CDriverInfo cache(f.cache, 1, true, f.wow64);
    for (const auto& record : cache.Records()) {
      for (const std::wstring& file : {record->driverFolder + record->driverFile, record->infFolder + record->infFile,
                                       record->catalogueFolder + record->catalogueFile}) {
        struct stat st{};
        const std::string path = ToUtf8(file);
        // A record without a file name leaves just the folder, ending in a slash, or nothing;
        // neither is a file to remove later.
        if (!path.empty() && path.back() != '/' && ::lstat(path.c_str(), &st) != 0 &&
            std::find(traces.m_newFiles.begin(), traces.m_newFiles.end(), path) == traces.m_newFiles.end()) {
          traces.m_newFiles.push_back(path);
          AddMissing(fs::path(path).parent_path(), traces.m_madeFolders);
        }
      }
    }
  }
  // A cache that is missing as a whole is listed here with its missing parents. PutBack deletes
  // its contents first, and then the emptied parents.
  AddMissing(traces.m_cache, traces.m_madeFolders);
  AddMissing(rules, traces.m_madeFolders);
  // A folder's path is longer than its parent's, so sorting by length puts the inner folders
  // first, as rmdir needs.
  std::sort(traces.m_madeFolders.begin(), traces.m_madeFolders.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return traces;
}

void DriverTraces_t::PutBack(DriverInstall_t& install) const {
  // Set as soon as one rule file was really changed; it decides on the reload at the end. In the
  // lines below the call stands before || changed so that it is carried out even when the flag is
  // already set.
  bool changed = false;
  for (const Rule_t& rule : m_rules) {
    struct stat st{};
    const bool there = ::lstat(rule.path.c_str(), &st) == 0;
    std::string now;
    std::error_code ec;
    if (!rule.present) {
      if (there) changed = std::remove(rule.path.c_str()) == 0 || changed;
    } else if (!rule.link.empty()) {
      // A link that still points where it did is left alone and causes no reload.
      if (there && S_ISLNK(st.st_mode) && fs::read_symlink(rule.path, ec) == rule.link) continue;
      // Made beside it and renamed over it, as a rule is written.
      const std::string beside = rule.path + ".link";
      // A link left over from an earlier attempt would make symlink fail. The rename then replaces
      // the rule in one step, so its name is not missing in between.
      std::remove(beside.c_str());
      changed = (::symlink(rule.link.c_str(), beside.c_str()) == 0 && std::rename(beside.c_str(), rule.path.c_str()) == 0) ||
                changed;
    } else if (!there || !S_ISREG(st.st_mode) || !ReadWhole(rule.path, now) || now != rule.text) {
      // Never wider than a rule is: writable by root alone.
      changed = ReplaceFileBeside(rule.path, rule.text, rule.mode & 0644) == 0 || changed;
    }
  }
  std::error_code ec;
  // A cache that did not exist at Note goes as a whole. In that case m_newFiles is empty, as it is
  // filled only for a cache that was there.
  if (!m_cachePresent) fs::remove_all(m_cache, ec);
  // Below a cache others may write to, no link on the way is followed.
  const std::string root = !m_cache.empty() && m_cache.back() == '/' ? m_cache : m_cache + "/";
  for (const std::string& file : m_newFiles) {
    // Files outside the cache are passed over; for the others the path handed on is the part below
    // the cache.
    if (file.compare(0, root.size(), root) == 0) {
      RemoveFileBeneath(m_cache, file.substr(root.size()));
    }
  }
  // Only empty ones: anything else put there since is not the run's.
  for (const std::string& folder : m_madeFolders) ::rmdir(folder.c_str());
  // udev is told to read its rules again only if one changed and the caller supplied a way to run
  // commands.
  if (changed && install.run) install.run({"/usr/bin/udevadm", "control", "--reload"});
}

}  // namespace setup
