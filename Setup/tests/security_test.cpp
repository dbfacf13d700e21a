// Settings values, SIDs and access lists, and the key security they record.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "Security.h"

using namespace setup;
using registry::HKEY_CURRENT_USER;
using registry::HKEY_LOCAL_MACHINE;

namespace {

// Checks SIDs, access lists, registry values and key ownership, going from the plain value types
// up to the calls that work on whole key trees. RecordingSecurity_t stands between the key
// functions and the store: the keys themselves are really created in the registry, while the
// ownership given to them stays in memory, where a test can compare it. Its root handle is
// ignored, so one recorder serves one root at a time. Keys outlive the test that made them, which
// is why the last test ends by deleting its own.
class RecordingSecurity_t : public KeySecurity_t {
 public:
  std::map<std::wstring, KeyOwnership_t> keys;
  // Keeps the sequence of calls and any repeats, which the map loses because it sorts by path and
  // holds one entry for each.
  std::vector<std::wstring> order;
  bool Set(registry::HKEY, const std::wstring& path, const KeyOwnership_t& o) override {
    keys[path] = o;
    order.push_back(path);
    return true;
  }
  // An unrecorded path returns false and leaves o as the caller set it.
  bool Get(registry::HKEY, const std::wstring& path, KeyOwnership_t& o) override {
    auto it = keys.find(path);
    if (it == keys.end()) return false;
    o = it->second;
    return true;
  }
};

TEST(SetupSecurity, WellKnownSidsAndAclSize) {
  // The position in this table is the type number passed to CSid: 1 gives S-1-1-0 and 5 gives
  // S-1-5-32-545. A reordered row would fail against the wrong type.
  const wchar_t* texts[] = {L"S-1-0-0",      L"S-1-1-0",      L"S-1-3-0",      L"S-1-3-1",     L"S-1-5-4",
                            L"S-1-5-32-545", L"S-1-5-32-544", L"S-1-5-32-546", L"S-1-5-32-547"};
  for (unsigned type = 0; type < 9; ++type) {
    CSid sid(type);
    EXPECT_EQ(SidText(sid.Get()), texts[type]) << type;
    EXPECT_TRUE(sid.FromAuthority());
  }
  // One past the last known type gives an empty SID.
  EXPECT_TRUE(CSid(9).Empty());
  const Sid_t sids[] = {CSid(1).Get(), CSid(6).Get()};
  // A SID takes 8 bytes plus 4 for each sub-authority. S-1-1-0 has one, so 12; S-1-5-32-544 has
  // two, so 16.
  EXPECT_EQ(SidLength(sids[0]), 12u);
  EXPECT_EQ(SidLength(sids[1]), 16u);
  // The list header takes 8 bytes, and each entry its SID plus 28, which is the 32 passed in less
  // 4. The total is 8 + 40 + 44 = 92.
  EXPECT_EQ(GetAclSize(2, sids, 32), 8u + (12 + 28) + (16 + 28));

  CSid buffer;
  EXPECT_NE(buffer.Allocate(12), nullptr);
  EXPECT_EQ(buffer.Size(), 12u);
  EXPECT_FALSE(buffer.FromAuthority());
  // Attach replaces the 12 allocated bytes with a SID of two sub-authorities.
  buffer.Attach(CSid(5).Get());
  EXPECT_EQ(SidText(buffer.Get()), L"S-1-5-32-545");

  struct passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  CSid account;
  std::wstring domain;
  int use = 0;
  // Widens byte by byte, which gives the right name for ASCII accounts only.
  std::wstring name(me->pw_name, me->pw_name + std::strlen(me->pw_name));
  ASSERT_TRUE(account.LookupAccountName(L"", name, domain, use));
  // A Unix account maps to S-1-22-1 followed by its user id, so id 1000 gives S-1-22-1-1000.
  EXPECT_EQ(SidText(account.Get()), L"S-1-22-1-" + std::to_wstring(::geteuid()));
  EXPECT_EQ(use, 1);
  EXPECT_FALSE(account.LookupAccountName(L"", L"no-such-account-zr", domain, use));

  std::wstring user, host;
  ASSERT_TRUE(GetCurrentUserAccount(user, host));
  EXPECT_EQ(user, name);
  EXPECT_EQ(IsUserAdmin(), ::geteuid() == 0);
}

TEST(SetupSecurity, AclEntriesReplacePerTrusteeAndMapToOwnership) {
  CAcl acl;
  // Before the first entry is set there is no list at all, so the pointer is null and must not be
  // followed.
  EXPECT_EQ(acl.Entries(), nullptr);
  AccessEntry_t everyoneFull{registry::KEY_ALL_ACCESS, SET_ACCESS, kInheritAll, TrusteeForm_t::BySid,
                             TrusteeType_t::WellKnownGroup, CSid(1).Get(), L""};
  AccessEntry_t everyoneRead = everyoneFull;
  everyoneRead.permissions = registry::KEY_READ;
  ASSERT_EQ(acl.SetEntries(1, &everyoneFull), 0u);
  // The same trustee set a second time replaces its entry, so the list stays at one and the read
  // right wins over full access.
  ASSERT_EQ(acl.SetEntries(1, &everyoneRead), 0u);
  ASSERT_EQ(acl.Entries()->size(), 1u);
  // Ownership is an account id and an octal mode. Everyone's rights land in the last digit: read
  // gives 4, hence 0604, and full access gives 6, hence 0606.
  EXPECT_EQ(OwnershipOf(*acl.Entries()), (KeyOwnership_t{0, 0604}));
  AccessEntry_t unknown{registry::KEY_ALL_ACCESS, SET_ACCESS, kInheritAll, TrusteeForm_t::ByName,
                        TrusteeType_t::User, {}, L"no-such-account-zr"};
  // A trustee name that can't be resolved returns an error code, and the entry already in the list
  // stays.
  EXPECT_EQ(acl.SetEntries(1, &unknown), 1332u);
  EXPECT_EQ(acl.Entries()->size(), 1u);
  EXPECT_EQ(OwnershipOf({everyoneFull}), (KeyOwnership_t{0, 0606}));

  CSecurityDescriptor sd;
  EXPECT_TRUE(sd.SetDacl(true, &acl, false));
  EXPECT_TRUE(sd.DaclPresent());
  // These start as the opposite of the expected answer, so the checks pass only if GetSacl writes
  // them. The list set above is the DACL and must not come back as the SACL.
  bool present = true, defaulted = true;
  const CAcl* sacl = &acl;
  EXPECT_TRUE(sd.GetSacl(present, sacl, defaulted));
  EXPECT_FALSE(present);
  EXPECT_EQ(sacl, nullptr);
}

TEST(SetupSecurity, ValuesReadAndWritten) {
  RecordingSecurity_t security;
  ASSERT_TRUE(CreateRegKeyWithDacl(HKEY_CURRENT_USER, L"Software\\Daviza", security));
  const std::wstring key = L"Software\\Daviza";
  // A long install folder reads whole.
  const std::wstring longFolder = L"/opt/" + std::wstring(200, L'x') + L"/\u00E9\U0001F600";
  EXPECT_TRUE(WriteRegString(HKEY_CURRENT_USER, key, L"InstallDir", longFolder));
  std::wstring text = L"old";
  // Value names match without regard to case: written as InstallDir, read as installdir.
  EXPECT_TRUE(ReadRegString(HKEY_CURRENT_USER, key, L"installdir", text));
  EXPECT_EQ(text, longFolder);
  // A failed read clears the output, so the folder read just before doesn't linger in it.
  EXPECT_FALSE(ReadRegString(HKEY_CURRENT_USER, key, L"Missing", text));
  EXPECT_TRUE(text.empty());
  // Writing never makes a key.
  EXPECT_FALSE(WriteRegString(HKEY_CURRENT_USER, key + L"\\Absent", L"X", L"y"));
  EXPECT_FALSE(ReadRegString(HKEY_CURRENT_USER, key + L"\\Absent", L"X", text));

  std::uint32_t number = 7;
  EXPECT_TRUE(WriteRegDword(HKEY_CURRENT_USER, key, L"Count", 3010));
  EXPECT_TRUE(ReadRegDword(HKEY_CURRENT_USER, key, L"Count", number));
  EXPECT_EQ(number, 3010u);
  EXPECT_FALSE(ReadRegDword(HKEY_CURRENT_USER, key, L"InstallDir", number));  // another type
  // The failed read also resets the number, from 3010 to 0.
  EXPECT_EQ(number, 0u);
  const unsigned char blob[] = {1, 2, 3};
  EXPECT_TRUE(WriteRegBinary(HKEY_CURRENT_USER, key, L"Blob", blob, 3));

  std::vector<std::pair<std::string, std::string>> values;
  EXPECT_TRUE(WriteRegString(HKEY_CURRENT_USER, key, L"Lang", L"fr"));
  // Reaching a value that is too long still counts as success. Lang was written after the folder,
  // so it is not listed either.
  ASSERT_TRUE(EnumRegStringValues(HKEY_CURRENT_USER, key, values));
  // The long text ends the listing at once: it is beyond the 260-byte limit.
  EXPECT_TRUE(values.empty());
  ASSERT_TRUE(CreateRegKeyWithDacl(HKEY_CURRENT_USER, L"Software\\Daviza\\Lang", security));
  EXPECT_TRUE(WriteRegString(HKEY_CURRENT_USER, key + L"\\Lang", L"Code", L"fr"));
  EXPECT_TRUE(WriteRegDword(HKEY_CURRENT_USER, key + L"\\Lang", L"Id", 12));
  // Values are listed in the order written, and the number before this one ends the listing. Only
  // Code comes back, although After is a string too.
  EXPECT_TRUE(WriteRegString(HKEY_CURRENT_USER, key + L"\\Lang", L"After", L"never"));
  ASSERT_TRUE(EnumRegStringValues(HKEY_CURRENT_USER, key + L"\\Lang", values));
  EXPECT_EQ(values, (std::vector<std::pair<std::string, std::string>>{{"Code", "fr"}}));
  EXPECT_FALSE(EnumRegStringValues(HKEY_CURRENT_USER, key + L"\\None", values));
  EXPECT_FALSE(EnumRegStringValues(reinterpret_cast<registry::HKEY>(0x1234), key, values));
}

TEST(SetupSecurity, KeysCarryTheirRecordedSecurity) {
  RecordingSecurity_t security;
  ASSERT_TRUE(CreateRegKeyWithDacl(HKEY_LOCAL_MACHINE, L"Software\\Daviza", security));
  ASSERT_TRUE(CreateRegKeyWithDacl(HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Zirareroz", security));
  EXPECT_EQ(security.keys[L"Software\\Daviza"], (KeyOwnership_t{0, 0604}));
  EXPECT_EQ(security.keys[L"Software\\Daviza\\Zirareroz"], (KeyOwnership_t{0, 0604}));
  // An existing key keeps its own.
  security.keys[L"Software\\Daviza"] = {5, 0600};
  // Creating a key that exists succeeds without recording security again, so the {5, 0600} put in
  // by hand survives.
  ASSERT_TRUE(CreateRegKeyWithDacl(HKEY_LOCAL_MACHINE, L"Software\\Daviza", security));
  EXPECT_EQ(security.keys[L"Software\\Daviza"], (KeyOwnership_t{5, 0600}));

  ASSERT_TRUE(CreateRegKeyWithDacl(HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Zirareroz\\Maps", security));
  std::vector<std::string> subKeys;
  // With true the listing goes down the whole tree, parents before children, and gives paths from
  // the root rather than bare names.
  EXPECT_TRUE(EnumRegSubKeys(HKEY_LOCAL_MACHINE, L"Software\\Daviza", true, subKeys));
  EXPECT_EQ(subKeys, (std::vector<std::string>{"Software\\Daviza\\Zirareroz", "Software\\Daviza\\Zirareroz\\Maps"}));
  EXPECT_TRUE(EnumRegSubKeys(HKEY_LOCAL_MACHINE, L"Software\\Daviza", false, subKeys));
  EXPECT_EQ(subKeys.size(), 3u);  // appended
  // A missing key counts as having no subkeys and succeeds, unlike EnumRegStringValues, which
  // fails for one. Only an unknown root fails here.
  EXPECT_TRUE(EnumRegSubKeys(HKEY_LOCAL_MACHINE, L"Software\\None", true, subKeys));
  EXPECT_FALSE(EnumRegSubKeys(reinterpret_cast<registry::HKEY>(0x1234), L"Software", true, subKeys));

  // Without an account the users only read the tree; a named account owns it.
  std::vector<std::wstring> debug;
  // Drops the calls made while creating keys, so that order holds just those of SetRegKeyDacl.
  security.order.clear();
  EXPECT_TRUE(SetRegKeyDacl(HKEY_LOCAL_MACHINE, L"Software\\Daviza", true, nullptr, security,
                            [&](const std::wstring& t) { debug.push_back(t); }));
  EXPECT_EQ(security.order, (std::vector<std::wstring>{L"Software\\Daviza", L"Software\\Daviza\\Zirareroz",
                                                       L"Software\\Daviza\\Zirareroz\\Maps"}));
  // The debug callback hears of the subkeys but not of the key the call started from.
  EXPECT_EQ(debug, (std::vector<std::wstring>{L"Software\\Daviza\\Zirareroz\n", L"Software\\Daviza\\Zirareroz\\Maps\n"}));
  // Unlike creation, this call overwrites what was recorded: the {5, 0600} from above is gone.
  EXPECT_EQ(security.keys[L"Software\\Daviza"], (KeyOwnership_t{0, 0604}));
  const std::wstring me = [] {
    const char* n = ::getpwuid(::geteuid())->pw_name;
    return std::wstring(n, n + std::strlen(n));
  }();
  EXPECT_TRUE(SetRegKeyDacl(HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Zirareroz", false, &me, security));
  // A named account becomes the owner with 0600, so the read right of everyone else goes.
  EXPECT_EQ(security.keys[L"Software\\Daviza\\Zirareroz"], (KeyOwnership_t{::geteuid(), 0600}));
  const std::wstring nobody = L"no-such-account-zr";
  EXPECT_FALSE(SetRegKeyDacl(HKEY_LOCAL_MACHINE, L"Software\\Daviza", false, &nobody, security));

  // The store records owner and mode beside the keys, out of every listing.
  StoreKeySecurity_t store;
  ASSERT_TRUE(CreateRegKeyWithDacl(HKEY_CURRENT_USER, L"Software\\Kept", store));
  KeyOwnership_t kept;
  ASSERT_TRUE(store.Get(HKEY_CURRENT_USER, L"Software\\Kept", kept));
  EXPECT_EQ(kept, (KeyOwnership_t{0, 0604}));
  EXPECT_FALSE(store.Get(HKEY_CURRENT_USER, L"Software\\Other", kept));
  // EnumRegSubKeys appends, so the three paths from before have to go first.
  subKeys.clear();
  EXPECT_TRUE(EnumRegSubKeys(HKEY_CURRENT_USER, L"", false, subKeys));
  // The records live in the same root under .KeySecurity, yet the listing shows only Software.
  EXPECT_EQ(subKeys, std::vector<std::string>{"Software"});

  // The store is shared by the tests of this process.
  for (const wchar_t* key : {L"Software\\Daviza\\Zirareroz\\Maps", L"Software\\Daviza\\Zirareroz", L"Software\\Daviza"})
    EXPECT_EQ(registry::DeleteKey(HKEY_LOCAL_MACHINE, key), 0u);
  // The ownership records are keys of their own that mirror the path, so they are deleted as well,
  // each child before its parent.
  for (const wchar_t* key : {L"Software\\Kept", L".KeySecurity\\Software\\Kept", L".KeySecurity\\Software", L".KeySecurity"})
    EXPECT_EQ(registry::DeleteKey(HKEY_CURRENT_USER, key), 0u);
}

}  // namespace
