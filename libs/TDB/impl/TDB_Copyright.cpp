// Copyright lines, region and sub-region names and the signature of a TDB file.
#include "BIN_record.h"
#include "TDB_Exception.h"
#include "TDB_Product.h"
#include "impl/TDB_Text.h"

namespace tdb {

namespace {

// Reads one record, which must be of the type.
void ReadRecord(bin::istream& stream, bin::oldrecord_t& record, char type) {
  stream >> record;
  if (record.GetType() != static_cast<std::uint8_t>(type)) throw Exception_t(GLO_HERE, std::wstring());
}

}  // namespace

void Copyright_t::AddPlainLine(const std::wstring& text) {
  CopyrightLine_t line;
  line.flag1 = text.find(L"Daviza") != std::wstring::npos;
  line.flag2 = line.flag6 = true;
  line.text = text;
  lines.insert(line);
}

// Accepts two layouts: a 'C' body is a run of bare texts, while a 'D' body puts a word of flags
// and level before each text.
void Copyright_t::Read(bin::istream& stream) {
  lines.clear();
  bin::oldrecord_t record;
  stream >> record;
  if (record.GetType() == 'C') {
    std::wstring text;
    while (impl::ReadText(record, text)) {
      // The replacement must come before AddPlainLine, whose search is case-sensitive: the legacy
      // maker line is in capitals and would leave flag1 false.
      if (text == CopyrightTexts_t::kPartnerLegacyLine) {
        text = CopyrightTexts_t::kPartnerLine;
      } else if (text == CopyrightTexts_t::kMakerLegacyLine) {
        text = CopyrightTexts_t::kMakerLine;
      }
      AddPlainLine(text);
    }
  } else if (record.GetType() == 'D') {
    for (;;) {
      std::uint32_t word = 0;
      record >> word;
      // Failing to read another word is the normal end of the list; a word that is not followed by
      // a text is an error.
      if (record.fail()) break;
      CopyrightLine_t line;
      if (!impl::ReadText(record, line.text)) throw Exception_t(GLO_HERE, std::wstring());
      // Both bits of the mask must be set, so 0x200 alone gives neither flag1 nor flag2.
      line.flag1 = (word & 0x204) == 0x204;
      line.flag2 = (word & 0x202) == 0x202;
      line.flag3 = (word & 0x800) != 0;
      line.flag4 = (word & 0x400) != 0;
      line.flag5 = (word & 0x1) != 0;
      line.flag6 = (word & 0x100) != 0;
      // The top byte holds tenths: the word 0x19000206 gives 25 / 10 = 2.5, with flag1 and flag2
      // set.
      line.level = static_cast<float>(word >> 24) / 10.0f;
      lines.insert(line);
    }
  } else {
    throw Exception_t(GLO_HERE, std::wstring());
  }
}

void RegionNames_t::Read(bin::istream& stream) {
  // Tested before the clear, so a stream that has already failed leaves the earlier names in
  // place.
  if (stream.fail()) return;
  names.clear();
  bin::oldrecord_t record;
  ReadRecord(stream, record, 'R');
  for (;;) {
    std::uint8_t id = 0;
    std::wstring name;
    record >> id;
    if (record.fail() || !impl::ReadText(record, name)) break;
    names.emplace(id, name);
  }
}

void SubRegionNames_t::Read(bin::istream& stream) {
  if (stream.fail()) return;
  names.clear();
  bin::oldrecord_t record;
  ReadRecord(stream, record, 'S');
  for (;;) {
    std::uint8_t first = 0, second = 0;
    std::wstring name;
    record >> first >> second;
    if (record.fail() || !impl::ReadText(record, name)) break;
    names.emplace(std::make_pair(first, second), name);
  }
}

void Signature_t::Read(bin::istream& stream) {
  if (stream.fail()) return;
  bytes.clear();
  bin::oldrecord_t record;
  ReadRecord(stream, record, 'T');
  // The length is not tested here; ProductDir_t::CheckSignature does that before it compares any
  // bytes.
  bytes = record.GetBuffer();
}

}  // namespace tdb
