// The product directory: every installed map product read from its TDB file
// and tested, under its product key, plus the placeholder "No Map" under 0.
// Also the signature trailer of TDB files (a CRC-32 spread over 20 bytes; an
// integrity check, not an authentication).
#pragma once

#include "GLO_Exception.h"
#include "TDB_Family.h"
#include "TDB_Product.h"

#include <array>
#include <cstdint>
#include <map>

namespace tdb {

// Where the CRC's bytes stand in the 20 signature bytes, most significant
// first: where the products made by other compilers of the field carry
// them. Products signed by earlier builds of ours carry them at the older
// positions; both are accepted.
inline constexpr std::array<int, 4> kSignaturePositions = {2, 9, 12, 17};
inline constexpr std::array<int, 4> kOlderSignaturePositions = {3, 8, 11, 17};
inline constexpr std::uint32_t kSignatureSize = 20;
// A 'T' record with its head: type byte and 16-bit length.
inline constexpr std::uint32_t kSignatureRecordSize = 23;

class ProductDir_t {
 public:
  class ProductNotFound_t : public glo::Exception_t {
   public:
    ProductNotFound_t(const char* sourceFile, std::uint16_t line, std::uint32_t key);
  };

  // The process-wide directory over the installed-products table, built on
  // the first call. A failed build leaves none; the next call tries again.
  static const ProductDir_t& Instance();

  // Reads and tests every product of the table; one bad product fails the
  // whole directory.
  explicit ProductDir_t(const ProductTable_t& table);

  const Product_t& GetProduct(std::uint32_t key) const {
    const auto found = m_products.find(key);
    if (found == m_products.end()) throw ProductNotFound_t(GLO_HERE, key);
    return found->second;
  }
  const std::map<std::uint32_t, Product_t>& GetProducts() const { return m_products; }

  // Tests the signature of a product whose format version is 400 or more or
  // that carries one.
  static void CheckSignature(const Product_t& product);

 private:
  std::map<std::uint32_t, Product_t> m_products;
};

// The CRC-32 of the bytes at the four positions, meaningless filler elsewhere.
void MakeSignature(const std::uint8_t* bytes, std::uint32_t count, std::uint8_t out[20]);
// 0 when the second holds the first's CRC bytes, at the four positions or
// at the older ones; 4 otherwise.
int CompareSignatures(const std::uint8_t first[20], const std::uint8_t second[20]);
// IEEE 802.3.
std::uint32_t Crc32(const std::uint8_t* bytes, std::uint32_t count);

}  // namespace tdb
