// Resources: data files embedded in the program at build time (string
// tables, schemas, bitmaps, dialog templates, version data) looked up by kind
// and id, and language catalogues that replace the program's texts.
//
// Each module's res/ folder is embedded by the build: res/strings.txt joins
// the string table; res/<KIND>/<name>.<ext> is resource <name> of kind <KIND>.
//
// A string table holds one entry a line: the decimal id, a tab, the text,
// with \n, \r, \t and \\ escapes; empty lines and lines starting with # are
// skipped. A language catalogue is a text file: the line
// "ZIRAREROZ-CATALOGUE 1", then sections: "[VERSION]" (the version block),
// "[STRING]" (a string table).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rsc {

struct Entry_t {
  const char* kind;
  const char* name;
  const unsigned char* data;
  std::size_t size;
};

// Made by the build's generated code for each module's resources.
struct Registrar_t {
  Registrar_t(const Entry_t* entries, std::size_t count);
};

// A source of resources: the program itself or a loaded catalogue.
class Module_t;

const Module_t* ProgramModule();
// Loads a catalogue; null, with the last error set, when the file cannot be
// read or is not a catalogue. Loaded catalogues stay for the process.
const Module_t* LoadCatalogue(const std::string& path);

// The file a module comes from: the program's own file or the catalogue's.
std::string ModuleFileName(const Module_t* module);

// False (last error 1814) when the module has no text of that id.
bool LoadString(const Module_t* module, std::uint32_t id, std::wstring& text);
// False (last error 1813 or 1814) when the module has no such resource.
bool FindResource(const Module_t* module, std::string_view kind, std::string_view name, std::string_view& data);

// The version block of a file: the ".zr_version" section of a program, or
// the [VERSION] section of a catalogue. False, with the last error set, when
// the file has none.
bool ReadVersionBlock(const std::string& path, std::string& block);

}  // namespace rsc
