// Feeds outside bytes to the image packets a unit sends and to the
// conversion of a unit image: the first byte picks the road, the rest is
// the frame body, or a 16-byte definition followed by colour table and pixels.
#include "BIO_Exception.h"
#include "BIO_Gfx.h"
#include "BIO_Packets.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Runs one input through a decoder or a conversion, chosen by the first byte modulo 5. Four roads
// decode a packet and encode it again; the fifth decodes a definition, asks for its sizes and
// converts the bytes behind it. Buffers are cut to exactly the sizes the size functions report, so
// a memory checker can see an access past them. BadFrame_t and UnsupportedImage_t are expected
// refusals and end the run normally; another exception escapes and stops the fuzzer.
void Convert(const std::uint8_t* data, std::size_t size) {
  if (size < 16) return;
  bio::D908ImgDef_t packet;
  try {
    packet.Decode(iol::Frame_t(bio::D908ImgDef_t::kId, std::vector<std::uint8_t>(data, data + 16)));
  } catch (const bio::UnsupportedImage_t&) {
    return;
  }
  const bio::ImgDef_t& def = packet.GetDef();
  std::size_t imageBytes = 0, tableBytes = 0, dibBytes = 0, dibTableBytes = 0;
  bio::GfxImageSizes(def, &imageBytes, &tableBytes);
  bio::BitmapInfoHeader_t header;
  bio::GfxDibHeader(def, &header, &dibBytes, &dibTableBytes);
  // A few header bytes can describe a huge image, so the DIB is capped at 1 MiB before anything is
  // allocated. The subtraction cannot wrap, because size is at least 16 here.
  if (def.rows < 0 || dibBytes > (1u << 20) || tableBytes + imageBytes > size - 16) return;
  const std::vector<std::uint8_t> table(data + 16, data + 16 + tableBytes);
  const std::vector<std::uint8_t> pixels(data + 16 + tableBytes, data + 16 + tableBytes + imageBytes);
  std::vector<std::uint8_t> dib(dibBytes), dibTable(dibTableBytes);
  bio::GfxToDib(def, pixels.data(), table.data(), header, dib.data(), dibTable.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 8192) return 0;
  const std::vector<std::uint8_t> body(data + 1, data + size);
  try {
    switch (data[0] % 5) {
      case 0: {
        bio::D908ImgDef_t p;
        p.Decode(iol::Frame_t(p.GetId(), body));
        (void)p.Encode();
        break;
      }
      case 1: {
        bio::ImageListPacket_t p;
        p.Decode(iol::Frame_t(p.GetId(), body));
        (void)p.Encode();
        break;
      }
      case 2: {
        bio::ImgDef_t def;
        // The remainder 0 to 9 reaches both table forms: 8 needs 256 entries, 9 needs the three
        // masks. The same byte is also the cookie's first.
        def.bitsPerPixel = body.empty() ? 0 : body[0] % 10;
        bio::PalettePacket_t p(def);
        p.Decode(iol::Frame_t(p.GetId(), body));
        (void)p.Encode();
        break;
      }
      case 3: {
        bio::TextPacket_t p(bio::kImageNameId);
        p.Decode(iol::Frame_t(p.GetId(), body));
        (void)p.Encode();
        break;
      }
      default: Convert(body.data(), body.size()); break;
    }
  } catch (const iol::BadFrame_t&) {
  } catch (const bio::UnsupportedImage_t&) {
  }
  return 0;
}
