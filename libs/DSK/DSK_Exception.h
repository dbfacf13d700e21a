// The disk-image container's own errors. They carry only where they were
// raised; callers map them to their own messages.
#pragma once

#include "GLO_Exception.h"

#include <cstdint>
#include <string>

namespace dsk {

// The bytes on the medium break the image format.
class BadStream_t : public glo::Exception_t {
 public:
  BadStream_t(const char* sourceFile, std::uint16_t line) : glo::Exception_t(sourceFile, line, std::wstring()) {}
};

// No room for a partition, a block or a plan.
class DiskFull_t : public glo::Exception_t {
 public:
  DiskFull_t(const char* sourceFile, std::uint16_t line) : glo::Exception_t(sourceFile, line, std::wstring()) {}
};

// A plan needs more sectors than an image can hold.
class ExceededMaxDiskSize_t : public glo::Exception_t {
 public:
  ExceededMaxDiskSize_t(const char* sourceFile, std::uint16_t line)
      : glo::Exception_t(sourceFile, line, std::wstring()) {}
};

// The root directory cannot grow without leaving a gap in its blocks.
class RootDirFull_t : public glo::Exception_t {
 public:
  RootDirFull_t(const char* sourceFile, std::uint16_t line) : glo::Exception_t(sourceFile, line, std::wstring()) {}
};

}  // namespace dsk
