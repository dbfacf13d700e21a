// What the readers of point files share: id assignment in the tables of the
// group in progress, the prompts for bad files, link resolution and the
// file-kind tests.
#pragma once

#include "POI_PoiDb.h"
#include "POI_Poi.h"

#include <string>

namespace poi {

// Tables are keyed by canonical path.
// Of two candidate bitmaps the second wins when both exist; false when the
// group already has 32 symbols (message 11302) and the id stays as it was.
bool AssignSymbolId(IdTable_t& symbols, Id_t& id, const std::wstring& groupKey, const std::wstring& first,
                    const std::wstring& second);
// True when the file exists; a new path gets 8193 plus the table's size.
bool AssignSoundId(const std::wstring& path, IdTable_t& sounds, Id_t& id);
// As AssignSoundId; a sound whose path holds "Wayteller" makes the audio kind 2.
bool AssignLinkedSoundId(const std::wstring& path, IdTable_t& sounds, Id_t& id, std::int32_t& audioKind);
// A 33rd name shows message 11303 with the folder text and leaves the id absent.
void AssignCategoryId(const std::wstring& name, IdTable_t& categories, Id_t& id, const std::wstring& folderText);

// Message 11304: Yes returns, No ends the build with glo::InvalidInput_t (11305).
// A reason (what was found wrong, and where) follows the question.
void AskContinueAfterInvalidFile(const std::wstring& fullPath, const std::wstring& reason = std::wstring());
// Message 11306 with the line number and the path; a reason follows it.
void ReportDataFormatError(std::size_t line, const std::wstring& fullPath, const std::wstring& reason = std::wstring());

// A link path: one inside the input folder is used as it stands, a relative
// one is read against the input folder. A path that leads out of the input
// folder (elsewhere, through "..", or through a symbolic link) gives "".
std::wstring ResolveLinkPath(const std::wstring& path, const std::wstring& inputFolder);

// Extension tests on the last four characters, without regard to case.
bool IsPoiInputFile(const std::wstring& name);
bool IsBmpFile(const std::wstring& name);
bool IsWavFile(const std::wstring& name);
bool IsMp3File(const std::wstring& name);
bool IsJpgFile(const std::wstring& name);

// Whether a path names an existing file or folder.
bool PathExists(const std::wstring& path);

}  // namespace poi
