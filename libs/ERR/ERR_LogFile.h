// The error log "ErrorReport.xml" in the user's private temporary folder
// (below "Daviza Error Reporting"): an ApplicationErrors v1 document to
// which every report appends one error. One log object serves one report:
// open, append, take the text, close. The file is judged under a shared
// lock and held exclusively once judged, never through a symbolic link, and rewritten through a temporary
// file beside it, so a failed write leaves the old log as it was. The log
// is the program's own file: it holds every error of the login, however
// many and whatever their text, and only grows.
#pragma once

#include "AE1_ApplicationErrors.h"
#include "ERR_ClientError.h"
#include "GLO_AutoPtr.h"
#include "WIN_Handle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <sys/types.h>

namespace err {

// The log's path, made once per process; creates the folder (a folder of
// this user's that no one else can write is accepted, anything else in its
// place throws win::Error_t).
const std::wstring& GetLogFilePath();

class LogFile_t {
 public:
  // Opens or creates the log and judges it, reading it as a stream under a
  // shared lock, as other reports may judge it meanwhile; then takes it
  // alone, after the log objects that came before it, of this process or
  // another, and holds it until it is destroyed. A log held by another is
  // waited for while the reports at work on it make progress; one that
  // makes none for some seconds is given up on. Copies of the log that a
  // report ended while writing left beside it are removed. A damaged or
  // foreign document is dropped and the file emptied, provided it is a
  // regular file of this user's with no other name. A log its owner may not
  // read or write is given mode 0600 first. Throws win::FileError_t when the file cannot be
  // opened (still held by another log object, a symbolic link, not a
  // regular file) or read, or holds more than the memory takes: the file is
  // then left as it is.
  LogFile_t();
  // Writes pending changes, closes, and deletes the file when it is empty.
  // Errors it still could not write go to the next log object of the
  // process.
  virtual ~LogFile_t();
  LogFile_t(const LogFile_t&) = delete;
  LogFile_t& operator=(const LogFile_t&) = delete;

  // Adds the error as the last one and writes the file at once. An error
  // not written (win::FileError_t) is kept for the next write.
  void Append(const ClientError_t& error);
  // The log as written to the file (UTF-8); empty without a document.
  std::string GetText() const;
  bool HasDocument() const { return m_document.Get() != nullptr || m_largeSize != 0; }
  // The errors written, as read; null for none and for a sound log in
  // UTF-8, which is appended to as it stands.
  const ae1::ErrorReport_t* GetDocument() const { return m_document.Get(); }

 private:
  friend void WriteWaitingErrors();
  friend std::unique_ptr<LogFile_t> OpenLogFor(const ClientError_t& error, pid_t faulted);
  struct Held_t;
  struct Known_t;
  // faulted: see OpenLogFor.
  explicit LogFile_t(pid_t faulted);
  win::Handle_t OpenLocked(int how);
  void Take(const Known_t& judged);
  void LoadTree();
  void Reset();
  void Write();
  void Replace(const std::function<void(int fd)>& fill);

  std::wstring m_path;
  std::unique_ptr<Held_t> m_held;  // its turn, and what it holds
  win::Handle_t m_file;
  glo::AutoPtr_t<ae1::ErrorReport_t> m_document;
  std::uint64_t m_largeSize = 0;  // the log's size when it is not read as a tree
  std::unique_ptr<Known_t> m_known;  // where such a log stands
  std::string m_encoding;  // of a log the first write converts to UTF-8
  xml::Vector_t<ae1::Error_t> m_unwritten;
};

// A log object to append the error to. Where none can be had (the log
// held by another that makes no progress, unreadable, its folder not to be
// made), the error waits for the next log object of the process, or the
// process's end, and the constructor's win::Error_t is thrown. At most 100
// errors wait; the number of those dropped beyond goes into the log with
// the next. faulted: for the error of a fault, the thread that faulted (its
// gettid), stopped until the process ends: what it holds is taken from it,
// with no wait, since it never gives it back.
std::unique_ptr<LogFile_t> OpenLogFor(const ClientError_t& error, pid_t faulted = 0);

// Where a report found that the log cannot be written (not held by
// another, but refused: its folder, the file in its place, the disk): the
// words that say so, given out once a process; empty otherwise.
std::wstring TakeLogFailureNote();

// Appends the error on the writer's thread, so that the caller (a window)
// never waits for the log, after those appended so before it; done then
// runs on that thread and hears whether the error was written, or went to
// wait for a later log object.
void LogOffThread(std::shared_ptr<const ClientError_t> error, std::function<void(bool written)> done);
// Waits for the appends LogOffThread queued.
void FinishLogWrites();

// The log's bytes as they now stand, read by its name (a report puts a
// whole new log in its place); throws win::FileError_t where there is none
// to read.
std::string ReadLogText();

// Waits for the appends queued off their threads, then writes the errors
// still waiting: the process's end waits for the log one stall wait in all,
// those appends' waits included, and a later call only tries it. What it
// still cannot write is kept beside the log, and goes in with the next
// report of any process. Runs at a normal exit of a process that has had
// errors waiting; the program also calls it at its end, while its services
// still stand.
void WriteWaitingErrors();

}  // namespace err
