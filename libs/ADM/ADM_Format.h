// The byte layout of a user-data list file: file header, list headers,
// descriptor tables, the text field coding and the footer with its checksum.
// All numbers are little-endian.
#pragma once

#include "FIL_FileIntf.h"

#include <cstdint>
#include <string>
#include <vector>

namespace adm {

// Marks an absent value in every optional float field.
constexpr float kAbsentFloat = 1.0e25f;
constexpr std::uint32_t kNoTime = 0xFFFFFFFF;
constexpr std::uint32_t kFormatVersion = 100;
constexpr std::uint32_t kFileHeaderSize = 15;
constexpr std::uint32_t kFooterSize = 10;
constexpr std::uint32_t kWptListHeaderSize = 22;
constexpr std::uint32_t kRteTrkListHeaderSize = 30;
constexpr std::uint32_t kDescriptorSize = 4;

enum ListType_t : std::uint8_t {
  eWaypointList = 0,
  eProximityList = 1,
  eRouteList = 2,
  eTrackList = 3,
};

// Field ids of the descriptor tables.
enum FieldId_t : std::uint16_t {
  fSubclassLayout = 0,
  fLatitude = 1,
  fLongitude = 2,
  fName = 20,
  fComment = 21,
  fSymbol = 22,
  fDisplay = 23,
  fDepth = 24,
  fTemperature = 25,
  fTime = 26,
  fSecondName = 40,
  fAddress = 41,
  fCrossRoad = 42,
  fSubclassWord = 43,
  fSubclassBits = 44,
  fOlderSubclass = 45,
  fSubclassA = 60,
  fSubclassB = 61,
  fSubclassBytes = 62,
  fClass = 63,
  fProximity = 100,
  fRouteName = 200,
  fRoutePointCount = 201,
  fRoutePointOffset = 202,
  fTrackName = 300,
  fTrackPointCount = 301,
  fTrackDisplay = 302,
  fTrackColor = 303,
  fTrackPointOffset = 304,
  fTpLatitude = 500,
  fTpLongitude = 501,
  fTpTime = 502,
  fTpAltitude = 503,
  fTpNewSegment = 504,
  fTpDepth = 505,
};

struct Descriptor_t {
  std::uint16_t id = 0;
  std::uint16_t width = 0;
  bool operator==(const Descriptor_t&) const = default;
};

using DescriptorTable_t = std::vector<Descriptor_t>;

// A copy of built-in table 0-5; text descriptors have width 0. Another
// number fails an assertion.
DescriptorTable_t GetDescriptorTable(std::uint32_t number);
// The summed widths of a table: the bytes of one record.
std::uint32_t RecordWidth(const DescriptorTable_t& table);
// Field ids whose width each file sets for its texts.
bool IsTextField(std::uint16_t id);

// Reads count descriptors at the offset. adm::InvalidFileFormat_t when they
// cannot lie before the end, so a count never sizes memory beyond the file.
DescriptorTable_t ReadDescriptorTable(fil::FileIntf_t& file, std::uint32_t offset, std::uint32_t count,
                                      std::uint32_t end);
void WriteDescriptorTable(fil::FileIntf_t& file, const DescriptorTable_t& table);

// Texts in the ANSI code page, NUL-padded or cut to the width; read up to the
// first NUL.
void WriteText(fil::FileIntf_t& file, const std::wstring& text, std::uint16_t width);
std::wstring ReadText(fil::FileIntf_t& file, std::uint16_t width);
// The bytes the text takes in the ANSI code page; glo::OutOfRange_t above
// 65535.
std::uint16_t TextWidth(const std::wstring& text);

// adm::InvalidFileFormat_t when the widths differ.
void CheckFieldWidth(std::uint16_t expected, std::uint16_t width);

class FileHeaderRecord_t {
 public:
  // Seeks to 0 and writes the 15 bytes.
  static void Write(fil::FileIntf_t& file, std::uint32_t dataLength, std::uint8_t listType);
  // Reads 15 bytes at the current position; record type must be 0.
  static FileHeaderRecord_t Read(fil::FileIntf_t& file);

  std::uint32_t dataLength = 0;
  std::uint8_t listType = 0;
  std::uint32_t listOffset = kFileHeaderSize;
  std::uint32_t version = kFormatVersion;
};

class FileFooterRecord_t {
 public:
  // Sums the bytes before the current position and writes the footer there.
  static void Write(fil::FileIntf_t& file);
  // Reads 10 bytes at the offset; record type must be 1.
  static FileFooterRecord_t Read(fil::FileIntf_t& file, std::uint32_t offset);

  std::uint32_t recordLength = kFooterSize;
  std::uint32_t checksum = 0;
};

// The byte sum, modulo 2^32, of the file from 0 up to the end; read in
// blocks of at most 256 bytes.
std::uint32_t SumBytes(fil::FileIntf_t& file, std::uint32_t end);

class WptListHeaderRecord_t {
 public:
  // Writes the 22 bytes at the current position.
  void Write(fil::FileIntf_t& file) const;
  // Seeks to the offset and reads 22 bytes; record type must be 2.
  static WptListHeaderRecord_t Read(fil::FileIntf_t& file, std::uint32_t offset);

  std::uint32_t listLength = 0;
  std::uint32_t descriptorOffset = 0;
  std::uint32_t descriptorCount = 0;
  std::uint32_t recordOffset = 0;
  std::uint32_t recordCount = 0;
};

// The route and track list headers share one layout.
class RteTrkListHeaderRecord_t {
 public:
  void Write(fil::FileIntf_t& file) const;
  static RteTrkListHeaderRecord_t Read(fil::FileIntf_t& file, std::uint32_t offset);

  std::uint32_t listLength = 0;
  std::uint32_t headerDescriptorOffset = 0;
  std::uint32_t headerDescriptorCount = 0;
  std::uint32_t pointDescriptorOffset = 0;
  std::uint32_t pointDescriptorCount = 0;
  std::uint32_t recordOffset = 0;
  std::uint32_t recordCount = 0;
};

using RteListHeaderRecord_t = RteTrkListHeaderRecord_t;
using TrkListHeaderRecord_t = RteTrkListHeaderRecord_t;

// Little-endian fields on a file; a short read fails with
// fil::BadFilePosition_t.
void ReadExact(fil::FileIntf_t& file, void* buffer, std::uint32_t count);
std::uint8_t Read8(fil::FileIntf_t& file);
std::uint16_t Read16(fil::FileIntf_t& file);
std::uint32_t Read32(fil::FileIntf_t& file);
float ReadFloat(fil::FileIntf_t& file);
void Write8(fil::FileIntf_t& file, std::uint8_t value);
void Write16(fil::FileIntf_t& file, std::uint16_t value);
void Write32(fil::FileIntf_t& file, std::uint32_t value);
void WriteFloat(fil::FileIntf_t& file, float value);

}  // namespace adm
