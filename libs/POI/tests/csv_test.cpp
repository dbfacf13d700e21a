#include "POI_Csv.h"

#include "GLO_Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Fields = std::vector<std::wstring>;

TEST(Csv, SplitTable) {
  struct Case {
    const wchar_t* record;
    Fields fields;
  } const cases[] = {
      {L"-122.5, 45.25 ,Shop", {L"-122.5", L"45.25", L"Shop"}},
      {L"1,2,\"a, \"\"b\"\"\",c", {L"1", L"2", L"a, \"b\"", L"c"}},
      {L"1,2,\"x\"\"\"\"y\"", {L"1", L"2", L"x\"y"}},
      {L"lon,lat,,comment", {L"lon", L"lat", L"comment"}},  // an empty field before a comma is dropped
      {L"lon,lat,", {L"lon", L"lat", L""}},                 // the last field counts even when empty
      {L"\t1 ,\t2\t, name with blanks \t", {L"1", L"2", L"name with blanks"}},
      {L"1,2,\"\"", {L"1", L"2", L""}},
      {L"1,2,\"\"quoted", {L"1", L"2", L"\"quoted"}},
      {L"", {L""}},
  };
  for (const Case& c : cases) {
    Fields fields;
    std::wstring rest;
    EXPECT_TRUE(poi::SplitCsvFields(c.record, fields, rest)) << c.record;
    EXPECT_EQ(fields, c.fields) << c.record;
  }
}

TEST(Csv, OpenQuoteContinuesOnTheNextLine) {
  Fields fields;
  std::wstring rest;
  ASSERT_FALSE(poi::SplitCsvFields(L"1,2,\"first, part", fields, rest));
  EXPECT_EQ(fields, (Fields{L"1", L"2"}));
  EXPECT_EQ(rest, L"\"first, part");
  ASSERT_TRUE(poi::SplitCsvFields(rest + L"\nsecond\",comment", fields, rest));
  EXPECT_EQ(fields, (Fields{L"1", L"2", L"first, part\nsecond", L"comment"}));
}

// A record fed line by line; the old road re-split the whole record after
// every line, so each case also states what that gives.
TEST(Csv, RecordOverLinesTable) {
  struct Case {
    std::vector<const wchar_t*> lines;
    bool complete;
    Fields fields;
  } const cases[] = {
      {{L"1,2,\"two", L"lines\",c"}, true, {L"1", L"2", L"two\nlines", L"c"}},
      {{L"1,2,\"a", L"b", L"c\""}, true, {L"1", L"2", L"a\nb\nc"}},
      {{L"1,2,\"a  ", L"  ", L"b\"  "}, true, {L"1", L"2", L"a\nb"}},  // blanks at line ends go, as before
      {{L"1,2,\"x\"\""}, true, {L"1", L"2", L"x\""}},  // a doubled quote at the end closes it
      {{L"1,2,\"a", L"b\",\"c", L"d\",e"}, true, {L"1", L"2", L"a\nb", L"c\nd", L"e"}},
      {{L"1,2,\"a\" b,c", L"x\"", L"y\""}, false, {L"1", L"2"}},  // text after the closing quote: never complete
      {{L"1,2,\"never closed", L"3,4,x", L"5,6,\"y"}, false, {L"1", L"2"}},
      {{L"\"", L"\""}, true, {L""}},
  };
  for (const Case& c : cases) {
    poi::CsvRecord_t record;
    bool complete = record.Start(c.lines[0]);
    Fields old;
    std::wstring rest;
    bool oldComplete = poi::SplitCsvFields(c.lines[0], old, rest);
    for (std::size_t i = 1; i < c.lines.size(); ++i) {
      EXPECT_FALSE(complete) << c.lines[0];
      complete = record.Continue(c.lines[i]);
      if (!oldComplete) oldComplete = poi::SplitCsvFields(rest + L"\n" + c.lines[i], old, rest);
    }
    EXPECT_EQ(complete, c.complete) << c.lines[0];
    EXPECT_EQ(record.GetFields(), c.fields) << c.lines[0];
    EXPECT_EQ(oldComplete, c.complete) << c.lines[0];
    EXPECT_EQ(old, c.fields) << c.lines[0];
  }
}

TEST(Csv, UnquoteTable) {
  struct Case {
    const wchar_t* raw;
    bool complete;
    const wchar_t* field;
  } const cases[] = {
      {L" \"abc\" ", true, L"abc"}, {L"\"abc", false, L""}, {L"\"\"abc", true, L"\"abc"},
      {L"a\"\"\"b", true, L"a\"b"}, {L"plain", true, L"plain"}, {L"\"", false, L""},
  };
  for (const Case& c : cases) {
    std::wstring field;
    EXPECT_EQ(poi::UnquoteCsvField(c.raw, field), c.complete) << c.raw;
    if (c.complete) {
      EXPECT_EQ(field, c.field) << c.raw;
    }
  }
}

// A coordinate is read only where its whole field is one number; a field
// that is not is told from a column name by how it is spelled. The code page
// is the one the file is read in, where UTF-8 marks come out as other text.
TEST(Csv, CoordinateFieldsTable) {
  constexpr double kNone = NAN;
  struct Case {
    const wchar_t* field;
    double degrees;  // kNone: the field does not read
    bool coordinate;
  } const cases[] = {
      {L"-122.5", -122.5, true},
      {L"+45.25", 45.25, true},
      {L".5", 0.5, true},
      {L"1e2", 100, true},
      {L"122.5W", kNone, true},
      {L"W122.5", kNone, true},
      {L"7.1 W", kNone, true},
      {L"O7.1", kNone, true},
      {L"7\u00B006'30\"", kNone, true},
      {L"46\u00C2\u00B000'N", kNone, true},        // UTF-8 degrees read in code page 1252
      {L"\u00E2\u02C6\u20197.1", kNone, true},     // a UTF-8 minus sign read in code page 1252
      {L"\u22127.1", kNone, true},
      {L"'-122.5", kNone, true},
      {L"46 01.000", kNone, true},
      {L"7.1.1", kNone, true},
      {L"0x10", kNone, true},
      {L"1e", kNone, true},
      {L"\uFF17.1", kNone, true},
      {L"7.1;46.01;Cafe", kNone, true},
      // Marks of other keyboards and scripts make no name: only a word does.
      {L"7,1", kNone, true},
      {L"\u20137.1", kNone, true},                 // an en dash
      {L"\u00E2\u20AC\u201C7.1", kNone, true},     // an en dash in UTF-8 read in code page 1252
      {L"\uFF0D7.1", kNone, true},                 // a full-width minus
      {L"7\uFF0E1", kNone, true},                  // a full-width full stop
      {L"7\u00EF\u00BC\u017D1", kNone, true},      // the same in UTF-8 read in code page 1252
      {L"7\u066B1", kNone, true},                  // the Arabic decimal separator
      {L"7\u00D9\u00AB1", kNone, true},            // the same in UTF-8 read in code page 1252
      {L"7\u200B.1", kNone, true},                 // a zero-width space
      {L"7\u00E2\u20AC\u2039.1", kNone, true},     // the same in UTF-8 read in code page 1252
      {L"(7.1)", kNone, true},
      {L"E7.1 N", kNone, true},
      {L"7d06m", kNone, true},
      {L"inf", kNone, true},
      {L"-Infinity", kNone, true},
      {L"NaN", kNone, true},
      {L"Field1", kNone, false},
      {L"Lon_1", kNone, false},
      {L"WGS84", kNone, false},
      {L"Longitude (WGS84)", kNone, false},
      {L"Longitude;Latitude;Name", kNone, false},
      {L"7.1 WSW", kNone, false},
      {L"lon", kNone, false},
      {L"Latitude", kNone, false},
      {L"Lon 1", kNone, false},
      {L"NE7.1", kNone, false},
      {L"Inflow", kNone, false},
      {L"Nanoseconds", kNone, false},
      {L"-", kNone, false},
      {L"(\u00B0)", kNone, false},
      {L"deg", kNone, false},
      {L"E", kNone, false},
      {L"", kNone, false},
  };
  const poi::CoordinateSpelling_t spelling(1252);
  for (const Case& c : cases) {
    double degrees = -999;
    EXPECT_EQ(poi::ReadCsvCoordinate(c.field, degrees), !std::isnan(c.degrees)) << c.field;
    if (!std::isnan(c.degrees)) {
      EXPECT_DOUBLE_EQ(degrees, c.degrees) << c.field;
    } else {
      EXPECT_EQ(degrees, -999) << c.field;
    }
    EXPECT_EQ(spelling.IsCoordinate(c.field), c.coordinate) << c.field;
  }
}

// A field of no number is what every header line brings: reading one
// writes no line into the error trace.
std::vector<std::string> g_trace;
void RecordTrace(const char*, std::uint16_t, std::string_view message) { g_trace.emplace_back(message); }

TEST(Csv, AFieldOfNoNumberLeavesTheTraceAlone) {
  g_trace.clear();
  glo::SetErrorTraceWriter(RecordTrace);
  double degrees = 0;
  const bool nameRead = poi::ReadCsvCoordinate(L"Longitude", degrees);
  const bool emptyRead = poi::ReadCsvCoordinate(L"", degrees);
  glo::Exception_t after(GLO_HERE, L"traced");  // the trace still takes what is not held
  glo::SetErrorTraceWriter(nullptr);
  EXPECT_FALSE(nameRead);
  EXPECT_FALSE(emptyRead);
  EXPECT_EQ(g_trace, std::vector<std::string>{"traced"});
}

}  // namespace
