// The trimmer's output file, written through the checked output: a failure
// is told as a file that could not be made, with its name and the system's
// reason, and leaves no partial index. A trim that ends for another reason
// leaves what it wrote to its caller.
#pragma once

#include "FIL_CheckedOutput.h"

#include <string>

namespace mdr {

class Output_t : public fil::CheckedOutput_t {
 public:
  ~Output_t() override = default;

 protected:
  // mdr::Exception_t with text 4653.
  [[noreturn]] void Fail(const std::string& path, const std::wstring& reason) override;
};

}  // namespace mdr
