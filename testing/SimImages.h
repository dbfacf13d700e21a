// The simulated unit's replaceable images: answers the image packets (list,
// groups, names, definitions, reading and writing with a fresh cookie in
// every answer), installed into a protocol core. Bytes are laid out here by hand, never by the code under
// test.
#pragma once

#include "SimUnit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tst {

struct SimImage_t {
  std::uint16_t id = 0;
  std::uint8_t attribute = 0;
  std::uint8_t group = 0;
  std::string name;
  std::vector<std::uint8_t> definition;  // 16 bytes as sent in packet 880
  std::vector<std::uint8_t> palette;     // entries without the cookie, as sent in packet 887
  std::vector<std::uint8_t> pixels;      // the unit's pixel rows
};

struct SimImageState_t {
  std::vector<std::pair<std::uint8_t, std::string>> groups;
  std::vector<SimImage_t> images;
  // Data bytes per packet when the unit sends an image.
  std::size_t sendChunk = 100;
  // Set when the PC echoed a cookie other than the latest one, or sent
  // image traffic outside an open transfer.
  bool protocolError = false;
  // Image data packets received from the PC, by size.
  std::vector<std::size_t> dataSizes;
};

// Installs the answers into the core; the state stays shared with the test.
std::shared_ptr<SimImageState_t> InstallSimImages(SimCore_t& core, SimImageState_t initial);

}  // namespace tst
