// Binding classes of the ApplicationErrors v1 schema (resource XSD 5603): the
// error log, a list of error entries, and the reply a server sends for it.
// One class per schema type, members in schema order.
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
#include <vector>

namespace ae1 {

// GetSchemaMap takes a resource id as its argument and has no default, so this constant has an
// effect only where a caller passes it.
constexpr std::int32_t kSchemaResourceId = 5603;

// The schema's namespace: the maker's web host + "/xmlschemas/ApplicationErrors/v1".
const std::wstring& GetNamespace();

using string_t = xml::SchemaBuiltIn_t<xml::stringConverter_t>;
using unsignedShort_t = xml::SchemaBuiltIn_t<xml::unsignedShortConverter_t>;
using unsignedInt_t = xml::SchemaBuiltIn_t<xml::unsignedIntConverter_t>;
using dateTime_t = xml::SchemaBuiltIn_t<xml::dateTimeConverter_t>;

// xs:token, whitespace collapsed.
class Token_t : public string_t {
 public:
  Token_t(const xercesc::DOMNode* node, const xml::IStream_t& stream) : string_t(node, stream) {}
  // Left implicit so that a std::wstring can stand where a Token_t is expected. BuildError relies
  // on this when it hands the results of ToXmlCharacters straight to the constructors below.
  Token_t(const std::wstring& value) : string_t(value) {}  // NOLINT: values convert freely
};

// "Internal", "Alpha", "Beta" or "Release"; another value built in code
// throws glo::OutOfRange_t.
class BuildType_t : public Token_t {
 public:
  // Adds no test of its own to what Token_t does with the node; the check of the four names
  // belongs to the constructor from a string.
  BuildType_t(const xercesc::DOMNode* node, const xml::IStream_t& stream) : Token_t(node, stream) {}
  // BuildError passes the running program's build type here, so a fifth name throws while the
  // error entry is still being put together, before anything reaches the log.
  BuildType_t(const std::wstring& value);  // NOLINT
};

// Pattern "[\p{Lu}\d]{3}-[\p{Lu}\d]{5}-[\p{Lu}\d]{2}"; another value built in
// code throws glo::OutOfRange_t.
class PartNumber_t : public Token_t {
 public:
  PartNumber_t(const xercesc::DOMNode* node, const xml::IStream_t& stream) : Token_t(node, stream) {}
  // "AB1-00C2D-7Z" fits: three, five and two characters, each an upper-case letter or a digit. A
  // lower-case letter or a missing hyphen does not.
  PartNumber_t(const std::wstring& value);  // NOLINT
};

using ProgramAddress_t = unsignedInt_t;
using KiloBytes_t = unsignedInt_t;

// The one part of an Exception_t that must be present. The line is an unsignedShort, so it ends at
// 65535.
class SourceCodeLocation_t : public xml::Element_t {
 public:
  SourceCodeLocation_t(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  SourceCodeLocation_t(const Token_t& sourceFileName, const unsignedShort_t& sourceFileLine);
  void WriteContents(const xml::DomElement_t& element) const override;

  Token_t SourceFileName;
  unsignedShort_t SourceFileLine;
};

class StackTrace_t : public xml::Element_t {
 public:
  StackTrace_t(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  explicit StackTrace_t(const xml::Vector_t<ProgramAddress_t>& returnAddress);
  void WriteContents(const xml::DomElement_t& element) const override;

  // 32-bit values, in the order in which BuildError walks the stack it was given. For an empty
  // stack it leaves the whole StackTrace out instead of writing an empty one.
  xml::Vector_t<ProgramAddress_t> ReturnAddress;
};

// Mixed content: text pieces, then child elements of any namespace.
class Extra_t : public xml::Element_t {
 public:
  Extra_t(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  // BuildError passes the error message as a single text piece and no elements.
  Extra_t(const std::vector<std::wstring>& text, const std::vector<xml::WildcardPtr_t>& elements);
  void WriteContents(const xml::DomElement_t& element) const override;

  // ClientError_t::ToText joins the pieces with nothing between them, so any separator must be
  // part of a piece.
  std::vector<std::wstring> Text;
  // Kept apart from Text, so the two lists do not record how text and elements alternated.
  std::vector<xml::WildcardPtr_t> Elements;
};

class Exception_t : public xml::Element_t {
 public:
  Exception_t(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  // An optional left unset means that the entry does not have that part. The arguments follow the
  // order of the members.
  Exception_t(const xml::Optional_t<Token_t>& subId, const SourceCodeLocation_t& sourceCodeLocation,
              const xml::Optional_t<ProgramAddress_t>& programAddress,
              const xml::Optional_t<StackTrace_t>& stackTrace, const xml::Optional_t<Extra_t>& extra);
  void WriteContents(const xml::DomElement_t& element) const override;

  xml::Optional_t<Token_t> SubId;
  SourceCodeLocation_t SourceCodeLocation;
  xml::Optional_t<ProgramAddress_t> ProgramAddress;
  xml::Optional_t<StackTrace_t> StackTrace;
  xml::Optional_t<Extra_t> Extra;
};

class Version_t : public xml::Element_t {
 public:
  Version_t(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  // All four parameters have one type, so swapped arguments still compile. File version 3.1.2600.5
  // becomes VersionMajor 3, VersionMinor 1, BuildMajor 2600 and BuildMinor 5.
  Version_t(const unsignedShort_t& versionMajor, const unsignedShort_t& versionMinor,
            const unsignedShort_t& buildMajor, const unsignedShort_t& buildMinor);
  void WriteContents(const xml::DomElement_t& element) const override;

  unsignedShort_t VersionMajor;
  unsignedShort_t VersionMinor;
  unsignedShort_t BuildMajor;
  unsignedShort_t BuildMinor;
};

class Build_t : public xml::Element_t {
 public:
  Build_t(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  // Time and builder are both tokens, and a plain string converts to any of the last three
  // parameters, so the compiler does not catch a wrong order.
  Build_t(const Version_t& version, const BuildType_t& type, const Token_t& time, const Token_t& builder);
  void WriteContents(const xml::DomElement_t& element) const override;

  Version_t Version;
  BuildType_t Type;
  // Free text, not a dateTime_t: BuildError joins the build's date and time with a comma and a
  // space.
  Token_t Time;
  Token_t Builder;
};

class Application_t : public xml::Element_t {
 public:
  Application_t(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  Application_t(const Token_t& name, const Build_t& build, const unsignedShort_t& languageId,
                const PartNumber_t& partNumber);
  void WriteContents(const xml::DomElement_t& element) const override;

  Token_t Name;
  Build_t Build;
  // The language of the program's resources as win::GetResourceLanguage gives it, not the user's
  // locale.
  unsignedShort_t LanguageID;
  PartNumber_t PartNumber;
};

class Computer_t : public xml::Element_t {
 public:
  Computer_t(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  Computer_t(const Token_t& operatingSystem, const Token_t& processor, const KiloBytes_t& ramSize);
  void WriteContents(const xml::DomElement_t& element) const override;

  Token_t OperatingSystem;
  Token_t Processor;
  // In kilobytes. The 32-bit type is why SystemEnvironment_t::GetRamSizeKB stops at 4294967295,
  // just under 4 TiB.
  KiloBytes_t RamSize;
};

// One entry of the log. It holds its parts by value, so the exception, application and computer
// are complete before the entry is built; the user's two fields may stay unset.
class Error_t : public xml::Element_t {
 public:
  Error_t(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  Error_t(const Exception_t& exception, const Application_t& application, const Computer_t& computer,
          const dateTime_t& time, const xml::Optional_t<Token_t>& userEmail,
          const xml::Optional_t<string_t>& userDescription);
  void WriteContents(const xml::DomElement_t& element) const override;

  Exception_t Exception;
  Application_t Application;
  Computer_t Computer;
  dateTime_t Time;
  xml::Optional_t<Token_t> UserEmail;
  // Usually filled in after construction, through ClientError_t::SetUserDescription. A string_t,
  // not a Token_t, so the white space of the user's text is not declared collapsible.
  xml::Optional_t<string_t> UserDescription;
};

class Response_t : public xml::Element_t {
 public:
  Response_t(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  Response_t(const xml::Optional_t<unsignedInt_t>& caseNumber, const string_t& displayMessage);
  void WriteContents(const xml::DomElement_t& element) const override;

  // Optional, so a reply may carry a message without a case number; test IsSet before reading it.
  xml::Optional_t<unsignedInt_t> Case;
  string_t DisplayMessage;
};

// The root of the error log: one or more errors, oldest first.
class ErrorReport_t : public xml::Wildcard_t {
 public:
  // Static, so the name can be had without an object. GetName returns the same string for callers
  // that hold only a Wildcard_t; keep the two tied together.
  static std::wstring ElementName() { return L"ErrorReport"; }

  ErrorReport_t(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  // In the schema's namespace, no schema location, no prefix.
  explicit ErrorReport_t(const xml::Vector_t<Error_t>& errors);

  std::wstring GetName() const override { return ElementName(); }
  void WriteContents(const xml::DomElement_t& element) const override;

  xml::Vector_t<Error_t> Error;
};

// A server's reply to error reports.
class ErrorResponse_t : public xml::Wildcard_t {
 public:
  static std::wstring ElementName() { return L"ErrorResponse"; }

  ErrorResponse_t(const xercesc::DOMElement* element, const xml::IStream_t& stream);
  // Takes the whole list at once, as ErrorReport_t does: one reply document can hold several
  // responses.
  explicit ErrorResponse_t(const xml::Vector_t<Response_t>& responses);

  std::wstring GetName() const override { return ElementName(); }
  void WriteContents(const xml::DomElement_t& element) const override;

  xml::Vector_t<Response_t> Response;
};

// The schema's namespace -> (the resource id, factories of both roots).
xml::SchemaMap_t GetSchemaMap(std::int32_t resourceId);

}  // namespace ae1
