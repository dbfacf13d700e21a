#include "MDR_Output.h"

#include "GLO_StringConv.h"
#include "MDR_Exception.h"

namespace mdr {

void Output_t::Fail(const std::string& path, const std::wstring& reason) {
  // The user is told which file and why, as for any file that cannot be made.
  throw Exception_t(GLO_HERE, kOutputNotMadeText, {glo::NarrowToWide(path, glo::CodePage_t(65001)), reason});
}

}  // namespace mdr
