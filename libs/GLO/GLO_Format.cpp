/*
 * Expands numbered placeholders by jumping from one "$@" marker to the next in the caller's
 * string. The copying and single-argument forms both end in the in-place one, so they share its
 * checks.
 */
#include "GLO_Format.h"

#include "GLO_Exception.h"

#include <set>

namespace glo {

void ExpandArguments(std::wstring& text, const std::vector<std::wstring>& args, const char* sourceFile,
                     std::uint16_t line) {
  static const std::wstring kMarker = L"$@";
  static const std::wstring kDigits = L"123456789";
  std::set<std::size_t> used;
  std::size_t p = text.find(kMarker);
  while (p != std::wstring::npos) {
    // In "%1$@" the marker is found at 2, the digit at 1 and the percent sign at 0.
    Assert(p >= 2, sourceFile, line);
    Assert(text[p - 2] == L'%', sourceFile, line);
    const std::size_t i = kDigits.find(text[p - 1]);
    Assert(i != std::wstring::npos && i < args.size(), sourceFile, line);
    used.insert(i);
    text.replace(p - 2, 4, args[i]);
    p = text.find(kMarker, p - 2 + args[i].size());
  }
  // The set holds distinct indexes, so a repeated placeholder counts once and an argument without
  // one fails here.
  Assert(used.size() == args.size(), sourceFile, line);
}

std::wstring ExpandArgumentsCopy(const std::wstring& text, const std::vector<std::wstring>& args,
                                 const char* sourceFile, std::uint16_t line) {
  std::wstring copy = text;
  ExpandArguments(copy, args, sourceFile, line);
  return copy;
}

void ExpandArgument(std::wstring& text, const std::wstring& arg, const char* sourceFile, std::uint16_t line) {
  ExpandArguments(text, std::vector<std::wstring>{arg}, sourceFile, line);
}

}  // namespace glo
