// The value types of the PDA status bindings' members: the XML Schema
// built-in types as the binding runtime holds them.
#pragma once

#include "XML_SchemaBuiltin.h"
#include "XML_TypeConverters.h"
#include "XML_Wildcard.h"

#include <vector>

namespace plm::xsd {

using string_t = xml::SchemaBuiltIn_t<xml::stringConverter_t>;  // also xs:token
using unsignedInt_t = xml::SchemaBuiltIn_t<xml::unsignedIntConverter_t>;
using unsignedShort_t = xml::SchemaBuiltIn_t<xml::unsignedShortConverter_t>;
using unsignedByte_t = xml::SchemaBuiltIn_t<xml::unsignedByteConverter_t>;
using hexBinary_t = xml::SchemaBuiltIn_t<xml::hexBinaryConverter_t>;

using Wildcards_t = std::vector<xml::WildcardPtr_t>;

}  // namespace plm::xsd
