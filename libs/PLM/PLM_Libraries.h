// The program's one contact with the HotSync desktop: its three libraries,
// the HotSync users and their card volumes, conduit registrations, and the
// install queue for a user's next HotSync.
#pragma once

#include "GLO_Exception.h"
#include "GLO_NonCopyable.h"

#include <cstdint>
#include <map>
#include <string>

namespace plm {

// The desktop's failures. All are communications errors with an empty message.
class Exception_t : public glo::CommunicationsError_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line);
};

class PalmMissing_t : public Exception_t {
 public:
  using Exception_t::Exception_t;
};

class UserDataMissing_t : public Exception_t {
 public:
  using Exception_t::Exception_t;
};

class InstaideMissing_t : public Exception_t {
 public:
  using Exception_t::Exception_t;
};

// A failed library call: "Error code: " and the result; the sub-id is the result.
class Error_t : public Exception_t {
 public:
  Error_t(const char* sourceFile, std::uint16_t line, std::int32_t code);
  std::int32_t GetCode() const { return m_code; }

 private:
  std::int32_t m_code;
};

// A failed conduit query; not a communications error.
class ConError_t : public glo::Exception_t {
 public:
  ConError_t(const char* sourceFile, std::uint16_t line, std::int32_t code);
  std::int32_t GetCode() const { return m_code; }

 private:
  std::int32_t m_code;
};

// The three libraries, loaded for the object's life: the conduit manager from
// the search path, the other two from the desktop's folder. Once loaded, the
// entries of a library stay bound for the rest of the run.
class Libraries_t : private glo::NonCopyable_t {
 public:
  Libraries_t();
  virtual ~Libraries_t();
};

// A conduit's registration record, freed with the object.
class Conduit_t : private glo::NonCopyable_t {
 public:
  explicit Conduit_t(const std::string& creator);
  virtual ~Conduit_t();

 private:
  std::uintptr_t m_record = 0;
};

using UserMap_t = std::map<std::wstring, std::uint32_t>;
using VolumeMap_t = std::map<std::wstring, std::uint32_t>;

// Media types of volumes that are not cards for the user.
constexpr std::uint32_t kMediaPose = 0x706F7365;  // 'pose'
constexpr std::uint32_t kMediaPnps = 0x706E7073;  // 'pnps'

// Marked "loads" when the call holds the libraries itself; the others need a
// Libraries_t held by the caller (else they load by base name, which finds
// nothing outside the search path and throws the missing library's error).
bool IsPalmDesktopInstalled();                               // loads
bool IsConduitInstalled(const std::string& creator);
UserMap_t GetHotSyncUsers();
std::uint32_t GetUserIdFromName(const std::wstring& name);  // loads
std::wstring GetDataFolder();                                // loads
std::wstring GetUserFolder(std::uint32_t userId);            // loads
VolumeMap_t GetUserVolumes(const std::wstring& userName);
// The last volume in the desktop's order whose name matches exactly.
std::uint32_t FindVolumeByName(std::uint32_t userId, const std::wstring& name);
// Queue a file for the next HotSync: into handheld memory, or onto a card.
// A busy queue (-512) is prepared once and asked again.
void InstallToHandheld(const std::wstring& userName, const std::wstring& path);
void InstallToCard(std::uint32_t userId, std::uint32_t volumeId, const std::wstring& path);

// Text to and from the desktop, in the ANSI code page of the user's locale.
std::string ToDesktop(const std::wstring& text);
std::wstring FromDesktop(const char* text);

}  // namespace plm
