// The value types of the device description bindings' members: the XML
// Schema built-in types as the binding runtime holds them, and xs:any content.
#pragma once

#include "XML_SchemaBuiltin.h"
#include "XML_TypeConverters.h"
#include "XML_Wildcard.h"

#include <vector>

namespace gdx::xsd {

using string_t = xml::SchemaBuiltIn_t<xml::stringConverter_t>;  // also xs:token and xs:anyURI
using unsignedInt_t = xml::SchemaBuiltIn_t<xml::unsignedIntConverter_t>;
using unsignedShort_t = xml::SchemaBuiltIn_t<xml::unsignedShortConverter_t>;
using unsignedByte_t = xml::SchemaBuiltIn_t<xml::unsignedByteConverter_t>;
using boolean_t = xml::SchemaBuiltIn_t<xml::booleanConverter_t>;

// xs:any content: one shared object per child element.
using Wildcards_t = std::vector<xml::WildcardPtr_t>;

}  // namespace gdx::xsd
