// The most heap memory the process held at once while the object lived,
// above what it held when the object was made: what a piece of code needs
// at its peak, whatever it frees again before it returns. Counted through
// the address sanitizer's allocation hooks, on every thread; the test build
// always has them (IsAvailable tells). One object at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define ZR_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZR_HEAP_HOOKS 1
#endif
#endif

#if defined(ZR_HEAP_HOOKS)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace tst {

class HeapPeak_t {
 public:
  static bool IsAvailable() {
#if defined(ZR_HEAP_HOOKS)
    return true;
#else
    return false;
#endif
  }

  HeapPeak_t() {
#if defined(ZR_HEAP_HOOKS)
    // The hooks stay for the process; they count only while an object lives.
    static const int installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);
    (void)installed;
#endif
    Held() = 0;
    Peak() = 0;
    Counting() = true;
  }
  ~HeapPeak_t() { Counting() = false; }
  HeapPeak_t(const HeapPeak_t&) = delete;
  HeapPeak_t& operator=(const HeapPeak_t&) = delete;

  // Bytes above the start at the peak so far.
  std::int64_t Get() const { return Peak().load(); }

 private:
  static std::atomic<bool>& Counting() {
    static std::atomic<bool> counting{false};
    return counting;
  }
  static std::atomic<std::int64_t>& Held() {
    static std::atomic<std::int64_t> held{0};
    return held;
  }
  static std::atomic<std::int64_t>& Peak() {
    static std::atomic<std::int64_t> peak{0};
    return peak;
  }
#if defined(ZR_HEAP_HOOKS)
  static void OnMalloc(const volatile void*, std::size_t size) {
    if (!Counting().load(std::memory_order_relaxed)) return;
    const std::int64_t now = Held().fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t peak = Peak().load(std::memory_order_relaxed);
    while (now > peak && !Peak().compare_exchange_weak(peak, now)) {
    }
  }
  static void OnFree(const volatile void* p) {
    if (!Counting().load(std::memory_order_relaxed) || p == nullptr) return;
    Held().fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)));
  }
#endif
};

}  // namespace tst
