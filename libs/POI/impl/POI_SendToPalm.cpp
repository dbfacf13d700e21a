// The POI file to a Palm handheld: queued with the HotSync desktop for the
// user's next HotSync, into handheld memory or onto a card volume.
#include "POI_SendFunctions.h"

#include "POI_Cancel.h"
#include "POI_UnitWrites.h"

#include "AFX_MessageBox.h"
#include "GDX_Palm.h"
#include "PLM_ImgToPdb.h"
#include "PLM_Libraries.h"
#include "WIN_Error.h"
#include "WIN_Folders.h"
#include "WIN_ResString.h"
#include "WIN_SmartTempFile.h"
#include "syserr.h"

#include <filesystem>

namespace poi {

namespace {

constexpr unsigned kWarningIcon = 0x30;

// The staged copy goes however the send ends: the desktop's queue holds its
// own copy once it took the file, and none is wanted otherwise.
class Staged_t {
 public:
  Staged_t() = default;
  ~Staged_t() {
    if (!path.empty()) win::DeleteFile(path);
  }
  Staged_t(const Staged_t&) = delete;
  Staged_t& operator=(const Staged_t&) = delete;
  std::wstring path;
};

// The user and the location are the panel's, read on the window's thread.
class PalmWrite_t : public UnitWrite_t {
 public:
  explicit PalmWrite_t(gdx::Palm_t& device)
      : UnitWrite_t(L"palm:" + device.GetUserName()),
        m_user(device.GetUserName()),
        m_location(device.GetInstallLocation()) {}

  bool Send(const std::wstring& poiFile, const Cancel_t* cancel, const std::function<void()>& read) override {
    const plm::Libraries_t libraries;
    Staged_t staged;
    try {
      if (m_location == win::ResString_t(8116, GLO_HERE).Get()) {
        staged.path = win::OwnTempPath(win::own_temp::kPalmPoi);
        plm::FileToStreamPdb(poiFile, staged.path, L"POI.VLX");
        Check(cancel, GLO_HERE);
        plm::InstallToHandheld(m_user, staged.path);
      } else {
        const std::wstring card = win::OwnTempPath(win::own_temp::kPalmCardPoi);
        win::DeleteFile(card);
        const std::uint32_t user = plm::GetUserIdFromName(m_user);
        const std::uint32_t volume = plm::FindVolumeByName(user, m_location);
        // Copied, not moved: the built file stays the user's whatever the desktop answers.
        staged.path = card;
        std::error_code error;
        std::filesystem::copy_file(poiFile, card, std::filesystem::copy_options::overwrite_existing, error);
        if (error) throw win::Error_t(GLO_HERE, syserr::FromErrno(error.value()));
        Check(cancel, GLO_HERE);
        plm::InstallToCard(user, volume, card);
      }
      // The queue holds the whole file only once the desktop has taken it.
      Handed(cancel);
      return true;
    } catch (const plm::Error_t&) {
      // The box waits on the user: the built file goes first.
      Tell(cancel, read, win::ResString_t(5793, GLO_HERE).Get(), kWarningIcon);
      return false;
    }
  }

 private:
  std::wstring m_user;
  std::wstring m_location;
};

}  // namespace

bool SendToPalm(const std::wstring& poiFile, gdx::Palm_t& device, const std::function<void()>& read,
                const Cancel_t* cancel, const RunWrite_t& run) {
  return RunWrite(std::make_unique<PalmWrite_t>(device), poiFile, read, cancel, run);
}

}  // namespace poi
