// The device description file "DavizaDevice.xml" of a unit (on its
// mass-storage drive) or of the PC edition (in the user's application data),
// read by plain tag search rather than by a parser. A drive is named by its
// mount path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Drives.h"

namespace setup {

// The content of the first element with that tag ("Id", "<Id>" or "<Id>"
// with ">"); the position just after its opening tag, 0 when not found.
int FindTagText(const std::wstring& text, const std::wstring& tag, std::wstring& value);
// The first element with the tag after the first occurrence of the anchor;
// an empty tag takes the anchor as the element from the start.
bool FindTagTextAfter(const std::wstring& text, const std::wstring& anchor, const std::wstring& tag,
                      std::wstring& value);

// Removable drives only, in the drive list's order: the first one holding
// "Daviza/DavizaDevice.xml" wins.
bool FindMassStorageDeviceFolder(std::string& folder, const CDriveInfo& drives = CDriveInfo());
int CountDescriptionFileDrives(const CDriveInfo& drives = CDriveInfo());
bool GetMassStorageDescriptionPath(std::string& path, const CDriveInfo& drives = CDriveInfo());
bool ReadMassStorageDescription(std::wstring& text, const CDriveInfo& drives = CDriveInfo());
bool HasMassStorageDescription(const CDriveInfo& drives = CDriveInfo());
bool GetMassStorageDriveRoot(std::string& root, const CDriveInfo& drives = CDriveInfo());
// ".System/" wins at once; a "System/" folder is replaced by a later drive's.
bool FindPreprogrammedImageFolder(std::string& folder, const CDriveInfo& drives = CDriveInfo());

// The user's application data: $XDG_CONFIG_HOME, else $HOME/.config; empty
// when neither is set.
std::string GetApplicationDataFolder();
bool GetPcEditionDescriptionPath(std::string& path);
bool ReadPcEditionDescription(std::wstring& text);
bool HasPcEditionDescription();

bool GetMassStorageUnitId(std::uint32_t& id, const CDriveInfo& drives = CDriveInfo());
bool GetPcEditionUnitId(std::uint32_t& id);
bool HasAsrDataType(const CDriveInfo& drives = CDriveInfo());
bool FindUpdatePartNumber(const std::wstring& text, const std::wstring& fileName, std::wstring& partNumber);
bool FindUpdateFileName(const std::wstring& partNumber, const std::wstring& text, std::wstring& fileName);

std::string ToNarrowString(const std::wstring& text);
std::wstring ToWideString(const std::string& text);
// The output is replaced, the input emptied.
void ToNarrowStrings(std::vector<std::wstring>& in, std::vector<std::string>& out);
void ToWideStrings(std::vector<std::string>& in, std::vector<std::wstring>& out);

}  // namespace setup
