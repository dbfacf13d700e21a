// For tests and benchmarks only: the budgets in bytes that the block caches
// of the map layer share, those of its files (CachedFile_t::kMostCachedBytes)
// and those of its images, measured and set through dsk::CacheBudgetProbe_t.
// The programs never call it.
#pragma once

#include "DSK_Cache.h"
#include "DSK_CacheTesting.h"

namespace mpl {

dsk::CacheBudget_t& FileBlockBudget();
dsk::CacheBudget_t& ImageBlockBudget();

}  // namespace mpl
