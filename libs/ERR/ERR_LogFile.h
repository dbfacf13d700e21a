// The error log "ErrorReport.xml" in the user's private temporary folder
// (below "Daviza Error Reporting"): an ApplicationErrors v1 document to
// which every report appends one error. One log object serves one report:
// open, append, take the text, close. The file is held exclusively while
// open, never through a symbolic link, and rewritten through a temporary
// file beside it, so a failed write leaves the old log as it was. An error
// that would take the log past 512 KiB begins a new one, and the log as it
// was is kept beside it ("ErrorReport-kept-XXXXXX.xml"), so that a report
// always reads the log whole and no error is ever dropped.
#pragma once

#include "AE1_ApplicationErrors.h"
#include "ERR_ClientError.h"
#include "GLO_AutoPtr.h"
#include "WIN_Handle.h"

#include <string>

namespace err {

// The log's path, made once per process; creates the folder (a folder that
// exists is accepted, anything else in its place throws win::Error_t).
const std::wstring& GetLogFilePath();

class LogFile_t {
 public:
  // Opens or creates the log and loads its document. A damaged or foreign
  // document is dropped and the file emptied, provided it is a regular file
  // of this user's. A document refused for a bound of the read (larger than
  // a document read as a tree, XML_Bounds.h) is no damage: the file is kept
  // as it is, renamed to "ErrorReport-kept-XXXXXX.xml" beside the log, and
  // a new log begins. A read-only log is made writable first. Throws
  // win::FileError_t when the file cannot be opened (held by another log
  // object, a symbolic link, not a regular file) or read.
  LogFile_t();
  // Writes pending changes, closes, and deletes the file when it is empty.
  virtual ~LogFile_t();
  LogFile_t(const LogFile_t&) = delete;
  LogFile_t& operator=(const LogFile_t&) = delete;

  // Adds the error as the last one and writes the file at once.
  void Append(const ClientError_t& error);
  // The document as written to the file (UTF-8); empty without a document.
  std::string GetText() const;
  bool HasDocument() const { return m_document.Get() != nullptr; }
  const ae1::ErrorReport_t* GetDocument() const { return m_document.Get(); }

 private:
  void Load();
  void Reset();
  void KeepAside();
  void SetErrors(xml::Vector_t<ae1::Error_t> errors);
  void Write();
  void Write(const std::string& bytes);

  std::wstring m_path;
  win::Handle_t m_file;
  glo::AutoPtr_t<ae1::ErrorReport_t> m_document;
  bool m_dirty = false;
};

}  // namespace err
