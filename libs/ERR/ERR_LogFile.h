// The error log "ErrorReport.xml" in the user's private temporary folder
// (below "Daviza Error Reporting"): an ApplicationErrors v1 document to
// which every report appends one error. One log object serves one report:
// open, append, take the text, close. The file is held exclusively while
// open, never through a symbolic link, and rewritten through a temporary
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

// The log's path, made once per process; creates the folder (a folder that
// exists is accepted, anything else in its place throws win::Error_t).
const std::wstring& GetLogFilePath();

class LogFile_t {
 public:
  // Opens or creates the log and judges it, reading it as a stream. A log
  // that another log object holds, of this process or another, is waited
  // for in turn, up to two seconds and 50 ms per MiB of log. Copies of the
  // log that a report ended while writing left beside it are removed. A
  // damaged or foreign document is dropped and the file emptied, provided
  // it is a regular file of this user's. A log its owner may not
  // read or write is given mode 0600 first. Throws win::FileError_t when
  // the file cannot be opened (still held by another log object, a
  // symbolic link, not a regular file) or read, or holds more than the
  // memory takes: the file is then left as it is.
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
  // The errors written, as read; null for none and for a log in the form
  // this program writes, which is appended to as it stands.
  const ae1::ErrorReport_t* GetDocument() const { return m_document.Get(); }

 private:
  friend void WriteWaitingErrors();
  friend std::unique_ptr<LogFile_t> OpenLogFor(const ClientError_t& error, pid_t faulted);
  // atEnd: the process's end, which waits longer. faulted: see OpenLogFor.
  LogFile_t(bool atEnd, pid_t faulted);
  void Load();
  void LoadTree();
  void Reset();
  void Write();
  void Replace(const std::function<void(int fd)>& fill);

  std::wstring m_path;
  win::Handle_t m_file;
  glo::AutoPtr_t<ae1::ErrorReport_t> m_document;
  std::uint64_t m_largeSize = 0;  // the log's size when it is not read as a tree
  struct Known_t;
  std::unique_ptr<Known_t> m_known;  // where such a log stands
  xml::Vector_t<ae1::Error_t> m_unwritten;
};

// A log object to append the error to. Where none can be had (the log
// held by another past the wait, unreadable, its folder not to be made),
// the error waits for the next log object of the process, or the process's
// end, and the constructor's win::Error_t is thrown. At most 100 errors
// wait; the number of those dropped beyond goes into the log with the next.
// faulted: for the error of a fault, the thread that faulted (its gettid),
// stopped until the process ends: a log it holds is taken from it, with no
// wait, since it never gives it back.
std::unique_ptr<LogFile_t> OpenLogFor(const ClientError_t& error, pid_t faulted = 0);

// Writes the errors still waiting, with twice the wait of a report.
// Runs at a normal exit of a process that has had errors waiting; the
// program also calls it at its end, while its services still stand.
void WriteWaitingErrors();

}  // namespace err
