// A stream that reads and writes, with one state for both sides.
#pragma once

#include "BIN_istream.h"
#include "BIN_ostream.h"

namespace bin {

class iostream : public istream, public ostream {
 protected:
  iostream() = default;
};

}  // namespace bin
