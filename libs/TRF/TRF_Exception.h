// The traffic trimmer's two exceptions: a failed check with its place in the
// source, and the stop asked for by a progress callback.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace trf {

class Assert_t : public std::exception {
 public:
  Assert_t(std::string message, const char* file, std::uint32_t line);
  const char* what() const noexcept override { return m_text.c_str(); }
  const std::string& Message() const { return m_message; }
  const std::string& File() const { return m_file; }
  std::uint32_t Line() const { return m_line; }

 private:
  std::string m_message;
  std::string m_file;
  std::uint32_t m_line;
  std::string m_text;  // message, line feed, "At ", file, ":", line
};

class Abort_t : public std::exception {
 public:
  const char* what() const noexcept override { return "trf::Abort_t"; }
};

}  // namespace trf

#define TRF_FAIL(message) throw ::trf::Assert_t((message), __FILE__, __LINE__)
#define TRF_CHECK(condition, message) \
  do {                                \
    if (!(condition)) TRF_FAIL(message); \
  } while (0)
