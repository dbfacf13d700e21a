// Texts of MDR records and place resolution: a family with strings in
// section 15 and one without, whose names come from the maps' LBL records.
#include "MDB_Map.h"
#include "MdrTest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

using mapfix::Bytes_t;
using mapfix::MdrFields_t;
using mapfix::MdrRecord;
using mapfix::MdrSection_t;

namespace {

// The record size is taken from the first record, so all records must have the same length or the
// later ones would start in the wrong place. An empty list gets size 1 and no data, which makes a
// count of zero.
MdrSection_t Section(std::uint32_t flags, const std::vector<Bytes_t>& records) {
  MdrSection_t s;
  s.flags = flags;
  s.recordSize = records.empty() ? 1 : static_cast<std::uint32_t>(records[0].size());
  for (const Bytes_t& r : records) s.data.insert(s.data.end(), r.begin(), r.end());
  return s;
}

// Section 15 built string by string.
class Strings_t {
 public:
  // The leading zero byte keeps offset 0 free, so a string offset of 0 in a record can mean that
  // it has no text.
  Strings_t() { m_bytes.push_back(0); }
  std::uint32_t Add(const std::string& s) {
    // The offset is the length before the string is appended, so it points at the first character.
    const auto at = static_cast<std::uint32_t>(m_bytes.size());
    m_bytes.insert(m_bytes.end(), s.begin(), s.end());
    m_bytes.push_back(0);
    m_offsets[s] = at;
    return at;
  }
  // Asking for a string that was not added throws from at(), so a misspelled name cannot quietly
  // turn into offset 0.
  std::uint32_t operator[](const std::string& s) const { return m_offsets.at(s); }
  Bytes_t m_bytes;
  std::map<std::string, std::uint32_t> m_offsets;
};

std::string Narrow(MDB_mdr_file_type* m, std::int32_t offset) {
  // Zero or below counts as no text, so an output left at its starting value of -5 compares as
  // empty too. A failed read gives "?", which no case expects.
  if (offset <= 0) return "";
  char buffer[64];
  if (MDB_read_mdr_string(sizeof buffer, m, offset, buffer, MDB_TEXT_NARROW) != 0) return "?";
  return buffer;
}

// Countries 1 and 2 of map 1 and country 2 of map 2; regions; one city.
MdrFields_t WithStrings(Strings_t& s) {
  MdrFields_t f;
  f.sections[1] = Section(0, {MdrRecord({{1, 4}}), MdrRecord({{2, 4}}), MdrRecord({{3, 4}})});
  for (const char* t : {"Velmora", "Tarnisk", "Zendra", "Oduvar", "Brisel", "Harnwick", "MAIN\x1EST", "THE MAIN",
                        "NORTH\x1BROAD", "Pelt\x09Vale"})
    s.Add(t);
  // Each record is the map, the country number within that map and the string offset. Country 2
  // occurs under both maps, so a lookup has to match the map as well as the number.
  f.sections[14] = Section(0, {MdrRecord({{1, 1}, {1, 2}, {s["Velmora"], 3}}), MdrRecord({{1, 1}, {2, 2}, {s["Tarnisk"], 3}}),
                               MdrRecord({{2, 1}, {2, 2}, {s["Zendra"], 3}})});
  // Here the fields are map, region, country and string. Region 5 exists in both maps; in map 2
  // its country is 0, so Brisel resolves without a country name.
  f.sections[13] = Section(0, {MdrRecord({{1, 1}, {5, 2}, {2, 2}, {s["Oduvar"], 3}}),
                               MdrRecord({{2, 1}, {5, 2}, {0, 2}, {s["Brisel"], 3}})});
  // The next to last field is a place in the same form that callers pass in: 0x0005 is region 5
  // and 0x4001 is country 1. The first Harnwick therefore has a region and, through it, a country,
  // while the second has a country only.
  f.sections[5] = Section(0x0C | 1, {MdrRecord({{1, 1}, {0, 2}, {0x10, 3}, {0x0005, 2}, {s["Harnwick"], 3}}),
                                     MdrRecord({{1, 1}, {0, 2}, {0x10, 3}, {0x4001, 2}, {s["Harnwick"], 3}})});
  f.sections[11].flags = 0x10;
  // The last byte is the number of leading characters that can be skipped: 4 in the second record
  // drops "THE " and leaves MAIN.
  f.sections[7] = Section(1 | 0x20, {MdrRecord({{1, 1}, {0, 3}, {s["MAIN\x1EST"], 3}, {0, 1}}),
                                     MdrRecord({{1, 1}, {0, 3}, {s["THE MAIN"], 3}, {4, 1}}),
                                     MdrRecord({{1, 1}, {0, 3}, {s["NORTH\x1BROAD"], 3}, {0, 1}})});
  f.sections[35] = Section(1, {MdrRecord({{0, 1}})});
  // The bytes are copied as they stand now. A test that adds more strings later has to assign the
  // data again before it builds the file.
  f.sections[15].data = s.m_bytes;
  return f;
}

TEST(MdrPlaceTest, WithStrings) {
  Strings_t s;
  const MdrFields_t f = WithStrings(s);
  struct Case_t {
    std::uint32_t map, place;
    bool force;
    int rc;
    const char *city, *region, *country;
  };
  // In a place, bit 15 marks a city, bit 14 a country, and neither a region; 0 names nothing and
  // succeeds. The force argument makes 0x0002 a city, with the same result as 0x8002. A country or
  // region that is not there gives 3, as 0x4009 does, while city 3, beyond the two records, gives
  // 1.
  const Case_t cases[] = {
      {1, 0x4002, false, 0, "", "", "Tarnisk"},          {1, 0x0005, false, 0, "", "Oduvar", "Tarnisk"},
      {2, 0x0005, false, 0, "", "Brisel", ""},           {1, 0x8001, false, 0, "Harnwick", "Oduvar", "Tarnisk"},
      {1, 0x8002, false, 0, "Harnwick", "", "Velmora"},  {1, 0x0002, true, 0, "Harnwick", "", "Velmora"},
      {1, 0x0000, false, 0, "", "", ""},                 {1, 0x4009, false, 3, "", "", ""},
      {3, 0x0005, false, 3, "", "", ""},                 {1, 0x8003, false, 1, "", "", ""},
  };
  for (std::uint32_t block : mdbtest::ViewSizes()) {
    mdbtest::OpenMdr_t m(block);
    ASSERT_EQ(m.Open(f), 0);
    for (const Case_t& c : cases) {
      std::int32_t city = -5, region = -5, country = -5;
      EXPECT_EQ(MDB_resolve_place(m.get(), c.map, c.place, 2, &city, &region, &country, c.force), c.rc) << c.place;
      EXPECT_EQ(Narrow(m.get(), city), c.city) << c.place;
      EXPECT_EQ(Narrow(m.get(), region), c.region) << c.place;
      EXPECT_EQ(Narrow(m.get(), country), c.country) << c.place;
    }
  }
}

TEST(MdrTextTest, StringsOfSection15) {
  Strings_t s;
  MdrFields_t f = WithStrings(s);
  const std::uint32_t accented = s.Add("Kest\xE9n");
  f.sections[15].data = s.m_bytes;
  mdbtest::OpenMdr_t m;
  ASSERT_EQ(m.Open(f), 0);
  char buffer[32];
  ASSERT_EQ(MDB_read_mdr_string(sizeof buffer, m.get(), static_cast<std::int32_t>(s["Pelt\x09Vale"]), buffer, MDB_TEXT_NARROW), 0);
  EXPECT_STREQ(buffer, "Pelt Vale");  // control bytes show as spaces
  // The label formatting runs on the strings: markers and the 0x1D cut.
  const std::uint32_t marked = s.Add("\x02" "12\x1D" "Kessel Way");
  const std::uint32_t shielded = s.Add("\x01" "5\x1D" "Harn Pike");
  f.sections[15].data = s.m_bytes;
  {
    // A second index is needed because the one above was built before these two strings were
    // added.
    mdbtest::OpenMdr_t k;
    ASSERT_EQ(k.Open(f), 0);
    struct Case_t {
      std::uint32_t offset, flags;
      const char* text;
    };
    // With no flag the 0x1B byte vanishes, and with 0x1 it is kept. 0x2 starts after the 0x1E, 0x4
    // turns the leading \x02 into "US " and stops at the 0x1D, and 0x10 returns what follows the
    // 0x1D. 0x80 does so too, but gives an empty text where there is no 0x1D, as with Velmora.
    const Case_t cases[] = {
        {s["NORTH\x1BROAD"], 0, "NORTHROAD"},
        {s["NORTH\x1BROAD"], 0x1, "NORTH\x1BROAD"},
        {s["MAIN\x1EST"], 0x2, "ST"},
        {marked, 0x10, "Kessel Way"},
        {marked, 0x4, "US 12"},
        {shielded, 0x6, "5"},
        {marked, 0x80, "Kessel Way"},
        {s["Velmora"], 0x80, ""},
    };
    for (const Case_t& c : cases) {
      ASSERT_EQ(MDB_read_mdr_string(sizeof buffer, k.get(), static_cast<std::int32_t>(c.offset), buffer,
                                    c.flags | MDB_TEXT_NARROW),
                0)
          << c.offset;
      EXPECT_STREQ(buffer, c.text) << c.offset << " " << c.flags;
    }
  }
  // A size of 5 leaves room for four characters and the closing zero.
  ASSERT_EQ(MDB_read_mdr_string(5, m.get(), static_cast<std::int32_t>(s["Velmora"]), buffer, MDB_TEXT_NARROW), 0);
  EXPECT_STREQ(buffer, "Velm");
  EXPECT_EQ(MDB_read_mdr_string(sizeof buffer, m.get(), -1, buffer, 0), 3);
  // An offset at the end of the data is a failed read, 1, whereas a negative offset is rejected as
  // 3.
  EXPECT_EQ(MDB_read_mdr_string(sizeof buffer, m.get(), static_cast<std::int32_t>(s.m_bytes.size()), buffer, 0), 1);
  // Wide text, cut to the buffer's half less one.
  ASSERT_EQ(MDB_read_mdr_string(sizeof buffer, m.get(), static_cast<std::int32_t>(accented), buffer, 0), 0);
  const char16_t* wide = reinterpret_cast<const char16_t*>(buffer);
  EXPECT_EQ(std::u16string(wide), u"Kest\u00E9n");
  ASSERT_EQ(MDB_read_mdr_string(8, m.get(), static_cast<std::int32_t>(accented), buffer, 0), 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), u"Kes");

  MdrFields_t j;
  j.codePage = 932;
  // In code page 932 the bytes 0x82 0xA0 are one character, so three bytes of text become two wide
  // characters.
  j.sections[15].data = {0, 0x82, 0xA0, 'x', 0};
  mdbtest::OpenMdr_t n;
  ASSERT_EQ(n.Open(j), 0);
  ASSERT_EQ(MDB_read_mdr_string(sizeof buffer, n.get(), 1, buffer, 0), 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), u"\u3042x");
}

TEST(MdrTextTest, CompressedStrings) {
  mapfix::HuffmanFields_t fields;
  fields.symbols = {{'A', 1}, {0, 2}};
  // One code of 1 bit, one of 2 and eight of 5 fill the code space exactly: 1/2 + 1/4 + 8/32 = 1.
  // The x occurs in neither text and is there to make up the eighth code.
  for (char c : std::string("Velmorax")) fields.symbols.push_back({static_cast<std::uint8_t>(c), 5});
  const mapfix::HuffmanTable_t table = mapfix::BuildHuffmanTable(fields);
  mapfix::MsbBitWriter_t w;
  auto put = [&](const std::string& text) {
    for (char c : text) w.Put(table.CodeOf(static_cast<std::uint8_t>(c)).code, table.CodeOf(static_cast<std::uint8_t>(c)).length);
    // The code of symbol 0 ends the string, as a zero byte does in plain text.
    w.Put(table.CodeOf(0).code, table.CodeOf(0).length);
  };
  put("Velmora");
  // Offsets count bytes, so the next string must start on a byte boundary. Velmora takes 7 * 5
  // bits plus 2 for the end, 37 in all, which puts the next string at byte 5.
  const std::uint32_t longAt = (w.BitCount() + 7) / 8;
  while (w.BitCount() % 8) w.Put(0, 1);
  put(std::string(1300, 'A'));
  MdrFields_t f;
  f.sections[15].data = w.Bytes();
  f.sections[15].mode = 1;
  f.sections[16].recordSize = 1;
  f.sections[16].data = table.bytes;
  std::vector<std::uint8_t> codes(table.bytes.size());
  mdbtest::OpenMdr_t m;
  // The table buffer belongs to the test and is handed over before the open; MDB_load_mdr16 then
  // fills it, and reading compressed text depends on that.
  m->mdr16 = codes.data();
  m->mdr16Size = static_cast<std::uint32_t>(codes.size());
  ASSERT_EQ(m.Open(f), 0);
  ASSERT_EQ(MDB_load_mdr16(m.get()), 0);
  std::vector<char> buffer(2000);
  ASSERT_EQ(MDB_read_mdr_string(2000, m.get(), 0, buffer.data(), MDB_TEXT_NARROW), 0);
  EXPECT_STREQ(buffer.data(), "Velmora");
  ASSERT_EQ(MDB_read_mdr_string(2000, m.get(), static_cast<std::int32_t>(longAt), buffer.data(), MDB_TEXT_NARROW), 0);
  // The string has 1300 letters, but decoding stops after 151 bytes of input, which is 1208
  // letters. The 2000-byte buffer is not what limits it.
  EXPECT_EQ(std::strlen(buffer.data()), 151u * 8);  // 151 source bytes of one-bit codes
  // Without the code table nothing is decoded.
  m->mdr16 = nullptr;
  EXPECT_EQ(MDB_read_mdr_string(2000, m.get(), 0, buffer.data(), MDB_TEXT_NARROW), 1);
}

TEST(MdrTextTest, RecordTexts) {
  Strings_t s;
  const MdrFields_t f = WithStrings(s);
  mdbtest::OpenMdr_t m;
  ASSERT_EQ(m.Open(f), 0);
  struct Case_t {
    int type;
    std::uint32_t number;
    std::uint32_t flags;
    int rc;
    const char* text;
  };
  // Record numbers start at 1, so 4 is past the end in both three-record sections. Flag 0x20000
  // cuts the name at its separator: the 0x1E leaves a space, as in "MAIN ", and the 0x1B leaves
  // nothing. Types 2 and 8 both read section 7, and for type 8 the flag 0x2 skips the counted
  // prefix, turning THE MAIN into MAIN.
  const Case_t cases[] = {
      {2, 1, 0x20000, 0, "MAIN "},    {2, 3, 0x20000, 0, "NORTH"}, {2, 1, 0, 0, "MAIN ST"},
      {8, 2, 0x2, 0, "MAIN"},         {8, 2, 0, 0, "THE MAIN"},    {1, 1, 0, 0, "Harnwick"},
      {4, 1, 0, 0, "Oduvar"},         {5, 3, 0, 0, "Zendra"},      {5, 4, 0, 1, ""},
      {2, 4, 0, 1, ""},               {11, 1, 0, 1, ""},
  };
  for (const Case_t& c : cases) {
    char buffer[32];
    MDB_mdr_record_ref_type ref;
    ref.number = c.number;
    EXPECT_EQ(MDB_read_mdr_record(m.get(), ref, c.type, buffer, sizeof buffer, c.flags | MDB_TEXT_NARROW), c.rc)
        << c.type << " " << c.number;
    if (c.rc == 0) {
      EXPECT_STREQ(buffer, c.text) << c.type << " " << c.number;
    }
  }
  char buffer[32];
  MDB_mdr_record_ref_type ref;
  // Type 6 takes its text from the string offset in the reference, so no record number is set.
  ref.stringOffset = static_cast<std::int32_t>(s["Tarnisk"]);
  ASSERT_EQ(MDB_read_mdr_record(m.get(), ref, 6, buffer, sizeof buffer, 0), 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), u"Tarnisk");
  // A point whose section 35 carries strings names itself by its string.
  ASSERT_EQ(MDB_read_mdr_record(m.get(), ref, 16, buffer, sizeof buffer, MDB_TEXT_NARROW), 0);
  EXPECT_STREQ(buffer, "Tarnisk");
}

// A family without strings: its names are labels of the maps' LBL records.
// The maps are work areas whose LBL holds a country and a region table.
class NoStrings_t {
 public:
  NoStrings_t() {
    mapfix::LeWriter_t lbl;
    lbl.Zeros(16);
    // The top two bits of a stored label are not part of it: 0xC00222 must come out as 0x222.
    lbl.U24(0x000111).U24(0xC00222);                    // countries 1 and 2
    // Each region is a country number followed by a label, both with two extra bits on top. 0xC002
    // means country 2 and 0x400333 means label 0x333.
    lbl.U16(0xC002).U24(0x400333).U16(0x0001).U24(0x444);  // regions 1 and 2
    lbl.U24(0x555).U16(2);                                  // city 1, in region 2
    m_area.lbl = mdbtest::Mem(lbl.Bytes(), 5);
    // The offsets follow from the writes above: 16 zero bytes, two countries of 3 bytes up to 22,
    // two regions of 5 up to 32, then one city of 5.
    m_area.lblHeader.countries = {16, 6, 3, 2, 0};
    m_area.lblHeader.regions = {22, 10, 5, 2, 0};
    m_area.lblHeader.cities = {32, 5, 5, 1, 0};
    // The callbacks get this pointer back, so the object must stay where it was built; a copy
    // would still count in the original.
    m_mdr.m_mdr->maps.user = this;
    m_mdr.m_mdr->maps.open = [](void* user, MDB_mdr_file_type*, std::uint32_t mapIndex, MDB_work_area_tag_type** map) {
      auto* self = static_cast<NoStrings_t*>(user);
      // Only maps 1 to 3 exist. A refused open is not counted, so the count comes out right only
      // if no close follows it.
      if (mapIndex == 0 || mapIndex > 3) return 1;
      ++self->m_open;
      *map = &self->m_area;
      return 0;
    };
    m_mdr.m_mdr->maps.close = [](void* user, MDB_mdr_file_type*, MDB_work_area_tag_type*) {
      --static_cast<NoStrings_t*>(user)->m_open;
    };
    m_mdr.m_mdr->maps.label = [](void*, MDB_work_area_tag_type*, std::uint32_t kind, std::uint32_t label, std::uint32_t,
                                 char* buffer, std::uint32_t size) {
      // The text spells out the arguments, label in hex and then kind, so a test can see which
      // label was asked for.
      std::snprintf(buffer, size, "L%X/%u", label, kind);
      return 0;
    };
  }
  MDB_work_area_tag_type m_area;
  mdbtest::OpenMdr_t m_mdr;
  // Opens less closes; it has to be back at 0 after a call, including one that fails.
  int m_open = 0;
};

MdrFields_t NoStringsFamily(bool with28) {
  MdrFields_t f;
  f.sections[1] = Section(0, {MdrRecord({{1, 4}}), MdrRecord({{2, 4}}), MdrRecord({{3, 4}})});
  f.sections[11].flags = 0x10;
  // City 1 carries the country flag; its region comes from section 23 or 24.
  // City 2 is the map's own LBL city 1.
  f.sections[5] = Section(1 | (1u << 9) | (1u << 10), {MdrRecord({{2, 1}, {0x8000, 2}, {0xC00444, 3}, {1, 1}}),
                                                       MdrRecord({{2, 1}, {0x0001, 2}, {0, 3}, {0, 1}})});
  if (with28) {
    // Each record is the number of the first record in its group, so a group ends just before the
    // start of the next.
    f.sections[28] = Section(0, {MdrRecord({{1, 1}}), MdrRecord({{4, 1}})});
    // Group 1 is records 1-3 (maps 1, 3, 1); record 4 belongs to group 2.
    f.sections[23] = Section(0, {MdrRecord({{1, 1}, {2, 2}, {0, 2}, {0x50, 3}}), MdrRecord({{3, 1}, {2, 2}, {0, 2}, {0x51, 3}}),
                                 MdrRecord({{1, 1}, {1, 2}, {0, 2}, {0x52, 3}}), MdrRecord({{2, 1}, {1, 2}, {0, 2}, {0x53, 3}})});
  } else {
    // Group 1 is records 1 and 2. Record 3 is also for map 2 but lies outside the group; using it
    // would give country 1 where 2 is expected.
    f.sections[29] = Section(0, {MdrRecord({{1, 1}}), MdrRecord({{3, 1}})});
    f.sections[24] = Section(0, {MdrRecord({{3, 1}, {1, 2}, {0x60, 3}}), MdrRecord({{2, 1}, {2, 2}, {0x61, 3}}),
                                 MdrRecord({{2, 1}, {1, 2}, {0x62, 3}})});
  }
  // The two places are region 2 and country 1 of map 2, which lead to the labels 0x444 and 0x111.
  f.sections[6] = Section(1, {MdrRecord({{2, 1}, {0x0002, 2}}), MdrRecord({{2, 1}, {0x4001, 2}})});
  return f;
}

TEST(MdrPlaceTest, WithoutStringsThroughTheMaps) {
  struct Case_t {
    bool with28;
    std::uint32_t map, place;
    int rc;
    std::int32_t city, region, country;
  };
  // The results are labels here, not string offsets. Place 0x0001 is region 1 of the LBL, label
  // 0x333, whose country 2 has label 0x222. A number past the table returns 3 and leaves -1 in its
  // own output. For map 1, taking record 3 of section 23 in place of record 1 would give 0x333 and
  // 0x222.
  const Case_t cases[] = {
      {true, 2, 0x0001, 0, 0, 0x333, 0x222},  {true, 2, 0x0002, 0, 0, 0x444, 0x111},
      {true, 2, 0x4001, 0, 0, 0, 0x111},      {true, 2, 0x4003, 3, 0, 0, -1},
      {true, 2, 0x0003, 3, 0, -1, 0},         {true, 9, 0x0001, 1, 0, 0, 0},
      {true, 3, 0x8001, 0, 0x444, 0x444, 0x111},  // section 23 record 2: map 3, region 2
      {true, 1, 0x8001, 0, 0x444, 0x444, 0x111},  // the first of two records of map 1
      {true, 2, 0x8001, 1, 0x444, 0, 0},          // map 2 only in the next group
      {false, 2, 0x8001, 0, 0x444, 0, 0x222}, // section-24 records 1-2 sorted: map 2 names country 2
      {false, 3, 0x8001, 0, 0x444, 0, 0x111},
      {true, 2, 0x8002, 0, 0x555, 0x444, 0x111},  // through the map's LBL city and its region
      {true, 9, 0x8002, 1, 0, 0, 0},              // no such map
  };
  for (const Case_t& c : cases) {
    // A new family for each case starts the count of open maps at 0, so a map left open is pinned
    // on the case that did it.
    NoStrings_t n;
    ASSERT_EQ(n.m_mdr.Open(NoStringsFamily(c.with28)), 0);
    // The start value -5 is neither a label nor an error value, so an expected 0 proves that the
    // call wrote the output.
    std::int32_t city = -5, region = -5, country = -5;
    EXPECT_EQ(MDB_resolve_place(n.m_mdr.get(), c.map, c.place, 2, &city, &region, &country, false), c.rc)
        << c.with28 << " " << c.map << " " << c.place;
    EXPECT_EQ(city, c.city) << c.place;
    EXPECT_EQ(region, c.region) << c.place;
    EXPECT_EQ(country, c.country) << c.place;
    EXPECT_EQ(n.m_open, 0);  // every map opened is closed again
  }
  // Without section-5 references a city place is a city number of the map's LBL.
  NoStrings_t n;
  MdrFields_t f = NoStringsFamily(true);
  // With this flag off, 0x8001 is no longer record 1 of section 5 but city 1 in the LBL, hence
  // label 0x555 and not 0x444.
  f.sections[11].flags = 0;
  ASSERT_EQ(n.m_mdr.Open(f), 0);
  std::int32_t city = -5, region = -5, country = -5;
  EXPECT_EQ(MDB_resolve_place(n.m_mdr.get(), 2, 0x8001, 2, &city, &region, &country, false), 0);
  EXPECT_EQ(city, 0x555);
  EXPECT_EQ(region, 0x444);
  EXPECT_EQ(country, 0x111);
  // Section 5 does have two records, but it is not consulted here, and the LBL has a single city.
  EXPECT_EQ(MDB_resolve_place(n.m_mdr.get(), 2, 0x8002, 2, &city, &region, &country, false), 3);  // no city 2
  EXPECT_EQ(n.m_open, 0);
}

TEST(MdrTextTest, MapLabelsWithoutStrings) {
  NoStrings_t n;
  ASSERT_EQ(n.m_mdr.Open(NoStringsFamily(true)), 0);
  struct Case_t {
    int type;
    std::uint32_t number;
    const char* text;
  };
  // Type 3 goes from a section 6 record through its place to a region or country label. Type 9
  // number 2 starts from group 2 of section 28, whose first record is number 4 of section 23 with
  // label 0x53.
  const Case_t cases[] = {{1, 1, "L444/5"}, {3, 1, "L444/5"}, {3, 2, "L111/5"}, {9, 2, "L53/5"}};
  for (const Case_t& c : cases) {
    char buffer[32];
    MDB_mdr_record_ref_type ref;
    ref.number = c.number;
    ASSERT_EQ(MDB_read_mdr_record(n.m_mdr.get(), ref, c.type, buffer, sizeof buffer, MDB_TEXT_NARROW), 0) << c.type;
    EXPECT_STREQ(buffer, c.text) << c.type;
  }
  char buffer[32];
  MDB_mdr_record_ref_type ref;
  ref.mapIndex = 1;
  // Only the low 22 bits are the label, so 0xFFC00007 asks for label 7.
  ref.label = 0xFFC00007;
  ASSERT_EQ(MDB_read_mdr_record(n.m_mdr.get(), ref, 7, buffer, sizeof buffer, MDB_TEXT_NARROW), 0);
  EXPECT_STREQ(buffer, "L7/5");
  ref.mapIndex = 7;  // no such map
  EXPECT_EQ(MDB_read_mdr_record(n.m_mdr.get(), ref, 7, buffer, sizeof buffer, MDB_TEXT_NARROW), 1);
  ref.number = 1;
  EXPECT_EQ(MDB_read_mdr_record(n.m_mdr.get(), ref, 4, buffer, sizeof buffer, MDB_TEXT_NARROW), 1);  // no strings
  EXPECT_EQ(n.m_open, 0);
}

}  // namespace

namespace {

// A map whose LBL point area holds one record of three points.
class PointArea_t {
 public:
  PointArea_t() {
    mapfix::HuffmanFields_t fields;
    // The lengths fill the code space exactly: 2/4 + 3/8 + 1/16 + 2/32 = 1.
    fields.symbols = {{0, 2}, {1, 2}, {2, 3}, {3, 3}, {4, 3}, {5, 4}, {6, 5}, {7, 5}};
    m_table = mapfix::BuildHuffmanTable(fields);
    mapfix::RgnFields_t rgn;
    rgn.tableEntries = {m_table.Body()};
    m_db.Add("P1.TRE", mapfix::BuildTre({}));
    m_db.Add("P1.RGN", mapfix::BuildRgn(rgn));
    m_db.Add("P1.LBL", mapfix::BuildLbl({}));
    m_location.database = &m_db;
    // A constructor cannot use ASSERT_EQ, which returns from the function, so a failed open is
    // only recorded.
    EXPECT_EQ(MDB_open_map(&m_map, "P1", nullptr, m_location), 0);

    mapfix::MsbBitWriter_t w;
    auto code = [&](std::uint32_t symbol) { w.Put(m_table.CodeOf(symbol).code, m_table.CodeOf(symbol).length); };
    w.Put(1, 1);  // marker
    // The symbol is one less than the number of points, as the first point is stored in full.
    code(2);      // three points
    // The name is stored less one, in the 3 bits that the five records of the name table call for.
    w.Put(3, 3);  // name number 4 of 5
    // Each point has two codes of 6 bits. Code 27 makes the next letter lower case, so 27 and 3
    // give one "c", and the pair 41 and 48 shows as "9" alone.
    for (std::uint32_t c : {1u, 2u, 27u, 3u, 41u, 48u}) w.Put(c, 6);  // "AB", "c", "9"
    while (w.BitCount() % 8) w.Put(0, 1);
    w.Put(0x001000, 24);
    // This is -0x1000 in 24 bits; the decoder has to extend the sign and then scale by 256, which
    // gives -0x100000.
    w.Put(0xFFF000, 24);
    w.Put(2, 2);  // first coordinate: deltas positive
    w.Put(0, 1);  // second: each delta carries its sign
    // Deltas add up from point to point. The second point is +5 and -3, the sign bit 1 making it
    // negative; the third adds +1 and +2, so it ends at +6 and -1 from the first.
    code(5);
    code(3);
    w.Put(1, 1);
    code(1);
    code(2);
    w.Put(0, 1);
    mapfix::Bytes_t area = {0xAA, 0xBB, 0xCC};  // the record lies 3 bytes in
    const mapfix::Bytes_t record = w.Bytes();
    area.insert(area.end(), record.begin(), record.end());
    mapfix::Bytes_t lbl(32, 0);
    lbl.insert(lbl.end(), area.begin(), area.end());
    // The built LBL only serves to open the map. It is replaced here, and the header fields that
    // follow must describe the new bytes, whose point area starts after 32 zeros.
    m_map.lbl = mdbtest::Mem(lbl, 5);
    m_map.lblHeader.pointAreaOffset = 32;
    m_map.lblHeader.pointAreaSize = static_cast<std::uint32_t>(area.size());
    m_map.lblHeader.pointAreaFlags = 0 | (2u << 3);  // table entry 0, two characters per point
    // The count decides how many bits a name number takes, so it has to agree with the 3 bits
    // written above.
    m_map.lblHeader.tables6to10[1].count = 5;
    m_maps.label = [](void*, MDB_work_area_tag_type*, std::uint32_t kind, std::uint32_t label, std::uint32_t, char* buffer,
                      std::uint32_t size) {
      // The trailing space separates the name from the point's own characters, which are added
      // after it.
      std::snprintf(buffer, size, "N%u/%u ", label, kind);
      return 0;
    };
  }
  // The map is closed while m_db still exists, since members are destroyed only after this body
  // has run.
  ~PointArea_t() { MDB_close_map_files(&m_map); }
  mapfix::HuffmanTable_t m_table;
  mdb::MemoryDatabase_t m_db{7};
  mdb::FileLocation_t m_location;
  MDB_work_area_tag_type m_map;
  MDB_family_maps_type m_maps;
};

TEST(LblPointTest, PointsOfARecord) {
  PointArea_t a;
  struct Case_t {
    std::uint32_t point;
    int rc;
    std::int32_t second, first;
    const char* text;
  };
  // The second coordinate comes first in the output array. Both are the 24-bit values times 256,
  // so a delta of 5 moves the result by 5 << 8. Point 3 does not exist and fails.
  const Case_t cases[] = {
      {0, 0, -0x100000, 0x1000 << 8, "N4/6 AB"},
      {1, 0, -0x100000 - (3 << 8), (0x1000 + 5) << 8, "N4/6 c"},
      {2, 0, -0x100000 - (1 << 8), (0x1000 + 6) << 8, "N4/6 9"},
      {3, 1, 0, 0, ""},
  };
  for (const Case_t& c : cases) {
    std::int32_t coordinates[2] = {7, 7};
    std::uint32_t name = 0;
    bool marker = false;
    char buffer[32];
    ASSERT_EQ(MDB_decode_lbl_point_record(&a.m_map, 3, c.point, coordinates, &name, &marker, buffer, sizeof buffer,
                                          MDB_TEXT_NARROW, &a.m_maps),
              c.rc)
        << c.point;
    if (c.rc != 0) continue;
    EXPECT_EQ(coordinates[0], c.second) << c.point;
    EXPECT_EQ(coordinates[1], c.first) << c.point;
    EXPECT_EQ(name, 4u);
    EXPECT_TRUE(marker);
    EXPECT_STREQ(buffer, c.text) << c.point;
  }
  // Wide text without a name reader: the characters alone.
  std::int32_t coordinates[2];
  std::uint32_t name = 0;
  bool marker = false;
  char buffer[16];
  ASSERT_EQ(MDB_decode_lbl_point_record(&a.m_map, 3, 0, coordinates, &name, &marker, buffer, sizeof buffer, 0), 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), u"AB");
  // A record cut short, and a name table without records.
  a.m_map.lblHeader.pointAreaSize = 8;
  EXPECT_EQ(MDB_decode_lbl_point_record(&a.m_map, 3, 2, coordinates, &name, &marker, buffer, sizeof buffer, 0), 1);
  a.m_map.lblHeader.pointAreaSize = 64;
  a.m_map.lblHeader.tables6to10[1].count = 0;
  EXPECT_EQ(MDB_decode_lbl_point_record(&a.m_map, 3, 0, coordinates, &name, &marker, buffer, sizeof buffer, 0), 1);
}

TEST(LblPointTest, MutatedRecordsNeverCrash) {
  PointArea_t a;
  // The fixed seed makes each run use the same records, so a failure can be repeated.
  std::mt19937 rng(20261218);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(a.m_map.lbl->GetSize()));
  a.m_map.lbl->Seek(0);
  a.m_map.lbl->Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  const std::uint32_t size = a.m_map.lblHeader.pointAreaSize;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::uint8_t> b = bytes;
    // Bytes change only within the point area, which starts at 32; the modulo needs its size to be
    // above zero.
    for (int i = 0; i < 3; ++i) b[32 + rng() % size] = static_cast<std::uint8_t>(rng());
    a.m_map.lbl = mdbtest::Mem(b, 1 + rng() % 7);
    // Random flags pick other table entries and other numbers of characters per point than the
    // record was written with.
    a.m_map.lblHeader.pointAreaFlags = rng() % 0x100;
    for (std::uint32_t point = 0; point < 4; ++point) {
      std::int32_t coordinates[2];
      std::uint32_t name = 0;
      bool marker = false;
      char buffer[24];
      // The return value is not compared, as a changed record may decode or fail. What counts is
      // that each call returns, for offsets on both sides of the real start at 3 and for one point
      // past the last.
      MDB_decode_lbl_point_record(&a.m_map, rng() % 5, point, coordinates, &name, &marker, buffer, sizeof buffer,
                                  round % 2 ? 0 : MDB_TEXT_NARROW, &a.m_maps);
    }
  }
}

}  // namespace
