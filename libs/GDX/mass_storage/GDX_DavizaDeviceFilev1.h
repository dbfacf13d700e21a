// The reader of version 1 device description files.
#pragma once

#include "GDX_DavizaDeviceFile.h"
#include "GLO_NonCopyable.h"
#include "XML_Document.h"

#include <set>
#include <string>

namespace MSTOR1 {
class Device_t;
}

namespace gdx {

class DavizaDeviceFilev1_t : public DavizaDeviceFileIntf_t, public xml::Document_t, private glo::NonCopyable_t {
 public:
  // Parses the file with its version's schemas and the extension schemas;
  // a parse failure is a glo::CommunicationsError_t.
  explicit DavizaDeviceFilev1_t(const std::wstring& path);

  glo::Optional_t<std::wstring> GetApplicationPath() const override;
  const std::set<int>& GetCapabilities(const AcceptedIdentifiers_t& accepted) override;
  std::uint16_t GetSoftwareVersionOf(const std::wstring& partNumber) const override;
  glo::Optional_t<std::wstring> GetDisplayName() const override;
  std::wstring GetUpdateFilePath(const std::wstring& partNumber, const std::wstring& defaultFolder,
                                 const std::wstring& defaultName) const override;
  std::vector<std::wstring> GetFilesForTypes(const std::wstring& dataType, const std::vector<std::wstring>& identifiers,
                                             const std::wstring& defaultFolder, const std::wstring& defaultBaseName,
                                             int direction) const override;
  std::vector<std::wstring> GetFiles(const std::wstring& dataType, const std::wstring& identifier,
                                     const std::wstring& defaultFolder, const std::wstring& defaultBaseName,
                                     int direction) const override;
  glo::Optional_t<std::wstring> FindUpdateFileText(const std::wstring& path,
                                                   const std::wstring& fileName) const override;
  std::wstring GetDescription() const override;
  std::uint16_t GetSoftwareVersion() const override;
  std::wstring GetPartNumber() const override;
  ioa::ProductInventory_t GetProductInventory() const override;
  std::uint32_t GetUnitId() const override;
  std::vector<std::wstring> GetDataTypeFiles(const std::wstring& dataType, int direction) const override;
  const xml::Document_t* GetDocument() const override;

 private:
  const MSTOR1::Device_t& Root() const;

  std::wstring m_path;
  // Of the declared encoding; turns "Path" values into paths.
  int m_codePage;
  // This reader's own: another reader's call never changes it.
  std::set<int> m_capabilities;
};

}  // namespace gdx
