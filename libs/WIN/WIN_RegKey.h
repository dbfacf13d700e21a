// Registry keys: a key opened or created level by level below a parent and
// shared through a reference-counted handle, and the maker's keys every
// module keeps its settings under.
#pragma once

#include "GLO_NonCopyable.h"
#include "GLO_RefCounter.h"
#include "WIN_RegError.h"
#include "registry.h"

#include <cstdint>
#include <string>

namespace win {

// Owns one open key; closes it with the last reference.
class RegKeyHandle_t : public glo::RefCounter_t, public glo::NonCopyable_t {
 public:
  explicit RegKeyHandle_t(registry::HKEY key) : m_key(key) {}
  ~RegKeyHandle_t() override;
  registry::HKEY Get() const { return m_key; }

 private:
  registry::HKEY m_key;
};

// Copies share the handle. Failures throw RegError_t.
class RegKey_t {
 public:
  // How one level of a path is opened.
  class KeyInitializer_t {
   public:
    virtual ~KeyInitializer_t() = default;
    // The key name below parent; a failure names parentPath + "\" + name.
    virtual registry::HKEY OpenLevel(registry::HKEY parent, const std::wstring& parentPath,
                                     const std::wstring& name) const = 0;
  };
  // Opens a level, creating it when missing, for reading and writing.
  class KeyCreator_t : public KeyInitializer_t {
   public:
    registry::HKEY OpenLevel(registry::HKEY parent, const std::wstring& parentPath,
                             const std::wstring& name) const override;
  };
  // Opens an existing level for reading.
  class KeyReader_t : public KeyInitializer_t {
   public:
    registry::HKEY OpenLevel(registry::HKEY parent, const std::wstring& parentPath,
                             const std::wstring& name) const override;
  };

  // A predefined root key; name and path are the display name.
  RegKey_t(registry::HKEY root, const std::wstring& displayName);
  // The key at path below parent, components separated by "\"; a path may
  // end with "\" but holds no empty component (glo::Assert_t).
  RegKey_t(const RegKey_t& parent, const std::wstring& path, const KeyInitializer_t& initializer);
  // The index-th sub-key of parent, opened for reading.
  RegKey_t(const RegKey_t& parent, std::uint32_t index);

  const std::wstring& GetName() const { return m_name; }
  const std::wstring& GetPath() const { return m_path; }
  registry::HKEY GetHandle() const { return m_handle->Get(); }

  std::uint32_t GetSubKeyCount() const;
  std::uint32_t GetValueCount() const;
  std::wstring GetValueName(std::uint32_t index) const;
  // Whether the sub-key can be opened for reading. A failure other than a
  // missing key propagates.
  bool Exists(const std::wstring& path) const;
  bool HasValue(const std::wstring& name) const;

  // Reads a value that must have exactly this type and size.
  void QueryValue(const std::wstring& name, std::uint32_t type, void* buffer, std::uint32_t size) const;
  // Reads a REG_SZ value of any length, with or without its terminator.
  std::wstring QueryString(const std::wstring& name) const;
  // Writes REG_SZ, terminator included.
  void SetValue(const std::wstring& name, const std::wstring& text) const;
  void SetValue(const std::wstring& name, std::uint32_t type, const void* data, std::uint32_t size) const;

 private:
  void Open(const RegKey_t& parent, const std::wstring& path, const KeyInitializer_t& initializer);

  glo::SmartPtr_t<RegKeyHandle_t> m_handle;
  std::wstring m_name;
  std::wstring m_path;
};

// The predefined keys, made on first use and kept until exit.
const RegKey_t& GetCurrentUserKey();
const RegKey_t& GetLocalMachineKey();
// HKEY_CURRENT_USER\Software\Daviza, created when missing.
const RegKey_t& GetUserMakerKey();
// HKEY_LOCAL_MACHINE\Software\Daviza, read-only; throws RegError_t (2) on
// every call until it exists.
const RegKey_t& GetMachineMakerKey();
// The user maker key's sub-key named after the product, and its "Settings".
const RegKey_t& GetProductKey();
const RegKey_t& GetProductSettingsKey();

// Whether the maker's keys exist; asked once, the answer kept for the run.
bool UserMakerKeyExists();
bool MachineMakerKeyExists();

}  // namespace win
