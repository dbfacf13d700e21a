// The listener of a phone copy.
#include "PHN_FileListener.h"

#include "THR_Event.h"
#include "THR_Progress.h"

namespace phn {

// Ties a listener to one file system for the length of a copy: the constructor registers it,
// OnProgress passes the position on and polls the cancel event without waiting, and Stop or else
// the destructor unregisters it.
FileListener_t::FileListener_t(Library_t& library, std::uint32_t fileSystem, thr::Progress_t& progress,
                               const thr::Event_t& cancel)
    : m_library(library), m_fileSystem(fileSystem), m_cancel(cancel), m_progress(progress) {
  if (m_library.StartListening(*this, m_fileSystem) != 0) throw Exception_t(GLO_HERE);
}

void FileListener_t::Stop() {
  // Cleared before the call, so that a stop that throws is not tried again by the destructor.
  m_listening = false;
  if (m_library.StopListening(*this, m_fileSystem) != 0) throw Exception_t(GLO_HERE);
}

FileListener_t::~FileListener_t() {
  if (m_listening) m_library.StopListening(*this, m_fileSystem);
}

std::uint32_t FileListener_t::OnProgress(std::uint32_t, std::uint32_t, std::uint32_t position, std::uint32_t) {
  m_progress.SetPosition(position);
  return m_cancel.Wait(0) ? kCancelled : 0;
}

std::uint32_t FileListener_t::OnOtherNotification(std::uint32_t) { return 0; }

}  // namespace phn
