// The errors of the map products database: its base error, a product or
// family whose installation cannot be used, and a computer without products.
#pragma once

#include "GLO_Exception.h"

#include <cstdint>
#include <string>

namespace tdb {

// The texts of the module's string table that its errors carry.
enum : std::uint32_t {
  kDamagedProductText = 10506,
  kBadInstallationText = 10507,
  kNoProductsText = 10508,
  kNewerFormatText = 10509,
  kRegionNotFoundText = 10510,
  kFileTooLargeText = 10511,
  kIdOutOfRangeText = 10512,
};

// An empty text stands for the table's: a product's description is damaged.
class Exception_t : public glo::Exception_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& text);
};

// Names the product or family (or the description file) that is unusable;
// an empty text stands for the table's, which names it.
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
