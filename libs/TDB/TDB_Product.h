// One installed map product: the fields of its installed-products entry and
// what its TDB file says (header values, copyright lines, region names,
// region tree and signature).
#pragma once

#include "BIN_istream.h"
#include "GEO_Box.h"
#include "GLO_Exception.h"
#include "GLO_Optional.h"
#include "GLO_RefCounter.h"
#include "GLO_Time.h"
#include "TDB_Family.h"
#include "TDB_RegionDir.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tdb {

// The copyright texts the reader substitutes and adds.
struct CopyrightTexts_t {
  // The maker's standard line (30 characters) and its legacy capitals (28).
  static const std::wstring kMakerLine;
  static const std::wstring kMakerLegacyLine;
  // Another map-data company's legacy capitals (19) and its proper line (21).
  static const std::wstring kPartnerLegacyLine;
  static const std::wstring kPartnerLine;
};

struct CopyrightLine_t {
  bool flag1 = false, flag2 = false, flag3 = false, flag4 = false, flag5 = false, flag6 = false;
  std::wstring text;
  float level = 0;
};

struct CopyrightLineLess_t {
  bool operator()(const CopyrightLine_t& a, const CopyrightLine_t& b) const { return a.text < b.text; }
};

// Lines ordered by text; a second line with a text already present is dropped.
class Copyright_t {
 public:
  virtual ~Copyright_t() = default;
  // Reads one 'C' or 'D' record; another type throws glo::Exception_t.
  virtual void Read(bin::istream& stream);
  // A 'C' line: the maker's name in it sets flag 1.
  void AddPlainLine(const std::wstring& text);

  std::set<CopyrightLine_t, CopyrightLineLess_t> lines;
};

class RegionNames_t {
 public:
  virtual ~RegionNames_t() = default;
  // Reads one 'R' record; a failed stream changes nothing.
  virtual void Read(bin::istream& stream);
  std::map<std::uint8_t, std::wstring> names;
};

class SubRegionNames_t {
 public:
  virtual ~SubRegionNames_t() = default;
  // Reads one 'S' record; a failed stream changes nothing.
  virtual void Read(bin::istream& stream);
  std::map<std::pair<std::uint8_t, std::uint8_t>, std::wstring> names;
};

class Signature_t {
 public:
  virtual ~Signature_t() = default;
  // Reads one 'T' record; a failed stream changes nothing.
  virtual void Read(bin::istream& stream);
  std::vector<std::uint8_t> bytes;
};

// Copies share the region directory and copy everything else.
class Product_t {
 public:
  class UnsupportedFormatVersion_t : public glo::Exception_t {
   public:
    UnsupportedFormatVersion_t(const char* sourceFile, std::uint16_t line);
  };

  explicit Product_t(const ProductEntry_t& entry);
  // The placeholder "No Map" under the key.
  explicit Product_t(std::uint32_t key);

  // Reads the whole TDB file from a stream opened on the TDB path.
  void Read(bin::istream& file);

  std::wstring directoryPath, baseMapPath, tdbPath;
  glo::Optional_t<std::wstring> noticePath;
  std::vector<std::wstring> startupLogos, aboutLogos;
  std::int32_t ntFormat = 0;
  std::int32_t kind = 0;
  glo::Optional_t<std::wstring> mapLogosFolder;
  std::uint32_t key = 0;
  std::uint16_t formatVersion = 0;
  std::wstring name;
  glo::SmartPtr_t<RegionDir_t> regionDir;
  std::wstring familyName;
  std::uint16_t productVersion = 0;
  Copyright_t copyright;
  bool group2Flag1 = false;
  std::uint8_t group2Byte = 0;
  bool group2Flag2 = false, group2Flag3 = false, group2Flag4 = false, group2Flag5 = false;
  RegionNames_t regionNames;
  SubRegionNames_t subRegionNames;
  Signature_t signature;
  std::uint8_t group3Value = 0;
  bool partialInstall = false;
  bool group4Flag1 = false, group4Flag2 = false, noRouting = false;
  geo::Box_t boundingBox;
  std::uint32_t codePage = 1252;
  std::uint32_t group6Value = 10000;
  bool group7Flag = true;
  bool group8Flag1 = false, group8Flag2 = false, group10Flag = false;
  glo::Optional_t<std::uint32_t> optionalValue1, optionalValue2, optionalValue3, optionalValue4;
  glo::Time_t lastWriteTime;
  glo::Optional_t<std::uint16_t> optionalValue5;
};

}  // namespace tdb
