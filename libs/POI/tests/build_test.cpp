#include "BuildFixture.h"
#include "HandheldFixture.h"
#include "FakeClock.h"
#include "FileSizeLimit.h"
#include "GDX_Capabilities.h"
#include "GDX_RemovableMedia.h"
#include "GDX_UsbGps.h"
#include "POI_SendFunctions.h"
#include "SimUsbUnit.h"
#include "GLO_Exception.h"
#include "HeapPeak.h"
#include "POI_Alert.h"
#include "POI_Csv.h"
#include "POI_VlxFileTesting.h"
#include "PoiBytes.h"
#include "SharedTempDir.h"
#include "WIN_Folders.h"
#include "WIN_Locale.h"
#include "WIN_Path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

TEST_F(BuildTest, TopLevelFilesAreGroupsOfTheirOwn) {
  m_dir.Write("b.csv", "Longitude,Latitude,Name\n1,2,B1\n3,4,B2\n");
  m_dir.Write("a.CSV", "5,6,A1\r\n");
  m_dir.Write("notes.txt", "5,6,ignored");
  m_dir.Write("deep/deeper/x.csv", "5,6,too deep");
  Scan();
  ASSERT_EQ(m_vlx.GetFiles().size(), 2u);
  EXPECT_EQ(m_vlx.GetFiles()[0].path, L"a.CSV");
  EXPECT_EQ(poi::Registry_t::Instance().GetDirectoryValue().Get(), Folder());
  m_vlx.Build();
  ASSERT_EQ(m_vlx.GetGroups().size(), 2u);
  EXPECT_EQ(m_vlx.GetGroups()[0]->GetName(), L"a");
  EXPECT_EQ(m_vlx.GetGroups()[1]->GetName(), L"b");
  EXPECT_EQ(m_vlx.GetPoiCount(), 3);
  m_vlx.Build();  // a second build replaces the first
  EXPECT_EQ(m_vlx.GetPoiCount(), 3);
  EXPECT_TRUE(m_boxes.Shown().empty());
  const auto b = Points(*m_vlx.GetGroups()[1]);
  EXPECT_EQ(b[0].GetName(), L"B1");
  EXPECT_EQ(b[0].GetPosition(), geo::Position_t(geo::DegreesToUnits(2), geo::DegreesToUnits(1)));
}

TEST_F(BuildTest, SubFolderIsOneGroupWithCategoriesAndItsBitmap) {
  m_dir.Write("Shops/one.csv", "1,1,x\n");
  m_dir.Write("Shops/two.csv", "Header,Line\n2,2,y\n");  // a second file's header is a header too
  m_dir.Write("Shops/three.csv", "3,3,z\n");
  m_dir.Write("Shops.bmp", "BM");
  m_dir.Write("Shops/two.bmp", "BM");
  Scan();
  m_vlx.Build();
  ASSERT_EQ(m_vlx.GetGroups().size(), 1u);
  const poi::PoiDb_t& g = *m_vlx.GetGroups()[0];
  EXPECT_EQ(g.GetName(), L"Shops");
  EXPECT_EQ(g.GetCategories(), (poi::IdTable_t{{L"one", 0}, {L"three", 1}, {L"two", 2}}));
  EXPECT_EQ(g.GetSymbols().size(), 2u);  // the folder's bitmap, and two's own
  for (const poi::POI_t& p : Points(g)) {
    const std::uint16_t symbol = g.GetSymbols().at(p.GetName() == L"y" ? Folder() + L"/Shops/two.bmp" : Folder() + L"/Shops.bmp");
    EXPECT_EQ(p.GetSymbolId().Get(), symbol) << p.GetName();
  }
  EXPECT_TRUE(m_boxes.Shown().empty());
}

TEST_F(BuildTest, BadLinesByPlace) {
  m_dir.Write("late.csv", "1,1,ok\n2,2,ok\nbad line\n4,4,never read\n");
  Scan();
  m_vlx.Build();
  EXPECT_EQ(m_vlx.GetPoiCount(), 2);
  ASSERT_EQ(m_boxes.Shown().size(), 1u);
  EXPECT_EQ(m_boxes.Shown()[0].text, Message(11306, {L"3", Folder() + L"/late.csv"}) + Why(3, 11334));
  EXPECT_EQ(m_boxes.Shown()[0].type, afx::MB_ICONWARNING);
}

// A NUL inside a record is a damaged record, not the end of its name: the
// file's earlier points stay and the line is named.
// A file is read a block of 64 kB at a time: a CR LF pair split between two
// blocks ends one line, and a line longer than a block is one line, as the
// line number the bad line is told with shows.
TEST_F(BuildTest, LinesAcrossReadBlocksKeepTheirNumbers) {
  std::string csv;
  std::size_t lines = 0;
  while (csv.size() < 65536 - 20) {
    csv += "1,1,p" + std::to_string(lines++) + "\r\n";
  }
  csv += std::string("1,1,") + std::string(65536 - 1 - csv.size() - 4, 'n') + "\r\n";  // its CR ends the block
  ++lines;
  ASSERT_EQ(csv.size(), 65537u);
  ASSERT_EQ(csv[65535], '\r');
  csv += "2,2," + std::string(200000, 'l') + "\r3,3,after\n";
  lines += 2;
  csv += "bad line\r\n";
  m_dir.Write("blocks.csv", csv);
  Scan();
  m_vlx.Build();
  EXPECT_EQ(m_vlx.GetPoiCount(), static_cast<std::int32_t>(lines));
  ASSERT_EQ(m_boxes.Shown().size(), 1u);
  EXPECT_EQ(m_boxes.Shown()[0].text,
            Message(11306, {std::to_wstring(lines + 1), Folder() + L"/blocks.csv"}) + Why(lines + 1, 11334));
}

TEST_F(BuildTest, NulInARecordIsADataFormatError) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string csv;
    std::string line;
  } const cases[] = {
      {"in a name", "1,1,ok\n2,2,Cut\0here\n3,3,never read\n"s, "2"},
      {"in a comment", "1,1,ok\n2,2,name,com\0ment\n"s, "2"},
      {"in a quoted name's second line", "1,1,ok\n2,2,\"two\nli\0nes\"\n3,3,never read\n"s, "2"},
      {"in a field beyond the comment", "1,1,ok\n# note\n3,3,a,b,\0\n"s, "3"},
  };
  for (const Case& c : cases) {
    tst::TempDir_t dir;
    dir.Write("nul.csv", c.csv);
    m_vlx.SetInputFolder(dir.Path().wstring());
    const std::size_t before = m_boxes.Shown().size();
    m_vlx.Build();
    const auto points = Points(*m_vlx.GetGroups()[0]);
    ASSERT_EQ(points.size(), 1u) << c.what;
    EXPECT_EQ(points[0].GetName(), L"ok") << c.what;
    ASSERT_EQ(m_boxes.Shown().size(), before + 1) << c.what;
    EXPECT_EQ(m_boxes.Shown().back().text,
              Message(11306, {std::wstring(c.line.begin(), c.line.end()), dir.Path().wstring() + L"/nul.csv"}) +
                  Why(std::stoul(c.line), 11338))
        << c.what;
  }
}

// A file that begins with the UTF-8 mark is read as UTF-8 and written in the
// POI file's code page; without the mark the code page reads it, as always.
// Each case is a file of one point: a point lost to a header is seen.
TEST_F(BuildTest, CsvTextByItsMarkTable) {
  ASSERT_EQ(win::GetAnsiCodePage(), 1252);  // the expected bytes are in 1252
  const std::string mark = "\xEF\xBB\xBF";
  struct Case {
    const char* what;
    std::string csv;
    std::wstring name;
    std::string nameBytes;  // as the POI file holds it
    std::wstring comment;
  } const cases[] = {
      {"UTF-8 with the mark", mark + "8.54,47.37,Z\xC3\xBCrich,Caf\xC3\xA9\n", L"Z\u00FCrich", "Z\xFCrich", L"Caf\u00E9"},
      {"the mark before a header", mark + "Longitude,Latitude,Name\n8.54,47.37,Z\xC3\xBCrich\n", L"Z\u00FCrich",
       "Z\xFCrich", L""},
      {"the mark before a comment line", mark + "# Br\xC3\xBC" "cken\n8.54,47.37,Z\xC3\xBCrich\n", L"Z\u00FCrich",
       "Z\xFCrich", L""},
      // Characters the code page lacks become its default character.
      {"UTF-8 beyond the code page", mark + "19.45,51.76,\xC5\x81\xC3\xB3" "d\xC5\xBA\n", L"\u0141\u00F3d\u017A",
       "?\xF3" "d?", L""},
      // Behind a mark, a line that is not UTF-8 is the code page's; the
      // marked file's other lines stay UTF-8.
      {"the code page behind a mark", mark + "8.54,47.37,Z\xFCrich,Caf\xE9\n", L"Z\u00FCrich", "Z\xFCrich", L"Caf\u00E9"},
      {"one line of the code page behind a mark", mark + "# Caf\xC3\xA9\n8.54,47.37,Z\xFCrich\n", L"Z\u00FCrich",
       "Z\xFCrich", L""},
      {"a mark written twice", mark + mark + "8.54,47.37,Z\xC3\xBCrich\n", L"Z\u00FCrich", "Z\xFCrich", L""},
      {"the code page without a mark", "8.54,47.37,Z\xFCrich\n", L"Z\u00FCrich", "Z\xFCrich", L""},
      {"UTF-8 without the mark", "8.54,47.37,Z\xC3\xBCrich\n", L"Z\u00C3\u00BCrich", "Z\xC3\xBCrich", L""},
  };
  for (const Case& c : cases) {
    tst::TempDir_t dir;
    dir.Write("text.csv", c.csv);
    m_vlx.SetInputFolder(dir.Path().wstring());
    m_vlx.Build();
    const auto points = Points(*m_vlx.GetGroups()[0]);
    ASSERT_EQ(points.size(), 1u) << c.what;
    EXPECT_EQ(points[0].GetName(), c.name) << c.what;
    EXPECT_EQ(points[0].GetComment(), c.comment) << c.what;
    const std::string file = tst::ReadFile(win::FileSystemPath(poi::VlxFileTesting_t::GetBuiltFilePath(m_vlx)));
    EXPECT_NE(file.find(tstpoi::Bytes().Localised(c.nameBytes).Str()), std::string::npos) << c.what;
  }
  EXPECT_TRUE(m_boxes.Shown().empty());
}

// The sixth refused line before any point ends the file with the question,
// which names that line.
TEST_F(BuildTest, SixBadLinesAskAndNoEndsTheBuild) {
  m_dir.Write("bad.csv", "a\nb\nc\nd\ne\nf\n1,1,x\n");
  Scan();
  m_boxes.Answer(afx::IDNO);
  try {
    m_vlx.Build();
    FAIL();
  } catch (const glo::InvalidInput_t& e) {
    EXPECT_EQ(e.GetInput(), Message(11305));
  }
  ASSERT_EQ(m_boxes.Shown().size(), 1u);
  EXPECT_EQ(m_boxes.Shown()[0].text,
            L"The file " + Folder() + L"/bad.csv is invalid. Do you want to continue?" + Why(6, 11334));
  EXPECT_EQ(m_boxes.Shown()[0].type, afx::MB_YESNO);

  m_dir.Write("good.csv", "1,1,x\n");
  Scan();
  m_boxes.Answer(afx::IDYES);  // the bad file gives nothing, the build goes on
  m_vlx.Build();
  EXPECT_EQ(m_vlx.GetPoiCount(), 1);
}

// A refused line whose longitude or latitude is spelled as a coordinate
// (a field with a digit and no word of two letters or more, or a number
// spelled as a word) is a point with a fault: among the first five before the first point, on the first
// line too, it is asked about once the file gives a point, and the file is
// read on (Yes) or the build ends (No). A refused line there of names (column
// names, with digits too, units, a title of words) is a header line and asks
// nothing; markup is never one. A line refused after a point ends the file as
// a data-format error. A refused line past the fifth before any point asks,
// naming the refused points before it and itself; a file that ends with no
// point names its refused points, else the first refused line past one
// header line; an empty file, or a header line alone, is told nothing.
TEST_F(BuildTest, RefusedLinesAreToldAndTheGoodPointsKept) {
  using namespace std::string_literals;
  struct Refused {
    std::size_t line;
    std::uint32_t cause;
  };
  struct Told {
    std::uint32_t box;  // 11304, a question, or 11306
    std::vector<Refused> lines;
  };
  const std::string header = "Longitude,Latitude,Name\n";
  const std::string good = "8.54,47.37,Bravo\n8.55,47.38,Charlie\n";
  struct Case {
    std::string what;
    std::string csv;
    std::vector<Told> told;
    std::int32_t points;  // with the good file's one
  };
  std::vector<Case> cases = {
      {"empty", "", {}, 1},
      {"a header line alone", header, {}, 1},
      {"a header line and comments", header + "# none yet\n\n", {}, 1},
      {"a line of markup", "<kml xmlns=\"urn:example:other\"><Placemark>", {{11304, {{1, 11334}}}}, 1},
      {"two lines of text", "Points\nnone here\n", {{11304, {{2, 11334}}}}, 1},
      {"no longitude", header + "west,2,Mill\n", {{11304, {{2, 11335}}}}, 1},
      {"no latitude", header + "# first\n1,north,Mill\n", {{11304, {{3, 11336}}}}, 1},
      {"a latitude past the pole", header + "1,95,Mill\n", {{11304, {{2, 11337}}}}, 1},
      {"a NUL", header + "1,2,Mi\0ll\n"s, {{11304, {{2, 11338}}}}, 1},
      {"all lines refused, past the fifth", header + "7.1,146.01,Alpha\nb\nc\nd\ne\nf\n",
       {{11304, {{2, 11337}, {6, 11334}}}}, 1},
      {"a header and a refused point on line 2", header + "7.1,146.01,Alpha typo\n" + good + "8.56,47.39,Delta\n",
       {{11304, {{2, 11337}}}}, 4},
      // A latitude beside a longitude of text is a point's all the same.
      {"a refused point on line 2, a longitude of text on line 3",
       header + "7.1,146.01,Alpha\nwest,47.4,Echo\n" + good,
       {{11304, {{2, 11337}, {3, 11335}}}},
       3},
      // Header lines: a title, the column names, units.
      {"the column names", header + good, {}, 3},
      {"the column names and a units row", header + "deg,deg,text\n" + good, {}, 3},
      {"a units row alone", "deg,deg,text\n" + good, {}, 3},
      {"a title of words and the column names", "Coast stops by ferry\n" + header + good, {}, 3},
      {"four header lines and the column names", "Coast stops\nby ferry\nin May\nspring\n" + header + good, {}, 3},
      // Column names with digits in their words are names all the same.
      {"a spreadsheet's default column names", "Field1,Field2,Field3\n" + good, {}, 3},
      {"column names with their datum", "Longitude (WGS84),Latitude (WGS84),Name\n" + good, {}, 3},
      {"numbered column names", "Lon_1,Lat_1,Name\n" + good, {}, 3},
      {"short column names", "lon,lat,name\n" + good, {}, 3},
      {"column names with their unit", "Longitude (deg),Latitude (deg),Name\n" + good, {}, 3},
      {"a units row of degree marks", "\xB0,\xB0,text\n" + good, {}, 3},
      {"column names that begin as a number's word", "Inflow,Nanoseconds,Name\n" + good, {}, 3},
      // A spreadsheet's export with decimal commas quotes its numbers.
      {"decimal commas after short column names", "lon,lat,name\n\"7,1\",\"46,01\",Cafe\n" + good,
       {{11304, {{2, 11335}}}}, 3},
      {"a title and numbered column names", "Coast stops\nLon_1,Lat_1,Name\n" + good, {}, 3},
      // A title that holds a number may be a point: it is asked about.
      {"a title with a year and the column names", "Coast stops, 2024\n" + header + good, {{11304, {{1, 11334}}}}, 3},
      {"a refused point on line 1 without a header", "7.1,146.01,Typo\n" + good, {{11304, {{1, 11337}}}}, 3},
      {"a refused point on line 1 alone", "7.1,146.01,Typo\n", {{11304, {{1, 11337}}}}, 1},
      {"header lines and a refused point alone", "Coast stops\n" + header + "7.1,146.01,Typo\n",
       {{11304, {{3, 11337}}}}, 1},
      {"refused points on lines 1 and 4 around header lines",
       "1,2,Mi\0ll\nCoast stops\n"s + header + "8.5,47.3\n" + good,
       {{11304, {{1, 11338}, {4, 11334}}}},
       3},
      // Past the fifth line before any point the file gives nothing, as ever.
      {"a refused point on line 6 after header lines", "a\nb\nc\nd\n" + header + "7.1,146.01,Alpha\n" + good,
       {{11304, {{6, 11337}}}}, 1},
      {"a hemisphere letter on line 6 after four title lines and the column names",
       "Coast stops\nby ferry\nin May\nspring\n" + header + "E7.1,46.01,Cafe\n" + good, {{11304, {{6, 11335}}}}, 1},
      {"a refused point on line 5 after two points", header + good + "# more\n7.1,146.01,Alpha typo\n8.56,47.39,Delta\n",
       {{11306, {{5, 11337}}}}, 3},
      {"refused points before and after the points", header + "7.1,146.01,Alpha\n" + good + "west,2,Echo\n",
       {{11304, {{2, 11337}}}, {11306, {{5, 11335}}}}, 3},
  };
  // A coordinate spelled so that it does not read whole as one number is a
  // point's all the same, after the column names and on the first line, and
  // after a good point it ends the file: never a point elsewhere.
  const std::string utf8 = "\xEF\xBB\xBF";
  const struct {
    const char* what;
    std::string line;
    std::uint32_t cause;
    std::string mark = {};  // before the file's first line
  } spellings[] = {
      {"a hemisphere letter before the longitude", "E7.1,46.01,Cafe\n", 11335},
      {"a hemisphere letter before the latitude", "7.1,N46.01,Cafe\n", 11336},
      {"hemisphere letters before both", "W122.5,N45.25,Shop\n", 11335},
      {"an empty longitude", ",46.01,Cafe\n", 11334},  // the empty field is dropped
      {"an empty latitude", "7.1,,Cafe\n", 11334},
      {"a minus sign of U+2212 in UTF-8", "\xE2\x88\x92" "7.1,46.01,Cafe\n", 11335, utf8},
      {"a minus sign of U+2212 in UTF-8 read in the code page", "\xE2\x88\x92" "7.1,46.01,Cafe\n", 11335},
      {"a spreadsheet's text mark", "'-122.5,45.25,Shop\n", 11335},
      {"a letter O for a zero", "O7.1,46.01,Cafe\n", 11335},
      {"a full-width digit in UTF-8", "\xEF\xBC\x97.1,46.01,Cafe\n", 11335, utf8},
      {"fields apart by semicolons", "7.1;46.01;Cafe\n", 11334},
      {"hemisphere letters after both", "122.5W,45.25N,Shop\n", 11335},
      {"a hemisphere letter after the latitude", "-122.5,45.25N,Shop\n", 11336},
      {"a hemisphere letter after a blank", "7.1 W,46.01,Cafe\n", 11335},
      {"degrees and minutes in UTF-8", "7\xC2\xB0" "06',46\xC2\xB0" "00',Cafe\n", 11335, utf8},
      {"degrees and minutes in UTF-8 read in the code page", "7\xC2\xB0" "06',46\xC2\xB0" "00',Cafe\n", 11335},
      {"degrees and minutes in the code page", "7\xB0" "06',46\xB0" "00',Cafe\n", 11335},
      {"degrees, minutes and hemisphere letters in UTF-8 read in the code page",
       "7\xC2\xB0" "06'E,46\xC2\xB0" "00'N,Cafe\n", 11335},
      {"minus signs of U+2212 before both in UTF-8 read in the code page",
       "\xE2\x88\x92" "58.4,\xE2\x88\x92" "34.6,Cafe\n", 11335},
      {"degrees, minutes and seconds", "7\xB0" "06'30\",46\xB0" "00'10\",Cafe\n", 11335},
      {"degrees and minutes apart by a blank", "7.1,46 01.000,Cafe\n", 11336},
      {"two decimal points", "7.1.1,46.01,Cafe\n", 11335},
      {"a hexadecimal number", "0x10,46.01,Cafe\n", 11335},
      // Marks no coordinate is read with, on both fields: the fields hold no
      // word, so the line is no header.
      {"decimal commas", "\"7,1\",\"46,01\",Cafe\n", 11335},
      {"en dashes for minus signs in UTF-8", "\xE2\x80\x93" "7.1,\xE2\x80\x93" "46.01,Cafe\n", 11335, utf8},
      {"en dashes for minus signs in UTF-8 read in the code page", "\xE2\x80\x93" "7.1,\xE2\x80\x93" "46.01,Cafe\n",
       11335},
      {"en dashes for minus signs in the code page", "\x96" "7.1,\x96" "46.01,Cafe\n", 11335},
      {"full-width minus signs in UTF-8", "\xEF\xBC\x8D" "7.1,\xEF\xBC\x8D" "46.01,Cafe\n", 11335, utf8},
      {"full-width minus signs in UTF-8 read in the code page", "\xEF\xBC\x8D" "7.1,\xEF\xBC\x8D" "46.01,Cafe\n",
       11335},
      {"full-width full stops in UTF-8", "7\xEF\xBC\x8E" "1,46\xEF\xBC\x8E" "01,Cafe\n", 11335, utf8},
      {"full-width full stops in UTF-8 read in the code page", "7\xEF\xBC\x8E" "1,46\xEF\xBC\x8E" "01,Cafe\n", 11335},
      {"Arabic decimal separators in UTF-8", "7\xD9\xAB" "1,46\xD9\xAB" "01,Cafe\n", 11335, utf8},
      {"Arabic decimal separators in UTF-8 read in the code page", "7\xD9\xAB" "1,46\xD9\xAB" "01,Cafe\n", 11335},
      {"zero-width spaces in UTF-8", "7\xE2\x80\x8B.1,46\xE2\x80\x8B.01,Cafe\n", 11335, utf8},
      {"zero-width spaces in UTF-8 read in the code page", "7\xE2\x80\x8B.1,46\xE2\x80\x8B.01,Cafe\n", 11335},
      {"parentheses", "(7.1),(46.01),Cafe\n", 11335},
      {"infinities", "inf,-inf,Cafe\n", 11335},
      {"no numbers", "NaN,nan,Cafe\n", 11335},
  };
  for (const auto& spelling : spellings) {
    cases.push_back({std::string(spelling.what) + " on line 2 after the column names",
                     spelling.mark + header + spelling.line + good, {{11304, {{2, spelling.cause}}}}, 3});
    cases.push_back({std::string(spelling.what) + " on line 1", spelling.mark + spelling.line + good,
                     {{11304, {{1, spelling.cause}}}}, 3});
    cases.push_back({std::string(spelling.what) + " after a good point", spelling.mark + good + spelling.line + good,
                     {{11306, {{3, spelling.cause}}}}, 3});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tst::TempDir_t dir;
    dir.Write("good.csv", "1,1,kept\n");
    dir.Write("none.csv", c.csv);
    const std::wstring path = dir.Path().wstring() + L"/none.csv";
    std::vector<std::wstring> expected;
    for (const Told& told : c.told) {
      std::wstring why;
      for (const Refused& refused : told.lines) {
        why += (why.empty() ? L"\n\n" : L"\n") + Message(11331, {std::to_wstring(refused.line), Message(refused.cause)});
      }
      expected.push_back(told.box == 11304 ? Message(11304, {path}) + why
                                           : Message(11306, {std::to_wstring(told.lines[0].line), path}) + why);
    }
    poi::VlxFile_t vlx;
    vlx.SetInputFolder(dir.Path().wstring());
    std::size_t before = m_boxes.Shown().size();
    EXPECT_NO_THROW(vlx.Build());  // the question answered Yes
    EXPECT_EQ(vlx.GetPoiCount(), c.points);
    std::vector<std::wstring> shown;
    for (std::size_t i = before; i < m_boxes.Shown().size(); ++i) shown.push_back(m_boxes.Shown()[i].text);
    EXPECT_EQ(shown, expected);
    if (c.told.empty() || c.told[0].box != 11304) continue;
    // No ends the build at the question.
    m_boxes.Answer(afx::IDNO);
    before = m_boxes.Shown().size();
    EXPECT_THROW(vlx.Build(), glo::InvalidInput_t);
    EXPECT_EQ(m_boxes.Shown().size(), before + 1);
  }
}

// The silent command line builds and sends in one go: a point refused
// before the file's points, on the first line too, is asked about there
// too; Yes sends the good points, No sends nothing. Header lines ask
// nothing and every point is sent.
TEST_F(BuildTest, ARefusedPointIsAskedAboutOnTheSilentRoad) {
  const std::string points = "8.54,47.37,Bravo\n8.55,47.38,Charlie\n8.56,47.39,Delta\n";
  const struct {
    const char* what;
    std::string stops;
    std::size_t line;  // of the point asked about, 0 for none
  } cases[] = {
      {"a header and a refused point on line 2", "Longitude,Latitude,Name\n7.1,146.01,Alpha typo\n" + points, 2},
      {"a refused point on line 1", "7.1,146.01,Alpha typo\n" + points, 1},
      {"a title and the column names", "Coast stops by ferry\nLongitude,Latitude,Name\n" + points, 0},
  };
  m_dir.Write("in/shops.csv", "8.5,47.25,Lindenhof\n8.51,47.26,Kettle Yard\n");
  m_dir.Write("card/readme.txt", "");
  gdx::RemovableMedia_t card(std::make_shared<gdx::RemovableDrive_t>(m_dir.WPath("card")), L"Velmora Card");
  for (const auto& c : cases) {
    m_dir.Write("in/stops.csv", c.stops);
    const std::wstring asked = Message(11304, {m_dir.WPath("in/stops.csv")}) + Why(c.line, 11337);
    const std::vector<int> answers = c.line > 0 ? std::vector<int>{afx::IDYES, afx::IDNO} : std::vector<int>{0};
    for (const int answer : answers) {
      SCOPED_TRACE(std::string(c.what) + (answer == afx::IDYES ? ", Yes" : answer == afx::IDNO ? ", No" : ""));
      if (answer != 0) m_boxes.Answer(answer);
      const bool yes = answer != afx::IDNO;
      const std::size_t before = m_boxes.Shown().size();
      poi::VlxFile_t vlx;
      std::wstring result;
      EXPECT_EQ(vlx.BuildAndSend(card, m_dir.WPath("in"), result), yes);
      ASSERT_EQ(m_boxes.Shown().size(), before + (c.line > 0 ? 1 : 0) + (yes ? 0 : 1));
      if (c.line > 0) {
        EXPECT_EQ(m_boxes.Shown()[before].text, asked);
      }
      if (yes) {
        EXPECT_EQ(result, poi::ResultText(L"Velmora Card", 5, false));
      } else {
        EXPECT_EQ(m_boxes.Shown()[before + 1].text, Message(11324));
      }
    }
  }
}

TEST_F(BuildTest, SpeedMarkersAndCoordinates) {
  m_dir.Write("p.csv",
              "# comment\n\n10,20,Camera @50\n10,20,Camera @250\n190,0,Wrapped,with comment\n10,95,Too far north\n");
  Scan();
  m_vlx.Build();
  const auto points = Points(*m_vlx.GetGroups()[0]);
  ASSERT_EQ(points.size(), 3u);
  std::map<std::wstring, const poi::POI_t*> byName;
  for (const auto& p : points) byName[p.GetName()] = &p;
  ASSERT_TRUE(byName.count(L"Camera "));
  const poi::AlertInfo_t& alert = byName[L"Camera "]->GetAlert().Get();
  EXPECT_NEAR(alert.speed, 13.888888889, 1e-6);
  EXPECT_NEAR(alert.distance, 500, 1e-6);
  EXPECT_FALSE(byName[L"Camera @250"]->GetAlert().IsSet());
  EXPECT_EQ(byName[L"Wrapped"]->GetPosition().GetLongitude(), geo::DegreesToUnits(-170));
  EXPECT_EQ(byName[L"Wrapped"]->GetComment(), L"with comment");
  ASSERT_EQ(m_boxes.Shown().size(), 1u);  // latitude 95 is a data-format error after good points
  EXPECT_EQ(m_boxes.Shown()[0].text, Message(11306, {L"6", Folder() + L"/p.csv"}) + Why(6, 11337));
}

TEST_F(BuildTest, QuotedNameOverTwoLinesCountsBothLines) {
  m_dir.Write("q.csv", "1,1,\"two\nlines\",c\nbroken\n");
  Scan();
  m_vlx.Build();
  const auto points = Points(*m_vlx.GetGroups()[0]);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].GetName(), L"two\nlines");
  ASSERT_EQ(m_boxes.Shown().size(), 1u);
  EXPECT_EQ(m_boxes.Shown()[0].text, Message(11306, {L"3", Folder() + L"/q.csv"}) + Why(3, 11334));
}

TEST_F(BuildTest, ThirtyThirdCategoryEndsTheBuild) {
  for (int i = 0; i < 33; ++i) {
    std::ostringstream name;
    name << "Sub/f" << (i < 10 ? "0" : "") << i << ".csv";
    m_dir.Write(name.str(), "1,1,x\n");
  }
  Scan();
  EXPECT_THROW(m_vlx.Build(), glo::Terminate_t);
  ASSERT_EQ(m_boxes.Shown().size(), 1u);
  EXPECT_EQ(m_boxes.Shown()[0].text, Message(11303, {Folder() + L"/Sub"}));
}

TEST_F(BuildTest, FileAlertsSoundsAndWayteller) {
  m_dir.Write("Speed 30.csv", "1,1,x\n");
  m_dir.Write("Speed 30.wav", "w");
  m_dir.Write("Speed 30.mp3", "m");
  m_dir.Write("Wayteller tour.csv", "1,1,y\n");
  Scan();
  const std::vector<poi::InputFile_t>& files = m_vlx.GetFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].hasAlerts);
  EXPECT_NEAR(files[0].alertSpeed, 30 / 3.6, 1e-9);
  m_vlx.Build();
  const poi::PoiDb_t& speed = *m_vlx.GetGroups()[0];
  EXPECT_EQ(speed.GetSounds(), (poi::IdTable_t{{Folder() + L"/Speed 30.wav", 0x2001}}));
  const poi::AlertInfo_t a = Points(speed)[0].GetAlert().Get();
  EXPECT_EQ(a.soundId.Get(), 0x2001);
  EXPECT_EQ(a.kind, 1);
  const poi::AlertInfo_t w = Points(*m_vlx.GetGroups()[1])[0].GetAlert().Get();
  EXPECT_EQ(w.kind, 2);  // a Wayteller file alerts without alert settings
  EXPECT_DOUBLE_EQ(w.speed, 0);
  EXPECT_DOUBLE_EQ(w.distance, poi::DefaultAlertDistance());
}

TEST_F(BuildTest, EmptyFolderKeepsDirectoryAndFindsNoData) {
  poi::Registry_t::Instance().GetDirectoryValue().Set(L"/previous");
  m_dir.Write("readme.txt", "");
  Scan();
  EXPECT_TRUE(m_vlx.GetFiles().empty());
  EXPECT_EQ(poi::Registry_t::Instance().GetDirectoryValue().Get(), L"/previous");
  EXPECT_THROW(m_vlx.Build(), glo::InvalidInput_t);
}

TEST(FileNameDefaults, AlertTable) {
  struct Case {
    const wchar_t* path;
    mat::DistUnitsTypes_t units;
    bool alerts;
    std::int32_t kind;
    double speed, distance;
  } const cases[] = {
      {L"SPEED30.csv", mat::Metric, true, 0, 30 / 3.6, 400},
      {L"SPEED30.csv", mat::Statute, true, 0, 13.4112, 13.4112 * 36},
      {L"Redlight_50.csv", mat::Metric, true, 1, 0, 400},
      {L"Cameras 2009.csv", mat::Metric, true, 0, 0, 600},
      {L"Cam00.csv", mat::Metric, false, 0, 0, 0},
      {L"Speed Cameras/any.csv", mat::Metric, true, 0, 0, 600},
      {L"Route 66/shops.gpx", mat::Statute, true, 0, 66 * 0.44704, 66 * 0.44704 * 36},
      {L"x 200.csv", mat::Metric, false, 0, 0, 0},
      {L"x 199.csv", mat::Metric, true, 0, 199 / 3.6, 199 / 3.6 * 36},
  };
  for (const Case& c : cases) {
    poi::Registry_t::Instance().GetUnitsValue().Set(c.units);
    const poi::InputFile_t f = poi::DefaultInputFile(c.path);
    EXPECT_EQ(f.hasAlerts, c.alerts) << c.path;
    EXPECT_EQ(f.alertKind, c.kind) << c.path;
    EXPECT_NEAR(f.alertSpeed, c.speed, 1e-9) << c.path;
    EXPECT_NEAR(f.alertDistance, c.distance, 1e-9) << c.path;
  }
}

}  // namespace

namespace {

// What a build needs at its peak grows by less than twice what the POI file
// grows by, point for point, for CSV lines and GPX waypoints alike: a point
// file within its limits never ends in the fatal dialog. (A point kept whole
// took six times what the file holds of it.)
TEST_F(BuildTest, PeakGrowsWithThePoiFileAtMostTwice) {
  if (!tst::HeapPeak_t::IsAvailable()) GTEST_SKIP() << "no allocation hooks in this build";
  const auto csv = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += std::to_string(-10 + (i % 1000) * 0.02) + "," + std::to_string(40 + (i / 1000) * 0.002) + ",Point " +
              std::to_string(i) + ",A comment\n";
    }
    return text;
  };
  const auto gpx = [](int count) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"test\">\n";
    for (int i = 0; i < count; ++i) {
      text += "<wpt lat=\"" + std::to_string(40 + (i / 1000) * 0.002) + "\" lon=\"" +
              std::to_string(-10 + (i % 1000) * 0.02) + "\"><ele>" + std::to_string(i % 900) + "</ele><name>Point " +
              std::to_string(i) + "</name><cmt>A comment</cmt></wpt>\n";
    }
    return text + "</gpx>\n";
  };
  struct Case {
    const char* name;
    std::function<std::string(int)> text;
  } const cases[] = {{"points.csv", csv}, {"points.gpx", gpx}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t peak[2] = {};
    std::int64_t file[2] = {};
    // Both files large enough to fill what a divided read holds under way
    // on two cores or more, so that only what each point costs differs.
    for (const int size : {0, 1}) {
      tst::TempDir_t dir;
      dir.Write(c.name, c.text(size == 0 ? 30000 : 60000));
      poi::VlxFile_t vlx;
      vlx.SetInputFolder(dir.Path().wstring());
      {
        const tst::HeapPeak_t heap;
        vlx.Build();
        peak[size] = heap.Get();
      }
      const std::string built = win::FileSystemPath(poi::VlxFileTesting_t::GetBuiltFilePath(vlx));
      file[size] = static_cast<std::int64_t>(std::filesystem::file_size(built));
      EXPECT_EQ(vlx.GetPoiCount(), size == 0 ? 30000 : 60000);
    }
    EXPECT_LT(peak[1] - peak[0], 2 * (file[1] - file[0]))
        << "peak " << (peak[1] - peak[0]) / 30000 << " bytes a point, file " << (file[1] - file[0]) / 30000;
  }
}

TEST_F(BuildTest, HundredThousandPointsBuild) {
  std::string csv;
  for (int i = 0; i < 100000; ++i) {
    csv += std::to_string(-10 + (i % 1000) * 0.02) + "," + std::to_string(40 + (i / 1000) * 0.02) + ",Point " +
           std::to_string(i) + ",comment\n";
  }
  m_dir.Write("many.csv", csv);
  Scan();
  m_vlx.Build();
  EXPECT_EQ(m_vlx.GetPoiCount(), 100000);
  EXPECT_TRUE(m_vlx.SaveToFolder(m_dir.WPath("out/Poi.vlx")));
  EXPECT_GT(std::filesystem::file_size(m_dir.Path("out/Poi.vlx")), 100000u * 30);
}

}  // namespace

namespace {

// A quote that never closes made every further line re-split the whole
// growing record: minutes for this file.
TEST_F(BuildTest, UnclosedQuoteReadsInLinearTime) {
  std::string csv = "1,2,\"never closed\n";
  while (csv.size() < 240 * 1024) csv += "3,4,x\n";
  m_dir.Write("open.csv", csv);
  std::string commas = "5,6,";
  commas.append(240 * 1024, ',');
  m_dir.Write("wide.csv", commas + "name\n");  // one line of many fields
  Scan();
  // The thread's own CPU time, so a loaded machine does not fail the test; the
  // quadratic reading took minutes here.
  const auto cpuSeconds = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  };
  const double start = cpuSeconds();
  m_vlx.Build();
  EXPECT_LT(cpuSeconds() - start, 5.0);
  ASSERT_EQ(m_vlx.GetGroups().size(), 1u);  // the open record swallowed its file: no point, no group
  EXPECT_EQ(Points(*m_vlx.GetGroups()[0])[0].GetName(), L"name");
  // Its first line holds a point's coordinates: the file's loss is told.
  ASSERT_EQ(m_boxes.Shown().size(), 1u);
  EXPECT_EQ(m_boxes.Shown()[0].text, Message(11304, {Folder() + L"/open.csv"}) + Why(1, 11334));
}

// A record is read to a bound twice what the longest point needs (a name
// and a comment as long as the POI file holds them): one longer, a line or
// a quoted text running over lines, is refused in words where it begins,
// after a read no longer than the bound, and the file's points before it
// stay, as after a bad record. A ".gpx" that is no XML takes the same road.
// A 20 MB line took 360 MB of heap here.
TEST_F(BuildTest, ARecordPastItsBoundIsRefusedInWords) {
  constexpr std::size_t kMost = poi::kMaxCsvRecordBytes;
  const std::string atBound = "1,2," + std::string(kMost - 4, 'n');
  std::string overLines;  // short lines, together past the bound
  for (std::size_t held = 0; held <= kMost; held += 999) overLines += std::string(999, 'q') + "\n";
  struct Case {
    const char* file;
    std::string text;
    std::size_t points;
    std::uint32_t box;  // 0 none, 11304 or 11306
    std::size_t line;   // where the refused record begins
  } const cases[] = {
      {"at.csv", atBound + "\r\n3,4,after\n", 2, 0, 0},
      {"past.csv", atBound + "n\n3,4,after\n", 0, 11304, 1},
      {"late.csv", "1,1,ok\n# note\n" + atBound + std::string(3 * kMost, 'n') + "\n", 1, 11306, 3},
      {"open.csv", "1,1,ok\n2,2,\"" + overLines, 1, 11306, 2},
      // Each line end counts as the line feed the record holds for it.
      {"ends.csv", "1,1,ok\n2,2,\"" + std::string(kMost, '\n'), 1, 11306, 2},
      {"at.gpx", atBound + "\n", 1, 0, 0},
      {"past.gpx", atBound + "nn", 0, 11304, 1},
  };
  const std::wstring words = Message(11333, {L"1,048,576"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    tst::TempDir_t dir;
    dir.Write(c.file, c.text);
    poi::VlxFile_t vlx;
    vlx.SetInputFolder(dir.Path().wstring());
    const std::size_t before = m_boxes.Shown().size();
    std::int64_t peak = 0;
    {
      const tst::HeapPeak_t heap;
      try {
        vlx.Build();
      } catch (const glo::InvalidInput_t&) {
        // no point at all: no group to build
      }
      peak = heap.Get();
    }
    EXPECT_EQ(vlx.GetGroups().empty() ? 0 : static_cast<std::size_t>(vlx.GetPoiCount()), c.points);
    std::size_t longest = 0;  // the name at the bound, or "ok"
    if (c.points > 0) {
      for (const poi::POI_t& point : Points(*vlx.GetGroups()[0])) longest = std::max(longest, point.GetName().size());
      EXPECT_EQ(longest, c.box == 0 ? kMost - 4 : 2);
    }
    const std::wstring path = dir.Path().wstring() + L"/" + std::wstring(c.file, c.file + std::strlen(c.file));
    const std::wstring reason = L"\n\n" + Message(11331, {std::to_wstring(c.line), words});
    std::vector<std::wstring> shown;
    for (std::size_t i = before; i < m_boxes.Shown().size(); ++i) shown.push_back(m_boxes.Shown()[i].text);
    std::vector<std::wstring> expected;
    if (c.box == 11304) expected = {Message(11304, {path}) + reason};
    if (c.box == 11306) expected = {Message(11306, {std::to_wstring(c.line), path}) + reason};
    EXPECT_EQ(shown, expected);
    if (tst::HeapPeak_t::IsAvailable() && c.box != 0) {
      EXPECT_LT(peak, static_cast<std::int64_t>(16 * kMost));
    }
  }
}

// A Cancel ends the read at the next line, wherever the reader stands: in a
// quote that runs over many lines (within the bound), or in the marks before
// the first line. Nothing after the Cancel is read and nothing is told.
TEST_F(BuildTest, CancelEndsTheReadAtTheNextLine) {
  constexpr std::uint64_t kCancelAt = 256 * 1024;
  class CancellingInput_t : public win::InputHandle_t {
   public:
    CancellingInput_t(const std::wstring& path, std::uint64_t limit, poi::VlxFile_t& vlx)
        : InputHandle_t(path, limit), m_vlx(vlx) {}
    std::size_t ReadAt(void* buffer, std::size_t count, std::uint64_t offset) const override {
      if (m_vlx.IsCancelled()) {
        readAfter += count;
      } else if (offset >= kCancelAt) {
        m_vlx.Cancel();
      }
      return InputHandle_t::ReadAt(buffer, count, offset);
    }
    mutable std::uint64_t readAfter = 0;

   private:
    poi::VlxFile_t& m_vlx;
  };
  std::string marks;
  while (marks.size() < 900 * 1024) marks += "\xEF\xBB\xBF";
  struct Case {
    const char* what;
    std::string text;
  } const cases[] = {
      {"an open quote and empty lines", "1,1,ok\n2,2,\"" + std::string(900 * 1024, '\n') + "\"\n"},
      {"marks before the first line", marks + "1,1,ok\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tst::TempDir_t dir;
    dir.Write("long.csv", c.text);
    poi::VlxFile_t vlx;
    std::shared_ptr<const CancellingInput_t> input;
    poi::VlxFileTesting_t::SetInputOpener(
        vlx, [&](const std::wstring& name, std::uint64_t limit) -> std::shared_ptr<const win::InputHandle_t> {
          input = std::make_shared<const CancellingInput_t>(name, limit, vlx);
          return input;
        });
    vlx.SetInputFolder(dir.Path().wstring());
    const std::size_t before = m_boxes.Shown().size();
    EXPECT_THROW(vlx.Build(), glo::Terminate_t);
    ASSERT_TRUE(input != nullptr && vlx.IsCancelled());
    EXPECT_EQ(input->readAfter, 0u);
    EXPECT_EQ(m_boxes.Shown().size(), before);
  }
}

// The names of the built files in the product's temporary folder.
std::vector<std::string> TempFiles() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(win::GetProductTempFolder())) {
    if (e.path().filename().string().rfind("poi-", 0) == 0) names.push_back(e.path().filename().string());
  }
  return names;
}

// A POI file without its header's time, the build's: two builds of the
// same input differ there alone.
std::string Unstamped(std::string file) {
  if (file.size() >= 20) file.replace(16, 4, 4, '\0');
  return file;
}

// A folder that cannot take the file is told to the user, with the place and
// the system's reason; the file that was there is kept (the built file goes
// with the save: each save here takes a build of its own).
// What can be known before the build (the folder takes no new file, a folder
// stands in the file's place) is told by the check made where the folder is
// chosen, in the same words; the save still tells it when it comes later.
TEST_F(BuildTest, SaveThatFailsTellsWhereAndKeepsTheOldFile) {
  m_dir.Write("in/a.csv", "1,1,A\n");
  m_vlx.SetInputFolder(m_dir.WPath("in"));
  m_vlx.Build();
  struct Case {
    const char* what;
    std::wstring target;
    bool needsNonRoot;
    bool toldBefore;       // by the check before the build
    rlim_t sizeLimit = 0;  // of files this process writes, as on a full disk; 0: none
    bool asAnotherUser = false;  // checked and saved as a user who owns neither file nor folder (root makes them)
  };
  tst::TempDir_t out;
  out.Write("taken/Poi.vlx/keep.txt", "kept");  // a folder where the file would go
  out.Write("locked/Poi.vlx", "old file");
  std::filesystem::permissions(out.Path("locked"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // A folder everyone writes to, with the sticky bit, holding another user's
  // file: a new file may be made there, but that one not replaced.
  const tst::SharedTempDir_t shared;
  const std::filesystem::path sticky = shared.Path() / "sticky";
  const std::wstring stickyFile = win::FromFileSystemPath((sticky / "Poi.vlx").string());
  if (geteuid() == 0) {
    std::filesystem::create_directory(sticky);
    std::filesystem::permissions(sticky, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    std::ofstream(sticky / "Poi.vlx") << "old file";
    ASSERT_EQ(chown((sticky / "Poi.vlx").c_str(), 65533, 65533), 0);
  }
  const Case cases[] = {
      {"a folder in the way", out.WPath("taken/Poi.vlx"), false, true},
      {"a system folder", L"/proc/self/Poi.vlx", false, true},
      {"a read-only folder", out.WPath("locked/Poi.vlx"), true, true},
      // The message names the user's file, not the name of the copy in progress.
      {"a full disk", out.WPath("full/Poi.vlx"), false, false, 16},
      {"another user's file in a shared folder", stickyFile, false, true, 0, true},
  };
  const auto toldAsTheSaveTellsIt = [this](const Case& c) {
    const std::wstring& text = m_boxes.Shown().back().text;
    EXPECT_EQ(text.rfind(L"The POI file could not be saved as " + c.target + L".\n\n", 0), 0u) << c.what;
    EXPECT_GT(text.size(), (L"The POI file could not be saved as " + c.target + L".\n\n").size()) << c.what;
    EXPECT_EQ(m_boxes.Shown().back().type & 0xF0, afx::MB_ICONWARNING) << c.what;
  };
  // Root stands for a user who owns neither the file nor the folder.
  struct AsAnotherUser_t {
    bool on;
    explicit AsAnotherUser_t(bool wanted) : on(wanted && seteuid(65534) == 0) {}
    ~AsAnotherUser_t() {
      if (on) (void)!seteuid(0);
    }
  };
  const std::vector<std::string> builtBefore = TempFiles();
  for (const Case& c : cases) {
    if (c.needsNonRoot && geteuid() == 0) continue;  // root writes anywhere
    if (c.asAnotherUser && geteuid() != 0) continue;  // only root gives a file to another user
    m_vlx.Build();
    const AsAnotherUser_t as(c.asAnotherUser);
    ASSERT_EQ(as.on, c.asAnotherUser) << c.what;
    std::size_t before = m_boxes.Shown().size();
    if (c.toldBefore) {
      EXPECT_FALSE(m_vlx.CanSaveTo(c.target)) << c.what;
      ASSERT_EQ(m_boxes.Shown().size(), before + 1) << c.what;
      toldAsTheSaveTellsIt(c);
      before = m_boxes.Shown().size();
    }
    bool result;
    {
      const tst::FileSizeLimit_t limit(c.sizeLimit);
      result = m_vlx.SaveToFolder(c.target);
    }
    EXPECT_FALSE(result) << c.what;
    ASSERT_EQ(m_boxes.Shown().size(), before + 1) << c.what;
    toldAsTheSaveTellsIt(c);
  }
  // A save as another user cannot remove root's built file as it ends: the
  // test clears what the switch of user left.
  for (const std::string& name : TempFiles()) {
    if (std::find(builtBefore.begin(), builtBefore.end(), name) == builtBefore.end()) {
      std::filesystem::remove(win::FileSystemPath(win::GetProductTempFolder()) + name);
    }
  }
  EXPECT_EQ(tst::ReadFile(out.Path("taken/Poi.vlx/keep.txt")), "kept");
  std::filesystem::permissions(out.Path("locked"), std::filesystem::perms::owner_all);
  EXPECT_EQ(tst::ReadFile(out.Path("locked/Poi.vlx")), "old file");
  if (geteuid() == 0) {
    EXPECT_EQ(tst::ReadFile(sticky / "Poi.vlx"), "old file");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sticky), {}), 1);
    // The user's own file there passes.
    ASSERT_EQ(chown((sticky / "Poi.vlx").c_str(), 65534, 65534), 0);
    const std::size_t shown = m_boxes.Shown().size();
    const AsAnotherUser_t as(true);
    EXPECT_TRUE(m_vlx.CanSaveTo(stickyFile));
    EXPECT_EQ(m_boxes.Shown().size(), shown);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.Path("taken")), {}), 1);  // no copy left behind
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.Path("full")), {}), 0);
  // A build then saves where it can; the check there leaves nothing.
  const std::size_t told = m_boxes.Shown().size();
  EXPECT_TRUE(m_vlx.CanSaveTo(out.WPath("full/Poi.vlx")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.Path("full")), {}), 0);
  m_vlx.Build();
  EXPECT_TRUE(m_vlx.SaveToFolder(out.WPath("Poi.vlx")));
  EXPECT_TRUE(m_vlx.CanSaveTo(out.WPath("Poi.vlx")));  // a file there is replaced by a save
  EXPECT_EQ(m_boxes.Shown().size(), told);
}

}  // namespace

namespace {

// The file a GPS unit receives is the file a save writes, byte for byte.
TEST_F(BuildTest, GpsUnitRegionHoldsWhatASaveWrites) {
  m_dir.Write("in/parks.csv", "Longitude,Latitude,Name\n8.5,47.25,Lindenhof\n8.75,47.5,Moorbach Weir\n");
  m_dir.Write("in/Cafes/cafes.csv", "8.51,47.26,Kettle Yard\n");
  m_vlx.SetInputFolder(m_dir.WPath("in"));
  m_vlx.Build();
  ASSERT_TRUE(m_vlx.SaveToFolder(m_dir.WPath("out/poi.vlx")));
  const std::string saved = tst::ReadFile(m_dir.Path("out/poi.vlx"));
  ASSERT_FALSE(saved.empty());

  tst::ScopedFakeClock_t clock;
  tst::SimFixture_t fixture;
  fixture.description = "Quellmark Rover 7 Software";
  fixture.protocols = {{'A', 10}, {'A', 917}, {'D', 917}};
  tst::SimCore_t core(fixture);
  tst::SimUsbUnit_t sim(core);
  gdx::UsbGps_t unit(sim.GetPath(), gdx::CapabilitiesFinderList_t::Instance());
  m_vlx.Build();  // the save took the first
  ASSERT_TRUE(m_vlx.SendToDevice(unit));
  const std::vector<std::uint8_t> region = core.Region(46);
  EXPECT_EQ(Unstamped(std::string(region.begin(), region.end())), Unstamped(saved));
  EXPECT_EQ(poi::GetResultText(unit, m_vlx.GetPoiCount()),
            L"Congratulations! You have successfully installed 3 Points of Interest on your Quellmark Rover 7 (Unit ID "
            L"3141592).");
  EXPECT_TRUE(m_boxes.Shown().empty());
}

// The wizard's delivery to a Windows Mobile handheld: the built file lands
// in the chosen storage card's POI folder while the application imports.
TEST_F(BuildTest, HandheldReceivesTheBuiltFileInItsChosenLocation) {
  m_dir.Write("in/parks.csv", "Longitude,Latitude,Name\n8.5,47.25,Lindenhof\n");
  m_vlx.SetInputFolder(m_dir.WPath("in"));
  m_vlx.Build();
  ASSERT_TRUE(m_vlx.SaveToFolder(m_dir.WPath("out/poi.vlx")));
  SimHandheld_t handheld(m_dir.Path("sim"));
  handheld.Put("SD Card/Daviza/POI/poi.vlx", "old");
  const auto unit = handheld.Unit(1);
  m_vlx.Build();  // the save took the first
  ASSERT_TRUE(m_vlx.SendToDevice(*unit));
  EXPECT_EQ(Unstamped(tst::ReadFile(handheld.On("SD Card/Daviza/POI/poi.vlx"))),
            Unstamped(tst::ReadFile(m_dir.Path("out/poi.vlx"))));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(handheld.On("SD Card/Daviza/POI")),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(handheld.hh->GetProcesses(),
            (std::vector<std::wstring>{L"/Daviza/Zel.exe\t-entergpximport", L"/Daviza/Zel.exe\t-exitgpx"}));
  EXPECT_TRUE(m_boxes.Shown().empty());
}

}  // namespace

namespace {

// "Remove all" leaves the unit a POI file that holds no point: header,
// format and end records. Never a file of 0 bytes (nothing built yet), never
// the points of a build made before.
TEST_F(BuildTest, RemovalLeavesAPoiFileWithoutPoints) {
  using tstpoi::Bytes;
  using tstpoi::Record;
  tst::ScopedFakeClock_t clock(631152000);  // 1990-01-01 00:00:00 UTC: device time 86400
  const std::string noPoints = Record(0, 0, Bytes("DIVEZO00").U32(86400).U8(0).U8(0).Counted("my.vlx")).Str() +
                               Record(1, 0, Bytes(std::string("POI\0\0\0" "00", 8)).U16(1252).U8(0).U8(0)).Str() +
                               Bytes().U16(0xFFFF).U16(0).U32(0).Str();
  m_dir.Write("card/daviza/poi/poi.vlx", "the POIs of last year");
  gdx::RemovableMedia_t card(std::make_shared<gdx::RemovableDrive_t>(m_dir.WPath("card")), L"Velmora Card");
  ASSERT_TRUE(m_vlx.RemoveFromDevice(card));
  EXPECT_EQ(tst::ReadFile(m_dir.Path("card/daviza/poi/poi.vlx")), noPoints);

  m_dir.Write("in/parks.csv", "8.5,47.25,Lindenhof\n");
  m_vlx.SetInputFolder(m_dir.WPath("in"));
  m_vlx.Build();
  ASSERT_TRUE(m_vlx.SendToDevice(card));
  ASSERT_NE(tst::ReadFile(m_dir.Path("card/daviza/poi/poi.vlx")), noPoints);
  ASSERT_TRUE(m_vlx.RemoveFromDevice(card));
  EXPECT_EQ(tst::ReadFile(m_dir.Path("card/daviza/poi/poi.vlx")), noPoints);
  EXPECT_TRUE(m_boxes.Shown().empty());
}

}  // namespace

namespace {

// Every sound left out is told, also one whose conversion reported success
// but left nothing to embed.
TEST_F(BuildTest, SoundLeftOutIsTold) {
  const char* oldPath = std::getenv("PATH");
  const std::string saved = oldPath != nullptr ? oldPath : "";
  m_dir.Write("bin/sox", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(m_dir.Path("bin/sox"), std::filesystem::perms::owner_all);
  setenv("PATH", m_dir.Path("bin").c_str(), 1);
  m_dir.Write("in/tour.csv", "1,1,Gate\n");
  m_dir.Write("in/tour.wav", "RIFF");
  m_vlx.SetInputFolder(m_dir.WPath("in"));
  m_vlx.Build();
  setenv("PATH", saved.c_str(), 1);
  ASSERT_EQ(m_boxes.Shown().size(), 1u);
  EXPECT_EQ(m_boxes.Shown()[0].text, Message(11301, {m_dir.WPath("in") + L"/tour.wav"}));
  EXPECT_EQ(m_boxes.Shown()[0].type, afx::MB_ICONWARNING);
}

// A cancelled build ends with glo::Terminate_t and leaves nothing that a
// save or send could deliver, not even an earlier build.
TEST_F(BuildTest, CancelledBuildLeavesNothingToDeliver) {
  m_dir.Write("in/parks.csv", "8.5,47.25,Lindenhof\n");
  m_vlx.SetInputFolder(m_dir.WPath("in"));
  m_vlx.Build();
  ASSERT_GT(std::filesystem::file_size(poi::VlxFileTesting_t::GetBuiltFilePath(m_vlx)), 0u);
  m_vlx.Cancel();
  EXPECT_THROW(m_vlx.Build(), glo::Terminate_t);
  EXPECT_TRUE(m_vlx.GetGroups().empty());
  EXPECT_EQ(poi::VlxFileTesting_t::GetBuiltFilePath(m_vlx), L"");
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  EXPECT_TRUE(m_boxes.Shown().empty());
}

// The built file is a copy of the points in the temporary folder, most often
// a tmpfs, that is memory: it lives from the build until the save or the
// send that delivers it, and goes however that ends. A save that fails has
// removed it before the user is told: the box waits on the user while the
// save's thread holds on.
TEST_F(BuildTest, TheBuiltFileGoesOnceSavedOrSentHoweverThatEnds) {
  // Each box shown, with the built files there as it is shown.
  struct Watching_t : tst::ScriptedMessageBox_t {
    std::vector<std::vector<std::string>> filesAtBox;
    int Show(const std::wstring& text, unsigned type) override {
      filesAtBox.push_back(TempFiles());
      return ScriptedMessageBox_t::Show(text, type);
    }
  } boxes;
  m_dir.Write("in/parks.csv", "8.5,47.25,Lindenhof\n");
  m_dir.Write("in/Cafes/cafes.csv", "8.51,47.26,Kettle Yard\n");
  m_dir.Write("empty/notes.csv", "no point here\n");
  const tst::TempDir_t out;
  out.Write("taken/Poi.vlx/keep.txt", "a folder where the file would go");
  m_dir.Write("card/readme.txt", "");
  m_dir.Write("full card/daviza/poi/poi.vlx/keep.txt", "a folder where the file would go");
  gdx::RemovableMedia_t card(std::make_shared<gdx::RemovableDrive_t>(m_dir.WPath("card")), L"Velmora Card");
  gdx::RemovableMedia_t blocked(std::make_shared<gdx::RemovableDrive_t>(m_dir.WPath("full card")), L"Velmora Card");
  const struct {
    const char* road;
    std::function<bool(poi::VlxFile_t&)> deliver;  // after a build
    bool delivered;
    bool toldGone = false;  // a failure told once the built file is gone
  } roads[] = {
      {"saved", [&](poi::VlxFile_t& v) { return v.SaveToFolder(out.WPath("Poi.vlx")); }, true},
      {"a save that fails", [&](poi::VlxFile_t& v) { return v.SaveToFolder(out.WPath("taken/Poi.vlx")); }, false,
       true},
      {"a save to a full disk",
       [&](poi::VlxFile_t& v) {
         const tst::FileSizeLimit_t limit(16);
         return v.SaveToFolder(out.WPath("full/Poi.vlx"));
       },
       false, true},
      {"a save cancelled",
       [&](poi::VlxFile_t& v) {
         v.Cancel();
         return v.SaveToFolder(out.WPath("Poi.vlx"));
       },
       false},
      {"sent", [&](poi::VlxFile_t& v) { return v.SendToDevice(card); }, true},
      {"a send that fails", [&](poi::VlxFile_t& v) { return v.SendToDevice(blocked); }, false, true},
  };
  for (const auto& r : roads) {
    SCOPED_TRACE(r.road);
    poi::VlxFile_t vlx;
    vlx.SetInputFolder(m_dir.WPath("in"));
    vlx.Build();
    const std::filesystem::path built = poi::VlxFileTesting_t::GetBuiltFilePath(vlx);
    EXPECT_EQ(built.parent_path().string() + "/", win::FileSystemPath(win::GetProductTempFolder()));
    EXPECT_EQ(built.filename().string().rfind("poi-", 0), 0u);
    EXPECT_EQ(built.filename().string().size(), 14u);
    EXPECT_EQ(built.extension(), ".tmp");
    EXPECT_EQ(TempFiles(), std::vector<std::string>{built.filename().string()});
    const std::size_t before = boxes.filesAtBox.size();
    EXPECT_EQ(r.deliver(vlx), r.delivered);
    EXPECT_EQ(poi::VlxFileTesting_t::GetBuiltFilePath(vlx), L"");
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
    EXPECT_EQ(vlx.GetPoiCount(), 2);  // for the finish page
    if (r.toldGone) {
      ASSERT_EQ(boxes.filesAtBox.size(), before + 1);
      EXPECT_EQ(boxes.filesAtBox.back(), std::vector<std::string>{});
    }
  }
  // The silent command line's road: build and send in one go.
  const struct {
    const char* road;
    const wchar_t* folder;
    gdx::RemovableMedia_t& unit;
    bool delivered;
  } silent[] = {
      {"built and sent", L"in", card, true},
      {"built, the send fails", L"in", blocked, false},
      {"nothing to build", L"empty", card, false},
  };
  for (const auto& r : silent) {
    SCOPED_TRACE(r.road);
    poi::VlxFile_t vlx;
    std::wstring result;
    const std::size_t before = boxes.filesAtBox.size();
    EXPECT_EQ(vlx.BuildAndSend(r.unit, m_dir.WPath("") + r.folder, result), r.delivered);
    for (std::size_t i = before; i < boxes.filesAtBox.size(); ++i) {
      EXPECT_EQ(boxes.filesAtBox[i], std::vector<std::string>{});
    }
    EXPECT_EQ(poi::VlxFileTesting_t::GetBuiltFilePath(vlx), L"");
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  }
  // A build that fails leaves none either.
  m_vlx.SetInputFolder(m_dir.WPath("empty"));
  EXPECT_THROW(m_vlx.Build(), glo::InvalidInput_t);
  EXPECT_EQ(poi::VlxFileTesting_t::GetBuiltFilePath(m_vlx), L"");
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

// A save that a Cancel stops replaces nothing: the file that was there stays
// and no copy is left beside it; the wizard is ending, so nothing is told.
TEST_F(BuildTest, CancelledSaveKeepsTheOldFile) {
  m_dir.Write("in/parks.csv", "8.5,47.25,Lindenhof\n");
  m_vlx.SetInputFolder(m_dir.WPath("in"));
  m_vlx.Build();
  const tst::TempDir_t out;
  out.Write("Poi.vlx", "the POIs of last year");
  m_vlx.Cancel();
  EXPECT_FALSE(m_vlx.SaveToFolder(out.WPath("Poi.vlx")));
  EXPECT_EQ(tst::ReadFile(out.Path("Poi.vlx")), "the POIs of last year");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.Path()), {}), 1);
  EXPECT_TRUE(m_boxes.Shown().empty());
}

}  // namespace
