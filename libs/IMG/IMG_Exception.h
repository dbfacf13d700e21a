// The one error type of the image library: a code from its table, where it
// was raised, and the operating system's error code when a call failed.
#pragma once

#include "GLO_Exception.h"

#include <cstdint>
#include <string>

#define IMG_THROW(code) throw IMG_Exception(GLO_HERE, (code))
#define IMG_THROW_SYS(code, error) throw IMG_Exception(GLO_HERE, (code), (error))

class IMG_Exception : public glo::Exception_t {
 public:
  IMG_Exception(const char* sourceFile, std::uint16_t line, std::int32_t code, std::int32_t systemError = 0);

  std::int32_t GetCode() const { return m_code; }
  std::int32_t GetSystemError() const { return m_systemError; }
  // The table text of the code.
  const char* what() const noexcept override;
  // The table text, followed by the system's own text when a call failed.
  std::string GetMessage() const;

  // The table text of a code; "Assertion failed" outside the table.
  static const char* Text(std::int32_t code);
  static constexpr std::int32_t kCodeCount = 39;

 private:
  std::int32_t m_code;
  std::int32_t m_systemError;
};
