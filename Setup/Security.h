// Settings keys with access control. On Linux a key's security is an owner
// and a mode recorded beside the settings store; root is the administrator,
// and an access list is mapped onto owner and mode when it is applied.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "registry.h"

namespace setup {

using Sid_t = std::vector<std::uint8_t>;  // revision, count, authority (6, big-endian), sub-authorities

class CSid {
 public:
  CSid() = default;
  // 0 nobody, 1 Everyone, 2 creator owner, 3 creator group, 4 interactive,
  // 5 Users, 6 Administrators, 7 Guests, 8 Power Users; others stay empty.
  explicit CSid(unsigned type);
  virtual ~CSid() { Free(); }
  CSid(const CSid&) = delete;
  CSid& operator=(const CSid&) = delete;

  bool InitFromAuthority(std::uint64_t authority, int count, const std::uint32_t subs[8]);
  std::uint8_t* Allocate(std::uint32_t size);
  void Attach(Sid_t sid);
  // A local account: the SID S-1-22-1-<uid>, the host as domain, use 1 (user).
  bool LookupAccountName(const std::wstring& system, const std::wstring& account, std::wstring& domain, int& use);
  void Free();

  const Sid_t& Get() const { return m_sid; }
  bool Empty() const { return m_sid.empty(); }
  bool FromAuthority() const { return m_fromAuthority; }
  std::uint32_t Size() const { return m_size; }

 private:
  bool m_fromAuthority = false;
  std::uint32_t m_size = 0;
  Sid_t m_sid;
};

std::wstring SidText(const Sid_t& sid);  // "S-1-5-32-544"; empty for a malformed SID
std::size_t SidLength(const Sid_t& sid);

enum class TrusteeForm_t { BySid, ByName };
enum class TrusteeType_t { User, Group, WellKnownGroup };
inline constexpr int SET_ACCESS = 2;
inline constexpr std::uint32_t kInheritAll = 3;

struct AccessEntry_t {
  std::uint32_t permissions = 0;
  int mode = SET_ACCESS;
  std::uint32_t inheritance = 0;
  TrusteeForm_t form = TrusteeForm_t::BySid;
  TrusteeType_t type = TrusteeType_t::Group;
  Sid_t sid;           // by SID
  std::wstring name;   // by name
};

class CAcl {
 public:
  CAcl() = default;
  virtual ~CAcl() = default;
  bool Create(std::uint32_t size);
  // Set-access entries replace what the list held for their trustee. 1332
  // when a named trustee is unknown.
  std::uint32_t SetEntries(std::uint32_t count, const AccessEntry_t* entries);
  const std::vector<AccessEntry_t>* Entries() const { return m_present ? &m_entries : nullptr; }

 private:
  bool m_present = false;
  std::vector<AccessEntry_t> m_entries;
};

// 8 + per SID its length + entry size - 4.
std::uint32_t GetAclSize(std::uint32_t count, const Sid_t* sids, std::uint32_t entrySize);

class CSecurityDescriptor {
 public:
  CSecurityDescriptor() = default;
  virtual ~CSecurityDescriptor() = default;
  bool SetDacl(bool present, const CAcl* acl, bool defaulted);
  // Setup's descriptors carry no audit list.
  bool GetSacl(bool& present, const CAcl*& acl, bool& defaulted) const;
  bool DaclPresent() const { return m_daclPresent; }
  const std::vector<AccessEntry_t>& Dacl() const { return m_dacl; }

 private:
  bool m_daclPresent = false;
  bool m_defaulted = false;
  std::vector<AccessEntry_t> m_dacl;
};

// A key's owner and mode (owner bits, others bits as in a file mode).
struct KeyOwnership_t {
  unsigned owner = 0;
  unsigned mode = 0600;
  bool operator==(const KeyOwnership_t&) const = default;
};

// The ownership an access list gives: a named account with full access owns
// the key (else root does); Everyone or Users reading gives others read,
// full access gives others write too.
KeyOwnership_t OwnershipOf(const std::vector<AccessEntry_t>& dacl);

class KeySecurity_t {
 public:
  virtual ~KeySecurity_t() = default;
  virtual bool Set(registry::HKEY root, const std::wstring& path, const KeyOwnership_t& ownership) = 0;
  virtual bool Get(registry::HKEY root, const std::wstring& path, KeyOwnership_t& ownership) = 0;
};

// Kept in the settings store under ".KeySecurity\<path>" of the same root.
class StoreKeySecurity_t : public KeySecurity_t {
 public:
  bool Set(registry::HKEY root, const std::wstring& path, const KeyOwnership_t& ownership) override;
  bool Get(registry::HKEY root, const std::wstring& path, KeyOwnership_t& ownership) override;
};

bool ReadRegString(registry::HKEY root, const std::wstring& path, const std::wstring& name, std::wstring& text);
bool WriteRegString(registry::HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& text);
bool ReadRegDword(registry::HKEY root, const std::wstring& path, const std::wstring& name, std::uint32_t& number);
bool WriteRegDword(registry::HKEY root, const std::wstring& path, const std::wstring& name, std::uint32_t number);
bool WriteRegBinary(registry::HKEY root, const std::wstring& path, const std::wstring& name, const void* bytes,
                    std::uint32_t count);
// Everyone reads, Administrators (root) change; an existing key keeps its own.
bool CreateRegKeyWithDacl(registry::HKEY root, const std::wstring& path, KeySecurity_t& security);
// Administrators full; the named account full, or without one Users read.
bool SetRegKeyDacl(registry::HKEY root, const std::wstring& path, bool withSubKeys, const std::wstring* account,
                   KeySecurity_t& security, const std::function<void(const std::wstring&)>& debug = {});
bool EnumRegSubKeys(registry::HKEY root, const std::wstring& path, bool recursive, std::vector<std::string>& list);
bool EnumRegStringValues(registry::HKEY root, const std::wstring& path,
                         std::vector<std::pair<std::string, std::string>>& list);
// Root is the administrator.
bool IsUserAdmin();
// The effective user's name and the host as domain.
bool GetCurrentUserAccount(std::wstring& name, std::wstring& domain);

}  // namespace setup
