/*
 * Fills buffers with random bytes from the installed test source or, when none is set, from the
 * kernel. If that source fails, DrawRandom fills the whole buffer again from a generator seeded by
 * clocks, ids and a counter, and the caller is not told.
 */
#include "WIN_Random.h"
#include "WIN_RandomTesting.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace win {

namespace {

std::atomic<RandomSource_t> g_source{nullptr};

bool SystemRandom(void* bytes, std::size_t count) {
  auto* out = static_cast<unsigned char*>(bytes);
  std::size_t done = 0;
  while (done < count) {
    // May deliver fewer bytes than asked, hence the loop; with GRND_NONBLOCK it fails instead of
    // waiting for entropy.
    const ssize_t n = ::getrandom(out + done, count - done, GRND_NONBLOCK);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Advances the caller's state on each call, so successive results differ.
std::uint64_t SplitMix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

RandomSource_t SetRandomSourceForTests(RandomSource_t source) noexcept { return g_source.exchange(source); }

void DrawRandom(void* bytes, std::size_t count) noexcept {
  const RandomSource_t source = g_source.load();
  if (source != nullptr ? source(bytes, count) : SystemRandom(bytes, count)) return;
  // Every draw of the process differs by the counter; processes, by their
  // number and the time they draw at.
  static std::atomic<std::uint64_t> draws{0};
  std::uint64_t state = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  state ^= static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) * 31;
  state ^= static_cast<std::uint64_t>(::getpid()) << 40;
  state ^= static_cast<std::uint64_t>(::gettid()) << 20;
  // The odd multiplier keeps products distinct modulo 2^64 for different counter values.
  state ^= draws.fetch_add(1) * 0xD1B54A32D192ED03ull;
  auto* out = static_cast<unsigned char*>(bytes);
  // Each output byte is the top byte of a fresh 64-bit result.
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(SplitMix(state) >> 56);
}

}  // namespace win
