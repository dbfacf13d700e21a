// Windows paths of products turned into local ones, kept inside their bundle.
#include "TDB_Path.h"

#include "GLO_NoCase.h"
#include "TDB_Exception.h"
#include "WIN_Locale.h"
#include "WIN_Path.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tdb {

namespace fs = std::filesystem;

namespace {

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

bool EndsWithSeparator(const std::wstring& path) { return !path.empty() && IsSeparator(path.back()); }

std::vector<std::wstring> Components(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::wstring part;
  for (const wchar_t c : path) {
    if (IsSeparator(c)) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

fs::path ToFs(const std::wstring& path) { return fs::path(win::FileSystemPath(path)); }
std::wstring FromFs(const fs::path& path) { return win::FromFileSystemPath(path.string()); }

// The entry of the folder that the component names: the exact one, else the
// first by name that equals it without case, else the name as given.
std::wstring MatchComponent(const std::wstring& folder, const std::wstring& component) {
  std::error_code error;
  const fs::path exact = ToFs(folder + component);
  if (fs::symlink_status(exact, error).type() != fs::file_type::not_found && !error) return component;
  std::vector<std::wstring> matches;
  const glo::NoCaseEqual_t equal(win::GetUserDefaultLocale());
  for (fs::directory_iterator it(ToFs(folder.empty() ? L"." : folder), error), end; !error && it != end;
       it.increment(error)) {
    const std::wstring name = FromFs(it->path().filename());
    if (equal(name, component)) matches.push_back(name);
  }
  if (matches.empty()) return component;
  return *std::min_element(matches.begin(), matches.end());
}

// base (ending with "/") followed by the components, each matched without case.
std::wstring Resolve(std::wstring base, const std::vector<std::wstring>& parts, bool trailingSeparator) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == L".") continue;
    base += MatchComponent(base, parts[i]);
    if (i + 1 < parts.size() || trailingSeparator) base += win::kPathSeparator;
  }
  return base;
}

bool IsWithin(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the trailing "" of a root that ends in "/"
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

std::wstring LocalPath(const std::wstring& windowsPath) {
  std::wstring rest = windowsPath;
  bool absolute = !rest.empty() && IsSeparator(rest.front());
  if (rest.size() >= 2 && rest[1] == L':' && std::iswalpha(rest[0])) {
    rest.erase(0, 2);
    absolute = true;
  }
  const bool folder = EndsWithSeparator(rest) && !Components(rest).empty();
  return Resolve(absolute ? std::wstring(1, win::kPathSeparator) : std::wstring(), Components(rest), folder);
}

std::wstring JoinInBundle(const std::wstring& bundleFolder, const std::wstring& base, const std::wstring& element,
                          bool asFolder) {
  const std::wstring description = bundleFolder + L"info.xml";
  const auto refuse = [&description](std::uint16_t line) {
    return BadProductInstallation_t(__FILE__, line, description, std::wstring());
  };
  // The description names files of its own bundle; anything that reaches
  // elsewhere would make the program read files the bundle does not own.
  if (!element.empty() && IsSeparator(element.front())) throw refuse(__LINE__);
  for (const wchar_t c : element) {
    if (c < 0x20 || c == 0x7F || c == L':') throw refuse(__LINE__);
  }
  const std::vector<std::wstring> parts = Components(element);
  for (const std::wstring& part : parts) {
    if (part == L"..") throw refuse(__LINE__);
  }
  std::wstring joined = Resolve(base, parts, asFolder || EndsWithSeparator(element));
  if (asFolder && !joined.empty() && joined.back() != win::kPathSeparator) joined += win::kPathSeparator;

  std::error_code error;
  const fs::path root = fs::weakly_canonical(ToFs(bundleFolder), error);
  if (error) throw refuse(__LINE__);
  const fs::path target = fs::weakly_canonical(ToFs(joined), error);
  if (error || !IsWithin(target, root)) throw refuse(__LINE__);
  return joined;
}

}  // namespace tdb
