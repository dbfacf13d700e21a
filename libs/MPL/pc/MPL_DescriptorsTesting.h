// For tests and benchmarks only: what the map layer's set of descriptors
// holds and has done. The programs never call it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpl {

// Descriptors the set holds now, and files it has opened since the start.
std::size_t PooledDescriptors();
std::uint64_t PooledOpens();

// The file system type (statfs's f_type) of the files the set opens from
// now on, asked of the descriptor (null: of the system), so that a test
// can tell a file as one on a card would be told.
void SetFileSystemTypeForTests(long (*type)(int fd));

// Called (null: nothing) before each range a check of a file whose change
// time moved reads again, on the thread that reads it.
void SetRereadHookForTests(void (*hook)(std::uint64_t offset, std::size_t count));

}  // namespace mpl
