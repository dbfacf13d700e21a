// The unit's product data (packet 255): product id, software version and
// description texts.
#pragma once

#include "IOL_Packet.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ioa {

class ProductData_t : public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = 255;

  ProductData_t() : iol::Packet_t(kId) {}
  ProductData_t(std::uint16_t productId, std::int16_t softwareVersion, std::vector<std::wstring> descriptions)
      : iol::Packet_t(kId),
        m_productId(productId),
        m_softwareVersion(softwareVersion),
        m_descriptions(std::move(descriptions)) {}
  ProductData_t(const ProductData_t&) = default;
  ProductData_t& operator=(const ProductData_t&) = default;

  std::uint16_t GetProductId() const { return m_productId; }
  std::int16_t GetSoftwareVersion() const { return m_softwareVersion; }
  const std::vector<std::wstring>& GetDescriptions() const { return m_descriptions; }

  // Appends the frame's texts to the list; a last text without its NUL is dropped.
  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;

  // The first description up to " Software" (or " software"); empty without one.
  std::wstring GetProductName() const;

 private:
  std::uint16_t m_productId = 0;
  std::int16_t m_softwareVersion = 0;
  std::vector<std::wstring> m_descriptions;
};

}  // namespace ioa
