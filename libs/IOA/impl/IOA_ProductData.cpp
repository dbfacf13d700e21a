/*
 * Decodes the product id, version and description texts, encodes them again and derives a product
 * name. Id and version are required and overwritten by each Decode, while texts are optional and
 * pile up when an object is reused.
 */
#include "IOA_ProductData.h"

#include "IOA_Text.h"

namespace ioa {

void ProductData_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  iol::FrameStream_t stream(frame);
  std::uint16_t productId = 0;
  std::int16_t softwareVersion = 0;
  stream >> productId >> softwareVersion;
  ThrowIfFailed(stream, frame, GLO_HERE);
  m_productId = productId;
  m_softwareVersion = softwareVersion;
  while (stream.available() > 0) {
    std::wstring text;
    ReadText(stream, text);
    if (stream.fail()) break;
    m_descriptions.push_back(text);
  }
}

iol::Frame_t ProductData_t::Encode() const {
  iol::FrameStream_t stream;
  stream << m_productId << m_softwareVersion;
  for (const std::wstring& text : m_descriptions) WriteText(stream, text);
  return MakeFrame(stream);
}

std::wstring ProductData_t::GetProductName() const {
  if (m_descriptions.empty()) return {};
  const std::wstring& first = m_descriptions.front();
  std::size_t cut = first.find(L" Software");
  if (cut == std::wstring::npos) cut = first.find(L" software");
  // Without either spelling cut is npos and the whole text is returned; "Abc Software 2" gives
  // "Abc".
  return first.substr(0, cut);
}

}  // namespace ioa
