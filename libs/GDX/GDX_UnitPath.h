// Paths named by a unit (its device description file, or the defaults a
// caller gives with them), kept under the unit's root: a file on the unit
// must never be able to make the program read or write elsewhere.
#pragma once

#include <string>

namespace gdx {

// False for a path holding NUL, another control character or a ".."
// component ("/" and "\" both separate components).
bool IsHarmlessUnitPath(const std::wstring& path);

// The path with control characters shown as "?", for messages.
std::wstring PrintableUnitPath(const std::wstring& path);

// The file-system path of a path on the unit below the root folder (a
// mount point, or the folder that stands for a handheld). A leading "/"
// or ":/" (":\") is the root itself; "." and empty components are dropped;
// existing components are matched without case when no exact one exists.
// Refused with InvalidDavizaDeviceFile_t: what IsHarmlessUnitPath refuses,
// any other ":" (another drive), and a symbolic link on the way that leads
// out of the root or nowhere. A root that does not exist is a gdx::Exception_t.
std::wstring ResolveUnitPath(const std::wstring& root, const std::wstring& unitPath);

}  // namespace gdx
