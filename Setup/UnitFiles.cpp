// The description file's location and its tag search.
#include "UnitFiles.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cwctype>

#include "Files.h"
#include "System.h"

namespace setup {
namespace {

// Follows links, since stat is used: a link to a regular file counts, while a folder, a device or
// a path that cannot be reached gives false.
bool IsFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Ends the path in exactly one added slash when it has none, so relative names can be appended
// directly: "/media/a" becomes "/media/a/", and an empty root becomes "/".
std::string Root(std::string root) {
  if (root.empty() || root.back() != '/') root += '/';
  return root;
}

// Keeps the drive list's order, on which the first-match searches below depend.
std::vector<std::string> RemovableDrives(const CDriveInfo& drives) {
  std::vector<std::string> list, removable;
  drives.GetDriveList(list);
  for (const std::string& root : list)
    if (drives.GetDriveType(root) == DRIVE_REMOVABLE) removable.push_back(root);
  return removable;
}

bool SameNoCase(const std::wstring& a, const std::wstring& b) {
  // Also keeps b[i] in range in the loop below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  return true;
}

std::wstring Trim(const std::wstring& text) {
  const std::size_t first = text.find_first_not_of(L" \t\r\n\v\f");
  // Text of nothing but white space must leave here, as substr would throw on npos. For " 42\n"
  // first is 1 and the last kept position is 2, so two characters are taken.
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(L" \t\r\n\v\f") - first + 1);
}

// Walks the elements with the tag; the first whose key element matches gives its value element.
bool FindInElements(const std::wstring& text, const wchar_t* element, const wchar_t* key, const std::wstring& wanted,
                    const wchar_t* valueTag, std::wstring& value) {
  std::size_t from = 0;
  for (;;) {
    std::wstring content;
    const int at = FindTagText(text.substr(from), element, content);
    if (at == 0) return false;
    // The position is relative to the substring, so it is added up. It lies just after the opening
    // tag, not after the closing one, so elements nested in this one are visited too, and each
    // round moves forward.
    from += static_cast<std::size_t>(at);
    std::wstring keyValue;
    FindTagText(content, key, keyValue);
    // An element without the key leaves keyValue empty, which would match an empty wanted; both
    // callers refuse that beforehand.
    if (SameNoCase(keyValue, wanted)) {
      // The result is not checked: a matching element without the value tag still ends the search
      // with true and an empty value.
      FindTagText(content, valueTag, value);
      return true;
    }
  }
}

// Relative to a drive's root, so it is appended to Root(). FindMassStorageDeviceFolder and
// GetMassStorageDescriptionPath spell out its two halves again and must change along with it.
const char* kUnitFile = "Daviza/DavizaDevice.xml";

}  // namespace

int FindTagText(const std::wstring& text, const std::wstring& tag, std::wstring& value) {
  value.clear();
  std::wstring open, close;
  if (!tag.empty() && (tag.front() == L'<' || tag.back() == L'>')) {
    open = tag;
    // The slash goes in after the first character: "<Id>" gives "</Id>".
    close = tag.substr(0, 1) + L"/" + tag.substr(1);
  } else {
    open = L"<" + tag + L">";
    close = L"</" + tag + L">";
  }
  const std::size_t start = text.find(open);
  if (start == std::wstring::npos) return 0;
  const std::size_t contentStart = start + open.size();
  const std::size_t end = text.find(close, contentStart);
  if (end == std::wstring::npos) return 0;
  value = text.substr(contentStart, end - contentStart);
  // With "<Id>42</Id>" and "Id" the content starts at 4 and ends at 6, so value is "42" and 4 is
  // returned. The opening tag is never empty, so a hit cannot return 0, the value for not found.
  return static_cast<int>(contentStart);
}

bool FindTagTextAfter(const std::wstring& text, const std::wstring& anchor, const std::wstring& tag,
                      std::wstring& value) {
  value.clear();
  std::wstring open, name;
  std::size_t from = 0;
  if (tag.empty()) {
    open = L"<" + anchor + L">";
    name = anchor;
  } else {
    const std::size_t at = text.find(anchor);
    if (at == std::wstring::npos) return false;
    from = at + anchor.size() + 2;
    open = L"<" + tag + L">";
    name = tag;
  }
  // The two characters skipped past the anchor can lead beyond the end: an anchor of 3 at position
  // 2 in a text of 5 gives 7.
  if (from > text.size()) return false;
  const std::size_t start = text.find(open, from);
  if (start == std::wstring::npos) return false;
  const std::size_t end = text.find(L"</" + name + L">", start + open.size());
  if (end == std::wstring::npos) return false;
  value = text.substr(start + open.size(), end - start - open.size());
  return true;
}

// Leaves folder as it was when no drive qualifies; callers must go by the result.
bool FindMassStorageDeviceFolder(std::string& folder, const CDriveInfo& drives) {
  for (const std::string& root : RemovableDrives(drives)) {
    if (IsFile(Root(root) + kUnitFile)) {
      folder = Root(root) + "Daviza/";
      return true;
    }
  }
  return false;
}

int CountDescriptionFileDrives(const CDriveInfo& drives) {
  int count = 0;
  for (const std::string& root : RemovableDrives(drives))
    if (IsFile(Root(root) + kUnitFile)) ++count;
  return count;
}

bool GetMassStorageDescriptionPath(std::string& path, const CDriveInfo& drives) {
  path.clear();
  std::string folder;
  if (!FindMassStorageDeviceFolder(folder, drives)) return false;
  path = folder + "DavizaDevice.xml";
  return true;
}

// The text stays empty when no drive holds the file, which HasAsrDataType relies on.
bool ReadMassStorageDescription(std::wstring& text, const CDriveInfo& drives) {
  text.clear();
  std::string path;
  return GetMassStorageDescriptionPath(path, drives) && ReadTextFile(path, text);
}

// Tests only that the file exists, not that it can be read.
bool HasMassStorageDescription(const CDriveInfo& drives) {
  std::string folder;
  return FindMassStorageDeviceFolder(folder, drives);
}

// Searches in the same order as FindMassStorageDeviceFolder, so for the same drives both settle on
// the same one.
bool GetMassStorageDriveRoot(std::string& root, const CDriveInfo& drives) {
  root.clear();
  for (const std::string& drive : RemovableDrives(drives)) {
    if (IsFile(Root(drive) + kUnitFile)) {
      root = Root(drive);
      return true;
    }
  }
  return false;
}

bool FindPreprogrammedImageFolder(std::string& folder, const CDriveInfo& drives) {
  bool found = false;
  for (const std::string& drive : RemovableDrives(drives)) {
    if (IsFile(Root(drive) + ".System/kvexprom.img")) {
      folder = Root(drive) + ".System/";
      return true;
    }
    // No return here, as a later drive may still hold ".System/". With "System/" on the first two
    // drives and ".System/" on the third, the third wins; without the third, the second does.
    if (IsFile(Root(drive) + "System/kvexprom.img")) {
      folder = Root(drive) + "System/";
      found = true;
    }
  }
  return found;
}

// A relative or empty variable counts as unset, so the result is an absolute path or empty.
std::string GetApplicationDataFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return config;
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::string(home) + "/.config";
  return {};
}

bool GetPcEditionDescriptionPath(std::string& path) {
  path.clear();
  const std::string appData = GetApplicationDataFolder();
  // Without the folder there is no file: never the current folder's.
  if (appData.empty()) return false;
  const std::string candidate = appData + "/DAVIZA/Devices/Daviza Desknav/DavizaDevice.xml";
  std::wstring text;
  // Reads the whole file just to prove it readable; path is set only after that.
  // ReadPcEditionDescription therefore reads it twice.
  if (!ReadTextFile(candidate, text)) return false;
  path = candidate;
  return true;
}

bool ReadPcEditionDescription(std::wstring& text) {
  text.clear();
  std::string path;
  return GetPcEditionDescriptionPath(path) && ReadTextFile(path, text);
}

bool HasPcEditionDescription() {
  std::string path;
  return GetPcEditionDescriptionPath(path);
}

bool GetMassStorageUnitId(std::uint32_t& id, const CDriveInfo& drives) {
  id = 0;
  std::wstring text, value;
  if (!ReadMassStorageDescription(text, drives)) return false;
  if (FindTagText(text, L"Id", value) == 0) return false;
  const std::string number = ToNarrowString(Trim(value));
  id = static_cast<std::uint32_t>(std::strtoll(number.c_str(), nullptr, 10));
  return true;
}

bool GetPcEditionUnitId(std::uint32_t& id) {
  id = 0;
  std::wstring text, value;
  if (!ReadPcEditionDescription(text)) return false;
  if (FindTagText(text, L"Id", value) == 0) return false;
  const std::string number = ToNarrowString(Trim(value));
  unsigned long long parsed = std::strtoull(number.c_str(), nullptr, 10);
  // The clamp has to come before the cast: 5000000000 would otherwise wrap to 705032704. It
  // becomes 4294967295 instead, which the next line refuses as no id, just as it does that number
  // itself.
  if (parsed > 0xFFFFFFFFull) parsed = 0xFFFFFFFFull;
  if (parsed == 0xFFFFFFFFull) return false;
  id = static_cast<std::uint32_t>(parsed);
  return true;
}

bool HasAsrDataType(const CDriveInfo& drives) {
  std::wstring text;
  // The result can be ignored: with no description the text is empty and the first search ends the
  // loop with false.
  ReadMassStorageDescription(text, drives);
  std::size_t from = 0;
  for (;;) {
    std::wstring content, name;
    const int at = FindTagText(text.substr(from), L"<DataType>", content);
    if (at == 0) return false;
    from += static_cast<std::size_t>(at);
    FindTagText(content, L"<Name>", name);
    if (SameNoCase(name, L"ASR")) return true;
  }
}

bool FindUpdatePartNumber(const std::wstring& text, const std::wstring& fileName, std::wstring& partNumber) {
  partNumber.clear();
  // "None" anywhere in the name, in this case only, means there is nothing to look up.
  if (fileName.empty() || fileName.find(L"None") != std::wstring::npos) return false;
  return FindInElements(text, L"<UpdateFile>", L"<FileName>", fileName, L"<PartNumber>", partNumber);
}

// The reverse of FindUpdatePartNumber, with the text as second argument; both are wide strings, so
// swapped arguments would still compile.
bool FindUpdateFileName(const std::wstring& partNumber, const std::wstring& text, std::wstring& fileName) {
  fileName.clear();
  if (partNumber.empty() || partNumber.find(L"None") != std::wstring::npos) return false;
  return FindInElements(text, L"<UpdateFile>", L"<PartNumber>", partNumber, L"<FileName>", fileName);
}

std::string ToNarrowString(const std::wstring& text) { return ToUtf8(text); }
std::wstring ToWideString(const std::string& text) { return FromUtf8(text); }

void ToNarrowStrings(std::vector<std::wstring>& in, std::vector<std::string>& out) {
  out.clear();
  for (const std::wstring& s : in) out.push_back(ToNarrowString(s));
  // Emptied only after every string is converted, so an exception on the way leaves the input
  // whole.
  in.clear();
}

void ToWideStrings(std::vector<std::string>& in, std::vector<std::wstring>& out) {
  out.clear();
  for (const std::string& s : in) out.push_back(ToWideString(s));
  in.clear();
}

}  // namespace setup
