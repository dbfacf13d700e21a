// Parsing a GPX document into its bound root without a DOM tree: the root
// and then each of its children are bound as the stream hands them on.
#pragma once

#include "GLO_Optional.h"
#include "XML_IStream.h"
#include "XML_Wildcard.h"

namespace gpx::impl {

// The bound "gpx" root of GPX 1.0 or 1.1 when the stream's factories know
// it; null for any other root. The whole document is read and validated
// either way; errors are the XML layer's xml::Exception_t.
xml::WildcardPtr_t ParseGpx(const xml::IStream_t& stream, glo::Optional_t<int>& codePage);

}  // namespace gpx::impl
