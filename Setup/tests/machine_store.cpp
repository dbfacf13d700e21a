// Setup runs as root and writes the machine-wide settings: its tests let the
// process write them whoever runs the tests. Whether Setup runs as root at
// all is its own check, which this leaves alone.
#include "MachineStoreWrites.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class MachineStore_t : public testing::Environment {
 public:
  void SetUp() override { m_writes = std::make_unique<tst::MachineStoreWrites_t>(); }
  void TearDown() override { m_writes.reset(); }

 private:
  std::unique_ptr<tst::MachineStoreWrites_t> m_writes;
};

[[maybe_unused]] testing::Environment* const g_machineStore = testing::AddGlobalTestEnvironment(new MachineStore_t);

}  // namespace
