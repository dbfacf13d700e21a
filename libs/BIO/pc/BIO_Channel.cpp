/*
 * Lists a unit's images and moves a single image in either direction over the link from GetLink.
 * The traffic is strict request and answer, and within a transfer each answer brings the cookie
 * that the next message must carry. ImageTransfer_t keeps that cookie and closes the image, also
 * when an exception ends the work. Receiving reads the colour table and data blocks, then
 * converts; sending checks the bitmap, converts it against the unit's table, then writes table and
 * pixels.
 */
#include "BIO_Channel.h"

#include "BIO_Exception.h"
#include "BIO_Packets.h"
#include "IOL_Exception.h"

#include <algorithm>
#include <map>

namespace bio {

namespace {

constexpr std::uint32_t kBiRgb = 0;

std::size_t DibRowSize(const BitmapInfoHeader_t& h) {
  // Bits are rounded up to whole 32-bit words: 10 pixels of 24 bits give (240 + 31) / 32 * 4 = 32
  // bytes.
  return ((static_cast<std::size_t>(std::max(h.width, 0)) * h.bitCount + 31) / 32) * 4;
}

}  // namespace

ImageTransfer_t::ImageTransfer_t(const ImageInfo_t& image, iol::Link_t& link) : m_link(link) {
  m_link.SendWithDefaultTimeout(ImageOpen_t(image.id));
  ImageCookie_t cookie;
  m_link.Receive(cookie, m_link.GetDefaultTimeout());
  m_cookie = cookie.Get();
  // Set last: if the cookie never arrives, the constructor throws and no close is sent, as there
  // is nothing to name in it.
  m_open = true;
}

ImageTransfer_t::~ImageTransfer_t() {
  try {
    Close();
  } catch (...) {
  }
}

void ImageTransfer_t::Close() {
  if (!m_open) return;
  // Cleared before sending, so that the destructor does not repeat a close that failed.
  m_open = false;
  m_link.SendWithDefaultTimeout(ImageClose_t(m_cookie));
}

Channel_t::~Channel_t() = default;

// Emptied at the start and filled only at the end, so a failure midway leaves an empty list and
// not a partial one. Group names are fetched first because the image entries carry only group
// numbers.
std::vector<ImageInfo_t>& Channel_t::GetImageList(std::vector<ImageInfo_t>& result) {
  result.clear();
  iol::Link_t& link = GetLink();
  const std::int32_t timeout = link.GetDefaultTimeout();
  link.SendWithDefaultTimeout(iol::Packet_t(kGroupListRequestId));
  RawPacket_t groups(kGroupListId);
  link.Receive(groups, timeout);
  std::map<std::uint8_t, std::wstring> groupNames;
  // Each byte of the answer is one group number; a repeated one is asked for again and overwrites
  // its name.
  for (std::uint8_t group : groups.GetBytes()) {
    link.SendWithDefaultTimeout(GroupNameRequest_t(group));
    TextPacket_t name(kGroupNameId);
    link.Receive(name, timeout);
    groupNames[group] = name.GetText();
  }
  link.SendWithDefaultTimeout(iol::Packet_t(kImageListRequestId));
  ImageListPacket_t list;
  link.Receive(list, timeout);
  std::vector<ImageInfo_t> images;
  for (const ImageListEntry_t& entry : list.GetEntries()) {
    link.SendWithDefaultTimeout(ImageNameRequest_t(entry.id));
    TextPacket_t name(kImageNameId);
    link.Receive(name, timeout);
    link.SendWithDefaultTimeout(ImageDefRequest_t(entry.id));
    D908ImgDef_t def;
    link.Receive(def, timeout);
    ImageInfo_t info;
    info.id = entry.id;
    info.attributeFlag = entry.attribute == 0;
    info.name = name.GetText();
    info.groupId = entry.group;
    const auto found = groupNames.find(entry.group);
    // An entry whose group was not listed is kept, without a looked-up name.
    if (found != groupNames.end()) info.groupName = found->second;
    info.definition = def.GetDef();
    images.push_back(std::move(info));
  }
  result = std::move(images);
  return result;
}

void Channel_t::ReceiveImage(const ImageInfo_t& image, std::vector<std::uint8_t>& info,
                             std::vector<std::uint8_t>& pixels, thr::Progress_t& progress) {
  iol::Link_t& link = GetLink();
  const std::int32_t timeout = link.GetDefaultTimeout();
  const ImgDef_t& def = image.definition;
  ImageTransfer_t transfer(image, link);

  link.SendWithDefaultTimeout(ImagePaletteRequest_t(transfer.GetCookie()));
  PalettePacket_t palette(def);
  link.Receive(palette, timeout);
  transfer.SetCookie(palette.GetCookie());
  std::vector<std::uint8_t> unitTable;
  for (std::uint32_t e : palette.GetEntries()) {
    // Puts the entries back into the low-byte-first form in which GfxToDib takes the table.
    for (int k = 0; k < 4; ++k) unitTable.push_back(static_cast<std::uint8_t>(e >> (8 * k)));
  }

  std::size_t imageBytes = 0;
  GfxImageSizes(def, &imageBytes, nullptr);
  if (def.rows < 0) imageBytes = 0;  // a negative count sizes nothing
  std::vector<std::uint8_t> buffer(imageBytes, 0);
  std::size_t filled = 0;
  for (;;) {
    link.SendWithDefaultTimeout(ImageDataRequest_t(transfer.GetCookie()));
    RawPacket_t data(kImageDataId);
    link.Receive(data, timeout);
    const std::vector<std::uint8_t>& bytes = data.GetBytes();
    // A data packet is a 4-byte cookie followed by pixels. One with the cookie alone ends the
    // image, so the loop does not depend on the expected size being reached.
    if (bytes.size() < 4) throw iol::Exception_t(GLO_HERE);
    transfer.SetCookie(static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                                                  static_cast<std::uint32_t>(bytes[3]) << 24));
    if (bytes.size() == 4) break;
    const std::size_t count = bytes.size() - 4;
    // Refuses a block larger than the space left: with 1000 bytes expected and 900 filled, 101
    // more are too many. If the unit stops early, the remainder stays 0.
    if (count > buffer.size() - filled) throw iol::Exception_t(GLO_HERE);
    std::copy(bytes.begin() + 4, bytes.end(), buffer.begin() + static_cast<std::ptrdiff_t>(filled));
    filled += count;
    progress.Advance(static_cast<std::uint32_t>(count));
  }
  // Closed before the conversion, which needs nothing more from the unit; a close that fails is
  // reported here, while the destructor would swallow it.
  transfer.Close();

  BitmapInfoHeader_t header;
  std::size_t dibPixelBytes = 0, dibTableBytes = 0;
  GfxDibHeader(def, &header, &dibPixelBytes, &dibTableBytes);
  pixels.assign(dibPixelBytes, 0);
  std::vector<std::uint8_t> colours(dibTableBytes, 0);
  // Keeps the table at no less than 12 bytes, the room of three masks; a 1-bit image brings only
  // 8.
  unitTable.resize(std::max<std::size_t>(unitTable.size(), 12), 0);
  GfxToDib(def, buffer.data(), unitTable.data(), header, pixels.data(), colours.data());
  info.assign(40, 0);
  header.Store(info.data());
  info.insert(info.end(), colours.begin(), colours.end());
}

std::size_t Channel_t::CheckBitmap(const ImgDef_t& def, const std::vector<std::uint8_t>& info) {
  // A header cut short or claiming to run past the information is malformed.
  if (info.size() < 40) throw InvalidBitmap_t(GLO_HERE);
  const BitmapInfoHeader_t h = BitmapInfoHeader_t::Parse(info.data());
  if (h.size < 40 || h.size > info.size()) throw InvalidBitmap_t(GLO_HERE);
  if (h.compression != kBiRgb) throw ImageMismatch_t(GLO_HERE);
  if (h.bitCount == 0) throw InvalidBitmap_t(GLO_HERE);  // no pixels of its own
  // A unit image of up to 8 bits takes any bitmap with a colour table, so a 4-bit image accepts an
  // 8-bit file. Deeper images take only 24 or 32 bits.
  if (def.bitsPerPixel <= 8 ? h.bitCount > 8 : h.bitCount != 24 && h.bitCount != 32) throw ImageMismatch_t(GLO_HERE);
  if (def.rows < 0 || def.columns < 0) throw ImageMismatch_t(GLO_HERE);
  std::int32_t width = 0, height = 0;
  DibDimensions(def, width, height);
  if (h.width != width || h.height != height) throw ImageMismatch_t(GLO_HERE);
  const std::size_t colourBytes = info.size() - h.size;
  // The colour table must be complete: 4 << 4 = 64 bytes at 4 bits, 1024 at 8 bits, and none for
  // deeper bitmaps.
  const std::size_t expected = h.bitCount <= 8 ? std::size_t{4} << h.bitCount : 0;
  if (colourBytes != expected) throw InvalidBitmap_t(GLO_HERE);
  return colourBytes;
}

void Channel_t::SendImage(const ImageInfo_t& image, const std::vector<std::uint8_t>& info,
                          const std::vector<std::uint8_t>& pixels, thr::Progress_t& progress) {
  iol::Link_t& link = GetLink();
  const std::int32_t timeout = link.GetDefaultTimeout();
  const ImgDef_t& def = image.definition;
  // Checked before the image is opened, so a refused bitmap causes no traffic. The check also
  // rules out negative rows and columns for the sizes below.
  CheckBitmap(def, info);
  const BitmapInfoHeader_t header = BitmapInfoHeader_t::Parse(info.data());
  if (pixels.size() < DibRowSize(header) * static_cast<std::size_t>(std::max(header.height, 0))) {
    throw InvalidBitmap_t(GLO_HERE);
  }
  std::vector<std::uint32_t> dibTable((info.size() - header.size) / 4);
  for (std::size_t k = 0; k < dibTable.size(); ++k) {
    const std::uint8_t* p = info.data() + header.size + 4 * k;
    dibTable[k] = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }
  std::size_t imageBytes = 0;
  GfxImageSizes(def, &imageBytes, nullptr);

  ImageTransfer_t transfer(image, link);
  link.SendWithDefaultTimeout(ImagePaletteRequest_t(transfer.GetCookie()));
  PalettePacket_t current(def);
  link.Receive(current, timeout);
  transfer.SetCookie(current.GetCookie());
  std::vector<std::uint8_t> unitTable;
  for (std::uint32_t e : current.GetEntries()) {
    // Thrown before any table or pixels are written; the transfer's destructor then closes the
    // image.
    if (def.bitsPerPixel > 8 && e == 0) throw UnsupportedImage_t(GLO_HERE);  // a channel without bits
    for (int k = 0; k < 4; ++k) unitTable.push_back(static_cast<std::uint8_t>(e >> (8 * k)));
  }
  std::vector<std::uint8_t> unitPixels(imageBytes, 0);
  // The table goes in with the unit's current entries and is read back afterwards, so the entries
  // sent are those the pixels were converted with.
  GfxFromDib(def, unitPixels.data(), unitTable.data(), header, pixels.data(), dibTable.data(), dibTable.size());
  std::vector<std::uint32_t> converted(current.GetEntries().size());
  for (std::size_t k = 0; k < converted.size(); ++k) {
    const std::uint8_t* p = unitTable.data() + 4 * k;
    converted[k] = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }
  link.SendWithDefaultTimeout(PalettePacket_t(def, std::move(converted), transfer.GetCookie()));
  // The unit confirms the table with a palette request packet, whose value is the next cookie.
  ImagePaletteRequest_t acknowledged;
  link.Receive(acknowledged, timeout);
  transfer.SetCookie(acknowledged.Get());

  for (std::size_t sent = 0; sent < unitPixels.size();) {
    // The last block carries only what is left, and an image without pixels sends no block.
    const std::size_t chunk = std::min(kChunk, unitPixels.size() - sent);
    std::vector<std::uint8_t> payload;
    const std::uint32_t cookie = transfer.GetCookie();
    for (int k = 0; k < 4; ++k) payload.push_back(static_cast<std::uint8_t>(cookie >> (8 * k)));
    payload.insert(payload.end(), unitPixels.begin() + static_cast<std::ptrdiff_t>(sent),
                   unitPixels.begin() + static_cast<std::ptrdiff_t>(sent + chunk));
    link.SendWithDefaultTimeout(RawPacket_t(kImageDataId, std::move(payload)));
    // Each block must be confirmed by a data request before the next goes out, because that answer
    // holds the cookie for it.
    ImageDataRequest_t ack;
    link.Receive(ack, timeout);
    transfer.SetCookie(ack.Get());
    sent += chunk;
    progress.Advance(static_cast<std::uint32_t>(chunk));
  }
  // No empty block marks the end when sending; the close does. Calling it here lets its failure
  // reach the caller.
  transfer.Close();
}

}  // namespace bio
