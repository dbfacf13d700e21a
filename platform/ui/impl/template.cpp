// Parser of dialog templates and the dialog-unit arithmetic.
#include "ui_template.h"

#include <cctype>
#include <charconv>
#include <map>

namespace ui {

namespace {

// Lenient UTF-8 decoding; templates are our own files, so a bad byte only
// shows as a replacement character.
std::wstring Utf8ToWide(std::string_view s) {
  std::wstring out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the sequence; 0 marks a byte that cannot start one, such
    // as a stray continuation byte.
    const int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // Keeps the lead byte's payload bits; each continuation byte adds six more. C3 A9 gives 3,
    // then 3*64 + 0x29 = 0xE9.
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // A sequence cut off by the end of the text fails here, before the loop could read past it.
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      ok = (cb & 0xC0) == 0x80;
      c = (c << 6) | (cb & 0x3F);
    }
    if (!ok) {
      out += L'\uFFFD';
      // Only one byte is skipped, so a good character after a broken lead byte survives: C3
      // followed by "A" gives the replacement character and then "A".
      ++i;
      continue;
    }
    // One wchar_t per code point, which needs a 32-bit wchar_t for characters above U+FFFF.
    out += static_cast<wchar_t>(c);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

[[noreturn]] void Fail(std::size_t line, const std::string& what) {
  throw TemplateError_t("dialog template line " + std::to_string(line) + ": " + what);
}

// Splits a line into words; a quoted text (possibly after "key=") is one word,
// returned unescaped with a marker that it was quoted.
struct Word_t {
  std::string text;
  bool quoted = false;
};

// Quotes may open and close anywhere in a word and are dropped: text="a b"c is the single word
// text=a bc. A blank line gives no words.
std::vector<Word_t> SplitWords(std::string_view line, std::size_t lineNo) {
  std::vector<Word_t> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    Word_t w;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
      if (line[i] != '"') {
        w.text += line[i++];
        continue;
      }
      w.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // Escapes count only inside quotes. Apart from \n and \t, the character after the
        // backslash stands for itself, which is how a quote or a backslash is written.
        if (c == '\\' && i < line.size()) {
          const char e = line[i++];
          w.text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else {
          w.text += c;
        }
      }
      if (!closed) Fail(lineNo, "unterminated text");
    }
    words.push_back(std::move(w));
  }
  return words;
}

// The whole word must be a decimal number that fits an int. A minus sign is accepted; an empty
// word, a plus sign, trailing characters or an overflow end the parse.
int ToInt(const std::string& s, std::size_t lineNo) {
  int v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) Fail(lineNo, "not a number: " + s);
  return v;
}

std::uint32_t ParseFlags(const std::string& list, const std::map<std::string, std::uint32_t>& known,
                         std::size_t lineNo) {
  std::uint32_t flags = 0;
  std::size_t start = 0;
  // Empty names are passed over, so an empty list gives 0 and a trailing comma does no harm; start
  // may then equal the size, where substr still yields an empty name.
  while (start <= list.size()) {
    const std::size_t comma = list.find(',', start);
    const std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!name.empty()) {
      const auto it = known.find(name);
      if (it == known.end()) Fail(lineNo, "unknown flag: " + name);
      flags |= it->second;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return flags;
}

const std::map<std::string, std::uint32_t>& ControlFlags() {
  static const std::map<std::string, std::uint32_t> m = {
      {"hidden", kHidden},     {"disabled", kDisabled},   {"group", kGroup},       {"tabstop", kTabStop},
      {"notabstop", kNoTabStop}, {"border", kBorder},     {"left", kLeft},         {"center", kCenter},
      {"right", kRight},       {"nowrap", kNoWrap},       {"noprefix", kNoPrefix}, {"etched", kEtched},
      {"multiline", kMultiLine}, {"readonly", kReadOnly}, {"wantreturn", kWantReturn}, {"vscroll", kVScroll},
      {"hscroll", kHScroll},   {"password", kPassword},   {"number", kNumber}};
  return m;
}

const std::map<std::string, std::uint32_t>& DialogFlags() {
  static const std::map<std::string, std::uint32_t> m = {{"child", kChild},         {"visible", kVisible},
                                                         {"sysmenu", kSysMenu},     {"minimizebox", kMinimizeBox},
                                                         {"thickframe", kThickFrame}, {"center", kCentered},
                                                         {"sizegrip", kSizeGrip}};
  return m;
}

// The same static map is returned on each call, so ParseTemplate can compare an iterator from one
// call with end() from another.
const std::map<std::string, ControlKind_t>& Kinds() {
  static const std::map<std::string, ControlKind_t> m = {
      {"text", ControlKind_t::Text},   {"frame", ControlKind_t::Frame},       {"icon", ControlKind_t::Icon},
      {"group", ControlKind_t::Group}, {"button", ControlKind_t::Button},     {"defbutton", ControlKind_t::DefButton},
      {"check", ControlKind_t::Check}, {"radio", ControlKind_t::Radio},       {"edit", ControlKind_t::Edit},
      {"combo", ControlKind_t::Combo}, {"progress", ControlKind_t::Progress}};
  return m;
}

// Splits "key=value" words after the positional ones.
std::string KeyOf(const Word_t& w, std::string& value) {
  // Splits at the first '=', so the value may contain more of them. A word without one gives an
  // empty key, which the callers reject as an unknown attribute.
  const std::size_t eq = w.text.find('=');
  if (eq == std::string::npos) return {};
  value = w.text.substr(eq + 1);
  return w.text.substr(0, eq);
}

}  // namespace

// An explicit flag beats the default of the kind, and notabstop beats tabstop when both are given.
// The wizard uses the answer to find the control that gets the focus on a page.
bool ControlTemplate_t::IsTabStop() const {
  if (flags & kNoTabStop) return false;
  if (flags & kTabStop) return true;
  switch (kind) {
    case ControlKind_t::Button:
    case ControlKind_t::DefButton:
    case ControlKind_t::Check:
    case ControlKind_t::Radio:
    case ControlKind_t::Edit:
    case ControlKind_t::Combo:
      return true;
    default:
      return false;
  }
}

// The first line that is neither blank nor a comment must be the dialog statement; each such line
// after it is one control, kept in file order. The first error throws TemplateError_t, so a caller
// never gets half a template.
Template_t ParseTemplate(std::string_view text) {
  Template_t t;
  bool haveDialog = false;
  std::size_t lineNo = 0;
  while (!text.empty()) {
    // Counted before blank lines and comments are skipped, so that error messages give the line's
    // place in the text.
    ++lineNo;
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    // Accepts texts with CR LF line ends; a CR left in place would become part of the last word.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t first = line.find_first_not_of(" \t");
    // '#' starts a comment only as the first character after the indent; further along it belongs
    // to a word. The skip also ensures that words[0] exists below.
    if (first == std::string_view::npos || line[first] == '#') continue;
    const std::vector<Word_t> words = SplitWords(line, lineNo);
    const std::string& head = words[0].text;
    if (!haveDialog) {
      if (head != "dialog" || words.size() < 3) Fail(lineNo, "expected: dialog <width> <height>");
      t.cx = ToInt(words[1].text, lineNo);
      t.cy = ToInt(words[2].text, lineNo);
      // Attributes come in any order. A repeated one replaces the earlier value, so two style
      // words do not add up their flags.
      for (std::size_t k = 3; k < words.size(); ++k) {
        std::string value;
        const std::string key = KeyOf(words[k], value);
        if (key == "caption") {
          t.caption = Utf8ToWide(value);
        } else if (key == "font") {
          t.pointSize = ToInt(value, lineNo);
          if (t.pointSize <= 0 || t.pointSize > 72) Fail(lineNo, "font size out of range");
        } else if (key == "style") {
          t.flags = ParseFlags(value, DialogFlags(), lineNo);
        } else {
          Fail(lineNo, "unknown dialog attribute: " + words[k].text);
        }
      }
      if (t.cx <= 0 || t.cy <= 0) Fail(lineNo, "dialog size must be positive");
      haveDialog = true;
      continue;
    }
    const auto kind = Kinds().find(head);
    if (kind == Kinds().end()) Fail(lineNo, "unknown control kind: " + head);
    if (words.size() < 6) Fail(lineNo, "expected: <kind> <id> <x> <y> <width> <height>");
    ControlTemplate_t c;
    c.kind = kind->second;
    c.id = ToInt(words[1].text, lineNo);
    c.x = ToInt(words[2].text, lineNo);
    c.y = ToInt(words[3].text, lineNo);
    c.cx = ToInt(words[4].text, lineNo);
    c.cy = ToInt(words[5].text, lineNo);
    // Unlike a dialog, a control may have zero size, and its position may be negative.
    if (c.cx < 0 || c.cy < 0) Fail(lineNo, "negative size");
    for (std::size_t k = 6; k < words.size(); ++k) {
      std::string value;
      const std::string key = KeyOf(words[k], value);
      if (key == "text") {
        c.text = Utf8ToWide(value);
      } else if (key == "image") {
        c.image = static_cast<std::uint32_t>(ToInt(value, lineNo));
      } else if (key == "style") {
        c.flags = ParseFlags(value, ControlFlags(), lineNo);
      } else {
        Fail(lineNo, "unknown control attribute: " + words[k].text);
      }
    }
    if (c.kind == ControlKind_t::Icon && c.image == 0) Fail(lineNo, "icon without image");
    // -1 is for controls that nobody looks up, and may repeat. Any other id must be unique within
    // the dialog.
    if (c.id != -1) {
      for (const ControlTemplate_t& other : t.controls) {
        if (other.id == c.id) Fail(lineNo, "duplicate control id " + std::to_string(c.id));
      }
    }
    t.controls.push_back(std::move(c));
  }
  // Reached for an empty text or one with nothing but blank lines and comments.
  if (!haveDialog) throw TemplateError_t("dialog template: no dialog statement");
  return t;
}

BaseUnits_t BaseUnitsFromFont(int alphabetWidth, int lineHeight) {
  BaseUnits_t u;
  // Divides by 52 in two steps, rounding a half up: a width of 364 gives 14 and then 7, while 390
  // gives 15 and then 8.
  u.cx = (alphabetWidth / 26 + 1) / 2;
  u.cy = lineHeight;
  // At least 1, so that a font reporting no size does not shrink every control to nothing.
  if (u.cx < 1) u.cx = 1;
  if (u.cy < 1) u.cy = 1;
  return u;
}

namespace {
// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c) {
  // The product is formed in 64 bits so that it cannot overflow; c must be positive.
  const long long p = static_cast<long long>(a) * b;
  // Integer division cuts toward zero, so a negative product is rounded as a positive one and
  // negated again: 18/4 gives (18+2)/4 = 5, and -18/4 gives -5.
  return static_cast<int>(p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c));
}
}  // namespace

// Four horizontal units make one cx and eight vertical units one cy. With cx 7 and cy 16, a button
// of 50 by 14 units is 88 by 28 pixels, the width rounded up from 87.5.
int DluToPixelsX(int dlu, const BaseUnits_t& units) { return MulDiv(dlu, units.cx, 4); }
int DluToPixelsY(int dlu, const BaseUnits_t& units) { return MulDiv(dlu, units.cy, 8); }

}  // namespace ui
