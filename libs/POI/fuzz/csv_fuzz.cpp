// Fuzz entry point of point-file records: the bytes are cut into lines as
// the reader cuts them (CR, LF or CR LF), and every record is read line by
// line. A small input is also split the plain way, re-splitting the whole
// record after each added line, which must give the same fields. The first
// two fields of each record are read as coordinates, and a field that reads
// must be spelled as one. The corpus holds plain records, quoted fields over
// several lines, a quote that never closes, text after a closing quote and
// coordinates spelled many ways.
#include "GLO_StringConv.h"
#include "POI_Csv.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::wstring> Lines(const std::string& bytes) {
  std::vector<std::wstring> lines;
  const glo::CodePage_t codePage(1252);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t end = bytes.find_first_of("\r\n", pos);
    lines.push_back(glo::NarrowToWide(bytes.substr(pos, end == std::string::npos ? std::string::npos : end - pos),
                                      codePage));
    if (end == std::string::npos) break;
    pos = end + ((bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::wstring> lines = Lines(bytes);
  const bool compare = size <= 4096;  // the plain way is quadratic
  static const poi::CoordinateSpelling_t spelling(1252);
  std::size_t i = 0;
  while (i < lines.size()) {
    poi::CsvRecord_t record;
    std::vector<std::wstring> fields;
    std::wstring rest;
    bool complete = record.Start(lines[i]);
    bool plain = compare ? poi::SplitCsvFields(lines[i], fields, rest) : complete;
    for (++i; !complete && i < lines.size(); ++i) {
      complete = record.Continue(lines[i]);
      if (compare && !plain) plain = poi::SplitCsvFields(rest + L"\n" + lines[i], fields, rest);
    }
    if (compare && (complete != plain || record.GetFields() != fields)) std::abort();
    const std::vector<std::wstring>& taken = record.GetFields();
    for (std::size_t f = 0; f < taken.size() && f < 2; ++f) {
      double degrees = 0;
      if (poi::ReadCsvCoordinate(taken[f], degrees) && !spelling.IsCoordinate(taken[f])) std::abort();
    }
  }
  return 0;
}
