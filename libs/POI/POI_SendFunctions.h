// Delivering the built POI file: saving it into a folder (and, through the
// same copy, onto mass-storage devices), and the text that reports success.
#pragma once

#include "WIN_File.h"

namespace gdx {
class Device_t;
class Gps_t;
class Palm_t;
}  // namespace gdx

#include <cstdint>
#include <string>

namespace poi {

// Copies the file in blocks until a read gives nothing; false as soon as a
// write stores less than was read.
bool CopyFileBlocks(win::File_t& source, win::File_t& target, std::size_t blockSize);

// Copies the POI file to the target path. The copy is made beside the
// target under a temporary name and renamed over it only when complete, so
// a failed or partial copy never leaves a truncated file and never destroys
// the file that was there. False after message 11318.
bool CopyPoiFile(const std::wstring& poiFile, const std::wstring& target);
bool SaveToFile(const std::wstring& poiFile, const std::wstring& target);

// Erases the unit's POI region and writes the file into it. False after
// telling the user why (a unit that cannot take the file, a link failure).
bool SendToGps(const std::wstring& poiFile, gdx::Gps_t& device);

// Queues the file for the HotSync user's next HotSync at the unit's install
// location. False after message 5793 when the desktop refuses it.
bool SendToPalm(const std::wstring& poiFile, gdx::Palm_t& device);

// Delivers the POI file by the device's kind. Kinds this build cannot
// deliver to get message 11311 and false.
bool SendToDevice(const std::wstring& poiFile, gdx::Device_t& device);
// Removes the installed POIs (for most kinds by sending the file given).
bool RemoveFromDevice(const std::wstring& poiFile, gdx::Device_t& device);

// Message 11313 with the count and the device's name; Palm handhelds add a
// reminder to synchronise (5774).
std::wstring ResultText(const std::wstring& deviceName, std::int32_t count, bool palm);
std::wstring GetResultText(const gdx::Device_t& device, std::int32_t count);

}  // namespace poi
