// Type names, shield prefixes and the label text services of the reader.
#include "MPL_LabelUtils.h"

#include "GLO_Char.h"
#include "GLO_StringConv.h"
#include "MPL_CustomDrawTypes.h"
#include "MPL_Locale.h"
#include "MPL_Utilities.h"
#include "WIN_Locale.h"
#include "WIN_ResString.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mpl {

namespace {

// One table row: types first..last with subtypes sub..subLast. Rows are
// tried in order, so a type's exact subtypes come before its catch-all
// (0-255) row. Id 0 is the empty text.
struct Row_t {
  // Both ends of the type range and of the subtype range are inclusive.
  std::uint16_t first, last;
  std::uint8_t sub, subLast;
  std::uint16_t id;
};

// The fallback for lines, points and objects of an unknown kind; areas have a text of their own.
// Neither id stands in a table row, so a fallback is never mistaken for a row's text.
constexpr std::uint16_t kUnknown = 6334;
constexpr std::uint16_t kUnknownArea = 6342;

// Type 0x81 with subtype 3 stops at its own row and gives 6339, while subtype 9 runs on to the
// catch-all and gives 6336. Type 0x87 has no catch-all, so its subtype 5 leaves the table and gets
// kUnknownArea.
const Row_t kAreas[] = {
    {0x01, 0x03, 0, 255, 6300}, {0x04, 0x04, 0, 255, 6301}, {0x05, 0x05, 0, 255, 6302}, {0x06, 0x06, 0, 255, 6303},
    {0x07, 0x07, 0, 255, 6304}, {0x08, 0x08, 0, 255, 6305}, {0x09, 0x09, 0, 255, 6306}, {0x0a, 0x0a, 0, 255, 6307},
    {0x0b, 0x0b, 0, 255, 6308}, {0x0c, 0x0c, 0, 255, 6309}, {0x0d, 0x0d, 0, 255, 6310}, {0x0e, 0x0e, 0, 255, 6311},
    {0x14, 0x16, 0, 255, 6312}, {0x17, 0x17, 0, 255, 6313}, {0x18, 0x18, 0, 255, 6314}, {0x19, 0x19, 0, 255, 6315},
    {0x1a, 0x1a, 0, 255, 6316}, {0x1e, 0x20, 0, 255, 6317}, {0x28, 0x28, 0, 255, 6318}, {0x32, 0x32, 0, 255, 6319},
    {0x3c, 0x44, 0, 255, 6320}, {0x46, 0x49, 0, 255, 6321}, {0x4c, 0x4c, 0, 255, 6322}, {0x4d, 0x4d, 0, 255, 6323},
    {0x4e, 0x4e, 0, 255, 6324}, {0x4f, 0x4f, 0, 255, 6325}, {0x50, 0x50, 0, 255, 6326}, {0x51, 0x51, 0, 255, 6327},
    {0x52, 0x52, 0, 255, 6328}, {0x53, 0x53, 0, 255, 6329}, {0x80, 0x80, 0, 255, 6335},
    {0x81, 0x81, 1, 1, 6337}, {0x81, 0x81, 2, 2, 6338}, {0x81, 0x81, 3, 3, 6339}, {0x81, 0x81, 4, 4, 6340},
    {0x81, 0x81, 5, 5, 6341}, {0x81, 0x81, 0, 255, 6336},
    {0x83, 0x83, 1, 1, 6343}, {0x83, 0x83, 0, 255, 6344},
    {0x84, 0x84, 1, 1, 6346}, {0x84, 0x84, 2, 2, 6347}, {0x84, 0x84, 3, 3, 6348}, {0x84, 0x84, 4, 4, 6349},
    {0x84, 0x84, 5, 5, 6350}, {0x84, 0x84, 6, 6, 6351}, {0x84, 0x84, 7, 7, 6352}, {0x84, 0x84, 8, 8, 6353},
    {0x84, 0x84, 9, 9, 6354}, {0x84, 0x84, 10, 10, 6355}, {0x84, 0x84, 11, 11, 6356}, {0x84, 0x84, 12, 12, 6357},
    {0x84, 0x84, 0, 255, 6345},
    {0x85, 0x85, 1, 1, 6359}, {0x85, 0x85, 2, 2, 6360}, {0x85, 0x85, 3, 3, 6361}, {0x85, 0x85, 4, 4, 6362},
    {0x85, 0x85, 5, 5, 6363}, {0x85, 0x85, 6, 6, 6364}, {0x85, 0x85, 8, 8, 6366}, {0x85, 0x85, 0, 255, 6331},
    {0x86, 0x86, 1, 1, 6368}, {0x86, 0x86, 18, 18, 6368}, {0x86, 0x86, 2, 2, 6369}, {0x86, 0x86, 3, 3, 6370},
    {0x86, 0x86, 4, 4, 6371}, {0x86, 0x86, 5, 5, 6372}, {0x86, 0x86, 6, 6, 6332}, {0x86, 0x86, 7, 7, 6374},
    {0x86, 0x86, 8, 8, 6375}, {0x86, 0x86, 9, 9, 6376}, {0x86, 0x86, 10, 10, 6377}, {0x86, 0x86, 11, 11, 6378},
    {0x86, 0x86, 12, 12, 6379}, {0x86, 0x86, 13, 13, 6380}, {0x86, 0x86, 14, 14, 6381}, {0x86, 0x86, 15, 15, 6382},
    {0x86, 0x86, 16, 16, 6383}, {0x86, 0x86, 17, 17, 6384}, {0x86, 0x86, 0, 255, 6367},
    {0x87, 0x87, 1, 1, 6330}, {0x87, 0x87, 2, 2, 6331}, {0x87, 0x87, 3, 3, 6332}, {0x87, 0x87, 4, 4, 6333},
    {0x88, 0x88, 0, 255, 6300},
    {0x89, 0x89, 1, 1, 6301}, {0x89, 0x89, 2, 2, 6302}, {0x89, 0x89, 3, 3, 6303}, {0x89, 0x89, 4, 4, 6304},
    {0x89, 0x89, 5, 5, 6305}, {0x89, 0x89, 6, 6, 6306}, {0x89, 0x89, 7, 7, 6307}, {0x89, 0x89, 8, 8, 6308},
    {0x89, 0x89, 9, 9, 6309}, {0x89, 0x89, 10, 10, 6310}, {0x89, 0x89, 11, 11, 6311}, {0x89, 0x89, 12, 12, 6314},
    {0x89, 0x89, 13, 13, 6315}, {0x89, 0x89, 14, 14, 6316}, {0x89, 0x89, 15, 15, 6780},
    {0x8a, 0x8a, 1, 3, 6312}, {0x8a, 0x8a, 4, 4, 6313}, {0x8a, 0x8a, 5, 7, 6317},
    {0x8b, 0x8b, 1, 1, 6318}, {0x8b, 0x8b, 2, 2, 6319}, {0x8b, 0x8b, 3, 11, 6320}, {0x8b, 0x8b, 12, 15, 6321},
    {0x8b, 0x8b, 16, 16, 6322},
    {0x8c, 0x8c, 1, 1, 6324}, {0x8c, 0x8c, 2, 2, 6325}, {0x8c, 0x8c, 3, 3, 6326}, {0x8c, 0x8c, 4, 4, 6327},
    {0x8c, 0x8c, 5, 5, 6328}, {0x8c, 0x8c, 6, 6, 6329}, {0x8c, 0x8c, 0, 255, 6323},
};

// A row with id 0 differs from having no row: type 0x22 is found and has an empty name, while type
// 0x17 is not found and gets the text of kUnknown. Types 0x47 and 0x4b have no catch-all, so their
// unlisted subtypes get that text as well.
const Row_t kLines[] = {
    {0x00, 0x06, 0, 255, 6485}, {0x07, 0x07, 0, 255, 6486}, {0x08, 0x09, 0, 255, 6487}, {0x0a, 0x0a, 0, 255, 6662},
    {0x0b, 0x0b, 0, 255, 6485}, {0x0c, 0x0c, 0, 255, 6488}, {0x14, 0x14, 0, 255, 6489}, {0x15, 0x15, 0, 255, 6490},
    {0x16, 0x16, 0, 255, 6491}, {0x18, 0x18, 0, 255, 6492}, {0x19, 0x19, 0, 255, 6493}, {0x1a, 0x1b, 0, 255, 6494},
    {0x1c, 0x1c, 0, 255, 6495}, {0x1d, 0x1d, 0, 255, 6496}, {0x1e, 0x1e, 0, 255, 6497}, {0x1f, 0x1f, 0, 255, 6321},
    {0x20, 0x25, 0, 255, 0},    {0x26, 0x26, 0, 255, 6498}, {0x27, 0x27, 0, 255, 6311}, {0x28, 0x28, 0, 255, 6499},
    {0x29, 0x29, 0, 255, 6500}, {0x2a, 0x2a, 0, 255, 6501}, {0x2b, 0x2b, 0, 255, 6502}, {0x40, 0x40, 0, 255, 6506},
    {0x41, 0x41, 1, 1, 6490}, {0x41, 0x41, 2, 2, 6508}, {0x41, 0x41, 3, 3, 6485}, {0x41, 0x41, 4, 4, 6509},
    {0x41, 0x41, 5, 5, 6510}, {0x41, 0x41, 6, 6, 6355}, {0x41, 0x41, 7, 7, 6341}, {0x41, 0x41, 8, 8, 6511},
    {0x41, 0x41, 9, 9, 6512}, {0x41, 0x41, 0, 255, 6507},
    {0x43, 0x43, 2, 6, 6514}, {0x43, 0x43, 7, 7, 6515}, {0x43, 0x43, 0, 255, 6513},
    {0x44, 0x44, 1, 1, 6346}, {0x44, 0x44, 2, 2, 6347}, {0x44, 0x44, 3, 3, 6348}, {0x44, 0x44, 4, 4, 6349},
    {0x44, 0x44, 5, 5, 6350}, {0x44, 0x44, 6, 6, 6351}, {0x44, 0x44, 7, 7, 6352}, {0x44, 0x44, 8, 8, 6353},
    {0x44, 0x44, 9, 9, 6517}, {0x44, 0x44, 10, 10, 6355}, {0x44, 0x44, 11, 11, 6356}, {0x44, 0x44, 12, 12, 6357},
    {0x44, 0x44, 0, 255, 6516},
    {0x45, 0x45, 1, 1, 6359}, {0x45, 0x45, 2, 2, 6360}, {0x45, 0x45, 3, 3, 6361}, {0x45, 0x45, 4, 4, 6362},
    {0x45, 0x45, 5, 5, 6363}, {0x45, 0x45, 6, 6, 6519}, {0x45, 0x45, 7, 7, 6331}, {0x45, 0x45, 8, 8, 6366},
    {0x45, 0x45, 0, 255, 6518},
    {0x46, 0x46, 1, 1, 6508}, {0x46, 0x46, 2, 2, 6520}, {0x46, 0x46, 3, 3, 6370}, {0x46, 0x46, 4, 4, 6371},
    {0x46, 0x46, 5, 5, 6372}, {0x46, 0x46, 6, 6, 6332}, {0x46, 0x46, 7, 7, 6374}, {0x46, 0x46, 8, 8, 6375},
    {0x46, 0x46, 9, 9, 6376}, {0x46, 0x46, 10, 10, 6377}, {0x46, 0x46, 11, 11, 6378}, {0x46, 0x46, 12, 12, 6379},
    {0x46, 0x46, 13, 13, 6380}, {0x46, 0x46, 14, 14, 6381}, {0x46, 0x46, 15, 15, 6382}, {0x46, 0x46, 16, 16, 6383},
    {0x46, 0x46, 17, 17, 6384}, {0x46, 0x46, 18, 18, 6385}, {0x46, 0x46, 0, 255, 6507},
    {0x47, 0x47, 1, 1, 6505}, {0x47, 0x47, 2, 2, 6503}, {0x47, 0x47, 6, 6, 6504},
    {0x48, 0x48, 6, 6, 6486}, {0x48, 0x48, 7, 8, 6487}, {0x48, 0x48, 9, 9, 6662}, {0x48, 0x48, 11, 11, 6488},
    {0x48, 0x48, 12, 12, 6491}, {0x48, 0x48, 13, 13, 6494}, {0x48, 0x48, 0, 255, 6485},
    {0x49, 0x49, 0, 255, 0},
    {0x4a, 0x4a, 1, 1, 6321}, {0x4a, 0x4a, 2, 2, 6498}, {0x4a, 0x4a, 3, 3, 6490}, {0x4a, 0x4a, 0, 255, 6492},
    {0x4b, 0x4b, 1, 1, 6493}, {0x4b, 0x4b, 2, 2, 6495}, {0x4b, 0x4b, 3, 3, 6496}, {0x4b, 0x4b, 4, 4, 6497},
    {0x4c, 0x4c, 1, 1, 6494}, {0x4c, 0x4c, 2, 2, 6311}, {0x4c, 0x4c, 3, 3, 6499}, {0x4c, 0x4c, 4, 4, 6500},
    {0x4c, 0x4c, 5, 5, 6781}, {0x4c, 0x4c, 0, 255, 6489},
};

// The first rows cover six types at once: type 0x18 with subtype 5 falls in 4-6 and gives 6389,
// and with subtype 30 it reaches the catch-all, 6392. Types go past one byte here, which is why
// Row_t holds them in 16 bits.
const Row_t kPoints[] = {
    {0x16, 0x1b, 1, 1, 6386}, {0x16, 0x1b, 2, 2, 6387}, {0x16, 0x1b, 3, 3, 6388}, {0x16, 0x1b, 4, 6, 6389},
    {0x16, 0x1b, 7, 14, 6390}, {0x16, 0x1b, 15, 22, 6391}, {0x16, 0x1b, 0, 255, 6392},
    {0x1c, 0x1c, 1, 1, 6394}, {0x1c, 0x1c, 2, 2, 6395}, {0x1c, 0x1c, 3, 3, 6396}, {0x1c, 0x1c, 4, 4, 6397},
    {0x1c, 0x1c, 5, 5, 6398}, {0x1c, 0x1c, 6, 6, 6399}, {0x1c, 0x1c, 7, 7, 6400}, {0x1c, 0x1c, 8, 8, 6401},
    {0x1c, 0x1c, 9, 9, 6402}, {0x1c, 0x1c, 10, 10, 6484}, {0x1c, 0x1c, 11, 11, 6403}, {0x1c, 0x1c, 0, 255, 6393},
    {0x1d, 0x1d, 0, 255, 6404},
    {0x2f, 0x2f, 11, 11, 6409}, {0x2f, 0x2f, 12, 12, 6410},
    {0x64, 0x64, 0, 255, 6405}, {0x65, 0x65, 0, 255, 6406}, {0x66, 0x66, 20, 20, 6407}, {0x66, 0x66, 0, 255, 6408},
    {0x101, 0x101, 2, 2, 6415}, {0x101, 0x101, 3, 3, 6416}, {0x101, 0x101, 4, 4, 6417}, {0x101, 0x101, 5, 5, 6418},
    {0x101, 0x101, 6, 6, 6419}, {0x101, 0x101, 7, 7, 6420}, {0x101, 0x101, 8, 8, 6421}, {0x101, 0x101, 9, 9, 6422},
    {0x101, 0x101, 10, 10, 6423}, {0x101, 0x101, 0, 255, 6414},
    {0x102, 0x102, 2, 2, 6425}, {0x102, 0x102, 3, 3, 6426}, {0x102, 0x102, 4, 4, 6427}, {0x102, 0x102, 5, 5, 6428},
    {0x102, 0x102, 6, 6, 6429}, {0x102, 0x102, 7, 7, 6430}, {0x102, 0x102, 8, 8, 6431}, {0x102, 0x102, 9, 9, 6432},
    {0x102, 0x102, 10, 10, 6433}, {0x102, 0x102, 11, 11, 6434}, {0x102, 0x102, 12, 12, 6435},
    {0x102, 0x102, 13, 13, 6436}, {0x102, 0x102, 14, 14, 6437}, {0x102, 0x102, 15, 15, 6438},
    {0x102, 0x102, 16, 16, 6439}, {0x102, 0x102, 17, 17, 6440}, {0x102, 0x102, 18, 18, 6441},
    {0x102, 0x102, 19, 19, 6442}, {0x102, 0x102, 20, 20, 6443}, {0x102, 0x102, 21, 21, 6444},
    {0x102, 0x102, 22, 22, 6445}, {0x102, 0x102, 23, 23, 6446}, {0x102, 0x102, 24, 24, 6447},
    {0x102, 0x102, 0, 255, 6424},
    {0x103, 0x103, 1, 1, 6449}, {0x103, 0x103, 2, 2, 6450}, {0x103, 0x103, 3, 3, 6451}, {0x103, 0x103, 4, 4, 6452},
    {0x103, 0x103, 5, 5, 6453}, {0x103, 0x103, 6, 6, 6454}, {0x103, 0x103, 7, 7, 6455}, {0x103, 0x103, 8, 8, 6456},
    {0x103, 0x103, 9, 9, 6407}, {0x103, 0x103, 10, 10, 6457}, {0x103, 0x103, 11, 11, 6458},
    {0x103, 0x103, 0, 255, 6448},
    {0x104, 0x104, 1, 1, 6345}, {0x104, 0x104, 2, 2, 6460}, {0x104, 0x104, 3, 3, 6461}, {0x104, 0x104, 4, 4, 6462},
    {0x104, 0x104, 5, 5, 6463}, {0x104, 0x104, 6, 6, 6464}, {0x104, 0x104, 7, 7, 6465}, {0x104, 0x104, 8, 8, 6466},
    {0x104, 0x104, 9, 9, 6467}, {0x104, 0x104, 10, 10, 6468}, {0x104, 0x104, 11, 11, 6469},
    {0x104, 0x104, 12, 12, 6470}, {0x104, 0x104, 13, 13, 6471}, {0x104, 0x104, 14, 14, 6665},
    {0x104, 0x104, 15, 15, 6472}, {0x104, 0x104, 0, 255, 6459},
    {0x107, 0x107, 1, 1, 6474}, {0x107, 0x107, 2, 2, 6475}, {0x107, 0x107, 3, 3, 6476}, {0x107, 0x107, 4, 4, 6477},
    {0x107, 0x107, 5, 5, 6359}, {0x107, 0x107, 6, 6, 6360}, {0x107, 0x107, 7, 7, 6478}, {0x107, 0x107, 8, 8, 6479},
    {0x107, 0x107, 9, 9, 6480}, {0x107, 0x107, 10, 10, 6481}, {0x107, 0x107, 11, 11, 6482},
    {0x107, 0x107, 12, 12, 6304}, {0x107, 0x107, 0, 255, 6473},
    {0x108, 0x108, 0, 255, 6483},
    {0x109, 0x109, 1, 1, 6411}, {0x109, 0x109, 2, 2, 6412}, {0x109, 0x109, 3, 3, 6413},
    {0x110, 0x110, 11, 11, 6409}, {0x110, 0x110, 12, 12, 6410},
};

// Scans from the top and returns the first row that holds both type and subtype, so a catch-all
// placed above exact rows would hide them. The array's length is deduced, so rows can be added
// without a count to keep in step.
template <std::size_t N>
std::uint16_t Find(const Row_t (&rows)[N], std::uint16_t type, std::uint8_t subtype, std::uint16_t fallback) {
  for (const Row_t& r : rows)
    if (type >= r.first && type <= r.last && subtype >= r.sub && subtype <= r.subLast) return r.id;
  return fallback;
}

// A string-table text and its narrow form in the resource code page, each
// made once and kept until exit.
struct Text_t {
  std::wstring wide;
  // NarrowText hands out a pointer into this string, so it must not change once the entry is in
  // the map.
  std::string narrow;
};

// Entries are only added, and map nodes never move, so a returned pointer
// stays valid. A text whose load throws is not entered and is tried again.
const char* NarrowText(std::uint16_t id) {
  // The empty text needs neither the lock nor the string table.
  if (id == 0) return "";
  static std::mutex mutex;
  static std::map<std::uint16_t, std::unique_ptr<Text_t>> texts;
  // Covers the load as well as the lookup, so threads that ask for the same id at once load it
  // once.
  const std::lock_guard<std::mutex> lock(mutex);
  auto it = texts.find(id);
  if (it == texts.end()) {
    auto text = std::make_unique<Text_t>();
    text->wide = win::ResString_t(id, GLO_HERE).Get();
    text->narrow = glo::WideToNarrow(text->wide, glo::CodePage_t(static_cast<std::uint32_t>(win::GetResourceCodePage())));
    it = texts.emplace(id, std::move(text)).first;
  }
  return it->second->narrow.c_str();
}

// Copies at most size - 1 bytes and zeroes the rest of the buffer, so the result always ends in a
// zero: "Lake" into 4 bytes becomes "Lak". The text must not be null.
void CopyCut(char* buffer, std::uint32_t size, const char* text) {
  if (!buffer || size == 0) return;
  std::memset(buffer, 0, size);
  const std::size_t n = std::min<std::size_t>(std::strlen(text), size - 1);
  std::memcpy(buffer, text, n);
}

// The offset goes in through the record itself, so it is set before the reader is called. Zero
// means the record was read.
int ReadRoad(MDB_work_area_tag_type* map, std::uint32_t road, MDB_road_record_type* out) {
  out->netOffset = road;
  return MDB_read_road(map, out, 0, nullptr, 0);
}

// Called by MDB_eplt_append_direction without a null check; SetNetRecordReader keeps that valid by
// putting ReadRoad back when given null.
NetRecordReader_t g_netReader = &ReadRoad;

// UTF-16 units (little-endian) before the first zero unit, within size bytes.
std::wstring ReadUtf16(const char* buffer, std::uint32_t size) {
  std::wstring out;
  // Read as unsigned bytes: a plain char of 0x80 or more could be negative and would spoil the
  // unit it is joined into.
  const auto* b = reinterpret_cast<const std::uint8_t*>(buffer);
  // Takes two bytes a turn, so an odd last byte is left out.
  for (std::uint32_t i = 0; i + 1 < size; i += 2) {
    std::uint32_t u = b[i] | (b[i + 1] << 8);
    if (u == 0) break;
    // A high surrogate is joined with the low one after it, if that lies within the buffer: 0xD83D
    // and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. A surrogate without its partner is
    // passed on as it is.
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < size) {
      const std::uint32_t low = b[i + 2] | (b[i + 3] << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        // Steps over the low surrogate; the loop's own step then passes the high one.
        i += 2;
      }
    }
    out += static_cast<wchar_t>(u);
  }
  return out;
}

}  // namespace

// The text is in the resource code page and stays owned by the table in NarrowText, so callers
// neither free nor change it. The same holds for lines and points.
const char* AreaTypeName(std::uint16_t type, std::uint8_t subtype) {
  return NarrowText(Find(kAreas, type, subtype, kUnknownArea));
}
const char* LineTypeName(std::uint16_t type, std::uint8_t subtype) {
  return NarrowText(Find(kLines, type, subtype, kUnknown));
}
const char* PointTypeName(std::uint16_t type, std::uint8_t subtype) {
  return NarrowText(Find(kPoints, type, subtype, kUnknown));
}

// Returns the reader that was in place, so that a caller can put it back afterwards; null selects
// the built-in ReadRoad.
NetRecordReader_t SetNetRecordReader(NetRecordReader_t reader) {
  const NetRecordReader_t previous = g_netReader;
  g_netReader = reader ? reader : &ReadRoad;
  return previous;
}

}  // namespace mpl

// Looks for the type in the family's TYP file first and falls back to the built-in tables when the
// file is not open, has no record for the type or yields no name. The two sources may use
// different code pages, so the return value is the code page of the text actually written.
std::uint16_t MDB_eplt_get_type_name(const MDB_work_area_tag_type* map, std::uint8_t kind, std::uint16_t type,
                                     std::uint8_t subtype, char* buffer, std::uint32_t size) {
  // A null map asks for family 0. The first request for a family may open its TYP file, and an
  // exception from that goes on to the caller.
  mpl::CustomDrawTypes_t& custom = mpl::GetCustomDrawTypes(map ? map->location.value : 0);
  if (custom.IsOpen() && buffer && size > 0) {
    std::int32_t label = -1;
    // Kept apart from the label, so that whether a record was found never depends on the label
    // value it holds.
    bool found = false;
    if (kind == MDB_EPLT_AREA) {
      glo::Optional_t<MDB_typ_carea_type> area;
      custom.GetArea(type, subtype, area);
      if (area.IsSet()) {
        label = area->label;
        found = true;
      }
    } else if (kind == MDB_EPLT_LINE) {
      glo::Optional_t<MDB_typ_cline_type> line;
      custom.GetLine(type, subtype, line);
      if (line.IsSet()) {
        label = line->label;
        found = true;
      }
    } else if (kind == MDB_EPLT_POINT) {
      mpl::CustomDrawTypes_t::PointHolder_t point;
      custom.GetPoint(type, subtype, point);
      if (point.info.IsSet()) {
        label = point.info->label;
        found = true;
      }
    }
    if (found) {
      // Should GetName fail after this, the built-in name below still replaces the whole buffer,
      // as CopyCut clears it again.
      std::memset(buffer, 0, size);
      if (custom.GetName(label, buffer, size)) return custom.GetCodePage();
    }
  }
  // A kind that is not area, line or point gets the general unknown text instead of failing.
  const char* text = kind == MDB_EPLT_AREA    ? mpl::AreaTypeName(type, subtype)
                     : kind == MDB_EPLT_LINE  ? mpl::LineTypeName(type, subtype)
                     : kind == MDB_EPLT_POINT ? mpl::PointTypeName(type, subtype)
                                              : mpl::NarrowText(mpl::kUnknown);
  mpl::CopyCut(buffer, size, text);
  return static_cast<std::uint16_t>(win::GetResourceCodePage());
}

// The plain flag matters for codes 4 to 6 only, where a single space replaces the text that code 3
// also uses. Codes not listed, negative ones included, give an empty prefix and never null. The
// caller must not free the result.
const char* MDB_eplt_get_shield_prefix(std::int8_t code, std::uint8_t plain) {
  switch (code) {
    case 1: return mpl::NarrowText(6521);
    case 2: return mpl::NarrowText(6522);
    case 3: return mpl::NarrowText(6524);
    case 4:
    case 5:
    case 6: return plain ? " " : mpl::NarrowText(6524);
    case 32: return mpl::NarrowText(6523);
    default: return "";
  }
}

// Letters differ by language, so the language of the code page decides. An exception, whether from
// finding the language or from the test, counts as "not a letter or digit" and does not reach the
// reader.
int MDB_eplt_is_alnum(std::uint16_t c, std::uint16_t codePage) {
  try {
    return glo::IsAlnum(static_cast<wchar_t>(c), glo::Locale_t(mpl::LanguageOfCodePage(codePage))) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// Text is counted in bytes, in step with MDB_eplt_text_length, which counts bytes up to the zero
// and not characters.
int MDB_eplt_char_size() { return 1; }

std::uint32_t MDB_eplt_text_length(const char* text, std::uint16_t) {
  return text ? static_cast<std::uint32_t>(std::strlen(text)) : 0;
}

std::uint16_t MDB_eplt_unicode_code_page() { return static_cast<std::uint16_t>(win::GetUtf16CodePage()); }

// The source may overlap the destination, hence memmove, and needs no zero within the first size -
// 1 bytes. "Harbour" into 5 bytes becomes "Harb"; a null source gives an empty text. Bytes after
// the terminator keep their old values, unlike in CopyCut.
void MDB_eplt_copy_text(char* destination, const char* source, std::uint32_t size) {
  if (!destination || size == 0) return;
  const std::size_t n = source ? strnlen(source, size - 1) : 0;
  if (n > 0) std::memmove(destination, source, n);
  destination[n] = '\0';
}

// Turns UTF-16 text into the code page within the same buffer. A null or empty buffer counts as
// done.
bool MDB_eplt_to_narrow(char* buffer, std::uint32_t size, std::uint16_t codePage) {
  if (!buffer || size == 0) return true;
  // The whole text is taken out first, because the result overwrites the buffer it came from.
  const std::wstring wide = mpl::ReadUtf16(buffer, size);
  const glo::CodePage_t page(codePage);
  // Character by character, so that a cut never leaves half of a
  // double-byte character behind.
  std::string narrow;
  for (wchar_t c : wide) {
    const std::string one = glo::WideToNarrow(std::wstring(1, c), page);
    // Stops at the first character that does not fit instead of skipping it, so the result is a
    // prefix of the text. One byte is held back for the zero; size is at least 1 here, so size - 1
    // cannot wrap.
    if (narrow.size() + one.size() > size - 1) break;
    narrow += one;
  }
  std::memset(buffer, 0, size);
  std::memcpy(buffer, narrow.data(), narrow.size());
  return true;
}

// The reverse of MDB_eplt_to_narrow, also in place. The input needs no terminator, as no more than
// size bytes are read, and whatever does not fit is cut from the end.
bool MDB_eplt_to_wide(char* buffer, std::uint32_t size, std::uint16_t codePage) {
  if (!buffer || size == 0) return true;
  const std::wstring wide = glo::NarrowToWide(std::string(buffer, strnlen(buffer, size)), glo::CodePage_t(codePage));
  std::vector<std::uint16_t> units;
  // Counts 16-bit units and keeps one for the final zero: a size of 10 leaves room for 4. Sizes
  // below 2 are handled apart, since 0 - 1 would wrap to a huge room.
  const std::size_t room = size / 2 == 0 ? 0 : size / 2 - 1;
  for (wchar_t c : wide) {
    const auto v = static_cast<std::uint32_t>(c);
    // A surrogate pair goes in whole or not at all.
    const std::size_t need = v >= 0x10000 ? 2 : 1;
    if (units.size() + need > room) break;
    if (need == 2) {
      // The inverse of the sum in ReadUtf16: 0x1F600 less 0x10000 is 0xF600, whose upper bits give
      // 0xD83D and whose low ten bits give 0xDE00.
      units.push_back(static_cast<std::uint16_t>(0xD800 + ((v - 0x10000) >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + ((v - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(v));
    }
  }
  std::memset(buffer, 0, size);
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Written low byte first whatever the machine's own order, as ReadUtf16 expects it. The loop
    // ends at least two bytes before the end of the buffer when it writes at all, so a zero unit
    // always follows.
    buffer[2 * i] = static_cast<char>(units[i] & 0xFF);
    buffer[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  return true;
}

// Finds the label among those of its road and appends a space and the letter of the direction
// stored beside it. The text is touched only when the result is true; every other outcome leaves
// it as it was.
bool MDB_eplt_append_direction(MDB_work_area_tag_type* map, const MDB_eplt_label_ref_type& label, char* text,
                               std::uint32_t size, std::uint16_t) {
  // Indexed by direction code less one, in three groups of four: code 4 gives W, while codes 8 and
  // 12 give O.
  static const char kLetters[] = "NSEWNSEONSEO";
  // Either value at -1 means there is no label or road to look up, so no record is read.
  if (label.label == -1 || label.road == -1 || !text || size == 0) return false;
  const std::size_t length = strnlen(text, size);
  // An empty text gets no suffix. The test asks for four bytes beyond the text: one of 10 bytes
  // needs a size of at least 14. A text without a zero inside the buffer has length equal to size
  // and is refused here too.
  if (length == 0 || length + 3 >= size) return false;
  MDB_road_record_type road;
  try {
    // A road that cannot be read, by result code or by exception, only costs the label its suffix.
    if (mpl::g_netReader(map, static_cast<std::uint32_t>(label.road), &road) != 0) return false;
  } catch (...) {
    return false;
  }
  for (int k = 0; k < 4; ++k) {
    // This value ends the list early, so slots after it are not looked at.
    if (road.labels[k] == 0xFFFFFFFF) return false;
    if (road.labels[k] != static_cast<std::uint32_t>(label.label)) continue;
    // Directions run parallel to labels, so the slot that matched also selects the code.
    const std::uint8_t code = road.directions[k];
    // Keeps the index within the twelve letters; code 0 would otherwise read before them.
    if (code < 1 || code > 12) return false;
    text[length] = ' ';
    text[length + 1] = kLetters[code - 1];
    text[length + 2] = '\0';
    return true;
  }
  return false;
}

// Works in place, in the language that belongs to the code page; a null text is left alone.
void MDB_eplt_capitalise(std::uint16_t codePage, char* text) {
  if (text) mpl::CapitaliseWords(text, mpl::LanguageOfCodePage(codePage));
}
