/*
 * Pins down the format of the written POI file and the conversion of bitmaps into unit symbols.
 * The first tests build the expected bytes by hand with Bytes and Record and compare them with the
 * output of FileWriter_t. The later ones go the other way: WriteGroup writes a small group, and
 * Records, GroupBody and RootArea take the file apart again, so that area flags, splitting,
 * corners and category order can be checked without spelling out whole files. The fixture puts a
 * scripted converter on the PATH to make the sound bytes predictable.
 */
#include "FakeClock.h"
#include "POI_FileWriter.h"
#include "POI_Poi.h"
#include "POI_PoiDb.h"
#include "PoiBytes.h"
#include "ScriptedMessageBox.h"
#include "TempDir.h"
#include "WIN_ResString.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using tstpoi::Bytes;
using tstpoi::Record;

// A 16 x 16 one-bit bitmap whose odd stored rows are set, palette black and (R 11, G 22, B 33).
std::string OneBitBitmap() {
  // Sixteen one-bit pixels fill two bytes, and rows are padded to four: 0x0000FFFF is stored as FF
  // FF 00 00, set pixels first and then padding.
  Bytes pixels;
  for (int row = 0; row < 16; ++row) pixels.U32(row % 2 ? 0x0000FFFF : 0);
  const Bytes info = Bytes().U32(40).I32(16).I32(16).U16(1).U16(1).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
  // Palette entries lie in the file as blue, green, red, zero, so 0x00112233 gives the bytes 33 22
  // 11 00.
  const Bytes palette = Bytes().U32(0).U32(0x00112233);
  // Pixels start at 62, after the 14-byte file header, the 40-byte information header and two
  // palette entries; 16 rows of 4 bytes make the last 64.
  return Bytes("BM").U32(14 + 40 + 8 + 64).U32(0).U32(14 + 40 + 8).Add(info).Add(palette).Add(pixels).Str();
}

// A 10 x 10 24-bit bitmap, every pixel blue 1, green 2, red 3.
std::string TrueColourBitmap() {
  Bytes pixels;
  for (int row = 0; row < 10; ++row) {
    for (int x = 0; x < 10; ++x) pixels.U8(1).U8(2).U8(3);
    pixels.U16(0);  // rows padded to 32 bytes
  }
  const Bytes info = Bytes().U32(40).I32(10).I32(10).U16(1).U16(24).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
  return Bytes("BM").U32(14 + 40 + 320).U32(0).U32(54).Add(info).Add(pixels).Str();
}

// A bitmap file: information header (with any masks after it) and pixel rows.
std::string Bitmap(std::int32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t compression,
                   const Bytes& masks, const Bytes& pixels) {
  // A negative height marks rows stored from the top. Callers pad each pixel row to four bytes
  // themselves, and whatever they pass as masks moves the pixel offset on from 54.
  const Bytes info =
      Bytes().U32(40).I32(width).I32(height).U16(1).U16(bits).U32(compression).U32(0).U32(0).U32(0).U32(0).U32(0);
  const auto offset = static_cast<std::uint32_t>(14 + 40 + masks.Size());
  return Bytes("BM").U32(offset + static_cast<std::uint32_t>(pixels.Size())).U32(0).U32(offset).Add(info).Add(masks).Add(pixels).Str();
}

// Prepends a fake converter to the PATH, so a converted WAV file has the same 12 bytes on every
// machine, whether or not a real sox is installed. The PATH belongs to the whole process, so
// TearDown puts the old one back.
class WriterTest : public testing::Test {
 protected:
  void SetUp() override {
    // A converter on the PATH that writes a known result.
    m_dir.Write("bin/sox", "#!/bin/sh\nfor last; do :; done\nprintf 'RIFF\\004\\000\\000\\000fake' > \"$last\"\n");
    std::filesystem::permissions(m_dir.Path("bin/sox"), std::filesystem::perms::owner_all);
    m_oldPath = std::getenv("PATH");
    setenv("PATH", (m_dir.Path("bin").string() + ":" + m_oldPath).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", m_oldPath.c_str(), 1); }

  tst::TempDir_t m_dir;
  std::string m_oldPath;
};

TEST_F(WriterTest, OneGroupByteForByte) {
  tst::ScopedFakeClock_t clock(631152000);  // 1990-01-01 00:00:00 UTC: device time 86400
  m_dir.Write("a.bmp", OneBitBitmap());
  m_dir.Write("b.bmp", TrueColourBitmap());
  // Only the two signature bytes: the symbol with id 2 cannot be loaded and must leave no record,
  // while ids 0 and 1 stay as they are.
  m_dir.Write("bad.bmp", "BM");
  m_dir.Write("s.MP3", "ID3abc");
  m_dir.Write("w.wav", "RIFForiginal");
  m_dir.Write("pic.jpg", "JPGDATA");

  poi::AlertInfo_t alert;
  // Distances are written as whole numbers (120.4 gives 120) and speeds in hundredths (13.89 gives
  // 1389).
  alert.distance = 120.4;
  alert.speed = 13.89;
  alert.soundId = std::uint16_t{0x2001};
  poi::ContactData_t contact;
  // Deliberately not in file order: record 12 lists the phone number, then the fax, then the mail
  // address. Its 0x0D has three bits set for these three entries, as 0x19 in record 11 has for the
  // three address fields.
  contact.phones = {gdb::ContactInfo_t(L"555-1"), gdb::ContactInfo_t(L"a@b.c"),
                    gdb::ContactInfo_t(L"fax1", std::wstring(L"FAX"))};
  contact.street = L"Main St\n2";
  contact.city = L"Town";
  contact.postalCode = L"12345";
  poi::PointList_t points;
  // The first picture does not exist, so the only picture record carries the 7 bytes of pic.jpg.
  points.Add(poi::POI_t(geo::Position_t(100, 200), L"Caf\u00e9", std::uint16_t{0}, alert, L"cmt",
                                     std::uint16_t{0}, {m_dir.WPath("missing.jpg"), m_dir.WPath("pic.jpg")}, contact,
                                     std::wstring(L"desc")));
  // A point without any optional part: its record has no flag 8, a zero alert byte and nothing
  // after the name.
  points.Add(poi::POI_t(geo::Position_t(300, 400), L"P2", {}, {}, L"", {}, {}, {}, {}));
  // The upper-case extension must still count as MP3: s.MP3 is copied as it is and marked 1, while
  // w.wav goes through the converter and is marked 0.
  const poi::IdTable_t sounds{{m_dir.WPath("s.MP3"), 0x2001}, {m_dir.WPath("w.wav"), 0x2002}};
  const poi::IdTable_t categories{{L"Cat", 0}};
  const poi::IdTable_t symbols{{m_dir.WPath("a.bmp"), 0}, {m_dir.WPath("b.bmp"), 1}, {m_dir.WPath("bad.bmp"), 2}};
  poi::PoiDb_t group(L"Group", points, sounds, categories, symbols);
  // The list holds plain pointers, so the group has to outlive the Write call.
  std::vector<poi::PoiDb_t*> groups{&group};
  poi::FileWriter_t(groups).Write(m_dir.WPath("out.vlx"));

  // The name in the header is my.vlx although the file is written as out.vlx. With 8 bytes of
  // record header and 22 of content this record takes 30 bytes.
  const Bytes file0 = Record(0, 0, Bytes("DIVEZO00").U32(86400).U8(0).U8(0).Counted("my.vlx"));
  // The literal is split because "\0" followed directly by "00" would be read as one octal escape;
  // the explicit length keeps the embedded zeros. 8 + 12 bytes make 20, so the groups start at
  // offset 50.
  const Bytes file1 = Record(1, 0, Bytes(std::string("POI\0\0\0" "00", 8)).U16(1252).U8(0).U8(0));
  const Bytes poi1 =
      Record(2, 8, Bytes().I32(100).I32(200).U16(1).U8(1).Localised("Caf\xE9"),
             Record(6, 0, Bytes().U16(0))
                 .Add(Record(4, 0, Bytes().U16(0)))
                 .Add(Record(3, 0, Bytes().U16(120).U16(1389).U16(256).U16(256).U8(1).U8(1).U16(0x2001)))
                 .Add(Record(10, 0, Bytes().Localised("cmt")))
                 .Add(Record(11, 8, Bytes().U16(0x19), Bytes().Localised("Town").Counted("12345").Localised("Main St\n2")))
                 .Add(Record(12, 8, Bytes().U16(0x0D), Bytes().Counted("555-1").Counted("fax1").Counted("a@b.c")))
                 .Add(Record(13, 0, Bytes().U8(0).U32(7).Raw("JPGDATA")))
                 .Add(Record(14, 0, Bytes().U8(1).Localised("desc"))));
  const Bytes poi2 = Record(2, 0, Bytes().I32(300).I32(400).U16(1).U8(0).Localised("P2"));
  // Corners come as the highest latitude and longitude, then the lowest: 300, 400, 100, 200. The
  // final 1 says that a point inside has an alert.
  const Bytes area = Record(8, 8, Bytes().I32(300).I32(400).I32(100).I32(200).U32(0).U16(1).U8(1), Bytes(poi1.Str() + poi2.Str()));
  // The one-bit bitmap becomes a 4-bit symbol of 16 rows of 8 bytes, 128 in all. The offset 44
  // equals 8 bytes of record header plus 36 bytes of fields, and the colour table follows at 44 +
  // 128 = 172.
  Bytes symbolA = Bytes().U16(0).U16(16).U16(16).U16(8).U8(4).U8(0).U16(0).U32(128).U32(44).U32(16)
                      .U8(255).U8(0).U8(255).U8(0).U8(1).U8(0).U16(0).U32(172);
  for (int y = 0; y < 16; ++y) {
    // Unit row 0 is stored row 15, an odd one and therefore set. Each 0x11 holds two 4-bit pixels
    // of colour 1.
    const bool set = (15 - y) % 2 == 1;  // unit rows run from the top
    for (int b = 0; b < 8; ++b) symbolA.U8(set ? 0x11 : 0);
  }
  // Unit colours are red, green, blue, zero, the reverse of the bitmap's order. The table is
  // filled up to 16 entries.
  symbolA.U32(0).Raw("\x11\x22\x33").U8(0);
  for (int e = 2; e < 16; ++e) symbolA.U32(0);
  // 24-bit pixels widen to 32 bits: 10 columns take 40 bytes, 10 rows 400. There are no colours,
  // so the table's offset is 0.
  Bytes symbolB = Bytes().U16(1).U16(10).U16(10).U16(40).U8(32).U8(0).U16(0).U32(400).U32(44).U32(0)
                      .U8(255).U8(0).U8(255).U8(0).U8(1).U8(0).U16(0).U32(0);
  for (int p = 0; p < 100; ++p) symbolB.U32(0x030201);
  // Symbols without a palette still end in 12 zero bytes, the same ones PixelTable expects as the
  // colour table.
  for (int k = 0; k < 3; ++k) symbolB.U32(0);
  // Order matters here: categories, symbols, then sounds. Each sound has two nested lengths, the
  // outer one counting "EN", the inner length and the data: 2 + 4 + 6 = 12 for the MP3.
  const Bytes rest = Record(7, 0, Bytes().U16(0).Localised("Cat"))
                         .Add(Record(5, 0, symbolA))
                         .Add(Record(5, 0, symbolB))
                         .Add(Record(18, 8, Bytes().U16(0x2001).U8(1), Bytes().U32(12).Raw("EN").U32(6).Raw("ID3abc")))
                         .Add(Record(18, 8, Bytes().U16(0x2002).U8(0), Bytes().U32(18).Raw("EN").U32(12).Raw(std::string("RIFF\x04\0\0\0fake", 12))));
  const Bytes group9 = Record(9, 8, Bytes().Localised("Group").Add(area), rest);
  // The file closes with an empty record of type 0xFFFF.
  const Bytes expected = Bytes().Add(file0).Add(file1).Add(group9).U16(0xFFFF).U16(0).U32(0);

  const std::string written = tst::ReadFile(m_dir.Path("out.vlx"));
  EXPECT_EQ(written.substr(0, 30), file0.Str());
  EXPECT_EQ(written.substr(30, 20), file1.Str());
  // Equal sizes are asserted first, so the loop below can index both strings and name the first
  // offset that differs.
  ASSERT_EQ(written.size(), expected.Size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    ASSERT_EQ(static_cast<unsigned char>(written[i]), static_cast<unsigned char>(expected.Str()[i])) << "offset " << i;
  }
}

TEST_F(WriterTest, SoundThatCannotBeHadIsLeftOutAlone) {
  tst::ScopedFakeClock_t clock(631152000);
  tst::ScriptedMessageBox_t boxes;
  m_dir.Write("ok.mp3", "MP3");
  poi::AlertInfo_t alert;
  alert.soundId = std::uint16_t{0x2001};  // the missing sound
  poi::PointList_t points;
  points.Add(poi::POI_t(geo::Position_t(0, 0), L"A", {}, alert, L"", {}, {}, {}, {}));
  const poi::IdTable_t sounds{{m_dir.WPath("gone.mp3"), 0x2001}, {m_dir.WPath("ok.mp3"), 0x2002}};
  poi::PoiDb_t group(L"G", points, sounds, {}, {});
  std::vector<poi::PoiDb_t*> groups{&group};
  poi::FileWriter_t(groups).Write(m_dir.WPath("out.vlx"));
  const std::string written = tst::ReadFile(m_dir.Path("out.vlx"));
  // The alert survives, but its sound id is no longer 0x2001: 4100 stands in its place. The sound
  // that could be read keeps its id 0x2002.
  const Bytes poi = Record(2, 8, Bytes().I32(0).I32(0).U16(1).U8(1).Localised("A"),
                           Record(3, 0, Bytes().U16(0).U16(0).U16(256).U16(256).U8(1).U8(1).U16(4100)));
  const Bytes area = Record(8, 8, Bytes().I32(0).I32(0).I32(0).I32(0).U32(0).U16(1).U8(1), poi);
  const Bytes group9 = Record(9, 8, Bytes().Localised("G").Add(area),
                              Record(18, 8, Bytes().U16(0x2002).U8(1), Bytes().U32(9).Raw("EN").U32(3).Raw("MP3")));
  // Skips the two leading records, 30 + 20 bytes, which OneGroupByteForByte compares.
  EXPECT_EQ(written.substr(50), group9.Str() + std::string("\xFF\xFF\0\0\0\0\0\0", 8));
}

// Hand-made bitmaps and the unit pixels they must give (rows from the top,
// 16-bit pixels two to a 32-bit word, the first in the low half).
TEST(Symbols, PixelTable) {
  tst::TempDir_t dir;
  struct Case {
    const char* name;
    std::string file;
    std::uint8_t bitsPerPixel;
    std::int16_t rows, columns;
    Bytes pixels;
  } const cases[] = {
      {"5-5-5, stored bottom-up", Bitmap(2, 2, 16, 0, Bytes(), Bytes().U16(0x7C00).U16(0x03E0).U16(0x001F).U16(0x7FFF)),
       16, 2, 2, Bytes().U16(0x001F).U16(0x7FFF).U16(0x7C00).U16(0x03E0)},
      {"5-6-5 bit fields", Bitmap(2, 2, 16, 3, Bytes().U32(0xF800).U32(0x07E0).U32(0x001F),
                                  Bytes().U16(0xF800).U16(0x07E0).U16(0x001F).U16(0x8410)),
       16, 2, 2, Bytes().U16(0x001F).U16(0x8410).U16(0xF800).U16(0x07E0)},
      {"24-bit, stored top-down", Bitmap(1, -2, 24, 0, Bytes(), Bytes().U8(0).U8(0).U8(0xFF).U8(0).U8(0xFF).U8(0x80).U8(0).U8(0)),
       32, 2, 1, Bytes().U32(0xFF0000).U32(0x0080FF)},
      {"32-bit bit fields, blue on top", Bitmap(1, 1, 32, 3, Bytes().U32(0x0000FF00).U32(0x00FF0000).U32(0xFF000000),
                                                Bytes().U32(0x11223344)),
       32, 1, 1, Bytes().U32(0x11223300)},  // the byte outside the masks is dropped
  };
  for (const Case& c : cases) {
    dir.Write("s.bmp", c.file);
    const glo::AutoPtr_t<poi::Symbol_t> symbol = poi::LoadSymbol(dir.WPath("s.bmp"));
    ASSERT_NE(symbol.Get(), nullptr) << c.name;
    EXPECT_EQ(symbol->image.bitsPerPixel, c.bitsPerPixel) << c.name;
    EXPECT_EQ(symbol->image.rows, c.rows) << c.name;
    EXPECT_EQ(symbol->image.columns, c.columns) << c.name;
    EXPECT_EQ(std::string(symbol->pixels.begin(), symbol->pixels.end()), c.pixels.Str()) << c.name;
    EXPECT_EQ(symbol->colourTable, std::vector<std::uint8_t>(12, 0)) << c.name;
  }
  // Compressed pixels, and masks a 16-bit pixel cannot hold, are not read.
  dir.Write("rle.bmp", Bitmap(2, 2, 8, 1, Bytes().U32(0).U32(0xFFFFFF), Bytes().U32(0).U32(0)));
  EXPECT_EQ(poi::LoadSymbol(dir.WPath("rle.bmp")).Get(), nullptr);
  dir.Write("wide.bmp", Bitmap(1, 1, 16, 3, Bytes().U32(0xFF0000).U32(0xFF00).U32(0xFF), Bytes().U32(0)));
  EXPECT_EQ(poi::LoadSymbol(dir.WPath("wide.bmp")).Get(), nullptr);
  // 24 bits become 32 on the unit: 16,383 columns fill 65,532 row bytes,
  // one more would need 65,536, which 16 bits cannot hold.
  const std::string blackRow(49152, '\0');
  // 16,383 pixels of 3 bytes are 49,149, padded to 49,152; 16,384 pixels need exactly 49,152. One
  // row of data therefore serves both files, and only the width differs.
  dir.Write("long.bmp", Bitmap(16383, 1, 24, 0, Bytes(), Bytes().Raw(blackRow)));
  const glo::AutoPtr_t<poi::Symbol_t> longest = poi::LoadSymbol(dir.WPath("long.bmp"));
  ASSERT_NE(longest.Get(), nullptr);
  EXPECT_EQ(longest->image.rowBytes, 65532);
  EXPECT_EQ(longest->pixels.size(), 65532u);
  dir.Write("longer.bmp", Bitmap(16384, 1, 24, 0, Bytes(), Bytes().Raw(blackRow)));
  EXPECT_EQ(poi::LoadSymbol(dir.WPath("longer.bmp")).Get(), nullptr);
}

TEST_F(WriterTest, UnwritablePathGivesMessage11300) {
  poi::PointList_t points;
  points.Add(poi::POI_t(geo::Position_t(0, 0), L"A", {}, {}, L"", {}, {}, {}, {}));
  poi::PoiDb_t group(L"G", points, {}, {}, {});
  std::vector<poi::PoiDb_t*> groups{&group};
  try {
    poi::FileWriter_t(groups).Write(m_dir.WPath("missing/out.vlx"));
    FAIL();
  } catch (const poi::FileWriterError_t& e) {
    EXPECT_EQ(e.GetMessage(), win::ResString_t(11300, GLO_HERE).Get());
  }
  // The writer must not create missing folders on its way to failing.
  EXPECT_FALSE(std::filesystem::exists(m_dir.Path("missing")));
  // /dev/full opens normally and refuses the data, so this failure shows up only after the open
  // has succeeded.
  EXPECT_THROW(poi::FileWriter_t(groups).Write(L"/dev/full"), poi::FileWriterError_t);  // a full disk is no success
}

}  // namespace

namespace {

// A record read back from a written file: its main part and what follows.
struct Rec {
  // With flag 8 set, main is the leading part and rest the nested records; without it, main holds
  // the whole body and rest is empty.
  std::uint16_t type = 0, flags = 0;
  std::string main, rest;
};

// Reads little-endian. The casts to unsigned char stop bytes from 0x80 up from sign-extending, and
// the top byte is widened first so that it is not shifted into an int's sign bit. The caller makes
// sure that four bytes are there.
std::uint32_t Get32(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
         static_cast<unsigned char>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// Splits the range [from, to) into the records lying side by side in it. Nested records are left
// unparsed in rest, so callers go down a level by calling this again on that string.
std::vector<Rec> Records(const std::string& b, std::size_t from, std::size_t to) {
  std::vector<Rec> records;
  while (from < to) {
    Rec r;
    r.type = static_cast<std::uint16_t>(Get32(b, from) & 0xFFFF);
    r.flags = static_cast<std::uint16_t>(Get32(b, from) >> 16);
    const std::uint32_t length = Get32(b, from + 4);
    std::size_t body = from + 8;
    // Flag 8 adds a 4-byte main length after the header. The total length does not count those
    // four bytes, so the body moves past them before the next record's start is worked out.
    const std::uint32_t mainLength = (r.flags & 8) ? Get32(b, body) : length;
    if (r.flags & 8) body += 4;
    EXPECT_LE(body + length, to);
    r.main = b.substr(body, mainLength);
    r.rest = b.substr(body + mainLength, length - mainLength);
    records.push_back(r);
    from = body + length;
  }
  return records;
}

// The records inside the only group of a written file, after its name:
// the root area first. Without symbols and sounds the group has no main
// length, and its categories follow in the same body.
std::vector<Rec> GroupBody(const std::string& written) {
  const std::vector<Rec> top = Records(written, 50, written.size());
  EXPECT_EQ(top.size(), 2u);  // the group and the end record
  const Rec& group = top.at(0);
  EXPECT_EQ(group.type, 9);
  // The name begins with a 4-byte length that does not count itself; the records start right
  // behind it.
  const std::size_t name = 4 + Get32(group.main, 0);
  return Records(group.main, name, group.main.size());
}

Rec RootArea(const std::string& written) {
  const std::vector<Rec> body = GroupBody(written);
  EXPECT_EQ(body.at(0).type, 8);
  return body.at(0);
}

// Passes no symbols or sounds, which GroupBody relies on to find the categories in the group's
// main part. Each call replaces out.vlx in the directory.
std::string WriteGroup(const tst::TempDir_t& dir, poi::PointList_t& points,
                       const poi::IdTable_t& categories = {}) {
  poi::PoiDb_t group(L"G", points, {}, categories, {});
  std::vector<poi::PoiDb_t*> groups{&group};
  poi::FileWriter_t(groups).Write(dir.WPath("out.vlx"));
  return tst::ReadFile(dir.Path("out.vlx"));
}

// Kind 0 means no alert at all, not an alert of kind 0.
poi::POI_t Point(geo::Position_t position, std::int32_t alertKind = 0) {
  glo::Optional_t<poi::AlertInfo_t> alert;
  if (alertKind != 0) {
    poi::AlertInfo_t a;
    a.distance = 100;
    a.kind = alertKind;
    alert = a;
  }
  return poi::POI_t(position, L"P", {}, alert, L"", {}, {}, {}, {});
}

TEST(WrittenAreas, AlertFlagsTable) {
  tst::TempDir_t dir;
  // The flags combine over all points of an area: kind 1 gives 1, kind 2 gives 5, and one of each
  // still gives 5.
  struct Case {
    std::vector<std::int32_t> kinds;  // 0: no alert
    std::uint8_t flags;
  } const cases[] = {{{0, 0}, 0}, {{0, 1}, 1}, {{1, 2}, 5}, {{2, 0}, 5}};
  for (const Case& c : cases) {
    poi::PointList_t points;
    for (std::size_t i = 0; i < c.kinds.size(); ++i) {
      points.Add(Point(geo::Position_t(static_cast<std::int32_t>(i) * 100, 0), c.kinds[i]));
    }
    const Rec area = RootArea(WriteGroup(dir, points));
    // Four corners of 4 bytes, a 4-byte and a 2-byte field make 22, so the flags are the last
    // byte, at index 22.
    ASSERT_EQ(area.main.size(), 23u);
    EXPECT_EQ(static_cast<unsigned>(static_cast<unsigned char>(area.main[22])), c.flags);
  }
}

// 511 points stay in the root area; the 512th splits it into child areas,
// which carry the alert flags of their own points only.
TEST(WrittenAreas, SplitAtFiveHundredTwelvePoints) {
  tst::TempDir_t dir;
  for (const int count : {511, 512}) {
    poi::PointList_t points;
    for (int i = 0; i < count; ++i) {
      // A grid of up to 16 by 32 distinct positions, so that the area can be divided. Only the
      // first point has an alert, of kind 2.
      points.Add(Point(geo::Position_t((i / 32) * 1000, (i % 32) * 1000), i == 0 ? 2 : 0));
    }
    const Rec root = RootArea(WriteGroup(dir, points));
    // The root carries the flag in both cases, also when the alerting point itself has moved into
    // a child.
    EXPECT_EQ(static_cast<unsigned char>(root.main[22]), 5) << count;
    const std::vector<Rec> inside = Records(root.rest, 0, root.rest.size());
    if (count == 511) {
      EXPECT_EQ(inside.size(), 511u);
      for (const Rec& r : inside) EXPECT_EQ(r.type, 2);
      continue;
    }
    ASSERT_GE(inside.size(), 2u);
    ASSERT_LE(inside.size(), 4u);
    std::size_t total = 0, flagged = 0;
    for (const Rec& child : inside) {
      ASSERT_EQ(child.type, 8);
      const std::vector<Rec> pois = Records(child.rest, 0, child.rest.size());
      // A child must stay under the limit that made the root split, so its points lie directly in
      // it.
      EXPECT_LT(pois.size(), 512u);
      for (const Rec& p : pois) EXPECT_EQ(p.type, 2);
      total += pois.size();
      flagged += static_cast<unsigned char>(child.main[22]) == 5 ? 1 : 0;
      EXPECT_NE(static_cast<unsigned char>(child.main[22]), 1);
    }
    // The children together hold as many points as went in.
    EXPECT_EQ(total, 512u);
    EXPECT_EQ(flagged, 1u);  // only the child that holds the alerting point
  }
}

// Points spanning 10 degrees south, 20 west to 30 north, 40 east: the area's
// corners in 2^32 units per turn, rounded half away from zero.
TEST(WrittenAreas, CornerAngles) {
  tst::TempDir_t dir;
  poi::PointList_t points;
  for (const auto& [lat, lon] : {std::pair{-10.0, -20.0}, std::pair{30.0, 40.0}}) {
    geo::Position_t position;
    position.SetLatitudeDegrees(lat);
    position.SetLongitudeDegrees(lon);
    points.Add(Point(position));
  }
  const Rec area = RootArea(WriteGroup(dir, points));
  // The order is north, east, south, west, with south and west negative. 30 degrees: 30 / 360 *
  // 2^32 = 357,913,941.33, written as 357913941.
  EXPECT_EQ(area.main.substr(0, 16), Bytes().I32(357913941).I32(477218588).I32(-119304647).I32(-238609294).Str());
}

// Category records follow the table's key order (code unit by code unit),
// not their ids.
TEST(WrittenAreas, CategoriesInKeyOrder) {
  tst::TempDir_t dir;
  poi::PointList_t points;
  points.Add(Point(geo::Position_t(0, 0)));
  // Ids run against the expected order on purpose. By code unit M (0x4D) comes before Z (0x5A) and
  // both before a (0x61); ignoring case would put apple first.
  const std::vector<Rec> body = GroupBody(WriteGroup(dir, points, {{L"apple", 0}, {L"Zoo", 1}, {L"Mall", 2}}));
  ASSERT_EQ(body.size(), 4u);  // the area, then the categories
  const std::pair<std::uint16_t, std::string> expected[] = {{2, "Mall"}, {1, "Zoo"}, {0, "apple"}};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(body[k + 1].type, 7);
    EXPECT_EQ(body[k + 1].main, Bytes().U16(expected[k].first).Localised(expected[k].second).Str()) << k;
  }
}

}  // namespace
