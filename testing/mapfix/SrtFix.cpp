// Sort-table fixtures laid out byte by byte from the file layout.
#include "SrtFix.h"

#include <algorithm>

namespace mapfix {

namespace {

// Builds a whole sort-table file in memory. BuildSrt turns each description into a self-contained
// body through Description, then writes the header, two descriptor tables and the bodies in that
// same order. Within a body, Contractions runs first, because the size of its table sets how wide
// a list offset is and so how long each character record gets. Characters and contractions both
// pack their weights with PackSrtElement, which takes the bit widths from the flags here. Offsets
// inside a body count from its own start; the descriptors hold file positions.
std::array<std::uint32_t, 5> Widths(std::uint32_t flags) {
  if (flags & 0x4000) return {16, 10, 6, 16, 16};
  const std::uint32_t other = (flags & 0x200) ? 8 : 4;
  return {(flags & 0x100) ? 16u : 8u, other, other, other, other};
}

// Bytes needed for values up to v, from 1 byte on.
std::uint32_t WidthFor(std::uint32_t v) { return v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFF ? 3 : 4; }

struct Tables_t {
  Bytes_t contractions;
  std::map<std::uint8_t, std::uint32_t> listStart;  // first contraction of a character
};

// Sorting by first byte gathers the contractions of one character into a single run, so one start
// offset per character is enough. The sort is stable: within a run the caller's order stays.
Tables_t Contractions(const SrtDescription_t& d) {
  std::vector<SrtContraction_t> sorted = d.contractions;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    // Compared as unsigned, or bytes from 0x80 on would sort before ASCII where char is signed.
    return static_cast<std::uint8_t>(a.key[0]) < static_cast<std::uint8_t>(b.key[0]);
  });
  Tables_t t;
  for (const auto& c : sorted) {
    const auto first = static_cast<std::uint8_t>(c.key[0]);
    if (!t.listStart.count(first)) t.listStart[first] = static_cast<std::uint32_t>(t.contractions.size());
    // Key length less 2 from bit 3 up, element count less 1 in the low three bits: a 3-byte key
    // with 2 elements gives 0x09. A contraction needs 1 to 8 elements to fit.
    t.contractions.push_back(static_cast<std::uint8_t>(((c.key.size() - 2) << 3) | (c.elements.size() - 1)));
    t.contractions.insert(t.contractions.end(), c.key.begin(), c.key.end());
    for (const auto& e : c.elements) {
      const Bytes_t packed = PackSrtElement(d.flags, d.elementSize, e);
      t.contractions.insert(t.contractions.end(), packed.begin(), packed.end());
    }
  }
  return t;
}

// Character and page records share one record size, so both maps count. The minimum of 1 leaves
// room for the blank element of a missing character.
std::uint32_t MostElements(const SrtDescription_t& d) {
  std::size_t most = 1;
  for (const auto& [b, c] : d.chars) most = std::max(most, c.elements.size());
  for (const auto& [b, c] : d.pageChars) most = std::max(most, c.elements.size());
  return static_cast<std::uint32_t>(most);
}

Bytes_t CharRecord(const SrtDescription_t& d, const SrtChar_t& c, const Tables_t& t, std::uint8_t code,
                   std::uint32_t listWidth, std::uint32_t recordSize) {
  Bytes_t r;
  // Element count less 1 goes in bits 4-6, so 3 elements give 0x20; more than 8 would run into bit
  // 7.
  std::uint8_t flags = static_cast<std::uint8_t>((c.elements.size() - 1) << 4);
  if (c.subTable) flags |= 0x80;
  const auto list = t.listStart.find(code);
  // Page characters come with code 0 and empty tables, so they get no list offset.
  if (list != t.listStart.end() && code != 0) flags |= 0x0C;
  r.push_back(flags);
  if (flags & 4) {
    for (std::uint32_t i = 0; i < listWidth; ++i) r.push_back(static_cast<std::uint8_t>(list->second >> (8 * i)));
  }
  for (const auto& e : c.elements) {
    const Bytes_t packed = PackSrtElement(d.flags, d.elementSize, e);
    r.insert(r.end(), packed.begin(), packed.end());
  }
  r.resize(recordSize, 0);
  return r;
}

// The description record followed by its tables; offsets relative to it.
Bytes_t Description(const SrtDescription_t& d) {
  const Tables_t t = Contractions(d);
  // Sized by the whole table, so each list start fits: 300 bytes of contractions need 2-byte
  // offsets.
  const std::uint32_t listWidth = t.contractions.empty() ? 0 : WidthFor(static_cast<std::uint32_t>(t.contractions.size()));
  const std::uint32_t recordSize = 1 + listWidth + MostElements(d) * d.elementSize;
  Bytes_t chars;
  const SrtChar_t blank;
  // Byte 0 has no record: byte b is found at (b - 1) * recordSize.
  for (std::uint32_t b = 1; b < 256; ++b) {
    const auto it = d.chars.find(static_cast<std::uint8_t>(b));
    const Bytes_t r = CharRecord(d, it == d.chars.end() ? blank : it->second, t, static_cast<std::uint8_t>(b),
                                 listWidth, recordSize);
    chars.insert(chars.end(), r.begin(), r.end());
  }
  Bytes_t pageTable, pageRecords;
  const std::uint32_t pages = d.lastPage >= d.firstPage && !d.pageChars.empty() ? d.lastPage - d.firstPage + 1 : 0;
  for (std::uint32_t p = 0; p < pages; ++p) {
    // Counted from the start of the page records, not of the description.
    const std::uint32_t at = static_cast<std::uint32_t>(pageRecords.size());
    for (int i = 0; i < 4; ++i) pageTable.push_back(static_cast<std::uint8_t>(at >> (8 * i)));
    for (std::uint32_t low = 0; low < 256; ++low) {
      const auto it = d.pageChars.find(((d.firstPage + p) << 8) | low);
      const Bytes_t r = CharRecord(d, it == d.pageChars.end() ? blank : it->second, Tables_t{}, 0, 0, recordSize);
      pageRecords.insert(pageRecords.end(), r.begin(), r.end());
    }
  }
  // The fixed part written below is 92 bytes long, so the tables follow it directly. A field added
  // there moves all of these offsets.
  const std::uint32_t charAt = 92;
  const std::uint32_t contractionAt = charAt + static_cast<std::uint32_t>(chars.size());
  const std::uint32_t pageTableAt = contractionAt + static_cast<std::uint32_t>(t.contractions.size());
  const std::uint32_t pageRecordsAt = pageTableAt + static_cast<std::uint32_t>(pageTable.size());
  LeWriter_t w;
  w.U16(92).U16(d.codePage).U16(d.sortId).U16(d.textCodePage).U32(d.flags);
  w.U32(charAt).U32(0).U32(recordSize).U32(0);
  w.U32(pageRecordsAt + static_cast<std::uint32_t>(pageRecords.size())).U32(d.expansionSize);  // expansions: unused
  w.U32(d.elementSize).U32(0);
  w.U32(contractionAt).U32(static_cast<std::uint32_t>(t.contractions.size()));
  w.U32(d.firstPage).U32(d.lastPage).U32(pageTableAt).U32(0).U32(4).U32(0);
  w.U32(pageRecordsAt).U32(0).U32(recordSize).U32(0);
  // Must keep the order in which the offsets were summed above.
  w.Raw(chars).Raw(t.contractions).Raw(pageTable).Raw(pageRecords);
  return w.Bytes();
}

}  // namespace

// Level 0 takes the lowest bits and the bytes go out low first. With flags 0, weights 0x41, 2, 1,
// 0, 0 give 0x1241, stored in 2 bytes as 41 12; levels 3 and 4 start at bit 16 and need a third
// byte.
Bytes_t PackSrtElement(std::uint32_t flags, std::uint32_t elementSize, const SrtWeights_t& weights) {
  const auto widths = Widths(flags);
  std::uint64_t bits = 0;
  std::uint32_t shift = 0;
  for (int k = 0; k < 5; ++k) {
    const std::uint64_t mask = (std::uint64_t{1} << widths[k]) - 1;
    if (shift < 64) bits |= (weights[k] & mask) << shift;
    shift += widths[k];
  }
  Bytes_t out(elementSize, 0);
  // Bytes past the eighth stay zero, as a shift by 64 bits is undefined.
  for (std::uint32_t i = 0; i < elementSize && i < 8; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return out;
}

Bytes_t BuildSrt(const SrtFields_t& s) {
  // The fields end at byte 37, so the tables start no earlier even if a shorter header length is
  // declared.
  const std::uint32_t headerSize = std::max<std::uint32_t>(s.headerLength, 37);
  std::vector<Bytes_t> bodies;
  for (const auto& d : s.first) bodies.push_back(Description(d));
  for (const auto& d : s.second) bodies.push_back(Description(d));
  const std::uint32_t firstAt = headerSize;
  const std::uint32_t secondAt = firstAt + static_cast<std::uint32_t>(s.first.size()) * s.descriptorSize;
  std::uint32_t bodyAt = secondAt + static_cast<std::uint32_t>(s.second.size()) * s.descriptorSize;
  LeWriter_t w;
  CommonHeader(w, s.headerLength, "SRT", s.version);
  w.PadTo(21);
  w.U16(static_cast<std::uint32_t>(s.first.size())).U32(firstAt).U16(s.descriptorSize);
  w.U16(static_cast<std::uint32_t>(s.second.size())).U32(secondAt).U16(s.descriptorSize);
  w.PadTo(headerSize);
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const std::size_t start = w.Size();
    // bodyAt grows by each body's size, which holds only while the bodies are written in this
    // order without gaps. The three words need a descriptor size of at least 12.
    w.U32(0x11110000u + static_cast<std::uint32_t>(i)).U32(0x22220000u + static_cast<std::uint32_t>(i)).U32(bodyAt);
    w.PadTo(start + s.descriptorSize);
    bodyAt += static_cast<std::uint32_t>(bodies[i].size());
  }
  for (const auto& b : bodies) w.Raw(b);
  return w.Bytes();
}

}  // namespace mapfix
