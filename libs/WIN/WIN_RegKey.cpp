// Registry keys over the platform's registry, and the maker's keys.
#include "WIN_RegKey.h"

#include "WIN_BuildInfo.h"
#include "WIN_MakerKeys.h"
#include "nls.h"
#include "syserr.h"

#include <atomic>
#include <vector>

namespace win {

namespace {

// Read, create sub-keys and set values.
constexpr std::uint32_t kCreatorAccess = registry::KEY_READ | registry::KEY_CREATE_SUB_KEY | registry::KEY_SET_VALUE;

}  // namespace

RegKeyHandle_t::~RegKeyHandle_t() { registry::CloseKey(m_key); }

// The creator and the reader differ only in the platform call and the access asked for. Both
// return a raw open key that the caller must own. parentPath serves the error text alone, since
// parent itself is just a handle.
registry::HKEY RegKey_t::KeyCreator_t::OpenLevel(registry::HKEY parent, const std::wstring& parentPath,
                                                  const std::wstring& name) const {
  registry::HKEY key = nullptr;
  const std::uint32_t rc = registry::CreateKey(parent, name, kCreatorAccess, &key);
  if (rc != syserr::kSuccess) throw RegError_t(GLO_HERE, parentPath + L"\\" + name, rc);
  return key;
}

registry::HKEY RegKey_t::KeyReader_t::OpenLevel(registry::HKEY parent, const std::wstring& parentPath,
                                                 const std::wstring& name) const {
  registry::HKEY key = nullptr;
  const std::uint32_t rc = registry::OpenKey(parent, name, registry::KEY_READ, &key);
  if (rc != syserr::kSuccess) throw RegError_t(GLO_HERE, parentPath + L"\\" + name, rc);
  return key;
}

// Opens nothing: the given root is wrapped in a counted handle, so a root and the keys opened
// below it are treated alike in Open.
RegKey_t::RegKey_t(registry::HKEY root, const std::wstring& displayName)
    : m_handle(new RegKeyHandle_t(root)), m_name(displayName), m_path(displayName) {}

RegKey_t::RegKey_t(const RegKey_t& parent, const std::wstring& path, const KeyInitializer_t& initializer) {
  Open(parent, path, initializer);
}

// The index is only a position in the parent's current enumeration. The sub-key may vanish between
// the count, the enumeration and the opening, in which case a RegError_t comes out.
RegKey_t::RegKey_t(const RegKey_t& parent, std::uint32_t index) {
  GLO_ASSERT(index < parent.GetSubKeyCount());
  std::wstring name;
  const std::uint32_t rc = registry::EnumKey(parent.GetHandle(), index, name);
  // No sub-key name is known yet, so the failure names the parent.
  if (rc != syserr::kSuccess) throw RegError_t(GLO_HERE, parent.m_path, rc);
  Open(parent, name, KeyReader_t());
}

// Walks the path one component at a time. "Software\Daviza\" first gives "Software" with "Daviza\"
// left, then "Daviza" with nothing left, which ends the walk. An empty path, a leading "\" or a
// doubled one yields an empty component and trips the assertion. The members are set only after
// the last level has opened.
void RegKey_t::Open(const RegKey_t& parent, const std::wstring& path, const KeyInitializer_t& initializer) {
  // Starts on a shared reference to the parent's handle. Replacing it in the loop drops this
  // reference only, so the parent's key stays open for the parent.
  glo::SmartPtr_t<RegKeyHandle_t> handle = parent.m_handle;
  std::wstring levelPath = parent.m_path;
  std::wstring rest = path;
  for (;;) {
    const std::size_t slash = rest.find(L'\\');
    const std::wstring first = rest.substr(0, slash);
    rest = slash == std::wstring::npos ? std::wstring() : rest.substr(slash + 1);
    GLO_ASSERT(!first.empty());
    // The level above is released once this one is open.
    handle = new RegKeyHandle_t(initializer.OpenLevel(handle->Get(), levelPath, first));
    // Extended only after the level has opened, because OpenLevel appends the name itself when it
    // reports a failure.
    levelPath += L"\\" + first;
    if (rest.empty()) {
      m_handle = handle;
      m_name = first;
      m_path = levelPath;
      return;
    }
  }
}

std::uint32_t RegKey_t::GetSubKeyCount() const {
  std::uint32_t count = 0;
  const std::uint32_t rc = registry::QueryInfoKey(GetHandle(), &count, nullptr);
  if (rc != syserr::kSuccess) throw RegError_t(GLO_HERE, m_name, rc);
  return count;
}

std::uint32_t RegKey_t::GetValueCount() const {
  std::uint32_t count = 0;
  const std::uint32_t rc = registry::QueryInfoKey(GetHandle(), nullptr, &count);
  if (rc != syserr::kSuccess) throw RegError_t(GLO_HERE, m_name, rc);
  return count;
}

std::wstring RegKey_t::GetValueName(std::uint32_t index) const {
  GLO_ASSERT(index < GetValueCount());
  std::wstring name;
  const std::uint32_t rc = registry::EnumValue(GetHandle(), index, name);
  if (rc != syserr::kSuccess) throw RegError_t(GLO_HERE, m_path, rc);
  return name;
}

// Opens the whole path for reading and closes it again on return. A missing level anywhere along
// the path gives false, while a refused access, for example, is rethrown.
bool RegKey_t::Exists(const std::wstring& path) const {
  try {
    const RegKey_t key(*this, path, KeyReader_t());
    return true;
  } catch (const RegError_t& e) {
    if (e.GetCode() == syserr::kFileNotFound) return false;
    throw;
  } catch (const RegException_t&) {
    return false;
  }
}

bool RegKey_t::HasValue(const std::wstring& name) const {
  // Null for type, buffer and size asks for presence only. Any result but success reads as false,
  // without an exception.
  return registry::QueryValue(GetHandle(), name, nullptr, nullptr, nullptr) == syserr::kSuccess;
}

void RegKey_t::QueryValue(const std::wstring& name, std::uint32_t type, void* buffer, std::uint32_t size) const {
  // storedSize goes in as the buffer's capacity and comes back as the stored length, so a 2-byte
  // value read into a 4-byte buffer is caught by the size comparison.
  std::uint32_t storedType = registry::REG_NONE, storedSize = size;
  const std::uint32_t rc = registry::QueryValue(GetHandle(), name, &storedType, buffer, &storedSize);
  // A value of another type or size counts as failed with the call's own result (0 when only those differ).
  if (rc != syserr::kSuccess || storedType != type || storedSize != size) {
    throw RegError_t(GLO_HERE, m_path + L"\\" + name, rc);
  }
}

// Reads in two calls, first the size and then the bytes. A value whose size changes in between
// fails the read != size check instead of being returned cut or padded.
std::wstring RegKey_t::QueryString(const std::wstring& name) const {
  std::uint32_t type = registry::REG_NONE, size = 0;
  std::uint32_t rc = registry::QueryValue(GetHandle(), name, &type, nullptr, &size);
  if (rc != syserr::kSuccess) throw RegError_t(GLO_HERE, name, rc);
  // Two more zero bytes end a text stored without terminator; they also give
  // an empty value a buffer to read into.
  std::vector<unsigned char> bytes(std::size_t{size} + 2, 0);
  // The capacity told is the stored size, without the two spare bytes, so those remain zero.
  std::uint32_t read = size;
  rc = registry::QueryValue(GetHandle(), name, &type, bytes.data(), &read);
  if (rc != syserr::kSuccess || type != registry::REG_SZ || read != size) throw RegError_t(GLO_HERE, name, rc);
  std::u16string text;
  // Joins byte pairs low byte first and stops at the first zero unit. "AB" stored without
  // terminator is 4 bytes in a buffer of 6, and the loop ends at i = 4.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == 0) break;
    text += unit;
  }
  return nls::FromUtf16(text);
}

// Stores UTF-16 with the low byte first, the order QueryString reads back. "AB" takes 6 bytes, and
// an empty text still takes 2 for its terminator.
void RegKey_t::SetValue(const std::wstring& name, const std::wstring& text) const {
  const std::u16string units = nls::ToUtf16(text);
  std::vector<unsigned char> bytes;
  bytes.reserve(units.size() * 2 + 2);
  for (char16_t unit : units) {
    bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
    bytes.push_back(static_cast<unsigned char>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  const std::uint32_t rc = registry::SetValue(GetHandle(), name, registry::REG_SZ, bytes.data(),
                                              static_cast<std::uint32_t>(bytes.size()));
  if (rc != syserr::kSuccess) throw RegError_t(GLO_HERE, name, rc);
}

void RegKey_t::SetValue(const std::wstring& name, std::uint32_t type, const void* data, std::uint32_t size) const {
  const std::uint32_t rc = registry::SetValue(GetHandle(), name, type, data, size);
  if (rc != syserr::kSuccess) throw RegError_t(GLO_HERE, m_path + L"\\" + name, rc);
}

const RegKey_t& GetCurrentUserKey() {
  static const RegKey_t key(registry::HKEY_CURRENT_USER, L"HKEY_CURRENT_USER");
  return key;
}

const RegKey_t& GetLocalMachineKey() {
  static const RegKey_t key(registry::HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE");
  return key;
}

const RegKey_t& GetUserMakerKey() {
  // The trailing "\" adds no level, so the key's name is "Daviza".
  static const RegKey_t key(GetCurrentUserKey(), L"Software\\Daviza\\", RegKey_t::KeyCreator_t());
  return key;
}

const RegKey_t& GetMachineMakerKey() {
  // A failed first try leaves the static unmade, so the next call tries again.
  static const RegKey_t key(GetLocalMachineKey(), L"Software\\Daviza\\", RegKey_t::KeyReader_t());
  return key;
}

const RegKey_t& GetProductKey() {
  // The product name is used as a path: a "\" in it would open nested levels, and an empty name
  // trips the assertion in Open.
  static const RegKey_t key(GetUserMakerKey(), BuildInfo_t::Instance().GetProductName(), RegKey_t::KeyCreator_t());
  return key;
}

const RegKey_t& GetProductSettingsKey() {
  static const RegKey_t key(GetProductKey(), L"Settings", RegKey_t::KeyCreator_t());
  return key;
}

namespace {

// Each answer, once asked: -1 until then, else 0 or 1.
std::atomic<int> g_userMakerKey{-1};
std::atomic<int> g_machineMakerKey{-1};

// Threads arriving before an answer is stored may each run ask. If one stores 1 while another
// found 0, the second's exchange fails and loads 1 into unasked, so both return true.
bool Kept(std::atomic<int>& answer, bool (*ask)()) {
  int value = answer.load();
  if (value < 0) {
    value = ask() ? 1 : 0;
    int unasked = -1;
    // Two first callers agree on whichever answer came first.
    if (!answer.compare_exchange_strong(unasked, value)) value = unasked;
  }
  return value == 1;
}

}  // namespace

bool UserMakerKeyExists() {
  // GetUserMakerKey would create the key and so make the answer true. Here only "Software" may be
  // created, and the maker's key is merely opened for reading.
  return Kept(g_userMakerKey, [] {
    try {
      const RegKey_t software(GetCurrentUserKey(), L"Software", RegKey_t::KeyCreator_t());
      const RegKey_t maker(software, L"Daviza", RegKey_t::KeyReader_t());
      return true;
    } catch (const RegException_t&) {
      return false;
    }
  });
}

bool MachineMakerKeyExists() {
  return Kept(g_machineMakerKey, [] {
    try {
      // Success also leaves the shared static key made, ready for later callers.
      GetMachineMakerKey();
      return true;
    } catch (const RegException_t&) {
      return false;
    }
  });
}

namespace detail {

// Clears the kept answers only. Static keys already made stay, so a machine key once opened
// answers true again without another look at the registry, whereas the user key is opened afresh.
void ForgetMakerKeys() {
  g_userMakerKey = -1;
  g_machineMakerKey = -1;
}

}  // namespace detail

}  // namespace win
