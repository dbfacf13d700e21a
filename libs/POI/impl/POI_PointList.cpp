// A point's own bytes: what it has (one byte of flags), its ids and alert as
// they are held, and its texts character by character in 7-bit groups, so
// that an ASCII character takes one byte and any value a wide character
// holds comes back as it was.
#include "POI_PointList.h"

#include "GLO_Exception.h"

#include <algorithm>
#include <cstring>

namespace poi {

namespace {

// The eight flags fill the one byte that opens a point's bytes. Add, Get and HasAlert all rely on
// these values, and a ninth flag would need a wider field in all three.
enum Has_t : unsigned char {
  kSymbol = 0x01,
  kCategory = 0x02,
  kAlert = 0x04,
  kAltitude = 0x08,
  kComment = 0x10,
  kDescription = 0x20,
  kImages = 0x40,
  kContact = 0x80,
};

// Bytes are added to the last chunk while they fit: the list grows a chunk
// at a time, never by moving what it holds.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC 0x02.
// Zero still takes one byte.
void PutNumber(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// Copies the value in the machine's own byte order, without alignment. It must be read back with
// Raw of the very same type, or everything after it is read from the wrong place.
template <typename T>
void PutRaw(std::string& out, const T& value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// The length put in front counts encoded bytes, not characters, so the text is encoded into
// scratch first to learn it. "A" followed by U+00E9 gives 0x03, then 0x41 0xE9 0x01.
void PutText(std::string& out, const std::wstring& text, std::string& scratch) {
  scratch.clear();
  for (const wchar_t c : text) PutNumber(scratch, static_cast<std::uint32_t>(c));
  PutNumber(out, scratch.size());
  out += scratch;
}

// Walks through one point's bytes. It keeps no end position, so its calls must mirror the order
// and types of the writes in Add.
class Reader_t {
 public:
  explicit Reader_t(const unsigned char* at) : m_at(at) {}

  std::uint64_t Number() {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const unsigned char byte = *m_at++;
      // For 0xAC 0x02 this gives 0x2C, then adds 2 << 7: 44 + 256 = 300.
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
  }
  template <typename T>
  T Raw() {
    T value;
    std::memcpy(&value, m_at, sizeof(T));
    m_at += sizeof(T);
    return value;
  }
  std::wstring Text() {
    const std::uint64_t length = Number();
    const unsigned char* const end = m_at + length;
    std::wstring text;
    // Each character takes at least one byte, so the byte length is enough room for the whole
    // text.
    text.reserve(static_cast<std::size_t>(end - m_at));
    while (m_at < end) text += static_cast<wchar_t>(Number());
    return text;
  }

 private:
  const unsigned char* m_at;
};

}  // namespace

// Encodes the point into m_scratch first, because its full size must be known before a chunk is
// chosen. Latitude and longitude stay out of the bytes and go into the item. Any change to the
// order here must be made in Get too, and in HasAlert for what comes before the alert's kind.
void PointList_t::Add(const POI_t& point) {
  std::string& out = m_scratch;
  out.clear();
  std::string text;
  const ContactData_t& contact = point.GetContact();
  unsigned char has = 0;
  if (point.GetSymbolId().IsSet()) has |= kSymbol;
  if (point.GetCategoryId().IsSet()) has |= kCategory;
  if (point.GetAlert().IsSet()) has |= kAlert;
  if (point.GetPosition().GetAltitude().IsSet()) has |= kAltitude;
  if (!point.GetComment().empty()) has |= kComment;
  if (point.GetDescription().IsSet()) has |= kDescription;
  if (!point.GetImageFiles().empty()) has |= kImages;
  if (!contact.IsEmpty()) has |= kContact;
  out += static_cast<char>(has);
  if (has & kSymbol) PutRaw(out, point.GetSymbolId().Get());
  if (has & kCategory) PutRaw(out, point.GetCategoryId().Get());
  if (has & kAlert) {
    const AlertInfo_t& alert = point.GetAlert().Get();
    PutRaw(out, alert.distance);
    PutRaw(out, alert.speed);
    PutRaw(out, alert.kind);
    // This byte tells the reader whether a sound id follows.
    out += static_cast<char>(alert.soundId.IsSet() ? 1 : 0);
    if (alert.soundId.IsSet()) PutRaw(out, alert.soundId.Get());
  }
  if (has & kAltitude) PutRaw(out, point.GetPosition().GetAltitude().Get());
  PutText(out, point.GetName(), text);
  if (has & kComment) PutText(out, point.GetComment(), text);
  if (has & kDescription) PutText(out, point.GetDescription().Get(), text);
  if (has & kImages) {
    PutNumber(out, point.GetImageFiles().size());
    for (const std::wstring& image : point.GetImageFiles()) PutText(out, image, text);
  }
  if (has & kContact) {
    PutNumber(out, contact.phones.size());
    for (const gdb::ContactInfo_t& phone : contact.phones) {
      PutText(out, phone.GetText(), text);
      out += static_cast<char>(phone.GetCategory().IsSet() ? 1 : 0);
      if (phone.GetCategory().IsSet()) PutText(out, phone.GetCategory().Get(), text);
    }
    for (const std::wstring* part : {&contact.street, &contact.city, &contact.state, &contact.country,
                                     &contact.postalCode}) {
      PutText(out, *part, text);
    }
  }

  // A point is never split between chunks. With 76 bytes left, a point of 100 bytes opens a new
  // chunk and the 76 stay unused.
  if (m_chunks.empty() || m_chunks.back().capacity - m_chunks.back().size < out.size()) {
    Chunk_t chunk;
    // A point larger than kChunk gets a chunk of exactly its own size.
    chunk.capacity = std::max(kChunk, out.size());
    chunk.bytes = std::make_unique<unsigned char[]>(chunk.capacity);
    m_chunks.push_back(std::move(chunk));
  }
  Chunk_t& chunk = m_chunks.back();
  Item_t item;
  item.latitude = point.GetPosition().GetLatitude();
  item.longitude = point.GetPosition().GetLongitude();
  // The chunk's number goes in the upper 32 bits and the offset in the lower: offset 300 in the
  // third chunk is (2 << 32) | 300.
  item.at = (static_cast<std::uint64_t>(m_chunks.size() - 1) << 32) | chunk.size;
  std::memcpy(chunk.bytes.get() + chunk.size, out.data(), out.size());
  chunk.size += out.size();
  m_items.push_back(item);
}

// Keeps the first count points; a count not below the present number changes nothing. It needs
// m_items in the order they were added, since the first item dropped marks where the kept bytes
// end. With points at offsets 0, 40 and 90 of one chunk, Truncate(1) sets its size to 40, and the
// next Add tries to write there.
void PointList_t::Truncate(std::size_t count) {
  if (count >= m_items.size()) return;
  // The bytes of the points taken back are the last ones added.
  const std::uint64_t at = m_items[count].at;
  m_chunks.resize(static_cast<std::size_t>(at >> 32) + 1);
  m_chunks.back().size = static_cast<std::size_t>(at & 0xFFFFFFFF);
  m_items.resize(count);
}

// The pointer stays good while more points are added, since a new chunk leaves the bytes of the
// others in place. Truncate can drop the chunk it points into.
const unsigned char* PointList_t::BytesOf(const Item_t& item) const {
  const auto chunk = static_cast<std::size_t>(item.at >> 32);
  const auto offset = static_cast<std::size_t>(item.at & 0xFFFFFFFF);
  glo::Assert(chunk < m_chunks.size() && offset < m_chunks[chunk].size, GLO_HERE);
  return m_chunks[chunk].bytes.get() + offset;
}

// GCC cannot follow the optional alert's set flag through the inlined copy
// into the point and warns that its value may be read uninitialised; it is
// read only when set (as GLO_Optional.h says).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Rebuilds the whole point by reading in the order Add wrote; a part whose flag is not set takes
// no bytes and keeps its default value. Each call decodes afresh and returns an independent point.
POI_t PointList_t::Get(const Item_t& item) const {
  Reader_t in(BytesOf(item));
  const auto has = in.Raw<unsigned char>();
  Id_t symbol;
  Id_t category;
  geo::Altitude_t altitude;
  if (has & kSymbol) symbol = in.Raw<std::uint16_t>();
  if (has & kCategory) category = in.Raw<std::uint16_t>();
  AlertInfo_t value;
  if (has & kAlert) {
    value.distance = in.Raw<double>();
    value.speed = in.Raw<double>();
    value.kind = in.Raw<std::int32_t>();
    if (in.Raw<unsigned char>() != 0) value.soundId = in.Raw<std::uint16_t>();
  }
  glo::Optional_t<AlertInfo_t> alert;
  if (has & kAlert) alert = value;
  if (has & kAltitude) altitude = in.Raw<double>();
  std::wstring name = in.Text();
  std::wstring comment;
  if (has & kComment) comment = in.Text();
  glo::Optional_t<std::wstring> description;
  if (has & kDescription) description = in.Text();
  std::vector<std::wstring> images;
  if (has & kImages) {
    images.resize(static_cast<std::size_t>(in.Number()));
    for (std::wstring& image : images) image = in.Text();
  }
  ContactData_t contact;
  if (has & kContact) {
    const auto phones = static_cast<std::size_t>(in.Number());
    contact.phones.reserve(phones);
    for (std::size_t i = 0; i < phones; ++i) {
      std::wstring text = in.Text();
      glo::Optional_t<gdb::String_t> kind;
      if (in.Raw<unsigned char>() != 0) kind = in.Text();
      contact.phones.emplace_back(std::move(text), std::move(kind));
    }
    // The same five parts in the same order as in Add; they are stored even when empty, so no
    // flags are needed for them.
    for (std::wstring* part : {&contact.street, &contact.city, &contact.state, &contact.country,
                               &contact.postalCode}) {
      *part = in.Text();
    }
  }
  return POI_t(geo::Position_t(item.latitude, item.longitude, altitude), std::move(name), symbol, alert,
               std::move(comment), category, std::move(images), std::move(contact), std::move(description));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Finds the kind without decoding any text, which keeps a walk over all points cheap. When there
// is no alert it returns false and leaves kind untouched.
bool PointList_t::HasAlert(const Item_t& item, std::int32_t& kind) const {
  Reader_t in(BytesOf(item));
  const auto has = in.Raw<unsigned char>();
  if ((has & kAlert) == 0) return false;
  // The ids lie before the alert and are there only when flagged, so each is stepped over only
  // then; the next two reads pass the distance and the speed.
  if (has & kSymbol) in.Raw<std::uint16_t>();
  if (has & kCategory) in.Raw<std::uint16_t>();
  in.Raw<double>();
  in.Raw<double>();
  kind = in.Raw<std::int32_t>();
  return true;
}

}  // namespace poi
