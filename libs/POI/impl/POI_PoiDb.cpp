#include "POI_PoiDb.h"

#include "AFX_MessageBox.h"
#include "FIL_File.h"
#include "FIL_FileError.h"
#include "GLO_Exception.h"
#include "GLO_WinError.h"
#include "POI_Cancel.h"
#include "POI_Build.h"
#include "POI_PoiWrite.h"
#include "POI_Record.h"
#include "POI_SoxInterface.h"
#include "WIN_Bitmap.h"
#include "WIN_Error.h"
#include "WIN_InputFile.h"
#include "WIN_ResString.h"

#include <limits>
#include <memory>
#include <unordered_map>

namespace poi {

namespace {

enum RecordType_t : std::uint16_t { kSymbol = 5, kCategory = 7, kArea = 8, kGroup = 9, kSound = 18 };

// Bitmap compression kinds that can be read.
constexpr std::uint32_t kPlainPixels = 0;
constexpr std::uint32_t kBitFields = 3;

// Bit 1: a point of the area alerts; bit 4: one alerts with a Wayteller
// sound. Worked out for every area of a tree in one walk from the bottom:
// asked of each area on its own, every point was visited once for each
// area above it.
using AlertFlags_t = std::unordered_map<const PoiDb_t::Index_t*, std::uint8_t>;

std::uint8_t FindAlertFlags(const PoiDb_t::Index_t& area, const PoiDb_t& group, AlertFlags_t& flagsOf) {
  std::uint8_t flags = 0;
  for (const PointList_t::Item_t& item : area.GetItems()) {
    std::int32_t kind = 0;
    if (group.HasAlert(item, kind)) flags |= kind == 2 ? 5 : 1;
  }
  for (const PoiDb_t::Index_t& child : area.GetChildren()) flags |= FindAlertFlags(child, group, flagsOf);
  flagsOf.emplace(&area, flags);
  return flags;
}

void WriteArea(bin::ostream& out, const PoiDb_t::Index_t& area, const PoiDb_t& group, const WriteContext_t& context,
               const AlertFlags_t& flagsOf) {
  if (context.GetCancel() != nullptr) context.GetCancel()->Check(GLO_HERE);
  FramedRecord_t r(out, kArea, RecordHeader_t::kMainLength);
  const std::uint8_t alertFlags = flagsOf.at(&area);
  const geo::Box_t& box = area.GetBox();
  out << box.NorthEast().GetLatitude() << box.NorthEast().GetLongitude() << box.SouthWest().GetLatitude()
      << box.SouthWest().GetLongitude() << std::uint32_t{0} << std::uint16_t{1} << alertFlags;
  r.EndMainPart();
  glo::Assert(!area.GetChildren().empty() || !area.GetItems().empty(), GLO_HERE);
  if (!area.GetChildren().empty()) {
    for (const PoiDb_t::Index_t& child : area.GetChildren()) WriteArea(out, child, group, context, flagsOf);
  } else {
    for (const PointList_t::Item_t& item : area.GetItems()) WritePoi(out, group.GetPoint(item), context);
  }
  r.Finish();
}

// A sound ready to embed: its file is open before any byte of its record is
// written, so a sound that cannot be had leaves no trace in the file.
struct PreparedSound_t {
  std::uint16_t id;
  std::uint8_t format;  // 1 MP3, 0 WAV
  std::unique_ptr<SoxInterface_t> converter;
  std::unique_ptr<win::SmartTempFile_t> copy;  // of an MP3 file, which goes in as it is
  std::unique_ptr<fil::File_t> file;
};

std::vector<PreparedSound_t> PrepareSounds(const IdTable_t& sounds, const Cancel_t* cancel) {
  // The WAV conversions take most of a build's time: all of them first, at
  // once, then every sound in id order as before.
  std::vector<PreparedSound_t> all;
  std::vector<SoxInterface_t*> converters;
  for (const auto& [path, id] : sounds) {
    PreparedSound_t sound{id, 0, nullptr, nullptr, nullptr};
    if (IsMp3File(path)) {
      sound.format = 1;
    } else {
      glo::Assert(IsWavFile(path), GLO_HERE);
      sound.converter = std::make_unique<SoxInterface_t>(path, L"-w", L"-r 44100", L"-c 1");
      converters.push_back(sound.converter.get());
    }
    all.push_back(std::move(sound));
  }
  const std::vector<std::wstring> converted = SoxInterface_t::ConvertAll(converters, cancel);
  if (cancel != nullptr) cancel->Check(GLO_HERE);
  std::vector<PreparedSound_t> prepared;
  std::size_t next = 0;
  auto path = sounds.begin();
  for (PreparedSound_t& sound : all) {
    const std::wstring& given = path->first;
    const std::wstring embed = sound.converter ? converted[next++] : given;
    ++path;
    if (embed.empty()) continue;  // its conversion has told the user
    sound.file = std::make_unique<fil::File_t>();
    try {
      // An MP3 file is copied first, so that one written meanwhile, or cut
      // short while its record is written, never goes in as two versions
      // or as a record that lies about its length.
      if (!sound.converter) {
        sound.copy = win::CopyInputFile(win::InputHandle_t(embed, std::numeric_limits<std::uint32_t>::max()));
      }
      sound.file->Open(sound.copy ? sound.copy->GetName() : embed, fil::File_t::eRead);
    } catch (const win::Error_t&) {
      afx::MessageBox(win::ResString_t(11301, GLO_HERE).Format(given, GLO_HERE), afx::MB_ICONWARNING);
      continue;
    } catch (const fil::FileError_t&) {
      // This sound alone is left out, and the user hears of it as of a failed conversion.
      afx::MessageBox(win::ResString_t(11301, GLO_HERE).Format(given, GLO_HERE), afx::MB_ICONWARNING);
      continue;
    }
    prepared.push_back(std::move(sound));
  }
  return prepared;
}

void WriteSound(bin::ostream& out, PreparedSound_t& sound) {
  FramedRecord_t r(out, kSound, RecordHeader_t::kMainLength);
  out << sound.id << sound.format;
  r.EndMainPart();
  const std::uint32_t size = sound.file->GetSize();
  out << static_cast<std::uint32_t>(6 + size) << 'E' << 'N' << size;
  CopyFileBytes(out, *sound.file, size);
  r.Finish();
}

std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

PoiDb_t::PoiDb_t(const std::wstring& name, PointList_t& points, const IdTable_t& sounds, const IdTable_t& categories,
                 const IdTable_t& symbols)
    : m_name(name),
      m_points(std::move(points)),
      m_index(m_points.GetItems(), kAreaLimit),
      m_sounds(sounds),
      m_categories(categories),
      m_symbols(symbols) {}

void PoiDb_t::Write(bin::ostream& out, std::uint32_t codePage, const Cancel_t* cancel) const {
  WriteContext_t context(codePage, cancel);
  std::vector<PreparedSound_t> sounds = PrepareSounds(m_sounds, cancel);
  for (const PreparedSound_t& s : sounds) context.AddSound(s.id);

  const bool main = !m_symbols.empty() || !m_sounds.empty();
  FramedRecord_t r(out, kGroup, main ? RecordHeader_t::kMainLength : 0);
  WriteLocalisedText(out, m_name, codePage);
  AlertFlags_t alertFlags;
  FindAlertFlags(m_index, *this, alertFlags);
  WriteArea(out, m_index, *this, context, alertFlags);
  r.EndMainPart();
  for (const auto& [name, id] : m_categories) {
    FramedRecord_t c(out, kCategory, 0);
    out << id;
    WriteLocalisedText(out, name, codePage);
    c.Finish();
  }
  for (const auto& [path, id] : m_symbols) {
    glo::AutoPtr_t<Symbol_t> symbol = LoadSymbol(path);
    if (!symbol.Get()) continue;
    symbol->id = id;
    symbol->Write(out);
  }
  for (PreparedSound_t& sound : sounds) WriteSound(out, sound);
  r.Finish();
}

void Symbol_t::Write(bin::ostream& out) const {
  const bool palette = image.bitsPerPixel <= 8;
  const auto pixelBytes = static_cast<std::uint32_t>(pixels.size() & ~std::size_t{3});
  FramedRecord_t r(out, kSymbol, 0);
  out << id << static_cast<std::uint16_t>(image.rows) << static_cast<std::uint16_t>(image.columns) << image.rowBytes
      << image.bitsPerPixel;
  out.pad(3, 0);
  out << pixelBytes << std::uint32_t{44} << static_cast<std::uint32_t>(palette ? colourTable.size() / 4 : 0);
  out << std::uint8_t{255} << std::uint8_t{0} << std::uint8_t{255} << std::uint8_t{0} << std::uint8_t{1};
  out.pad(3, 0);
  out << (palette ? pixelBytes + 44 : std::uint32_t{0});
  out.write(pixels.data(), pixelBytes);
  out.write(colourTable.data(), static_cast<std::uint32_t>(colourTable.size()));
  r.Finish();
}

glo::AutoPtr_t<Symbol_t> LoadSymbol(const std::wstring& path) {
  std::vector<std::uint8_t> header, dibPixels;
  try {
    win::ReadBitmapFile(path, header, dibPixels);
  } catch (const win::Error_t&) {
    return glo::AutoPtr_t<Symbol_t>();
  } catch (const glo::FileError_t&) {
    return glo::AutoPtr_t<Symbol_t>();
  }
  // Anything that does not describe itself truthfully is skipped like an
  // unreadable file, so no conversion ever reads beyond what the file holds.
  if (header.size() < 40) return glo::AutoPtr_t<Symbol_t>();
  const bio::BitmapInfoHeader_t info = bio::BitmapInfoHeader_t::Parse(header.data());
  const unsigned bc = info.bitCount;
  if (bc != 1 && bc != 2 && bc != 4 && bc != 8 && bc != 16 && bc != 24 && bc != 32) return glo::AutoPtr_t<Symbol_t>();
  // Pixels as they stand, or direct colour through masks; never compressed.
  const bool bitFields = info.compression == kBitFields;
  if (info.compression != kPlainPixels && !(bitFields && (bc == 16 || bc == 32))) return glo::AutoPtr_t<Symbol_t>();
  // A negative height is a bitmap stored from the top row down.
  const std::int64_t height = info.height < 0 ? -static_cast<std::int64_t>(info.height) : info.height;
  if (info.width <= 0 || height == 0 || info.width > 0x7FFF || height > 0x7FFF) return glo::AutoPtr_t<Symbol_t>();
  const std::size_t dibRow = ((static_cast<std::size_t>(info.width) * bc + 31) / 32) * 4;
  if (dibPixels.size() / dibRow < static_cast<std::size_t>(height)) return glo::AutoPtr_t<Symbol_t>();

  auto symbol = std::make_unique<Symbol_t>();
  bio::ImgDef_t& def = symbol->image;
  def.bitsPerPixel = static_cast<std::uint8_t>(bc < 4 ? 4 : bc == 24 ? 32 : bc);
  def.rows = static_cast<std::int16_t>(height);
  def.columns = static_cast<std::int16_t>(info.width);
  // The unit's row bytes are 16 bits: a wider symbol (32 bits x 16,384
  // columns and more) is skipped like an unreadable file, not cut short.
  const std::uint32_t rowBytes = ((std::uint32_t{def.bitsPerPixel} * static_cast<std::uint32_t>(def.columns) + 31) / 32) * 4;
  if (rowBytes > 0xFFFF) return glo::AutoPtr_t<Symbol_t>();
  def.rowBytes = static_cast<std::uint16_t>(rowBytes);
  std::size_t imageBytes = 0, tableBytes = 0;
  bio::GfxImageSizes(def, &imageBytes, &tableBytes);
  symbol->pixels.assign(imageBytes, 0);
  symbol->colourTable.assign(tableBytes, 0);

  std::vector<std::uint32_t> dibTable;
  if (def.bitsPerPixel <= 8) {
    // The palette follows the header, whatever the header's own size.
    const std::size_t from = std::min<std::size_t>(std::max<std::uint32_t>(info.size, 40), header.size());
    for (std::size_t k = from; k + 4 <= header.size() && dibTable.size() < (std::size_t{1} << bc); k += 4) {
      dibTable.push_back(Load32(header.data() + k));
    }
  } else {
    // The bitmap's masks follow the first 40 header bytes (inside the longer
    // headers too); without bit fields its pixels are 5-5-5 or 8-8-8, and
    // the unit takes the same channels.
    std::uint32_t masks[3];
    if (bitFields) {
      if (header.size() < 52) return glo::AutoPtr_t<Symbol_t>();
      for (int k = 0; k < 3; ++k) masks[k] = Load32(header.data() + 40 + 4 * k);
    } else if (bc == 16) {
      masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else {
      masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
    }
    if (masks[0] == 0 || masks[1] == 0 || masks[2] == 0) return glo::AutoPtr_t<Symbol_t>();
    if (bc == 16 && ((masks[0] | masks[1] | masks[2]) >> 16) != 0) return glo::AutoPtr_t<Symbol_t>();
    for (int k = 0; k < 3; ++k) {
      for (int b = 0; b < 4; ++b) symbol->colourTable[4 * k + b] = static_cast<std::uint8_t>(masks[k] >> (8 * b));
      dibTable.push_back(masks[k]);
    }
  }
  bio::GfxFromDib(def, symbol->pixels.data(), symbol->colourTable.data(), info, dibPixels.data(), dibTable.data(),
                  dibTable.size());
  return glo::AutoPtr_t<Symbol_t>(symbol.release());
}

}  // namespace poi
