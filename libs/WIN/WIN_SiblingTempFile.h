// The one writer of a file beside its name: a copy written beside its
// target and renamed over it once complete, so that a failure never leaves
// the target half-written; the sweep of the copies that writers killed
// midway leave; and the rename of a file made by another hand.
#pragma once

#include "WIN_CommitClaim.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace win {

// A partial copy: the file a writer fills beside its target and renames
// over it once complete. Every such copy bears the program's mark (".",
// the target's name, ".", a random part, "-", a check of the target's name
// and that part, ".tmp": a name no user gives a file, where a long
// target's name is cut to leave room for the mark), and is locked (flock)
// from before any sweep can see it until its writer lets it go. A writer
// killed midway leaves its copy behind, on a unit's card too; the next copy
// of the same target, or RemovePartialCopies, removes it. Copies of the
// shape of earlier versions (six letters or digits, no check) are left
// alone: a user's file may have it.
class PartialCopy_t {
 public:
  // Asked once the copy is on the medium, right before its rename: false
  // keeps the target as it was (a cancel that won over the commit).
  using Claim_t = std::function<bool()>;
  // One write, as write(2).
  using WriteOnce_t = std::function<long(int fd, const void* bytes, std::size_t count)>;
  enum class Over_t { kReplace, kNeverReplace };
  // The mode of the user's files, as the umask gives it.
  static constexpr unsigned kUsualMode = ~0u;

  PartialCopy_t() = default;
  PartialCopy_t(const PartialCopy_t&) = delete;
  PartialCopy_t& operator=(const PartialCopy_t&) = delete;
  // Removes the copy unless it was renamed into place.
  ~PartialCopy_t();

  // Removes the target's partial copies that no writer has, then makes a
  // new, empty one with the mode given (a card that keeps no modes leaves
  // the usual one as it has it), open for reading and writing: 0, or the
  // error number that kept the folder from taking it.
  int Make(const std::string& target, unsigned mode = kUsualMode);
  // The same in an open folder (the caller keeps its descriptor), for the
  // target of that name: nothing on the way is followed, as root's work in
  // a folder others may write to needs.
  int MakeAt(int folder, const std::string& name, unsigned mode = kUsualMode);

  int Fd() const { return m_fd; }
  // The copy's path; made in an open folder, its name there.
  const std::string& GetPath() const { return m_path; }
  // Writes every byte: 0, or an errno value (ENOSPC for a write that takes
  // nothing).
  int Write(const void* bytes, std::size_t count, const WriteOnce_t& write = {});
  // Syncs the copy, asks the claim, renames the copy over the target (or,
  // never replacing, gives it the target's name where none lies there:
  // else EEXIST) and syncs the folder: until the copy's bytes are on the
  // medium a power cut after the rename may leave neither file, and until
  // the folder is, the older file or none. 0, or an errno value (ECANCELED
  // for a claim refused); a failure before the rename removes the copy and
  // leaves the target as it was, a failed folder sync comes after it.
  int Commit(const Claim_t& claim = {}, Over_t over = Over_t::kReplace);
  bool Placed() const { return m_placed; }
  // Once placed, the descriptor of the file at the target, still locked,
  // for the caller to close; else -1.
  int Release();

 private:
  int Begin(int folder, const std::string& name, unsigned mode);
  void Discard() noexcept;

  int m_folder = -1;
  std::string m_folderPath;  // empty where the folder was given open
  std::string m_name;
  std::string m_entry;
  std::string m_path;
  int m_fd = -1;
  bool m_placed = false;
};

// The writer's claim for a cancel's: asked, it claims the commit; none
// for none.
inline PartialCopy_t::Claim_t ClaimOf(const CommitClaim_t* claim) {
  if (claim == nullptr) return {};
  return [claim] { return claim->Commit(); };
}

// Commits the copy under a cancel's claim (none for none): glo::Terminate_t
// where the cancel won it, else 0 or an errno value, as Commit gives.
int CommitUnlessCancelled(PartialCopy_t& copy, const CommitClaim_t* claim);

// Removes the partial copies of the target that no writer has; a file of
// another name, a link or a folder stays. Never throws.
void RemovePartialCopies(const std::string& target) noexcept;

// The name of the target whose partial copy the entry is (its mark
// checked), or empty for any other name; a copy of a target whose long name
// was cut gives none.
std::string PartialCopyTarget(std::string_view entry);

// Removes the entry of the open folder when it is a partial copy (by its
// mark) that no writer has; anything else stays. For a sweep that takes
// the copies of targets of a kind: of the program's own temporary files.
void RemoveAbandonedCopyAt(int folder, const std::string& entry) noexcept;
// Removes every partial copy (by its mark) in the open folder that no
// writer has, of whatever target: for a folder only the product writes in.
void RemoveAbandonedCopiesAt(int folder) noexcept;

// A partial copy for writers that reach it only by its path.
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
  // PartialCopy_t::Commit over the target it was made for, the claim
  // asked between the sync and the rename; win::FileError_t naming the
  // target, and glo::Terminate_t when the claim was cancelled first (the
  // copy goes).
  void MoveTo(const std::wstring& target, const CommitClaim_t* claim = nullptr);

 private:
  PartialCopy_t m_copy;
  std::wstring m_path;
};

// Syncs a finished file another hand made, renames it over its target and
// syncs the target's folder, as PartialCopy_t::Commit does, a claim given
// asked between the sync and the rename. False with errno set when a step
// fails (ECANCELED for a claim cancelled first: the target as it was). A
// file system that cannot sync a file or folder (EINVAL), or a folder this
// user may not read, counts as synced.
bool RenameIntoPlace(const std::string& from, const std::string& to, const CommitClaim_t* claim = nullptr);

}  // namespace win
