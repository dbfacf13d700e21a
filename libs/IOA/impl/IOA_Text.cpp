/*
 * Reads and writes packet strings in the system's ANSI code page, set before each transfer.
 */
#include "IOA_Text.h"

#include "WIN_Locale.h"

namespace ioa {

void ReadText(bin::istream& in, std::wstring& text) {
  in.SetCodePage(win::GetAnsiCodePage());
  in >> text;
}

void WriteText(bin::ostream& out, const std::wstring& text) {
  out.SetCodePage(win::GetAnsiCodePage());
  out << text;
}

}  // namespace ioa
