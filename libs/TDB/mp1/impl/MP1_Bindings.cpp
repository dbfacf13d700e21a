// Reading and writing of the bundle description's binding classes.
#include "mp1/MP1_Schema.h"

#include "XML_IStream.h"
#include "XML_Namespaces.h"
#include "XML_Utilities.h"

namespace mp1 {

// Turns the elements of a bundle description into typed members and back again. GetSchemaMap ties
// the namespace to the schema text and to a factory that makes a Family_t from the root element.
// The constructors fill their members from the child elements, and filling SubProduct builds the
// Product_t objects below the family. WriteContents goes through the same element names in the
// same order, so a written document can be read in again.
const std::wstring& NamespaceUri() {
  static const std::wstring uri = std::wstring(xml::kMakerWebHost) + L"/xmlschemas/MapProduct/v1";
  return uri;
}

xml::SchemaMap_t GetSchemaMap(std::int32_t xsdResourceId) {
  xml::FactoryMap_t factories;
  // The key comes from ElementName(), which GetName() returns as well, so the name looked up in
  // reading and the name used in writing cannot drift apart.
  factories[Family_t::ElementName()] = new xml::WildcardFactory_t<Family_t>();
  return xml::SchemaMap_t{{NamespaceUri(), xml::Schema_t(xsdResourceId, factories)}};
}

// An optional child that the document lacks leaves its member unset; MapBundle_t::AddTo asks
// IsSet() before it uses one.
Family_t::Family_t(const xercesc::DOMElement* element, const xml::IStream_t& stream)
    : xml::Wildcard_t(element),
      Name(xml::GetChildElement(element, L"Name"), stream),
      InstallationID(xml::GetChildElement(element, L"InstallationID"), stream),
      DataVersion(xml::GetChildElement(element, L"DataVersion"), stream),
      DataFormat(xml::GetChildElement(element, L"DataFormat"), stream),
      ID(xml::GetChildElement(element, L"ID"), stream),
      IDX(xml::GetChildElement(element, L"IDX"), stream),
      MDR(xml::GetChildElement(element, L"MDR"), stream),
      TRF(xml::GetChildElement(element, L"TRF"), stream),
      TYP(xml::GetChildElement(element, L"TYP"), stream),
      SubProduct(xml::GetChildElements(element, L"SubProduct"), stream) {}

// The order of these calls is the order of the elements in the document. Required members go
// through WriteAsChild; an unset optional member leaves no element behind.
void Family_t::WriteContents(const xml::DomElement_t& element) const {
  Name.WriteAsChild(element, L"Name");
  InstallationID.Write(element, L"InstallationID");
  DataVersion.Write(element, L"DataVersion");
  DataFormat.WriteAsChild(element, L"DataFormat");
  ID.Write(element, L"ID");
  IDX.Write(element, L"IDX");
  MDR.Write(element, L"MDR");
  TRF.Write(element, L"TRF");
  TYP.Write(element, L"TYP");
  SubProduct.Write(element, L"SubProduct");
}

const std::wstring& Family_t::GetNamespace() const { return NamespaceUri(); }

// The paths are kept as the document spells them, backslashes included; they become absolute only
// in MapBundle_t::AddTo.
Product_t::Product_t(const xercesc::DOMElement* element, const xml::IStream_t& stream)
    : Name(xml::GetChildElement(element, L"Name"), stream),
      ID(xml::GetChildElement(element, L"ID"), stream),
      BaseMap(xml::GetChildElement(element, L"BaseMap"), stream),
      TDB(xml::GetChildElement(element, L"TDB"), stream),
      Directory(xml::GetChildElement(element, L"Directory"), stream),
      Notice(xml::GetChildElement(element, L"Notice"), stream),
      StartupLogo(xml::GetChildElements(element, L"StartupLogo"), stream),
      AboutLogo(xml::GetChildElements(element, L"AboutLogo"), stream),
      MapLogosPath(xml::GetChildElement(element, L"MapLogosPath"), stream) {}

void Product_t::WriteContents(const xml::DomElement_t& element) const {
  Name.WriteAsChild(element, L"Name");
  ID.WriteAsChild(element, L"ID");
  BaseMap.WriteAsChild(element, L"BaseMap");
  TDB.WriteAsChild(element, L"TDB");
  Directory.WriteAsChild(element, L"Directory");
  Notice.Write(element, L"Notice");
  StartupLogo.Write(element, L"StartupLogo");
  AboutLogo.Write(element, L"AboutLogo");
  MapLogosPath.Write(element, L"MapLogosPath");
}

}  // namespace mp1
