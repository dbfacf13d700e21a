// A file written beside its target under a unique name and renamed over it
// once complete, so that a failure never leaves the target half-written;
// the partial copies that writers killed midway leave; and the rename
// every such replacement ends with.
#pragma once

#include "WIN_CommitClaim.h"

#include <string>
#include <string_view>

namespace win {

// A partial copy: the file a writer fills beside its target and renames
// over it once complete. Every such copy bears the program's mark (".",
// the target's name, ".", a random part, "-", a check of the target's name
// and that part, ".tmp": a name no user gives a file, where a long
// target's name is cut to leave room for the mark), and is locked (flock)
// while its writer has it. A writer killed midway leaves its copy behind,
// on a unit's card too; the next copy of the same target, or
// RemovePartialCopies, removes it. Copies of the shape of earlier versions
// (six letters or digits, no check) are left alone: a user's file may
// have it.
class PartialCopy_t {
 public:
  PartialCopy_t() = default;
  PartialCopy_t(const PartialCopy_t&) = delete;
  PartialCopy_t& operator=(const PartialCopy_t&) = delete;
  // Removes the copy unless it was renamed into place.
  ~PartialCopy_t();

  // Removes the target's partial copies that no writer has, then makes a
  // new, empty one with the user's usual mode, open for writing (Fd()).
  // 0, or the error number that kept the folder from taking it.
  int Make(const std::string& target);
  int Fd() const { return m_fd; }
  const std::string& GetPath() const { return m_path; }
  // Closes the descriptor written through (the lock stays with the copy);
  // false with errno set when the close reports an error.
  bool Close();
  // As RenameIntoPlace over the target (the one Make was given), synced
  // through the copy's open file; once the rename is done the copy is the
  // target, and nothing is removed.
  bool MoveTo(const std::string& target, const CommitClaim_t* claim = nullptr);

 private:
  std::string m_path;
  int m_fd = -1;
  int m_lock = -1;
};

// Removes the partial copies of the target that no writer has; a file of
// another name, a link or a folder stays. Never throws.
void RemovePartialCopies(const std::string& target) noexcept;

// The same in an open folder, for the target of that name there; nothing
// on the way is followed (root's work in a folder others may write to).
void RemovePartialCopiesAt(int folder, const std::string& name) noexcept;

// The name of the target whose partial copy the entry is (its mark
// checked), or empty for any other name; a copy of a target whose long name
// was cut gives none.
std::string PartialCopyTarget(std::string_view entry);

// Removes the entry of the open folder when it is a partial copy (by its
// mark) that no writer has; anything else stays. For a sweep that takes
// the copies of targets of a kind: of the program's own temporary files.
void RemoveAbandonedCopyAt(int folder, const std::string& entry) noexcept;

// A new, empty partial copy of the target, mode 0600, locked before it is
// given out and still under its name once locked (a sweep that took it
// before the lock was had is made up for by another): its descriptor, open
// for reading and writing, with its path; or -1 with errno set.
int MakeLockedCopy(const std::string& target, std::string& path);
// The same for the target of that name in an open folder: the copy's name
// there in entry.
int MakeLockedCopyAt(int folder, const std::string& name, std::string& entry);

class SiblingTempFile_t {
 public:
  // Made empty with the user's usual mode; win::FileError_t naming the
  // target when the folder does not take it.
  explicit SiblingTempFile_t(const std::wstring& target);
  SiblingTempFile_t(const SiblingTempFile_t&) = delete;
  SiblingTempFile_t& operator=(const SiblingTempFile_t&) = delete;
  // Removed unless moved into place.
  ~SiblingTempFile_t();

  const std::wstring& GetPath() const { return m_path; }
  // Through RenameIntoPlace; win::FileError_t naming the target, and
  // glo::Terminate_t when the claim was cancelled first (the copy goes).
  void MoveTo(const std::wstring& target, const CommitClaim_t* claim = nullptr);

 private:
  PartialCopy_t m_copy;
  std::wstring m_path;
};

// Syncs a finished file, renames it over its target, and syncs the folder
// that holds the target: until the file's bytes are on the medium a power
// cut after the rename may leave neither the new file nor the older, and
// until the folder is, it may bring back the older file or none. False
// with errno set when any step fails; the target is left as it was when the
// file's sync fails, and may be replaced already when the folder's does. A
// file system that cannot sync a file or folder (EINVAL), or a folder this
// user may not read, counts as synced. PartialCopy_t::MoveTo does the same
// through the copy's own open file. With a claim, the rename comes only once
// the file's sync is over and the claim is won: a cancel that came first,
// during the sync too, keeps the target as it was (false, errno ECANCELED).
bool RenameIntoPlace(const std::string& from, const std::string& to, const CommitClaim_t* claim = nullptr);

}  // namespace win
