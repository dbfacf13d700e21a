// A read-write registry value with a built-in default, written back as soon
// as it is made: a missing value is created and a malformed one repaired.
#pragma once

#include "WIN_ConstRegValue.h"

namespace win {

template <typename T>
class RegValue_t : public ConstRegValue_t<T> {
 public:
  // A stored value of the right type and size replaces the default. Without
  // a default, a malformed value throws and a missing one stays missing.
  RegValue_t(const RegKey_t& key, const std::wstring& name, const glo::Optional_t<T>& defaultValue)
      : ConstRegValue_t<T>(key, name, defaultValue), m_default(defaultValue) {
    try {
      this->Read();
    } catch (const RegException_t&) {
      if (!m_default.IsSet()) throw;
      this->m_value = m_default;
    }
    Save();
  }

  // The held value changes even when writing it fails (RegError_t).
  void Set(const T& value) {
    this->m_value = value;
    Save();
  }

  // Writes the held value, if any.
  void Save() {
    if (this->m_value.IsSet()) RegStorage_t<T>::Write(this->m_key, this->m_name, this->m_value.Get());
  }

 private:
  glo::Optional_t<T> m_default;
};

}  // namespace win
