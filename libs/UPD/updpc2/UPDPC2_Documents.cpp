/*
 * Turns the update check's documents from DOM trees into typed objects and back. Reading starts at
 * a root element: a constructor finds its children by name and hands them, with the stream, to the
 * constructors of its members, so the descent ends at single values such as a part number. Writing
 * goes the other way, each WriteContents putting its members under the element it is given. The
 * names are spelled out separately in both directions and have to stay equal for a written
 * document to be readable again. GetSchemaMap lists the two roots under the schema's namespace.
 */
#include "UPDPC2_Documents.h"

#include "GLO_Exception.h"
#include "XML_Namespaces.h"
#include "XML_Utilities.h"
#include "XML_Wildcards.h"

namespace updpc2 {

using xml::GetChildElement;
using xml::GetChildElements;

// The string is built on the first call and lives until the program ends, so callers may keep the
// reference, and static initialisation in other sources may call this as long as kMakerWebHost is
// a constant.
const std::wstring& GetNamespace() {
  static const std::wstring uri = std::wstring(xml::kMakerWebHost) + L"/xmlschemas/ZiDorazazuVerare/v2";
  return uri;
}

// The base takes the value first and the check follows; a throw here means that no object comes
// into being. "12A-B3456-7C" passes with its groups of 3, 5 and 2, while "12a-B3456-7C" throws
// because of the lower-case letter. \p{Lu} also admits capitals beyond A to Z.
PartNumber_t::PartNumber_t(const std::wstring& value) : string_t(value) {
  if (!xml::MatchesPattern(value, L"[\\p{Lu}\\d]{3}-[\\p{Lu}\\d]{5}-[\\p{Lu}\\d]{2}")) {
    throw glo::OutOfRange_t(GLO_HERE, std::wstring());
  }
}

// The comparison is exact, so "release" and an empty string both throw. A further build type has
// to be added here as well as in the schema, or it could be read but not built in code.
BuildType_t::BuildType_t(const std::wstring& value) : string_t(value) {
  if (value != L"Internal" && value != L"Alpha" && value != L"Beta" && value != L"Release") {
    throw glo::OutOfRange_t(GLO_HERE, std::wstring());
  }
}

Version_t::Version_t(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : VersionMajor(GetChildElement(e, L"VersionMajor"), s),
      VersionMinor(GetChildElement(e, L"VersionMinor"), s),
      BuildMajor(GetChildElement(e, L"BuildMajor"), s),
      BuildMinor(GetChildElement(e, L"BuildMinor"), s),
      BuildType(GetChildElement(e, L"BuildType"), s) {}

Version_t::Version_t(const unsignedShort_t& versionMajor, const unsignedShort_t& versionMinor,
                     const unsignedShort_t& buildMajor, const unsignedShort_t& buildMinor,
                     const BuildType_t& buildType)
    : VersionMajor(versionMajor),
      VersionMinor(versionMinor),
      BuildMajor(buildMajor),
      BuildMinor(buildMinor),
      BuildType(buildType) {}

// The calls follow the schema's order of members; keep that order when adding one.
void Version_t::WriteContents(const xml::DomElement_t& e) const {
  VersionMajor.WriteAsChild(e, L"VersionMajor");
  VersionMinor.WriteAsChild(e, L"VersionMinor");
  BuildMajor.WriteAsChild(e, L"BuildMajor");
  BuildMinor.WriteAsChild(e, L"BuildMinor");
  BuildType.WriteAsChild(e, L"BuildType");
}

// Version is a nested element: the child found here becomes the parent in which Version_t looks up
// its own five children.
Request_t::Request_t(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : PartNumber(GetChildElement(e, L"PartNumber"), s),
      Version(GetChildElement(e, L"Version"), s),
      LanguageID(GetChildElement(e, L"LanguageID"), s) {}

Request_t::Request_t(const PartNumber_t& partNumber, const Version_t& version, const unsignedShort_t& languageId)
    : PartNumber(partNumber), Version(version), LanguageID(languageId) {}

void Request_t::WriteContents(const xml::DomElement_t& e) const {
  PartNumber.WriteAsChild(e, L"PartNumber");
  Version.WriteAsChild(e, L"Version");
  LanguageID.WriteAsChild(e, L"LanguageID");
}

DownloadFile_t::DownloadFile_t(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : Location(GetChildElement(e, L"Location"), s), Size(GetChildElement(e, L"Size"), s) {}

DownloadFile_t::DownloadFile_t(const string_t& location, const KiloBytes_t& size) : Location(location), Size(size) {}

void DownloadFile_t::WriteContents(const xml::DomElement_t& e) const {
  Location.WriteAsChild(e, L"Location");
  Size.WriteAsChild(e, L"Size");
}

// AdditionalInfo is the one member here that may be absent, hence the Optional_t around it.
Update_t::Update_t(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : AdditionalInfo(GetChildElement(e, L"AdditionalInfo"), s),
      Version(GetChildElement(e, L"Version"), s),
      ChangeDescriptionFile(GetChildElement(e, L"ChangeDescriptionFile"), s),
      UpdateFile(GetChildElement(e, L"UpdateFile"), s) {}

Update_t::Update_t(const xml::Optional_t<string_t>& additionalInfo, const Version_t& version,
                   const string_t& changeDescriptionFile, const DownloadFile_t& updateFile)
    : AdditionalInfo(additionalInfo),
      Version(version),
      ChangeDescriptionFile(changeDescriptionFile),
      UpdateFile(updateFile) {}

void Update_t::WriteContents(const xml::DomElement_t& e) const {
  // Optional_t has its own Write, because there may be no value to put into a child element.
  AdditionalInfo.Write(e, L"AdditionalInfo");
  Version.WriteAsChild(e, L"Version");
  ChangeDescriptionFile.WriteAsChild(e, L"ChangeDescriptionFile");
  UpdateFile.WriteAsChild(e, L"UpdateFile");
}

// GetChildElements, in the plural, collects the repeated Update children, whereas the other two
// members take a single child.
Response_t::Response_t(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : RequestedPartNumber(GetChildElement(e, L"RequestedPartNumber"), s),
      AdditionalInfo(GetChildElement(e, L"AdditionalInfo"), s),
      Update(GetChildElements(e, L"Update"), s) {}

Response_t::Response_t(const PartNumber_t& requestedPartNumber, const xml::Optional_t<string_t>& additionalInfo,
                       const xml::Vector_t<Update_t>& updates)
    : RequestedPartNumber(requestedPartNumber), AdditionalInfo(additionalInfo), Update(updates) {}

void Response_t::WriteContents(const xml::DomElement_t& e) const {
  RequestedPartNumber.WriteAsChild(e, L"RequestedPartNumber");
  AdditionalInfo.Write(e, L"AdditionalInfo");
  Update.Write(e, L"Update");
}

Requests_t::Requests_t(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : xml::Wildcard_t(e), Request(GetChildElements(e, L"Request"), s) {}

// The namespace is not a parameter: GetNamespace() supplies the same string that keys the schema
// map.
Requests_t::Requests_t(const xml::Vector_t<Request_t>& requests, const glo::Optional_t<std::wstring>& schemaLocation,
                       const glo::Optional_t<std::wstring>& prefix)
    : xml::Wildcard_t(GetNamespace(), schemaLocation, prefix), Request(requests) {}

void Requests_t::WriteContents(const xml::DomElement_t& e) const { Request.Write(e, L"Request"); }

Responses_t::Responses_t(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : xml::Wildcard_t(e), Response(GetChildElements(e, L"Response"), s) {}

Responses_t::Responses_t(const xml::Vector_t<Response_t>& responses,
                         const glo::Optional_t<std::wstring>& schemaLocation,
                         const glo::Optional_t<std::wstring>& prefix)
    : xml::Wildcard_t(GetNamespace(), schemaLocation, prefix), Response(responses) {}

void Responses_t::WriteContents(const xml::DomElement_t& e) const { Response.Write(e, L"Response"); }

xml::SchemaMap_t GetSchemaMap(std::int32_t resourceId) {
  xml::FactoryMap_t factories;
  // The key comes from the static ElementName, which GetName returns too, so the name looked up on
  // reading cannot drift from the one an object reports.
  factories[Requests_t::ElementName()] = new xml::WildcardFactory_t<Requests_t>();
  factories[Responses_t::ElementName()] = new xml::WildcardFactory_t<Responses_t>();
  return xml::SchemaMap_t{{GetNamespace(), xml::Schema_t(resourceId, factories)}};
}

}  // namespace updpc2
