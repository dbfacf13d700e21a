// The errors and phase texts of the file-level transfers.
#include "GDX_MSTORTransfer.h"

#include "GLO_Exception.h"

namespace gdx {

// Gives each transfer phase the resource id of its progress text and constructs the transfer
// exceptions. The four specific errors derive from MSTORException_t, itself a
// glo::CommunicationsError_t, so a handler for a base must come after those for its derived types.
// The id 0 for eMSTORPhaseDone means no text, and callers must test for it before loading a
// resource.
std::uint32_t MSTORPhaseText(MSTORPhase_t phase) {
  switch (phase) {
    case eMSTORPhaseStart: return 5714;
    case eMSTORPhaseBuildMapSet: return 5717;
    case eMSTORPhaseBuildIndexFiles: return 5716;
    case eMSTORPhaseBuildTrafficFiles: return 8431;
    case eMSTORPhaseMapSet: return 5748;
    case eMSTORPhaseUserData: return 8434;
    case eMSTORPhaseFinalizing: return 8424;
    case eMSTORPhaseDone: return 0;
  }
  // Reached only by a value outside the cases above.
  throw glo::Assert_t(GLO_HERE);
}

MSTORException_t::MSTORException_t(const char* sourceFile, std::uint16_t line)
    : glo::CommunicationsError_t(sourceFile, line, std::wstring()) {}

MSTORTroubleCommunicating_t::MSTORTroubleCommunicating_t(const char* sourceFile, std::uint16_t line,
                                                         const std::wstring& detail)
    : MSTORException_t(sourceFile, line), m_detail(detail) {}

MSTORFileNotFound_t::MSTORFileNotFound_t(const char* sourceFile, std::uint16_t line)
    : MSTORException_t(sourceFile, line) {}

MSTORBadStream_t::MSTORBadStream_t(const char* sourceFile, std::uint16_t line) : MSTORException_t(sourceFile, line) {}

MSTORUserAborted_t::MSTORUserAborted_t(const char* sourceFile, std::uint16_t line)
    : MSTORException_t(sourceFile, line) {}

}  // namespace gdx
