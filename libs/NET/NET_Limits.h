// The limits every HTTP exchange of the program keeps to, whatever the
// server does: how long an answer may take, how long the line may stay
// silent, and how large a text answer may grow. Times are milliseconds of
// the process clock.
#pragma once

#include <cstdint>

namespace net {

// A text answer must be whole, and a download's status and headers in, this
// long after the request went out.
inline constexpr std::int64_t kAnswerTimeoutMs = 120000;
// No byte received for this long ends any exchange.
inline constexpr std::int64_t kStallTimeoutMs = 60000;
// A download's body may take the stall limit plus its announced size at this
// rate (bytes a second): far below any line still in use.
inline constexpr std::uint64_t kSlowestDownloadRate = 512;
// The largest text answer taken; the update documents are a few kilobytes.
inline constexpr std::uint64_t kMaxTextAnswerBytes = 1 << 20;
// The most bytes a file announced as sizeKb kilobytes may have. Servers
// round the size up, down or to the nearest kilobyte, so nothing below is
// refused and up to a kilobyte more is taken: the signature, not the size,
// proves the file.
inline constexpr std::uint64_t MaxDownloadBytes(std::uint32_t sizeKb) { return std::uint64_t{sizeKb} * 1024 + 1023; }

}  // namespace net
