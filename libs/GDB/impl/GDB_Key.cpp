// Key orders, descriptions and the key errors.
#include "GDB_Key.h"

#include "GLO_NoCase.h"
#include "WIN_Locale.h"

#include <algorithm>

namespace gdb {

// Defines how keys compare and how they describe themselves in error messages. Names are compared
// without regard to case under the user's locale, which is asked for on each call. A waypoint's
// order starts with that comparison and falls back on its remaining fields, while the exceptions
// build their text from the key's Describe and a fixed ending.
bool NoCaseLess(const std::wstring& a, const std::wstring& b) { return glo::NoCaseLess_t(win::GetUserLocale())(a, b); }

bool NoCaseEqual(const std::wstring& a, const std::wstring& b) {
  return glo::NoCaseEqual_t(win::GetUserLocale())(a, b);
}

WaypointId_t::WaypointId_t() = default;

WaypointId_t::WaypointId_t(const std::wstring& name) : m_name(name) {}

WaypointId_t::WaypointId_t(const std::wstring& name, WaypointType_t::Type_t type, const std::wstring& countryCode,
                           std::uint32_t subclassA, std::uint32_t subclassB, const SubclassBytes_t& subclassBytes,
                           std::uint16_t subclassWord, std::uint32_t extraId)
    : m_name(name),
      m_type(type),
      m_countryCode(countryCode),
      m_subclassA(subclassA),
      m_subclassB(subclassB),
      m_subclassBytes(subclassBytes),
      m_subclassWord(subclassWord),
      m_extraId(extraId) {}

std::wstring WaypointId_t::Describe() const { return L"Waypoint: " + m_name; }

// The name is tried both ways, as two names tie when neither is less. Camp and CAMP tie, so the
// type decides next, then the country code and the rest. Keys are equivalent in a map only if
// every field ties.
bool WaypointId_t::operator<(const WaypointId_t& other) const {
  if (NoCaseLess(m_name, other.m_name)) return true;
  if (NoCaseLess(other.m_name, m_name)) return false;
  if (m_type != other.m_type) return m_type < other.m_type;
  if (m_countryCode != other.m_countryCode) return m_countryCode < other.m_countryCode;
  if (m_subclassA != other.m_subclassA) return m_subclassA < other.m_subclassA;
  if (m_subclassB != other.m_subclassB) return m_subclassB < other.m_subclassB;
  // Goes byte by byte; a list that is a prefix of the other sorts first.
  if (m_subclassBytes != other.m_subclassBytes) {
    return std::lexicographical_compare(m_subclassBytes.begin(), m_subclassBytes.end(), other.m_subclassBytes.begin(),
                                        other.m_subclassBytes.end());
  }
  if (m_subclassWord != other.m_subclassWord) return m_subclassWord < other.m_subclassWord;
  return m_extraId < other.m_extraId;
}

// The emptiness test must come first, because index 0 would be out of range in a key without
// bytes.
bool WaypointId_t::HasMarkedSubclass() const {
  return !m_subclassBytes.empty() && (m_subclassBytes[0] == 0x1F || m_subclassBytes[0] == 0x21);
}

std::wstring RouteId_t::Describe() const { return L"Route: " + m_name; }

std::wstring TrackId_t::Describe() const { return L"Track: " + m_name; }

std::wstring Map_t::Describe() const { return L"Map: " + m_name; }

// A waypoint named Camp, for example, gives "Waypoint: Camp already exists."
KeyExists_t::KeyExists_t(const char* sourceFile, std::uint16_t line, const Key_t& key)
    : Exception_t(sourceFile, line, key.Describe() + L" already exists.") {}

KeyNotFound_t::KeyNotFound_t(const char* sourceFile, std::uint16_t line, const Key_t& key)
    : Exception_t(sourceFile, line, key.Describe() + L" does not exist.") {}

InvalidRoute_t::InvalidRoute_t(const char* sourceFile, std::uint16_t line, const Key_t& key)
    : Exception_t(sourceFile, line, key.Describe() + L" is invalid") {}

}  // namespace gdb
