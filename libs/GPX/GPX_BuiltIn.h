// The value types of the GPX bindings' members: the XML Schema built-in
// types as the binding runtime holds them, and xs:any content.
#pragma once

#include "XML_SchemaBuiltin.h"
#include "XML_TypeConverters.h"
#include "XML_Wildcard.h"

#include <vector>

namespace gpx {

using string_t = xml::SchemaBuiltIn_t<xml::stringConverter_t>;  // also xs:token and xs:anyURI
using decimal_t = xml::SchemaBuiltIn_t<xml::decimalConverter_t>;  // also xs:double
using integer_t = xml::SchemaBuiltIn_t<xml::integerConverter_t>;
using unsignedInt_t = xml::SchemaBuiltIn_t<xml::unsignedIntConverter_t>;  // also xs:nonNegativeInteger
using boolean_t = xml::SchemaBuiltIn_t<xml::booleanConverter_t>;
using dateTime_t = xml::SchemaBuiltIn_t<xml::dateTimeConverter_t>;
using gYear_t = xml::SchemaBuiltIn_t<xml::gYearConverter_t>;
using hexBinary_t = xml::SchemaBuiltIn_t<xml::hexBinaryConverter_t>;

// xs:any content: one shared object per child element.
using Wildcards_t = std::vector<xml::WildcardPtr_t>;

}  // namespace gpx
