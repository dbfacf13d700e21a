// Settings keys, security records and accounts.
#include "Security.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

#include "System.h"
#include "nls.h"

namespace setup {
namespace {

constexpr std::uint32_t KEY_VALUES = registry::KEY_READ | registry::KEY_CREATE_SUB_KEY | registry::KEY_SET_VALUE;
constexpr std::uint32_t kErrorNoneMapped = 1332;
// LookupAccountName writes this authority and OwnershipOf looks for it, so the two must agree; it
// marks a SID as a Unix user.
constexpr std::uint32_t kUnixUserAuthority = 22;

// Lays a SID out as revision 1, the count, the authority in six bytes with the highest first, then
// each sub-authority in four bytes with the lowest first. Authority 5 with {32, 544} gives 01 02,
// 00 00 00 00 00 05, 20 00 00 00, 20 02 00 00: 16 bytes.
Sid_t MakeSid(std::uint64_t authority, std::initializer_list<std::uint32_t> subs) {
  Sid_t sid{1, static_cast<std::uint8_t>(subs.size())};
  for (int shift = 40; shift >= 0; shift -= 8) sid.push_back(static_cast<std::uint8_t>(authority >> shift));
  for (std::uint32_t s : subs)
    for (int i = 0; i < 4; ++i) sid.push_back(static_cast<std::uint8_t>(s >> (8 * i)));
  return sid;
}

// The reverse of MakeSid. The length must be exactly 8 + 4 × count, so a cut or padded SID is
// refused; on false the outputs keep what they held.
bool ParseSid(const Sid_t& sid, std::uint64_t& authority, std::vector<std::uint32_t>& subs) {
  // The size test comes first because sid[0] and sid[1] may be read only once the bytes are known
  // to exist.
  if (sid.size() < 8 || sid[0] != 1 || sid.size() != 8u + 4u * sid[1]) return false;
  authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | sid[i];
  subs.clear();
  for (std::size_t i = 8; i < sid.size(); i += 4)
    subs.push_back(sid[i] | (sid[i + 1] << 8) | (sid[i + 2] << 16) | (static_cast<std::uint32_t>(sid[i + 3]) << 24));
  return true;
}

// Built on first use and kept for the life of the program, so the reference stays valid.
// OwnershipOf compares such SIDs byte for byte, which works because MakeSid gives each SID a
// single form.
const Sid_t& Everyone() {
  static const Sid_t sid = MakeSid(1, {0});
  return sid;
}
const Sid_t& Users() {
  static const Sid_t sid = MakeSid(5, {32, 545});
  return sid;
}
const Sid_t& Administrators() {
  static const Sid_t sid = MakeSid(5, {32, 544});
  return sid;
}

std::string Narrow(const std::wstring& text) { return ToUtf8(text); }

// The enumerating functions take just these two roots, so a handle to an opened key is turned down
// there.
bool IsPredefined(registry::HKEY root) {
  return root == registry::HKEY_CURRENT_USER || root == registry::HKEY_LOCAL_MACHINE;
}

// Closes the key on leaving the scope, which lets the functions below return early at each failed
// step. It starts null so that an open that failed closes nothing. Do not copy one: both copies
// would close the same key.
struct Key_t {
  registry::HKEY key = nullptr;
  ~Key_t() {
    if (key != nullptr) registry::CloseKey(key);
  }
};

// The stored form of a string: UTF-16 with the low byte first and a two-byte terminator, which
// counts in the size. "A" becomes 41 00 00 00, and empty text is still two bytes.
std::vector<std::uint8_t> Utf16Bytes(const std::wstring& text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : nls::ToUtf16(text)) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

std::wstring FromUtf16Bytes(const std::vector<std::uint8_t>& bytes) {
  std::u16string units;
  // Testing i + 1 against the size drops an odd last byte and copes with an empty vector, where
  // size - 1 would wrap round.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return nls::FromUtf16(units);
}

// Opens the key and does not create it, so the key has to be made beforehand, as RecordAdded does
// through MakeKey.
bool WriteValue(registry::HKEY root, const std::wstring& path, const std::wstring& name, std::uint32_t type,
                const void* data, std::uint32_t size) {
  Key_t k;
  if (registry::OpenKey(root, path, registry::KEY_SET_VALUE, &k.key) != 0) return false;
  return registry::SetValue(k.key, name, type, data, size) == 0;
}

// The key is opened just to find out whether it can be; without that test a security record would
// be made for a key that is not there. The handle itself is not needed, as Set works by root and
// path.
bool ApplyDacl(registry::HKEY root, const std::wstring& path, const CSecurityDescriptor& sd, KeySecurity_t& security) {
  Key_t k;
  if (registry::OpenKey(root, path, registry::KEY_READ, &k.key) != 0) return false;
  return security.Set(root, path, OwnershipOf(sd.Dacl()));
}

// Lists each key before the keys below it, as paths from the root and not from the starting key,
// so callers can open an entry as it stands. A key that cannot be opened adds nothing below
// itself.
void EnumInto(registry::HKEY root, const std::wstring& path, bool recursive, std::vector<std::string>& list) {
  Key_t k;
  if (registry::OpenKey(root, path, registry::KEY_READ, &k.key) != 0) return;
  std::wstring name;
  for (std::uint32_t i = 0; registry::EnumKey(k.key, i, name) == 0; ++i) {
    const std::wstring sub = path.empty() ? name : path + L"\\" + name;
    // The security records lie under the same root as the settings. They are left out at the top
    // so that a walk of the whole root does not give records to the records.
    if (path.empty() && name == L".KeySecurity") continue;
    list.push_back(Narrow(sub));
    if (recursive) EnumInto(root, sub, recursive, list);
  }
}

}  // namespace

// ---- SIDs ----

CSid::CSid(unsigned type) {
  // The row number is the type the caller passes, so rows must keep their order:
  // CreateRegKeyWithDacl relies on row 1 being S-1-1-0 and row 6 being S-1-5-32-544.
  static const struct {
    std::uint64_t authority;
    std::vector<std::uint32_t> subs;
  } table[] = {{0, {0}},       {1, {0}},        {3, {0}},        {3, {1}},       {5, {4}},
               {5, {32, 545}}, {5, {32, 544}},  {5, {32, 546}},  {5, {32, 547}}};
  if (type >= std::size(table)) return;
  // InitFromAuthority takes an array of eight; the slots after the row's own numbers stay zero and
  // are not read, as the count is passed too.
  std::uint32_t subs[8] = {};
  std::copy(table[type].subs.begin(), table[type].subs.end(), subs);
  InitFromAuthority(table[type].authority, static_cast<int>(table[type].subs.size()), subs);
}

bool CSid::InitFromAuthority(std::uint64_t authority, int count, const std::uint32_t subs[8]) {
  // Cleared before the arguments are checked, so a refused call leaves an empty SID and not the
  // old one. The authority must fit the 48 bits the layout has for it.
  Free();
  if (count < 1 || count > 8 || authority > 0xFFFFFFFFFFFFull) return false;
  // MakeSid takes a fixed list, while the count here is known only at run time: the head is made
  // with no sub-authorities, then its count byte is set and the numbers are appended.
  m_sid = MakeSid(authority, {});
  m_sid[1] = static_cast<std::uint8_t>(count);
  for (int s = 0; s < count; ++s)
    for (int i = 0; i < 4; ++i) m_sid.push_back(static_cast<std::uint8_t>(subs[s] >> (8 * i)));
  m_fromAuthority = true;
  return true;
}

// Gives the caller zeroed room to write a SID into. The bytes stay owned by this object, and the
// pointer goes stale with the next Allocate, Attach, InitFromAuthority or Free. A size of 0 gives
// null.
std::uint8_t* CSid::Allocate(std::uint32_t size) {
  Free();
  m_sid.assign(size, 0);
  m_size = size;
  m_fromAuthority = false;
  return m_sid.empty() ? nullptr : m_sid.data();
}

// Takes the bytes unchecked; a malformed SID shows up later, when SidText gives empty text or
// OwnershipOf passes over it. Size() stays 0, since Allocate alone sets it.
void CSid::Attach(Sid_t sid) {
  Free();
  m_sid = std::move(sid);
}

// The system name is ignored, as the lookup goes to the local account database. An unknown account
// returns before Allocate, so the SID, domain and use stay as they were.
bool CSid::LookupAccountName(const std::wstring&, const std::wstring& account, std::wstring& domain, int& use) {
  struct passwd pw{};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // getpwnam_r returns 0 for a name that does not exist and reports that through a null result, so
  // both are tested.
  if (::getpwnam_r(Narrow(account).c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return false;
  const Sid_t sid = MakeSid(kUnixUserAuthority, {1, static_cast<std::uint32_t>(pw.pw_uid)});
  // Both sides are 16 bytes, a head of 8 and two sub-authorities. For uid 1000 the SID reads
  // S-1-22-1-1000.
  std::copy(sid.begin(), sid.end(), Allocate(static_cast<std::uint32_t>(sid.size())));
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  domain = FromUtf8(host);
  use = 1;
  return true;
}

void CSid::Free() {
  m_sid.clear();
  m_size = 0;
}

std::wstring SidText(const Sid_t& sid) {
  std::uint64_t authority = 0;
  std::vector<std::uint32_t> subs;
  // ParseSid accepts revision 1 alone, which is why the text can begin with a fixed "S-1-".
  if (!ParseSid(sid, authority, subs)) return {};
  std::wstring text = L"S-1-" + std::to_wstring(authority);
  for (std::uint32_t s : subs) text += L"-" + std::to_wstring(s);
  return text;
}

std::size_t SidLength(const Sid_t& sid) {
  std::uint64_t authority = 0;
  std::vector<std::uint32_t> subs;
  // The length counts only when the SID parses, so a malformed one adds nothing for itself in
  // GetAclSize.
  return ParseSid(sid, authority, subs) ? sid.size() : 0;
}

// ---- access lists and descriptors ----

bool CAcl::Create(std::uint32_t size) {
  m_entries.clear();
  // The size is weighed, not kept: 8 is what GetAclSize gives for a list without entries, and
  // SetEntries can add however many it is given. Below that, Entries() returns null.
  m_present = size >= 8;
  return m_present;
}

std::uint32_t CAcl::SetEntries(std::uint32_t count, const AccessEntry_t* entries) {
  // The work is done on a copy, so an unknown name halfway through leaves the list as it was and
  // not half changed.
  std::vector<AccessEntry_t> next = m_entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    AccessEntry_t e = entries[i];
    if (e.form == TrusteeForm_t::ByName) {
      CSid sid;
      std::wstring domain;
      int use = 0;
      if (!sid.LookupAccountName(L"", e.name, domain, use)) return kErrorNoneMapped;
      // The name is resolved here, because OwnershipOf looks at the SID and not at the name.
      e.sid = sid.Get();
    }
    // One entry is kept per trustee and the last one given wins: KEY_READ and then KEY_ALL_ACCESS
    // for the same SID leaves the second. This holds within one call too.
    std::erase_if(next, [&](const AccessEntry_t& old) { return old.sid == e.sid; });
    next.push_back(std::move(e));
  }
  m_entries = std::move(next);
  m_present = true;
  return 0;
}

std::uint32_t GetAclSize(std::uint32_t count, const Sid_t* sids, std::uint32_t entrySize) {
  std::uint32_t size = 8;
  // For SIDs of 12 and 16 bytes and an entry size of 12 the sum is 8 + 20 + 24 = 52.
  for (std::uint32_t i = 0; i < count; ++i) size += static_cast<std::uint32_t>(SidLength(sids[i])) + entrySize - 4;
  return size;
}

bool CSecurityDescriptor::SetDacl(bool present, const CAcl* acl, bool defaulted) {
  m_daclPresent = present;
  m_defaulted = defaulted;
  // The entries are copied, so the list may be destroyed afterwards. A null or absent list leaves
  // none, which OwnershipOf turns into owner root and mode 0600.
  m_dacl.clear();
  if (present && acl != nullptr && acl->Entries() != nullptr) m_dacl = *acl->Entries();
  return true;
}

bool CSecurityDescriptor::GetSacl(bool& present, const CAcl*& acl, bool& defaulted) const {
  present = false;
  acl = nullptr;
  defaulted = false;
  return true;
}

// Starts from root and 0600 and only adds others bits. Everyone reading plus Administrators full
// gives root and 0604; uid 1000 with full access gives owner 1000 and 0600. Administrators match
// neither branch, as root owns the key by default.
KeyOwnership_t OwnershipOf(const std::vector<AccessEntry_t>& dacl) {
  KeyOwnership_t out;
  for (const AccessEntry_t& e : dacl) {
    std::uint64_t authority = 0;
    std::vector<std::uint32_t> subs;
    if (!ParseSid(e.sid, authority, subs)) continue;
    // All the bits of a right must be there; a part of KEY_READ or KEY_ALL_ACCESS counts as
    // nothing.
    const bool full = (e.permissions & registry::KEY_ALL_ACCESS) == registry::KEY_ALL_ACCESS;
    const bool reads = (e.permissions & registry::KEY_READ) == registry::KEY_READ;
    if (authority == kUnixUserAuthority && subs.size() == 2 && subs[0] == 1 && full) {
      // With several such accounts the last in the list becomes the owner, as there is room for
      // one.
      out.owner = subs[1];
    } else if (e.sid == Everyone() || e.sid == Users()) {
      if (full) out.mode |= 0006;
      else if (reads) out.mode |= 0004;
    }
  }
  return out;
}

bool StoreKeySecurity_t::Set(registry::HKEY root, const std::wstring& path, const KeyOwnership_t& ownership) {
  Key_t k;
  if (registry::CreateKey(root, L".KeySecurity\\" + path, registry::KEY_ALL_ACCESS, &k.key) != 0) return false;
  // Copied into 32-bit variables so that the 4 bytes handed over match the size that ReadRegDword
  // insists on.
  const std::uint32_t owner = ownership.owner, mode = ownership.mode;
  return registry::SetValue(k.key, L"Owner", registry::REG_DWORD, &owner, 4) == 0 &&
         registry::SetValue(k.key, L"Mode", registry::REG_DWORD, &mode, 4) == 0;
}

bool StoreKeySecurity_t::Get(registry::HKEY root, const std::wstring& path, KeyOwnership_t& ownership) {
  // Read into locals first, so a record lacking either value leaves the caller's ownership alone.
  std::uint32_t owner = 0, mode = 0;
  if (!ReadRegDword(root, L".KeySecurity\\" + path, L"Owner", owner) ||
      !ReadRegDword(root, L".KeySecurity\\" + path, L"Mode", mode))
    return false;
  ownership.owner = owner;
  ownership.mode = mode;
  return true;
}

// ---- values ----

bool ReadRegString(registry::HKEY root, const std::wstring& path, const std::wstring& name, std::wstring& text) {
  text.clear();
  Key_t k;
  if (registry::OpenKey(root, path, registry::KEY_READ, &k.key) != 0) return false;
  // The size is asked first, so no length of text reads as missing.
  std::uint32_t type = 0, size = 0;
  if (registry::QueryValue(k.key, name, &type, nullptr, &size) != 0) return false;
  // The two spare zero bytes end a text stored without a terminator and keep the buffer from being
  // empty for a value of size 0.
  std::vector<std::uint8_t> bytes(std::size_t{size} + 2, 0);
  std::uint32_t read = size;
  if (registry::QueryValue(k.key, name, &type, bytes.data(), &read) != 0) return false;
  text = FromUtf16Bytes(bytes);
  return true;
}

bool WriteRegString(registry::HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& text) {
  const auto bytes = Utf16Bytes(text);
  return WriteValue(root, path, name, registry::REG_SZ, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

bool ReadRegDword(registry::HKEY root, const std::wstring& path, const std::wstring& name, std::uint32_t& number) {
  number = 0;
  Key_t k;
  if (registry::OpenKey(root, path, registry::KEY_READ, &k.key) != 0) return false;
  std::uint32_t type = 0, value = 0, size = 4;
  // The type and the size must both fit, so a string or a shorter number reads as missing and the
  // result stays 0.
  if (registry::QueryValue(k.key, name, &type, &value, &size) != 0 || type != registry::REG_DWORD || size != 4)
    return false;
  number = value;
  return true;
}

bool WriteRegDword(registry::HKEY root, const std::wstring& path, const std::wstring& name, std::uint32_t number) {
  return WriteValue(root, path, name, registry::REG_DWORD, &number, 4);
}

bool WriteRegBinary(registry::HKEY root, const std::wstring& path, const std::wstring& name, const void* bytes,
                    std::uint32_t count) {
  return WriteValue(root, path, name, registry::REG_BINARY, bytes, count);
}

// ---- keys with access lists ----

bool CreateRegKeyWithDacl(registry::HKEY root, const std::wstring& path, KeySecurity_t& security) {
  // The temporary CSid objects may go at the end of each statement, since the entry holds its own
  // copy of the bytes.
  AccessEntry_t entries[2];
  entries[0] = {registry::KEY_READ, SET_ACCESS, kInheritAll, TrusteeForm_t::BySid, TrusteeType_t::WellKnownGroup,
                CSid(1).Get(), L""};
  entries[1] = {registry::KEY_ALL_ACCESS, SET_ACCESS, kInheritAll, TrusteeForm_t::BySid, TrusteeType_t::Group,
                CSid(6).Get(), L""};
  CAcl acl;
  if (acl.SetEntries(2, entries) != 0) return false;
  CSecurityDescriptor sd;
  if (!sd.SetDacl(true, &acl, false)) return false;
  Key_t k;
  bool created = false;
  // The created flag decides whether security is set at all; for a key that was there the call
  // just succeeds.
  if (registry::CreateKey(root, path, KEY_VALUES, &k.key, &created) != 0) return false;
  // An existing key keeps its own security.
  if (created) return security.Set(root, path, OwnershipOf(sd.Dacl()));
  return true;
}

bool SetRegKeyDacl(registry::HKEY root, const std::wstring& path, bool withSubKeys, const std::wstring* account,
                   KeySecurity_t& security, const std::function<void(const std::wstring&)>& debug) {
  AccessEntry_t entries[2];
  entries[0] = {registry::KEY_ALL_ACCESS, SET_ACCESS, kInheritAll, TrusteeForm_t::BySid, TrusteeType_t::Group,
                Administrators(), L""};
  if (account != nullptr) {
    entries[1] = {registry::KEY_ALL_ACCESS, SET_ACCESS, kInheritAll, TrusteeForm_t::ByName, TrusteeType_t::User, {},
                  *account};
  } else {
    // Nobody unnamed gets to change the tree: the users read it.
    entries[1] = {registry::KEY_READ, SET_ACCESS, kInheritAll, TrusteeForm_t::BySid, TrusteeType_t::Group, Users(),
                  L""};
  }
  CAcl acl;
  // An unknown account fails here, before a key has been touched.
  if (acl.SetEntries(2, entries) != 0) return false;
  CSecurityDescriptor sd;
  if (!sd.SetDacl(true, &acl, false)) return false;
  // The results of ApplyDacl are not passed on: true means that the list could be built, and a key
  // that cannot be opened is passed over.
  ApplyDacl(root, path, sd, security);
  if (withSubKeys) {
    std::vector<std::string> subKeys;
    // The whole list is gathered before it is applied, and its paths already begin with the given
    // path, so they are used without joining.
    EnumRegSubKeys(root, path, true, subKeys);
    for (const std::string& sub : subKeys) {
      if (debug) debug(FromUtf8(sub) + L"\n");
      ApplyDacl(root, FromUtf8(sub), sd, security);
    }
  }
  return true;
}

bool EnumRegSubKeys(registry::HKEY root, const std::wstring& path, bool recursive, std::vector<std::string>& list) {
  if (!IsPredefined(root)) return false;
  // New paths are appended to what the list holds, and a key that cannot be opened still gives
  // true with nothing added.
  EnumInto(root, path, recursive, list);
  return true;
}

bool EnumRegStringValues(registry::HKEY root, const std::wstring& path,
                         std::vector<std::pair<std::string, std::string>>& list) {
  if (!IsPredefined(root)) return false;
  Key_t k;
  if (registry::OpenKey(root, path, registry::KEY_READ, &k.key) != 0) return false;
  std::wstring name;
  for (std::uint32_t i = 0; registry::EnumValue(k.key, i, name) == 0; ++i) {
    std::uint32_t type = 0, size = 0;
    // The first value that is not a string ends the listing, and the pairs found so far are still
    // returned with true.
    if (registry::QueryValue(k.key, name, &type, nullptr, &size) != 0 || type != registry::REG_SZ) break;
    // Names and data beyond the 260 limits end the listing.
    if (name.size() > 260 || size > 260) break;
    std::vector<std::uint8_t> bytes(std::size_t{size} + 2, 0);
    std::uint32_t read = size;
    if (registry::QueryValue(k.key, name, &type, bytes.data(), &read) != 0) break;
    list.emplace_back(Narrow(name), Narrow(FromUtf16Bytes(bytes)));
  }
  return true;
}

bool IsUserAdmin() { return ::geteuid() == 0; }

bool GetCurrentUserAccount(std::wstring& name, std::wstring& domain) {
  struct passwd pw{};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return false;
  // Assigned after both lookups succeeded, so a failure changes neither output. pw_name points
  // into the buffer, which must live until here.
  name = FromUtf8(pw.pw_name);
  domain = FromUtf8(host);
  return true;
}

}  // namespace setup
