// For tests and benchmarks only: the budgets in bytes that the block caches
// of the map layer share, those of its files (CachedFile_t::kMostCachedBytes)
// and those of its images, with what they hold and the most they held. A
// test may lower a limit to show with a few files what many would do. The
// programs never call it.
#pragma once

#include "DSK_Cache.h"

namespace mpl {

dsk::CacheBudget_t& FileBlockBudget();
dsk::CacheBudget_t& ImageBlockBudget();

}  // namespace mpl
