// Splitting a record of a comma-separated point file into its fields.
#pragma once

#include <string>
#include <vector>

namespace poi {

// Trims and unquotes one field: enclosing double quotes go, runs of double
// quotes become one. False when a quote opened in the field is not closed.
bool UnquoteCsvField(const std::wstring& raw, std::wstring& field);

// Appends the fields taken from the front of the record. Returns true when
// the record is complete; otherwise rest holds the record from its
// unterminated field on, to be split again once the next line is added.
// An empty field followed by a comma is dropped; the last field counts even
// when empty.
bool SplitCsvFields(const std::wstring& record, std::vector<std::wstring>& fields, std::wstring& rest);

}  // namespace poi
