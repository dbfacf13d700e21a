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
  Bytes pixels;
  for (int row = 0; row < 16; ++row) pixels.U32(row % 2 ? 0x0000FFFF : 0);
  const Bytes info = Bytes().U32(40).I32(16).I32(16).U16(1).U16(1).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
  const Bytes palette = Bytes().U32(0).U32(0x00112233);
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

class WriterTest : public testing::Test {
 protected:
  void SetUp() override {
    // A converter on the PATH that writes a known result.
    m_dir.Write("bin/sox", "#!/bin/sh\nfor last; do :; done\nprintf 'RIFFfake' > \"$last\"\n");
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
  m_dir.Write("bad.bmp", "BM");
  m_dir.Write("s.MP3", "ID3abc");
  m_dir.Write("w.wav", "RIFForiginal");
  m_dir.Write("pic.jpg", "JPGDATA");

  poi::AlertInfo_t alert;
  alert.distance = 120.4;
  alert.speed = 13.89;
  alert.soundId = std::uint16_t{0x2001};
  poi::ContactData_t contact;
  contact.phones = {gdb::ContactInfo_t(L"555-1"), gdb::ContactInfo_t(L"a@b.c"),
                    gdb::ContactInfo_t(L"fax1", std::wstring(L"FAX"))};
  contact.street = L"Main St\n2";
  contact.city = L"Town";
  contact.postalCode = L"12345";
  geo::SpatialIndex_t::Items_t points;
  points.emplace_back(new poi::POI_t(geo::Position_t(100, 200), L"Caf\u00e9", std::uint16_t{0}, alert, L"cmt",
                                     std::uint16_t{0}, {m_dir.WPath("missing.jpg"), m_dir.WPath("pic.jpg")}, contact,
                                     std::wstring(L"desc")));
  points.emplace_back(new poi::POI_t(geo::Position_t(300, 400), L"P2", {}, {}, L"", {}, {}, {}, {}));
  const poi::IdTable_t sounds{{m_dir.WPath("s.MP3"), 0x2001}, {m_dir.WPath("w.wav"), 0x2002}};
  const poi::IdTable_t categories{{L"Cat", 0}};
  const poi::IdTable_t symbols{{m_dir.WPath("a.bmp"), 0}, {m_dir.WPath("b.bmp"), 1}, {m_dir.WPath("bad.bmp"), 2}};
  poi::PoiDb_t group(L"Group", points, sounds, categories, symbols);
  std::vector<poi::PoiDb_t*> groups{&group};
  poi::FileWriter_t(groups).Write(m_dir.WPath("out.vlx"));

  const Bytes file0 = Record(0, 0, Bytes("DIVEZO00").U32(86400).U8(0).U8(0).Counted("my.vlx"));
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
  const Bytes area = Record(8, 8, Bytes().I32(300).I32(400).I32(100).I32(200).U32(0).U16(1).U8(1), Bytes(poi1.Str() + poi2.Str()));
  Bytes symbolA = Bytes().U16(0).U16(16).U16(16).U16(8).U8(4).U8(0).U16(0).U32(128).U32(44).U32(16)
                      .U8(255).U8(0).U8(255).U8(0).U8(1).U8(0).U16(0).U32(172);
  for (int y = 0; y < 16; ++y) {
    const bool set = (15 - y) % 2 == 1;  // unit rows run from the top
    for (int b = 0; b < 8; ++b) symbolA.U8(set ? 0x11 : 0);
  }
  symbolA.U32(0).Raw("\x11\x22\x33").U8(0);
  for (int e = 2; e < 16; ++e) symbolA.U32(0);
  Bytes symbolB = Bytes().U16(1).U16(10).U16(10).U16(40).U8(32).U8(0).U16(0).U32(400).U32(44).U32(0)
                      .U8(255).U8(0).U8(255).U8(0).U8(1).U8(0).U16(0).U32(0);
  for (int p = 0; p < 100; ++p) symbolB.U32(0x030201);
  for (int k = 0; k < 3; ++k) symbolB.U32(0);
  const Bytes rest = Record(7, 0, Bytes().U16(0).Localised("Cat"))
                         .Add(Record(5, 0, symbolA))
                         .Add(Record(5, 0, symbolB))
                         .Add(Record(18, 8, Bytes().U16(0x2001).U8(1), Bytes().U32(12).Raw("EN").U32(6).Raw("ID3abc")))
                         .Add(Record(18, 8, Bytes().U16(0x2002).U8(0), Bytes().U32(14).Raw("EN").U32(8).Raw("RIFFfake")));
  const Bytes group9 = Record(9, 8, Bytes().Localised("Group").Add(area), rest);
  const Bytes expected = Bytes().Add(file0).Add(file1).Add(group9).U16(0xFFFF).U16(0).U32(0);

  const std::string written = tst::ReadFile(m_dir.Path("out.vlx"));
  EXPECT_EQ(written.substr(0, 30), file0.Str());
  EXPECT_EQ(written.substr(30, 20), file1.Str());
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
  geo::SpatialIndex_t::Items_t points;
  points.emplace_back(new poi::POI_t(geo::Position_t(0, 0), L"A", {}, alert, L"", {}, {}, {}, {}));
  const poi::IdTable_t sounds{{m_dir.WPath("gone.mp3"), 0x2001}, {m_dir.WPath("ok.mp3"), 0x2002}};
  poi::PoiDb_t group(L"G", points, sounds, {}, {});
  std::vector<poi::PoiDb_t*> groups{&group};
  poi::FileWriter_t(groups).Write(m_dir.WPath("out.vlx"));
  const std::string written = tst::ReadFile(m_dir.Path("out.vlx"));
  const Bytes poi = Record(2, 8, Bytes().I32(0).I32(0).U16(1).U8(1).Localised("A"),
                           Record(3, 0, Bytes().U16(0).U16(0).U16(256).U16(256).U8(1).U8(1).U16(4100)));
  const Bytes area = Record(8, 8, Bytes().I32(0).I32(0).I32(0).I32(0).U32(0).U16(1).U8(1), poi);
  const Bytes group9 = Record(9, 8, Bytes().Localised("G").Add(area),
                              Record(18, 8, Bytes().U16(0x2002).U8(1), Bytes().U32(9).Raw("EN").U32(3).Raw("MP3")));
  EXPECT_EQ(written.substr(50), group9.Str() + std::string("\xFF\xFF\0\0\0\0\0\0", 8));
}

TEST_F(WriterTest, UnwritablePathGivesMessage11300) {
  geo::SpatialIndex_t::Items_t points;
  points.emplace_back(new poi::POI_t(geo::Position_t(0, 0), L"A", {}, {}, L"", {}, {}, {}, {}));
  poi::PoiDb_t group(L"G", points, {}, {}, {});
  std::vector<poi::PoiDb_t*> groups{&group};
  try {
    poi::FileWriter_t(groups).Write(m_dir.WPath("missing/out.vlx"));
    FAIL();
  } catch (const poi::FileWriterError_t& e) {
    EXPECT_EQ(e.GetMessage(), win::ResString_t(11300, GLO_HERE).Get());
  }
  EXPECT_FALSE(std::filesystem::exists(m_dir.Path("missing")));
  EXPECT_THROW(poi::FileWriter_t(groups).Write(L"/dev/full"), poi::FileWriterError_t);  // a full disk is no success
}

}  // namespace
