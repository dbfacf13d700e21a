// For tests only: recorders in the place of the file sync that every
// rename into place begins with and the folder sync it ends with, and a
// look between a copy's making and its lock. The programs never call them.
#pragma once

#include <functional>
#include <string>

namespace win {

// The folder sync of RenameIntoPlace: 0 or an errno value. Null puts the
// real one back; returns the one that was in place.
using FolderSync_t = std::function<int(const std::string& folder)>;
FolderSync_t SetFolderSyncForTests(FolderSync_t sync);

// The file sync of RenameIntoPlace (and of a partial copy's commit), called
// with a descriptor open on the finished file and its path before it is
// renamed: 0 or an errno value, which stops the rename. Null puts the real
// one back; returns the one that was in place.
using FileSync_t = std::function<int(int fd, const std::string& file)>;
FileSync_t SetFileSyncForTests(FileSync_t sync);

// Called with the open folder and the target's name once a partial copy of
// it is made and before it is locked (a sweep may run there): 0, or an
// errno value with which the making fails. Null takes it away; returns the
// one that was in place.
using CopyMade_t = std::function<int(int folder, const std::string& name)>;
CopyMade_t SetCopyMadeForTests(CopyMade_t made);

}  // namespace win
