// Paths on a unit resolved under its root.
#include "GDX_UnitPath.h"

#include "GDX_Exception.h"
#include "GLO_NoCase.h"
#include "WIN_Locale.h"
#include "WIN_Path.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace gdx {

namespace fs = std::filesystem;

namespace {

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// Keeps empty parts, so "/a//b" gives "", "a", "", "b", and an empty path gives one empty part;
// ResolveUnitPath skips them.
std::vector<std::wstring> Components(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::wstring part;
  for (const wchar_t c : path) {
    if (IsSeparator(c)) {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

[[noreturn]] void Refuse(const std::wstring& path, std::uint16_t line) {
  throw InvalidDavizaDeviceFile_t(__FILE__, line, L"Unsafe path in device description file: " + PrintableUnitPath(path));
}

fs::path ToFs(const std::wstring& path) { return fs::path(win::FileSystemPath(path)); }
std::wstring FromFs(const fs::path& path) { return win::FromFileSystemPath(path.string()); }

// Compares whole components, not characters: with root "/media/unit", "/media/unit2/x" fails at
// "unit2", where a plain prefix test would let it through. The root itself counts as within.
bool IsWithin(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the trailing "" of a root that ends in "/"
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The entry of the folder that the component names: the exact one, else
// the first, by name, that equals it without case; else the name as given.
fs::path Entry(const fs::path& folder, const std::wstring& component) {
  const fs::path exact = folder / ToFs(component);
  std::error_code error;
  // symlink_status doesn't follow links, so a link whose target is missing still counts as present
  // and reaches the caller's link check.
  if (fs::symlink_status(exact, error).type() != fs::file_type::not_found && !error) return exact;
  std::vector<fs::path> matches;
  const glo::NoCaseEqual_t equal(win::GetUserDefaultLocale());
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (equal(FromFs(it->path().filename()), component)) matches.push_back(it->path());
  }
  if (matches.empty()) return exact;
  // Directory order is unspecified, so the smallest path is taken to give the same answer each
  // time: of "Gpx" and "GPX" for "gpx", it is "GPX".
  return *std::min_element(matches.begin(), matches.end());
}

}  // namespace

bool IsHarmlessUnitPath(const std::wstring& path) {
  for (const wchar_t c : path) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  for (const std::wstring& part : Components(path)) {
    // Only a whole ".." component is refused; a name such as "a..b" passes.
    if (part == L"..") return false;
  }
  return true;
}

std::wstring PrintableUnitPath(const std::wstring& path) {
  std::wstring shown = path;
  for (wchar_t& c : shown) {
    if (c < 0x20 || c == 0x7F) c = L'?';
  }
  return shown;
}

// Walks the path one component at a time from the canonical root and returns where it ends,
// whether or not that exists; an empty path gives the root.
std::wstring ResolveUnitPath(const std::wstring& root, const std::wstring& unitPath) {
  if (!IsHarmlessUnitPath(unitPath)) Refuse(unitPath, __LINE__);
  std::wstring rest = unitPath;
  // ":\Daviza\" names the unit's own drive.
  if (rest.size() >= 1 && rest[0] == L':' && (rest.size() == 1 || IsSeparator(rest[1]))) rest.erase(0, 1);
  // Only the leading colon was dropped, so "C:\x" is refused here while ":\x" goes on as "\x".
  if (rest.find(L':') != std::wstring::npos) Refuse(unitPath, __LINE__);

  std::error_code error;
  // Link targets are made canonical too, so IsWithin needs the root in the same form.
  const fs::path base = fs::canonical(ToFs(root), error);
  if (error) throw Exception_t(__FILE__, __LINE__, L"Unit root not found: " + root);
  fs::path current = base;
  bool existing = true;
  for (const std::wstring& part : Components(rest)) {
    if (part.empty() || part == L".") continue;
    // Below a missing entry there is nothing to look up, so the remaining names are appended as
    // given.
    if (!existing) {
      current /= ToFs(part);
      continue;
    }
    const fs::path entry = Entry(current, part);
    const fs::file_status status = fs::symlink_status(entry, error);
    if (error || status.type() == fs::file_type::not_found) {
      existing = false;
      current = entry;
      continue;
    }
    if (fs::is_symlink(status)) {
      // canonical follows the whole chain of links and fails on a dangling one, which is refused
      // as well. The walk goes on from the real target.
      const fs::path target = fs::canonical(entry, error);
      if (error || !IsWithin(target, base)) Refuse(unitPath, __LINE__);
      current = target;
    } else {
      current = entry;
    }
  }
  return FromFs(current);
}

}  // namespace gdx
