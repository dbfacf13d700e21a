// The map-product bundle description, version 1: its namespace, its binding
// classes and their registration for reading.
#pragma once

#include "XML_Element.h"
#include "XML_Optional.h"
#include "XML_Schema.h"
#include "XML_SchemaBuiltin.h"
#include "XML_TypeConverters.h"
#include "XML_Vector.h"
#include "XML_Wildcard.h"

#include <xercesc/dom/DOMElement.hpp>

#include <cstdint>
#include <string>

namespace mp1 {

// The id under which the schema text is carried (a resource of type "XSD").
inline constexpr std::int32_t kXsdResourceId = 10520;

using String_t = xml::SchemaBuiltIn_t<xml::stringConverter_t>;
// Held as an unsigned 32-bit number.
using PositiveInteger_t = xml::SchemaBuiltIn_t<xml::positiveIntegerConverter_t>;

// "Original" or "NT"; the schema checks the value, the binding does not.
class DataFormat_t : public String_t {
 public:
  using String_t::String_t;
};

class Product_t : public xml::Element_t {
 public:
  Product_t(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  void WriteContents(const xml::DomElement_t& element) const override;

  String_t Name;
  PositiveInteger_t ID;
  String_t BaseMap;
  String_t TDB;
  String_t Directory;
  xml::Optional_t<String_t> Notice;
  xml::Vector_t<String_t> StartupLogo;
  xml::Vector_t<String_t> AboutLogo;
  xml::Optional_t<String_t> MapLogosPath;
};

// The root element "MapProduct": one map family.
class Family_t : public xml::Wildcard_t {
 public:
  static std::wstring ElementName() { return L"MapProduct"; }

  Family_t(const xercesc::DOMElement* element, const xml::IStream_t& stream);

  std::wstring GetName() const override { return ElementName(); }
  void WriteContents(const xml::DomElement_t& element) const override;
  virtual const std::wstring& GetNamespace() const;

  String_t Name;
  xml::Optional_t<PositiveInteger_t> InstallationID;
  xml::Optional_t<PositiveInteger_t> DataVersion;
  DataFormat_t DataFormat;
  xml::Optional_t<PositiveInteger_t> ID;
  xml::Optional_t<String_t> IDX;
  xml::Optional_t<String_t> MDR;
  xml::Optional_t<String_t> TRF;
  xml::Optional_t<String_t> TYP;
  xml::Vector_t<Product_t> SubProduct;
};

const std::wstring& NamespaceUri();

// The namespace mapped to the schema text of that id and the factory of
// "MapProduct".
xml::SchemaMap_t GetSchemaMap(std::int32_t xsdResourceId);

}  // namespace mp1
