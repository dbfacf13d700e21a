// The index trimmer's errors. Callers turn Exception_t (and Assert_t) into
// their own errors; Abort_t only says that the progress callback asked to stop.
// Every error carries words from the trimmer's string table, as callers show
// the message to the user.
#pragma once

#include "GLO_Exception.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace mdr {

// The texts of the trimmer's string table.
enum : std::uint32_t {
  kTrimFailedText = 4650,
  kTrimCheckFailedText = 4651,
  kAliasOfDroppedNameText = 4652,
  kOutputNotMadeText = 4653,
};

// A read of the source or a write of the output failed, or the source is
// inconsistent: the table's text of that id, by default that the index
// could not be trimmed.
class Exception_t : public glo::Exception_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line, std::uint32_t textId = kTrimFailedText);
  // The text with its placeholders filled in.
  Exception_t(const char* sourceFile, std::uint16_t line, std::uint32_t textId, const std::vector<std::wstring>& args);
};

// A check of the trimmer's own invariants failed.
class Assert_t : public Exception_t {
 public:
  Assert_t(const char* sourceFile, std::uint16_t line, std::uint32_t textId = kTrimCheckFailedText)
      : Exception_t(sourceFile, line, textId) {}
};

class Abort_t : public std::exception {
 public:
  const char* what() const noexcept override { return "trim stopped"; }
};

}  // namespace mdr
