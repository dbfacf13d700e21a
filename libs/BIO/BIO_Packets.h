// The image packets between the PC and a unit: definitions, the image list,
// colour tables and raw byte payloads.
#pragma once

#include "BIO_Gfx.h"
#include "IOA_Packet.h"
#include "IOL_Packet.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bio {

enum : std::uint16_t {
  kImageNameRequestId = 875,
  kImageNameId = 876,
  kImageListRequestId = 877,
  kImageListId = 878,
  kImageDefRequestId = 879,
  kImageDefId = 880,
  kImageOpenId = 881,
  kImageCookieId = 882,
  kImageCloseId = 883,
  kImageDataRequestId = 884,
  kImageDataId = 885,
  kImagePaletteRequestId = 886,
  kImagePaletteId = 887,
  kGroupListRequestId = 888,
  kGroupListId = 889,
  kGroupNameRequestId = 890,
  kGroupNameId = 891,
};

using ImageNameRequest_t = ioa::Packet_t<kImageNameRequestId, std::uint16_t>;
using ImageDefRequest_t = ioa::Packet_t<kImageDefRequestId, std::uint16_t>;
using ImageOpen_t = ioa::Packet_t<kImageOpenId, std::uint16_t>;
using ImageCookie_t = ioa::Packet_t<kImageCookieId, std::uint32_t>;
using ImageClose_t = ioa::Packet_t<kImageCloseId, std::uint32_t>;
using ImageDataRequest_t = ioa::Packet_t<kImageDataRequestId, std::uint32_t>;
using ImagePaletteRequest_t = ioa::Packet_t<kImagePaletteRequestId, std::uint32_t>;
using GroupNameRequest_t = ioa::Packet_t<kGroupNameRequestId, std::uint8_t>;

// A NUL-ended text in the user's code page (packets 876 and 891).
class TextPacket_t : public iol::Packet_t {
 public:
  explicit TextPacket_t(std::uint16_t id, std::wstring text = {}) : iol::Packet_t(id), m_text(std::move(text)) {}
  const std::wstring& GetText() const { return m_text; }
  // A text without its NUL is a bad frame.
  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;

 private:
  std::wstring m_text;
};

// Packet 880: one image definition. An orientation above 3 is refused.
class D908ImgDef_t : public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = kImageDefId;
  D908ImgDef_t() : iol::Packet_t(kId) {}
  explicit D908ImgDef_t(const ImgDef_t& def) : iol::Packet_t(kId), m_def(def) {}
  const ImgDef_t& GetDef() const { return m_def; }
  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;

  static void Write(std::vector<std::uint8_t>& out, const ImgDef_t& def);

 private:
  ImgDef_t m_def;
};

struct ImageListEntry_t {
  std::uint16_t id = 0;
  std::uint8_t attribute = 0;
  std::uint8_t group = 0;
};

// Packet 878: whole 4-byte entries up to the frame's end; a partial one is dropped.
class ImageListPacket_t : public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = kImageListId;
  ImageListPacket_t() : iol::Packet_t(kId) {}
  explicit ImageListPacket_t(std::vector<ImageListEntry_t> entries) : iol::Packet_t(kId), m_entries(std::move(entries)) {}
  const std::vector<ImageListEntry_t>& GetEntries() const { return m_entries; }
  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;

 private:
  std::vector<ImageListEntry_t> m_entries;
};

// Packet 887: the cookie, then 2^bpp palette entries, or the three masks
// above 8 bits per pixel. The definition fixes the count and is not sent.
class PalettePacket_t : public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = kImagePaletteId;
  explicit PalettePacket_t(const ImgDef_t& def) : iol::Packet_t(kId), m_def(def) {}
  PalettePacket_t(const ImgDef_t& def, std::vector<std::uint32_t> entries, std::uint32_t cookie)
      : iol::Packet_t(kId), m_def(def), m_entries(std::move(entries)), m_cookie(cookie) {}
  static std::size_t EntryCount(const ImgDef_t& def) { return def.bitsPerPixel <= 8 ? std::size_t{1} << def.bitsPerPixel : 3; }
  const std::vector<std::uint32_t>& GetEntries() const { return m_entries; }
  std::uint32_t GetCookie() const { return m_cookie; }
  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;

 private:
  ImgDef_t m_def;
  std::vector<std::uint32_t> m_entries;
  std::uint32_t m_cookie = 0;
};

// Packets 885 and 889: every byte of the frame, unread.
class RawPacket_t : public iol::Packet_t {
 public:
  explicit RawPacket_t(std::uint16_t id, std::vector<std::uint8_t> bytes = {}) : iol::Packet_t(id), m_bytes(std::move(bytes)) {}
  const std::vector<std::uint8_t>& GetBytes() const { return m_bytes; }
  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;

 private:
  std::vector<std::uint8_t> m_bytes;
};

}  // namespace bio
