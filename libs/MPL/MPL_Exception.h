// Errors of the maps database layer, and the turn of the map-image reader's
// result codes into them.
#pragma once

#include "FIL_FileError.h"
#include "GLO_Exception.h"

#include <cstdint>
#include <string>

namespace mpl {

class Exception_t : public glo::Exception_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& message)
      : glo::Exception_t(sourceFile, line, message) {}
};

// A map, image or index was not found.
class MapException_t : public Exception_t {
 public:
  MapException_t(const char* sourceFile, std::uint16_t line, const std::wstring& message)
      : Exception_t(sourceFile, line, message) {}
};

// A file of a map could not be opened for want of descriptors: the process
// (or the system) has as many files open as it may. Names the file.
class OutOfDescriptors_t : public fil::OutOfDescriptors_t {
 public:
  OutOfDescriptors_t(const char* sourceFile, std::uint16_t line, const std::wstring& path);
};

// A map file opened again by its path (its descriptor was given back
// meanwhile) is no longer the file it was. Names the file in words.
class FileChanged_t : public fil::FileChanged_t {
 public:
  FileChanged_t(const char* sourceFile, std::uint16_t line, const std::wstring& path);
};

// A failure result of the map-image reader; the code is also the sub-id.
class MdbException_t : public Exception_t {
 public:
  MdbException_t(const char* sourceFile, std::uint16_t line, int code, const std::wstring& message);
};

// Kind 0: every non-zero code fails; kind 1 also accepts 3 and 4; kind 2
// fails only on 1.
void CheckMdbResult(int code, const char* sourceFile, std::uint16_t line, int kind,
                    const std::uint32_t* mapId = nullptr);

}  // namespace mpl
