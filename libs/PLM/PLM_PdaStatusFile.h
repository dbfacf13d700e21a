// A HotSync user's PDA status file, which the status conduit leaves in the
// user's folder, and the per-user conduit settings.
#pragma once

#include "GLO_Optional.h"
#include "XML_Document.h"

#include <cstdint>
#include <string>

namespace ps1 {
class PdaStatus_t;
}

namespace plm {

// The creator code of the PDA status conduit.
inline constexpr char kPdaStatusCreator[] = "ZPST";

// The user's folder, the conduit's folder and its file name (the file need not exist).
std::wstring GetPdaStatusFilePath(std::uint32_t userId);

class PdaStatusFile_t : public xml::Document_t {
 public:
  struct FromPath_t {};
  PdaStatusFile_t(FromPath_t, const std::wstring& path);
  // The file of that HotSync user; plm::Error_t for an unknown user.
  explicit PdaStatusFile_t(const std::wstring& userName);

  // Parses and validates the file; xml::Exception_t when it cannot.
  void Load();
  // The root, or null when it is another element; glo::Assert_t before Load.
  const ps1::PdaStatus_t* GetPdaStatus() const;
  const std::wstring& GetPath() const { return m_path; }

 private:
  std::wstring m_path;
  bool m_loaded = false;
};

// One HotSync user's settings; one instance per user id for the whole run.
class Settings_t {
 public:
  static Settings_t* ForUserId(std::uint32_t userId);
  std::uint32_t GetUserId() const { return m_userId; }

  // A conduit's value for the user; empty when absent.
  glo::Optional_t<std::wstring> GetValue(const std::string& section, const std::string& name) const;
  // The track conduit's "FileName".
  glo::Optional_t<std::wstring> GetFileName() const;

 private:
  explicit Settings_t(std::uint32_t userId) : m_userId(userId) {}
  std::uint32_t m_userId;
};

// The unit's name for the same settings.
using UserSettings_t = Settings_t;

// The settings of a HotSync user; plm::Error_t for an unknown user.
Settings_t* GetSettings(const std::wstring& userName);

}  // namespace plm
