// A serial link on the slave side of a pseudo-terminal with the simulated
// unit on the master side, on a fake clock that moves only when nothing is
// on its way.
#pragma once

#include "FakeClock.h"
#include "IOS_SerialLink.h"
#include "PtyUnit.h"
#include "SimUnit.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ios_test {

inline std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
  return v;
}

// How often a byte sequence occurs in another.
inline std::size_t Occurrences(const std::vector<std::uint8_t>& hay, const std::vector<std::uint8_t>& needle) {
  std::size_t count = 0;
  for (auto it = hay.begin(); (it = std::search(it, hay.end(), needle.begin(), needle.end())) != hay.end(); ++it) {
    ++count;
  }
  return count;
}

class LinkTest : public ::testing::Test {
 protected:
  explicit LinkTest(tst::SimFixture_t fixture = {}) : core(std::move(fixture)) {}

  // The frames of one id that the host sent, in order.
  std::vector<iol::Frame_t> FromHost(std::uint16_t id) {
    std::vector<iol::Frame_t> out;
    for (const iol::Frame_t& f : unit.FramesFromHost()) {
      if (f.GetId() == id) out.push_back(f);
    }
    return out;
  }

  tst::ScopedFakeClock_t clock;
  tst::SimCore_t core;
  tst::PtyUnit_t unit{core};
  tst::AutoAdvance_t advance{clock, unit};
  thr::Event_t terminate{true, false};
  ios::SerialLink_t link{terminate, unit.GetPortName(), 9600};
};

}  // namespace ios_test
