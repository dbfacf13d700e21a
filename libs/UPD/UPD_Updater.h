// Software update: asks the update server whether a newer build of the
// program exists, offers the newest acceptable one, downloads it, checks its
// signature, starts it and has the program close. Also removes an installer
// that an earlier update left behind.
#pragma once

#include "GLO_Exception.h"
#include "GLO_Optional.h"
#include "GLO_WinError.h"
#include "NET_Exceptions.h"
#include "NET_ServerSession.h"
#include "UPDPC2_Documents.h"
#include "WIN_ConstRegValue.h"
#include "WIN_FileMetaData.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace upd {

constexpr std::int32_t kSchemaResourceId = 9801;

// The largest installer an offer may announce, in kilobytes: a gigabyte,
// many times the program's own installer, and still what a download into
// the cache folder and its check may take on any machine the program runs
// on. The offer comes over plain HTTP: a size past this is no installer.
constexpr std::uint32_t kMaxInstallerKb = 1024 * 1024;

// Ends an update check quietly; the base of the next three.
class UpdaterException_t : public glo::Exception_t {
 public:
  UpdaterException_t(const char* sourceFile, std::uint16_t line, const std::wstring& message = std::wstring())
      : glo::Exception_t(sourceFile, line, message) {}
};

class UpdateNotDownloadedException_t : public UpdaterException_t {
 public:
  UpdateNotDownloadedException_t(const char* sourceFile, std::uint16_t line)
      : UpdaterException_t(sourceFile, line, L"Update Download Not Completed") {}
};

class UserDeclinedUpdateException_t : public UpdaterException_t {
 public:
  UserDeclinedUpdateException_t(const char* sourceFile, std::uint16_t line)
      : UpdaterException_t(sourceFile, line, L"User declined update") {}
};

class UpdateAvailabilityUnknownException_t : public UpdaterException_t {
 public:
  UpdateAvailabilityUnknownException_t(const char* sourceFile, std::uint16_t line)
      : UpdaterException_t(sourceFile, line, L"Update availability could not be determined") {}
};

// A response offers nothing acceptable.
class NoUpdateAvailable_t : public glo::Exception_t {
 public:
  NoUpdateAvailable_t(const char* sourceFile, std::uint16_t line) : glo::Exception_t(sourceFile, line, std::wstring()) {}
};

// The update folder cannot be made or the download cannot be moved.
class UpdateFailure_t : public win::Error_t {
 public:
  UpdateFailure_t(const char* sourceFile, std::uint16_t line) : win::Error_t(sourceFile, line) {}
};

// The answer holds no response, or its root is no Responses document.
class InvalidResponse_t : public net::InvalidResponse_t {
 public:
  InvalidResponse_t(const char* sourceFile, std::uint16_t line) : net::InvalidResponse_t(sourceFile, line, "", "") {}
  const std::wstring& GetExtra() const { return m_extra; }

 private:
  std::wstring m_extra;
};

struct UpdateFile_t {
  explicit UpdateFile_t(const updpc2::Update_t& update);
  UpdateFile_t() = default;

  win::FileVersion_t version;
  std::wstring changeDescription;
  std::uint32_t size = 0;  // kilobytes
  std::wstring location;
  std::wstring buildType;
};

class UpdateFilesList_t : public std::vector<UpdateFile_t> {
 public:
  // Appends the highest acceptable update of the response, if any: newer
  // than the program, "Release" (or, for a build that is not a release,
  // also "Beta"), and announcing at most kMaxInstallerKb.
  void AddNewest(const updpc2::Response_t& response);
  void AddNewest(const updpc2::Response_t& response, const win::FileVersion_t& program, bool releaseBuild);
  // The newest update that would be acceptable but for its size, when it
  // is newer than the one taken: the user hears of it rather than of
  // nothing, or of the older one alone.
  const glo::Optional_t<UpdateFile_t>& GetTooLarge() const { return m_tooLarge; }

 private:
  glo::Optional_t<UpdateFile_t> m_tooLarge;
};

class Update_t {
 public:
  Update_t(const std::wstring& productName, const updpc2::Response_t& response);
  const std::wstring& GetProductName() const { return m_productName; }
  const UpdateFilesList_t& GetUpdateFiles() const { return m_files; }

 private:
  std::wstring m_productName;
  UpdateFilesList_t m_files;
};

// "UpdateUrlPath" and "UpdatePCUpdateServletName" of the machine-wide maker
// key, with their defaults; read once.
class UpdateSettings_t {
 public:
  static const UpdateSettings_t& Instance();
  std::wstring GetUrlPath() const;
  std::wstring GetServletName() const;

 private:
  UpdateSettings_t();
  std::unique_ptr<win::ConstRegValue_t<std::wstring>> m_urlPath;
  std::unique_ptr<win::ConstRegValue_t<std::wstring>> m_servletName;
};

// The object path of the update request on the server.
std::wstring GetServletPath();

// The program's part number with the operating system's suffixes first
// (Windows version numbers: "W7" from 0x601, "VS" from 0x600, "XP" from
// 0x501, "2K" from 0x500), then itself.
std::vector<std::wstring> GetPartNumberCandidates(const std::wstring& partNumber, std::uint16_t osVersion);
// The operating system version the candidates are formed for. This system
// has none of those versions: 0 unless a caller set another.
std::uint16_t GetOsVersion();
void SetOsVersion(std::uint16_t version);

updpc2::Requests_t BuildRequests(std::uint16_t language);
updpc2::Responses_t SendRequests(net::ServerSession_t& session, const updpc2::Requests_t& requests);
// The first response, in candidate order, with an acceptable update; else
// the first that answers a candidate at all. None answers: InvalidResponse_t.
Update_t ChooseUpdate(const std::vector<updpc2::Response_t>& responses, const std::vector<std::wstring>& candidates);

// "Daviza Software Updates/" in the user's private cache folder, made (0700,
// owned by the user) when missing; downloads are written there and renamed
// into place. Throws UpdateFailure_t.
std::wstring GetUpdateFolder();
// The update folder, then the product name and ".exe".
std::wstring GetInstallerPath();
// The downloaded signature beside the installer.
std::wstring GetSignaturePath();
// Deletes an installer (and its signature) left from an earlier update, and
// the parts of downloads a run that ended mid-way left beside them; at the
// program's start, when no download runs. Never throws UpdateFailure_t or
// win::Error_t.
void RemoveDownloadedUpdate();

// Starts the verified installer: the descriptor of the checked file and its
// path. False when it could not be started.
class InstallerLauncherIntf_t {
 public:
  virtual ~InstallerLauncherIntf_t() = default;
  virtual bool Launch(int fd, const std::wstring& path) = 0;
};
// Null restores the launcher that spawns the program.
void SetInstallerLauncher(InstallerLauncherIntf_t* launcher);

class Updater_t {
 public:
  Updater_t();
  virtual ~Updater_t();
  bool IsUpdateAvailable();
  // An update newer than the one offered (if any) that is larger than the
  // program downloads; null when there is none. After IsUpdateAvailable.
  const UpdateFile_t* GetTooLargeUpdate() const;
  // Returns only when the installer was started.
  virtual void Run();

 protected:
  void RequestUpdates();
  void StartInstaller(const UpdateFile_t& file);

 private:
  std::unique_ptr<Update_t> m_update;
};

// The system menu's "Check for Software Updates": on success the main window
// is asked to close.
void CheckForUpdates();

}  // namespace upd
