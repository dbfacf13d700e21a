// The product record and the reader of its TDB file.
#include "TDB_Product.h"

#include "BIN_record.h"
#include "GLO_StringConv.h"
#include "TDB_Exception.h"
#include "WIN_FoundFile.h"
#include "WIN_ResString.h"

#include <algorithm>
#include <ctime>

namespace tdb {

namespace {

struct BaseProduct_t {
  const wchar_t* family;
  std::uint16_t version;
};

// Products of the oldest files, whose header ends after its first fields.
const std::map<std::string, BaseProduct_t>& LegacyProducts() {
  // Version 0 marks a product whose version Product_t::Read must work out from the file's date.
  static const BaseProduct_t trailmark{L"Trailmark", 0}, ridgeline{L"Ridgeline", 200}, orbisca{L"Orbisca", 200};
  static const std::map<std::string, BaseProduct_t> table{
      {"Trailmark - Alaska", trailmark},  {"Trailmark - Continental US", trailmark},
      {"Trailmark - Hawaii", trailmark},  {"Ridgeline - Alaska", ridgeline},
      {"Ridgeline - East", ridgeline},    {"Ridgeline - Hawaii", ridgeline},
      {"Ridgeline - West", ridgeline},    {"Orbisca", orbisca},
  };
  return table;
}

// Families whose group-7 flag defaults to false.
bool InGroup7Table(std::uint16_t familyId) {
  static const std::uint16_t ids[] = {8, 11, 13, 27, 28, 29, 37, 38, 41, 42, 46, 49, 50, 58, 59, 60};
  return std::find(std::begin(ids), std::end(ids), familyId) != std::end(ids);
}

// Reads a header group's fields; a group counts only when bytes are left at
// its start, and one cut short ends the header (its fields keep what they had).
class Header_t {
 public:
  explicit Header_t(bin::istream& body) : m_body(body) {}
  // Once a group was cut short this stays false, so later groups take their absent branches even
  // if bytes remain.
  bool Present() const { return !m_ended && m_body.available() > 0; }
  template <typename... T>
  bool Read(T&... fields) {
    (m_body >> ... >> fields);
    if (m_body.fail()) m_ended = true;
    return !m_ended;
  }

 private:
  bin::istream& m_body;
  bool m_ended = false;
};

}  // namespace

const std::wstring CopyrightTexts_t::kMakerLine = L"\u00A9 1995-1999 Daviza Corporation";
const std::wstring CopyrightTexts_t::kMakerLegacyLine = L"DAVIZA CORPORATION 1995-1999";
const std::wstring CopyrightTexts_t::kPartnerLegacyLine = L"QUILLMORA INC. 1997";
const std::wstring CopyrightTexts_t::kPartnerLine = L"\u00A9 1997 Quillmora Inc.";

Product_t::UnsupportedFormatVersion_t::UnsupportedFormatVersion_t(const char* sourceFile, std::uint16_t line)
    : glo::Exception_t(sourceFile, line, win::ResString_t(kNewerFormatText, sourceFile, line).Get()) {}

// Copies what the installation entry knows; the key, versions and family wait for Read. The region
// directory exists from the start, so it can be asked for its regions even when Read has thrown.
Product_t::Product_t(const ProductEntry_t& entry)
    : directoryPath(entry.directoryPath),
      baseMapPath(entry.baseMapPath),
      tdbPath(entry.tdbPath),
      noticePath(entry.noticePath),
      startupLogos(entry.startupLogos),
      aboutLogos(entry.aboutLogos),
      ntFormat(entry.ntFormat),
      kind(entry.kind),
      mapLogosFolder(entry.mapLogosFolder),
      name(entry.name),
      regionDir(new RegionDir_t()),
      partialInstall(entry.partialInstall) {}

// Builds a product without an entry or a file; ProductDir_t uses it for its placeholder.
Product_t::Product_t(std::uint32_t key_)
    : key(key_), name(win::ResString_t(10505, GLO_HERE).Get()), regionDir(new RegionDir_t()) {}

void Product_t::Read(bin::istream& file) {
  const win::FoundFile_t found(tdbPath);
  // Fetched before the header, because the oldest files derive their version from this time.
  if (found.IsValid()) lastWriteTime = found.GetLastWriteTime();

  bin::oldrecord_t record;
  file >> record;
  if (file.fail() || record.GetType() != 'P') throw BadProductInstallation_t(GLO_HERE, name, std::wstring());
  // The name and the family stay narrow until the header has had its chance to give the code page
  // needed to widen them.
  std::string narrowName;
  record >> key >> formatVersion >> narrowName;
  if (record.fail()) throw BadProductInstallation_t(GLO_HERE, name, std::wstring());
  // The hundreds are the major version: 499 / 100 is 4 and passes, 500 / 100 is 5 and throws.
  if (formatVersion / 100 > 4) throw UnsupportedFormatVersion_t(GLO_HERE);

  Header_t header(record);
  std::string narrowFamily;
  if (header.Present()) {
    header.Read(productVersion, narrowFamily);
  } else {
    const auto legacy = LegacyProducts().find(narrowName);
    GLO_ASSERT(legacy != LegacyProducts().end());
    // Narrowed so that both branches leave the family in the same form for the one conversion
    // below.
    narrowFamily = glo::WideToNarrow(legacy->second.family, glo::GetWindows1252());
    productVersion = legacy->second.version;
    // Only table entries with version 0 get here, as 200 / 100 is 2. A file written in 1998
    // becomes version 200, one from 1999 becomes 201, and any other year is refused.
    if (productVersion / 100 == 0) {
      // The oldest files tell their version only by when they were written.
      const int year = lastWriteTime.GetFields(glo::TimeSpan_t(0)).tm_year + 1900;
      if (year == 1998) {
        productVersion = 200;
      } else if (year == 1999) {
        productVersion = 201;
      } else {
        throw Exception_t(GLO_HERE, std::wstring());
      }
    }
  }
  if (header.Present()) {
    // Read only to move past the field; its value is not kept.
    std::uint32_t dropped = 0;
    header.Read(group2Flag1, group2Byte, group2Flag2, group2Flag3, group2Flag4, group2Flag5, dropped);
  }
  if (header.Present()) {
    header.Read(group3Value);
  } else if (key == 0x20001) {
    group3Value = 24;
  }
  if (header.Present()) {
    std::int32_t lat1 = 0, lon1 = 0, lat2 = 0, lon2 = 0;
    // The box is set only when the whole group was read and at least one coordinate is nonzero, so
    // four zeros mean no box.
    if (header.Read(group4Flag1, group4Flag2, noRouting, lat1, lon1, lat2, lon2) &&
        (lat1 != 0 || lon1 != 0 || lat2 != 0 || lon2 != 0)) {
      boundingBox = geo::Box_t(geo::Position_t(lat1, lon1), geo::Position_t(lat2, lon2));
    }
  }
  if (header.Present()) header.Read(codePage);
  name = glo::NarrowToWide(narrowName, glo::CodePage_t(codePage));
  familyName = glo::NarrowToWide(narrowFamily, glo::CodePage_t(codePage));
  // Every later string of the file is in the product's code page.
  file.SetCodePage(static_cast<int>(codePage));
  if (header.Present()) header.Read(group6Value);
  if (header.Present()) {
    header.Read(group7Flag);
  } else {
    // Without the group the flag depends on the family taken from the key: false for those in the
    // table, true for the others.
    group7Flag = !InGroup7Table(FamilyIdOf(key));
  }
  if (header.Present()) header.Read(group8Flag1, group8Flag2);
  if (header.Present()) {
    std::uint32_t v1 = 0, v2 = 0;
    if (header.Read(v1, v2)) {
      // Zero stands for no value, so the optional stays unset; the later groups follow the same
      // rule.
      if (v1 != 0) optionalValue1 = v1;
      if (v2 != 0) optionalValue2 = v2;
    }
  }
  if (header.Present()) {
    std::uint32_t v3 = 0, v4 = 0;
    if (header.Read(group10Flag, v3, v4)) {
      if (v3 != 0) optionalValue3 = v3;
      if (v4 != 0) optionalValue4 = v4;
    }
  }
  if (header.Present()) {
    std::uint16_t v5 = 0;
    if (header.Read(v5) && v5 != 0) optionalValue5 = v5;
  }
  // Must precede the loop below, since RegionDir_t::Read passes this key to each region it
  // creates.
  regionDir->SetProductKey(key);

  // Peeking leaves the type byte in the stream for the reader of that record. A negative result
  // ends the loop.
  for (std::int32_t type = file.peek(); type >= 0 && !file.fail(); type = file.peek()) {
    switch (type) {
      case 'B':
      case 'L':
        // One call takes a whole run of 'B' and 'L' records, so coming here again means another
        // record split the run. That is refused once the regions read so far have a nonzero total
        // size.
        if (regionDir->GetTotalSize() != 0) throw BadProductInstallation_t(GLO_HERE, name, std::wstring());
        regionDir->Read(file);
        break;
      case 'C':
      case 'D':
        if (!copyright.lines.empty()) throw BadProductInstallation_t(GLO_HERE, name, std::wstring());
        copyright.Read(file);
        break;
      case 'R':
        regionNames.Read(file);
        break;
      case 'S':
        subRegionNames.Read(file);
        break;
      case 'T':
        signature.Read(file);
        break;
      default: {
        // An unknown type is still read as a whole record, which moves the stream on to the next
        // type byte.
        bin::oldrecord_t skipped;
        file >> skipped;
        break;
      }
    }
  }
  if (copyright.lines.empty()) copyright.AddPlainLine(CopyrightTexts_t::kMakerLine);
}

}  // namespace tdb
