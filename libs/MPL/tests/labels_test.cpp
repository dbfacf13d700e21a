// Type names, custom draw types, label text services, the map language,
// capitalisation and the object-type filter.
#include "MDB_Label.h"
#include "MDB_ObjectLabel.h"
#include "MDB_Typ.h"
#include "MPL_CustomDrawTypes.h"
#include "MPL_Exception.h"
#include "MPL_LabelUtils.h"
#include "MPL_Map.h"
#include "MPL_MapsDatabaseImage.h"
#include "MPL_MapWorkArea.h"
#include "MPL_MdbGetLanguage.h"
#include "MPL_ReaderServices.h"
#include "MPL_Utilities.h"
#include "MapFix.h"
#include "MdrFix.h"
#include "TempDir.h"
#include "TestTypeFilter.h"
#include "TypFix.h"
#include "WIN_Locale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using mapfix::Bytes_t;

namespace {

// One expected name. Kind 0 looks a type up among the areas, 2 among the lines and 4 among the
// points; the table's rows for kinds 1 and 3 give "Unknown".
struct NameCase_t {
  std::uint8_t kind;
  std::uint16_t type;
  std::uint8_t subtype;
  const char* name;
};

// Families of their own for each test: the draw-type cache lives for the run.
constexpr std::uint16_t kPlainFamily = 0x7100;
constexpr std::uint16_t kTypFamily = 0x7101;
// Only the test of the missing file may use this family: the error comes with the first request
// alone, so an earlier use elsewhere would take it away.
constexpr std::uint16_t kMissingTypFamily = 0x7102;

// Asks for a name the way the reader does, with a buffer and its size, and returns the text. The
// family goes in through the work area's location, which decides whose custom draw types are
// searched before the built-in tables.
std::string TypeName(std::uint16_t family, std::uint8_t kind, std::uint16_t type, std::uint8_t subtype,
                     std::uint32_t size = 64, std::uint16_t* codePage = nullptr) {
  MDB_work_area_tag_type map;
  map.location.value = family;
  // The 'x' filling makes each byte that the call leaves alone visible. Without a terminator
  // strnlen stops at size, so the text comes back too long and the caller's comparison fails.
  std::vector<char> buffer(size, 'x');
  const std::uint16_t cp = MDB_eplt_get_type_name(&map, kind, type, subtype, buffer.data(), size);
  if (codePage) *codePage = cp;
  // Everything behind the text is zero.
  const std::size_t n = strnlen(buffer.data(), size);
  // For "City" in 64 bytes this checks bytes 4 to 63, the terminator included.
  for (std::size_t i = n; i < size; ++i) EXPECT_EQ(buffer[i], '\0') << i;
  return std::string(buffer.data(), n);
}

TEST(TypeNames, BuiltInTables) {
  // An empty family table gives this family no type file, so the names below can come from the
  // built-in tables only.
  mpl::GetCustomDrawTypes(kPlainFamily, tdb::Families_t{});
  // Rows with the same type and different subtypes show where the subtype counts: area 0x87/4 has
  // a name, while 0x87/0 and 0x87/5 fall back to "Unknown Area". Some lines, such as 0x20, have an
  // empty name on purpose, which is not the same as "Unknown".
  const NameCase_t cases[] = {
      {0, 0x01, 0, "City"},
      {0, 0x03, 7, "City"},
      {0, 0x3c, 9, "Lake"},
      {0, 0x87, 0, "Unknown Area"},
      {0, 0x87, 5, "Unknown Area"},
      {0, 0x87, 4, "Fishing Hot Spots Chart"},
      {0, 0x86, 18, "Cartographic Area"},
      {0, 0x86, 19, "Misc Area"},
      {0, 0x81, 0, "Land"},
      {0, 0x81, 5, "Bridge"},
      {0, 0x85, 7, "Restricted Area"},
      {0, 0x89, 15, "Track"},
      {0, 0x8b, 11, "Lake"},
      {0, 0x8b, 12, "River"},
      {0, 0x8c, 9, "Glacier"},
      {0, 0x0f, 0, "Unknown Area"},
      {2, 0x0a, 0, "Unpaved Road"},
      {2, 0x20, 0, ""},
      {2, 0x25, 3, ""},
      {2, 0x49, 7, ""},
      {2, 0x43, 1, "Depth Contour"},
      {2, 0x43, 2, "Depth Area Border"},
      {2, 0x43, 6, "Depth Area Border"},
      {2, 0x43, 7, "Intertidal Zone Border"},
      {2, 0x46, 2, "Traffic Separation Line"},
      {2, 0x46, 18, "Cartographic Area"},
      {2, 0x47, 3, "Unknown"},
      {2, 0x48, 8, "Ramp"},
      {2, 0x48, 10, "Road"},
      {2, 0x4c, 5, "Path"},
      {2, 0x4c, 6, "Railroad"},
      {2, 0x30, 0, "Unknown"},
      {4, 0x16, 0, "Navaid"},
      {4, 0x18, 3, "Racon"},
      {4, 0x1b, 14, "Unlit Navaid"},
      {4, 0x1a, 15, "Lighted Navaid"},
      {4, 0x17, 23, "Navaid"},
      {4, 0x2a, 3, "Unknown"},
      {4, 0x2f, 11, "Parking"},
      {4, 0x2f, 10, "Unknown"},
      {4, 0x66, 20, "Rock"},
      {4, 0x66, 21, "Land Feature"},
      {4, 0x102, 9, "Port Hand Buoy"},
      {4, 0x102, 30, "Buoy"},
      {4, 0x104, 14, "Underwater Rock"},
      {4, 0x107, 12, "Airport"},
      {4, 0x109, 4, "Unknown"},
      {4, 0x110, 12, "Rest Area/Tourist Information"},
      {1, 0x01, 0, "Unknown"},
      {3, 0x01, 0, "Unknown"},
  };
  for (const NameCase_t& c : cases) {
    std::uint16_t cp = 0;
    EXPECT_EQ(TypeName(kPlainFamily, c.kind, c.type, c.subtype, 64, &cp), c.name)
        << int(c.kind) << " " << std::hex << c.type << "/" << int(c.subtype);
    // Built-in names are in the code page of the resources, whatever the map uses, so the caller
    // must convert from the page returned here.
    EXPECT_EQ(cp, win::GetResourceCodePage());
  }
  // The tables can also be asked directly, without a buffer or a family.
  EXPECT_STREQ(mpl::AreaTypeName(0x4d, 0), "Glacier");
  EXPECT_STREQ(mpl::LineTypeName(0x1f, 0), "River");
  EXPECT_STREQ(mpl::PointTypeName(0x1c, 10), "Rock, Covered at Low Water");
  // The same text every time, at the same place.
  EXPECT_EQ(mpl::PointTypeName(0x1d, 0), mpl::PointTypeName(0x1d, 9));
}

// The size counts the terminator: "Parking" has seven letters, so 8 bytes hold it whole, 5 leave
// "Park" and 1 leaves room for the zero alone.
TEST(TypeNames, CutToTheBuffer) {
  mpl::GetCustomDrawTypes(kPlainFamily, tdb::Families_t{});
  EXPECT_EQ(TypeName(kPlainFamily, 4, 0x2f, 11, 5), "Park");
  EXPECT_EQ(TypeName(kPlainFamily, 4, 0x2f, 11, 1), "");
  EXPECT_EQ(TypeName(kPlainFamily, 4, 0x2f, 11, 8), "Parking");
}

// Records as the draw-type tests build them: polygon 0x80/0 and line 0x40/0
// with labels in three languages, polygon 0x03/0 without a label.
Bytes_t Join(std::initializer_list<Bytes_t> parts) {
  // The parts are laid end to end without padding, so their order in the call is the byte order of
  // the record.
  Bytes_t out;
  for (const Bytes_t& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each pair is a value and its width in bytes, so {0x112233, 3} adds three bytes to the record.
Bytes_t Fields(std::initializer_list<std::pair<std::uint64_t, std::uint32_t>> fields) { return mapfix::MdrRecord(fields); }

// Builds the type file as a string of bytes. Its code page, 1250, is the mark by which the tests
// tell a name from this file from a built-in one. The same label block serves a point, a polygon
// and a line, so one expected text does for all three.
std::string StylesTyp() {
  // Each text is paired with a language code; TextOfLanguage repeats this list and has to change
  // with it.
  const Bytes_t labels = mapfix::TypLabelBlock({{1, "Ruxo"}, {2, "Pelt"}, {4, "Vamoli"}, {8, "Ostre"}});
  mapfix::TypFields_t f;
  f.codePage = 1250;
  // Point 0x2F/1: a 4 x 2 image of 3 colours, then the labels.
  f.points.push_back({0x5E1, Join({Fields({{0x0D, 1}, {4, 1}, {2, 1}, {0x1003, 2}}), Bytes_t(9, 0xC0), Bytes_t(4, 0xB0),
                                   labels, Fields({{0x1A, 1}, {0x112233, 3}, {0x445566, 3}})})});
  f.polygons.push_back({0x2000, Join({Fields({{0x19, 1}, {0x100000, 3}, {0x200000, 3}, {0x300000, 3}, {0x400000, 3}}),
                                      Bytes_t(128, 0x55), labels})});
  f.polygons.push_back({0x60, Fields({{0x22, 1}, {0x123456, 3}, {0x0A, 1}, {0x654321, 3}})});
  // As in the point record, more fields follow the labels, so a reader has to find the exact end
  // of the label block to get at them.
  f.lines.push_back({0x2000, Join({Fields({{0x0501, 2}, {0x010101, 3}, {0x020202, 3}, {0x030303, 3}, {0x040404, 3},
                                           {5, 1}, {1, 1}}),
                                   labels, Fields({{0x09, 1}, {0xABCDEF, 3}})})});
  // The copy goes by iterators and not by a C string, since the file holds zero bytes.
  const Bytes_t bytes = mapfix::BuildTyp(f);
  return std::string(bytes.begin(), bytes.end());
}

// The label expected for a reader language. A language without a label of its own gets the text of
// code 4, which MapLanguageOf gives for English.
const char* TextOfLanguage(std::uint8_t language) {
  switch (language) {
    case 1: return "Ruxo";
    case 2: return "Pelt";
    case 8: return "Ostre";
    default: return "Vamoli";
  }
}

TEST(TypeNames, TheFamilyTypFileWins) {
  const tst::TempDir_t dir;
  dir.Write("STYLES.TYP", StylesTyp());
  tdb::Families_t families;
  // Of the family's paths only the last, that of the type file, points to something.
  families.emplace(kTypFamily, tdb::Family_t(kTypFamily, L"Harrowmere", 1, {}, {}, {}, dir.WPath("STYLES.TYP")));
  // This first request passes the families and so loads the file; later requests, also those made
  // inside TypeName, find the loaded object by the family number alone.
  mpl::CustomDrawTypes_t& types = mpl::GetCustomDrawTypes(kTypFamily, families);
  ASSERT_TRUE(types.IsOpen());
  EXPECT_EQ(&mpl::GetCustomDrawTypes(kTypFamily), &types);
  EXPECT_EQ(types.GetCodePage(), 1250);

  // The language depends on the machine the tests run on, so the expected text is worked out and
  // not fixed.
  const std::string custom = TextOfLanguage(MDB_eplt_get_language());
  std::uint16_t cp = 0;
  EXPECT_EQ(TypeName(kTypFamily, 0, 0x80, 0, 64, &cp), custom);
  EXPECT_EQ(cp, 1250);
  EXPECT_EQ(TypeName(kTypFamily, 2, 0x40, 0, 64, &cp), custom);
  EXPECT_EQ(cp, 1250);
  // A custom name is cut like a built-in one: four bytes hold three letters and the zero, "Vam"
  // for "Vamoli".
  EXPECT_EQ(TypeName(kTypFamily, 2, 0x40, 0, 4, &cp), custom.substr(0, 3));
  // A record without a label and a type the file lacks: the built-in names.
  EXPECT_EQ(TypeName(kTypFamily, 0, 0x03, 0, 64, &cp), "City");
  // cp still held 1250 from the call before, so this shows that the code page is chosen for each
  // name and not once for the family.
  EXPECT_EQ(cp, win::GetResourceCodePage());
  EXPECT_EQ(TypeName(kTypFamily, 0, 0x81, 2, 64, &cp), "Land, Urban");
  EXPECT_EQ(TypeName(kTypFamily, 4, 0x2f, 1, 64, &cp), custom);
  EXPECT_EQ(cp, 1250);
  // Type and subtype must both match: the file has point 0x2F/1, and 0x2F/11 still gets the
  // built-in name.
  EXPECT_EQ(TypeName(kTypFamily, 4, 0x2f, 11, 64, &cp), "Parking");

  // The optional starts out set, so an empty one afterwards proves that GetArea clears it when the
  // file has no such area.
  glo::Optional_t<MDB_typ_carea_type> area = MDB_typ_carea_type{};
  types.GetArea(0x4c, 0, area);
  EXPECT_FALSE(area.IsSet());
  char text[16] = "unchanged";
  // An index of -1 stands for no record, and GetName answers it with false.
  EXPECT_FALSE(types.GetName(-1, text, sizeof text));
}

TEST(TypeNames, AMissingTypFileFailsOnlyTheFirstRequest) {
  const tst::TempDir_t dir;
  tdb::Families_t families;
  const std::wstring path = dir.WPath("GONE.TYP");
  families.emplace(kMissingTypFamily, tdb::Family_t(kMissingTypFamily, L"Kettleby", 1, {}, {}, {}, path));
  // The message is checked too, hence a try block. It must name the path that failed; the error
  // number behind "Error code: " is left out of the comparison.
  try {
    mpl::GetCustomDrawTypes(kMissingTypFamily, families);
    FAIL() << "no error";
  } catch (const mpl::MdbException_t& e) {
    EXPECT_NE(e.GetMessage().find(L"Path: " + path + L"Error code: "), std::wstring::npos) << e.GetMessage();
  }
  // The failure is remembered as a closed entry. The same request now returns without an error,
  // and names fall back to the built-in tables, so one bad file does not stop each label.
  EXPECT_FALSE(mpl::GetCustomDrawTypes(kMissingTypFamily, families).IsOpen());
  EXPECT_EQ(TypeName(kMissingTypFamily, 0, 0x80, 0), "Unclassified Area");
}

// The second argument picks between two forms for some codes: code 4 gives "HWY " with 0 and a
// single blank with 1. Codes without a prefix, negative ones included, give an empty string and
// not null, so the result can be joined to a label unchecked.
TEST(LabelServices, ShieldPrefixes) {
  struct Case_t {
    std::int8_t code;
    std::uint8_t plain;
    const char* prefix;
  } const cases[] = {{1, 0, "I-"},   {2, 1, "US "}, {3, 1, "HWY "},  {4, 1, " "}, {4, 0, "HWY "}, {5, 1, " "},
                     {6, 0, "HWY "}, {32, 0, "EXIT "}, {7, 0, ""}, {0, 0, ""}, {-3, 1, ""}};
  for (const Case_t& c : cases) EXPECT_STREQ(MDB_eplt_get_shield_prefix(c.code, c.plain), c.prefix) << int(c.code);
}

// The size includes the terminator, so "Ferry" needs 6 bytes and loses its last letter in 5. A
// null source counts as an empty text.
TEST(LabelServices, CopyAndLength) {
  struct Case_t {
    const char* source;
    std::uint32_t size;
    const char* copy;
  } const cases[] = {{"Ferry", 5, "Ferr"}, {"Ferry", 1, ""}, {"Ferry", 6, "Ferry"}, {"", 4, ""}, {nullptr, 4, ""}};
  for (const Case_t& c : cases) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    MDB_eplt_copy_text(buffer, c.source, c.size);
    EXPECT_STREQ(buffer, c.copy);
  }
  EXPECT_EQ(MDB_eplt_text_length("Moorfield", 1252), 9u);
  EXPECT_EQ(MDB_eplt_char_size(), 1);
  // 1200 is the Windows number for UTF-16 with the low byte first.
  EXPECT_EQ(MDB_eplt_unicode_code_page(), 1200);
}

// Lays a text out as UTF-16, low byte first, in exactly size bytes with zeros behind it. The loop
// condition admits a unit only when both its bytes fit, so 4 bytes take "Br" and leave no
// terminator.
std::vector<char> Utf16(const std::u16string& text, std::uint32_t size) {
  std::vector<char> b(size, 0);
  for (std::size_t i = 0; i < text.size() && 2 * i + 1 < size; ++i) {
    b[2 * i] = static_cast<char>(text[i] & 0xFF);
    b[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return b;
}

// Both conversions work in place: the buffer holds the source on entry and the result on return,
// and its size in bytes limits both.
TEST(LabelServices, ConversionsCutAtACharacterBoundary) {
  struct Case_t {
    std::u16string text;
    std::uint32_t size;
    std::uint16_t codePage;
    std::string narrow;
  } const cases[] = {
      // The text is read within the buffer only.
      {u"Brenna", 4, 1252, "Br"},
      {u"Brenna", 16, 1252, "Brenna"},
      {u"\u00c4sel", 16, 1252, "\xc4sel"},
      {u"a\u3042\u3044", 8, 932, "a\x82\xa0\x82\xa2"},
      // Five bytes of room for six: the third character goes whole, not half.
      {u"\u00e9\u00e9\u00e9", 6, 65001, "\xc3\xa9\xc3\xa9"},
      {u"a\u3042\u3044", 6, 65001, "a\xe3\x81\x82"},
  };
  for (const Case_t& c : cases) {
    // The text is laid out in 32 bytes first and then cut to the case's size. In the first case
    // that leaves "Br" with no zero unit behind it, so the conversion has to stop at the size.
    std::vector<char> b = Utf16(c.text, 32);
    b.resize(c.size);
    EXPECT_TRUE(MDB_eplt_to_narrow(b.data(), c.size, c.codePage));
    EXPECT_EQ(std::string(b.data()), c.narrow) << c.size;
    // The narrow text is usually shorter than its UTF-16 source; what is left of the source behind
    // it must be cleared.
    for (std::size_t i = c.narrow.size(); i < c.size; ++i) EXPECT_EQ(b[i], '\0');
  }
  // The size is in bytes and the last unit is the terminator, so 10 bytes hold four units: "Salt",
  // or "ab" and one surrogate pair. "abc" and a pair would need five, so the pair goes.
  struct WideCase_t {
    std::string narrow;
    std::uint32_t size;
    std::uint16_t codePage;
    std::u16string wide;
  } const wideCases[] = {
      {"Saltmarsh", 10, 1252, u"Salt"},
      {"Sal", 10, 1252, u"Sal"},
      {"\xc4sel", 12, 1252, u"\u00c4sel"},
      // A pair that does not fit whole is left out whole.
      {"abc\xf0\x9f\x98\x80", 10, 65001, u"abc"},
      {"ab\xf0\x9f\x98\x80", 10, 65001, u"ab\U0001F600"},
  };
  for (const WideCase_t& c : wideCases) {
    std::vector<char> b(c.size, 0);
    // At most size - 1 bytes are copied, which keeps a zero at the end of the narrow source.
    std::memcpy(b.data(), c.narrow.data(), std::min<std::size_t>(c.narrow.size(), c.size - 1));
    EXPECT_TRUE(MDB_eplt_to_wide(b.data(), c.size, c.codePage));
    // Comparing whole buffers also checks that everything behind the text is zero.
    EXPECT_EQ(b, Utf16(c.wide, c.size)) << c.narrow;
  }
}

// A road whose labels 10, 20 and 30 run north-east-ish: codes 8, 4 and 13.
int FakeRoad(MDB_work_area_tag_type*, std::uint32_t road, MDB_road_record_type* out) {
  // Road 99 plays a record that cannot be read: a nonzero result, with the output left alone.
  if (road == 99) return 1;
  out->labels[0] = 10;
  out->labels[1] = 20;
  out->labels[2] = 30;
  // Direction i belongs to label i, so the order of these lines has to follow that of the labels.
  out->directions[0] = 8;
  out->directions[1] = 4;
  out->directions[2] = 13;
  return 0;
}

TEST(LabelServices, DirectionLetters) {
  // The reader is a setting shared by the whole run. The one found here is put back at the end,
  // which is reached even after a failed check, because EXPECT goes on where ASSERT would return.
  const mpl::NetRecordReader_t previous = mpl::SetNetRecordReader(&FakeRoad);
  // Code 8 adds " O", code 4 adds " W" and code 13 adds nothing. "Rowan" needs 5 + 2 + 1 = 8 of
  // its 9 bytes and gets its letter; "Rowan A" would need 10 and stays whole. A label that is not
  // on the road, a negative number and an unreadable road also leave the text as it was.
  struct Case_t {
    std::int32_t road, label;
    const char* text;
    std::uint32_t size;
    bool appended;
    const char* result;
  } const cases[] = {
      {1, 10, "Northgate", 64, true, "Northgate O"},
      {1, 20, "Northgate", 64, true, "Northgate W"},
      {1, 30, "Northgate", 64, false, "Northgate"},
      {1, 40, "Northgate", 64, false, "Northgate"},
      {1, 10, "Rowan A", 9, false, "Rowan A"},
      {1, 10, "Rowan", 9, true, "Rowan O"},
      {1, 10, "A", 4, false, "A"},
      {1, 10, "", 64, false, ""},
      {-1, 10, "Northgate", 64, false, "Northgate"},
      {1, -1, "Northgate", 64, false, "Northgate"},
      {99, 10, "Northgate", 64, false, "Northgate"},
  };
  for (const Case_t& c : cases) {
    std::vector<char> b(c.size, 0);
    std::strcpy(b.data(), c.text);
    MDB_work_area_tag_type map;
    EXPECT_EQ(MDB_eplt_append_direction(&map, {c.road, c.label}, b.data(), c.size, 1252), c.appended) << c.text;
    EXPECT_STREQ(b.data(), c.result);
  }
  mpl::SetNetRecordReader(previous);
}

// The result is exactly 0 or 1. The code page matters above 127: 0xE9 is a letter because 1252 has
// an accented e there.
TEST(LabelServices, LettersAndDigits) {
  EXPECT_EQ(MDB_eplt_is_alnum('K', 1252), 1);
  EXPECT_EQ(MDB_eplt_is_alnum('7', 1252), 1);
  EXPECT_EQ(MDB_eplt_is_alnum(0xE9, 1252), 1);
  EXPECT_EQ(MDB_eplt_is_alnum('-', 1252), 0);
  EXPECT_EQ(MDB_eplt_is_alnum(' ', 437), 0);
}

// The reader's label code with the map layer's services in place, on a map
// of the family without custom draw types.
TEST(ReaderServices, LabelsOfAMapTakeTheMapLayersTexts) {
  mpl::GetCustomDrawTypes(kPlainFamily, tdb::Families_t{});
  const tst::TempDir_t dir;
  mapfix::LblFields_t lbl;
  // The literal is split because a hex escape takes all hex digits that follow; in one piece the
  // two sixes would become part of the escape. The byte 2 in front is the shield code that turns
  // into "US ".
  lbl.labels = {"Kestrel Inn", "BRACKWATER LANE", "\x02" "66 Route"};
  mapfix::TreFields_t tre;
  tre.mapId = 0x51;
  const mapfix::Bytes_t treBytes = mapfix::BuildTre(tre);
  dir.Write("maps/00000031.TRE", std::string(treBytes.begin(), treBytes.end()));
  const mapfix::Bytes_t rgn = mapfix::BuildRgn(mapfix::RgnFields_t());
  dir.Write("maps/00000031.RGN", std::string(rgn.begin(), rgn.end()));
  const mapfix::Bytes_t lblBytes = mapfix::BuildLbl(lbl);
  dir.Write("maps/00000031.LBL", std::string(lblBytes.begin(), lblBytes.end()));
  // The upper 16 bits of the key are the family, so this map looks for draw types under
  // kPlainFamily.
  const mpl::Map_t map((std::uint32_t{kPlainFamily} << 16) | 1,
                       mpl::MapsDatabase_t(mpl::MapsDatabaseBundle_t(dir.WPath("maps") + L"/")), L"00000031", L"");
  // The services have to be in place before the first label is read, since the reader gets type
  // names, prefixes and conversions through them.
  mpl::InstallReaderServices();
  MDB_work_area_tag_type& area = map.GetWorkArea();
  // Adds the flag for narrow text to each request, so the result can be read as a plain C string.
  // The 'x' filling would show a missing terminator.
  auto label = [&area](void* object, std::uint32_t kind, std::uint32_t flags) {
    char text[64];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(MDB_get_label(&area, object, kind, text, sizeof text, flags | MDB_LABEL_NARROW), 0);
    return std::string(text);
  };
  // The prefix "EXIT " comes from the point's type, 0x21, without a flag. MDB_LABEL_CONVERT
  // changes the capitals of a label, and flag 0x4 has the leading shield byte written out as text.
  struct Case_t {
    std::uint16_t type;
    std::uint8_t subtype;
    std::uint32_t label, flags;
    const char* text;
  } const cases[] = {
      {0x2f, 11, 0, MDB_LABEL_CUSTOM, "Parking"},        // no text: the type's name
      {0x2f, 11, 0, 0, ""},                              // not asked for
      {0x2f, 11, mapfix::LblLabelOffset(lbl, 0), MDB_LABEL_CUSTOM, "Kestrel Inn"},  // its own text stays
      {0x21, 0, mapfix::LblLabelOffset(lbl, 0), 0, "EXIT Kestrel Inn"},
      {0x10, 0, mapfix::LblLabelOffset(lbl, 1), MDB_LABEL_CONVERT, "Brackwater Lane"},
      {0x10, 0, mapfix::LblLabelOffset(lbl, 2), 0x4, "US 66 Route"},
  };
  for (const Case_t& c : cases) {
    MDB_point_record_type point;
    point.type = c.type;
    point.subtype = c.subtype;
    point.label = c.label;
    EXPECT_EQ(label(&point, MDB_KIND_POINT, c.flags), c.text) << c.text;
  }
  // UTF-16 text comes from the label services, cut to the buffer.
  std::uint32_t reference = mapfix::LblLabelOffset(lbl, 0);
  // Twelve bytes are six UTF-16 units, five letters and the terminator, so "Kestrel Inn" ends as
  // "Kestr".
  char wide[12];
  std::memset(wide, 'x', sizeof wide);
  ASSERT_EQ(MDB_get_label(&area, &reference, MDB_KIND_REFERENCE, wide, sizeof wide, 0), 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide)), u"Kestr");
  // An interstate shield followed by letters and digits of the map's code
  // page is a preferred road name; a sign that is no letter there is not.
  EXPECT_TRUE(MDB_is_preferred_road_name(&area, 0xF0, "\x01" "9\xE9", 0));
  // In code page 1252 the byte 0xA7 is the section sign, while 0xE9 above is a letter.
  EXPECT_FALSE(MDB_is_preferred_road_name(&area, 0xF0, "\x01" "9\xA7", 0));
}

TEST(ReaderServices, LettersAndPrefixesInACodePage) {
  struct Case_t {
    std::uint16_t codePage;
    std::uint8_t byte;
    bool letter;
  } const cases[] = {
      {1252, 'k', true}, {1252, '4', true}, {1252, 0xE9, true}, {1252, '-', false},
      {1251, 0xC4, true},  // a Cyrillic capital
      {932, 0x82, false},  // the lead byte of a double-byte character alone
  };
  for (const Case_t& c : cases) {
    EXPECT_EQ(mpl::IsLetterOrDigit(c.codePage, c.byte), c.letter) << c.codePage << " " << int(c.byte);
  }

  // A prefix in the resource code page (1252 here) made the label's.
  char prefix[8] = "\xC4-";
  ASSERT_TRUE(mpl::ConvertPrefixText(prefix, sizeof prefix, 1250));
  EXPECT_STREQ(prefix, "\xC4-");
  // The buffer still holds the byte 0xC4, which means the same letter in 1252 and 1250. In 1251
  // that byte is a Cyrillic letter, so leaving it as it is would show a wrong character.
  ASSERT_TRUE(mpl::ConvertPrefixText(prefix, sizeof prefix, 1251));
  EXPECT_STREQ(prefix, "?-");  // 1251 lacks it
  // Four bytes leave three for text; each of the two letters takes two bytes in UTF-8, so only one
  // fits.
  char small[4] = "\xE9\xE9";
  ASSERT_TRUE(mpl::ConvertPrefixText(small, sizeof small, 65001));
  EXPECT_STREQ(small, "\xC3\xA9");  // cut after the first character, not inside the second
}

// Small words such as "of" and "the" stay small except at the very start of the text; a leading
// blank already ends that exception, as " the Park" shows. One letter behind an apostrophe is
// lowered ("Joe's"), a longer part gets a capital ("O'Brien"). Languages 1041, 1049 and 1045 leave
// the text untouched.
TEST(Capitalise, Words) {
  struct Case_t {
    std::uint32_t language;
    const char* in;
    const char* out;
  } const cases[] = {
      {1033, "LAKE OF THE WOODS", "Lake of the Woods"},
      {1033, "THE LAKE", "The Lake"},
      {1033, "MCDONALD", "McDonald"},
      {1033, "MC", "Mc"},
      {1033, "MCAS", "MCAS"},
      {1033, "USA ROUTE", "USA Route"},
      {1033, "O'BRIEN", "O'Brien"},
      {1033, "JOE'S", "Joe's"},
      {1033, "D'ARC", "D'Arc"},
      {1033, "A STREET", "A Street"},
      {1033, "A B STREET", "A B Street"},
      {1033, "PARK A", "Park a"},
      {1033, " THE PARK", " the Park"},
      {1033, "5TH AVENUE", "5th Avenue"},
      {1031, "BAD OF-THE-RHINE", "Bad of-the-Rhine"},
      {2057, "HILL-TOP", "Hill-Top"},
      {1041, "LAKE OF THE WOODS", "LAKE OF THE WOODS"},
      {1049, "LAKE OF THE WOODS", "LAKE OF THE WOODS"},
      {1045, "LAKE", "LAKE"},
  };
  for (const Case_t& c : cases) {
    // The words are changed in place through a bare pointer, so a copy is needed and the length
    // cannot change.
    std::string text = c.in;
    mpl::CapitaliseWords(text.data(), c.language);
    EXPECT_EQ(text, c.out) << c.in;
  }
  char russian[] = "LAKE";
  // This entry point takes a code page instead of a language; for 1251 even Latin letters stay as
  // they are.
  MDB_eplt_capitalise(1251, russian);
  EXPECT_STREQ(russian, "LAKE");
}

// The whole language id is looked up, not just its primary part: 0x0404 and 0x0804 share the low
// byte but give 39 and 38, and 0x0c04 with the same low byte is outside the table.
TEST(MapLanguage, LanguageTable) {
  struct Case_t {
    std::uint16_t language;
    std::uint8_t code;
  } const cases[] = {
      {0x0404, 39}, {0x0804, 38}, {0x0405, 18}, {0x0406, 14}, {0x0407, 2},  {0x0807, 2},  {0x0408, 23},
      {0x0409, 4},  {0x0809, 4},  {0x040a, 8},  {0x040b, 6},  {0x040c, 1},  {0x040e, 20}, {0x0410, 5},
      {0x0411, 37}, {0x0412, 36}, {0x0413, 3},  {0x0414, 15}, {0x0415, 21}, {0x0416, 16}, {0x0419, 25},
      {0x041a, 19}, {0x041b, 17}, {0x041d, 7},  {0x041f, 22}, {0x0424, 24},
      // Outside the table: English, not a failure on every label.
      {0x0401, 4},  {0x0c04, 4},  {0x0000, 4},  {0x042a, 4},
  };
  for (const Case_t& c : cases) EXPECT_EQ(mpl::MapLanguageOf(c.language), c.code) << std::hex << c.language;
  // The reader's label code asks the same.
  mpl::InstallMapLanguage();
  // Installing connects the reader's own query to the map layer, so both must give one answer;
  // otherwise labels and type names could come out in different languages.
  EXPECT_EQ(MPL_MdbGetLanguage(), MDB_eplt_get_language());
  EXPECT_EQ(MDB_eplt_get_language(), mpl::MapLanguageOf(win::GetResourceLanguage()));
}

// The second argument of Add is a bit mask of subtypes: 5 has bits 0 and 2 set. Subtypes count
// modulo 32, so 32 and 34 fall on the same bits as 0 and 2.
TEST(TypeFilter, IncludeAndExclude) {
  struct Case_t {
    std::uint16_t type;
    std::uint8_t subtype;
    bool included, excluded;
  } const cases[] = {
      {0x2C00, 0, true, false}, {0x2C00, 2, true, false},  {0x2C00, 32, true, false}, {0x2C00, 34, true, false},
      {0x2C00, 1, false, true}, {0x2C01, 0, false, true}, {0x0C00, 0, false, true},
  };
  tst::TypeFilter_t include(mpl::TypeFilter_t::kInclude), exclude;
  // Before anything is added a filter accepts every case here in either mode; an empty include
  // filter does not shut everything out.
  for (const Case_t& c : cases) {
    EXPECT_TRUE(include.Accepts(c.type, c.subtype));
    EXPECT_TRUE(exclude.Accepts(c.type, c.subtype));
  }
  include.Add(0x2C00, 5);
  exclude.Add(0x2C00, 5);
  for (const Case_t& c : cases) {
    EXPECT_EQ(include.Accepts(c.type, c.subtype), c.included) << std::hex << c.type << " " << int(c.subtype);
    EXPECT_EQ(exclude.Accepts(c.type, c.subtype), c.excluded) << std::hex << c.type << " " << int(c.subtype);
  }
  // Clear drops the entries and keeps the mode, so the filter accepts all types again but still
  // includes.
  include.Clear();
  EXPECT_TRUE(include.Accepts(0x0C00, 1));
  EXPECT_EQ(include.GetMode(), mpl::TypeFilter_t::kInclude);
}

TEST(MapWorkArea, SharedAndFiltered) {
  mpl::MapWorkAreaPtr_t area(new mpl::MapWorkArea_t);
  EXPECT_FALSE(area->IsOpen());
  // With no filter selected a work area accepts what it is asked about.
  EXPECT_TRUE(area->Accepts(0x10, 1));
  area->filters.points = tst::TypeFilter_t(mpl::TypeFilter_t::kInclude).Add(0x2F, 1u << 11);
  // The selection is a pointer to one of the area's own filters, so it follows later changes to
  // that filter and must not outlive the area.
  area->filters.selected = &area->filters.points;
  EXPECT_TRUE(area->Accepts(0x2F, 11));
  EXPECT_FALSE(area->Accepts(0x2F, 12));
  {
    // Copying the pointer shares the area and raises its count; the end of this block brings it
    // back to 1.
    const mpl::MapWorkAreaPtr_t copy = area;
    EXPECT_EQ(area->GetRefCount(), 2);
  }
  EXPECT_EQ(area->GetRefCount(), 1);
}

}  // namespace
