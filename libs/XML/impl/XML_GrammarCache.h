// The compiled grammars of the schema resources, loaded once per process for
// each set of schemas that parsers ask for, and shared by them read-only.
#pragma once

#include "XML_Schema.h"

#include <xercesc/framework/XMLGrammarPool.hpp>

namespace xml::detail {

// The locked pool that holds the grammars of every schema of the map; made
// on first use and kept until exit. Safe to call from several threads; the
// pool itself is read-only and may serve parsers on several threads at once.
// A schema that fails to load throws as parsing it would (xml::Exception_t).
xercesc::XMLGrammarPool* GetGrammarPool(const SchemaMap_t& schemas);

}  // namespace xml::detail
