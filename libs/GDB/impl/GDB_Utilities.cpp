// Fitting waypoint keys to several databases, and rounding.
#include "GDB_Utilities.h"

#include "GDB_Database.h"
#include "GDB_Text.h"
#include "GLO_String.h"
#include "WIN_Locale.h"

#include <algorithm>

namespace gdb {

void MakeWaypointKeyValid(WaypointId_t& key, const std::vector<Database_t*>& databases) {
  GLO_ASSERT(!databases.empty());
  if (key.GetName().empty()) {
    GLO_ASSERT(databases.front() != nullptr);
    databases.front()->MakeUniqueWaypointName(key);
  }
  std::size_t maxLength = static_cast<std::size_t>(-1);
  for (const Database_t* database : databases) {
    GLO_ASSERT(database != nullptr);
    maxLength = std::min<std::size_t>(maxLength, database->GetMaxNameLength());
  }
  const std::wstring base = key.GetName();
  // A single database remembers where the search for this base ended, so
  // many keys clashing with one name cost one step each, not a rescan.
  Database_t* const alone = databases.size() == 1 ? databases.front() : nullptr;
  std::uint32_t counter = alone != nullptr ? alone->NameSuffixHint(base) : 0;
  std::wstring suffix = counter == 0 ? std::wstring() : std::to_wstring(counter);
  ++counter;
  for (;;) {
    const std::size_t room = maxLength > suffix.size() ? maxLength - suffix.size() : 0;
    key.SetName(impl::TrimRight(glo::RemoveBlanks(base, 0, room, win::GetUserLocale()) + suffix));
    const bool taken = std::any_of(databases.begin(), databases.end(), [&](const Database_t* database) {
      return database->FindWaypoint(key) != database->GetWaypoints().end();
    });
    if (!taken) {
      if (alone != nullptr && !suffix.empty()) alone->SetNameSuffixHint(base, counter - 1);
      return;
    }
    suffix = std::to_wstring(counter++);
  }
}

void Round(double value, std::int32_t& result) {
  const std::int64_t rounded = static_cast<std::int64_t>(value >= 0 ? value + 0.5 : value - 0.5);
  result = static_cast<std::int32_t>(rounded);
}

}  // namespace gdb
