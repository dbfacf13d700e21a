// Sections 7, 20, 21 and 22: name records of the kept maps, renumbered and
// written in the packed form, with a prefix table and per-group counts.
#include "MDR_Trimmer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace mdr {

namespace {

constexpr std::uint32_t kTextSize = 151;
constexpr std::uint32_t kNameOptions = 0x800006, kTextBOptions = 0x840004, kTextAOptions = 0x820004;

// Zero stands for a kind without a name section; WriteIndexSection rejects it before going
// further.
int SectionOf(std::uint32_t kind) {
  switch (kind) {
    case 2: return 7;
    case 5: return 20;
    case 6: return 21;
    case 7: return 22;
    default: return 0;
  }
}

}  // namespace

// One output record in the making. Rank and the three texts serve only ConvertIndexRecords, which
// derives packed from them; WriteGroupRecords writes just the map index, label, extra byte and
// packed field.
struct Trimmer_t::NameEntry_t {
  std::uint32_t mapIndex = 0;
  std::uint32_t label = 0;
  std::uint8_t extra = 0;
  std::uint32_t packed = 0;
  std::uint32_t rank = 0;
  std::string spelling, a, b;
};

// Where the records of the next parent record begin: the next non-zero entry
// after the current one, the nearer one of two lists.
class Trimmer_t::Boundaries_t {
 public:
  // Either list may be null. The lists are borrowed and must outlive the object. Their first entry
  // is not reported as a boundary, since the search begins behind position 0.
  Boundaries_t(const std::vector<std::uint32_t>* first, const std::vector<std::uint32_t>* second)
      : m_lists{first, second} {}
  // True when source record n starts a new parent group.
  bool Reached(std::uint32_t n) {
    // Must be called with ascending n, because the positions only move forward. All starts up to n
    // are consumed at once: with the list 1, 5, 8, 0, 12 a first call with 9 passes 5 and 8 and
    // returns true, and a following call with 10 returns false.
    bool reached = false;
    for (;;) {
      std::size_t which = 2;
      std::uint32_t nearest = 0;
      for (std::size_t l = 0; l < 2; ++l) {
        const std::uint32_t next = Next(l);
        if (next != 0 && (nearest == 0 || next < nearest)) {
          nearest = next;
          which = l;
        }
      }
      if (which == 2 || n < nearest) return reached;
      reached = true;
      Advance(which);
    }
  }

 private:
  // Looks ahead without moving. Zero entries are skipped, and a result of 0 means that the list is
  // missing or used up.
  std::uint32_t Next(std::size_t l) {
    const std::vector<std::uint32_t>* list = m_lists[l];
    if (!list) return 0;
    for (std::size_t i = m_at[l] + 1; i < list->size(); ++i)
      if ((*list)[i] != 0) return (*list)[i];
    return 0;
  }
  void Advance(std::size_t l) {
    const std::vector<std::uint32_t>& list = *m_lists[l];
    for (std::size_t i = m_at[l] + 1; i < list.size(); ++i)
      if (list[i] != 0) {
        m_at[l] = i;
        return;
      }
  }
  const std::vector<std::uint32_t>* m_lists[2];
  std::size_t m_at[2] = {0, 0};
};

// The buffer must hold kTextSize bytes, as the last one is set to zero whatever was read. A record
// that cannot be read ends the trimming with an exception.
void Trimmer_t::ReadNameText(int section, std::uint32_t n, const MDB_name_record_type& record, std::uint32_t options,
                             char* buffer) {
  // The reader's record text of a name record reads section 7 by number;
  // the other sections reach their text through the record's own fields.
  MDB_mdr_record_ref_type ref;
  int type = 8;
  ref.number = n;
  if (section != 7) {
    ref.stringOffset = record.stringOffset;
    ref.mapIndex = record.mapIndex;
    ref.label = record.label;
    // A non-negative string offset selects the text by offset; otherwise map index and label
    // locate it.
    type = record.stringOffset >= 0 ? 6 : 7;
  }
  if (m_source->ReadText(ref, type, buffer, kTextSize, options) != 0) throw Exception_t(GLO_HERE);
  buffer[kTextSize - 1] = 0;
}

// A place name reference is a string offset where the cities store strings,
// else a label of the city's map.
void Trimmer_t::ReadPlaceText(bool strings, std::int32_t reference, std::uint32_t mapIndex, char* buffer) {
  MDB_mdr_record_ref_type ref;
  ref.stringOffset = reference;
  ref.mapIndex = mapIndex;
  ref.label = static_cast<std::uint32_t>(reference);
  if (m_source->ReadText(ref, strings ? 6 : 7, buffer, kTextSize, 0x800000) != 0) throw Exception_t(GLO_HERE);
  buffer[kTextSize - 1] = 0;
}

// A point with a name field names itself by that string; without one the
// reader takes the label of its source record from its map.
void Trimmer_t::ReadPointText(std::uint32_t number, const std::uint8_t* nameField, std::uint32_t nameWidth,
                              char* buffer) {
  MDB_mdr_record_ref_type ref;
  int type = 0;
  ref.number = number;
  if (nameWidth) {
    const std::uint32_t offset = ReadLe(nameField, nameWidth);
    ref.stringOffset = static_cast<std::int32_t>(offset);
    type = 6;
  }
  if (m_source->ReadText(ref, type, buffer, kTextSize, 0x800000) != 0) throw Exception_t(GLO_HERE);
  buffer[kTextSize - 1] = 0;
}

// Finds how wide the packed field must be when the source does not have one: v receives its bytes
// and s the bits of its lower number. It also fills m_list7, which WriteIndexSection then passes
// on for writing. Returns 1 with both set to 0 if more than 32 bits would be needed.
int Trimmer_t::MeasureIdentifiers(std::uint32_t* v, std::uint32_t* s, std::uint64_t* progress) {
  CollectIndexList(m_list7, 2, 0);
  std::uint32_t mostA = 0, mostB = 0;
  std::map<std::string, std::pair<std::set<std::string>, std::set<std::string>>> group;
  std::string groupName;
  // The two numbers count distinct texts within one exact spelling, so the maximum is taken over
  // the spellings and not over the whole group.
  auto close = [&]() {
    for (const auto& [spelling, texts] : group) {
      mostA = std::max<std::uint32_t>(mostA, static_cast<std::uint32_t>(texts.first.size()));
      mostB = std::max<std::uint32_t>(mostB, static_cast<std::uint32_t>(texts.second.size()));
    }
    group.clear();
  };
  std::int32_t lastKey = -1;
  int last = -1;
  for (std::size_t i = 0; i < m_list7.size(); ++i) {
    MDB_name_record_type rec;
    if (ReadListRecord(2, m_list7[i], &rec) != 0) throw Exception_t(GLO_HERE);
    // Adding 8 for every second record advances the progress by 4 bytes a record on average.
    if (i % 2 == 1) *progress += 8;
    ReportIfChanged(*progress, last);
    // A record with the same string offset as the one before adds no new texts, so three text
    // reads are saved.
    if (i > 0 && rec.stringOffset == lastKey) continue;
    lastKey = rec.stringOffset;
    char name[kTextSize], a[kTextSize], b[kTextSize];
    ReadNameText(7, m_list7[i], rec, kNameOptions, name);
    ReadNameText(7, m_list7[i], rec, kTextBOptions, b);
    ReadNameText(7, m_list7[i], rec, kTextAOptions, a);
    // A group is a run of names that compare equal, which may still differ in spelling; the map
    // keeps such spellings apart.
    if (!group.empty() && m_source->Compare(name, groupName.c_str(), kTextSize) != 0) close();
    groupName = name;
    auto& texts = group[name];
    texts.first.insert(a);
    texts.second.insert(b);
  }
  close();
  const std::uint32_t sBits = BitLength(mostA);
  // The extra bit is the flag for the start of a spelling. At most 3 first texts and 5 second ones
  // need 2 + 3 + 1 = 6 bits, which rounds up to 1 byte.
  const std::uint32_t bits = sBits + BitLength(mostB) + 1;
  if (bits > 32) {
    *v = *s = 0;
    return 1;
  }
  *s = sBits;
  *v = (bits + 7) / 8;
  return 0;
}

// Writes the finished entries in one go and returns their size. The position is handed on as it
// is, so callers pass -1 to append. An empty group writes nothing and gives 0.
std::uint32_t Trimmer_t::WriteGroupRecords(const std::vector<NameEntry_t>& group, std::int64_t position,
                                           std::uint32_t v) {
  std::vector<std::uint8_t> out;
  for (const NameEntry_t& e : group) {
    PutLe(out, e.mapIndex, m_newMapWidth);
    PutLe(out, e.label, 3);
    if (m_extra7) out.push_back(e.extra);
    PutLe(out, e.packed, v);
  }
  if (!out.empty()) WriteAt(position, out.data(), static_cast<std::uint32_t>(out.size()));
  return static_cast<std::uint32_t>(out.size());
}

// Chooses between copying packed fields and computing them, and sets the header to match. Kind 2
// has to come first: the other kinds take the record size, the extra-byte setting and the packed
// widths from what it left in the members and in the new header.
std::uint32_t Trimmer_t::WriteIndexSection(std::int64_t position, std::uint32_t kind) {
  const int section = SectionOf(kind);
  if (section == 0) throw Exception_t(GLO_HERE);
  if (kind == 2 && m_v2) return 0;
  const std::uint32_t at = DescriptorAt(section);
  const std::uint32_t flagsAt = at + 10, sizeAt = at + 8;
  const std::uint32_t sourceFlags = SourceU32(flagsAt);
  const std::uint32_t flags7 = NewU32(123);
  m_streetPrefixCounts.clear();

  if (kind == 2) {
    m_extra7 = (SourceU32(123) & 0x20) != 0;
    std::uint32_t v = 0, s = 0;
    std::uint32_t flags = NewU32(123) | 0x2;
    // Bits 6 to 8 hold the byte width of the packed field and bits 9 to 13 the bits of its lower
    // number. Flags of 0x680 mean 2 bytes and 3 bits. A zero width means the source has no packed
    // field and the widths must be measured.
    const bool packed = (sourceFlags & 0x1C0) != 0;
    if (packed) {
      v = (sourceFlags >> 6) & 7;
      s = (sourceFlags >> 9) & 0x1F;
      // The packed field is at most 32 bits wide; a wider one is a damaged index.
      if (v > 4) throw Exception_t(GLO_HERE);
      CollectIndexList(m_list7, 2, 0);
    } else {
      std::uint64_t progress = static_cast<std::uint64_t>(position);
      if (MeasureIdentifiers(&v, &s, &progress) != 0 || v < 1 || v > 4) throw Assert_t(GLO_HERE);
      // The cleared eight bits cover both the 3-bit width and the 5-bit count behind it.
      flags = (flags & ~(0xFFu << 6)) | v << 6 | s << 9;
    }
    // The written record: map index, label, the extra byte, the packed field.
    m_recordSize7 = m_newMapWidth + 3 + (m_extra7 ? 1 : 0) + v;
    // The header gets 0 for an empty section, while m_recordSize7 keeps the computed size for the
    // sections that share this record form.
    PutU16(sizeAt, static_cast<std::uint16_t>(m_list7.empty() ? 0 : m_recordSize7));
    PutU32(flagsAt, flags);
    Boundaries_t none(nullptr, nullptr);
    const std::size_t tables = m_prefixTables.size();
    const std::uint32_t written = packed ? WriteIndexRecords(position, kind, m_list7, none, v, s, false)
                                         : ConvertIndexRecords(position, kind, m_list7, none, v, s);
    // The number of the newest table goes in from bit 2, and only if this section really added
    // one; otherwise the field would name another section's table.
    if (m_prefixTables.size() > tables) PutU32(flagsAt, NewU32(flagsAt) | static_cast<std::uint32_t>(m_prefixTables.size()) << 2);
    return written;
  }

  const bool compact = (kind == 6 && m_compact21) || (kind == 7 && m_compact22);
  std::vector<std::uint32_t>& kept = kind == 5 ? m_list20 : kind == 6 ? m_list21 : m_list22;
  // The list is collected even in the compact case, where no records are written here.
  if (kept.empty()) CollectIndexList(kept, kind, 0);
  if (compact) return 0;
  const std::uint32_t referBit = kind == 5 ? 0x800 : 0x1000;
  const bool packed = (sourceFlags & 0x38) != 0;
  const bool refers = !packed && (sourceFlags & referBit) != 0;
  // A section that refers to section 7 is written out in full, so its flags are built up from zero
  // instead of keeping those of the reference form.
  std::uint32_t flags = refers ? 0 : NewU32(flagsAt);
  flags |= 0x2;
  if (!packed) {
    // Moves the width and bit count of section 7 from bits 6 to 13 down to bits 3 to 10. 0x680
    // there becomes 0xD0 here, which again reads as 2 bytes and 3 bits.
    flags = (flags & ~(0xFFu << 3)) | ((flags7 >> 6) & 0xFF) << 3;
    if (m_extra7) flags |= 0x4;
  }
  PutU32(flagsAt, flags);
  PutU16(sizeAt, static_cast<std::uint16_t>(m_recordSize7));
  if (kept.empty()) return 0;

  if (kind == 5 && m_city20.empty()) throw Assert_t(GLO_HERE);
  if (kind == 7 && !m_bounds[1].empty() && m_bounds[1].size() != m_bounds[0].size()) throw Assert_t(GLO_HERE);
  // Section 20 takes its group starts from m_city20, the other two from m_bounds[0], and section
  // 22 also from m_bounds[1] when that is filled. These lists must be ready before the call.
  Boundaries_t bounds(kind == 5 ? &m_city20 : &m_bounds[0], kind == 7 && !m_bounds[1].empty() ? &m_bounds[1] : nullptr);
  const std::size_t tables = m_prefixTables.size();
  std::uint32_t written;
  if (packed) {
    written = WriteIndexRecords(position, kind, kept, bounds, (sourceFlags >> 3) & 7, (sourceFlags >> 6) & 0x1F, false);
  } else if (refers) {
    if (m_v2 && kind == 5) throw Exception_t(GLO_HERE);
    const std::uint32_t v = (flags7 >> 6) & 7;
    if (v == 0) throw Exception_t(GLO_HERE);
    if (m_v2) {
      // Section 7 stays empty in the newer layout, so this section sets the
      // record size that both describe.
      m_extra7 = (flags7 & 0x20) != 0;
      m_recordSize7 = m_newMapWidth + 3 + v + (m_extra7 ? 1 : 0);
      PutU16(sizeAt, static_cast<std::uint16_t>(m_recordSize7));
      PutU16(121, static_cast<std::uint16_t>(m_recordSize7));
    }
    // The referenced records belong to section 7, so the widths come from its flags and not from
    // this section's.
    written = WriteIndexRecords(position, kind, kept, bounds, v, (flags7 >> 9) & 0x1F, true);
  } else {
    written = ConvertIndexRecords(position, kind, kept, bounds, (flags7 >> 6) & 7, (flags7 >> 9) & 0x1F);
  }
  if (m_prefixTables.size() > tables) {
    if (kind == 5) throw Exception_t(GLO_HERE);
    // Sections 21 and 22 keep the table number at different bits of their flags. Section 20 has no
    // such field, which is why a table there is an error.
    const std::uint32_t shift = kind == 6 ? 13 : 18;
    PutU32(flagsAt, NewU32(flagsAt) | static_cast<std::uint32_t>(m_prefixTables.size()) << shift);
  }
  return written;
}

// Builds the packed field from the texts for sources that lack it. Records are gathered while the
// parent stays the same and the names compare equal; only then are the numbers known, so each
// group is written when it closes.
std::uint32_t Trimmer_t::ConvertIndexRecords(std::int64_t position, std::uint32_t kind,
                                             const std::vector<std::uint32_t>& kept, Boundaries_t& bounds,
                                             std::uint32_t v, std::uint32_t s) {
  const int section = SectionOf(kind);
  const bool prefixes = !m_sortedStrings && !m_v2 && kind != 5;
  std::vector<NameEntry_t> group;
  std::vector<PrefixItem_t> items;
  std::uint32_t groupItems = 0;
  char lastItem[5] = {};
  std::string previousName;
  MDB_name_record_type previous;
  std::uint32_t written = 0;
  int last = -1;

  auto close = [&]() {
    if (group.empty()) return;
    std::map<std::string, std::pair<std::set<std::string>, std::set<std::string>>> spellings;
    for (const NameEntry_t& e : group) {
      auto& texts = spellings[e.spelling];
      texts.first.insert(e.a);
      texts.second.insert(e.b);
    }
    std::map<std::string, std::uint32_t> rank;
    // The map iterates in sorted order and the size is taken before the insertion, so the
    // spellings get ranks 0, 1, 2 and so on.
    for (const auto& [spelling, texts] : spellings) rank.emplace(spelling, static_cast<std::uint32_t>(rank.size()));
    for (NameEntry_t& e : group) {
      const auto& texts = spellings[e.spelling];
      const auto aNumber = static_cast<std::uint32_t>(std::distance(texts.first.begin(), texts.first.find(e.a)));
      const auto bNumber = static_cast<std::uint32_t>(std::distance(texts.second.begin(), texts.second.find(e.b)));
      // With no bits reserved for the first number, anything but 0 would run into the second one.
      if (s == 0 && aNumber != 0) throw Assert_t(GLO_HERE);
      // Each number is the text's place in its sorted set. A first number of 1 and a second of 2
      // with s = 2 give (1 | 2 << 2) << 1 = 18, which leaves bit 0 for the flag set below.
      e.packed = (aNumber | bNumber << s) << 1;
      e.rank = rank[e.spelling];
    }
    // Brings equal spellings together; the stable sort keeps the source order within each. The
    // start flags depend on the final order and can only be set afterwards.
    std::stable_sort(group.begin(), group.end(),
                     [](const NameEntry_t& x, const NameEntry_t& y) { return x.rank < y.rank; });
    for (std::size_t i = 0; i < group.size(); ++i)
      if (i == 0 || group[i].rank != group[i - 1].rank) group[i].packed |= 1;
    written += WriteGroupRecords(group, written == 0 ? position : -1, v);
    group.clear();
  };

  for (std::uint32_t r = 1; r <= kept.size(); ++r) {
    const std::uint32_t n = kept[r - 1];
    MDB_name_record_type rec;
    if (ReadListRecord(kind, n, &rec) != 0) throw Exception_t(GLO_HERE);
    char name[kTextSize], a[kTextSize], b[kTextSize];
    ReadNameText(section, n, rec, kNameOptions, name);
    ReadNameText(section, n, rec, kTextBOptions, b);
    ReadNameText(section, n, rec, kTextAOptions, a);
    const bool boundary = r > 1 && bounds.Reached(n);
    NameEntry_t e;
    e.mapIndex = NewMapIndex(rec.mapIndex);
    // Keeps the low 22 bits of the label. Bit 23 is set anew, because the record before this one
    // may have been dropped.
    e.label = rec.label & 0x3FFFFF;
    if (r == 1 || rec.stringOffset != previous.stringOffset || rec.prefix != previous.prefix || boundary)
      e.label |= 0x800000;
    e.extra = rec.prefix;
    if (prefixes) {
      // At a new parent the count of prefix items for the finished one is stored. The last parent
      // has no successor, so its count is added after the loop.
      if (boundary) {
        m_streetPrefixCounts.push_back(groupItems);
        groupItems = 0;
      }
      // A new parent starts a new item even when the four characters stay the same, so an item
      // does not span two parents. The value is the record number counted from 1.
      if (r == 1 || boundary || m_source->Compare(name, lastItem, 4) != 0) {
        PrefixItem_t item;
        CopyKey(lastItem, name, 4);
        std::memcpy(item.key, lastItem, 4);
        item.value = r;
        items.push_back(item);
        ++groupItems;
      }
    }
    // The old group must be closed before this entry is added, or the entry would be numbered and
    // written with it.
    if (r > 1 && (boundary || m_source->Compare(name, previousName.c_str(), kTextSize) != 0)) close();
    e.spelling = name;
    e.a = a;
    e.b = b;
    group.push_back(std::move(e));
    previous = rec;
    previousName = name;
    ReportIfChanged(static_cast<std::uint64_t>(position) + written, last);
  }
  close();
  if (!items.empty()) {
    PrefixTable_t table;
    table.flags = MakeGroupFlags(static_cast<std::uint32_t>(kept.size()), 4, 4);
    table.items = std::move(items);
    m_prefixTables.push_back(std::move(table));
    m_streetPrefixCounts.push_back(groupItems);
  }
  return written;
}

// Writes records whose packed numbers can be taken from the source, either from the record itself
// or, with reuse, from the section 7 record it names. Nothing has to be compared across a group,
// so each record goes out at once.
std::uint32_t Trimmer_t::WriteIndexRecords(std::int64_t position, std::uint32_t kind,
                                           const std::vector<std::uint32_t>& kept, Boundaries_t& bounds,
                                           std::uint32_t v, std::uint32_t s, bool reuse) {
  const bool prefixes = !m_sortedStrings && !m_v2 && kind != 5;
  std::vector<PrefixItem_t> items;
  std::uint32_t groupItems = 0;
  char lastItem[5] = {};
  std::string previousName;
  MDB_name_record_type previous;
  // WriteGroupRecords takes a list, so a single entry is kept and refilled for each record.
  std::vector<NameEntry_t> one(1);
  std::uint32_t written = 0;
  int last = -1;
  for (std::uint32_t r = 1; r <= kept.size(); ++r) {
    std::uint32_t n = kept[r - 1];
    MDB_name_record_type rec;
    if (ReadListRecord(kind, n, &rec) != 0) throw Exception_t(GLO_HERE);
    int textSection = SectionOf(kind);
    if (reuse) {
      // The record names a section-7 record, which gives every field.
      n = rec.index;
      if (m_source->ReadNameRecord(7, n, &rec) != 0) throw Exception_t(GLO_HERE);
      textSection = 7;
    }
    const std::uint32_t a = rec.tailSub, b = rec.tailValue;
    if (s == 0 && a != 0) throw Exception_t(GLO_HERE);
    char name[kTextSize];
    ReadNameText(textSection, n, rec, kNameOptions, name);
    // Uses the number in this section's own list, because with reuse n has become a section 7
    // number and the group starts do not count in those.
    const bool boundary = r > 1 && bounds.Reached(kept[r - 1]);
    const bool groupStart = r == 1 || boundary || m_source->Compare(name, previousName.c_str(), kTextSize) != 0;
    NameEntry_t& e = one[0];
    e.mapIndex = NewMapIndex(rec.mapIndex);
    e.label = rec.label & 0x3FFFFF;
    if (groupStart || rec.stringOffset != previous.stringOffset || rec.prefix != previous.prefix)
      e.label |= 0x800000;
    e.extra = rec.prefix;
    // Gives the same layout as ConvertIndexRecords: a = 1, b = 2 and s = 2 at a group start make
    // 16 + 2 + 1 = 19. The shift is done in 64 bits because s can be 31, and shifting a 32-bit
    // value by 32 is undefined.
    e.packed = static_cast<std::uint32_t>((std::uint64_t{b} << (s + 1)) | (std::uint64_t{a} << 1) | (groupStart ? 1 : 0));
    if (prefixes) {
      if (boundary) {
        m_streetPrefixCounts.push_back(groupItems);
        groupItems = 0;
      }
      if (r == 1 || boundary || m_source->Compare(name, lastItem, 4) != 0) {
        PrefixItem_t item;
        CopyKey(lastItem, name, 4);
        std::memcpy(item.key, lastItem, 4);
        item.value = r;
        items.push_back(item);
        ++groupItems;
      }
    }
    written += WriteGroupRecords(one, written == 0 ? position : -1, v);
    previous = rec;
    previousName = name;
    ReportIfChanged(static_cast<std::uint64_t>(position) + written, last);
  }
  // The table is added only if it has items. WriteIndexSection notices the longer list and enters
  // the table's number in the header.
  if (!items.empty()) {
    PrefixTable_t table;
    table.flags = MakeGroupFlags(static_cast<std::uint32_t>(kept.size()), 4, 4);
    table.items = std::move(items);
    m_prefixTables.push_back(std::move(table));
    m_streetPrefixCounts.push_back(groupItems);
  }
  return written;
}

}  // namespace mdr
