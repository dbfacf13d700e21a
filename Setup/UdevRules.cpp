// udev's rule grammar and order, as far as the units a rule governs go.
// scripts/settings_store.py reads rules the same way, stage by stage.
#include "UdevRules.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace setup {
namespace {

thread_local std::size_t g_matches = 0;

// udev's longest line, its end included.
constexpr std::size_t kLineSize = 16384;
// Past this many releases a unit's ENV{PRODUCT} is not tried one by one.
constexpr std::size_t kMostReleases = 4096;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string SkipBlanks(const std::string& line) {
  std::size_t from = 0;
  while (from < line.size() && IsBlank(line[from])) ++from;
  return line.substr(from);
}

// The rules of a file as udev reads them: a line ends at "\n", "\r",
// "\r\n", "\n\r" or a NUL; blanks before it are skipped, comment lines too
// (also inside a continued line), and a line that ends in a backslash is
// joined to the next. A joined line of kLineSize or more is dropped; a
// single line of that length ends the file. A line continued at the end of
// the file is none.
std::vector<std::string> RuleLines(const std::string& text) {
  std::vector<std::string> rules;
  std::string continued;
  bool continuing = false, ignoring = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r' && text[end] != '\0') ++end;
    if (end - at >= kLineSize) break;
    std::string line = text.substr(at, end - at);
    at = end;
    if (at < text.size()) {
      const char first = text[at++];
      if (first != '\0' && at < text.size() && (text[at] == '\n' || text[at] == '\r') && text[at] != first) ++at;
    }
    line = SkipBlanks(line);
    if (!line.empty() && line[0] == '#') continue;
    if (continuing && !ignoring) {
      if (continued.size() + line.size() >= kLineSize) ignoring = true;
      continued += line;
      if (!ignoring) line = continued;
    }
    if (!line.empty() && line.back() == '\\') {
      if (ignoring) continue;
      line.pop_back();
      continued = line;
      continuing = true;
      continue;
    }
    if (!ignoring && !line.empty()) rules.push_back(line);
    continuing = ignoring = false;
    continued.clear();
  }
  return rules;
}

struct Pair_t {
  std::string key, attribute, op, value;
  bool hasAttribute = false;
  bool unknown = false;  // an escape this reader does not undo
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// e"...": C escapes, as udev undoes them. False where udev refuses the value.
bool Unescape(const std::string& raw, Pair_t& pair) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    if (++i >= raw.size()) return false;
    const char c = raw[i];
    static const std::string from = "abfnrtv\\\"'", to = "\a\b\f\n\r\t\v\\\"'";
    if (const std::size_t k = from.find(c); k != std::string::npos) {
      out += to[k];
    } else if (c == 's') {
      out += ' ';
    } else if (c == 'x') {
      const int a = i + 1 < raw.size() ? HexDigit(raw[i + 1]) : -1, b = i + 2 < raw.size() ? HexDigit(raw[i + 2]) : -1;
      if (a < 0 || b < 0 || (a == 0 && b == 0)) return false;
      out += static_cast<char>(a * 16 + b);
      i += 2;
    } else if (c >= '0' && c <= '7') {
      if (i + 2 >= raw.size() || raw[i + 1] < '0' || raw[i + 1] > '7' || raw[i + 2] < '0' || raw[i + 2] > '7') return false;
      const int v = (c - '0') * 64 + (raw[i + 1] - '0') * 8 + (raw[i + 2] - '0');
      if (v == 0 || v > 255) return false;
      out += static_cast<char>(v);
      i += 2;
    } else if (c == 'u' || c == 'U') {
      pair.unknown = true;
      return true;
    } else {
      return false;
    }
  }
  pair.value = out;
  return true;
}

// The pairs of a rule; false where udev cannot read one, and so drops the line.
bool Pairs(const std::string& rule, std::vector<Pair_t>& pairs) {
  std::size_t at = 0;
  for (;;) {
    while (at < rule.size() && (IsBlank(rule[at]) || rule[at] == ',')) ++at;
    if (at >= rule.size()) return true;
    Pair_t pair;
    std::size_t end = at;
    for (; end < rule.size(); ++end) {
      const char c = rule[end];
      if (IsBlank(c) || c == '=' || c == '{') break;
      if ((c == '+' || c == '-' || c == '!' || c == ':') && end + 1 < rule.size() && rule[end + 1] == '=') break;
    }
    if (end >= rule.size()) return false;
    pair.key = rule.substr(at, end - at);
    at = end;
    if (rule[at] == '{') {
      const std::size_t close = rule.find('}', at + 1);
      if (close == std::string::npos) return false;
      pair.attribute = rule.substr(at + 1, close - at - 1);
      pair.hasAttribute = true;
      at = close + 1;
    }
    while (at < rule.size() && IsBlank(rule[at])) ++at;
    for (const char* op : {"==", "!=", "+=", "-=", ":=", "="}) {
      if (rule.compare(at, std::char_traits<char>::length(op), op) == 0) {
        pair.op = op;
        break;
      }
    }
    if (pair.op.empty()) return false;
    at += pair.op.size();
    while (at < rule.size() && IsBlank(rule[at])) ++at;
    const bool escaped = at < rule.size() && rule[at] == 'e';
    if (escaped) ++at;
    if (at >= rule.size() || rule[at] != '"') return false;
    ++at;
    std::string raw;
    bool closed = false;
    for (; at < rule.size(); ++at) {
      if (rule[at] == '"') {
        closed = true;
        ++at;
        break;
      }
      if (rule[at] == '\\' && at + 1 < rule.size() && (escaped || rule[at + 1] == '"')) {
        if (escaped) raw += rule[at];
        ++at;
      }
      raw += rule[at];
    }
    if (!closed) return false;
    if (escaped) {
      if (!Unescape(raw, pair)) return false;
    } else {
      pair.value = raw;
    }
    pairs.push_back(std::move(pair));
  }
}

bool IsMatch(const std::string& op) { return op == "==" || op == "!="; }

bool OneOf(const std::string& s, std::initializer_list<const char*> all) {
  for (const char* one : all)
    if (s == one) return true;
  return false;
}

// Whether udev takes the pair: a key it knows, with an operator and an
// attribute that key takes.
bool Valid(const Pair_t& p) {
  const std::string& k = p.key;
  const bool match = IsMatch(p.op), assign = !match && p.op != "-=";
  bool attribute = false;  // must it have one (else it must not)
  bool opOk = false;
  if (OneOf(k, {"ACTION", "DEVPATH", "KERNEL", "SUBSYSTEM", "DRIVER", "KERNELS", "SUBSYSTEMS", "DRIVERS", "TAGS",
                "RESULT"})) {
    opOk = match;
  } else if (OneOf(k, {"ATTRS", "CONST"})) {
    opOk = match;
    attribute = true;
    if (k == "CONST" && !OneOf(p.attribute, {"arch", "virt"})) return false;
  } else if (k == "TEST") {
    return match;
  } else if (OneOf(k, {"ENV", "ATTR", "SYSCTL"})) {
    opOk = match || assign;
    attribute = true;
    if (k == "ENV" && !match &&
        OneOf(p.attribute, {"ACTION", "DEVLINKS", "DEVNAME", "DEVPATH", "DEVTYPE", "DRIVER", "IFINDEX", "MAJOR",
                            "MINOR", "SEQNUM", "SUBSYSTEM", "TAGS"})) {
      return false;
    }
  } else if (OneOf(k, {"PROGRAM", "NAME", "SYMLINK"})) {
    opOk = match || assign;
  } else if (k == "TAG") {
    opOk = true;
  } else if (OneOf(k, {"OWNER", "GROUP", "MODE", "OPTIONS"})) {
    opOk = assign;
  } else if (k == "SECLABEL") {
    opOk = assign;
    attribute = true;
  } else if (k == "RUN") {
    return assign && (!p.hasAttribute || OneOf(p.attribute, {"program", "builtin"}));
  } else if (k == "IMPORT") {
    return p.op != "-=" && OneOf(p.attribute, {"program", "builtin", "file", "db", "cmdline", "parent"});
  } else if (OneOf(k, {"GOTO", "LABEL"})) {
    opOk = p.op == "=";
  } else {
    return false;
  }
  return opOk && p.hasAttribute == attribute;
}

enum Tri_t { kNo, kMaybe, kYes };

// What a line can tell of the units it names.
enum class Names_t { None, Vendor, Product, Triple };

Names_t UnitNames(const Pair_t& p) {
  if (p.key == "ATTR" || p.key == "ATTRS") {
    if (p.attribute == "idVendor") return Names_t::Vendor;
    if (p.attribute == "idProduct") return Names_t::Product;
  } else if (p.key == "ENV") {
    if (p.attribute == "ID_VENDOR_ID" || p.attribute == "ID_USB_VENDOR_ID") return Names_t::Vendor;
    if (p.attribute == "ID_MODEL_ID" || p.attribute == "ID_USB_MODEL_ID") return Names_t::Product;
    if (p.attribute == "PRODUCT") return Names_t::Triple;
  }
  return Names_t::None;
}

// The keys that bear on a unit's access: a line setting one of them governs.
bool Governs(const Pair_t& p) {
  return !IsMatch(p.op) && OneOf(p.key, {"OWNER", "GROUP", "MODE", "TAG", "SECLABEL", "RUN"});
}

struct Line_t {
  std::vector<Pair_t> matches;  // match keys
  std::vector<Pair_t> envSets;  // ENV assignments
  bool governs = false;
  bool importsUsbId = false;
  std::string label;
  std::size_t jump = 0;  // the index of the GOTO's label, or 0 for none
  std::string jumpLabel;
};

// The lines udev keeps of a file, GOTOs resolved to the first LABEL after them.
std::vector<Line_t> ParseFile(const std::string& text) {
  std::vector<Line_t> lines;
  std::vector<std::string> gotos;
  for (const std::string& rule : RuleLines(text)) {
    std::vector<Pair_t> pairs;
    if (!Pairs(rule, pairs)) continue;
    if (!std::all_of(pairs.begin(), pairs.end(), Valid)) continue;
    Line_t line;
    std::string jump;
    bool effect = false;
    for (Pair_t& p : pairs) {
      if (p.key == "GOTO") {
        if (jump.empty()) jump = p.value;
      } else if (p.key == "LABEL") {
        line.label = p.value;
      } else if (IsMatch(p.op) || p.key == "PROGRAM" || p.key == "IMPORT") {
        if (p.key == "IMPORT") {
          effect = true;
          if (p.attribute == "builtin" && p.value.compare(0, 6, "usb_id") == 0 &&
              (p.value.size() == 6 || IsBlank(p.value[6]))) {
            line.importsUsbId = true;
          }
          continue;
        }
        line.matches.push_back(std::move(p));
      } else {
        effect = true;
        line.governs = line.governs || Governs(p);
        if (p.key == "ENV") line.envSets.push_back(std::move(p));
      }
    }
    if (!effect && jump.empty() && line.label.empty()) continue;  // it takes no effect
    lines.push_back(std::move(line));
    gotos.push_back(jump);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (gotos[i].empty()) continue;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      if (lines[j].label == gotos[i]) {
        lines[i].jump = j;
        lines[i].jumpLabel = gotos[i];
        break;
      }
    }
  }
  return lines;
}

// A property of the unit as udev sees it: its value where known, and
// whether it follows from the unit's ids (set by a line those let through).
struct Property_t {
  bool known = false;
  std::string value;
  bool derived = false;
};

struct Unit_t {
  UsbUnitId_t id;
  std::string head;  // PRODUCT up to the release: "vendor/product/"
  std::map<std::string, Property_t> env;
  bool usbId = false;  // usb_id's properties are there
};

Tri_t Meets(const Pair_t& p, const std::string& value) {
  return UdevValueMatches(p.value, value) == (p.op == "==") ? kYes : kNo;
}

// The alternatives of PRODUCT patterns that can meet "head<release>", and
// the part of each that the release can meet.
bool Compatible(const std::string& alternative, const std::string& head, std::string& part) {
  std::size_t literal = 0;
  while (literal < alternative.size() && !std::strchr("*?[\\", alternative[literal])) ++literal;
  const std::size_t n = std::min(literal, head.size());
  if (alternative.compare(0, n, head, 0, n) != 0) return false;
  part = literal >= head.size() ? alternative.substr(head.size()) : alternative;
  return true;
}

// The releases that can make a difference to the patterns: a hexadecimal
// digit stands for every digit the patterns cannot tell from it (the same
// literal and bracket tests), and "0" for itself, as a release has no
// leading zero.
std::vector<std::string> Releases(const std::vector<std::string>& parts, bool& tooMany) {
  std::string literals;
  std::vector<std::string> brackets;
  for (const std::string& s : parts) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '*' || s[i] == '?') continue;
      if (s[i] == '\\' && i + 1 < s.size()) {
        literals += s[++i];
      } else if (s[i] == '[') {
        std::size_t close = i + 1;
        if (close < s.size() && s[close] == '!') ++close;
        if (close < s.size() && s[close] == ']') ++close;
        close = s.find(']', close);
        if (close == std::string::npos) {
          literals += s[i];
        } else {
          brackets.push_back(s.substr(i, close - i + 1));
          // A class name or an escape in brackets: each digit is told apart.
          if (brackets.back().find_first_of("[\\", 1) != std::string::npos) literals += "0123456789abcdef";
          i = close;
        }
      } else {
        literals += s[i];
      }
    }
  }
  static const char digits[] = "0123456789abcdef";
  std::vector<std::string> classes;
  std::string representatives;
  for (const char d : std::string(digits)) {
    std::string mark(1, d == '0' ? '0' : '1');
    for (const char l : literals) mark += d == l ? '1' : '0';
    const std::string one(1, d);
    for (const std::string& b : brackets) mark += ::fnmatch(b.c_str(), one.c_str(), 0) == 0 ? '1' : '0';
    if (std::find(classes.begin(), classes.end(), mark) == classes.end()) {
      classes.push_back(mark);
      representatives += d;
    }
  }
  const std::size_t k = representatives.size();
  std::size_t count = 1, power = 1;
  for (int length = 1; length <= 4; ++length, power *= k) count += (k - 1) * power;
  tooMany = count > kMostReleases;
  std::vector<std::string> releases{"0"};
  if (tooMany) return releases;
  std::vector<std::string> level;
  for (const char d : representatives.substr(1)) level.emplace_back(1, d);
  for (int length = 1; length <= 4; ++length) {
    releases.insert(releases.end(), level.begin(), level.end());
    if (length == 4) break;
    std::vector<std::string> next;
    for (const std::string& r : level)
      for (const char d : representatives) next.push_back(r + d);
    level.swap(next);
  }
  return releases;
}

// The PRODUCT keys of a line on the unit, whose release is not known.
Tri_t MeetsTriples(const std::vector<const Pair_t*>& keys, const Unit_t& unit) {
  std::vector<std::string> parts;
  std::vector<bool> any(keys.size(), false);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string& pattern = keys[i]->value;
    std::size_t at = 0;
    for (;;) {
      const std::size_t bar = pattern.find('|', at);
      std::string part;
      if (Compatible(pattern.substr(at, bar == std::string::npos ? std::string::npos : bar - at), unit.head, part)) {
        parts.push_back(part);
        any[i] = true;
      }
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
  }
  // A pattern no release can meet is told without trying one.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!any[i] && keys[i]->op == "==") return kNo;
  }
  bool tooMany = false;
  const std::vector<std::string> releases = Releases(parts, tooMany);
  if (tooMany) return kMaybe;
  std::size_t met = 0;
  for (const std::string& release : releases) {
    bool all = true;
    for (std::size_t i = 0; i < keys.size() && all; ++i) {
      all = any[i] ? Meets(*keys[i], unit.head + release) == kYes : keys[i]->op == "!=";
    }
    if (all) ++met;
  }
  return met == 0 ? kNo : met == releases.size() ? kYes : kMaybe;
}

// Names a USB unit's kernel name can take: "bus-port[.port...]".
const std::vector<std::string> kKernelNames{"1-1", "1-2", "2-1", "3-4", "1-10", "1-1.1", "1-1.4", "2-3.2", "1-1.2.3"};
// The events that give a unit its access: plugged in, bound to its driver
// ("usb", which it has from then on), triggered again.
const std::vector<std::string> kActions{"add", "bind", "change"};
const std::vector<std::string> kDrivers{"", "usb"};

// A key on a value the unit takes one of.
Tri_t MeetsAny(const Pair_t& p, const std::vector<std::string>& values) {
  std::size_t met = 0;
  for (const std::string& value : values) met += Meets(p, value) == kYes;
  return met == 0 ? kNo : met == values.size() ? kYes : kMaybe;
}

// usb_id's properties beside those the unit has.
void ImportUsbId(Unit_t& unit) {
  if (unit.usbId) return;
  unit.usbId = true;
  unit.env["ID_BUS"] = {true, "usb", false};
}

struct Judged_t {
  Tri_t result = kYes;
  bool onIds = false;  // a key on the ids (or one derived from them) decides or may decide
  bool byIdsOnly = true;  // every key that fails is on the ids
};

Judged_t Judge(const Line_t& line, const Unit_t& unit) {
  Judged_t j;
  std::vector<const Pair_t*> triples;
  const auto take = [&j](Tri_t r, bool onIds) {
    if (onIds) j.onIds = true;
    if (r == kNo && !onIds) j.byIdsOnly = false;
    j.result = std::min(j.result, r);
  };
  for (const Pair_t& p : line.matches) {
    const Names_t names = UnitNames(p);
    Tri_t r = kMaybe;
    bool onIds = names != Names_t::None;
    if (p.unknown) {
      r = kMaybe;
    } else if (names == Names_t::Triple) {
      triples.push_back(&p);
      continue;
    } else if (names != Names_t::None && (p.key == "ATTR" || p.key == "ATTRS" || unit.usbId)) {
      r = Meets(p, names == Names_t::Vendor ? unit.id.first : unit.id.second);
      // A device above the unit (its hub) may meet an ATTRS key the unit does not.
      if (p.key == "ATTRS" && r == kNo && p.op == "!=") r = kMaybe;
    } else if (names != Names_t::None) {
      r = Meets(p, "");  // not there yet: empty
      onIds = false;
    } else if (p.key == "SUBSYSTEM") {
      r = Meets(p, "usb");
    } else if (p.key == "SUBSYSTEMS" || p.key == "DRIVERS") {
      r = Meets(p, "usb");
      if (r == kNo) r = kMaybe;  // a device above the unit
    } else if (p.key == "ACTION" || (p.key == "ENV" && p.attribute == "ACTION")) {
      r = MeetsAny(p, kActions);
    } else if (p.key == "DRIVER" || (p.key == "ENV" && p.attribute == "DRIVER")) {
      r = MeetsAny(p, kDrivers);
    } else if (p.key == "KERNEL" || p.key == "KERNELS") {
      r = MeetsAny(p, kKernelNames);
      if (p.key == "KERNELS" && r == kNo) r = kMaybe;
    } else if (p.key == "ENV") {
      const auto it = unit.env.find(p.attribute);
      if (it != unit.env.end()) {
        r = it->second.known ? Meets(p, it->second.value) : kMaybe;
        onIds = it->second.derived;
      }
    }
    take(r, onIds);
  }
  if (!triples.empty()) {
    take(MeetsTriples(triples, unit), true);
  }
  if (j.result == kYes) j.byIdsOnly = false;
  return j;
}

Unit_t MakeUnit(const UsbUnitId_t& id, bool usbId) {
  Unit_t unit;
  unit.id = id;
  char head[24];
  std::snprintf(head, sizeof head, "%lx/%lx/", std::strtoul(id.first.c_str(), nullptr, 16),
                std::strtoul(id.second.c_str(), nullptr, 16));
  unit.head = head;
  for (const auto& [key, value] : {std::pair{"SUBSYSTEM", "usb"}, {"DEVTYPE", "usb_device"}, {"MAJOR", "189"}}) {
    unit.env[key] = {true, value, false};
  }
  if (usbId) ImportUsbId(unit);
  return unit;
}

}  // namespace

std::vector<std::string> UdevRuleFolders(const std::string& administrators) {
  return {administrators, "/run/udev/rules.d", "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d",
          "/lib/udev/rules.d"};
}

std::vector<UdevRuleFile_t> RulesUdevReads(const std::vector<std::string>& folders,
                                           const std::vector<std::string>& notRead,
                                           const std::vector<std::string>& gone) {
  std::map<std::string, std::string> chosen;  // name -> path, or "" where hidden
  for (std::size_t f = 0; f < folders.size(); ++f) {
    DIR* dir = ::opendir(folders[f].c_str());
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.empty() || name[0] == '.' || name.size() < 6 || name.compare(name.size() - 6, 6, ".rules") != 0) continue;
      if (chosen.count(name)) continue;
      if (f == 0 && std::find(gone.begin(), gone.end(), name) != gone.end()) continue;
      const std::string path = folders[f] + "/" + name;
      struct stat st{};
      if (::stat(path.c_str(), &st) != 0) {
        // One that is there yet cannot be looked at may be any rule; a broken link is none.
        if (errno != ENOENT) chosen[name] = path;
        continue;
      }
      if (S_ISCHR(st.st_mode)) {
        // A link to /dev/null hides the name.
        char real[PATH_MAX];
        if (::realpath(path.c_str(), real) && std::strcmp(real, "/dev/null") == 0) chosen[name] = "";
        continue;
      }
      if (S_ISREG(st.st_mode)) chosen[name] = path;
    }
    ::closedir(dir);
  }
  std::vector<UdevRuleFile_t> files;
  for (const auto& [name, path] : chosen) {
    if (path.empty() || std::find(notRead.begin(), notRead.end(), name) != notRead.end()) continue;
    UdevRuleFile_t file;
    file.path = path;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st{};
    file.readable = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[65536];
    for (ssize_t n; file.readable && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        file.readable = false;
      } else {
        file.text.append(buffer, static_cast<std::size_t>(n));
      }
    }
    if (fd >= 0) ::close(fd);
    if (!file.readable) file.text.clear();
    files.push_back(std::move(file));
  }
  return files;
}

std::vector<GoverningRule_t> GoverningRules(const std::vector<UdevRuleFile_t>& files,
                                            const std::vector<UsbUnitId_t>& ids) {
  std::vector<std::vector<Line_t>> parsed;
  bool imports = false;
  for (const UdevRuleFile_t& file : files) {
    parsed.push_back(file.readable ? ParseFile(file.text) : std::vector<Line_t>{});
    for (const Line_t& line : parsed.back()) imports = imports || line.importsUsbId;
  }
  std::vector<std::vector<bool>> governed(files.size(), std::vector<bool>(ids.size(), false));
  for (std::size_t u = 0; u < ids.size(); ++u) {
    // Where no rule brings in usb_id's properties (a folder of tests), the unit has them throughout.
    Unit_t unit = MakeUnit(ids[u], !imports);
    for (std::size_t f = 0; f < files.size(); ++f) {
      if (!files[f].readable) {
        governed[f][u] = true;
        continue;
      }
      const std::vector<Line_t>& lines = parsed[f];
      std::set<std::string> guards;  // labels that lines wait for, reached only by the unit's ids
      for (std::size_t i = 0; i < lines.size();) {
        const Line_t& line = lines[i];
        if (!line.label.empty()) guards.erase(line.label);
        const Judged_t j = Judge(line, unit);
        if (j.result != kNo) {
          const bool narrowed = j.onIds || !guards.empty();
          if (line.governs && narrowed) governed[f][u] = true;
          if (line.importsUsbId) ImportUsbId(unit);
          for (const Pair_t& p : line.envSets) {
            Property_t& property = unit.env[p.attribute];
            const bool literal = p.op != "+=" && p.value.find_first_of("$%") == std::string::npos;
            property = {j.result == kYes && literal && !p.unknown, p.value, narrowed};
          }
        }
        if (line.jump != 0) {
          if (j.result == kYes) {
            i = line.jump;
            continue;
          }
          if (j.onIds && j.byIdsOnly) guards.insert(line.jumpLabel);
        }
        ++i;
      }
    }
  }
  std::vector<GoverningRule_t> found;
  for (std::size_t f = 0; f < files.size(); ++f) {
    GoverningRule_t rule{files[f].path, {}};
    for (std::size_t u = 0; u < ids.size(); ++u)
      if (governed[f][u]) rule.ids.push_back(ids[u]);
    if (!rule.ids.empty()) found.push_back(std::move(rule));
  }
  return found;
}

bool UdevValueMatches(const std::string& pattern, const std::string& value) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t bar = pattern.find('|', at);
    const std::string one = pattern.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
    ++g_matches;
    if (::fnmatch(one.c_str(), value.c_str(), 0) == 0) return true;
    if (bar == std::string::npos) return false;
    at = bar + 1;
  }
}

std::size_t UdevPatternMatches() { return g_matches; }

}  // namespace setup
