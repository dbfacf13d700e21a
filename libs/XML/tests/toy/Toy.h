// Binding classes of the test schemas (resources XSD 900, 901 and 902),
// written the way the schema bindings of the system are: one class per
// schema type, members in schema order.
#pragma once

#include "XML_Element.h"
#include "XML_IStream.h"
#include "XML_Optional.h"
#include "XML_Schema.h"
#include "XML_SchemaBuiltin.h"
#include "XML_Vector.h"
#include "XML_Wildcard.h"

#include <string>
#include <vector>

namespace toy {

// Typed C++ views of three small XML schemas, used by the tests to build, read and write
// documents. The classes derived from xml::Wildcard_t are named elements that can be a document's
// root, while those derived from xml::Element_t are content nested inside one. Such a class has
// one constructor that takes a DOM element with its stream, one that takes the values, and a
// WriteContents override for output. The schema maps declared at the end are what a reader is
// given to turn a parsed root into one of these classes.
constexpr std::int32_t kLibraryXsd = 900;
constexpr std::int32_t kNoteXsd = 901;
constexpr std::int32_t kPlainXsd = 902;

const std::wstring& LibraryNamespace();
const std::wstring& NoteNamespace();

using string_t = xml::SchemaBuiltIn_t<xml::stringConverter_t>;
using decimal_t = xml::SchemaBuiltIn_t<xml::decimalConverter_t>;
using integer_t = xml::SchemaBuiltIn_t<xml::integerConverter_t>;
using unsignedInt_t = xml::SchemaBuiltIn_t<xml::unsignedIntConverter_t>;
using positiveInteger_t = xml::SchemaBuiltIn_t<xml::positiveIntegerConverter_t>;
using unsignedShort_t = xml::SchemaBuiltIn_t<xml::unsignedShortConverter_t>;
using unsignedByte_t = xml::SchemaBuiltIn_t<xml::unsignedByteConverter_t>;
using boolean_t = xml::SchemaBuiltIn_t<xml::booleanConverter_t>;
using dateTime_t = xml::SchemaBuiltIn_t<xml::dateTimeConverter_t>;
using gYear_t = xml::SchemaBuiltIn_t<xml::gYearConverter_t>;
using hexBinary_t = xml::SchemaBuiltIn_t<xml::hexBinaryConverter_t>;
using Wildcards_t = std::vector<xml::WildcardPtr_t>;

// Pattern "[\p{Lu}\d]{3}-\d{4}"; the value constructor checks it.
class codeType : public string_t {
 public:
  codeType(const xercesc::DOMNode* node, const xml::IStream_t& stream) : string_t(node, stream) {}
  // Left implicit, so that a std::wstring converts where a codeType is expected. "ÄB1-2024" fits
  // the pattern: two uppercase letters and a digit, the hyphen, then four digits.
  codeType(const std::wstring& value);  // NOLINT
};

// 0 to 5; the value constructor checks it.
class ratingType : public integer_t {
 public:
  ratingType(const xercesc::DOMNode* node, const xml::IStream_t& stream) : integer_t(node, stream) {}
  // Implicit like codeType's, so a plain integer can be passed as a rating.
  ratingType(std::int32_t value);  // NOLINT
};

class bookType : public xml::Element_t {
 public:
  bookType(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  // Arguments are positional and follow the order of the members. Several optional ones stand side
  // by side, so a {} put one place off still compiles but leaves out a different value.
  bookType(const string_t& title, const xml::Optional_t<decimal_t>& price, const xml::Optional_t<gYear_t>& year,
           const xml::Optional_t<unsignedShort_t>& copies, const xml::Optional_t<codeType>& code,
           const xml::Optional_t<hexBinary_t>& checksum, const xml::Vector_t<string_t>& link, const Wildcards_t& any,
           const unsignedInt_t& id, const xml::Optional_t<ratingType>& rating);
  void WriteContents(const xml::DomElement_t& element) const override;

  // title and id are held directly, so a book has them in every case; the other members can be
  // absent or empty.
  string_t title;
  xml::Optional_t<decimal_t> price;
  xml::Optional_t<gYear_t> year;
  xml::Optional_t<unsignedShort_t> copies;
  xml::Optional_t<codeType> code;
  xml::Optional_t<hexBinary_t> checksum;
  xml::Vector_t<string_t> link;
  // Holds elements through their common base, so a book can carry one from another namespace, such
  // as a Note_t, without knowing its class.
  Wildcards_t any;
  unsignedInt_t id;
  xml::Optional_t<ratingType> rating;
};

class extensionsType : public xml::Element_t {
 public:
  extensionsType(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  // In the initialiser the outer any is the member and the inner one the parameter. explicit keeps
  // a bare list of wildcards from turning into an extensionsType unasked.
  explicit extensionsType(const Wildcards_t& any) : any(any) {}
  void WriteContents(const xml::DomElement_t& element) const override;

  Wildcards_t any;
};

class libraryType : public xml::Wildcard_t {
 public:
  // Static, so the name is available without an object; GetName gives the same name through the
  // base class.
  static std::wstring ElementName() { return L"library"; }

  libraryType(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  // version has no parameter, so a caller cannot choose it here and has to assign the member
  // afterwards.
  libraryType(const string_t& name, const xml::Optional_t<dateTime_t>& opened, const xml::Vector_t<bookType>& book,
              const xml::Optional_t<extensionsType>& extensions, const xml::Optional_t<boolean_t>& isPublic,
              const glo::Optional_t<std::wstring>& schemaLocation, const glo::Optional_t<std::wstring>& prefix);

  std::wstring GetName() const override { return ElementName(); }
  void WriteContents(const xml::DomElement_t& element) const override;
  // plainType declares no counterpart, because its schema has no target namespace.
  virtual const std::wstring& GetNamespace() const { return LibraryNamespace(); }

  string_t name;
  xml::Optional_t<dateTime_t> opened;
  xml::Vector_t<bookType> book;
  xml::Optional_t<extensionsType> extensions;
  string_t version;
  // public is a C++ keyword, so the member cannot carry the attribute's own name.
  xml::Optional_t<boolean_t> isPublic;  // attribute "public"
};

class Note_t : public xml::Wildcard_t {
 public:
  static std::wstring ElementName() { return L"Note"; }

  Note_t(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  Note_t(const string_t& text, const xml::Optional_t<positiveInteger_t>& stars,
         const xml::Optional_t<unsignedByte_t>& level, const glo::Optional_t<std::wstring>& schemaLocation,
         const glo::Optional_t<std::wstring>& prefix);

  std::wstring GetName() const override { return ElementName(); }
  void WriteContents(const xml::DomElement_t& element) const override;
  virtual const std::wstring& GetNamespace() const { return NoteNamespace(); }

  string_t text;
  xml::Optional_t<positiveInteger_t> stars;
  xml::Optional_t<unsignedByte_t> level;
};

// The global element "plain" of the schema without target namespace.
class plainType : public xml::Wildcard_t {
 public:
  static std::wstring ElementName() { return L"plain"; }

  plainType(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  // Takes no prefix, unlike the other two root classes: a prefix has to stand for a namespace, and
  // this element has none.
  plainType(const xml::Vector_t<integer_t>& value, const glo::Optional_t<std::wstring>& schemaLocation);

  std::wstring GetName() const override { return ElementName(); }
  void WriteContents(const xml::DomElement_t& element) const override;

  xml::Vector_t<integer_t> value;
};

// The tests pass the map together with the XML text or file, and then take the root with
// As<libraryType>().
xml::SchemaMap_t GetLibrarySchemaMap(std::int32_t resourceId);
xml::SchemaMap_t GetNoteSchemaMap(std::int32_t resourceId);
xml::SchemaMap_t GetPlainSchemaMap(std::int32_t resourceId);

}  // namespace toy
