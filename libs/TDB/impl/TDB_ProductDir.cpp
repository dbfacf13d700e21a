// The product directory and the signature trailer of TDB files.
#include "TDB_ProductDir.h"

#include "BIN_fstream.h"
#include "TDB_Exception.h"
#include "TDB_InstalledProducts.h"
#include "WIN_FoundFile.h"
#include "WIN_Random.h"
#include "WIN_ResString.h"

#include <string>
#include <vector>

namespace tdb {

// Loads the installed products into a directory by key and checks their files against the
// signature at their end. For each table entry the constructor reads the file, compares the keys
// and calls CheckSignature before storing the product. CheckSignature reads the file again as raw
// bytes, and MakeSignature and CompareSignatures work on the CRC-32 spread over four places of a
// 20-byte block. An exception for one product stops the whole directory from being built.
ProductDir_t::ProductNotFound_t::ProductNotFound_t(const char* sourceFile, std::uint16_t line, std::uint32_t key)
    : glo::Exception_t(sourceFile, line, L"Product " + std::to_wstring(key) + L" not found.\n") {}

const ProductDir_t& ProductDir_t::Instance() {
  // Built on the first call. If the constructor throws, the static stays uninitialised and the
  // next call tries again.
  static const ProductDir_t directory(InstalledProducts_t::GetProductTable());
  return directory;
}

ProductDir_t::ProductDir_t(const ProductTable_t& table) {
  const Products_t entries = table.products;
  if (entries.empty()) throw NoProductsInstalled_t(GLO_HERE);
  for (const auto& [key, entry] : entries) {
    bin::ifstream file(entry.tdbPath);
    if (file.fail()) throw BadProductInstallation_t(GLO_HERE, entry.name, std::wstring());
    Product_t product(entry);
    product.Read(file);
    file.close();
    if (product.key != key) throw BadProductInstallation_t(GLO_HERE, entry.name, std::wstring());
    CheckSignature(product);
    GLO_ASSERT(m_products.emplace(key, product).second);
  }
  // This entry comes from no file, so neither the key test nor CheckSignature applies to it.
  static const Product_t placeholder(0);
  m_products.emplace(placeholder.key, placeholder);
}

void ProductDir_t::CheckSignature(const Product_t& product) {
  // Formats below 400 may lack a signature, but one that is present is still checked. From 400 on
  // it is required.
  if (product.formatVersion / 100 < 4 && product.signature.bytes.empty()) return;
  GLO_ASSERT(product.signature.bytes.size() == kSignatureSize);
  const win::FoundFile_t found(product.tdbPath);
  if (!found.IsValid()) throw BadProductInstallation_t(GLO_HERE, product.name, std::wstring());
  bin::ifstream file(product.tdbPath);
  if (!file.good()) throw BadProductInstallation_t(GLO_HERE, product.name, std::wstring());
  const std::uint64_t size = found.GetSize();
  // The reads and the CRC count bytes in 32 bits, so a larger size would be cut by the casts
  // below.
  if (size > 0xFFFFFFFF) {
    throw glo::OutOfRange_t(GLO_HERE, win::ResString_t(kFileTooLargeText, GLO_HERE).Format(product.tdbPath, GLO_HERE));
  }
  // A file too short to hold its own trailer has nothing to test.
  if (size < kSignatureRecordSize) throw BadProductInstallation_t(GLO_HERE, product.name, std::wstring());
  // The trailer is left out because a signature cannot cover itself, which requires it to be the
  // last record of the file.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size - kSignatureRecordSize));
  const std::uint32_t read = file.readsome(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  if (read != bytes.size()) throw BadProductInstallation_t(GLO_HERE, product.name, std::wstring());
  std::uint8_t computed[kSignatureSize];
  MakeSignature(bytes.data(), read, computed);
  if (CompareSignatures(computed, product.signature.bytes.data()) != 0) {
    throw BadProductInstallation_t(GLO_HERE, product.name, std::wstring());
  }
  file.close();
}

std::uint32_t Crc32(const std::uint8_t* bytes, std::uint32_t count) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // Each entry holds the effect of eight single-bit steps with the reflected CRC-32
      // polynomial, so the loop below can take a whole byte at a time.
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // With a count of 0 the loop does not run and the result is ~0xFFFFFFFF, which is 0.
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint32_t i = 0; i < count; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void MakeSignature(const std::uint8_t* bytes, std::uint32_t count, std::uint8_t out[20]) {
  // The filler means nothing; drawn apart from the process-wide generator,
  // which stays to whoever relies on it.
  win::DrawRandom(out, kSignatureSize);
  const std::uint32_t crc = Crc32(bytes, count);
  // Runs after the random fill, which would otherwise overwrite it. The highest byte goes first:
  // 0x11223344 puts 0x11 at the first position and 0x44 at the last.
  for (int i = 0; i < 4; ++i) out[kSignaturePositions[i]] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
}

// The arguments are not interchangeable: the first must come from MakeSignature, while the second
// may hold its CRC at the current or the older positions. The remaining bytes are random filler
// and are ignored.
int CompareSignatures(const std::uint8_t first[20], const std::uint8_t second[20]) {
  for (const auto& placement : {kSignaturePositions, kOlderSignaturePositions}) {
    bool same = true;
    for (int i = 0; i < 4; ++i) same = same && second[placement[i]] == first[kSignaturePositions[i]];
    if (same) return 0;
  }
  return 4;
}

}  // namespace tdb
