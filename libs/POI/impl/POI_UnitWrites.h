// What the unit writes of the send functions share across their files.
#pragma once

#include "POI_SendFunctions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace poi {

// A failure told once the POI file is read no more (read, when given, is
// called first); nothing is shown once the cancel is set, and one that came
// after the file was put in place is kept in the cancel (KeepUntold).
void Tell(const Cancel_t* cancel, const std::function<void()>& read, const std::wstring& text, unsigned type);

// A cancel set ends the write here (glo::Terminate_t), before the step that
// makes the file final; the unit keeps its older file.
void Check(const Cancel_t* cancel, const char* sourceFile, std::uint16_t line);

// A hand-over that makes the file the unit's and takes its time (a stream's
// end, the queue's copy) has come back: the cancel's claim is the write's
// now, if no cancel came meanwhile; one that came stopped nothing.
void Handed(const Cancel_t* cancel);

// The write given to the runner, else run here with the file, read and cancel.
bool RunWrite(std::unique_ptr<UnitWrite_t> write, const std::wstring& poiFile, const std::function<void()>& read,
              const Cancel_t* cancel, const RunWrite_t& run);

}  // namespace poi
