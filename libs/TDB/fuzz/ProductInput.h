// Feeds outside bytes to the TDB reader: the header, every record and the
// region tree with its text form. Only typed errors may come out.
#pragma once

#include "BIN_memstream.h"
#include "GLO_Exception.h"
#include "TDB_Product.h"

#include <cstddef>
#include <cstdint>
#include <sstream>

namespace fuzz {

inline void ReadProductInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0xFFFF0000u) return;
  tdb::ProductEntry_t entry;
  entry.name = L"fuzz";
  tdb::Product_t product(entry);
  bin::imemstream in(data, static_cast<std::uint32_t>(size));
  try {
    product.Read(in);
  } catch (const glo::Exception_t&) {
  }
  std::wostringstream text;
  try {
    (void)product.regionDir->GetTotalSize();
  } catch (const glo::Exception_t&) {
  }
  for (const auto& [id, region] : product.regionDir->GetRegions()) region->WriteText(text);
}

}  // namespace fuzz
