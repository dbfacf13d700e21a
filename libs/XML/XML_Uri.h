// File paths and the "file://" URI texts that documents store.
#pragma once

#include "XML_SchemaBuiltin.h"

#include <string>

namespace xml {

// Undoes the %-escapes of an xs:anyURI value and drops a leading "file://".
// The bytes are decoded in the code page of the document the URI was read
// from when that is 1252 or 65001; in any other code page only a text made
// of escapes alone is decoded (as ASCII), one with literal characters gives
// the empty string.
std::wstring UriToPath(const std::wstring& uri, int codePage);

// "file://" and the path's UTF-8 bytes, %-escaped outside the characters
// that URIs keep. A path that already starts with "scheme://" keeps that
// part as it is.
SchemaBuiltIn_t<stringConverter_t> MakeFileUri(const std::wstring& path);

}  // namespace xml
