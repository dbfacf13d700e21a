// Fuzz entry point of XML reading: the bytes are parsed without schemas and
// with the test schemas (validation and binding); a document that was read
// and bound must write back into a document that reads again. The corpus
// holds a valid library, an invalid one, a document without namespace, one
// in UTF-16, small entity expansions, an external DTD, one nested deeper
// than a read follows, elements wider and a name and a value longer than a
// read takes (one of them in UTF-16), broken XML and CSV.
#include "GLO_Exception.h"
#include "XML_IStream.h"
#include "XML_OStream.h"
#include "toy/Toy.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

xml::SchemaMap_t TestSchemas() {
  xml::SchemaMap_t schemas = toy::GetLibrarySchemaMap(toy::kLibraryXsd);
  for (const xml::SchemaMap_t& more : {toy::GetNoteSchemaMap(toy::kNoteXsd), toy::GetPlainSchemaMap(toy::kPlainXsd)}) {
    schemas.insert(more.begin(), more.end());
  }
  return schemas;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const xml::SchemaMap_t kSchemas = TestSchemas();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const xml::SchemaMap_t& schemas : {xml::SchemaMap_t(), kSchemas}) {
    xml::WildcardPtr_t root;
    glo::Optional_t<int> codePage;
    try {
      root = xml::IStringStream_t(bytes, schemas).Read(codePage);
    } catch (const glo::Exception_t&) {
      continue;  // refused input is fine
    }
    if (root.Is<xml::UnknownWildcard_t>()) continue;
    try {
      xml::OStringStream_t out;
      root->WriteDocument(out);
      xml::IStringStream_t(out.GetString(), schemas).Read(codePage);
    } catch (const glo::Exception_t&) {
      std::abort();  // a bound document wrote something that does not read back
    }
  }
  return 0;
}
