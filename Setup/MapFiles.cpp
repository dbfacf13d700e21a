/*
 * Collects the part numbers of the maps on a unit and reads part number, label and version out of
 * map images, to judge whether one image supersedes another. Each identity read through
 * GetMapImageInfo is also saved to a scrambled record beside the image, and that record answers
 * when the image itself fails to open or parse. The write and read halves share one byte layout
 * and have to change together. CheckMapImageUpdate sits on top, taking the unit's identity from
 * image or record but the new one from the image alone.
 */
#include "MapFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "DeviceClient.h"
#include "IMG_Exception.h"
#include "IMG_PlotterDiskImage.h"
#include "UnitFiles.h"
#include "WIN_SiblingTempFile.h"

#include <unistd.h>

namespace setup {

namespace {

// Longest text kept for each field, not counting the end mark, so a field takes at most one byte
// more than its room.
constexpr std::size_t kImagePathRoom = 29;
constexpr std::size_t kPartNumberRoom = 19;
constexpr std::size_t kLabelRoom = 199;

std::string Trim(const std::string& s) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  const auto first = std::find_if_not(s.begin(), s.end(), space);
  // For a string of blanks only, first ends up at the end and last at the beginning, so the test
  // below yields an empty string.
  const auto last = std::find_if_not(s.rbegin(), s.rend(), space).base();
  return first < last ? std::string(first, last) : std::string();
}

// The part numbers of base.ext, base1.ext ... base9.ext in the update list,
// up to the first name that is missing; false when even the first is.
bool ListDescribedMaps(const std::wstring& text, const std::wstring& extensionAnchor,
                       std::vector<std::wstring>& partNumbers) {
  std::wstring base, extension;
  if (!FindTagTextAfter(text, L"PreProgrammedMaps", L"BaseName", base)) return false;
  // The base name is looked up after PreProgrammedMaps whatever the source; only the extension's
  // anchor differs between callers.
  if (!FindTagTextAfter(text, extensionAnchor, L"FileExtension", extension)) return false;
  for (int n = 0; n <= 9; ++n) {
    const std::wstring name = n == 0 ? base + L"." + extension : base + std::to_wstring(n) + L"." + extension;
    std::wstring partNumber;
    // A gap ends the list: with base, base1 and base3 present, only the first two are returned.
    if (!FindUpdatePartNumber(text, name, partNumber)) return n > 0;
    partNumbers.push_back(partNumber);
  }
  return true;
}

void PutText(std::string& out, const std::string& text, std::size_t room) {
  std::string field = text.substr(0, room);
  // Added after the cut, so even a text that fills its room keeps its end mark.
  field += '%';
  for (char& c : field) c = static_cast<char>(static_cast<std::uint8_t>(c) ^ kRecordScramble);
  out += field;
}

// Lowest byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
void PutInt(std::string& out, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF),
                         static_cast<char>(v >> 16 & 0xFF), static_cast<char>(v >> 24 & 0xFF)};
  out.append(bytes, 4);
}

bool GetInt(std::ifstream& in, std::int32_t& value) {
  unsigned char bytes[4];
  if (!in.read(reinterpret_cast<char*>(bytes), 4)) return false;
  // The top byte is widened to unsigned before its shift; as a plain int, a value of 128 or more
  // would run into the sign bit.
  value = static_cast<std::int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t{bytes[3]} << 24);
  return true;
}

// Succeeds only on meeting the end mark; a record cut off inside a text gives false.
bool GetText(std::ifstream& in, std::string& text) {
  text.clear();
  for (char c; in.get(c);) {
    const char plain = static_cast<char>(static_cast<std::uint8_t>(c) ^ kRecordScramble);
    if (plain == '%') return true;
    text += plain;
  }
  return false;
}

}  // namespace

std::string MapImageRecordPath(const std::string& imagePath) {
  // At least one character has to precede the dot, so ".img" alone gives no record path.
  if (imagePath.size() <= 4 || imagePath[imagePath.size() - 4] != '.') return {};
  return imagePath.substr(0, imagePath.size() - 3) + "REC";
}

bool ListUnitMapFiles(std::uint32_t unitId, std::vector<std::wstring>& partNumbers, const CDriveInfo& drives) {
  partNumbers.clear();
  std::uint32_t id = 0;
  // The first source whose unit id matches decides. If its description then can't be read the
  // answer is false, without trying the next source. A connected unit with neither entry still
  // gives true and an empty list.
  if (UnitIsConnected() && UnitGetUnitId(id) && id == unitId) {
    for (const std::uint32_t kind : {std::uint32_t{'1'}, std::uint32_t{'M'}}) {
      std::wstring family, partNumber;
      if (UnitFindInventoryEntry(kind, family, partNumber)) partNumbers.push_back(partNumber);
    }
    return true;
  }
  std::wstring text;
  if (HasMassStorageDescription(drives) && GetMassStorageUnitId(id, drives) && id == unitId) {
    if (!ReadMassStorageDescription(text, drives)) return false;
    return ListDescribedMaps(text, L"BaseMaps", partNumbers);
  }
  if (HasPcEditionDescription() && GetPcEditionUnitId(id) && id == unitId) {
    if (!ReadPcEditionDescription(text)) return false;
    return ListDescribedMaps(text, L"PreProgrammedMaps", partNumbers);
  }
  return false;
}

bool ReadMapImageInfo(const std::string& imagePath, std::string& label, std::int32_t& version,
                      std::string& partNumber) {
  try {
    IMG_PlotterDiskImage image;
    if (!image.Open(imagePath.c_str())) return false;
    label = Trim(image.GetLabel());
    // Rounded, not truncated: 4.35 times 100 comes out slightly below 435 in floating point, and a
    // plain cast would give 434.
    version = static_cast<std::int32_t>(std::lround(static_cast<double>(image.GetVersion()) * 100.0));
    partNumber = Trim(image.GetPartNumber());
    return true;
  } catch (const IMG_Exception& e) {
    std::cerr << e.GetMessage() << '\n';
    return false;
  }
}

// The result of saving the record is ignored, since the identity is already known by then. Mind
// the argument order: ReadMapImageInfo takes label, version, part number, and swapping the two
// strings would still compile.
bool GetMapImageInfo(const std::string& imagePath, std::string& partNumber, std::string& label,
                     std::int32_t& version) {
  if (ReadMapImageInfo(imagePath, label, version, partNumber)) {
    WriteMapImageRecord(imagePath, partNumber, label, version);
    return true;
  }
  return ReadMapImageRecord(imagePath, partNumber, label, version);
}

bool WriteMapImageRecord(const std::string& imagePath, const std::string& partNumber, const std::string& label,
                         std::int32_t version) {
  MapImageRecord record;
  // Cut before the check for "%", so a mark beyond a field's room does no harm.
  record.imagePath = imagePath.substr(0, kImagePathRoom);
  record.recordPath = MapImageRecordPath(imagePath);
  record.partNumber = partNumber.substr(0, kPartNumberRoom);
  record.label = label.substr(0, kLabelRoom);
  record.version = version;
  if (record.recordPath.empty()) return false;
  // "%" ends a field: a text holding one could not be read back.
  for (const std::string* text : {&record.imagePath, &record.partNumber, &record.label}) {
    if (text->find('%') != std::string::npos) return false;
  }
  std::string bytes;
  // ReadMapImageRecord expects exactly this order: kind, image path, part number, label, version.
  // The record's own path is not stored.
  PutInt(bytes, record.kind);
  PutText(bytes, record.imagePath, kImagePathRoom);
  PutText(bytes, record.partNumber, kPartNumberRoom);
  PutText(bytes, record.label, kLabelRoom);
  PutInt(bytes, record.version);
  // Written beside the older record and put in its place once whole: the
  // record stands in for an image that cannot be read, so a failure must
  // leave the older one as it was, or none.
  win::PartialCopy_t copy;
  return copy.Make(record.recordPath) == 0 && copy.Write(bytes.data(), bytes.size()) == 0 && copy.Commit() == 0;
}

bool ReadMapImageRecord(const std::string& imagePath, std::string& partNumber, std::string& label,
                        std::int32_t& version) {
  const std::string recordPath = MapImageRecordPath(imagePath);
  if (recordPath.empty()) return false;
  std::ifstream in(recordPath, std::ios::binary);
  if (!in) return false;
  // Filled completely before the caller's variables are touched, so a short or damaged record
  // leaves them unchanged.
  MapImageRecord record;
  if (!GetInt(in, record.kind)) return false;
  if (!GetText(in, record.imagePath) || !GetText(in, record.partNumber) || !GetText(in, record.label)) return false;
  if (!GetInt(in, record.version)) return false;
  in.close();
  if (in.fail()) return false;
  partNumber = record.partNumber;
  label = record.label;
  version = record.version;
  return true;
}

bool DeleteMapImageRecord(const std::string& imagePath) {
  const std::string recordPath = MapImageRecordPath(imagePath);
  std::error_code ec;
  // False also when there was no record to delete; a file system error ends up in ec instead of
  // being thrown.
  return !recordPath.empty() && std::filesystem::remove(recordPath, ec);
}

// True when the new image has the same first five part number characters and a strictly higher
// version: 325 against 320 passes, 320 against 320 does not. As a side effect, reading the unit's
// image refreshes the record beside it.
bool CheckMapImageUpdate(const std::string& newImagePath, const std::string& unitImagePath) {
  std::string unitPart, unitLabel, newPart, newLabel;
  std::int32_t unitVersion = 0, newVersion = 0;
  if (!GetMapImageInfo(unitImagePath, unitPart, unitLabel, unitVersion)) return false;
  if (!ReadMapImageInfo(newImagePath, newLabel, newVersion, newPart)) return false;
  if (unitPart.substr(0, 5) != newPart.substr(0, 5) || unitVersion >= newVersion) return false;
  // Folder names keep their case here; the companion is the image's name in
  // lower case with ".sum" for its extension.
  const std::filesystem::path unit(unitImagePath);
  std::string name = unit.filename().string();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  // For "MAP1.IMG" the file removed is "map1.sum" in the same folder. An image with another
  // extension has nothing removed, and neither that nor a failed removal changes the answer.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".img") == 0) {
    name.replace(name.size() - 4, 4, ".sum");
    std::error_code ec;
    std::filesystem::remove(unit.parent_path() / name, ec);
  }
  return true;
}

}  // namespace setup
