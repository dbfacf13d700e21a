// Placeholder expansion: "%1$@" .. "%9$@" stand for the arguments in order.
// Every failed check throws glo::Assert_t at the caller's position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace glo {

// Replaces the placeholders in place. Each argument must be used at least
// once; inserted arguments are never scanned again.
void ExpandArguments(std::wstring& text, const std::vector<std::wstring>& args, const char* sourceFile,
                     std::uint16_t line);
std::wstring ExpandArgumentsCopy(const std::wstring& text, const std::vector<std::wstring>& args,
                                 const char* sourceFile, std::uint16_t line);
void ExpandArgument(std::wstring& text, const std::wstring& arg, const char* sourceFile, std::uint16_t line);

}  // namespace glo
