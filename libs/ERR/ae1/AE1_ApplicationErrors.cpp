/*
 * Turns the elements of an ApplicationErrors document into C++ values and back. Reading runs from
 * the root down: a constructor that takes a DOM element looks up its children by tag and hands
 * them, with the stream, to the members, which do the same for theirs. Writing mirrors this
 * through WriteContents, where the order of the calls sets the order of the child elements. A tag
 * is spelled once in the reader and once in the writer, and the two must agree, or a rewritten log
 * cannot be read again. Only Extra takes in content of other vocabularies, and GetSchemaMap makes
 * the two root types known to the reader.
 */
#include "AE1_ApplicationErrors.h"

#include "GLO_Exception.h"
#include "XML_Namespaces.h"
#include "XML_Exception.h"
#include "XML_String.h"
#include "XML_Text.h"
#include "XML_Utilities.h"
#include "XML_Wildcards.h"
#include "XML_XercesGuard.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMImplementation.hpp>

namespace ae1 {

using xml::GetChildElement;
using xml::GetChildElements;

// The string is built at the first call and lives until the process ends, so callers may keep the
// reference. The schema map and the value constructors of both roots use this one string, so what
// is written carries the namespace that is registered for reading.
const std::wstring& GetNamespace() {
  static const std::wstring uri = std::wstring(xml::kMakerWebHost) + L"/xmlschemas/ApplicationErrors/v1";
  return uri;
}

// Only these four spellings pass, with case counting: "Release" is accepted, "release" throws. The
// test looks at the argument as given, not at what Token_t made of it.
BuildType_t::BuildType_t(const std::wstring& value) : Token_t(value) {
  if (value != L"Internal" && value != L"Alpha" && value != L"Beta" && value != L"Release") {
    throw glo::OutOfRange_t(GLO_HERE, std::wstring());
  }
}

// Three groups of three, five and two characters, joined by hyphens, each character an upper-case
// letter or a digit: "A1B-00C23-07" fits, "a1B-00C23-07" throws for its small letter. \p{Lu} takes
// upper-case letters beyond A to Z as well.
PartNumber_t::PartNumber_t(const std::wstring& value) : Token_t(value) {
  if (!xml::MatchesPattern(value, L"[\\p{Lu}\\d]{3}-[\\p{Lu}\\d]{5}-[\\p{Lu}\\d]{2}")) {
    throw glo::OutOfRange_t(GLO_HERE, std::wstring());
  }
}

SourceCodeLocation_t::SourceCodeLocation_t(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : SourceFileName(GetChildElement(e, L"SourceFileName"), s),
      SourceFileLine(GetChildElement(e, L"SourceFileLine"), s) {}

SourceCodeLocation_t::SourceCodeLocation_t(const Token_t& sourceFileName, const unsignedShort_t& sourceFileLine)
    : SourceFileName(sourceFileName), SourceFileLine(sourceFileLine) {}

void SourceCodeLocation_t::WriteContents(const xml::DomElement_t& e) const {
  SourceFileName.WriteAsChild(e, L"SourceFileName");
  SourceFileLine.WriteAsChild(e, L"SourceFileLine");
}

// GetChildElements, in the plural, since ReturnAddress is repeated, one element for each address
// of the stack.
StackTrace_t::StackTrace_t(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : ReturnAddress(GetChildElements(e, L"ReturnAddress"), s) {}

StackTrace_t::StackTrace_t(const xml::Vector_t<ProgramAddress_t>& returnAddress) : ReturnAddress(returnAddress) {}

void StackTrace_t::WriteContents(const xml::DomElement_t& e) const { ReturnAddress.Write(e, L"ReturnAddress"); }

namespace {

// An element inside Extra that no registered schema knows (other programs
// add them): kept as a copy of its own and written back unchanged, so that
// rewriting the log loses nothing of it.
class ForeignElement_t : public xml::Wildcard_t {
 public:
  // The element belongs to the document being read, which may be gone when the log is written, so
  // a deep copy goes into a document of its own. A DOM node cannot be appended to a foreign
  // document, hence importNode first; it leaves the source as it was.
  explicit ForeignElement_t(const xercesc::DOMElement* element)
      : xml::Wildcard_t(element), m_name(xml::ToWString(element->getLocalName())) {
    try {
      m_document = xercesc::DOMImplementation::getImplementation()->createDocument();
      m_document->appendChild(m_document->importNode(element, true));
    } catch (const xercesc::DOMException& error) {
      // A constructor that throws gets no destructor call, so the document is released here. It is
      // still null when createDocument itself failed.
      if (m_document) m_document->release();
      xml::ThrowDomException(error, std::wstring());
    }
  }
  // A copy would hold the same document pointer, and both destructors would release it.
  ForeignElement_t(const ForeignElement_t&) = delete;
  ForeignElement_t& operator=(const ForeignElement_t&) = delete;
  // The document exists here, as a failed construction never gets this far. The guard is a member,
  // so it is destroyed after this body and Xerces is still up during the release.
  ~ForeignElement_t() override { m_document->release(); }

  std::wstring GetName() const override { return m_name; }
  void WriteAsChild(const xml::DomElement_t& parent) const override {
    // The root of the private document is the foreign element itself, so no wrapper element comes
    // between it and Extra.
    parent.AppendImported(m_document->getDocumentElement());
  }
  // Only ever written whole, as a child.
  void WriteContents(const xml::DomElement_t&) const override {}

 private:
  // Declared ahead of the document pointer and needed before the constructor's body makes its
  // first DOM call; members are set up in the order of declaration.
  xml::XercesGuard_t m_guard;
  std::wstring m_name;
  xercesc::DOMDocument* m_document = nullptr;
};

// Walks the children a second time beside the list ReadWildcards returned, which must hold one
// entry for each child element, in document order. With the children text, A, comment, B, the
// entry 0 belongs to A and 1 to B.
std::vector<xml::WildcardPtr_t> ReadExtraElements(const xercesc::DOMElement* e, const xml::IStream_t& s) {
  std::vector<xml::WildcardPtr_t> elements = xml::ReadWildcards(e, s);
  std::size_t i = 0;
  for (const xercesc::DOMNode* child = e->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    // Text and comments have no entry, so they are passed over without moving the index. The check
    // also makes the cast to DOMElement below valid.
    if (child->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) continue;
    // Elements that a registered factory could read keep their typed object; only the unknown ones
    // are replaced by a copy.
    if (elements[i].Is<xml::UnknownWildcard_t>()) {
      elements[i] = new ForeignElement_t(static_cast<const xercesc::DOMElement*>(child));
    }
    // Advances for known and unknown elements alike, or the entries after a known one would be
    // paired with the wrong child.
    ++i;
  }
  return elements;
}

}  // namespace

Extra_t::Extra_t(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : Text(xml::GetTextContents(e)), Elements(ReadExtraElements(e, s)) {}

Extra_t::Extra_t(const std::vector<std::wstring>& text, const std::vector<xml::WildcardPtr_t>& elements)
    : Text(text), Elements(elements) {}

// Texts and elements are held in separate lists, and the texts are written first. Where a text
// stood between two elements is therefore not kept.
void Extra_t::WriteContents(const xml::DomElement_t& e) const {
  xml::AppendTextNodes(Text, e);
  xml::WriteWildcards(Elements, e);
}

Exception_t::Exception_t(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : SubId(GetChildElement(e, L"SubId"), s),
      SourceCodeLocation(GetChildElement(e, L"SourceCodeLocation"), s),
      ProgramAddress(GetChildElement(e, L"ProgramAddress"), s),
      StackTrace(GetChildElement(e, L"StackTrace"), s),
      Extra(GetChildElement(e, L"Extra"), s) {}

Exception_t::Exception_t(const xml::Optional_t<Token_t>& subId, const SourceCodeLocation_t& sourceCodeLocation,
                         const xml::Optional_t<ProgramAddress_t>& programAddress,
                         const xml::Optional_t<StackTrace_t>& stackTrace, const xml::Optional_t<Extra_t>& extra)
    : SubId(subId),
      SourceCodeLocation(sourceCodeLocation),
      ProgramAddress(programAddress),
      StackTrace(stackTrace),
      Extra(extra) {}

// Members that may be absent go through Write, the required source location through WriteAsChild.
// The other types here follow the same split, with repeated elements also using Write.
void Exception_t::WriteContents(const xml::DomElement_t& e) const {
  SubId.Write(e, L"SubId");
  SourceCodeLocation.WriteAsChild(e, L"SourceCodeLocation");
  ProgramAddress.Write(e, L"ProgramAddress");
  StackTrace.Write(e, L"StackTrace");
  Extra.Write(e, L"Extra");
}

Version_t::Version_t(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : VersionMajor(GetChildElement(e, L"VersionMajor"), s),
      VersionMinor(GetChildElement(e, L"VersionMinor"), s),
      BuildMajor(GetChildElement(e, L"BuildMajor"), s),
      BuildMinor(GetChildElement(e, L"BuildMinor"), s) {}

Version_t::Version_t(const unsignedShort_t& versionMajor, const unsignedShort_t& versionMinor,
                     const unsignedShort_t& buildMajor, const unsignedShort_t& buildMinor)
    : VersionMajor(versionMajor), VersionMinor(versionMinor), BuildMajor(buildMajor), BuildMinor(buildMinor) {}

void Version_t::WriteContents(const xml::DomElement_t& e) const {
  VersionMajor.WriteAsChild(e, L"VersionMajor");
  VersionMinor.WriteAsChild(e, L"VersionMinor");
  BuildMajor.WriteAsChild(e, L"BuildMajor");
  BuildMinor.WriteAsChild(e, L"BuildMinor");
}

Build_t::Build_t(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : Version(GetChildElement(e, L"Version"), s),
      Type(GetChildElement(e, L"Type"), s),
      Time(GetChildElement(e, L"Time"), s),
      Builder(GetChildElement(e, L"Builder"), s) {}

// The build time is a plain token, taken as text, unlike the time of an Error_t, which is a
// dateTime_t.
Build_t::Build_t(const Version_t& version, const BuildType_t& type, const Token_t& time, const Token_t& builder)
    : Version(version), Type(type), Time(time), Builder(builder) {}

void Build_t::WriteContents(const xml::DomElement_t& e) const {
  Version.WriteAsChild(e, L"Version");
  Type.WriteAsChild(e, L"Type");
  Time.WriteAsChild(e, L"Time");
  Builder.WriteAsChild(e, L"Builder");
}

Application_t::Application_t(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : Name(GetChildElement(e, L"Name"), s),
      Build(GetChildElement(e, L"Build"), s),
      LanguageID(GetChildElement(e, L"LanguageID"), s),
      PartNumber(GetChildElement(e, L"PartNumber"), s) {}

// The part number arrives as a PartNumber_t, so one built from text has passed the pattern before
// this constructor runs.
Application_t::Application_t(const Token_t& name, const Build_t& build, const unsignedShort_t& languageId,
                             const PartNumber_t& partNumber)
    : Name(name), Build(build), LanguageID(languageId), PartNumber(partNumber) {}

void Application_t::WriteContents(const xml::DomElement_t& e) const {
  Name.WriteAsChild(e, L"Name");
  Build.WriteAsChild(e, L"Build");
  LanguageID.WriteAsChild(e, L"LanguageID");
  PartNumber.WriteAsChild(e, L"PartNumber");
}

Computer_t::Computer_t(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : OperatingSystem(GetChildElement(e, L"OperatingSystem"), s),
      Processor(GetChildElement(e, L"Processor"), s),
      RamSize(GetChildElement(e, L"RamSize"), s) {}

// The memory size is a count of kilobytes: 8 GB is given as 8388608.
Computer_t::Computer_t(const Token_t& operatingSystem, const Token_t& processor, const KiloBytes_t& ramSize)
    : OperatingSystem(operatingSystem), Processor(processor), RamSize(ramSize) {}

void Computer_t::WriteContents(const xml::DomElement_t& e) const {
  OperatingSystem.WriteAsChild(e, L"OperatingSystem");
  Processor.WriteAsChild(e, L"Processor");
  RamSize.WriteAsChild(e, L"RamSize");
}

// An exception from any nested value leaves this constructor and the members already built are
// destroyed, so a half-read error never results.
Error_t::Error_t(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : Exception(GetChildElement(e, L"Exception"), s),
      Application(GetChildElement(e, L"Application"), s),
      Computer(GetChildElement(e, L"Computer"), s),
      Time(GetChildElement(e, L"Time"), s),
      UserEmail(GetChildElement(e, L"UserEmail"), s),
      UserDescription(GetChildElement(e, L"UserDescription"), s) {}

Error_t::Error_t(const Exception_t& exception, const Application_t& application, const Computer_t& computer,
                 const dateTime_t& time, const xml::Optional_t<Token_t>& userEmail,
                 const xml::Optional_t<string_t>& userDescription)
    : Exception(exception),
      Application(application),
      Computer(computer),
      Time(time),
      UserEmail(userEmail),
      UserDescription(userDescription) {}

void Error_t::WriteContents(const xml::DomElement_t& e) const {
  Exception.WriteAsChild(e, L"Exception");
  Application.WriteAsChild(e, L"Application");
  Computer.WriteAsChild(e, L"Computer");
  Time.WriteAsChild(e, L"Time");
  UserEmail.Write(e, L"UserEmail");
  UserDescription.Write(e, L"UserDescription");
}

Response_t::Response_t(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : Case(GetChildElement(e, L"Case"), s), DisplayMessage(GetChildElement(e, L"DisplayMessage"), s) {}

Response_t::Response_t(const xml::Optional_t<unsignedInt_t>& caseNumber, const string_t& displayMessage)
    : Case(caseNumber), DisplayMessage(displayMessage) {}

void Response_t::WriteContents(const xml::DomElement_t& e) const {
  Case.Write(e, L"Case");
  DisplayMessage.WriteAsChild(e, L"DisplayMessage");
}

ErrorReport_t::ErrorReport_t(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : xml::Wildcard_t(e), Error(GetChildElements(e, L"Error"), s) {}

// There is no element to take the base class's data from, so the namespace is given here and the
// other two values stay unset. An empty vector is accepted and makes a report without errors.
ErrorReport_t::ErrorReport_t(const xml::Vector_t<Error_t>& errors)
    : xml::Wildcard_t(GetNamespace(), glo::Optional_t<std::wstring>(), glo::Optional_t<std::wstring>()),
      Error(errors) {}

void ErrorReport_t::WriteContents(const xml::DomElement_t& e) const { Error.Write(e, L"Error"); }

ErrorResponse_t::ErrorResponse_t(const xercesc::DOMElement* e, const xml::IStream_t& s)
    : xml::Wildcard_t(e), Response(GetChildElements(e, L"Response"), s) {}

ErrorResponse_t::ErrorResponse_t(const xml::Vector_t<Response_t>& responses)
    : xml::Wildcard_t(GetNamespace(), glo::Optional_t<std::wstring>(), glo::Optional_t<std::wstring>()),
      Response(responses) {}

void ErrorResponse_t::WriteContents(const xml::DomElement_t& e) const { Response.Write(e, L"Response"); }

// The factories are keyed by each class's own ElementName, so the key follows the class. Another
// root type of this namespace needs its entry here before it can be read as a typed object. The
// resource number comes from the caller and is passed on to the schema unchanged.
xml::SchemaMap_t GetSchemaMap(std::int32_t resourceId) {
  xml::FactoryMap_t factories;
  factories[ErrorReport_t::ElementName()] = new xml::WildcardFactory_t<ErrorReport_t>();
  factories[ErrorResponse_t::ElementName()] = new xml::WildcardFactory_t<ErrorResponse_t>();
  return xml::SchemaMap_t{{GetNamespace(), xml::Schema_t(resourceId, factories)}};
}

}  // namespace ae1
