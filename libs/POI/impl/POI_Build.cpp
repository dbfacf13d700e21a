/*
 * Gives the symbols, sounds and categories of a build their ids, and holds the path checks and
 * user messages that go with it. The tables map a canonical path, or a category name, to an id
 * taken from the table's size at insertion, so entries must not be removed singly while ids are in
 * use. Link paths are resolved against the input folder first; the resulting path can then be
 * sorted by extension and given an id.
 */
#include "POI_Build.h"

#include "AFX_MessageBox.h"
#include "GLO_Exception.h"
#include "GLO_NoCase.h"
#include "WIN_Error.h"
#include "WIN_FoundFile.h"
#include "WIN_Locale.h"
#include "WIN_Path.h"
#include "WIN_ResString.h"

#include <climits>
#include <cstdlib>

namespace poi {

namespace {

constexpr std::size_t kTableLimit = 32;
constexpr std::uint16_t kFirstSoundId = 0x2001;

bool HasExtension(const std::wstring& name, const wchar_t* extension) {
  // Keeps size() - 4 from wrapping around on short names. The extension passed in must be four
  // characters long, dot included.
  if (name.size() <= 3) return false;
  return glo::NoCaseEqual_t(win::GetUserLocale())(name.substr(name.size() - 4), extension);
}

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// A file's key in the tables: its canonical path, so that one file reached
// through a linked folder and by a link's resolved path gets one id.
std::wstring TableKey(const std::wstring& path) {
  const std::string real = RealPath(win::FileSystemPath(path));
  return real.empty() ? path : win::FromFileSystemPath(real);
}

}  // namespace

bool PathExists(const std::wstring& path) { return !path.empty() && win::FoundFile_t(path).IsValid(); }

// The second path wins over the first. When neither exists the result is still true and id keeps
// the value it came with; false means a failed lookup or a full table.
bool AssignSymbolId(IdTable_t& symbols, Id_t& id, const std::wstring& groupKey, const std::wstring& first,
                    const std::wstring& second) {
  std::wstring path;
  try {
    if (PathExists(second)) {
      path = second;
    } else if (PathExists(first)) {
      path = first;
    }
  } catch (const win::Error_t&) {
    return false;
  }
  if (path.empty()) return true;
  path = TableKey(path);
  const auto known = symbols.find(path);
  if (known != symbols.end()) {
    id = known->second;
    return true;
  }
  // Checked after the search, so a file already in a full table still gets its id. New ids run
  // from 0 to 31.
  if (symbols.size() >= kTableLimit) {
    afx::MessageBox(win::ResString_t(11302, GLO_HERE).Format(groupKey, GLO_HERE), afx::MB_ICONWARNING | afx::MB_OK);
    return false;
  }
  id = static_cast<std::uint16_t>(symbols.size());
  symbols.emplace(path, id.Get());
  return true;
}

bool AssignSoundId(const std::wstring& path, IdTable_t& sounds, Id_t& id) {
  if (!PathExists(path)) return false;
  const std::wstring key = TableKey(path);
  const auto known = sounds.find(key);
  if (known != sounds.end()) {
    id = known->second;
  } else {
    // Sound ids count up from 0x2001: the third distinct file gets 0x2003.
    id = static_cast<std::uint16_t>(kFirstSoundId + sounds.size());
    sounds.emplace(key, id.Get());
  }
  return true;
}

bool AssignLinkedSoundId(const std::wstring& path, IdTable_t& sounds, Id_t& id, std::int32_t& audioKind) {
  AssignSoundId(path, sounds, id);
  // The word is matched with its case and anywhere in the path, folder names included.
  if (id.IsSet()) audioKind = path.find(L"Wayteller") != std::wstring::npos ? 2 : 1;
  return id.IsSet();
}

void AssignCategoryId(const std::wstring& name, IdTable_t& categories, Id_t& id, const std::wstring& folderText) {
  const auto known = categories.find(name);
  if (known != categories.end()) {
    id = known->second;
    return;
  }
  // With a full table the user is warned and id is left as it was; callers can tell only by
  // looking at id.
  if (categories.size() >= kTableLimit) {
    afx::MessageBox(win::ResString_t(11303, GLO_HERE).Format(folderText, GLO_HERE), afx::MB_ICONWARNING | afx::MB_OK);
    return;
  }
  id = static_cast<std::uint16_t>(categories.size());
  categories.emplace(name, id.Get());
}

void AskContinueAfterInvalidFile(const std::wstring& fullPath, const std::wstring& reason) {
  std::wstring text = win::ResString_t(11304, GLO_HERE).Format(fullPath, GLO_HERE);
  if (!reason.empty()) text += L"\n\n" + reason;
  // Answering No ends the work by exception; any other answer returns, and the caller goes on.
  if (afx::MessageBox(text, afx::MB_YESNO) == afx::IDNO) {
    throw glo::InvalidInput_t(win::ResString_t(11305, GLO_HERE).Get(), GLO_HERE);
  }
}

void ReportDataFormatError(std::size_t line, const std::wstring& fullPath, const std::wstring& reason) {
  std::wstring text = win::ResString_t(11306, GLO_HERE).Format({std::to_wstring(line), fullPath}, GLO_HERE);
  if (!reason.empty()) text += L"\n\n" + reason;
  afx::MessageBox(text, afx::MB_ICONWARNING | afx::MB_OK);
}

std::wstring ResolveLinkPath(const std::wstring& path, const std::wstring& inputFolder) {
  // The path goes to realpath as a C string, which would end at an embedded null character and so
  // name another file.
  if (path.empty() || path.find(L'\0') != std::wstring::npos) return {};
  const std::wstring joined = path.front() == L'/' ? path : inputFolder + L"/" + path;
  const std::string root = RealPath(win::FileSystemPath(inputFolder));
  const std::string target = RealPath(win::FileSystemPath(joined));
  // Both sides resolved: "..", symbolic links and absolute paths can only
  // land inside the input folder.
  if (root.empty() || target.empty()) return {};
  // The added slash keeps out siblings that share a prefix: with root "/in", "/in/a.bmp" passes
  // and "/input/a.bmp" does not.
  if (target != root && target.compare(0, root.size() + 1, root + "/") != 0) return {};
  return win::FromFileSystemPath(target);
}

bool IsPoiInputFile(const std::wstring& name) { return HasExtension(name, L".csv") || HasExtension(name, L".gpx"); }
bool IsBmpFile(const std::wstring& name) { return HasExtension(name, L".bmp"); }
bool IsWavFile(const std::wstring& name) { return HasExtension(name, L".wav"); }
bool IsMp3File(const std::wstring& name) { return HasExtension(name, L".mp3"); }
bool IsJpgFile(const std::wstring& name) { return HasExtension(name, L".jpg"); }

}  // namespace poi
