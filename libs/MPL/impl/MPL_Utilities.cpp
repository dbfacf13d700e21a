// Capitalisation of label words.
#include "MPL_Utilities.h"

#include "GLO_Char.h"

#include <cstring>
#include <set>
#include <string>

namespace mpl {

namespace {

bool IsCapitalised(std::uint32_t language) {
  // The low ten bits of a Windows language identifier are its primary language, so 0x0409 and
  // 0x0809 both give 9 and are treated alike.
  switch (language & 0x3FF) {
    case 6: case 7: case 9: case 10: case 11: case 12: case 16: case 19: case 20: case 22: case 29:
      return true;
    default:
      return false;
  }
}

const std::set<std::string>& SmallWords() {
  static const std::set<std::string> words{"A", "AND", "OF", "THE", "TO", "O", "AT", "DE", "LE", "LA"};
  return words;
}

const std::set<std::string>& KeptWords() {
  static const std::set<std::string> words{"AAA",  "AAF", "AF",  "AFB", "AMC",  "EAF", "EAFF",
                                           "KFC",  "MCAF", "MCAGCC", "MCAS", "NAF", "NAS", "NAWS",
                                           "NE",   "NW",  "SE",  "SW",  "TGI",  "US",  "USA"};
  return words;
}

}  // namespace

void CapitaliseWords(char* text, std::uint32_t language) {
  if (!text || !IsCapitalised(language)) return;
  const glo::Locale_t locale(language);
  const std::size_t length = std::strlen(text);
  bool previousHandled = false;
  std::size_t i = 0;
  while (i < length) {
    while (i < length && glo::IsWordSeparator(text[i], locale)) ++i;
    if (i >= length) break;
    const std::size_t start = i;
    while (i < length && !glo::IsWordSeparator(text[i], locale)) ++i;
    const std::size_t n = i - start;
    char* word = text + start;
    // One-letter words are left alone only until a longer word has been handled; from then on the
    // flag stays true and they go through the branches below.
    if (n <= 1 && !previousHandled) {
      previousHandled = false;
      continue;
    }
    previousHandled = true;
    const std::string original(word, n);
    // The lists match whole upper-case words exactly. A small word at offset 0 keeps its capital:
    // "THE END OF THE ROAD" becomes "The End of the Road".
    if (start != 0 && SmallWords().count(original)) {
      glo::ToLower(word, word + n, locale);
    } else if (KeptWords().count(original)) {
      // Acronyms stay as written.
    } else {
      glo::ToLower(word + 1, word + n, locale);
      // "MCDONALD" is "Mcdonald" by now and becomes "McDonald"; n > 2 keeps word[2] inside the
      // word.
      if (n > 2 && original[0] == 'M' && original[1] == 'C') word[2] = glo::ToUpper(word[2], locale);
      // At least two characters must follow the apostrophe, so "O'BRIEN" gives "O'Brien" while
      // "KING'S" gives "King's".
      for (std::size_t k = 0; k + 2 < n; ++k)
        if (word[k] == '\'') word[k + 1] = glo::ToUpper(word[k + 1], locale);
    }
  }
}

}  // namespace mpl
