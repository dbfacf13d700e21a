// The keys under which the database files its records, their orders and the
// errors that name them.
#pragma once

#include "GDB_Exception.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gdb {

// True when a sorts before b ignoring case in the user's locale; names that
// compare equal here are one name.
bool NoCaseLess(const std::wstring& a, const std::wstring& b);
// Neither name sorts before the other.
bool NoCaseEqual(const std::wstring& a, const std::wstring& b);

class Key_t {
 public:
  virtual ~Key_t() = default;
  // Names the key for the user, such as "Waypoint: Home".
  virtual std::wstring Describe() const = 0;

 protected:
  Key_t() = default;
  Key_t(const Key_t&) = default;
  Key_t& operator=(const Key_t&) = default;
};

struct WaypointType_t {
  // 0 is a user waypoint; the others are device classes.
  enum Type_t : std::int32_t { User = 0, Max = 13 };
};

using SubclassBytes_t = std::vector<std::uint8_t>;

class WaypointId_t : public Key_t {
 public:
  WaypointId_t();
  // A user waypoint key with every other field at its default.
  explicit WaypointId_t(const std::wstring& name);
  WaypointId_t(const std::wstring& name, WaypointType_t::Type_t type, const std::wstring& countryCode,
               std::uint32_t subclassA, std::uint32_t subclassB, const SubclassBytes_t& subclassBytes,
               std::uint16_t subclassWord, std::uint32_t extraId);

  const std::wstring& GetName() const { return m_name; }
  WaypointType_t::Type_t GetType() const { return m_type; }
  const std::wstring& GetCountryCode() const { return m_countryCode; }
  std::uint32_t GetSubclassA() const { return m_subclassA; }
  std::uint32_t GetSubclassB() const { return m_subclassB; }
  const SubclassBytes_t& GetSubclassBytes() const { return m_subclassBytes; }
  std::uint16_t GetSubclassWord() const { return m_subclassWord; }
  std::uint32_t GetExtraId() const { return m_extraId; }

  void SetName(const std::wstring& name) { m_name = name; }
  void SetType(WaypointType_t::Type_t type) { m_type = type; }
  void SetCountryCode(const std::wstring& code) { m_countryCode = code; }
  void SetSubclassA(std::uint32_t value) { m_subclassA = value; }
  void SetSubclassB(std::uint32_t value) { m_subclassB = value; }
  void SetSubclassBytes(const SubclassBytes_t& bytes) { m_subclassBytes = bytes; }
  void SetSubclassWord(std::uint16_t value) { m_subclassWord = value; }
  void SetExtraId(std::uint32_t value) { m_extraId = value; }

  std::wstring Describe() const override;

  // The full order: name without case, then type, country code (with case),
  // the subclass fields and the extra identifier.
  bool operator<(const WaypointId_t& other) const;
  // Same key in the full order.
  bool operator==(const WaypointId_t& other) const { return !(*this < other) && !(other < *this); }

  // The first subclass byte marks an automatically routed point (0x1F or 0x21).
  bool HasMarkedSubclass() const;

 private:
  std::wstring m_name;
  WaypointType_t::Type_t m_type = WaypointType_t::User;
  std::wstring m_countryCode;
  std::uint32_t m_subclassA = 0;
  std::uint32_t m_subclassB = 0xFFFFFFFF;
  SubclassBytes_t m_subclassBytes = SubclassBytes_t(8, 0xFF);
  std::uint16_t m_subclassWord = 0;
  std::uint32_t m_extraId = 0xFFFFFFFF;
};

// Orders waypoint keys by name alone, as the database files them.
struct WaypointNameLess_t {
  bool operator()(const WaypointId_t& a, const WaypointId_t& b) const { return NoCaseLess(a.GetName(), b.GetName()); }
};

class RouteId_t : public Key_t {
 public:
  // An empty name whose route is to be named from its end points.
  RouteId_t() = default;
  RouteId_t(const std::wstring& name, bool generatedName) : m_name(name), m_generatedName(generatedName) {}

  const std::wstring& GetName() const { return m_name; }
  bool IsGeneratedName() const { return m_generatedName; }
  void SetName(const std::wstring& name) { m_name = name; }
  void SetGeneratedName(bool generated) { m_generatedName = generated; }

  std::wstring Describe() const override;

  // By name without case; the flag takes no part.
  bool operator<(const RouteId_t& other) const { return NoCaseLess(m_name, other.m_name); }
  bool operator==(const RouteId_t& other) const { return NoCaseEqual(m_name, other.m_name); }

 private:
  std::wstring m_name;
  bool m_generatedName = true;
};

class TrackId_t : public Key_t {
 public:
  TrackId_t() = default;
  explicit TrackId_t(const std::wstring& name) : m_name(name) {}

  const std::wstring& GetName() const { return m_name; }
  void SetName(const std::wstring& name) { m_name = name; }

  std::wstring Describe() const override;

  bool operator<(const TrackId_t& other) const { return NoCaseLess(m_name, other.m_name); }
  bool operator==(const TrackId_t& other) const { return NoCaseEqual(m_name, other.m_name); }

 private:
  std::wstring m_name;
};

// A map entry of a map set; it is its own key.
class Map_t : public Key_t {
 public:
  Map_t() = default;
  Map_t(std::uint32_t number, const std::wstring& name, std::uint32_t product, const std::wstring& firstText = {},
        const std::wstring& secondText = {}, const std::vector<std::uint32_t>& values = {})
      : m_number(number), m_name(name), m_product(product), m_firstText(firstText), m_secondText(secondText),
        m_values(values) {}

  std::uint32_t GetNumber() const { return m_number; }
  const std::wstring& GetName() const { return m_name; }
  std::uint32_t GetProduct() const { return m_product; }
  const std::wstring& GetFirstText() const { return m_firstText; }
  const std::wstring& GetSecondText() const { return m_secondText; }
  const std::vector<std::uint32_t>& GetValues() const { return m_values; }

  std::wstring Describe() const override;

  // By product, then number; texts and values take no part.
  bool operator<(const Map_t& other) const {
    return m_product != other.m_product ? m_product < other.m_product : m_number < other.m_number;
  }
  bool operator==(const Map_t& other) const { return m_product == other.m_product && m_number == other.m_number; }

 private:
  std::uint32_t m_number = 0;
  std::wstring m_name;
  std::uint32_t m_product = 0;
  std::wstring m_firstText;
  std::wstring m_secondText;
  std::vector<std::uint32_t> m_values;
};

// "<description> already exists."
class KeyExists_t : public Exception_t {
 public:
  KeyExists_t(const char* sourceFile, std::uint16_t line, const Key_t& key);
};

// "<description> does not exist."
class KeyNotFound_t : public Exception_t {
 public:
  KeyNotFound_t(const char* sourceFile, std::uint16_t line, const Key_t& key);
};

// "<description> is invalid"
class InvalidRoute_t : public Exception_t {
 public:
  InvalidRoute_t(const char* sourceFile, std::uint16_t line, const Key_t& key);
};

}  // namespace gdb
