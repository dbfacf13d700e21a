// Helpers shared by the XML layer's tests: reading documents from text,
// writing them to text, and the test schemas' maps. The test resources
// (tests/res/XSD): 900 a library of books, 901 a note extension element,
// 902 a schema without target namespace, 903 an empty resource.
#pragma once

#include "XML_Document.h"
#include "XML_Exception.h"
#include "XML_IStream.h"
#include "XML_OStream.h"
#include "toy/Toy.h"

#include <string>

namespace xmltest {

// The library and note schemas.
inline xml::SchemaMap_t AllSchemas() {
  xml::SchemaMap_t schemas = toy::GetLibrarySchemaMap(toy::kLibraryXsd);
  const xml::SchemaMap_t note = toy::GetNoteSchemaMap(toy::kNoteXsd);
  schemas.insert(note.begin(), note.end());
  return schemas;
}

inline xml::Document_t ReadText(const std::string& text, const xml::SchemaMap_t& schemas) {
  const xml::IStringStream_t stream(text, schemas);
  glo::Optional_t<int> codePage;
  xml::WildcardPtr_t root = stream.Read(codePage);
  return xml::Document_t(root, codePage);
}

inline std::string WriteText(const xml::Wildcard_t& root) {
  xml::OStringStream_t out;
  root.WriteDocument(out);
  return out.GetString();
}

// The message of the xml::Exception_t that reading the text throws.
inline std::wstring ReadError(const std::string& text, const xml::SchemaMap_t& schemas) {
  try {
    ReadText(text, schemas);
  } catch (const xml::Exception_t& e) {
    return e.GetMessage();
  }
  return L"(read)";
}

}  // namespace xmltest
