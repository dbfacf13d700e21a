// What the program says about itself: product name, version, part number and
// build type from its version data, and the build's date, time and builder.
#pragma once

#include "GLO_Optional.h"
#include "WIN_FileMetaData.h"

#include <string>

namespace win {

class BuildInfo_t {
 public:
  // The program's own, read on first use; a failure propagates and the next
  // call tries again.
  static const BuildInfo_t& Instance();

  BuildInfo_t(const FileMetaData_t& meta, const std::string& buildDate, const std::string& buildTime,
              const std::string& builder);

  const std::wstring& GetProductName() const { return m_productName; }
  const FileVersion_t& GetVersion() const { return m_version; }
  const std::wstring& GetPartNumber() const { return m_partNumber; }
  const std::wstring& GetBetaEmail() const { return m_betaEmail; }
  const std::wstring& GetBuildDate() const { return m_buildDate; }
  const std::wstring& GetBuildTime() const { return m_buildTime; }
  const std::wstring& GetBuilder() const { return m_builder; }
  const std::wstring& GetBuildType() const { return m_buildType; }
  const std::wstring& GetLegalCopyright() const { return m_legalCopyright; }

  // "2.1.3" for a release, "2.1.3.7 Beta" otherwise.
  std::wstring GetVersionText() const;
  // Date and time of the build, for internal and alpha builds.
  glo::Optional_t<std::wstring> GetBuildTimeText() const;
  // "(builder)", for internal builds.
  glo::Optional_t<std::wstring> GetBuilderText() const;
  bool IsOfficialBuild() const;
  bool IsReleaseBuild() const;

 private:
  std::wstring m_productName;
  std::wstring m_internalName;
  FileVersion_t m_version;
  std::wstring m_partNumber;
  std::wstring m_betaEmail;
  std::wstring m_buildDate;
  std::wstring m_buildTime;
  std::wstring m_builder;
  std::wstring m_classNameGuid;
  std::wstring m_buildType;
  std::wstring m_legalCopyright;
};

}  // namespace win
