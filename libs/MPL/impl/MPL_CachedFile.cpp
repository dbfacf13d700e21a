#include "MPL_CachedFile.h"
#include "MPL_CachedFileTesting.h"

#include "DSK_Cache.h"
#include "FIL_FileError.h"
#include "MPL_Exception.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace mpl {

namespace {

// Blocks a reader that goes on from its last missing block gets in one read.
constexpr std::uint32_t kReadAhead = 4;

dsk::CacheBudget_t& Budget() {
  // Never destroyed: files held by objects of the run outlive the others.
  static auto* budget = new dsk::CacheBudget_t(CachedFile_t::kMostCachedBytes);
  return *budget;
}

}  // namespace

dsk::CacheBudget_t& FileBlockBudget() { return Budget(); }

void CachedFile_t::GiveUpBlocks() {
  while (!m_blocks.empty() && Budget().IsExceeded()) {
    Budget().Remove(m_blocks.back().bytes.size());
    m_byNumber.erase(m_blocks.back().number);
    m_blocks.pop_back();
  }
  // What follows is no run of the blocks read before.
  m_lastMiss = 0xFFFFFFFF;
}

CachedFile_t::~CachedFile_t() {
  std::uint64_t held = 0;
  for (const Block_t& block : m_blocks) held += block.bytes.size();
  Budget().Remove(held);
}

void CachedFile_t::SetSize(std::uint32_t size) {
  m_size = size;
  m_cacheBlocks = std::clamp<std::size_t>(BlockCount(), 1, kMostCachedBlocks);
}

const CachedFile_t::Block_t& CachedFile_t::GetBlock(std::uint32_t n) {
  if (!m_blocks.empty() && m_blocks.front().number == n) return m_blocks.front();
  const auto found = m_byNumber.find(n);
  if (found != m_byNumber.end()) {
    m_blocks.splice(m_blocks.begin(), m_blocks, found->second);
    return m_blocks.front();
  }
  const auto blocks = static_cast<std::uint32_t>(BlockCount());
  std::uint32_t count = 1;
  const bool overBudget = Budget().IsExceeded();
  if (!overBudget && m_lastMiss != 0xFFFFFFFF && n == m_lastMiss + 1) {
    while (count < kReadAhead && n + count < blocks && !m_byNumber.count(n + count)) ++count;
  }
  m_lastMiss = n + count - 1;
  const std::uint64_t start = std::uint64_t{n} * kBlockSize;
  const std::uint64_t end = std::min<std::uint64_t>(start + std::uint64_t{count} * kBlockSize, m_size);
  std::vector<std::uint8_t> bytes(end > start ? static_cast<std::size_t>(end - start) : 0);
  // A file that got shorter reads as its end.
  bytes.resize(bytes.empty() ? 0 : ReadAt(start, bytes.data(), bytes.size()));
  // Blocks ahead go in first, so that block n ends up the most recent.
  for (std::uint32_t i = count; i-- > 0;) {
    const std::size_t from = std::min<std::size_t>(std::size_t{i} * kBlockSize, bytes.size());
    const std::size_t to = std::min<std::size_t>(from + kBlockSize, bytes.size());
    Block_t block;
    if (m_blocks.size() >= m_cacheBlocks || (overBudget && !m_blocks.empty())) {
      Budget().Remove(m_blocks.back().bytes.size());
      block.bytes = std::move(m_blocks.back().bytes);
      m_byNumber.erase(m_blocks.back().number);
      m_blocks.pop_back();
    }
    block.number = n + i;
    block.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(to));
    Budget().Add(block.bytes.size());
    m_blocks.push_front(std::move(block));
    m_byNumber[n + i] = m_blocks.begin();
  }
  // Never so for a file of more blocks than the cache holds, which lets
  // blocks go and reads them again.
  if (IsWhollyCached()) WhollyCached();
  return m_blocks.front();
}

std::uint32_t CachedFile_t::Read(void* buffer, std::uint32_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  while (done < count && m_position < m_size) {
    const std::uint32_t n = m_position / kBlockSize;
    const std::uint32_t in = m_position % kBlockSize;
    const Block_t& block = GetBlock(n);
    if (in >= block.bytes.size()) break;
    const auto take = std::min<std::uint32_t>(count - done, static_cast<std::uint32_t>(block.bytes.size()) - in);
    std::memcpy(out + done, block.bytes.data() + in, take);
    done += take;
    m_position += take;
  }
  return done;
}

void CachedFile_t::Write(const void*, std::uint32_t) { throw fil::BadFile_t(GLO_HERE, m_name); }

void CachedFile_t::Skip(std::int32_t count) {
  const std::int64_t target = static_cast<std::int64_t>(m_position) + count;
  if (target < 0 || target > std::numeric_limits<std::uint32_t>::max()) throw fil::FileError_t(GLO_HERE, m_name);
  m_position = static_cast<std::uint32_t>(target);
}

std::uint32_t CachedFile_t::GetBlockView(const std::uint8_t*& view, std::uint32_t* offset) {
  view = nullptr;
  try {
    if (m_position >= m_size) return 0;
    const std::uint32_t n = m_position / kBlockSize;
    const std::uint32_t in = m_position % kBlockSize;
    const Block_t& block = GetBlock(n);
    if (in >= block.bytes.size()) return 0;  // the file got shorter
    view = block.bytes.data() + in;
    if (offset) *offset = in + 1;
    return static_cast<std::uint32_t>(block.bytes.size()) - in;
  } catch (const fil::MediaUnavailable_t&) {
    throw;  // a disc taken away is asked for, not a short view
  } catch (const fil::FileChanged_t&) {
    throw;  // nor is a file replaced, nor one that wants a descriptor
  } catch (const OutOfDescriptors_t&) {
    throw;
  } catch (const glo::Terminate_t&) {
    throw;
  } catch (const glo::Exception_t&) {
    return 0;
  }
}

}  // namespace mpl
