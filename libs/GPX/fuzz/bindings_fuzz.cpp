// Fuzz entry point of GPX reading: the bytes are read as a GPX document with
// the four schemas registered, as the POI builder reads its input files. A
// document that was read and bound must write back into a document that
// reads again and writes the same text. The same bytes are also streamed,
// waypoint by waypoint, as the POI builder and the GPX database read files.
// The corpus holds GPX 1.0 and 1.1 documents with extensions, an invalid
// one, an empty root, broken XML, and the smallest hostile ones: a document
// type with an entity, nesting past the streamed read's bound in each kind
// of extensions, an element of GPX inside extensions.
// The schemas are loaded into one parser once: loading them is what a read
// costs most, far more than the document.
#include "GLO_Exception.h"
#include "XML_DomDocument.h"
#include "XML_IStream.h"
#include "XML_LSParser.h"
#include "XML_OStream.h"
#include "XML_StreamReader.h"
#include "gpx10/GPX10_Gpx_t.h"
#include "gpx10/GPX10_Wpt_t.h"
#include "gpx11/GPX11_gpxType.h"
#include "gpx11/GPX11_wptType.h"
#include "gpxx2/GPXX2_Schema.h"
#include "gpxx3/GPXX3_Schema.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

xml::SchemaMap_t GpxSchemas() {
  xml::SchemaMap_t schemas;
  for (const xml::SchemaMap_t& map :
       {gpx10::GetSchemaMap(gpx10::kXsdResourceId), gpx11::GetSchemaMap(gpx11::kXsdResourceId),
        gpxx2::GetSchemaMap(gpxx2::kXsdResourceId), gpxx3::GetSchemaMap(gpxx3::kXsdResourceId)}) {
    schemas.insert(map.begin(), map.end());
  }
  return schemas;
}

// The parser with the schemas, as every read of the system sets it up; it
// keeps no grammar from one document for the next.
xml::LSParser_t& Parser(const xml::SchemaMap_t& schemas) {
  static xml::LSParser_t* parser = [&] {
    auto* p = new xml::LSParser_t;
    p->SetNamespaces(true);
    p->LoadSchemas(schemas);
    p->SetFeature(xercesc::XMLUni::fgXercesCacheGrammarFromParse, false);
    return p;
  }();
  return *parser;
}

xml::WildcardPtr_t Read(const std::string& bytes, const xml::SchemaMap_t& schemas) {
  const xml::IStringStream_t input(bytes, schemas);
  xml::LSParser_t& parser = Parser(schemas);
  parser.ResetDocumentPool();
  const xml::DomDocument_t document(parser.Parse(input.GetInputSource()));
  return input.CreateWildcard(document.GetDocumentElement().GetDomElement());
}

// Binds each waypoint as it comes; refusals end the read.
class WaypointBinder_t : public xml::RecordHandler_t {
 public:
  explicit WaypointBinder_t(const xml::IStream_t& stream) : m_stream(stream) {}
  bool OnRoot(const xml::SaxElement_t& root) override {
    m_version = xml::ToWString(root.GetNamespaceUri().c_str()) == gpx10::NamespaceUri() ? 10 : 11;
    return true;
  }
  void OnRecord(const xml::SaxElement_t& root, const xml::SaxElement_t& record) override {
    if (!xml::IsChildNamed(root, record, L"wpt")) return;
    if (m_version == 10) {
      const gpx10::Wpt_t wpt(&record, m_stream);
      static_cast<void>(wpt);
    } else {
      const gpx11::wptType wpt(&record, m_stream);
      static_cast<void>(wpt);
    }
  }

 private:
  const xml::IStream_t& m_stream;
  int m_version = 0;
};

void Stream(const std::string& bytes, const xml::SchemaMap_t& schemas) {
  const xml::IStringStream_t input(bytes, schemas);
  WaypointBinder_t binder(input);
  glo::Optional_t<int> codePage;
  try {
    input.ReadRecords(binder, codePage);
  } catch (const glo::Exception_t&) {
    // refused input is fine
  }
}

std::string Write(const xml::WildcardPtr_t& root) {
  xml::OStringStream_t out;
  root->WriteDocument(out);
  return out.GetString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const xml::SchemaMap_t kSchemas = GpxSchemas();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Stream(bytes, kSchemas);
  xml::WildcardPtr_t root;
  try {
    root = Read(bytes, kSchemas);
  } catch (const glo::Exception_t&) {
    return 0;  // refused input is fine
  }
  if (!root.Is<gpx10::Gpx_t>() && !root.Is<gpx11::gpxType>()) return 0;
  try {
    const std::string written = Write(root);
    if (Write(Read(written, kSchemas)) != written) std::abort();
  } catch (const glo::Exception_t&) {
    std::abort();  // a bound document wrote something that does not read back
  }
  return 0;
}
