// Paths of installed map products. Registry values and bundle descriptions
// hold Windows paths ("\" separators, drive letters); here they become local
// paths, with existing components matched without regard to case.
#pragma once

#include <string>

namespace tdb {

// A path from a registry value: "\" becomes "/", a leading drive ("C:")
// stands for the root, and each existing component is matched without case
// when no exact one exists. A trailing separator stays.
std::wstring LocalPath(const std::wstring& windowsPath);

// The bundle folder (ending with "/") followed by a relative path from its
// description, with "/" added when asFolder and the text does not end in a
// separator. Absolute and drive paths, ".." components, control characters
// and symbolic links that lead out of the bundle folder are refused with
// tdb::BadProductInstallation_t naming the bundle's "info.xml".
std::wstring JoinInBundle(const std::wstring& bundleFolder, const std::wstring& base, const std::wstring& element,
                          bool asFolder);

}  // namespace tdb
