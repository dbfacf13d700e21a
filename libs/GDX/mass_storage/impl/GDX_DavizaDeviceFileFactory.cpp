// The factory of device description readers: one parse to learn the
// file's version, then the reader of that version.
#include "GDX_DavizaDeviceFile.h"

#include "GDX_DavizaDeviceFilev1.h"
#include "GDX_DavizaDeviceFilev2.h"
#include "GDX_Exception.h"
#include "MSTOR1/MSTOR1_Device_t.h"
#include "MSTOR2/MSTOR2_Device_t.h"
#include "XML_Exception.h"
#include "XML_IStream.h"

namespace gdx {

std::unique_ptr<DavizaDeviceFileIntf_t> DavizaDeviceFileFactory_t::Create(const std::wstring& path) const {
  xml::WildcardPtr_t root;
  try {
    xml::IFileStream_t stream(path, xml::SchemaMap_t());
    // No extension schema: this pass only classifies the file.
    stream.AddSchemas(MSTOR1::GetSchemaMap(MSTOR1::kXsdResourceId));
    stream.AddSchemas(MSTOR2::GetSchemaMap(MSTOR2::kXsdResourceId));
    glo::Optional_t<int> codePage;
    root = stream.Read(codePage);
  } catch (const xml::Exception_t& error) {
    throw InvalidDavizaDeviceFile_t(GLO_HERE, error.GetMessage());
  }
  if (root.Is<MSTOR1::Device_t>()) return std::make_unique<DavizaDeviceFilev1_t>(path);
  if (root.Is<MSTOR2::Device_t>()) return std::make_unique<DavizaDeviceFilev2_t>(path);
  throw InvalidDavizaDeviceFile_t(GLO_HERE, L"Unsupported Schema");
}

}  // namespace gdx
