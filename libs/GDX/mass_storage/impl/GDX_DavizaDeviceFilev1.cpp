// The reader of version 1 device description files.
#include "GDX_DavizaDeviceFilev1.h"

#include "GDX_DavizaDeviceFileReader.h"
#include "MSTOR1/MSTOR1_Device_t.h"
#include "XML_Exception.h"
#include "XML_IStream.h"
#include "rmapx1/RMAPX1_Schema.h"

namespace gdx {

namespace {

// Answers questions about a version 1 file from a tree that is parsed once, in the constructor,
// and then kept as the document's root. Most operations build a short-lived shared reader over
// that root, steered by these traits: folders keep their slashes and audio books grant nothing. A
// few plain values are read directly from the root. The code page found while parsing is kept
// beside the tree, because paths are decoded only when they are asked for.
struct Traits_t {
  using Device = MSTOR1::Device_t;
  using DataType = MSTOR1::DataType_t;
  using File = MSTOR1::File_t;
  using UpdateFile = MSTOR1::UpdateFile_t;
  static constexpr const char* kSource = __FILE__;
  static constexpr bool kTrimFolderSlashes = false;
  static constexpr bool kGrantsAudioBooks = false;
};

using Reader_t = detail::Reader_t<Traits_t>;

}  // namespace

// Starts with code page 65001, which is UTF-8, and replaces it only if the parse reports another.
// Parse errors leave as CommunicationsError_t, not as the InvalidDavizaDeviceFile_t that the
// factory throws for its own parse.
DavizaDeviceFilev1_t::DavizaDeviceFilev1_t(const std::wstring& path) : m_path(path), m_codePage(65001) {
  try {
    xml::IFileStream_t stream(path, xml::SchemaMap_t());
    stream.AddSchemas(MSTOR1::GetSchemaMap(MSTOR1::kXsdResourceId));
    // The factory's pass leaves this schema out; here it is needed so that GetApplicationPath can
    // find its extension by type.
    stream.AddSchemas(rmapx1::GetSchemaMap(rmapx1::kXsdResourceId));
    glo::Optional_t<int> codePage;
    SetRoot(stream.Read(codePage));
    SetCodePage(codePage);
    if (codePage.IsSet()) m_codePage = codePage.Get();
  } catch (const xml::Exception_t& error) {
    throw glo::CommunicationsError_t(GLO_HERE, error.GetMessage());
  }
  // The file may have changed since the factory looked at it.
  if (!GetRoot().Is<MSTOR1::Device_t>()) throw glo::CommunicationsError_t(GLO_HERE, L"Unsupported Schema");
}

// The constructor has already refused any other root type, so the cast holds for the life of the
// object.
const MSTOR1::Device_t& DavizaDeviceFilev1_t::Root() const { return GetRoot().As<MSTOR1::Device_t>(); }

glo::Optional_t<std::wstring> DavizaDeviceFilev1_t::GetApplicationPath() const {
  return Reader_t(Root(), m_codePage).GetApplicationPath();
}

// Refills the member set and returns a reference to it, so the contents change with the next call;
// copy the set to keep a result.
const std::set<int>& DavizaDeviceFilev1_t::GetCapabilities(const AcceptedIdentifiers_t& accepted) {
  Reader_t(Root(), m_codePage).GetCapabilities(m_capabilities, accepted);
  return m_capabilities;
}

// With mass-storage mode only the update files count, so even the unit's own part number gives 0
// when no update file lists it. Without the mode, only the unit's own part number has a version.
std::uint16_t DavizaDeviceFilev1_t::GetSoftwareVersionOf(const std::wstring& partNumber) const {
  if (Root().MassStorageMode.IsSet()) return Reader_t(Root(), m_codePage).UpdateFileVersion(partNumber);
  return partNumber == GetPartNumber() ? GetSoftwareVersion() : 0;
}

glo::Optional_t<std::wstring> DavizaDeviceFilev1_t::GetDisplayName() const {
  return Reader_t(Root(), m_codePage).GetDisplayName();
}

std::wstring DavizaDeviceFilev1_t::GetUpdateFilePath(const std::wstring& partNumber, const std::wstring& defaultFolder,
                                                     const std::wstring& defaultName) const {
  return Reader_t(Root(), m_codePage).GetUpdateFilePath(partNumber, defaultFolder, defaultName);
}

std::vector<std::wstring> DavizaDeviceFilev1_t::GetFilesForTypes(const std::wstring& dataType,
                                                                 const std::vector<std::wstring>& identifiers,
                                                                 const std::wstring& defaultFolder,
                                                                 const std::wstring& defaultBaseName,
                                                                 int direction) const {
  // Passes this object on, so each identifier goes through GetFiles below, with its assertion and
  // path check.
  return detail::GetFilesForTypes(*this, dataType, identifiers, defaultFolder, defaultBaseName, direction);
}

std::vector<std::wstring> DavizaDeviceFilev1_t::GetFiles(const std::wstring& dataType, const std::wstring& identifier,
                                                         const std::wstring& defaultFolder,
                                                         const std::wstring& defaultBaseName, int direction) const {
  return Reader_t(Root(), m_codePage).GetFiles(dataType, identifier, defaultFolder, defaultBaseName, direction);
}

glo::Optional_t<std::wstring> DavizaDeviceFilev1_t::FindUpdateFileText(const std::wstring& path,
                                                                       const std::wstring& fileName) const {
  return Reader_t(Root(), m_codePage).FindUpdateFileText(path, fileName);
}

std::wstring DavizaDeviceFilev1_t::GetDescription() const { return Root().Model.Description.Get(); }

std::uint16_t DavizaDeviceFilev1_t::GetSoftwareVersion() const { return Root().Model.SoftwareVersion.Get(); }

std::wstring DavizaDeviceFilev1_t::GetPartNumber() const { return Root().Model.PartNumber.Get(); }

ioa::ProductInventory_t DavizaDeviceFilev1_t::GetProductInventory() const {
  return Reader_t(Root(), m_codePage).GetProductInventory();
}

std::uint32_t DavizaDeviceFilev1_t::GetUnitId() const { return Root().Id.Get(); }

std::vector<std::wstring> DavizaDeviceFilev1_t::GetDataTypeFiles(const std::wstring& dataType, int direction) const {
  return Reader_t(Root(), m_codePage).GetDataTypeFiles(dataType, direction);
}

// The reader is itself the document, so the pointer is valid only as long as the reader lives.
const xml::Document_t* DavizaDeviceFilev1_t::GetDocument() const { return this; }

}  // namespace gdx
