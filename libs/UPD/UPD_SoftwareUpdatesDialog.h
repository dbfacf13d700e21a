// The offer of a newer build: product, version, size and estimated time,
// the changes, and the question. "Yes" downloads the installer and its
// signature into place; "No" declines. Resizable; the window rectangle is
// kept in the settings.
#pragma once

#include "AFX_Resizable.h"
#include "GLO_NonCopyable.h"
#include "UPD_Updater.h"
#include "WIN_SmartTempFile.h"

#include <functional>
#include <string>

namespace upd {

// The offer texts, for a version, a size in kilobytes and a change text.
std::wstring FormatVersion(const win::FileVersion_t& version);
// Only a bare LF becomes CR LF; an existing CR LF stays as it is.
std::wstring ToDialogLineEnds(const std::wstring& text);
// The longest line the offer shows: the edit lays out one long line in a
// time that grows with the square of its length (a minute for a million
// characters).
constexpr std::size_t kLongestShownLine = 1024;
// Lines longer than that are broken with CR LF after their last blank
// within it, or at it where none is; nothing is taken away.
std::wstring BreakLongLines(const std::wstring& text, std::size_t longest = kLongestShownLine);
// The most lines the offer shows: the edit keeps each line as a block of
// its own (a million empty lines took seconds and a gigabyte), while a
// description of changes has a few dozen. A text broken by BreakLongLines
// into lines of kLongestShownLine keeps a million characters whole.
constexpr std::size_t kMostShownLines = 2048;
// The text's first lines up to the most (a line ends at CR LF, LF or CR);
// where more follow, a line of "\u2026" (an ellipsis) takes their place.
std::wstring CutManyLines(const std::wstring& text, std::size_t most = kMostShownLines);

std::wstring FormatOffer(const std::wstring& productName, const UpdateFile_t& file);

// Asked before a download whether open documents were saved; false keeps
// the offer from downloading. Null: nothing to save.
void SetSaveAllModified(std::function<bool()> save);

class SoftwareUpdatesDialog_t : public afx::Dialog_t, private glo::NonCopyable_t {
 public:
  // The update must hold exactly one file.
  explicit SoftwareUpdatesDialog_t(const Update_t& update);
  ~SoftwareUpdatesDialog_t() override;

  bool IsDownloaded() const { return m_downloaded; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  Update_t m_update;
  win::SmartTempFileList_t m_tempFiles;
  bool m_downloaded = false;
};

}  // namespace upd
