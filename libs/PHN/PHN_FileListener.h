// The listener a phone copy reports to: it moves the caller's progress and
// answers a cancel with the library's cancelled code.
#pragma once

#include "GLO_NonCopyable.h"
#include "PHN_PhoneApi.h"

namespace phn {

class FileListener_t : public Notify_t, private glo::NonCopyable_t {
 public:
  // Starts listening on the file system; Exception_t when that fails.
  FileListener_t(Library_t& library, std::uint32_t fileSystem, thr::Progress_t& progress, const thr::Event_t& cancel);
  // Stops listening; Exception_t when that fails.
  void Stop();
  // Stops quietly when Stop was not reached: the failure already leaving
  // the copy is the one reported.
  ~FileListener_t() override;

  std::uint32_t OnProgress(std::uint32_t state, std::uint32_t transferred, std::uint32_t position,
                           std::uint32_t total) override;
  std::uint32_t OnOtherNotification(std::uint32_t value) override;

 private:
  Library_t& m_library;
  std::uint32_t m_fileSystem;
  const thr::Event_t& m_cancel;
  thr::Progress_t& m_progress;
  bool m_listening = true;
};

}  // namespace phn
