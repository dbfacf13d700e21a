// Lets a test write the machine-wide settings, for as long as the object
// lives, whoever runs it: as root prepares them for the programs, and as
// Setup, which runs as root, writes them.
#pragma once

#include "registry_testing.h"

namespace tst {

class MachineStoreWrites_t {
 public:
  MachineStoreWrites_t() : m_was(registry::detail::MachineStoreWritableForTests()) {
    registry::detail::SetMachineStoreWritableForTests(true);
  }
  ~MachineStoreWrites_t() { registry::detail::SetMachineStoreWritableForTests(m_was); }
  MachineStoreWrites_t(const MachineStoreWrites_t&) = delete;
  MachineStoreWrites_t& operator=(const MachineStoreWrites_t&) = delete;

 private:
  bool m_was;
};

}  // namespace tst
