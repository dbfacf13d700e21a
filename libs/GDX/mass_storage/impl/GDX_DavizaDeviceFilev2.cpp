// The reader of version 2 device description files.
#include "GDX_DavizaDeviceFilev2.h"

#include "GDX_DavizaDeviceFileReader.h"
#include "MSTOR2/MSTOR2_Device_t.h"
#include "XML_Exception.h"
#include "XML_IStream.h"
#include "mstordx1/MSTORDX1_Schema.h"
#include "rmapx1/RMAPX1_Schema.h"

namespace gdx {

namespace {

// Serves version 2 files in the same way as its version 1 counterpart: one parse in the
// constructor, then queries on the kept root, most of them through a temporary shared reader. The
// traits make the difference: one slash is trimmed from each end of a folder named in the file,
// and audio books can grant capabilities. The parse also knows one more extension schema. The root
// and its code page belong together, since the code page decodes the root's paths.
struct Traits_t {
  using Device = MSTOR2::Device_t;
  using DataType = MSTOR2::DataType_t;
  using File = MSTOR2::File_t;
  using UpdateFile = MSTOR2::UpdateFile_t;
  static constexpr const char* kSource = __FILE__;
  static constexpr bool kTrimFolderSlashes = true;
  static constexpr bool kGrantsAudioBooks = true;
};

using Reader_t = detail::Reader_t<Traits_t>;

}  // namespace

// The object exists only if the whole parse succeeds and the root is of version 2. Until the parse
// reports a code page, 65001 (UTF-8) stands.
DavizaDeviceFilev2_t::DavizaDeviceFilev2_t(const std::wstring& path) : m_path(path), m_codePage(65001) {
  try {
    xml::IFileStream_t stream(path, xml::SchemaMap_t());
    stream.AddSchemas(MSTOR2::GetSchemaMap(MSTOR2::kXsdResourceId));
    // Both extension schemas come on top of the one the factory used to classify the file. The
    // first of them provides the type that GetApplicationPath looks for.
    stream.AddSchemas(rmapx1::GetSchemaMap(rmapx1::kXsdResourceId));
    stream.AddSchemas(mstordx1::GetSchemaMap(mstordx1::kXsdResourceId));
    glo::Optional_t<int> codePage;
    SetRoot(stream.Read(codePage));
    SetCodePage(codePage);
    // The member must follow the document's code page, because the shared reader decodes folders
    // and the application path with it.
    if (codePage.IsSet()) m_codePage = codePage.Get();
  } catch (const xml::Exception_t& error) {
    throw glo::CommunicationsError_t(GLO_HERE, error.GetMessage());
  }
  // The file may have changed since the factory looked at it.
  if (!GetRoot().Is<MSTOR2::Device_t>()) throw glo::CommunicationsError_t(GLO_HERE, L"Unsupported Schema");
}

// Relies on the type test at the end of the constructor; no caller needs to repeat it.
const MSTOR2::Device_t& DavizaDeviceFilev2_t::Root() const { return GetRoot().As<MSTOR2::Device_t>(); }

glo::Optional_t<std::wstring> DavizaDeviceFilev2_t::GetApplicationPath() const {
  return Reader_t(Root(), m_codePage).GetApplicationPath();
}

// The returned set is a member that each call clears and fills again, so two results cannot be
// held by reference side by side.
const std::set<int>& DavizaDeviceFilev2_t::GetCapabilities(const AcceptedIdentifiers_t& accepted) {
  Reader_t(Root(), m_codePage).GetCapabilities(m_capabilities, accepted);
  return m_capabilities;
}

// Where the answer comes from depends on the mode. With it, the first update file of that part
// number gives the version, or 0 if there is none; without it, the model's own version is given,
// and only for the model's own part number.
std::uint16_t DavizaDeviceFilev2_t::GetSoftwareVersionOf(const std::wstring& partNumber) const {
  if (Root().MassStorageMode.IsSet()) return Reader_t(Root(), m_codePage).UpdateFileVersion(partNumber);
  return partNumber == GetPartNumber() ? GetSoftwareVersion() : 0;
}

glo::Optional_t<std::wstring> DavizaDeviceFilev2_t::GetDisplayName() const {
  return Reader_t(Root(), m_codePage).GetDisplayName();
}

std::wstring DavizaDeviceFilev2_t::GetUpdateFilePath(const std::wstring& partNumber, const std::wstring& defaultFolder,
                                                     const std::wstring& defaultName) const {
  return Reader_t(Root(), m_codePage).GetUpdateFilePath(partNumber, defaultFolder, defaultName);
}

std::vector<std::wstring> DavizaDeviceFilev2_t::GetFilesForTypes(const std::wstring& dataType,
                                                                 const std::vector<std::wstring>& identifiers,
                                                                 const std::wstring& defaultFolder,
                                                                 const std::wstring& defaultBaseName,
                                                                 int direction) const {
  // Hands over this reader, so the shared loop calls the GetFiles below once per identifier until
  // one yields paths.
  return detail::GetFilesForTypes(*this, dataType, identifiers, defaultFolder, defaultBaseName, direction);
}

std::vector<std::wstring> DavizaDeviceFilev2_t::GetFiles(const std::wstring& dataType, const std::wstring& identifier,
                                                         const std::wstring& defaultFolder,
                                                         const std::wstring& defaultBaseName, int direction) const {
  return Reader_t(Root(), m_codePage).GetFiles(dataType, identifier, defaultFolder, defaultBaseName, direction);
}

glo::Optional_t<std::wstring> DavizaDeviceFilev2_t::FindUpdateFileText(const std::wstring& path,
                                                                       const std::wstring& fileName) const {
  return Reader_t(Root(), m_codePage).FindUpdateFileText(path, fileName);
}

std::wstring DavizaDeviceFilev2_t::GetDescription() const { return Root().Model.Description.Get(); }

std::uint16_t DavizaDeviceFilev2_t::GetSoftwareVersion() const { return Root().Model.SoftwareVersion.Get(); }

std::wstring DavizaDeviceFilev2_t::GetPartNumber() const { return Root().Model.PartNumber.Get(); }

ioa::ProductInventory_t DavizaDeviceFilev2_t::GetProductInventory() const {
  return Reader_t(Root(), m_codePage).GetProductInventory();
}

std::uint32_t DavizaDeviceFilev2_t::GetUnitId() const { return Root().Id.Get(); }

std::vector<std::wstring> DavizaDeviceFilev2_t::GetDataTypeFiles(const std::wstring& dataType, int direction) const {
  return Reader_t(Root(), m_codePage).GetDataTypeFiles(dataType, direction);
}

// Gives out the reader as its own document; the caller does not own the pointer.
const xml::Document_t* DavizaDeviceFilev2_t::GetDocument() const { return this; }

}  // namespace gdx
