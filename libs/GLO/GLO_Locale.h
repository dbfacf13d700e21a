// Locale and language ids as the system passes them around.
#pragma once

#include <cstdint>

namespace glo {

// A Windows locale id.
class Locale_t {
 public:
  constexpr explicit Locale_t(std::uint32_t id) : m_id(id) {}
  constexpr std::uint32_t GetId() const { return m_id; }

 private:
  std::uint32_t m_id;
};

// A Windows language id.
class Language_t {
 public:
  constexpr explicit Language_t(std::uint16_t id) : m_id(id) {}
  constexpr std::uint16_t GetId() const { return m_id; }

 private:
  std::uint16_t m_id;
};

// English (United States), 1033: the language of error reports.
const Language_t& GetEnglishUsLanguage();

}  // namespace glo
