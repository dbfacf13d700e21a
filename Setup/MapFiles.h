// Checks of the map files on a unit: the part numbers of the maps it holds
// (asked of a USB unit, or read from its description file), the identity of
// a map image, a small record file that keeps that identity beside the image
// for when the image cannot be read, and dropping a unit image's checksum
// companion when a newer image of the same product is at hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Drives.h"

namespace setup {

struct MapImageRecord {
  std::int32_t kind = 1;
  std::string imagePath;    // at most 29 characters
  std::string recordPath;   // the image path with "REC" for its extension
  std::string partNumber;   // at most 19 characters
  std::string label;        // at most 199 characters
  std::int32_t version = 0;  // in hundredths
};

// Each text byte of a record file, its "%" end mark included, is stored
// combined with this value.
inline constexpr std::uint8_t kRecordScramble = 0xA7;

// The record file of an image: "map.img" gives "map.REC"; empty when the
// path has no three-character extension.
std::string MapImageRecordPath(const std::string& imagePath);

bool ListUnitMapFiles(std::uint32_t unitId, std::vector<std::wstring>& partNumbers,
                      const CDriveInfo& drives = CDriveInfo());
bool ReadMapImageInfo(const std::string& imagePath, std::string& label, std::int32_t& version,
                      std::string& partNumber);
bool GetMapImageInfo(const std::string& imagePath, std::string& partNumber, std::string& label,
                     std::int32_t& version);
bool WriteMapImageRecord(const std::string& imagePath, const std::string& partNumber, const std::string& label,
                         std::int32_t version);
bool ReadMapImageRecord(const std::string& imagePath, std::string& partNumber, std::string& label,
                        std::int32_t& version);
bool DeleteMapImageRecord(const std::string& imagePath);
bool CheckMapImageUpdate(const std::string& newImagePath, const std::string& unitImagePath);

}  // namespace setup
