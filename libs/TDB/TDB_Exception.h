// The errors of the map products database: its base error, a product or
// family whose installation cannot be used, and a computer without products.
#pragma once

#include "GLO_Exception.h"

#include <cstdint>
#include <string>

namespace tdb {

class Exception_t : public glo::Exception_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& text);
};

// Names the product or family (or the description file) that is unusable.
class BadProductInstallation_t : public Exception_t {
 public:
  BadProductInstallation_t(const char* sourceFile, std::uint16_t line, const std::wstring& product,
                           const std::wstring& text);
  const std::wstring& GetProduct() const { return m_product; }

 private:
  std::wstring m_product;
};

class NoProductsInstalled_t : public Exception_t {
 public:
  NoProductsInstalled_t(const char* sourceFile, std::uint16_t line);
};

}  // namespace tdb
