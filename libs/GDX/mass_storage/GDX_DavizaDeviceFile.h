// The device description file "DavizaDevice.xml" as the device side sees
// it: the read-only interface of its readers and the factory that opens a
// file and picks the reader of its version.
#pragma once

#include "GLO_Optional.h"
#include "IOA_ProductInventory.h"
#include "XML_Document.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace gdx {

// Transfer directions of the file operations; any other value matches no file.
enum FileDirection_t : int {
  DirectionToUnit = 0,    // "InputToUnit" or "InputOutput"
  DirectionFromUnit = 1,  // "OutputFromUnit" or "InputOutput"
};

// Data-type name -> the file identifiers the caller can handle for it. Keys
// and identifiers are matched exactly.
using AcceptedIdentifiers_t = std::map<std::wstring, std::vector<std::wstring>>;

// A path on the unit, as GetUpdateFilePath and GetFiles return it, uses "/"
// and begins with "/" unless its folder holds ":". It is only ever opened
// through ResolveUnitPath (GDX_UnitPath.h), which keeps it under the unit's
// root.
class DavizaDeviceFileIntf_t {
 public:
  virtual ~DavizaDeviceFileIntf_t() = default;

  // The "Path" of the first "AppPathExtension" in "Model" / "Extensions".
  virtual glo::Optional_t<std::wstring> GetApplicationPath() const = 0;
  // The capability ids the file grants for what the caller accepts. The set
  // belongs to this reader and is refilled by each call.
  virtual const std::set<int>& GetCapabilities(const AcceptedIdentifiers_t& accepted) = 0;
  virtual std::uint16_t GetSoftwareVersionOf(const std::wstring& partNumber) const = 0;
  // Always holds a value.
  virtual glo::Optional_t<std::wstring> GetDisplayName() const = 0;
  virtual std::wstring GetUpdateFilePath(const std::wstring& partNumber, const std::wstring& defaultFolder,
                                         const std::wstring& defaultName) const = 0;
  // GetFiles of the first identifier, in order, that yields any path.
  virtual std::vector<std::wstring> GetFilesForTypes(const std::wstring& dataType,
                                                     const std::vector<std::wstring>& identifiers,
                                                     const std::wstring& defaultFolder,
                                                     const std::wstring& defaultBaseName, int direction) const = 0;
  // Needs the mass-storage mode (glo::Assert_t otherwise).
  virtual std::vector<std::wstring> GetFiles(const std::wstring& dataType, const std::wstring& identifier,
                                             const std::wstring& defaultFolder, const std::wstring& defaultBaseName,
                                             int direction) const = 0;
  virtual glo::Optional_t<std::wstring> FindUpdateFileText(const std::wstring& path,
                                                           const std::wstring& fileName) const = 0;
  virtual std::wstring GetDescription() const = 0;
  virtual std::uint16_t GetSoftwareVersion() const = 0;
  virtual std::wstring GetPartNumber() const = 0;
  // Needs the mass-storage mode.
  virtual ioa::ProductInventory_t GetProductInventory() const = 0;
  virtual std::uint32_t GetUnitId() const = 0;
  // Needs the mass-storage mode.
  virtual std::vector<std::wstring> GetDataTypeFiles(const std::wstring& dataType, int direction) const = 0;
  // Owned by the reader.
  virtual const xml::Document_t* GetDocument() const = 0;
};

class DavizaDeviceFileFactoryIntf_t {
 public:
  virtual ~DavizaDeviceFileFactoryIntf_t() = default;
  virtual std::unique_ptr<DavizaDeviceFileIntf_t> Create(const std::wstring& path) const = 0;
};

// Parses the file once to learn its version, then lets that version's
// reader parse it again with its own schemas. InvalidDavizaDeviceFile_t for
// a file it cannot classify; the reader's glo::CommunicationsError_t passes.
class DavizaDeviceFileFactory_t : public DavizaDeviceFileFactoryIntf_t {
 public:
  std::unique_ptr<DavizaDeviceFileIntf_t> Create(const std::wstring& path) const override;
};

}  // namespace gdx
