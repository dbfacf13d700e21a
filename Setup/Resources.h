// Setup's texts, bitmaps, icon and page templates by id. Texts come from the
// language catalogue beside the program when one was found, and otherwise
// (or for an id it lacks) from the built-in English table; pictures and page
// templates are built in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rsc.h"

namespace setup {

// The catalogue texts come from; null: the built-in texts only.
const rsc::Module_t* GetLanguageModule();
// Looks for "<program without extension><language>.cat" in the user's and
// the system's languages; null when there is none.
const rsc::Module_t* FindLanguageCatalogue(const std::wstring& programWithoutExtension);
// Takes the catalogue's texts when its version is the program's; otherwise
// (false) the built-in texts serve.
bool UseLanguageCatalogue(const rsc::Module_t* module);

// Empty when neither the catalogue nor the built-in table has the id.
std::wstring LoadText(std::uint32_t id);
// Raw bytes of a built-in picture ("BITMAP", "ICON") or page template
// ("DIALOG"); false when there is none.
bool LoadResource(std::string_view kind, std::uint32_t id, std::string_view& data);

// String 188, loaded at start-up; every skinned window bears it.
const std::wstring& ApplicationTitle();
void SetApplicationTitle(const std::wstring& title);

// Resource ids the pages use.
enum : std::uint32_t {
  IDD_WELCOME = 135,
  IDD_LICENCE = 209,
  IDD_FINISH = 188,
  IDD_INSTALL = 212,
  IDB_SKIN = 1301,
  IDB_INSTALL_PICTURE = 218,
  IDI_PAGE = 195,
  IDS_APPLICATION_TITLE = 188,
  IDS_RESTART_QUESTION = 162,
  IDS_NO_PACKAGE_SYSTEM = 171,
  IDS_CANCEL_AFTER_STEP = 237,
  IDS_CANCEL_AFTER_STEP_QUESTION = 238,
  IDS_CANCEL_TOO_LATE = 239,
  IDS_CANCELLED_NOT_INSTALLED = 240,
  IDS_FAILED_PRODUCT_STAYS = 241,
  IDS_CANCELLED_PRODUCT_STAYS = 242,
  IDS_FAILED_LEFT_UNFINISHED = 243,
  IDS_CANCELLED_LEFT_UNFINISHED = 244,
  IDS_MISSING_PACKAGES = 245,
  IDS_KEEPING_OLDER = 246,
  IDS_CANCEL_PENDING = 247,
  IDS_SETTING_NOT_WRITTEN = 248,
  IDS_STORE_NOT_KEPT = 249,
  IDS_DOCUMENT_NOT_OPENED = 250,
  IDS_NEEDS_DESKTOP = 251,
  IDS_INSTALL_PACKAGES_QUESTION = 252,
  IDS_INSTALLING_PACKAGES = 253,
  IDS_NEEDS_ROOT = 254,
  IDS_STILL_MISSING_PACKAGES = 260,
  IDS_RULE_NOT_WRITTEN = 270,
  IDS_START_AS_YOUR_USER = 271,
  IDS_ALREADY_RUNNING = 272,
  IDS_OLDER_COPY_KEPT = 280,
  IDS_WAITING_FOR_PACKAGE_LOCK = 282,
  IDS_PACKAGE_SYSTEM_STILL_BUSY = 283,
  IDS_RULE_CHANGED = 284,
  IDS_RULE_TURNED_OFF = 285,
  IDS_RULE_A_LINK = 286,
  IDS_SHARED_RULE_TURNED_OFF = 287,
  IDS_SHARED_RULE_STAYS = 288,
  IDS_SHARED_RULE_CHANGED = 290,
};

}  // namespace setup
