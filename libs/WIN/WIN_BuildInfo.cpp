/*
 * Gathers the program's identity from two sources: strings and the version number out of the
 * module's file metadata, and the date, time and builder stamped in at build time. The constructor
 * copies both into members, and Instance keeps one such object for the whole program. The text
 * getters then decide by the build type how much to reveal.
 */
#include "WIN_BuildInfo.h"

#include "GLO_NoCase.h"
#include "GLO_StringConv.h"
#include "WIN_Locale.h"
#include "WIN_ResString.h"
#include "zr_build_stamp.h"

#include <memory>
#include <mutex>

namespace win {

namespace {

// Both the stamped builder and the official name it is compared with pass through here, so the two
// are converted by the same code page.
std::wstring Widen(const std::string& s) {
  return glo::NarrowToWide(s, glo::CodePage_t(static_cast<std::uint32_t>(GetAsciiCodePage())));
}

}  // namespace

const BuildInfo_t& BuildInfo_t::Instance() {
  // Held for the whole call, so two threads making the first call cannot both build the object.
  static std::mutex mutex;
  static std::unique_ptr<BuildInfo_t> instance;
  std::lock_guard<std::mutex> g(mutex);
  if (!instance) {
    const FileMetaData_t meta(GetModuleFileName(GetModuleInstance()));
    instance = std::make_unique<BuildInfo_t>(meta, ZR_BUILD_DATE, ZR_BUILD_TIME, ZR_BUILDER);
  }
  return *instance;
}

BuildInfo_t::BuildInfo_t(const FileMetaData_t& meta, const std::string& buildDate, const std::string& buildTime,
                         const std::string& builder)
    : m_productName(meta.GetString(L"ProductName")),
      m_internalName(meta.GetString(L"InternalName")),
      m_version(meta.GetVersion()),
      m_partNumber(meta.GetString(L"PartNumber")),
      m_betaEmail(meta.GetString(L"BetaEmail")),
      m_buildDate(Widen(buildDate)),
      m_buildTime(Widen(buildTime)),
      m_builder(Widen(builder)),
      m_classNameGuid(meta.GetString(L"ClassNameGuid")),
      m_buildType(meta.GetString(L"BuildType")),
      m_legalCopyright(meta.GetString(L"LegalCopyright")) {}

std::wstring BuildInfo_t::GetVersionText() const {
  std::wstring text = std::to_wstring(m_version.major) + L"." + std::to_wstring(m_version.minor) + L"." +
                      std::to_wstring(m_version.build);
  if (!IsReleaseBuild()) text += L"." + std::to_wstring(m_version.revision) + L" " + m_buildType;
  return text;
}

glo::Optional_t<std::wstring> BuildInfo_t::GetBuildTimeText() const {
  if (m_buildType == L"Internal" || m_buildType == L"Alpha") return m_buildDate + L" " + m_buildTime;
  return {};
}

glo::Optional_t<std::wstring> BuildInfo_t::GetBuilderText() const {
  if (m_buildType == L"Internal") return L"(" + m_builder + L")";
  return {};
}

// Looks at the builder alone; the build type plays no part.
bool BuildInfo_t::IsOfficialBuild() const {
  return glo::NoCaseEqual_t(GetUserDefaultLocale())(m_builder, Widen(ZR_OFFICIAL_BUILDER));
}

bool BuildInfo_t::IsReleaseBuild() const { return m_buildType == L"Release"; }

}  // namespace win
