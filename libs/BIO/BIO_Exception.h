// Errors of the unit image channel; the message text stays empty.
#pragma once

#include "GLO_Exception.h"

#include <cstdint>

namespace bio {

class Exception_t : public glo::Exception_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line) : glo::Exception_t(sourceFile, line, std::wstring{}) {}
};

// The bitmap does not fit the unit image (compression, bit count or size).
class ImageMismatch_t : public Exception_t {
 public:
  using Exception_t::Exception_t;
};

// The bitmap itself is malformed: header, colour table or pixel bytes.
class InvalidBitmap_t : public Exception_t {
 public:
  using Exception_t::Exception_t;
};

// The unit described an image this side cannot convert.
class UnsupportedImage_t : public Exception_t {
 public:
  using Exception_t::Exception_t;
};

}  // namespace bio
