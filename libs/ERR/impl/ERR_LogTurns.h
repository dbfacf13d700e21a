// Where the reports of every process take their turns at the error log:
// the turns file beside the log, the wait for a log held by another while
// it makes progress, and the locks a thread that faulted leaves behind.
#pragma once

#include "WIN_Handle.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace err {

// What tests set of the wait; made before the process's end needs it.
struct WaitForTests_t;
WaitForTests_t& ForTests();

int OfdLock(int fd, int command, short type, off_t start, off_t length);

// A regular file of this user's with no other name: writing or emptying it
// in place changes no other file of the user's.
bool IsOwnSoleFile(const struct stat& st);

// The turns file: the next ticket in its first word, the progress of the
// log in its second; ticket t is held by a lock on byte kFirstTicket + t of
// one open of the file, which the kernel lets go when its holder ends,
// however it ends. A report's turn comes once no earlier ticket is held.
// The file holds no error: the log's own lock keeps its writes apart, the
// turns only keep reports in the order they came. So a turns file that
// cannot be used (not a regular file of this user's, one its owner may not
// write, one a lock cannot be taken on) leaves the log served by its own
// lock alone, once it is replaced where it can be.
class Turns_t {
 public:
  explicit Turns_t(const std::wstring& path);
  int Fd() const { return m_file.Get(); }

  // Draws the next ticket, when the word that counts them is free.
  bool TryJoin();
  // No earlier ticket is held by another.
  bool IsFirst() const;
  std::uint64_t Progress() const;
  // Any change of the word is progress: each process writes values of its own.
  void Progressed();
  // Why the file could not be opened or replaced (an errno); 0 when it is used.
  int Unusable() const { return m_unusable; }

 private:
  static off_t Byte(std::uint64_t ticket) { return static_cast<off_t>(16 + ticket); }
  // Turns without locks: every report's turn comes at once.
  bool Unqueued() const;

  win::Handle_t m_file;
  std::uint64_t m_ticket = 0;
  mutable bool m_queued = true;
  int m_unusable = 0;
};

// Tells the report at work on this thread of progress; every long step does.
void Progressed();

// What a thread holds while a log object of it is at work: a thread that
// faults never lets go, and the report of its fault takes its locks over.
// Set by the holder without a mutex, which it may hold no longer than a
// fault can stop it; each descriptor is named here before the one it
// replaces is closed: the number of a closed one may be another file's by
// then, whose lock is not ours to free.
struct Holder_t {
  std::atomic<pid_t> thread{0};
  std::atomic<int> turns{-1};
  std::atomic<int> log{-1};
  std::atomic<int> copy{-1};
};

Holder_t* TakeHolder();
void GiveHolder(Holder_t* holder);
// The locks of a thread that faulted and stays stopped until the process
// ends; its descriptors stay open with it.
void TakeLocksOf(pid_t faulted);

// Takes what take tries for, at once or by waiting while the log makes
// progress. False once it has made none for the stall wait, or the
// process's end has spent its wait.
class Waiting_t {
 public:
  explicit Waiting_t(Turns_t& turns) : m_turns(turns) {}
  bool For(const std::function<bool()>& take);

 private:
  Turns_t& m_turns;
  bool m_begun = false;
};

// The process's end: from now on, no wait for the log goes on past one
// stall wait from the first call.
void EndWaitsWithinAStall();

// Sets the thread's report at work for a while.
class Working_t {
 public:
  explicit Working_t(Turns_t& turns);
  ~Working_t();
  Working_t(const Working_t&) = delete;
  Working_t& operator=(const Working_t&) = delete;

 private:
  Turns_t* m_before;
};

}  // namespace err
