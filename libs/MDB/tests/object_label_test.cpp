// Labels of map objects by kind, their formatting flags and the road label
// rules, on LBL and NET bytes written field by field (8-bit labels).
#include "MDB_Label.h"
#include "MDB_ObjectLabel.h"
#include "MdbTest.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>

using mapfix::Bytes_t;
using mapfix::LeWriter_t;

namespace {

// Stands for no label, no POI reference or no road, so that the reader must find the text by
// another way.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// Bit 23 of a 24-bit label entry ends a road's label list. Road A has two entries and carries the
// bit on the second; road B has one entry, which carries it at once.
constexpr std::uint32_t kLast = 0x800000;

// The library asks for the map language through a plain function without arguments, so the tests
// steer it through this global. TearDown sets it back to 0 for the next test.
int g_language = 0;
int Language() { return g_language; }

// Builds the LBL and NET contents in memory and fills in the headers by hand, without opening a
// map. The parameter goes to the in-memory files, so each test runs once for each view size.
class ObjectLabel_t : public ::testing::TestWithParam<std::uint32_t> {
 public:
  void SetUp() override {
    Bytes_t lbl(17, 0);  // the label area starts at 16; nothing sits at 0
    // Appends a zero-terminated text and returns its offset within the label area, not within the
    // file. The first text lands at file byte 17 and so gets offset 1; "Main St" takes 8 bytes, so
    // the next one gets 9.
    auto add = [&lbl](const std::string& text) {
      const auto at = static_cast<std::uint32_t>(lbl.size() - 16);
      lbl.insert(lbl.end(), text.begin(), text.end());
      lbl.push_back(0);
      return at;
    };
    main = add("Main St");
    // The literal is split because a hex escape takes all the hex digits that follow it: in one
    // piece, the 9 and the 5 would become part of the escape.
    shield = add("\x01" "95");
    cove = add("Cove Rd");
    longName = add("\x01" "5\x1D" "Long Name Parkway");
    sideName = add("Lane\x1F" "Side");
    usRoute = add("\x02" "66 Route");
    marked = add("Tor\x1E" "Quay");
    zip = add("40210");
    poi = add("Kestrel Inn");
    highway1 = add("Hwy One");
    highway2 = add("Hwy Two");
    longText = add("Abcdefghijklmnopqrstuvwxyz");
    while (lbl.size() - 16 < 1420) lbl.push_back(' ');
    odd = add("Velm C123:x");
    LeWriter_t t;
    // File offset of the tables, which follow the label area directly: 3 bytes of ZIP, 12 of
    // highways and 5 of POI properties, hence the offsets +3 and +15 in the headers below.
    const auto tables = static_cast<std::uint32_t>(lbl.size());
    t.U24(zip);                                  // ZIP 1
    t.U24(highway1).U24(1).U24(highway2).U24(4);  // highways 1-2
    t.U8(0xEE).U8(0xEE).U24(poi);               // POI properties at reference 1 (shift 1)
    const Bytes_t tb = t.Bytes();
    lbl.insert(lbl.end(), tb.begin(), tb.end());
    MDB_lbl_header_type& h = map.lblHeader;
    h.labelOffset = 16;
    h.labelSize = tables - 16;
    h.labelEncoding = 9;
    h.tables6to10[1] = {tables, 3, 3, 1, 0};
    h.tables6to10[2] = {tables + 3, 12, 6, 2, 0};
    h.tables6to10[3].count = 6;
    h.area5Offset = tables + 15;
    h.area5Size = 5;
    h.area5Byte = 1;
    map.lbl = mdbtest::Mem(lbl, GetParam());

    // Road A: class 3, direction E for its first label, language codes 1
    // and 2. Road B: no class byte, one label.
    LeWriter_t n;
    // Four bytes of padding put the roads at file offset 4. Road offsets count from there, which
    // is why 4 is taken off each size below.
    n.Zeros(4);
    // These four bytes belong to road A but lie in front of its record. roadA is taken after them
    // and is therefore 4, not 0, and the reader must look backwards from the record to find them.
    n.U8(0x01 | (0x02 << 2)).U8(0x03).U8(0x05).U8(0x03);
    roadA = static_cast<std::uint32_t>(n.Size()) - 4;
    n.U24(main).U24(shield | kLast).U8(0x80).U24(0x10).U8(0x81).U24(0x000701);
    roadB = static_cast<std::uint32_t>(n.Size()) - 4;
    n.U24(cove | kLast).U8(0x04).U24(0x10).U8(0x81).U24(0x000701);
    const auto roadsEnd = static_cast<std::uint32_t>(n.Size());
    n.U16(0).U24(roadB).U16(0).U24(roadA);  // the second area: two 5-byte records
    map.net[0] = mdbtest::Mem(n.Bytes(), GetParam());
    map.netHeader.roadOffset = 4;
    map.netHeader.roadSize = roadsEnd - 4;
    map.netHeader.secondOffset = roadsEnd;
    map.netHeader.secondSize = 10;
    map.nodHeader.area103.size = 1;  // lines of roads are not read back from the RGN
    MDB_set_language_source(Language);
  }
  // The language source and the utilities are set for the library, not for one work area, so a
  // test that left its own in place would change the results of the next one.
  void TearDown() override {
    MDB_set_language_source(nullptr);
    MDB_set_label_utilities(nullptr);
    g_language = 0;
    MDB_reset_work_area(&map);
  }
  std::string Get(void* object, std::uint32_t kind, std::uint32_t flags, int* rc, std::uint32_t size = 64) {
    // The buffer starts full of 'x', so the zero expected in its last byte must come from the call
    // itself, even when the text is much shorter than the buffer.
    std::vector<char> out(size, 'x');
    *rc = MDB_get_label(&map, object, kind, out.data(), size, flags | MDB_LABEL_NARROW);
    EXPECT_EQ(out[size - 1], '\0');
    return out.data();
  }

  MDB_work_area_tag_type map;
  std::uint32_t main = 0, shield = 0, cove = 0, longName = 0, sideName = 0, usRoute = 0, marked = 0, zip = 0, poi = 0,
                highway1 = 0, highway2 = 0, longText = 0, odd = 0, roadA = 0, roadB = 0;
};

TEST_P(ObjectLabel_t, FlagsOnBareReferences) {
  struct Case_t {
    std::uint32_t label;
    std::uint32_t flags;
    const char* text;
  };
  // The last three rows read one label under different flags: without flags the marker between the
  // words becomes a space, 0x2 leaves the part after it, and 0x1 keeps the marker as it is.
  const Case_t cases[] = {
      {longName, 0x800006, "5"},
      {sideName, 0x840004, " Side"},
      {usRoute, 0x820004, "US \x1B" "66 Route"},
      {main, 0x80, ""},
      {longName, 0x10, "Long Name Parkway"},
      {marked, 0, "Tor Quay"},
      {marked, 0x2, "Quay"},
      {marked, 0x1, "Tor\x1E" "Quay"},
  };
  for (const Case_t& c : cases) {
    std::uint32_t reference = c.label;
    int rc = -1;
    EXPECT_EQ(Get(&reference, MDB_KIND_REFERENCE, c.flags, &rc), c.text) << c.flags;
    EXPECT_EQ(rc, 0);
  }
  // A small output: 19 bytes and the terminator, or 9 UTF-16 characters.
  std::uint32_t reference = longText;
  int rc = -1;
  EXPECT_EQ(Get(&reference, MDB_KIND_REFERENCE, 0, &rc, 20), "Abcdefghijklmnopqrs");
  char wide[20];
  std::memset(wide, 'x', sizeof wide);
  // Without the narrow flag the text is UTF-16, while the size still counts bytes: 20 bytes hold
  // ten units, nine characters and the terminator.
  ASSERT_EQ(MDB_get_label(&map, &reference, MDB_KIND_REFERENCE, wide, sizeof wide, 0), 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide)), u"Abcdefghi");
  // Kinds above 7 give an empty text; a reference beyond the area fails with it.
  EXPECT_EQ(Get(&reference, 8, 0, &rc), "");
  EXPECT_EQ(rc, 0);
  reference = map.lblHeader.labelSize + 5;
  EXPECT_EQ(Get(&reference, MDB_KIND_REFERENCE, 0, &rc), "");
  EXPECT_EQ(rc, 3);
}

TEST_P(ObjectLabel_t, LblRecords) {
  int rc = -1;
  std::uint32_t n = 0;
  EXPECT_EQ(Get(&n, MDB_KIND_ZIP, 0, &rc), "");  // ZIP 0: label 0, an empty text
  EXPECT_EQ(rc, 0);
  n = 1;
  EXPECT_EQ(Get(&n, MDB_KIND_ZIP, 0, &rc), "40210");
  n = 2;
  EXPECT_EQ(Get(&n, MDB_KIND_ZIP, 0, &rc), "");
  EXPECT_EQ(rc, 3);

  MDB_highway_record_type h;
  h.number = 1;
  EXPECT_EQ(Get(&h, MDB_KIND_HIGHWAY, 0, &rc), "Hwy One");
  EXPECT_EQ(h.firstData, 1u);
  // The count is the distance to the next highway's first entry: 4 - 1 = 3.
  EXPECT_EQ(h.dataCount, 3u);
  h.number = 2;  // the last: up to the data table's end
  EXPECT_EQ(Get(&h, MDB_KIND_HIGHWAY, 0, &rc), "Hwy Two");
  // No highway follows, so the table's count of 6 closes the range: entries 4, 5 and 6.
  EXPECT_EQ(h.dataCount, 3u);
  h.number = 3;
  EXPECT_EQ(MDB_read_highway(&map, &h), 3);

  std::uint32_t label = 0;
  // The reference is shifted left by 1 to byte 2, and the three label bytes end at 5, exactly the
  // size of the section. Reference 2 would start at byte 4 and end at 7.
  EXPECT_EQ(MDB_read_poi_label(&map, 1, &label), 0);
  EXPECT_EQ(label, poi);
  EXPECT_EQ(MDB_read_poi_label(&map, 2, &label), 3);  // beyond the section
  // Shifted by 1, this reference becomes 0xFFFFFFFE, and three bytes more wrap to 1 in 32 bits. It
  // must be refused although such an end looks small enough.
  EXPECT_EQ(MDB_read_poi_label(&map, kNone, &label), 3);
  EXPECT_EQ(MDB_read_net_second_area(&map, 5, &label), 0);  // records lie at byte offsets
  EXPECT_EQ(label, roadA);
  // A record of five bytes from offset 6 would end at 11, past the ten bytes of the area.
  EXPECT_EQ(MDB_read_net_second_area(&map, 6, &label), 3);
}

TEST_P(ObjectLabel_t, Points) {
  struct Case_t {
    std::uint16_t type;
    std::uint32_t label, poiReference, flags;
    const char* text;
  };
  const Case_t cases[] = {
      {0x10, marked, kNone, 0, "Tor Quay"},
      {99, marked, kNone, 0, "Tor\x1E" "Quay"},  // a numeric label keeps its markers
      {0x10, kNone, 1, 0, "Kestrel Inn"},       // through the POI properties
      {0x21, poi, kNone, 0, "EXIT Kestrel Inn"},
      {0x21, poi, kNone, 0x2, "Kestrel Inn"},
  };
  for (const Case_t& c : cases) {
    // The type and a label or reference are filled in beforehand, so the text can be made without
    // reading the point from an RGN.
    MDB_point_record_type p;
    p.type = c.type;
    p.label = c.label;
    p.poiReference = c.poiReference;
    int rc = -1;
    EXPECT_EQ(Get(&p, MDB_KIND_POINT, c.flags, &rc), c.text) << c.type;
    EXPECT_EQ(rc, 0);
  }
  // A point that must be read from a map without objects: a failure and an
  // empty text.
  MDB_point_record_type p;
  p.indexWord = 1;
  p.subdivision = 1;
  // Starts at 0, so the check for a failure passes only if the call reports one.
  int rc = 0;
  EXPECT_EQ(Get(&p, MDB_KIND_POINT, 0, &rc), "");
  EXPECT_NE(rc, 0);
}

TEST_P(ObjectLabel_t, RoadsAndLines) {
  int rc = -1;
  // The road carries language codes: the choice prefers a name, then a
  // shield in the map language.
  MDB_road_label_ref_type road;
  road.roadOffset = roadA;
  EXPECT_EQ(Get(&road, MDB_KIND_ROAD, 0, &rc), "Main St");
  g_language = 2;
  // The record is cleared before its second use, so the label chosen for the first language cannot
  // answer for the second.
  road = {};
  road.roadOffset = roadA;
  EXPECT_EQ(Get(&road, MDB_KIND_ROAD, 0x4, &rc), "I-95");
  EXPECT_EQ(road.position, 1);
  g_language = 0;
  std::uint32_t second = 0;
  // The value is a byte offset into the second area: the record at 0 names road B and the one at 5
  // road A.
  EXPECT_EQ(Get(&second, MDB_KIND_NET_SECOND, 0, &rc), "Cove Rd");
  second = 5;
  EXPECT_EQ(Get(&second, MDB_KIND_NET_SECOND, 0, &rc), "Main St");

  MDB_line_wrapper_type line;
  line.roadOffset = roadA;
  line.line.label = kNone;
  EXPECT_EQ(Get(&line, MDB_KIND_LINE, MDB_LABEL_DIRECTION, &rc), "Main St E");
  EXPECT_EQ(Get(&line, MDB_KIND_LINE, MDB_LABEL_BEST_ROAD, &rc), "Main St");
  line.roadOffset = roadB;
  EXPECT_EQ(Get(&line, MDB_KIND_LINE, MDB_LABEL_DIRECTION, &rc), "Cove Rd");  // no direction codes
  // With a label of its own, the line no longer takes its text from road B.
  line.line.label = marked;
  line.line.type = 35;  // a numeric line keeps its markers
  EXPECT_EQ(Get(&line, MDB_KIND_LINE, 0, &rc), "Tor\x1E" "Quay");
  // The size of the road area is the first offset outside it, so this is the smallest road offset
  // that must fail.
  line.roadOffset = map.netHeader.roadSize;
  line.line.label = kNone;
  EXPECT_EQ(Get(&line, MDB_KIND_LINE, 0, &rc), "");
  EXPECT_EQ(rc, 3);
}

TEST_P(ObjectLabel_t, ChoiceFollowsTheContinuation) {
  // Bit-stream roads: road C names road D as its continuation.
  LeWriter_t n;
  n.U8(0);
  const std::uint32_t c = 0;
  // Record C takes 1 + 3 + 1 + 1 + 3 = 9 bytes, and its last field names the road that follows at
  // offset 9. The number is written before D exists, so the assertion below guards it against a
  // change in the record's length.
  n.U8(0x21).U24(usRoute | kLast).U8(0x02 | 0x08).U8(1).U24(9);
  const auto d = static_cast<std::uint32_t>(n.Size()) - 1;
  ASSERT_EQ(d, 9u);
  n.U8(0x21).U24(main | kLast).U8(0x02).U8(2);
  map.net[0] = mdbtest::Mem(n.Bytes(), GetParam());
  map.netHeader.area67Offset = 1;
  map.netHeader.area67Size = static_cast<std::uint32_t>(n.Size()) - 1;
  struct Case_t {
    int language;
    bool continuing, shields;
    std::uint32_t label, road;
  };
  // C has a route label and D a plain name. When the continuation is followed and no shield is
  // asked for, D's name wins for each of the three languages; without the continuation, C's own
  // label is the answer.
  const Case_t cases[] = {
      {2, true, false, main, d},   {2, false, false, usRoute, c}, {1, true, false, main, d},
      {0, true, false, main, d},   {0, true, true, usRoute, c},  // a leading shield wins at once
  };
  for (const Case_t& k : cases) {
    g_language = k.language;
    MDB_road_label_ref_type out;
    ASSERT_EQ(MDB_choose_road_label(&map, c, k.continuing, k.shields, &out), 0);
    EXPECT_EQ(out.label, k.label) << k.language << k.continuing;
    EXPECT_EQ(out.fromRoad, k.road) << k.language << k.continuing;
    EXPECT_EQ(out.position, 0);
  }
}

TEST_P(ObjectLabel_t, PreferredRoadNames) {
  struct Case_t {
    std::uint8_t classByte;
    const char* text;
    std::uint32_t position;
    bool preferred;
  };
  // The rows come in near pairs, in which one input decides: "Main St" under 0xF3 is preferred at
  // position 1 but not at 2, and after the code 1 the text 95 is accepted but 9-5 is not.
  const Case_t cases[] = {
      {0xF0, "Main St", 3, true},     {0xF0, "CO RD 12", 0, false}, {0xF0, "SR-7", 0, false},
      {0xF6, "Main St", 0, false},    {0xF3, "Main St", 1, true},   {0xF3, "Main St", 2, false},
      {0xF0, "\x01" "95", 0, true},   {0xF0, "\x01" "9-5", 0, false}, {0xF0, "\x04" "12", 0, false},
      {0xF2, "\x04" "12", 0, true},   {0xF0, "\x02" "66", 0, false}, {0xF0, "\x06" "A", 0, false},
  };
  for (const Case_t& c : cases)
    EXPECT_EQ(MDB_is_preferred_road_name(&map, c.classByte, c.text, c.position), c.preferred) << c.text << c.position;
  map.lblHeader.codePage = 1250;  // the route prefixes hold only in 1252
  EXPECT_TRUE(MDB_is_preferred_road_name(&map, 0xF0, "CO RD 12", 0));
}

TEST_P(ObjectLabel_t, UtilitiesAndOneMapsFix) {
  MDB_label_utilities_type u;
  // The callback returns the code page of the text it wrote. Handing back the one it was given
  // says that the text is in the map's own page.
  u.customText = [](MDB_work_area_tag_type*, std::uint32_t code, std::uint32_t type, std::uint32_t, char* text,
                    std::uint32_t size, std::uint16_t codePage) {
    std::snprintf(text, size, "C%u/%u", code, type);
    return codePage;
  };
  u.convertText = [](MDB_work_area_tag_type*, char* text, std::uint32_t, std::uint16_t codePage) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, and a
    // label byte above 0x7F can be negative as a char.
    for (char* p = text; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return codePage;
  };
  u.shieldPrefix = [](std::int8_t code, std::uint8_t plain) -> const char* {
    switch (code) {
      case 32: return "Afslag ";
      case 1: return "A";
      case 4: return plain ? " " : "Rijksweg ";
      default: return "";
    }
  };
  // The prefix comes in the system's code page and is made the label's.
  u.convertPrefix = [](char* text, std::uint32_t, std::uint16_t) {
    for (char* p = text; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return true;
  };
  MDB_set_label_utilities(&u);
  MDB_point_record_type p;
  p.type = 0x21;
  p.label = poi;
  int rc = -1;
  // Only the prefix is in capitals: convertPrefix ran on "Afslag " while the label itself was not
  // converted.
  EXPECT_EQ(Get(&p, MDB_KIND_POINT, 0, &rc), "AFSLAG Kestrel Inn");
  // The callback gets 4 for a point and, further down, 2 for a line, followed by the object's
  // type: 0x21 is 33.
  EXPECT_EQ(Get(&p, MDB_KIND_POINT, MDB_LABEL_CUSTOM, &rc), "AFSLAG C4/33");
  MDB_line_wrapper_type line;
  line.line.label = main;
  line.line.type = 8;
  EXPECT_EQ(Get(&line, MDB_KIND_LINE, MDB_LABEL_CUSTOM_LINES, &rc), "C2/8");
  line.line.type = 7;
  EXPECT_EQ(Get(&line, MDB_KIND_LINE, MDB_LABEL_CUSTOM_LINES, &rc), "Main St");
  // Shield codes take the utilities' prefixes; codes 4-6 a space unless
  // asked for the highway prefix.
  std::uint32_t shielded = shield;
  EXPECT_EQ(Get(&shielded, MDB_KIND_REFERENCE, 0x4, &rc), "A95");
  shielded = longName;
  EXPECT_EQ(Get(&shielded, MDB_KIND_REFERENCE, 0x4 | 0x1, &rc), "A5\x1D" "Long Name Parkway");

  // Custom text in another code page than the map's takes its direction
  // suffix from the utilities; text in the map's from the road record.
  u.customText = [](MDB_work_area_tag_type*, std::uint32_t, std::uint32_t, std::uint32_t, char*, std::uint32_t,
                    std::uint16_t) -> std::uint16_t { return 1250; };
  u.appendDirection = [](MDB_work_area_tag_type*, const MDB_line_wrapper_type* l, std::uint32_t label, char* text,
                         std::uint32_t size, std::uint16_t codePage) {
    const std::size_t n = std::strlen(text);
    std::snprintf(text + n, size - n, " <%u/%u/%u>", l->roadOffset, label, codePage);
    return true;
  };
  // The table is registered again after each change, so the test does not depend on whether the
  // library keeps the pointer or a copy.
  MDB_set_label_utilities(&u);
  MDB_line_wrapper_type road;
  road.roadOffset = roadA;
  road.line.label = kNone;
  road.line.type = 8;
  EXPECT_EQ(Get(&road, MDB_KIND_LINE, MDB_LABEL_CUSTOM | MDB_LABEL_DIRECTION, &rc),
            "Main St <" + std::to_string(roadA) + "/" + std::to_string(main) + "/1250>");
  u.customText = nullptr;
  MDB_set_label_utilities(&u);
  EXPECT_EQ(Get(&road, MDB_KIND_LINE, MDB_LABEL_CUSTOM | MDB_LABEL_DIRECTION, &rc), "Main St E");

  std::uint32_t reference = main;
  EXPECT_EQ(Get(&reference, MDB_KIND_REFERENCE, MDB_LABEL_CONVERT, &rc), "MAIN ST");
  reference = odd;
  ASSERT_EQ(odd, 1420u);
  EXPECT_EQ(Get(&reference, MDB_KIND_REFERENCE, 0, &rc), "Velm C123:x");
  // The same label is read before and after this line, so the map number alone makes the text end
  // before its first space.
  map.mapId = 2097537;
  EXPECT_EQ(Get(&reference, MDB_KIND_REFERENCE, 0, &rc), "Velm");
}

TEST_P(ObjectLabel_t, DamagedFilesNeverCrash) {
  std::mt19937 rng(119);
  // The intact bytes are read back from the fixture's files, and each round starts from a fresh
  // copy, so damage does not pile up over the rounds.
  std::vector<std::uint8_t> lbl(static_cast<std::size_t>(map.lbl->GetSize()));
  map.lbl->Seek(0);
  map.lbl->Read(lbl.data(), static_cast<std::uint32_t>(lbl.size()));
  std::vector<std::uint8_t> net(static_cast<std::size_t>(map.net[0]->GetSize()));
  map.net[0]->Seek(0);
  map.net[0]->Read(net.data(), static_cast<std::uint32_t>(net.size()));
  for (int round = 0; round < 150; ++round) {
    std::vector<std::uint8_t> l = lbl, n = net;
    // Four bytes are hit in each file, while the headers in the work area keep their values. The
    // damage therefore reaches labels, tables and road records, not the bounds of the sections.
    for (int i = 0; i < 4; ++i) l[rng() % l.size()] = static_cast<std::uint8_t>(rng());
    for (int i = 0; i < 4; ++i) n[rng() % n.size()] = static_cast<std::uint8_t>(rng());
    map.lbl = mdbtest::Mem(l, 1 + rng() % 7);
    map.net[0] = mdbtest::Mem(n, 1 + rng() % 7);
    g_language = static_cast<int>(rng() % 3);
    for (std::uint32_t kind = 0; kind < 9; ++kind) {
      char out[24];
      std::uint32_t value = rng() % 40;
      MDB_road_label_ref_type road;
      road.roadOffset = rng() % 40;
      MDB_line_wrapper_type line;
      line.roadOffset = rng() % 40;
      line.line.label = kNone;
      MDB_point_record_type point;
      point.label = kNone;
      point.poiReference = rng() % 3;
      MDB_highway_record_type highway;
      highway.number = rng() % 4;
      // The object is passed as an untyped pointer, so its structure must match the kind: a
      // mismatch would make the library read one structure as another.
      void* object = kind == 1 ? static_cast<void*>(&highway) : kind == 2 ? static_cast<void*>(&line)
                     : kind == 3 ? static_cast<void*>(&road) : kind == 4 ? static_cast<void*>(&point)
                                 : static_cast<void*>(&value);
      if (kind == 0) continue;  // areas need a map with objects
      // The flags are random and may ask for wide text, so the text itself is not compared. What
      // must hold is a result of at most 3 and a zero byte within the 24 bytes.
      const int rc = MDB_get_label(&map, object, kind, out, sizeof out, static_cast<std::uint32_t>(rng()));
      EXPECT_LE(rc, 3);
      EXPECT_LT(strnlen(out, sizeof out), sizeof out);
    }
  }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Views, ObjectLabel_t, ::testing::ValuesIn(mdbtest::ViewSizes()));
