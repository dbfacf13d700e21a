// The plain-text trace, on while the "ShowDebug" setting is true: every
// exception constructed writes a stamped "Error:" line to "Debug.txt" in the
// user's data folder.
#pragma once

#include "GLO_NonCopyable.h"

#include <ext/stdio_filebuf.h>

#include <cstdint>
#include <ostream>
#include <memory>
#include <mutex>
#include <string>

namespace win {

class DebugServer_t : private glo::NonCopyable_t {
 public:
  // "Debug.txt", or another file of the user's data folder. Switches the
  // process-wide trace on when "ShowDebug" holds true; it never goes off.
  DebugServer_t();
  explicit DebugServer_t(const std::wstring& fileName);
  virtual ~DebugServer_t();

  // The default instance, made on first use.
  static DebugServer_t& Instance();
  // Makes every exception constructed from now on write its trace line.
  static void InstallErrorTrace();
  // Writes each repair of a settings store (a damaged store set aside) as a
  // "Settings:" line, those made before the call included, when the trace is
  // next asked for (Instance). Reads the trace's setting: call it at start,
  // before the other settings are made.
  static void InstallStoreTrace();
  static bool IsTracing();

  // Nothing happens while the trace is off. A line feed in the text ends the
  // line; the next write starts a new stamped one.
  void Write(const std::string& text);
  void Write(std::uint16_t number);
  void Write(const std::wstring& text);  // in UTF-8

 protected:
  // "HH:mm:ss" in the user's default locale and ":".
  virtual void WriteTimeStamp();

 private:
  void WriteLocked(const std::string& text, bool mayEndLine);
  void WriteStoreNotices();
  void Open();

  std::mutex m_mutex;  // workers trace too
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> m_buffer;
  std::unique_ptr<std::ostream> m_stream;  // over m_buffer
  bool m_lineStarted = false;
  bool m_firstUse = true;
  std::wstring m_fileName;
};

}  // namespace win
