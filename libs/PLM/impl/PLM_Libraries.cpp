// The desktop calls behind the plm operations.
#include "PLM_Libraries.h"

#include "GLO_StringConv.h"
#include "WIN_Locale.h"
#include "hsd.h"

#include <atomic>
#include <vector>

namespace plm {

namespace {

// Turns the desktop's three libraries into calls that return values or throw. They all go through
// the one object hsd::Desktop(), and g_bound remembers across the run which libraries it has
// loaded. Libraries_t loads all three, finding the folder of the last two through the first; Bound
// is the fallback that loads a library by base name when it is not bound yet. Text crosses through
// ToDesktop and FromDesktop, and Check turns a non-zero result into Error_t, though some calls
// have their own rule for success.
constexpr const char* kCondMgr = "CondMgr.dll";
constexpr const char* kUserData = "UserData.dll";
constexpr const char* kInstAide = "InstAide.dll";

// The order is that of kNames in Bound, which is indexed by it; kLibraries is the count and sizes
// g_bound.
enum Library_e { kConduits, kUsers, kInstall, kLibraries };

// Which libraries have been bound in this run; a binding never goes away.
std::atomic<bool> g_bound[kLibraries];

[[noreturn]] void ThrowMissing(Library_e library, const char* file, std::uint16_t line) {
  if (library == kConduits) throw PalmMissing_t(file, line);
  if (library == kUsers) throw UserDataMissing_t(file, line);
  throw InstaideMissing_t(file, line);
}

// Binds a library on its first use by base name, as the import does.
hsd::Desktop_t& Bound(Library_e library) {
  static const char* const kNames[] = {kCondMgr, kUserData, kInstAide};
  if (!g_bound[library]) {
    if (!hsd::Desktop().Load(std::string(), kNames[library])) ThrowMissing(library, GLO_HERE);
    g_bound[library] = true;
  }
  return hsd::Desktop();
}

void Check(std::int32_t result, const char* file, std::uint16_t line) {
  if (result != 0) throw Error_t(file, line, result);
}

std::string Text(const std::vector<char>& buffer) { return std::string(buffer.data()); }

// Reads a volume's name: 256 bytes, then once the size the desktop asks for.
std::wstring VolumeName(std::uint32_t user, std::uint32_t volume) {
  std::uint32_t size = 256;
  std::vector<char> buffer(size + 1, '\0');
  std::int32_t result = Bound(kUsers).GetVolumeName(user, volume, buffer.data(), size);
  // The call has put the size it wants into size. One second try is made for 257 to 65536 bytes;
  // any other failure, or a second one, throws in Check.
  if (result == hsd::kBufferTooSmall && size > 256 && size <= 0x10000) {
    buffer.assign(size + 1, '\0');
    result = Bound(kUsers).GetVolumeName(user, volume, buffer.data(), size);
  }
  Check(result, GLO_HERE);
  return FromDesktop(buffer.data());
}

std::vector<std::uint32_t> VolumeIds(std::uint32_t user, std::uint16_t count) {
  std::vector<std::uint32_t> ids(count);
  std::uint16_t filled = count;
  Check(Bound(kUsers).GetVolumeIds(user, ids.data(), filled), GLO_HERE);
  // filled comes back as the number written: fewer drop the unused tail, and a number above count
  // is ignored.
  ids.resize(std::min(filled, count));
  return ids;
}

// prepare runs only after a busy answer, and its failure is thrown without a second call. A second
// busy answer is thrown like any other error.
template <typename Call, typename Prepare>
void InstallWithRetry(Call call, Prepare prepare) {
  std::int32_t result = call();
  if (result == hsd::kQueueBusy) {
    Check(prepare(), GLO_HERE);
    result = call();
  }
  Check(result, GLO_HERE);
}

}  // namespace

Exception_t::Exception_t(const char* sourceFile, std::uint16_t line)
    : glo::CommunicationsError_t(sourceFile, line, std::wstring()) {}

Error_t::Error_t(const char* sourceFile, std::uint16_t line, std::int32_t code)
    : Exception_t(sourceFile, line), m_code(code) {
  AppendMessage(L"Error code: " + std::to_wstring(code));
  SetSubId(std::to_string(code));
}

ConError_t::ConError_t(const char* sourceFile, std::uint16_t line, std::int32_t code)
    : glo::Exception_t(sourceFile, line, std::wstring()), m_code(code) {}

std::string ToDesktop(const std::wstring& text) {
  return glo::WideToNarrow(text, glo::CodePage_t(static_cast<std::uint32_t>(win::GetAnsiCodePage())));
}

std::wstring FromDesktop(const char* text) {
  return glo::NarrowToWide(text, glo::CodePage_t(static_cast<std::uint32_t>(win::GetAnsiCodePage())), false);
}

Libraries_t::Libraries_t() {
  hsd::Desktop_t& desktop = hsd::Desktop();
  // This load does not look at g_bound, so a library that has gone missing is reported even when
  // an earlier object had loaded it.
  if (!desktop.Load(std::string(), kCondMgr)) throw PalmMissing_t(GLO_HERE);
  g_bound[kConduits] = true;
  std::int32_t size = 260;
  std::vector<char> path(static_cast<std::size_t>(size) + 1, '\0');
  if (desktop.GetDesktopPath(path.data(), size) != 0) throw PalmMissing_t(GLO_HERE);
  // Only the drive and folder of the answer count.
  const std::string text = Text(path);
  const std::size_t slash = text.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
  if (!desktop.Load(folder, kUserData)) throw UserDataMissing_t(GLO_HERE);
  g_bound[kUsers] = true;
  if (!desktop.Load(folder, kInstAide)) throw InstaideMissing_t(GLO_HERE);
  g_bound[kInstall] = true;
}

Libraries_t::~Libraries_t() = default;

Conduit_t::Conduit_t(const std::string& creator) {
  hsd::Desktop_t& desktop = Bound(kConduits);
  const std::int32_t result = desktop.QueryConduit(creator, m_record);
  if (result != 0) {
    // A constructor that throws gets no destructor call, so a record handed out along with an
    // error has to be freed here.
    if (m_record != 0 && desktop.IsRecord(m_record)) desktop.FreeRecord(m_record);
    throw ConError_t(GLO_HERE, result);
  }
}

Conduit_t::~Conduit_t() {
  // An exception leaving a destructor ends the program, so a failed release is swallowed.
  try {
    if (m_record != 0 && hsd::Desktop().IsRecord(m_record)) hsd::Desktop().FreeRecord(m_record);
  } catch (...) {
  }
}

// Only the Exception_t family means not installed; other exceptions reach the caller.
bool IsPalmDesktopInstalled() {
  try {
    const Libraries_t libraries;
    return true;
  } catch (const Exception_t&) {
    return false;
  }
}

// Any error code of the query counts as not installed, while a missing conduit manager throws
// PalmMissing_t from Bound past this handler.
bool IsConduitInstalled(const std::string& creator) {
  try {
    const Conduit_t conduit(creator);
    return true;
  } catch (const ConError_t&) {
    return false;
  }
}

// Negative results are the failures here. A user whose id or name cannot be read is left out
// instead of failing the list, and a count of 0 or less gives an empty map. The map is keyed by
// name, so of two users with one name the later index stays.
UserMap_t GetHotSyncUsers() {
  UserMap_t users;
  hsd::Desktop_t& desktop = Bound(kUsers);
  const std::int16_t count = desktop.GetUserCount();
  for (std::int16_t index = 0; index < count; ++index) {
    std::uint32_t id = 0;
    if (desktop.GetUserId(index, id) < 0) continue;
    std::int16_t size = 21;
    char name[22] = {};
    if (desktop.GetUserName(id, name, size) < 0) continue;
    users[FromDesktop(name)] = id;
  }
  return users;
}

std::uint32_t GetUserIdFromName(const std::wstring& name) {
  const Libraries_t libraries;
  std::uint32_t id = 0;
  Check(Bound(kUsers).GetUserIdFromName(ToDesktop(name), id), GLO_HERE);
  return id;
}

std::wstring GetDataFolder() {
  const Libraries_t libraries;
  std::int32_t size = 260;
  std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
  const std::int32_t result = Bound(kUsers).GetDataFolder(buffer.data(), size);
  // This call reports success by a positive result, so 0 is an error too; GetUserFolder accepts 0.
  if (result <= 0) throw Error_t(GLO_HERE, result);
  return FromDesktop(buffer.data());
}

std::wstring GetUserFolder(std::uint32_t userId) {
  const Libraries_t libraries;
  const std::wstring data = GetDataFolder();
  std::int16_t size = 260;
  std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
  const std::int32_t result = Bound(kUsers).GetUserFolder(userId, buffer.data(), size);
  if (result < 0) throw Error_t(GLO_HERE, result);
  // No separator is added, so the data folder has to end with one.
  return data + FromDesktop(buffer.data());
}

VolumeMap_t GetUserVolumes(const std::wstring& userName) {
  VolumeMap_t volumes;
  hsd::Desktop_t& desktop = Bound(kUsers);
  std::uint32_t user = 0;
  Check(desktop.GetUserIdFromName(ToDesktop(userName), user), GLO_HERE);
  std::uint16_t count = 0;
  const std::int32_t result = desktop.GetVolumeCount(user, count);
  // Having no volumes is a normal answer here, but only when the count agrees; otherwise the
  // result goes to Check.
  if (result == hsd::kNoVolumes && count == 0) return volumes;
  Check(result, GLO_HERE);
  for (const std::uint32_t volume : VolumeIds(user, count)) {
    std::uint32_t type = 0;
    Check(desktop.GetVolumeType(user, volume, type), GLO_HERE);
    if (type == kMediaPose || type == kMediaPnps) continue;
    volumes[VolumeName(user, volume)] = volume;
  }
  return volumes;
}

std::uint32_t FindVolumeByName(std::uint32_t userId, const std::wstring& name) {
  std::uint16_t count = 0;
  Check(Bound(kUsers).GetVolumeCount(userId, count), GLO_HERE);
  // Where GetUserVolumes returns an empty map, a user without volumes is an error here.
  if (count == 0) throw Exception_t(GLO_HERE);
  // A flag of its own keeps a volume with id 0 from looking like no match. The loop runs to the
  // end, which is what makes the last match win.
  bool found = false;
  std::uint32_t match = 0;
  for (const std::uint32_t volume : VolumeIds(userId, count)) {
    if (VolumeName(userId, volume) == name) {
      match = volume;
      found = true;
    }
  }
  if (!found) throw Exception_t(GLO_HERE);
  return match;
}

void InstallToHandheld(const std::wstring& userName, const std::wstring& path) {
  const std::string user = ToDesktop(userName);
  const std::string file = ToDesktop(path);
  hsd::Desktop_t& desktop = Bound(kInstall);
  InstallWithRetry([&] { return desktop.Install(user, file); }, [&] { return desktop.PrepareInstall(user, file); });
}

void InstallToCard(std::uint32_t userId, std::uint32_t volumeId, const std::wstring& path) {
  const std::string file = ToDesktop(path);
  hsd::Desktop_t& desktop = Bound(kInstall);
  InstallWithRetry([&] { return desktop.CardInstall(userId, volumeId, file); },
                   [&] { return desktop.PrepareCardInstall(userId, volumeId, file); });
}

}  // namespace plm
