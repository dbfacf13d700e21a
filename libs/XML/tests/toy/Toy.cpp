// Reading and writing of the test schemas' binding classes.
#include "Toy.h"

#include "GLO_Exception.h"
#include "XML_Namespaces.h"
#include "XML_Utilities.h"
#include "XML_Wildcards.h"

namespace toy {

const std::wstring& LibraryNamespace() {
  static const std::wstring uri = std::wstring(xml::kMakerWebHost) + L"/xmlschemas/TestLibrary/v1";
  return uri;
}

const std::wstring& NoteNamespace() {
  static const std::wstring uri = std::wstring(xml::kMakerWebHost) + L"/xmlschemas/TestNote/v1";
  return uri;
}

codeType::codeType(const std::wstring& value) : string_t(value) {
  if (!xml::MatchesPattern(value, L"[\\p{Lu}\\d]{3}-\\d{4}")) throw glo::OutOfRange_t(GLO_HERE, value);
}

ratingType::ratingType(std::int32_t value) : integer_t(value) {
  if (value < 0 || value > 5) throw glo::OutOfRange_t(GLO_HERE, std::wstring());
}

bookType::bookType(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : title(xml::GetChildElement(e, L"title"), s),
      price(xml::GetChildElement(e, L"price"), s),
      year(xml::GetChildElement(e, L"year"), s),
      copies(xml::GetChildElement(e, L"copies"), s),
      code(xml::GetChildElement(e, L"code"), s),
      checksum(xml::GetChildElement(e, L"checksum"), s),
      link(xml::GetChildElements(e, L"link"), s),
      any(xml::ReadWildcards(e, s)),
      id(xml::GetAttributeNode(e, L"id"), s),
      rating(xml::GetAttributeNode(e, L"rating"), s) {}

bookType::bookType(const string_t& title, const xml::Optional_t<decimal_t>& price,
                   const xml::Optional_t<gYear_t>& year, const xml::Optional_t<unsignedShort_t>& copies,
                   const xml::Optional_t<codeType>& code, const xml::Optional_t<hexBinary_t>& checksum,
                   const xml::Vector_t<string_t>& link, const Wildcards_t& any, const unsignedInt_t& id,
                   const xml::Optional_t<ratingType>& rating)
    : title(title),
      price(price),
      year(year),
      copies(copies),
      code(code),
      checksum(checksum),
      link(link),
      any(any),
      id(id),
      rating(rating) {}

void bookType::WriteContents(const xml::DomElement_t& e) const {
  title.WriteAsChild(e, L"title");
  price.Write(e, L"price");
  year.Write(e, L"year");
  copies.Write(e, L"copies");
  code.Write(e, L"code");
  checksum.Write(e, L"checksum");
  link.Write(e, L"link");
  xml::WriteWildcards(any, e);
  id.WriteAsAttribute(e, L"id");
  rating.WriteAttribute(e, L"rating");
}

extensionsType::extensionsType(const xercesc::DOMElement* e, const xml::IStream_t& s) : any(xml::ReadWildcards(e, s)) {}

void extensionsType::WriteContents(const xml::DomElement_t& e) const { xml::WriteWildcards(any, e); }

libraryType::libraryType(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : xml::Wildcard_t(e),
      name(xml::GetChildElement(e, L"name"), s),
      opened(xml::GetChildElement(e, L"opened"), s),
      book(xml::GetChildElements(e, L"book"), s),
      extensions(xml::GetChildElement(e, L"extensions"), s),
      version(xml::GetAttributeNode(e, L"version"), s),
      isPublic(xml::GetAttributeNode(e, L"public"), s) {}

libraryType::libraryType(const string_t& name, const xml::Optional_t<dateTime_t>& opened,
                         const xml::Vector_t<bookType>& book, const xml::Optional_t<extensionsType>& extensions,
                         const xml::Optional_t<boolean_t>& isPublic,
                         const glo::Optional_t<std::wstring>& schemaLocation,
                         const glo::Optional_t<std::wstring>& prefix)
    : xml::Wildcard_t(LibraryNamespace(), schemaLocation, prefix),
      name(name),
      opened(opened),
      book(book),
      extensions(extensions),
      version(std::wstring(L"1.0")),
      isPublic(isPublic) {}

void libraryType::WriteContents(const xml::DomElement_t& e) const {
  name.WriteAsChild(e, L"name");
  opened.Write(e, L"opened");
  book.Write(e, L"book");
  extensions.Write(e, L"extensions");
  version.WriteAsAttribute(e, L"version");
  isPublic.WriteAttribute(e, L"public");
}

Note_t::Note_t(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : xml::Wildcard_t(e),
      text(xml::GetChildElement(e, L"text"), s),
      stars(xml::GetChildElement(e, L"stars"), s),
      level(xml::GetAttributeNode(e, L"level"), s) {}

Note_t::Note_t(const string_t& text, const xml::Optional_t<positiveInteger_t>& stars,
               const xml::Optional_t<unsignedByte_t>& level, const glo::Optional_t<std::wstring>& schemaLocation,
               const glo::Optional_t<std::wstring>& prefix)
    : xml::Wildcard_t(NoteNamespace(), schemaLocation, prefix), text(text), stars(stars), level(level) {}

void Note_t::WriteContents(const xml::DomElement_t& e) const {
  text.WriteAsChild(e, L"text");
  stars.Write(e, L"stars");
  level.WriteAttribute(e, L"level");
}

plainType::plainType(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : xml::Wildcard_t(e), value(xml::GetChildElements(e, L"value"), s) {}

plainType::plainType(const xml::Vector_t<integer_t>& value, const glo::Optional_t<std::wstring>& schemaLocation)
    : xml::Wildcard_t(glo::Optional_t<std::wstring>(), schemaLocation, glo::Optional_t<std::wstring>()),
      value(value) {}

void plainType::WriteContents(const xml::DomElement_t& e) const { value.Write(e, L"value"); }

namespace {

template <typename T>
xml::SchemaMap_t OneElementSchema(const std::wstring& namespaceUri, std::int32_t resourceId) {
  xml::FactoryMap_t factories;
  factories[T::ElementName()] = new xml::WildcardFactory_t<T>();
  return xml::SchemaMap_t{{namespaceUri, xml::Schema_t(resourceId, factories)}};
}

}  // namespace

xml::SchemaMap_t GetLibrarySchemaMap(std::int32_t resourceId) {
  return OneElementSchema<libraryType>(LibraryNamespace(), resourceId);
}

xml::SchemaMap_t GetNoteSchemaMap(std::int32_t resourceId) {
  return OneElementSchema<Note_t>(NoteNamespace(), resourceId);
}

xml::SchemaMap_t GetPlainSchemaMap(std::int32_t resourceId) {
  return OneElementSchema<plainType>(std::wstring(), resourceId);
}

}  // namespace toy
