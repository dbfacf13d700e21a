// The storage locations of a Windows Mobile handheld.
#include "GDX_WindowsMobileTransfer.h"

#include "GDX_UnitPath.h"
#include "PPD_Rapi.h"
#include "PPD_SettingsDialog.h"
#include "WIN_ResString.h"

#include <algorithm>
#include <cwctype>

namespace gdx {

namespace {

// Compares without regard to case. The sizes must be compared first, because std::equal reads as
// many characters from b as a has and would otherwise run past the end of a shorter b.
bool SameText(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towupper(static_cast<wint_t>(x)) == std::towupper(static_cast<wint_t>(y));
         });
}

// The text before the first "/" after the first character.
std::wstring RootOf(const std::wstring& path) {
  // The search starts at index 1 to pass over a leading slash: "/Storage/Daviza/a.img" gives
  // "/Storage", and "Storage/a.img" gives "Storage". A path without a further slash is returned
  // whole.
  const std::wstring::size_type slash = path.empty() ? std::wstring::npos : path.find(L'/', 1);
  return slash == std::wstring::npos ? path : path.substr(0, slash);
}

}  // namespace

WindowsMobileLocationList_t::WindowsMobileLocationList_t(const ui::Window_t& parent,
                                                         const std::wstring& deviceFilePath,
                                                         const std::vector<std::wstring>& candidates,
                                                         bool showFreeSpace, const std::wstring& rememberedName)
    : WindowsMobileLocationList_t(deviceFilePath, candidates, showFreeSpace) {
  CreateDialog(parent, rememberedName);
}

WindowsMobileLocationList_t::WindowsMobileLocationList_t(const std::wstring& deviceFilePath,
                                                         const std::vector<std::wstring>& candidates,
                                                         bool showFreeSpace) {
  Init(deviceFilePath, candidates, showFreeSpace);
}

void WindowsMobileLocationList_t::CreateDialog(const ui::Window_t& parent, const std::wstring& rememberedName) {
  GLO_ASSERT(!m_dialog);
  std::vector<const ppd::LocationIntf_t*> shown;
  // The dialog receives pointers into m_locations in the same order. Reloading the list while the
  // dialog uses them would leave them dangling, and GetSelected relies on the dialog's index
  // matching this order.
  for (const WindowsMobileLocation_t& location : m_locations) shown.push_back(&location);
  m_dialog = std::make_unique<ppd::SettingsDialog_t>(parent, shown, m_showFreeSpace, rememberedName);
}

// Defined here, where the dialog's header is included, because destroying m_dialog needs the
// complete type.
WindowsMobileLocationList_t::~WindowsMobileLocationList_t() = default;

void WindowsMobileLocationList_t::Init(const std::wstring& deviceFilePath, const std::vector<std::wstring>& candidates,
                                       bool showFreeSpace) {
  m_deviceFilePath = deviceFilePath;
  m_candidates = candidates;
  m_showFreeSpace = showFreeSpace;
  LoadLocations();
}

void WindowsMobileLocationList_t::LoadLocations() {
  m_locations.clear();
  // Finds the first folder of the description file's path: "/Storage/Daviza/DavizaDevice.XML"
  // gives "Storage", "/Daviza/DavizaDevice.XML" gives "Daviza".
  std::wstring first = m_deviceFilePath;
  if (!first.empty() && first.front() == L'/') first.erase(0, 1);
  first = first.substr(0, first.find(L'/'));
  const bool storageHandheld = SameText(first, L"Storage");
  for (const std::wstring& candidate : m_candidates) {
    // A path from the description file that would leave the handheld's
    // folders is never offered.
    if (candidate.empty() || !IsHarmlessUnitPath(candidate)) continue;
    const std::wstring root = RootOf(candidate);
    ppd::RapiFind_t find;
    find.FindFirst(root);
    // Only the root folder has to exist. The candidate file itself may be missing and is still
    // offered.
    if (!find.Found()) continue;
    const std::wstring folder = !root.empty() && root.front() == L'/' ? root.substr(1) : root;
    // Such folders appear under a resource text instead of their own name. Storage counts only if
    // the description file was found there too; otherwise it is listed as "Storage".
    const bool memory = SameText(folder, L"Daviza") || (storageHandheld && SameText(folder, L"Storage"));
    const std::wstring name = memory ? win::ResString_t(8437, GLO_HERE).Get() : folder;
    // The same search object now looks for the file itself, and a missing one counts as 0 bytes
    // used.
    find.FindFirst(candidate);
    // Only the chooser's column is 32 bits wide: a larger file shows as full.
    const std::uint32_t used =
        find.Found() ? static_cast<std::uint32_t>(std::min<std::uint64_t>(find.GetSize(), 0xFFFFFFFFu)) : 0;
    // The leading slash was removed from folder above, so both "/Storage" and "Storage" are
    // queried as "/Storage".
    Add(WindowsMobileLocation_t(candidate, name, ppd::GetDiskFreeSpace(L"/" + folder), used));
  }
}

// Returns a copy, or an unset value if there is no dialog, no selection, or an index outside the
// list.
glo::Optional_t<WindowsMobileLocation_t> WindowsMobileLocationList_t::GetSelected() const {
  if (m_locations.empty() || !m_dialog) return {};
  const glo::Optional_t<int> index = m_dialog->GetSelectedIndex();
  if (!index.IsSet() || index.Get() < 0 || static_cast<std::size_t>(index.Get()) >= m_locations.size()) return {};
  return m_locations[static_cast<std::size_t>(index.Get())];
}

}  // namespace gdx
