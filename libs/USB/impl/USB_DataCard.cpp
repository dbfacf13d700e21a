/*
 * Reads, writes, verifies and erases a data card, stepping around its bad blocks. Read, WriteRange
 * and EraseRange take offsets that count good blocks alone and map them to card addresses piece by
 * piece, while Stream and EraseAll walk the physical card chip by chip. Both ways rely on the
 * ascending bad-block set held by m_table. A page transfer is opened with a start request, carried
 * through a Buffer_t and closed with an end request, and it is split wherever a chip ends or a bad
 * block lies in between.
 */
#include "USB_DataCard.h"

#include "BIN_istream.h"
#include "BIN_ostream.h"
#include "GLO_NumericCast.h"

#include <algorithm>
#include <limits>
#include <set>

namespace usb {

namespace {

constexpr std::uint64_t kUint32Max = std::numeric_limits<std::uint32_t>::max();

// Progress counts 32 bits; a card past 4 GiB stops at the top.
std::uint32_t ProgressUnits(std::uint64_t n) { return static_cast<std::uint32_t>(std::min(n, kUint32Max)); }

// The progress object takes 32-bit steps, so a larger amount is split: 6 GiB goes out as
// 4294967295 and then 2147483649.
void Advance(thr::Progress_t& progress, std::uint64_t n) {
  while (n > 0) {
    const std::uint32_t step = ProgressUnits(n);
    progress.Advance(step);
    n -= step;
  }
}

Identity_t ReadIdentity(DataCardDevice_t& device) {
  Identity_t identity{};
  device.GetIdentity(identity);
  return identity;
}

}  // namespace

// The initialisers build on each other: the identity is read through the device, the geometry
// follows from the identity, and the sizes come from the geometry. Members are initialised in the
// order the class declares them, so that order must stay the same. A read flag given by the caller
// overrides the one in the geometry.
DataCard_t::DataCard_t(const thr::Event_t& cancel, const std::wstring& devicePath,
                       const glo::Optional_t<bool>& readFlag)
    : m_device(cancel, devicePath),
      m_identity(ReadIdentity(m_device)),
      m_geometry(GetCardGeometry(m_identity)),
      m_readFlag(readFlag.IsSet() ? static_cast<std::uint8_t>(*readFlag) : m_geometry.readFlag),
      m_pageSize(m_geometry.PageSize()),
      m_spareSize(m_geometry.spareSize),
      m_unitSize(m_geometry.UnitSize()),
      m_chipSize(m_geometry.ChipSize()),
      m_blockSize(m_geometry.BlockSize()),
      m_pageMask(m_geometry.PageSize() - 1) {
  m_rawCard = std::make_unique<RawCard_t>(m_device, m_geometry, m_readFlag);
  // The table works through the raw card, which must therefore exist first. Building the table can
  // already write to the card, since a block 0 whose table does not load is restored on the spot.
  m_table = std::make_unique<BadBlockTable_t>(m_device, m_geometry, *m_rawCard);
}

DataCard_t::~DataCard_t() {
  // The table goes first because it was built on the raw card.
  m_table.reset();
  m_rawCard.reset();
}

// identity[2] is the number of chips. One chip of 134217728 bytes with two bad blocks of 131072
// leaves 133955584 bytes before the reserve is taken off.
std::uint64_t DataCard_t::GetUsableSize() {
  const std::uint64_t reserve = m_table->GetReserve().IsSet() ? *m_table->GetReserve() : 0;
  return m_geometry.CardSize(m_identity[2]) - m_table->GetCount() * m_blockSize - reserve;
}

std::uint8_t DataCard_t::ChipOf(std::uint64_t address) const {
  return glo::NumericCast<std::uint8_t>(address / m_chipSize, GLO_HERE);
}

// Each bad block at or before the address pushes it on by one block, and the push can land on the
// next bad block, so the set has to be walked in ascending order. With blocks 1 and 2 bad, an
// offset at block 1 moves to 2 and then to 3. run receives the bytes up to the next bad block or
// the chip's end, whichever comes first; callers must not transfer more in one go.
std::uint64_t DataCard_t::ToPhysical(std::uint64_t offset, std::uint64_t& run) const {
  std::uint64_t a = offset;
  const auto& bad = m_table->GetBadBlocks();
  auto next = bad.begin();
  for (; next != bad.end() && *next * m_blockSize <= a; ++next) a += m_blockSize;
  std::uint64_t end = (a / m_chipSize + 1) * m_chipSize;
  if (next != bad.end()) end = std::min(end, *next * m_blockSize);
  run = end - a;
  return a;
}

// Address and run must be whole pages: the start request throws on an unaligned address, and a
// partial page would be missing from unitBytes and trip the assertion on done.
void DataCard_t::ReadRun(std::uint64_t address, std::uint8_t* destination, std::uint64_t run) {
  m_device.StartRead(ChipOf(address), address % m_chipSize, m_geometry.accessAddressCycles,
                     static_cast<std::uint32_t>(m_pageSize), m_readFlag);
  Buffer_t buffer(m_geometry, Buffer_t::kMaxChunk);
  buffer.GetPage().SetWindowMode(true);
  // The page counter comes from the address on the whole card, not within the chip. WriteRun and
  // Stream number pages in the same way, and the two sides have to agree.
  buffer.GetPage().SetCounter(static_cast<std::uint32_t>(address >> m_geometry.log2PageSize));
  // The device delivers units, not bare pages: a run of 131072 bytes is 64 pages, and at 2112
  // bytes a unit that makes 135168 bytes to fetch.
  std::uint64_t unitBytes = (run >> m_geometry.log2PageSize) * m_unitSize;
  std::uint64_t done = 0;
  while (unitBytes > 0 && done < run) {
    buffer.Fill(m_device, unitBytes);
    unitBytes -= std::min<std::uint64_t>(unitBytes, buffer.GetChunk());
    done += buffer.DecodeBytes(destination + done, static_cast<std::uint32_t>(std::min(run - done, kUint32Max)), 0);
  }
  GLO_ASSERT(done == run);
  m_device.EndRead();
}

// Encodes and sends in turns until the run is used up. Encoding yields whole units, so each flush
// empties the buffer before the next turn. The address must be page-aligned, or the start request
// throws.
void DataCard_t::WriteRun(std::uint64_t address, const std::uint8_t* source, std::uint64_t run) {
  m_device.StartWrite(ChipOf(address), address % m_chipSize, m_geometry.accessAddressCycles,
                      static_cast<std::uint32_t>(m_pageSize));
  Buffer_t buffer(m_geometry, Buffer_t::kMaxChunk);
  buffer.GetPage().SetCounter(static_cast<std::uint32_t>(address >> m_geometry.log2PageSize));
  std::uint64_t done = 0;
  while (done < run) {
    done += buffer.EncodeBytes(source + done, static_cast<std::uint32_t>(std::min(run - done, kUint32Max)), 0);
    buffer.Flush(m_device, buffer.GetFillPosition());
    GLO_ASSERT(buffer.GetFillPosition() == 0);
  }
  m_device.EndWrite();
}

void DataCard_t::Read(std::uint64_t offset, std::uint8_t* destination, std::uint64_t n) {
  if (n == 0) return;
  GLO_ASSERT(offset + n <= GetUsableSize());
  while (n > 0) {
    std::uint64_t run = 0;
    const std::uint64_t address = ToPhysical(offset, run);
    run = std::min(run, n);
    ReadRun(address, destination, run);
    offset += run;
    destination += run;
    n -= run;
  }
}

void DataCard_t::WriteRange(std::uint64_t offset, const std::uint8_t* source, std::uint64_t n,
                            thr::Progress_t& progress) {
  if (n == 0) return;
  // Unlike Read, this limit does not take off the reserve, so a write may reach into it.
  GLO_ASSERT(offset + n <= m_geometry.CardSize(m_identity[2]) - m_table->GetCount() * m_blockSize);
  if (offset == 0) {
    // The table area of block 0 is the card's: the caller's bytes there are
    // passed over. Less than a block here is not a call anyone makes.
    GLO_ASSERT(n >= m_blockSize);
    // Block 0 is written in two parts around the table. With the table at 2048 and 2048 bytes
    // long, bytes 0 to 2047 and 4096 to 131071 are written; progress still counts the whole block,
    // so that the total adds up.
    const std::uint64_t tableEnd = std::uint64_t{m_geometry.bbtOffset} + m_geometry.bbtLength;
    if (m_geometry.bbtOffset > 0) WriteRun(0, source, m_geometry.bbtOffset);
    Advance(progress, m_geometry.bbtOffset);
    Advance(progress, m_geometry.bbtLength);
    if (tableEnd < m_blockSize) WriteRun(tableEnd, source + tableEnd, m_blockSize - tableEnd);
    Advance(progress, m_blockSize - tableEnd);
    offset += m_blockSize;
    source += m_blockSize;
    n -= m_blockSize;
  }
  while (n > 0) {
    std::uint64_t run = 0;
    const std::uint64_t address = ToPhysical(offset, run);
    run = std::min(run, n);
    WriteRun(address, source, run);
    Advance(progress, run);
    offset += run;
    source += run;
    n -= run;
  }
}

void DataCard_t::ReadAll(bin::ostream& out, PhasedProgress_t& progress) {
  progress.SetPhase(kPhaseReading, ProgressUnits(m_geometry.CardSize(m_identity[2])));
  Stream(Stream_t::kReadAll, nullptr, &out, progress);
}

void DataCard_t::Write(bin::istream& in, std::uint32_t length, PhasedProgress_t& progress) {
  progress.SetPhase(kPhaseWriting, length);
  Stream(Stream_t::kWrite, &in, nullptr, progress);
}

// True means that no difference was found in what was compared; input that ends before the card
// does is not a difference.
bool DataCard_t::Verify(bin::istream& in, std::uint32_t length, PhasedProgress_t& progress) {
  progress.SetPhase(kPhaseVerifying, length);
  return Stream(Stream_t::kVerify, &in, nullptr, progress);
}

bool DataCard_t::IsBlank(PhasedProgress_t& progress) {
  progress.SetPhase(kPhaseBlankCheck, ProgressUnits(m_geometry.CardSize(m_identity[2])));
  return Stream(Stream_t::kBlank, nullptr, nullptr, progress);
}

// One walk serves all four kinds. p is the address on the whole card, bad blocks included, and r
// is what remains of the current chip; both move together. Bad blocks count as progress but take
// no bytes from the input and give none to the output, so an image has no gaps for them. The
// result turns false only when a compare or blank check finds a difference, which also ends the
// walk.
bool DataCard_t::Stream(Stream_t kind, bin::istream* in, bin::ostream* out, thr::Progress_t& progress) {
  const bool writing = kind == Stream_t::kWrite;
  const std::uint8_t log2Page = m_geometry.log2PageSize;
  const auto pageSize = static_cast<std::uint32_t>(m_pageSize);
  const std::uint8_t cycles = m_geometry.accessAddressCycles;
  const std::uint64_t tableEnd = std::uint64_t{m_geometry.bbtOffset} + m_geometry.bbtLength;
  Buffer_t buffer(m_geometry, Buffer_t::kMaxChunk);
  Page_t& page = buffer.GetPage();
  page.SetWindowMode(!writing);
  const auto& bad = m_table->GetBadBlocks();
  auto nextBad = bad.begin();
  std::uint64_t p = 0;
  bool flag = true;
  bool stop = false;
  auto advance = [&](std::uint64_t n) {
    p += n;
    Advance(progress, n);
  };
  for (std::uint8_t chip = 0; chip < m_identity[2] && !stop; ++chip) {
    if (kind == Stream_t::kVerify && in->eof()) break;
    // The counter is set again wherever the walk jumps, so that it keeps to the page's place on
    // the card.
    page.SetCounter(static_cast<std::uint32_t>(p >> log2Page));
    if (writing) {
      m_device.StartWrite(chip, 0, cycles, pageSize);
    } else {
      m_device.StartRead(chip, 0, cycles, pageSize, m_readFlag);
    }
    std::uint64_t r = m_chipSize;
    while (r > 0 && !stop) {
      // A listed block behind the walk (inside the table area) is passed.
      while (nextBad != bad.end() && *nextBad * m_blockSize < p) ++nextBad;
      if (writing && p == 0) {
        // Only the pages in front of the table are encoded here. With no input at all nothing is
        // sent, and the walk ends after closing the write.
        if (buffer.EncodeFromStream(*in, m_geometry.bbtOffset >> log2Page) == 0) {
          stop = true;
          break;
        }
        buffer.Flush(m_device, buffer.GetFillPosition());
        m_device.EndWrite();
        GLO_ASSERT(buffer.GetFillPosition() == 0);
        page.SetCounter(static_cast<std::uint32_t>(tableEnd >> log2Page));
        // The write is closed and opened again past the table, so the table on the card stays as
        // it is. With a table at 2048 of 2048 bytes, writing resumes at 4096, which is page 2.
        m_device.StartWrite(chip, tableEnd, cycles, pageSize);
        // The input is an image that includes the table area; skipping these bytes keeps it in
        // step with the card.
        in->ignore(m_geometry.bbtLength);
        advance(tableEnd);
        r -= tableEnd;
        continue;
      }
      if (nextBad != bad.end() && *nextBad * m_blockSize == p) {
        advance(m_blockSize);
        page.SetCounter(static_cast<std::uint32_t>(p >> log2Page));
        if (writing) {
          GLO_ASSERT(buffer.GetFillPosition() == 0);
          // If the bad block is the chip's last, there is nothing left to open a write for, and
          // the end request below the loop closes the current one.
          if (r > m_blockSize) {
            m_device.EndWrite();
            m_device.StartWrite(chip, p % m_chipSize, cycles, pageSize);
          }
        } else {
          m_device.EndRead();
          m_device.StartRead(chip, p % m_chipSize, cycles, pageSize, m_readFlag);
        }
        ++nextBad;
        r -= m_blockSize;
        continue;
      }
      std::uint64_t g = r;
      // A transfer must stop short of the next bad block, which the following pass then steps
      // over.
      if (nextBad != bad.end()) g = std::min(g, *nextBad * m_blockSize - p);
      const std::uint64_t pages = g >> log2Page;
      std::uint64_t processed = 0;
      if (writing) {
        // The count returned can be below the pages asked for, because the buffer's chunk limits
        // it too. The loop comes back for the rest.
        const std::uint32_t encoded =
            buffer.EncodeFromStream(*in, static_cast<std::uint32_t>(std::min(pages, kUint32Max)));
        if (encoded == 0) {
          stop = true;
          break;
        }
        buffer.Flush(m_device, buffer.GetFillPosition());
        processed = std::uint64_t{encoded} * pageSize;
      } else {
        if (kind == Stream_t::kVerify && in->eof()) {
          stop = true;
          break;
        }
        buffer.Fill(m_device, pages * m_unitSize);
        bool same = true;
        switch (kind) {
          case Stream_t::kReadAll:
            processed = buffer.DecodeToStream(*out);
            break;
          case Stream_t::kVerify:
            processed = buffer.CompareWithStream(*in, same);
            break;
          default:
            processed = buffer.CheckBlank(same);
            break;
        }
        if (!same) {
          flag = false;
          stop = true;
        }
        // Without this stop, a pass that handles nothing would repeat for ever, as r would not
        // shrink.
        if (processed == 0) stop = true;
        buffer.Clear();
      }
      advance(processed);
      r -= std::min(r, processed);
    }
    if (writing) {
      m_device.EndWrite();
    } else {
      m_device.EndRead();
    }
  }
  return flag;
}

// k numbers blocks across the whole card, while the erase request wants the block within its chip.
// With 1024 blocks a chip and blocks 5 and 1030 bad, the walk rewrites block 0, erases 1 to 4 and
// 6 to 1023, then 1024 to 1029 as blocks 0 to 5 of chip 1, and goes on from 1031.
void DataCard_t::EraseAll(PhasedProgress_t& progress) {
  const std::uint64_t blocksPerChip = m_geometry.BlocksPerChip();
  progress.SetPhase(kPhaseErasing, ProgressUnits(blocksPerChip * m_identity[2]));
  // The record is dropped: the copy's block is erased below with the rest.
  m_table->Backup();
  // A copy: moving the table through block 0 reloads the table's own set.
  const std::set<std::uint16_t> bad = m_table->GetBadBlocks();
  auto nextBad = bad.begin();
  std::uint64_t k = 0;
  for (std::uint8_t chip = 0; chip < m_identity[2]; ++chip) {
    std::uint64_t r = blocksPerChip;
    while (r > 0) {
      while (nextBad != bad.end() && *nextBad < k) ++nextBad;
      if (k == 0) {
        // No block number is passed, so Rewrite searches for the copy that Backup has just made.
        // That copy must not be erased before this step.
        m_table->Rewrite({0, {}});
        k = 1;
        progress.Advance(1);
        --r;
      } else if (nextBad != bad.end() && *nextBad == k) {
        ++nextBad;
        ++k;
        progress.Advance(1);
        --r;
      } else {
        std::uint64_t count = r;
        if (nextBad != bad.end()) count = std::min<std::uint64_t>(count, *nextBad - k);
        m_device.Erase(chip, (k % blocksPerChip) << m_geometry.log2BlockSize, m_geometry.eraseAddressCycles,
                       static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(m_blockSize));
        // The device reports once for each block, with the index starting at 0 for each erase
        // request.
        for (std::uint32_t j = 0; j < count; ++j) {
          m_device.ReadStatus(chip, j);
          progress.Advance(1);
          --r;
        }
        k += count;
      }
    }
  }
}

// Offset and length are cut down to whole blocks: one and a half blocks erase one, and less than a
// block past the start erases nothing.
void DataCard_t::EraseRange(std::uint64_t offset, std::uint64_t length, thr::Progress_t& progress) {
  if (length == 0) return;
  const std::uint8_t log2Block = m_geometry.log2BlockSize;
  std::uint64_t a = offset >> log2Block;
  std::uint64_t n = length >> log2Block;
  if (a == 0) {
    // Less than a block at the start is not a call anyone makes.
    GLO_ASSERT(n >= 1);
    // Block 0 is erased with its table carried through another block, whose contents are put back
    // afterwards.
    m_table->Rewrite(m_table->Backup());
    Advance(progress, m_blockSize);
    a = 1;
    --n;
  }
  const std::uint64_t blocksPerChip = m_geometry.BlocksPerChip();
  // Taken only after the rewrite, which can reload the set and would leave an iterator into it
  // dangling.
  const auto& bad = m_table->GetBadBlocks();
  GLO_ASSERT(a + n <= blocksPerChip * m_identity[2] - bad.size());
  while (n > 0) {
    std::uint64_t physical = a;
    auto next = bad.begin();
    // The same mapping as ToPhysical, in blocks. With blocks 1 and 4 bad, block 1 becomes 2 and at
    // most two blocks are erased together; block 3 becomes 5.
    for (; next != bad.end() && *next <= physical; ++next) ++physical;
    std::uint64_t count = std::min(n, blocksPerChip - physical % blocksPerChip);
    if (next != bad.end()) count = std::min<std::uint64_t>(count, *next - physical);
    const auto chip = glo::NumericCast<std::uint8_t>(physical / blocksPerChip, GLO_HERE);
    m_device.Erase(chip, (physical % blocksPerChip) << log2Block, m_geometry.eraseAddressCycles,
                   static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(m_blockSize));
    for (std::uint32_t j = 0; j < count; ++j) {
      m_device.ReadStatus(chip, j);
      Advance(progress, m_blockSize);
    }
    a += count;
    n -= count;
  }
}

}  // namespace usb
