// Splitting a record of a comma-separated point file into its fields, and
// reading its coordinates.
#pragma once

#include "GLO_StringConv.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace poi {

// The most bytes one record may hold: its lines, and each line end between
// them as the one line feed the record keeps of it (the end of its last
// line not counted). A record gives the POI file a name and a comment of at most
// 65,535 bytes each; each of those bytes comes of at most 4 bytes of the
// point file (a character of 4 bytes in UTF-8 that the file's code page
// writes in one, a quote written twice): 512 KiB and the coordinates hold
// all a record can bring, and the bound is twice that.
constexpr std::size_t kMaxCsvRecordBytes = std::size_t{1} << 20;

// Trims and unquotes one field: enclosing double quotes go, runs of double
// quotes become one. False when a quote opened in the field is not closed.
bool UnquoteCsvField(const std::wstring& raw, std::wstring& field);

// Appends the fields taken from the front of the record. Returns true when
// the record is complete; otherwise rest holds the record from its
// unterminated field on, to be split again once the next line is added.
// An empty field followed by a comma is dropped; the last field counts even
// when empty.
bool SplitCsvFields(const std::wstring& record, std::vector<std::wstring>& fields, std::wstring& rest);

// One record read line by line, with the splitting above: while a field is
// open, each further line is added after a line feed and only the new text
// is scanned, so a quote that never closes costs no more than the lines it
// swallows.
class CsvRecord_t {
 public:
  // Splits the record's first line; true when the record is complete.
  bool Start(const std::wstring& line);
  // Adds the next line to the open field; true once the record is complete.
  bool Continue(const std::wstring& line);
  const std::vector<std::wstring>& GetFields() const { return m_fields; }

 private:
  bool Take(const std::wstring& text, std::size_t from);
  void Scan();

  std::vector<std::wstring> m_fields;
  std::wstring m_open;          // the open field and everything after it
  std::size_t m_quoteScan = 1;  // where the search for its closing quote goes on
  std::size_t m_close = std::wstring::npos;
  std::size_t m_commaScan = 0;
  std::size_t m_fieldEnd = std::wstring::npos;  // the comma after its closing quote
  bool m_stuck = false;                         // that comma came and the field is still open
};

// Reads a coordinate field as the splitting leaves it: true when the whole
// field is one number, in decimal degrees. A field with more after its
// number ("122.5W", "7°06'", "46 01.000", "0x10") gives none, not the number
// it begins with.
bool ReadCsvCoordinate(const std::wstring& field, double& degrees);

// Tells a coordinate that does not read (a point with a fault, to be asked
// about) from a column name: a field that holds a word of two letters or
// more ("Field1", "WGS84", "Lon_1") is a name; any other with a digit is a
// coordinate, however it is marked (a hemisphere letter, a decimal comma, a
// dash or a sign of another script, degrees and minutes), and so is a number
// spelled as a word ("inf", "nan"). A semicolon or a tab ends the field here,
// as in a file split by those.
class CoordinateSpelling_t {
 public:
  // codePage: the one lines are read in where they are not UTF-8, so that a
  // mark written in UTF-8 is known as that code page reads it too.
  explicit CoordinateSpelling_t(const glo::CodePage_t& codePage);
  bool IsCoordinate(const std::wstring& field) const;

 private:
  std::vector<std::pair<std::wstring, wchar_t>> m_misread;  // a mark's UTF-8 bytes read in the code page
};

}  // namespace poi
