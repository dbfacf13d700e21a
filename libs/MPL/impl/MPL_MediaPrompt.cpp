/*
 * Decides whether a path lies on a CD-ROM or removable drive whose disc the user must be asked
 * for. Resolve returns true when there is nothing to ask, returns false after a prompt or a short
 * pause, and throws when the prompt is answered with 2. The drive comes from a probe shared by the
 * whole process or, if none is set, from the mount table.
 */
#include "MPL_MediaPrompt.h"

#include "AFX_Drives.h"
#include "AFX_MessageBox.h"
#include "FIL_FileError.h"
#include "GLO_Exception.h"
#include "THR_Delay.h"
#include "WIN_Path.h"
#include "WIN_ResString.h"
#include "vol.h"

#include <mutex>

namespace dsk {

namespace {

constexpr std::uint32_t kQuietRetryMs = 20000;
constexpr std::uint32_t kRetryPauseMs = 30;
constexpr std::uint32_t kDiskNotInDrive = 4600;

std::mutex g_probeLock;
MediaResolver_t::DriveProbe_t g_probe;

MediaResolver_t::Drive_t MountOf(const std::wstring& path) {
  MediaResolver_t::Drive_t drive;
  vol::Mount_t mount;
  if (!vol::FindMount(vol::ListMounts(), win::FileSystemPath(path), mount)) return drive;
  drive.name = win::FromFileSystemPath(mount.path);
  drive.type = afx::GetDriveType(mount);
  return drive;
}

}  // namespace

int MediaPrompter_t::Prompt(const std::wstring& text, const std::wstring& drive) {
  std::wstring shown = text;
  const std::size_t at = shown.find(L"%s");
  // Only the first %s is replaced; a text without one is shown as it is.
  if (at != std::wstring::npos) shown.replace(at, 2, drive);
  const std::wstring caption = win::ResString_t(kDiskNotInDrive, GLO_HERE).Get();
  return afx::MessageBox(shown, caption,
                         afx::MB_OKCANCEL | afx::MB_ICONWARNING | afx::MB_TASKMODAL | afx::MB_TOPMOST);
}

MediaResolver_t::MediaResolver_t(std::wstring promptText, glo::AutoPtr_t<MediaPrompterIntf_t> prompter,
                                 thr::Event_t terminate)
    : m_promptText(std::move(promptText)), m_prompter(std::move(prompter)), m_terminate(std::move(terminate)) {}

void MediaResolver_t::SetDriveProbe(DriveProbe_t probe) {
  std::lock_guard<std::mutex> lock(g_probeLock);
  g_probe = std::move(probe);
}

bool MediaResolver_t::Resolve(const std::wstring& path) {
  if (m_promptText.empty()) return true;
  Drive_t drive;
  {
    std::unique_lock<std::mutex> lock(g_probeLock);
    // Copied under the lock and called after unlocking, so a slow probe does not block other
    // threads and one that calls SetDriveProbe does not deadlock.
    const DriveProbe_t probe = g_probe;
    lock.unlock();
    drive = probe ? probe(path) : MountOf(path);
  }
  // MountOf leaves the name empty when no mount holds the path, which ends here without a prompt.
  if (drive.name.empty()) return true;
  if (drive.type != afx::DRIVE_CDROM && drive.type != afx::DRIVE_REMOVABLE) return true;
  if (m_prompted) {
    // An attempt 19999 ms after the prompt pauses and returns false; at 20000 ms m_prompted is
    // cleared and the user is asked again.
    if (m_stopwatch.GetElapsed() < kQuietRetryMs) {
      // The user said the disc is back: give the drive time to spin up.
      thr::Delay_t(kRetryPauseMs, m_terminate);
      return false;
    }
    m_prompted = false;
  }
  GLO_ASSERT(m_prompter.Get() != nullptr);
  if (m_prompter->Prompt(m_promptText, drive.name) == 2) {
    throw fil::MediaUnavailable_t(GLO_HERE, L"Drive: " + drive.name);
  }
  m_prompted = true;
  m_stopwatch.Start();
  return false;
}

}  // namespace dsk
