// Waypoint preferences and category names in the registry: first run,
// repairs of stored values of the wrong type, size or range, and changes.
// Both are made once per process, so every case runs in a child process.
#include "GDB_WaypointCategoryNames.h"
#include "GDB_WaypointPreferences.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace {

// The repair cases write through this key before the preferences or names exist, so it cannot
// count on them having made the key.
win::RegKey_t SubKey(const std::wstring& name) {
  return win::RegKey_t(win::GetProductSettingsKey(), name, win::RegKey_t::KeyCreator_t());
}

// Size and type can be set apart from the value in order to store damaged forms. Size must not
// exceed 4, the length of the array handed over: the value 7 with size 2 stores the bytes 07 00.
void PutBinary(const win::RegKey_t& key, const std::wstring& name, std::uint32_t value, std::uint32_t size = 4,
               std::uint32_t type = registry::REG_BINARY) {
  // Lowest byte first, as StoredNumber reads it back: 500 is 0x1F4 and becomes F4 01 00 00.
  const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  key.SetValue(name, type, bytes, size);
}

std::uint32_t StoredNumber(const win::RegKey_t& key, const std::wstring& name) {
  unsigned char b[4];
  // An exception that leaves the child's function is not an exit with 0, so a value of the wrong
  // form fails the case even without a Check.
  key.QueryValue(name, registry::REG_BINARY, b, 4);  // throws unless REG_BINARY of 4 bytes
  // The top byte is widened before the shift, because as an int a byte of 0x80 or more shifted by
  // 24 would not fit.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
}

// Ends the child: 0 when every check held; the failures are printed.
[[noreturn]] void Finish(int failures) { std::exit(failures == 0 ? 0 : 1); }

// Returns the number of failures, 0 or 1, for the caller to add up. A failed check does not end
// the child, so one run prints them all.
int Check(bool ok, const char* what) {
  if (!ok) std::cerr << "failed: " << what << "\n";
  return ok ? 0 : 1;
}

void PreferencesFirstRun() {
  // Has to come before the stored values are read: making the preferences is what writes the
  // defaults.
  gdb::WaypointPreferences_t& p = gdb::WaypointPreferences_t::Instance();
  const win::RegKey_t key = SubKey(L"Waypoint");
  int f = 0;
  // The name is stored as a text, the four other values as REG_BINARY of 4 bytes.
  f += Check(p.Name().Get().empty() && key.QueryString(L"Name").empty(), "name");
  f += Check(p.Symbol().Get() == gdb::Symbol_t{18} && StoredNumber(key, L"Symbol") == 18, "symbol");
  f += Check(p.Display().Get() == gdb::DisplayMode_t::SymbolAndName && StoredNumber(key, L"Display") == 1, "display");
  f += Check(p.UserOptions().Get() == 1 && StoredNumber(key, L"User's Options") == 1, "options");
  f += Check(p.NameLength().Get() == 15 && StoredNumber(key, L"Waypoint Name Length") == 15, "length");
  p.Symbol().Set(gdb::Symbol_t{500});
  // Read back with no call in between that would save the preferences, so Set itself has to write.
  f += Check(StoredNumber(key, L"Symbol") == 500, "set writes at once");
  Finish(f);
}

// One stored form of a value and what the preferences make of it.
struct Stored {
  const wchar_t* name;
  // The first three describe what is put in the registry. The expected number is the value itself
  // where it is valid and the default where it is not.
  std::uint32_t value, size, type, expected;
};

void PreferencesRepair(const Stored& s) {
  const win::RegKey_t key = SubKey(L"Waypoint");
  // The value has to be stored before the first Instance() of the process, which reads it. Stored
  // afterwards, it would not be seen.
  PutBinary(key, s.name, s.value, s.size, s.type);
  gdb::WaypointPreferences_t& p = gdb::WaypointPreferences_t::Instance();
  const std::wstring name = s.name;
  std::uint32_t now = 0;
  if (name == L"Symbol") now = static_cast<std::uint32_t>(p.Symbol().Get());
  if (name == L"Display") now = static_cast<std::uint32_t>(p.Display().Get());
  if (name == L"User's Options") now = p.UserOptions().Get();
  if (name == L"Waypoint Name Length") now = p.NameLength().Get();
  int f = Check(now == s.expected, "value in memory");
  // Checked for valid values too: they must still be stored as they were.
  f += Check(StoredNumber(key, s.name) == s.expected, "value written back as REG_BINARY of 4 bytes");
  Finish(f);
}

TEST(GdbSettingsDeathTest, WaypointPreferences) {
  // In this style the child starts the test program anew and runs the test up to its own
  // EXPECT_EXIT, so no instance made earlier is carried over. The suite name ends in DeathTest,
  // which makes googletest run it before the other suites.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(PreferencesFirstRun(), testing::ExitedWithCode(0), "");
  const std::uint32_t bin = registry::REG_BINARY, dword = registry::REG_DWORD;
  // The cases sit on the edges. Symbols are valid up to 248 and again from 500 to 563, so 300 and
  // 564 become 18. Display modes end at 2, and 3 becomes 1. A name length of 3 is the least that
  // stays, and 2 becomes 15. A value of the wrong type or size is replaced even if its number
  // would be valid, as with symbol 7.
  const Stored cases[] = {
      {L"Symbol", 300, 4, bin, 18},
      {L"Symbol", 248, 4, bin, 248},
      {L"Symbol", 500, 4, bin, 500},
      {L"Symbol", 563, 4, bin, 563},
      {L"Symbol", 564, 4, bin, 18},
      {L"Symbol", 7, 4, dword, 18},  // wrong type
      {L"Symbol", 7, 2, bin, 18},    // wrong size
      {L"Display", 2, 4, bin, 2},
      {L"Display", 3, 4, bin, 1},
      {L"User's Options", 0, 4, bin, 0},
      {L"User's Options", 2, 4, bin, 1},
      {L"Waypoint Name Length", 0, 4, bin, 15},  // too short for any generated name
      {L"Waypoint Name Length", 2, 4, bin, 15},
      {L"Waypoint Name Length", 3, 4, bin, 3},
      {L"Waypoint Name Length", 40, 1, bin, 15},
  };
  for (const Stored& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " " << c.size << " " << c.type);
    // Each case needs its own child, as the preferences of a process read the registry only once.
    EXPECT_EXIT(PreferencesRepair(c), testing::ExitedWithCode(0), "");
  }
}

void CategoryNamesFirstRun() {
  // Filled beforehand to show that GetNames replaces the contents: appending would give 17 names.
  std::vector<std::wstring> names{L"stale"};
  gdb::WaypointCategoryNames_t::Instance().GetNames(names);
  int f = Check(names.size() == 16, "16 names");
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The index starts at 0 and the default text at 1, so names[15] is Category 16.
    f += Check(names[i] == L"Category " + std::to_wstring(i + 1), "default text");
  }
  // Opened for reading and only after Instance(), which has written the defaults. The value names
  // have no space, Category16, while the texts do.
  const win::RegKey_t key(win::GetProductSettingsKey(), L"WaypointCategoryNames", win::RegKey_t::KeyReader_t());
  f += Check(key.QueryString(L"Category16") == L"Category 16", "stored default");
  f += Check(key.GetValueCount() == 16, "16 values");
  Finish(f);
}

class Counter_t : public gdb::WaypointCategoryNamesListener_t {
 public:
  void CategoryNamesChanged() override { ++calls; }
  // Counts the calls, so a change told twice is noticed as well as one not told.
  int calls = 0;
};

void CategoryNamesRepairAndChange() {
  const win::RegKey_t key = SubKey(L"WaypointCategoryNames");
  // All four forms are stored before Instance() makes the list: the longest text that stays, one
  // character more, a value that is no text, and an empty text.
  key.SetValue(L"Category1", std::wstring(16, L'x'));
  key.SetValue(L"Category2", std::wstring(17, L'y'));
  PutBinary(key, L"Category3", 0x41);  // not a text
  key.SetValue(L"Category4", L"");
  gdb::WaypointCategoryNames_t& list = gdb::WaypointCategoryNames_t::Instance();
  std::vector<std::wstring> names;
  list.GetNames(names);
  int f = Check(names[0] == std::wstring(16, L'x'), "16 characters stay");
  // A repair has to show in both places, in the list and in the registry.
  f += Check(names[1] == L"Category 2" && key.QueryString(L"Category2") == L"Category 2", "17 characters repaired");
  f += Check(names[2] == L"Category 3" && key.QueryString(L"Category3") == L"Category 3", "wrong type repaired");
  f += Check(names[3].empty(), "an empty name is a name");

  Counter_t listener;
  list.AddListener(listener);
  // The limit of 16 characters applies when stored names are read, not when a name is set: these
  // 20 are kept and stored uncut.
  const std::wstring longName(20, L'z');
  list.SetName(0, longName);
  list.GetNames(names);
  f += Check(names[0] == longName && key.QueryString(L"Category1") == longName, "set name kept in this run");
  f += Check(listener.calls == 1, "listener told");
  try {
    // Valid indices are 0 to 15. The listener is still registered here, so the count checked at
    // the end also shows that a refused change is not told.
    list.SetName(16, L"none");
    f += Check(false, "index 16 refused");
  } catch (const glo::Assert_t&) {
  }
  list.RemoveListener(listener);
  // A valid change, which would raise the count to 2 if the listener were still registered.
  list.SetName(1, L"Two");
  f += Check(listener.calls == 1, "removed listener not told");
  Finish(f);
}

TEST(GdbSettingsDeathTest, CategoryNames) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CategoryNamesFirstRun(), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(CategoryNamesRepairAndChange(), testing::ExitedWithCode(0), "");
}

}  // namespace
