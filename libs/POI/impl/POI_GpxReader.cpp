#include "POI_Build.h"
#include "POI_Registry.h"
#include "POI_VlxFile.h"

namespace poi {

void VlxFile_t::ReadGpxFile(const InputFile_t& file, const glo::Optional_t<AlertInfo_t>&, std::int32_t,
                            Group_t& group) {
  StartFile(file, group, false);
  AskContinueAfterInvalidFile(Registry_t::Instance().GetDirectoryValue().Get() + L"/" + file.path);
}

}  // namespace poi
