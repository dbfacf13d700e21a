// The name a writer's partial copy of a target bears, built apart from the
// code that makes such copies: tests plant the copy a killed writer left,
// and tell copies from the user's files of names like theirs.
#pragma once

#include <cstdint>
#include <string>

namespace tst {

// ".", the target's name, ".", the random part (eight of 0-9 a-z), "-",
// six digits of base 36 (0-9 a-z, the highest first) of the 64-bit FNV-1a
// hash of the target's whole name, a zero byte and the random part, ".tmp".
// A name longer than 234 bytes is cut to 234, less the bytes of a
// character the cut would split.
inline std::string PartialCopyName(const std::string& target, const std::string& random) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  std::string hashed = target;
  hashed.push_back('\0');
  hashed += random;
  for (const unsigned char c : hashed) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  std::string check;
  for (int i = 0; i < 6; ++i) {
    const int digit = static_cast<int>(h % 36);
    check.insert(check.begin(), static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10));
    h /= 36;
  }
  std::string part = target;
  if (part.size() > 234) {
    std::size_t keep = 234;
    while ((static_cast<unsigned char>(part[keep]) >> 6) == 2) --keep;
    part.resize(keep);
  }
  return "." + part + "." + random + "-" + check + ".tmp";
}

// Whether a folder entry is a partial copy of the target: of that shape,
// with the check that its random part gives.
inline bool IsPartialCopyName(const std::string& entry, const std::string& target) {
  const std::string sample = PartialCopyName(target, "00000000");
  const std::size_t at = sample.size() - 19;  // where the random part starts
  if (entry.size() != sample.size() || entry.compare(0, at, sample, 0, at) != 0) return false;
  return entry == PartialCopyName(target, entry.substr(at, 8));
}

}  // namespace tst
