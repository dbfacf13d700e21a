/*
 * Looks up string tables and named data blocks, either those compiled into the running program or
 * those in a catalogue file loaded from disk. Registrar_t objects add entries to one shared
 * registry, the program module merges the registry's STRING tables on first use, and LoadCatalogue
 * builds a separate Module_t from a sectioned text file. Both kinds of module go through the same
 * string parser, so LoadString treats them alike. Failures return false or null after setting the
 * syserr last error. Registration takes no lock and has to be finished before the first lookup.
 */
#include "rsc.h"

#include "syserr.h"

#include <elf.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace rsc {

namespace {

// The three codes tell callers how far a search got: the container held no usable data, the kind
// or section was absent, or the kind exists without that name.
constexpr std::uint32_t kResourceDataNotFound = 1812;
constexpr std::uint32_t kResourceTypeNotFound = 1813;
constexpr std::uint32_t kResourceNameNotFound = 1814;
constexpr std::string_view kCatalogueMagic = "ZIRAREROZ-CATALOGUE 1";
// Applies to the ELF section only; exactly 65536 bytes still passes.
constexpr std::size_t kMaxVersionBlock = 64 * 1024;

// A function-local static is constructed on first call, so registrars running during static
// initialization in other translation units find a live vector whatever their order.
std::vector<Entry_t>& Registry() {
  static std::vector<Entry_t> entries;
  return entries;
}

// Ignores case for ASCII letters only; other bytes must match exactly, independent of locale.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// Lenient UTF-8: a malformed sequence becomes U+FFFD.
std::wstring DecodeUtf8(std::string_view s) {
  std::wstring out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length, with 0 for a stray continuation byte. For example
    // C3 A9 has length 2, starts with c = 3, and becomes (3 << 6) | 0x29 = 0xE9.
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      ok = (cb & 0xC0) == 0x80;
      c = (c << 6) | (cb & 0x3F);
    }
    if (!ok) {
      out += L'\uFFFD';
      // Advancing a single byte lets decoding resume at the next possible lead byte. A truncated
      // E2 82 at the end therefore gives two U+FFFD.
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

// Parses a string table; false at the first malformed line (its number in badLine).
bool ParseStrings(std::string_view text, std::map<std::uint32_t, std::wstring>& out, std::size_t& badLine,
                  std::uint32_t& duplicate) {
  std::size_t lineNo = 0;
  duplicate = 0;
  while (!text.empty()) {
    // Blank lines and # lines are counted too, so badLine is the 1-based line number within this
    // table.
    ++lineNo;
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab = line.find('\t');
    std::uint32_t id = 0;
    // An id is 1 to 10 decimal digits directly before the first tab; later tabs belong to the
    // text.
    bool ok = tab != std::string_view::npos && tab > 0 && tab <= 10;
    for (std::size_t k = 0; ok && k < tab; ++k) {
      ok = line[k] >= '0' && line[k] <= '9';
      id = id * 10 + static_cast<std::uint32_t>(line[k] - '0');
    }
    if (!ok) {
      badLine = lineNo;
      return false;
    }
    std::string raw;
    for (std::size_t k = tab + 1; k < line.size(); ++k) {
      // A backslash before a character other than n, r or t yields that character, so a doubled
      // backslash gives one. A backslash ending the line stays as it is.
      if (line[k] == '\\' && k + 1 < line.size()) {
        const char e = line[++k];
        raw += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
      } else {
        raw += line[k];
      }
    }
    // emplace keeps the text already stored for an id, and duplicate records the first clash.
    // Parsing carries on, leaving the caller to decide whether a clash matters.
    if (!out.emplace(id, DecodeUtf8(raw)).second && duplicate == 0) duplicate = id;
  }
  return true;
}

std::string SelfPath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink adds no terminator, so the length has to come from n. Failure gives an empty path.
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Returns false so that callers can set the error and leave in one statement.
bool Fail(std::uint32_t code) {
  syserr::SetLastError(code);
  return false;
}

bool ReadFile(const std::string& path, std::string& bytes) {
  std::ifstream f(path, std::ios::binary);
  // The C++ standard does not require a stream to set errno, hence the fallback when it is 0.
  if (!f) return Fail(syserr::FromErrno(errno ? errno : ENOENT));
  bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// The sections of a catalogue, by their bracketed names.
bool SplitCatalogue(const std::string& text, std::map<std::string, std::string>& sections) {
  if (text.compare(0, kCatalogueMagic.size(), kCatalogueMagic) != 0) return false;
  std::string current;
  std::size_t pos = text.find('\n');
  while (pos != std::string::npos && pos + 1 <= text.size()) {
    const std::size_t start = pos + 1;
    pos = text.find('\n', start);
    std::string line = text.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      current = line.substr(1, line.size() - 2);
      // Creates the section even if no lines follow, so that an empty section still counts as
      // present. A repeated header adds to the earlier text.
      sections[current];
      continue;
    }
    // Lines ahead of the first header are dropped, and CRLF endings come out as plain newlines.
    if (!current.empty()) sections[current] += line + "\n";
  }
  return true;
}

// Relies on the caller having checked the ELF magic; only the class and the section table layout
// are checked here.
bool ReadElfSection(const std::string& path, const char* wanted, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return Fail(syserr::FromErrno(errno ? errno : ENOENT));
  Elf64_Ehdr eh{};
  // The entry size must equal Elf64_Shdr because the table is read straight into an array of them,
  // and e_shstrndx must be in range because it indexes that array.
  if (!f.read(reinterpret_cast<char*>(&eh), sizeof eh) || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shnum > 4096 || eh.e_shstrndx >= eh.e_shnum) {
    return Fail(kResourceDataNotFound);
  }
  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  f.seekg(static_cast<std::streamoff>(eh.e_shoff));
  if (!f.read(reinterpret_cast<char*>(sh.data()), static_cast<std::streamsize>(sh.size() * sizeof(Elf64_Shdr)))) {
    return Fail(kResourceDataNotFound);
  }
  const Elf64_Shdr& names = sh[eh.e_shstrndx];
  if (names.sh_size > 1024 * 1024) return Fail(kResourceDataNotFound);
  std::string strtab(names.sh_size, '\0');
  f.seekg(static_cast<std::streamoff>(names.sh_offset));
  if (!f.read(strtab.data(), static_cast<std::streamsize>(strtab.size()))) return Fail(kResourceDataNotFound);
  for (const Elf64_Shdr& s : sh) {
    // With sh_name inside strtab, strcmp stops at the string's own terminator at the latest.
    if (s.sh_name >= strtab.size() || std::strcmp(strtab.c_str() + s.sh_name, wanted) != 0) continue;
    // A NOBITS section occupies no bytes in the file, so there is nothing to read.
    if (s.sh_type == SHT_NOBITS || s.sh_size > kMaxVersionBlock) return Fail(kResourceDataNotFound);
    out.assign(s.sh_size, '\0');
    f.seekg(static_cast<std::streamoff>(s.sh_offset));
    if (!f.read(out.data(), static_cast<std::streamsize>(out.size()))) return Fail(kResourceDataNotFound);
    // Cuts the block at its first NUL, dropping any padding behind it.
    out.resize(out.find('\0') == std::string::npos ? out.size() : out.find('\0'));
    return true;
  }
  return Fail(kResourceTypeNotFound);
}

}  // namespace

// A source of strings. When program is true, FindResource serves data from the registry; a
// catalogue leaves it false.
class Module_t {
 public:
  std::string file;
  bool program = false;
  std::map<std::uint32_t, std::wstring> strings;
  std::map<std::string, std::string> sections;  // catalogues only
};

namespace {

// The program's string table: every module's strings.txt, merged once.
const Module_t& Program() {
  // The initializer runs once, even with concurrent first callers. Entries registered afterwards
  // would be visible to FindResource but their strings would be missing here.
  static const Module_t module = [] {
    Module_t m;
    m.program = true;
    m.file = SelfPath();
    for (const Entry_t& e : Registry()) {
      if (!SameName(e.kind, "STRING")) continue;
      std::size_t badLine = 0;
      std::uint32_t duplicate = 0;
      const std::string_view text(reinterpret_cast<const char*>(e.data), e.size);
      // All tables merge into one map, so an id has to be unique across every registered module,
      // not just within its own table.
      if (!ParseStrings(text, m.strings, badLine, duplicate) || duplicate != 0) {
        // A broken table is a build mistake; every test run catches it.
        std::fprintf(stderr, "string table of %s: %s %zu\n", e.name, duplicate ? "duplicate id" : "bad line",
                     duplicate ? static_cast<std::size_t>(duplicate) : badLine);
        std::abort();
      }
    }
    return m;
  }();
  return module;
}

}  // namespace

Registrar_t::Registrar_t(const Entry_t* entries, std::size_t count) {
  Registry().insert(Registry().end(), entries, entries + count);
}

const Module_t* ProgramModule() { return &Program(); }

// Each successful call adds a new module, even for a path loaded before. The static list owns it,
// so callers must not delete the pointer.
const Module_t* LoadCatalogue(const std::string& path) {
  static std::mutex mutex;
  static std::vector<std::unique_ptr<Module_t>> loaded;
  std::string text;
  if (!ReadFile(path, text)) return nullptr;
  auto m = std::make_unique<Module_t>();
  m->file = path;
  std::size_t badLine = 0;
  std::uint32_t duplicate = 0;
  // A catalogue without a STRING section parses as an empty table and still loads. Repeated ids
  // are accepted here, the first text winning.
  if (!SplitCatalogue(text, m->sections) || !ParseStrings(m->sections["STRING"], m->strings, badLine, duplicate)) {
    Fail(syserr::kInvalidData);
    return nullptr;
  }
  // Parsing works on a private object, so only the shared list needs the lock. Holding modules by
  // unique_ptr keeps earlier pointers valid when the vector grows.
  std::lock_guard<std::mutex> g(mutex);
  loaded.push_back(std::move(m));
  return loaded.back().get();
}

std::string ModuleFileName(const Module_t* module) { return module ? module->file : std::string(); }

bool LoadString(const Module_t* module, std::uint32_t id, std::wstring& text) {
  if (!module) return Fail(syserr::kInvalidHandle);
  const auto it = module->strings.find(id);
  // An empty string counts as not found, and text is left untouched on failure.
  if (it == module->strings.end() || it->second.empty()) return Fail(kResourceNameNotFound);
  text = it->second;
  return true;
}

bool FindResource(const Module_t* module, std::string_view kind, std::string_view name, std::string_view& data) {
  if (!module) return Fail(syserr::kInvalidHandle);
  if (!module->program) return Fail(kResourceTypeNotFound);
  bool kindSeen = false;
  for (const Entry_t& e : Registry()) {
    if (!SameName(e.kind, kind)) continue;
    kindSeen = true;
    if (SameName(e.name, name)) {
      // The view refers to the registered bytes without copying them; the first match in
      // registration order wins.
      data = std::string_view(reinterpret_cast<const char*>(e.data), e.size);
      return true;
    }
  }
  return Fail(kindSeen ? kResourceNameNotFound : kResourceTypeNotFound);
}

bool ReadVersionBlock(const std::string& path, std::string& block) {
  // Only the first four bytes are examined, to choose between ELF and catalogue; the inner scope
  // closes the stream before the file is opened again.
  char head[sizeof kCatalogueMagic];
  {
    std::ifstream f(path, std::ios::binary);
    if (!f) return Fail(syserr::FromErrno(errno ? errno : ENOENT));
    f.read(head, sizeof head);
    if (f.gcount() < 4) return Fail(kResourceDataNotFound);
  }
  if (std::string_view(head, 4) == std::string_view(ELFMAG, SELFMAG)) return ReadElfSection(path, ".zr_version", block);
  std::string text;
  std::map<std::string, std::string> sections;
  if (!ReadFile(path, text)) return false;
  if (!SplitCatalogue(text, sections) || sections.count("VERSION") == 0) return Fail(kResourceDataNotFound);
  block = sections["VERSION"];
  return true;
}

}  // namespace rsc
