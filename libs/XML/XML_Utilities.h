// DOM lookups by the binding rules (children by the parent's prefix and a
// local name, attributes by name) and XML Schema pattern matching.
#pragma once

#include "XML_SaxElement.h"  // the same lookups for streamed elements

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include <string>
#include <vector>

namespace xml {

// The first child element tagged with the parent's prefix, ":" and the local
// name (just the local name when the parent has no prefix), or null.
// Namespace URIs are not compared. Asserts a non-null parent.
xercesc::DOMElement* GetChildElement(const xercesc::DOMElement* element, const std::wstring& localName);
// All such children, in document order.
std::vector<xercesc::DOMElement*> GetChildElements(const xercesc::DOMElement* element, const std::wstring& localName);
// The first attribute whose name, as written, equals the name; or null.
xercesc::DOMAttr* GetAttributeNode(const xercesc::DOMElement* element, const std::wstring& name);

// Whether the whole value matches the XML Schema regular expression.
bool MatchesPattern(const std::wstring& value, const std::wstring& pattern);

}  // namespace xml
