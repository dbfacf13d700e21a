/*
 * Shows the offer of one update and, on OK, downloads the installer with its signature and moves
 * both into the update folder. The change text passes through three steps before it is shown: line
 * ends, breaking of long lines, cutting of surplus lines. OK first runs the save callback shared
 * through a mutex, and a refusal skips the download. The dialog ends with IDOK whether or not
 * anything was fetched, so the caller must ask IsDownloaded.
 */
#include "UPD_SoftwareUpdatesDialog.h"

#include "GLO_Time.h"
#include "NET_TextHttpXferDlg.h"
#include "WIN_Folders.h"
#include "WIN_Path.h"
#include "WIN_RegKey.h"
#include "WIN_ResString.h"
#include "WIN_SiblingTempFile.h"
#include "syserr.h"

#include <cstdio>
#include <mutex>

namespace upd {

namespace {

constexpr std::uint32_t kDialogId = 9802;
enum : int { kMessageId = 9803, kChangesId = 9804, kQuestionId = 9806, kChangesLabelId = 9820 };
enum : int { kNear = 0, kFar = 1, kBoth = 2, kCentre = 3 };

// Guards g_saveAllModified, which is replaced by SetSaveAllModified and copied in OnOK.
std::mutex g_saveMutex;
std::function<bool()> g_saveAllModified;

void Move(const std::wstring& from, const std::wstring& to) {
  if (!win::RenameIntoPlace(win::FileSystemPath(from), win::FileSystemPath(to))) {
    // Must follow the failed rename directly, before another call can change errno.
    syserr::SetLastErrorFromErrno();
    throw UpdateFailure_t(GLO_HERE);
  }
}

}  // namespace

std::wstring FormatVersion(const win::FileVersion_t& v) {
  return std::to_wstring(v.major) + L"." + std::to_wstring(v.minor) + L"." + std::to_wstring(v.build) + L"." +
         std::to_wstring(v.revision);
}

std::wstring ToDialogLineEnds(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Looks back in the input, not in the output: "a\nb\r\nc" becomes "a\r\nb\r\nc". A lone CR is
    // passed on unchanged.
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
    out += text[i];
  }
  return out;
}

// Copies character by character and breaks when a full line is about to get one more. With longest
// 5, "ab cdef" is full at "ab cd", breaks after the blank and gives "ab ", CR LF, "cdef". A line
// of exactly 5 stays whole. longest must not be zero, as it is a divisor.
std::wstring BreakLongLines(const std::wstring& text, std::size_t longest) {
  std::wstring out;
  out.reserve(text.size() + 2 * (text.size() / longest));
  std::size_t start = 0;  // of the line in out
  for (const wchar_t c : text) {
    if (c == L'\r' || c == L'\n') {
      out += c;
      start = out.size();
      continue;
    }
    if (out.size() - start == longest) {
      std::size_t at = out.size();
      while (at > start && out[at - 1] != L' ' && out[at - 1] != L'\t') --at;
      // No blank in the line: the break goes at its end, so "abcdef" with longest 5 becomes
      // "abcde" and "f".
      if (at == start) at = out.size();
      out.insert(at, L"\r\n");
      // Skips the inserted CR LF. The characters moved to the new line are fewer than longest,
      // since at least one stayed before the break.
      start = at + 2;
    }
    out += c;
  }
  return out;
}

std::wstring CutManyLines(const std::wstring& text, std::size_t most) {
  std::size_t lines = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'\r' && text[i] != L'\n') continue;
    // Steps over the LF so that CR LF counts as one line end.
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    // With most 2, "a\nb\nc" becomes "a\nb\n" and the ellipsis, while "a\nb\n" comes back whole
    // because nothing follows its last line end.
    if (lines == most) return i + 1 == text.size() ? text : text.substr(0, i + 1) + L"\u2026";
    ++lines;
  }
  return text;
}

// The size is in kilobytes: 9216 gives 9437184 bytes, and 9437184 / 4608 a time span of 2048. In
// 32 bits, 4194304 kilobytes would wrap to 0.
std::wstring FormatOffer(const std::wstring& productName, const UpdateFile_t& file) {
  // 64 bits: a size of 4 GiB or more must not wrap.
  const std::uint64_t bytes = std::uint64_t{file.size} * 1024;
  return win::ResString_t(9811, GLO_HERE)
      .Format({productName, FormatVersion(file.version), win::FormatByteSize(bytes),
               glo::TimeSpan_t(static_cast<double>(bytes) / 4608.0).Format()},
              GLO_HERE);
}

void SetSaveAllModified(std::function<bool()> save) {
  std::lock_guard<std::mutex> lock(g_saveMutex);
  g_saveAllModified = std::move(save);
}

SoftwareUpdatesDialog_t::SoftwareUpdatesDialog_t(const Update_t& update)
    : afx::Dialog_t(kDialogId, win::GetProductSettingsKey(), L"SoftwareUpdatesDialog"), m_update(update) {
  // OnInitDialog and OnOK take front() of the list, which is undefined for an empty one.
  GLO_ASSERT(m_update.GetUpdateFiles().size() == 1);
}

SoftwareUpdatesDialog_t::~SoftwareUpdatesDialog_t() = default;

bool SoftwareUpdatesDialog_t::OnInitDialog() {
  const bool result = afx::NoRegDialog_t::OnInitDialog();
  AddControl(kMessageId, kBoth, kNear);
  AddControl(kChangesLabelId, kBoth, kNear);
  AddControl(kChangesId, kBoth, kBoth);
  AddControl(kQuestionId, kBoth, kFar);
  AddControl(ui::IDOK, kCentre, kFar);
  AddControl(ui::IDCANCEL, kCentre, kFar);
  const ui::Rect_t rect = GetWindow().GetWindowRect();
  // The size is read before RestorePosition, which may change it, so the smallest size is that of
  // the template and not the one last saved.
  SetMinTrackSize(ui::Size_t{rect.Width(), rect.Height()});
  RestorePosition();
  const UpdateFile_t& file = m_update.GetUpdateFiles().front();
  GetDlgItem(kChangesId).SetWindowText(CutManyLines(BreakLongLines(ToDialogLineEnds(file.changeDescription))));
  GetDlgItem(kMessageId).SetWindowText(FormatOffer(m_update.GetProductName(), file));
  GetDlgItem(kQuestionId)
      .SetWindowText(win::ResString_t(9812, GLO_HERE)
                         .Format({m_update.GetProductName(), FormatVersion(file.version)}, GLO_HERE));
  return result;
}

// The callback is copied under the lock and called outside it, so it may take its time or call
// SetSaveAllModified without a deadlock.
void SoftwareUpdatesDialog_t::OnOK() {
  SavePosition();
  std::function<bool()> save;
  {
    std::lock_guard<std::mutex> lock(g_saveMutex);
    save = g_saveAllModified;
  }
  if (!save || save()) {
    const UpdateFile_t& file = m_update.GetUpdateFiles().front();
    // The installer and its detached signature, fetched together.
    const std::vector<net::HttpXferItem_t> items{{file.size, file.location}, {1, file.location + L".sig"}};
    // The names are used by index below, installer first and signature second, so the list must
    // start empty.
    m_tempFiles.Clear();
    const std::wstring title =
        win::ResString_t(9830, GLO_HERE).Format(m_update.GetProductName(), GLO_HERE);
    int result = ui::IDCANCEL;
    {
      // Fetched beside their places: the temporary folder is often another
      // file system (a tmpfs), which a rename cannot leave.
      net::HttpXferDialog_t download(items, &m_tempFiles, true, glo::Optional_t<std::wstring>(title),
                                     GetUpdateFolder());
      result = download.DoModal();
    }
    if (result == ui::IDOK) {
      if (m_tempFiles.GetNames().size() != items.size()) throw InvalidResponse_t(GLO_HERE);
      // Each rename replaces what an earlier update left.
      Move(m_tempFiles.GetNames()[0], GetInstallerPath());
      Move(m_tempFiles.GetNames()[1], GetSignaturePath());
      // Reached after both moves have succeeded, since Move throws on failure.
      m_downloaded = true;
    }
  }
  EndDialog(ui::IDOK);
}

}  // namespace upd
