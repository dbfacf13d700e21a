// udev's rule grammar, as far as the units a rule names go.
#include "UdevRules.h"

#include <fnmatch.h>

#include <cstdio>
#include <cstdlib>

namespace setup {
namespace {

// What udev skips before a line and between the pairs of a rule.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The rules of a file: udev ends a line at "\n", "\r", "\r\n", "\n\r" or a
// NUL, skips the blanks that begin one, skips comment lines (also inside a
// continued line), and joins a line that ends in a backslash to the next.
// A line continued at the end of the file is no rule.
std::vector<std::string> RuleLines(const std::string& text) {
  std::vector<std::string> rules;
  std::string continued;
  bool continuing = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r' && text[end] != '\0') ++end;
    std::string line = text.substr(at, end - at);
    at = end;
    if (at < text.size()) {
      const char first = text[at++];
      if (first != '\0' && at < text.size() && (text[at] == '\n' || text[at] == '\r') && text[at] != first) ++at;
    }
    std::size_t from = 0;
    while (from < line.size() && IsBlank(line[from])) ++from;
    line.erase(0, from);
    if (!line.empty() && line[0] == '#') continue;
    if (continuing) line = continued + line;
    if (!line.empty() && line.back() == '\\') {
      line.pop_back();
      continued = line;
      continuing = true;
      continue;
    }
    continuing = false;
    continued.clear();
    if (!line.empty()) rules.push_back(line);
  }
  return rules;
}

struct Pair_t {
  std::string key, attribute, op, value;
  bool escaped = false;  // e"...": C escapes, which this reader does not undo
};

// The pairs of a rule, up to the first that udev cannot read.
std::vector<Pair_t> Pairs(const std::string& rule) {
  std::vector<Pair_t> pairs;
  std::size_t at = 0;
  for (;;) {
    while (at < rule.size() && (IsBlank(rule[at]) || rule[at] == ',')) ++at;
    if (at >= rule.size()) break;
    Pair_t pair;
    std::size_t end = at;
    for (; end < rule.size(); ++end) {
      const char c = rule[end];
      if (IsBlank(c) || c == '=' || c == '{') break;
      if ((c == '+' || c == '-' || c == '!' || c == ':') && end + 1 < rule.size() && rule[end + 1] == '=') break;
    }
    if (end >= rule.size()) break;
    pair.key = rule.substr(at, end - at);
    at = end;
    if (rule[at] == '{') {
      const std::size_t close = rule.find('}', at + 1);
      if (close == std::string::npos) break;
      pair.attribute = rule.substr(at + 1, close - at - 1);
      at = close + 1;
    }
    while (at < rule.size() && IsBlank(rule[at])) ++at;
    for (const char* op : {"==", "!=", "+=", "-=", ":=", "="}) {
      if (rule.compare(at, std::char_traits<char>::length(op), op) == 0) {
        pair.op = op;
        break;
      }
    }
    if (pair.op.empty()) break;
    at += pair.op.size();
    while (at < rule.size() && IsBlank(rule[at])) ++at;
    if (at < rule.size() && rule[at] == 'e') {
      pair.escaped = true;
      ++at;
    }
    if (at >= rule.size() || rule[at] != '"') break;
    ++at;
    bool closed = false;
    for (; at < rule.size(); ++at) {
      if (rule[at] == '"') {
        closed = true;
        ++at;
        break;
      }
      if (rule[at] == '\\' && at + 1 < rule.size() && rule[at + 1] == '"') ++at;
      pair.value += rule[at];
    }
    if (!closed) break;
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

enum class Names_t { Vendor, Product, ProductTriple };

// A match key on a unit's ids.
struct UnitKey_t {
  Names_t names;
  bool equal;
  // Whether the key tells anything of the unit itself: an ATTRS key that
  // must differ is met by any device above it, and an escaped value is
  // not read here.
  bool tells;
  std::string value;
};

bool UnitKey(const Pair_t& pair, UnitKey_t& key) {
  if (pair.op != "==" && pair.op != "!=") return false;
  const bool attr = pair.key == "ATTR" || pair.key == "ATTRS";
  if (attr && pair.attribute == "idVendor") {
    key.names = Names_t::Vendor;
  } else if (attr && pair.attribute == "idProduct") {
    key.names = Names_t::Product;
  } else if (pair.key == "ENV" && pair.attribute == "ID_VENDOR_ID") {
    key.names = Names_t::Vendor;
  } else if (pair.key == "ENV" && pair.attribute == "ID_MODEL_ID") {
    key.names = Names_t::Product;
  } else if (pair.key == "ENV" && pair.attribute == "PRODUCT") {
    key.names = Names_t::ProductTriple;
  } else {
    return false;
  }
  key.equal = pair.op == "==";
  key.tells = !pair.escaped && !(pair.key == "ATTRS" && !key.equal);
  key.value = pair.value;
  return true;
}

bool Meets(const UnitKey_t& key, const std::string& value) { return UdevValueMatches(key.value, value) == key.equal; }

// The kernel's PRODUCT of a unit: "vendor/product/release" in hexadecimal
// without leading zeros; the release is not known here, so any will do.
bool CanMatch(const std::vector<UnitKey_t>& keys, const UsbUnitId_t& id) {
  std::vector<const UnitKey_t*> triples;
  for (const UnitKey_t& key : keys) {
    if (!key.tells) continue;
    if (key.names == Names_t::ProductTriple) {
      triples.push_back(&key);
    } else if (!Meets(key, key.names == Names_t::Vendor ? id.first : id.second)) {
      return false;
    }
  }
  if (triples.empty()) return true;
  char text[24];
  const unsigned vendor = static_cast<unsigned>(std::strtoul(id.first.c_str(), nullptr, 16));
  const unsigned product = static_cast<unsigned>(std::strtoul(id.second.c_str(), nullptr, 16));
  for (unsigned release = 0; release <= 0xFFFF; ++release) {
    std::snprintf(text, sizeof text, "%x/%x/%x", vendor, product, release);
    bool all = true;
    for (const UnitKey_t* key : triples) all = all && Meets(*key, text);
    if (all) return true;
  }
  return false;
}

}  // namespace

bool UdevValueMatches(const std::string& pattern, const std::string& value) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t bar = pattern.find('|', at);
    const std::string one = pattern.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
    if (::fnmatch(one.c_str(), value.c_str(), 0) == 0) return true;
    if (bar == std::string::npos) return false;
    at = bar + 1;
  }
}

std::vector<UsbUnitId_t> GovernedUnits(const std::string& text, const std::vector<UsbUnitId_t>& ids) {
  std::vector<bool> governed(ids.size(), false);
  for (const std::string& rule : RuleLines(text)) {
    std::vector<UnitKey_t> keys;
    for (const Pair_t& pair : Pairs(rule)) {
      UnitKey_t key;
      if (UnitKey(pair, key)) keys.push_back(key);
    }
    if (keys.empty()) continue;
    for (std::size_t i = 0; i < ids.size(); ++i) governed[i] = governed[i] || CanMatch(keys, ids[i]);
  }
  std::vector<UsbUnitId_t> found;
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (governed[i]) found.push_back(ids[i]);
  return found;
}

}  // namespace setup
