/*
 * Builds the trimmer's exceptions from resource texts: the text is loaded by number, and the
 * second constructor also expands its arguments before the base class gets the message.
 */
#include "MDR_Exception.h"

#include "GLO_Format.h"
#include "GLO_ResText.h"

namespace mdr {

Exception_t::Exception_t(const char* sourceFile, std::uint16_t line, std::uint32_t textId)
    : glo::Exception_t(sourceFile, line, glo::LoadText(textId, sourceFile, line)) {}

Exception_t::Exception_t(const char* sourceFile, std::uint16_t line, std::uint32_t textId,
                         const std::vector<std::wstring>& args)
    : glo::Exception_t(sourceFile, line,
                       glo::ExpandArgumentsCopy(glo::LoadText(textId, sourceFile, line), args, sourceFile, line)) {}

}  // namespace mdr
