// For tests and benchmarks only: a cache budget's limit, which a test may
// lower to show with a few caches what many would do (caches keep to it
// from their next block on), and the most the caches held at once since
// the last reset. The programs never call it.
#pragma once

#include "DSK_Cache.h"

namespace dsk {

class CacheBudgetProbe_t {
 public:
  static std::uint64_t GetLimit(const CacheBudget_t& budget) { return budget.m_limit.load(std::memory_order_relaxed); }
  static void SetLimit(CacheBudget_t& budget, std::uint64_t bytes) {
    budget.m_limit.store(bytes, std::memory_order_relaxed);
  }
  static std::uint64_t GetPeak(const CacheBudget_t& budget) { return budget.m_peak.load(std::memory_order_relaxed); }
  static void ResetPeak(CacheBudget_t& budget) { budget.m_peak.store(budget.GetUsed(), std::memory_order_relaxed); }
};

}  // namespace dsk
