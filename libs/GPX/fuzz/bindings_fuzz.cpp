// Fuzz entry point of GPX reading: the bytes are read as a GPX document with
// the four schemas registered, as the POI builder reads its input files. A
// document that was read and bound must write back into a document that
// reads again and writes the same text. The corpus holds GPX 1.0 and 1.1
// documents with extensions, an invalid one, an empty root and broken XML.
#include "GLO_Exception.h"
#include "XML_IStream.h"
#include "XML_OStream.h"
#include "gpx10/GPX10_Gpx_t.h"
#include "gpx11/GPX11_gpxType.h"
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

std::string Write(const xml::WildcardPtr_t& root) {
  xml::OStringStream_t out;
  root->WriteDocument(out);
  return out.GetString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const xml::SchemaMap_t kSchemas = GpxSchemas();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  xml::WildcardPtr_t root;
  glo::Optional_t<int> codePage;
  try {
    root = xml::IStringStream_t(bytes, kSchemas).Read(codePage);
  } catch (const glo::Exception_t&) {
    return 0;  // refused input is fine
  }
  if (!root.Is<gpx10::Gpx_t>() && !root.Is<gpx11::gpxType>()) return 0;
  try {
    const std::string written = Write(root);
    if (Write(xml::IStringStream_t(written, kSchemas).Read(codePage)) != written) std::abort();
  } catch (const glo::Exception_t&) {
    std::abort();  // a bound document wrote something that does not read back
  }
  return 0;
}
