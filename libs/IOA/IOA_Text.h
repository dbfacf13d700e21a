// Texts on the wire: NUL-terminated, in the user's ANSI code page.
#pragma once

#include "BIN_istream.h"
#include "BIN_ostream.h"

#include <string>

namespace ioa {

// Fails the stream (and leaves text alone) when the input ends before a NUL.
void ReadText(bin::istream& in, std::wstring& text);
void WriteText(bin::ostream& out, const std::wstring& text);

}  // namespace ioa
