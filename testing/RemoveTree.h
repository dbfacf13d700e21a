// Removal of a test's folder, whatever rights the test left inside it.
#pragma once

#include <filesystem>

namespace tst {

// Removes path and everything below it; errors are ignored.
void RemoveTree(const std::filesystem::path& path);

}  // namespace tst
