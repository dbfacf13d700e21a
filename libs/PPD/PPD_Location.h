// A storage location a handheld offers for a transfer (main memory or a
// storage card), as the location chooser shows it.
#pragma once

#include "GLO_Optional.h"

#include <cstdint>
#include <string>

namespace ppd {

class LocationIntf_t {
 public:
  virtual std::wstring GetName() const = 0;
  // Empty when the handheld does not report it.
  virtual glo::Optional_t<unsigned long long> GetFreeSpace() const = 0;
  // Bytes taken at the location by the file the transfer will replace.
  virtual std::uint32_t GetUsedSpace() const = 0;

 protected:
  ~LocationIntf_t() = default;
};

}  // namespace ppd
