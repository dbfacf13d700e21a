// For tests only: lets this process write the machine's store as root may.
// Root prepares the machine-wide settings that the programs read, and Setup
// writes them running as root; a test run by a normal user stands in for
// root through this switch, set by tst::MachineStoreWrites_t (testing/).
// The programs never set it: a user's program only reads the machine's store.
#pragma once

#include <cstdint>

namespace registry::detail {

void SetMachineStoreWritableForTests(bool writable);
bool MachineStoreWritableForTests();

// For tests only: whether a store's commits wait for the disk. A test's
// stores live in a folder removed at its end, where a commit that waits
// for the disk guards nothing and, on a machine whose disk others keep
// busy, takes most of a test's time. The test main turns it off.
void SetStoreSyncForTests(bool sync);
bool StoreSyncForTests();

// For tests only: the clock that the waits for a held store count against
// (monotonic milliseconds) and the way a wait passes; null restores the real
// ones. A test measures the waits of a call without sleeping through them.
void SetWaitClockForTests(std::int64_t (*now)(), void (*wait)(int milliseconds));

}  // namespace registry::detail
