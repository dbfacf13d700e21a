// Binding classes of the ZiDorazazuVerare v2 schema (resource XSD 9801): the
// update check's Requests document and the server's Responses document. One
// class per schema type, members in schema order.
#pragma once

#include "XML_Element.h"
#include "XML_IStream.h"
#include "XML_Optional.h"
#include "XML_Schema.h"
#include "XML_SchemaBuiltin.h"
#include "XML_Vector.h"
#include "XML_Wildcard.h"

#include <cstdint>
#include <string>

namespace updpc2 {

// GetSchemaMap does not use this constant by itself; it is the value for the caller to pass as
// resourceId.
constexpr std::int32_t kSchemaResourceId = 9801;

// The maker's web host + "/xmlschemas/ZiDorazazuVerare/v2".
const std::wstring& GetNamespace();

using string_t = xml::SchemaBuiltIn_t<xml::stringConverter_t>;
using unsignedShort_t = xml::SchemaBuiltIn_t<xml::unsignedShortConverter_t>;
using KiloBytes_t = xml::SchemaBuiltIn_t<xml::unsignedIntConverter_t>;

// Pattern "[\p{Lu}\d]{3}-[\p{Lu}\d]{5}-[\p{Lu}\d]{2}"; another value built in
// code throws glo::OutOfRange_t. Read values were checked by the schema.
class PartNumber_t : public string_t {
 public:
  // Keeps the pattern untested, so a document has to pass the schema check before it is read
  // through this constructor.
  PartNumber_t(const xercesc::DOMNode* node, const xml::IStream_t& stream) : string_t(node, stream) {}
  // A std::wstring can stand where a PartNumber_t is expected, as in Request_t's constructor; a
  // bad value then throws while the argument is converted, before that constructor runs. A wide
  // literal needs std::wstring around it there, since the language applies only one user-defined
  // conversion implicitly.
  PartNumber_t(const std::wstring& value);  // NOLINT: values convert freely
};

// "Internal", "Alpha", "Beta" or "Release", exactly; another value built in
// code throws glo::OutOfRange_t.
class BuildType_t : public string_t {
 public:
  BuildType_t(const xercesc::DOMNode* node, const xml::IStream_t& stream) : string_t(node, stream) {}
  // Converts implicitly as PartNumber_t does, so a wrong word throws at the call that passes it.
  BuildType_t(const std::wstring& value);  // NOLINT
};

// Shared by both directions of the exchange: a Request_t states a version with it, and an Update_t
// describes the offered one.
class Version_t : public xml::Element_t {
 public:
  Version_t(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  Version_t(const unsignedShort_t& versionMajor, const unsignedShort_t& versionMinor,
            const unsignedShort_t& buildMajor, const unsignedShort_t& buildMinor, const BuildType_t& buildType);
  void WriteContents(const xml::DomElement_t& element) const override;

  unsignedShort_t VersionMajor;
  unsignedShort_t VersionMinor;
  unsignedShort_t BuildMajor;
  unsignedShort_t BuildMinor;
  BuildType_t BuildType;
};

class Request_t : public xml::Element_t {
 public:
  Request_t(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  Request_t(const PartNumber_t& partNumber, const Version_t& version, const unsignedShort_t& languageId);
  void WriteContents(const xml::DomElement_t& element) const override;

  PartNumber_t PartNumber;
  Version_t Version;
  unsignedShort_t LanguageID;
};

// Names a file to fetch and its size. KiloBytes_t is merely an alias of an unsigned integer type,
// so the compiler does not notice a count of bytes, and nothing in this class converts one.
class DownloadFile_t : public xml::Element_t {
 public:
  DownloadFile_t(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  DownloadFile_t(const string_t& location, const KiloBytes_t& size);
  void WriteContents(const xml::DomElement_t& element) const override;

  string_t Location;
  KiloBytes_t Size;
};

class Update_t : public xml::Element_t {
 public:
  Update_t(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  Update_t(const xml::Optional_t<string_t>& additionalInfo, const Version_t& version,
           const string_t& changeDescriptionFile, const DownloadFile_t& updateFile);
  void WriteContents(const xml::DomElement_t& element) const override;

  xml::Optional_t<string_t> AdditionalInfo;
  Version_t Version;
  // Plain text without a size, unlike UpdateFile, which pairs its location with one.
  string_t ChangeDescriptionFile;
  DownloadFile_t UpdateFile;
};

// The answer for one part number. It holds no index or other link to its Request_t, so
// RequestedPartNumber is what a caller has for matching the two.
class Response_t : public xml::Element_t {
 public:
  Response_t(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  Response_t(const PartNumber_t& requestedPartNumber, const xml::Optional_t<string_t>& additionalInfo,
             const xml::Vector_t<Update_t>& updates);
  void WriteContents(const xml::DomElement_t& element) const override;

  PartNumber_t RequestedPartNumber;
  xml::Optional_t<string_t> AdditionalInfo;
  // Named in the singular after the repeated child element; with no such child in the document
  // there is no update in the list.
  xml::Vector_t<Update_t> Update;
};

// A root derives from Wildcard_t, not Element_t, because it also carries a namespace, a schema
// location and a prefix, which nested elements here do without.
class Requests_t : public xml::Wildcard_t {
 public:
  // Static, so that GetSchemaMap can register the name before any object exists; GetName gives the
  // same answer through the virtual interface.
  static std::wstring ElementName() { return L"Requests"; }

  Requests_t(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  // Always in the schema's namespace.
  Requests_t(const xml::Vector_t<Request_t>& requests,
             const glo::Optional_t<std::wstring>& schemaLocation = glo::Optional_t<std::wstring>(),
             const glo::Optional_t<std::wstring>& prefix = glo::Optional_t<std::wstring>());

  std::wstring GetName() const override { return ElementName(); }
  void WriteContents(const xml::DomElement_t& element) const override;

  xml::Vector_t<Request_t> Request;
};

// Built like Requests_t, with the same fixed namespace, but each child is a Response_t that may in
// turn hold several updates.
class Responses_t : public xml::Wildcard_t {
 public:
  static std::wstring ElementName() { return L"Responses"; }

  Responses_t(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  Responses_t(const xml::Vector_t<Response_t>& responses,
              const glo::Optional_t<std::wstring>& schemaLocation = glo::Optional_t<std::wstring>(),
              const glo::Optional_t<std::wstring>& prefix = glo::Optional_t<std::wstring>());

  std::wstring GetName() const override { return ElementName(); }
  void WriteContents(const xml::DomElement_t& element) const override;

  xml::Vector_t<Response_t> Response;
};

// The schema's namespace -> (the resource id, factories of both roots).
xml::SchemaMap_t GetSchemaMap(std::int32_t resourceId);

}  // namespace updpc2
