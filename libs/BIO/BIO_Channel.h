// The application channel with the unit's image packets: lists the unit's
// images, reads one as a bitmap, checks a bitmap against an image and
// writes it into the unit.
#pragma once

#include "BIO_Gfx.h"
#include "IOA_Channel.h"
#include "THR_Progress.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bio {

struct ImageInfo_t {
  std::uint16_t id = 0;
  bool attributeFlag = false;  // the list entry's attribute byte is 0
  std::wstring name;
  std::uint8_t groupId = 0;
  std::wstring groupName;
  ImgDef_t definition;
};

// One open transfer (881 to 883); closing carries the latest cookie.
class ImageTransfer_t {
 public:
  ImageTransfer_t(const ImageInfo_t& image, iol::Link_t& link);
  ~ImageTransfer_t();
  ImageTransfer_t(const ImageTransfer_t&) = delete;
  ImageTransfer_t& operator=(const ImageTransfer_t&) = delete;

  std::uint32_t GetCookie() const { return m_cookie; }
  void SetCookie(std::uint32_t cookie) { m_cookie = cookie; }
  void Close();

 private:
  iol::Link_t& m_link;
  std::uint32_t m_cookie = 0;
  bool m_open = false;
};

class Channel_t : public ioa::Channel_t {
 public:
  static constexpr std::size_t kChunk = 496;

  explicit Channel_t(iol::Link_t& link) : ioa::Channel_t(link) {}
  ~Channel_t() override;

  std::vector<ImageInfo_t>& GetImageList(std::vector<ImageInfo_t>& result);
  // info = 40 header bytes and the colour table; pixels = the bitmap's rows.
  void ReceiveImage(const ImageInfo_t& image, std::vector<std::uint8_t>& info, std::vector<std::uint8_t>& pixels,
                    thr::Progress_t& progress);
  // InvalidBitmap_t when the pixels are fewer than the header's rows need,
  // UnsupportedImage_t when the unit's colour masks leave a channel empty;
  // both before any pixel goes out.
  void SendImage(const ImageInfo_t& image, const std::vector<std::uint8_t>& info,
                 const std::vector<std::uint8_t>& pixels, thr::Progress_t& progress);
  // The colour-table bytes of a bitmap that fits the definition; no traffic.
  static std::size_t CheckBitmap(const ImgDef_t& def, const std::vector<std::uint8_t>& info);
};

}  // namespace bio
