// The PDA status file and the per-user settings.
#include "PLM_PdaStatusFile.h"

#include "PLM_Libraries.h"
#include "XML_IStream.h"
#include "hsd.h"
#include "ps1/PS1_PdaStatus_t.h"

#include <cstdlib>
#include <map>
#include <vector>

namespace plm {

namespace {

// Finds a user's status file by asking the desktop for the parts of its path, reads it, and keeps
// one settings object per user id. The conduit's folder and file names come from this function,
// which calls the desktop without loading anything, so its caller holds a Libraries_t.
// PdaStatusFile_t only stores the path until Load parses the file, and GetPdaStatus works after
// that. Settings_t holds nothing but the id and asks the desktop anew at each GetValue.
std::wstring ConduitName(bool folder) {
  std::int32_t size = folder ? 260 : 256;
  std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
  const std::int32_t result = folder ? hsd::Desktop().GetConduitFolder(kPdaStatusCreator, buffer.data(), size)
                                     : hsd::Desktop().GetConduitFile(kPdaStatusCreator, buffer.data(), size);
  if (result != 0) throw Error_t(GLO_HERE, result);
  return FromDesktop(buffer.data());
}

// Deleted at exit, after everything that may still ask for it.
std::map<std::uint32_t, Settings_t*>* g_settings = nullptr;

// Runs at exit; pointers handed out by ForUserId are dead from then on.
void DeleteSettings() {
  for (auto& [id, settings] : *g_settings) delete settings;
  delete g_settings;
  g_settings = nullptr;
}

}  // namespace

std::wstring GetPdaStatusFilePath(std::uint32_t userId) {
  const Libraries_t libraries;
  const std::wstring folder = ConduitName(true);
  const std::wstring file = ConduitName(false);
  return GetUserFolder(userId) + L"/" + folder + L"/" + file;
}

PdaStatusFile_t::PdaStatusFile_t(FromPath_t, const std::wstring& path) : m_path(path) {}

PdaStatusFile_t::PdaStatusFile_t(const std::wstring& userName)
    : m_path(GetPdaStatusFilePath(GetUserIdFromName(userName))) {}

void PdaStatusFile_t::Load() {
  const xml::IFileStream_t stream(m_path, ps1::GetSchemaMap(ps1::kXsdResourceId));
  glo::Optional_t<int> codePage;
  SetRoot(stream.Read(codePage));
  SetCodePage(codePage);
  // Set last, so a Load that throws on a fresh object leaves GetPdaStatus asserting.
  m_loaded = true;
}

const ps1::PdaStatus_t* PdaStatusFile_t::GetPdaStatus() const {
  glo::Assert(m_loaded, GLO_HERE);
  return dynamic_cast<const ps1::PdaStatus_t*>(GetRoot().Get());
}

Settings_t* Settings_t::ForUserId(std::uint32_t userId) {
  if (g_settings == nullptr) {
    g_settings = new std::map<std::uint32_t, Settings_t*>;
    // Registered only when the map is made, not once per user.
    std::atexit(DeleteSettings);
  }
  // A new key puts a null pointer in the map, and the reference lets the next line fill that slot.
  Settings_t*& settings = (*g_settings)[userId];
  if (settings == nullptr) settings = new Settings_t(userId);
  return settings;
}

glo::Optional_t<std::wstring> Settings_t::GetValue(const std::string& section, const std::string& name) const {
  const Libraries_t libraries;
  std::int32_t size = 260;
  std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
  const std::int32_t result =
      hsd::Desktop().GetUserValue(m_userId, section, name, buffer.data(), size, std::string());
  if (result != 0) throw Error_t(GLO_HERE, result);
  const std::wstring value = FromDesktop(buffer.data());
  if (value.empty()) return {};
  return value;
}

glo::Optional_t<std::wstring> Settings_t::GetFileName() const { return GetValue("TrackConduit", "FileName"); }

Settings_t* GetSettings(const std::wstring& userName) {
  // An unknown user throws in the lookup, before any object is made for it.
  return Settings_t::ForUserId(GetUserIdFromName(userName));
}

}  // namespace plm
