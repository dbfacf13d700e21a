// The errors of the file-level transfers.
#include "GDX_MSTORTransfer.h"

namespace gdx {

// Gives the file-level transfer errors one base that is also a CommunicationsError_t, so they can
// be caught together or by kind. The base message is empty, so the type tells what went wrong.
MSTORException_t::MSTORException_t(const char* sourceFile, std::uint16_t line)
    : glo::CommunicationsError_t(sourceFile, line, std::wstring()) {}

// The detail has its own member, as the base takes no message.
MSTORTroubleCommunicating_t::MSTORTroubleCommunicating_t(const char* sourceFile, std::uint16_t line,
                                                         const std::wstring& detail)
    : MSTORException_t(sourceFile, line), m_detail(detail) {}

MSTORFileNotFound_t::MSTORFileNotFound_t(const char* sourceFile, std::uint16_t line)
    : MSTORException_t(sourceFile, line) {}

MSTORBadStream_t::MSTORBadStream_t(const char* sourceFile, std::uint16_t line) : MSTORException_t(sourceFile, line) {}

MSTORUserAborted_t::MSTORUserAborted_t(const char* sourceFile, std::uint16_t line)
    : MSTORException_t(sourceFile, line) {}

}  // namespace gdx
