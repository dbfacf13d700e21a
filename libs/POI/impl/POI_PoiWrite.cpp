/*
 * Turns one point into a binary record: its position and name, then nested records for whatever
 * else it has. WritePoi drives the work and is called for each point as the areas of the index are
 * written. Its helpers for address, contact and pictures decide for themselves whether there is
 * anything to write. The WriteContext_t passed through supplies the code page and knows which
 * sounds are embedded, so their ids must be added before the first point is written.
 */
#include "POI_PoiWrite.h"

#include "FIL_File.h"
#include "FIL_FileError.h"
#include "GLO_NoCase.h"
#include "WIN_Error.h"
#include "WIN_InputFile.h"
#include "WIN_Locale.h"

#include <limits>
#include <memory>

namespace poi {

namespace {

// The values go into the output as they stand. Types 4 and 6 carry nothing but an id; the symbol
// and category records with such ids are written by PoiDb_t::Write as types 5 and 7.
enum RecordType_t : std::uint16_t {
  kPoi = 2,
  kAlert = 3,
  kSymbolRef = 4,
  kCategoryRef = 6,
  kComment = 10,
  kAddress = 11,
  kContact = 12,
  kImage = 13,
  kDescription = 14,
};

void WriteIdRecord(bin::ostream& out, std::uint16_t type, std::uint16_t id) {
  FramedRecord_t r(out, type, 0);
  out << id;
  r.Finish();
}

// The bit mask tells which texts follow, and they must follow in ascending bit order: a city and a
// street alone give 0x11, then the city, then the street. The postal code is a counted string, not
// a localised one.
void WriteAddress(bin::ostream& out, const ContactData_t& c, std::uint32_t cp) {
  std::uint16_t bits = 0;
  if (!c.city.empty()) bits |= 0x01;
  if (!c.country.empty()) bits |= 0x02;
  if (!c.state.empty()) bits |= 0x04;
  if (!c.postalCode.empty()) bits |= 0x08;
  if (!c.street.empty()) bits |= 0x10;
  if (bits == 0) return;
  FramedRecord_t r(out, kAddress, RecordHeader_t::kMainLength);
  out << bits;
  r.EndMainPart();
  if (bits & 0x01) WriteLocalisedText(out, c.city, cp);
  if (bits & 0x02) WriteLocalisedText(out, c.country, cp);
  if (bits & 0x04) WriteLocalisedText(out, c.state, cp);
  if (bits & 0x08) WriteCountedString(out, c.postalCode, cp);
  if (bits & 0x10) WriteLocalisedText(out, c.street, cp);
  r.Finish();
}

// Sorts free-form entries into four slots, whose order is both the bit number and the order of
// writing. One phone number and one e-mail address give bits 1 + 8 = 9.
void WriteContact(bin::ostream& out, const std::vector<gdb::ContactInfo_t>& entries, std::uint32_t cp) {
  if (entries.empty()) return;
  enum { kPhone, kPhone2, kFax, kEmail };
  std::wstring slots[4];
  std::uint16_t bits = 0;
  const auto put = [&](int slot, const std::wstring& text) {
    slots[slot] = text;
    bits |= static_cast<std::uint16_t>(1u << slot);
  };
  // Fills the first free phone slot; a third number finds both taken and is dropped.
  const auto putPhone = [&](const std::wstring& text) {
    if (!(bits & (1u << kPhone))) {
      put(kPhone, text);
    } else if (!(bits & (1u << kPhone2))) {
      put(kPhone2, text);
    }
  };
  const glo::NoCaseEqual_t same(win::GetUserLocale());
  for (const gdb::ContactInfo_t& e : entries) {
    if (e.GetCategory().IsSet()) {
      // A stated category decides alone, whatever the text looks like. For phone2, fax and email a
      // later entry replaces an earlier one.
      const std::wstring& category = e.GetCategory().Get();
      if (same(category, L"phone")) putPhone(e.GetText());
      if (same(category, L"phone2")) put(kPhone2, e.GetText());
      if (same(category, L"fax")) put(kFax, e.GetText());
      if (same(category, L"email")) put(kEmail, e.GetText());
      continue;
    }
    const std::wstring& text = e.GetText();
    const std::size_t at = text.find(L'@');
    // An @ with something on both sides makes an e-mail address, so "a@b" is one, while "@home"
    // goes to a phone slot. The first address found this way stays.
    if (at != std::wstring::npos && at != 0 && at + 1 != text.size()) {
      if (!(bits & (1u << kEmail))) put(kEmail, text);
    } else {
      putPhone(text);
    }
  }
  FramedRecord_t r(out, kContact, RecordHeader_t::kMainLength);
  out << bits;
  r.EndMainPart();
  for (int slot = kPhone; slot <= kEmail; ++slot) {
    if (bits & (1u << slot)) WriteCountedString(out, slots[slot], cp);
  }
  r.Finish();
}

void WriteImage(bin::ostream& out, const std::wstring& path) {
  // The picture is copied first, so that one written meanwhile, or cut
  // short while its record is written, never goes in as two versions or
  // as a record that lies about its length.
  std::unique_ptr<win::SmartTempFile_t> copy;
  // Declared after the copy, so it is destroyed before the temporary file it reads from.
  fil::File_t file;
  try {
    copy = win::CopyInputFile(win::InputHandle_t(path, std::numeric_limits<std::uint32_t>::max()));
    file.Open(copy->GetName(), fil::File_t::eRead);
  } catch (const win::Error_t&) {
    return;  // a picture that cannot be had whole is left out, as a missing one
  } catch (const fil::FileNotFound_t&) {
    return;
  }
  const std::uint32_t size = file.GetSize();
  FramedRecord_t r(out, kImage, 0);
  out << std::uint8_t{0} << size;
  CopyFileBytes(out, file, size);
  r.Finish();
}

}  // namespace

// The kind is stored in one byte, so a value outside 0 to 255 throws before the record is begun.
void WriteAlert(bin::ostream& out, const AlertInfo_t& alert, const WriteContext_t& context) {
  if (alert.kind < 0 || alert.kind > 255) throw glo::OutOfRange_t(GLO_HERE, std::wstring());
  // These built-in numbers stand in when the alert has no sound of its own, or when its sound
  // could not be prepared and so was not added to the context.
  std::uint16_t sound = alert.speed > 0 ? 4101 : 4100;
  if (alert.soundId.IsSet() && context.HasSound(alert.soundId.Get())) sound = alert.soundId.Get();
  FramedRecord_t r(out, kAlert, 0);
  // The speed is written in hundredths, so 12.5 becomes 1250; for kind 2 it is written as 0.
  out << Clamp16(alert.distance) << static_cast<std::uint16_t>(alert.kind != 2 ? Clamp16(alert.speed * 100) : 0)
      << std::uint16_t{256} << std::uint16_t{256} << std::uint8_t{1} << static_cast<std::uint8_t>(alert.kind)
      << sound;
  r.Finish();
}

void WritePoi(bin::ostream& out, const POI_t& poi, const WriteContext_t& context) {
  const std::uint32_t cp = context.GetCodePage();
  const bool nested =
      poi.GetCategoryId().IsSet() || poi.GetSymbolId().IsSet() || poi.GetAlert().IsSet() || !poi.GetComment().empty();
  FramedRecord_t r(out, kPoi, nested ? RecordHeader_t::kMainLength : 0);
  out << poi.GetPosition().GetLatitude() << poi.GetPosition().GetLongitude() << std::uint16_t{1}
      << static_cast<std::uint8_t>(poi.GetAlert().IsSet() ? 1 : 0);
  WriteLocalisedText(out, poi.GetName(), cp);
  r.EndMainPart();
  if (poi.GetCategoryId().IsSet()) WriteIdRecord(out, kCategoryRef, poi.GetCategoryId().Get());
  if (poi.GetSymbolId().IsSet()) WriteIdRecord(out, kSymbolRef, poi.GetSymbolId().Get());
  if (poi.GetAlert().IsSet()) WriteAlert(out, poi.GetAlert().Get(), context);
  if (!poi.GetComment().empty()) {
    FramedRecord_t c(out, kComment, 0);
    WriteLocalisedText(out, poi.GetComment(), cp);
    c.Finish();
  }
  WriteAddress(out, poi.GetContact(), cp);
  WriteContact(out, poi.GetContact().phones, cp);
  for (const std::wstring& image : poi.GetImageFiles()) WriteImage(out, image);
  if (poi.GetDescription().IsSet()) {
    FramedRecord_t d(out, kDescription, 0);
    out << std::uint8_t{1};
    WriteLocalisedText(out, poi.GetDescription().Get(), cp);
    d.Finish();
  }
  r.Finish();
}

}  // namespace poi
